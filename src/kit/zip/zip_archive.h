// ZIP archives held in memory or read from a file.
//
// The server sends price lists, registries and other packets as ZIP archives whose entry
// names were written by Windows programs: without the UTF-8 flag the names are raw bytes of
// a Windows code page (Windows-1251 here), so every entry keeps its raw name bytes beside the
// decoded name. An archive held in memory is read without touching the file system.
#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

namespace kit::zip {

// A damaged or unreadable archive, a failed extraction or a failed build.
class ZipError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An entry whose unpacked content exceeds the limit the reader was given.
class ZipTooLarge : public ZipError {
public:
    ZipTooLarge(const std::string& what, qint64 limit) : ZipError(what), m_limit(limit) {}
    qint64 limit() const { return m_limit; }

private:
    qint64 m_limit;
};

// The largest entry content read when the caller names no limit: what the archive declares is
// never trusted for memory, only what really unpacks.
inline constexpr qint64 DefaultMaxEntryBytes = qint64(512) * 1024 * 1024;

struct Entry {
    int index = -1;            // position in the archive's central directory
    QByteArray rawName;        // the name bytes as stored
    QString name;              // decoded: UTF-8 when the entry says so, otherwise the code page
    bool utf8Flagged = false;  // the entry carries the UTF-8 name flag
    qint64 size = 0;           // uncompressed size
    qint64 compressedSize = 0;
    bool isDirectory = false;  // name ends with '/'
};

// The code page that decodes names without the UTF-8 flag.
inline constexpr const char* DefaultNameCodePage = "windows-1251";

struct OpenArchive;

class Archive {
public:
    // Reads the archive's directory; throws ZipError when the data is not a readable ZIP
    // archive. The archive keeps its own copy of the bytes.
    static Archive open(const QByteArray& data, const char* nameCodePage = DefaultNameCodePage);
    // The same for an archive in a file, which is read as entries are read and never held in
    // memory whole.
    static Archive openFile(const QString& path, const char* nameCodePage = DefaultNameCodePage);

    // Entries in archive order.
    const std::vector<Entry>& entries() const { return m_entries; }

    // The first entry whose decoded name (or raw name bytes) equals the given one exactly.
    std::optional<Entry> find(const QString& name) const;
    std::optional<Entry> findRaw(const QByteArray& rawName) const;

    // Contents of an entry, unpacked in pieces; throws ZipError on damaged data (CRC, inflate
    // errors) and ZipTooLarge as soon as more than maxBytes have come out.
    QByteArray read(const Entry& entry, qint64 maxBytes = DefaultMaxEntryBytes) const;
    // The same, handing the content on piece by piece (at most 64 KB each) instead of keeping
    // it; with the same checks (the last one, of the size, after the last piece).
    void read(const Entry& entry, qint64 maxBytes, const std::function<void(const char* data, qsizetype size)>& piece) const;
    // Contents of the named entry, nullopt when the archive has no such entry.
    std::optional<QByteArray> extract(const QString& name, qint64 maxBytes = DefaultMaxEntryBytes) const;

private:
    static Archive readDirectory(const std::shared_ptr<OpenArchive>& open, const char* nameCodePage);

    QByteArray m_data;
    QString m_path;   // the archive's file, when it was opened from one
    std::vector<Entry> m_entries;
};

// One entry to write. The name is written as Windows-1251 bytes without the UTF-8 flag,
// as the server's packets carry them, unless rawName is given, which is written unchanged.
struct NewEntry {
    QString name;
    QByteArray data;
    QByteArray rawName;  // optional: exact name bytes
    bool stored = false; // written without compression (the "mimetype" entry of OpenDocument files)
};

// A deflated archive holding the entries in the given order. A non-empty password
// encrypts every entry (AES-256). Throws ZipError when libzip refuses.
QByteArray build(const std::vector<NewEntry>& entries, const QString& password = {});
// A one-entry archive.
QByteArray buildSingle(const QString& entryName, const QByteArray& data, const QString& password = {});

}  // namespace kit::zip
