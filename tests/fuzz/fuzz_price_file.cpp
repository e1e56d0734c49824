// The price file reader on arbitrary bytes (either code page).
#include "exchange/PriceImport.h"

#include <QDate>

#include <cstddef>
#include <cstdint>

// The number and price of each parsed row go through the index encoding and back; a failed decode
// or a changed record count traps, which the fuzzer reports as a crash.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    // A fixed date keeps runs repeatable.
    const ParsedPriceFile file = ParsePriceFile(DecodePriceFileText(bytes), QDate(2026, 12, 12));
    std::vector<PriceIndexRecord> index;
    for (const PriceRow& row : file.rows)
        index.push_back({row.number, row.priceKopecks()});
    const auto back = DecodePriceIndex(EncodePriceIndex(index));
    if (!back || back->size() != index.size())
        __builtin_trap();
    return 0;
}
