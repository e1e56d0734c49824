// The client configuration list and a distributor directory entry on arbitrary bytes: the
// first half of the input is the entry name, the rest its text.
#include "exchange/PriceImport.h"
#include "exchange/Utils.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const QStringList lines = SplitReplyLines(DecodeCp1251(bytes));
    (void)ConfigPriceName(lines, QStringLiteral("D001"));
    (void)ConfigValue(lines, QStringLiteral("p"));
    const qsizetype cut = bytes.indexOf('\n');
    const QString name = DecodeCp1251(cut < 0 ? bytes : bytes.left(cut));
    const DistribDirectoryEntry e = ParseDistribEntry(name, lines);
    (void)e;
    return 0;
}
