// The ZIP reader on arbitrary bytes: the directory, then every entry with a small limit.
#include "kit/zip/zip_archive.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    try {
        const kit::zip::Archive zip = kit::zip::Archive::open(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
        for (const kit::zip::Entry& entry : zip.entries()) {
            try {
                (void)zip.read(entry, 1 << 20);
            } catch (const kit::zip::ZipError&) {
            }
        }
    } catch (const kit::zip::ZipError&) {
    }
    return 0;
}
