// The XML reader on arbitrary bytes, then the writer on what it read.
#include "kit/xml/xml_parser.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool quiet = [] {
        TECXMLParser::SetTokenErrorReporter([](const QString&, const QByteArray&) {});
        return true;
    }();
    (void)quiet;
    TECXMLParser doc;
    try {
        doc.LoadFromBytes(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
        (void)doc.SaveToBytes();
    } catch (const EXMLParserError&) {
    }
    return 0;
}
