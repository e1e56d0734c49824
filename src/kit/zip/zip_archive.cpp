/*
 * Reads ZIP archives through libzip and builds new ones in memory. Opening lists the central
 * directory into entries with decoded names and then lets go of the libzip handle; a later read
 * opens the kept bytes or the file again and finds the entry by its index. An entry therefore
 * belongs to the archive that listed it, and an archive opened from a file needs that file
 * unchanged while it is read. Building adds one source per entry, lets zip_close write them, and
 * copies the result out of a buffer. Failures reported by libzip become ZipError.
 */
#include "kit/zip/zip_archive.h"

#include <QFile>
#include <QStringDecoder>
#include <QStringEncoder>

#include <zip.h>

#include <memory>

namespace kit::zip {

namespace {

// The message text belongs to the error object, so callers take this copy before they call
// zip_error_fini.
QString libzipMessage(zip_error_t* error)
{
    return QString::fromLocal8Bit(zip_error_strerror(error));
}

// Leaves by exception, so a caller must release what it holds by hand before calling this.
[[noreturn]] void fail(const QString& what, const QString& detail)
{
    const QString text = detail.isEmpty() ? what : what + QStringLiteral(": ") + detail;
    throw ZipError(text.toStdString());
}

bool hasNonAscii(const QByteArray& bytes)
{
    // The cast matters where char is signed: byte 0xE0 would read as -32 there and never reach
    // 0x80.
    for (char c : bytes)
        if (static_cast<unsigned char>(c) >= 0x80)
            return true;
    return false;
}

QByteArray toCp1251(const QString& text)
{
    QStringEncoder encoder("windows-1251");
    return encoder.encode(text);
}

struct ZipCloser {
    void operator()(zip_t* za) const
    {
        // Discarding writes nothing back and reports no failure, which suits a destructor.
        if (za)
            zip_discard(za);
    }
};

}  // namespace

// The archive's bytes and the open libzip handle that reads them; shared by copies of Archive.
struct OpenArchive {
    QByteArray data;
    // Declared after data so that it is destroyed first: libzip reads from those bytes for as long
    // as the handle lives.
    std::unique_ptr<zip_t, ZipCloser> handle;
};

namespace {

std::shared_ptr<OpenArchive> openHandle(const QByteArray& data)
{
    // libzip takes zero bytes for an empty archive; a real one has at least its end record.
    if (data.isEmpty())
        fail(QStringLiteral("Not a readable ZIP archive"), QStringLiteral("no data"));
    auto open = std::make_shared<OpenArchive>();
    // QByteArray shares its bytes, so this copies none of them, and the reference held here keeps
    // the pointer handed to libzip valid.
    open->data = data;
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source =
        zip_source_buffer_create(open->data.constData(), static_cast<zip_uint64_t>(open->data.size()), 0, &error);
    if (!source) {
        const QString message = libzipMessage(&error);
        zip_error_fini(&error);
        fail(QStringLiteral("Cannot read ZIP archive"), message);
    }
    zip_t* za = zip_open_from_source(source, ZIP_RDONLY, &error);
    // A failed open leaves the source with the caller, while a successful one takes it over; that
    // is why it is freed here and not after success.
    if (!za) {
        const QString message = libzipMessage(&error);
        zip_error_fini(&error);
        zip_source_free(source);
        fail(QStringLiteral("Not a readable ZIP archive"), message);
    }
    zip_error_fini(&error);
    open->handle.reset(za);
    return open;
}

std::shared_ptr<OpenArchive> openFileHandle(const QString& path)
{
    int code = 0;
    zip_t* za = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &code);
    if (!za) {
        // zip_open reports a bare code, which has to be wrapped in an error object before it can
        // give a message.
        zip_error_t error;
        zip_error_init_with_code(&error, code);
        const QString message = libzipMessage(&error);
        zip_error_fini(&error);
        fail(QStringLiteral("Not a readable ZIP archive"), message);
    }
    auto open = std::make_shared<OpenArchive>();
    open->handle.reset(za);
    return open;
}

}  // namespace

Archive Archive::openFile(const QString& path, const char* nameCodePage)
{
    // The path is stored after the directory has been read; read() tells a file archive from one
    // in memory by this path being non-empty.
    Archive archive = readDirectory(openFileHandle(path), nameCodePage);
    archive.m_path = path;
    return archive;
}

Archive Archive::open(const QByteArray& data, const char* nameCodePage)
{
    Archive archive = readDirectory(openHandle(data), nameCodePage);
    archive.m_data = data;
    return archive;
}

Archive Archive::readDirectory(const std::shared_ptr<OpenArchive>& open, const char* nameCodePage)
{
    Archive archive;
    zip_t* za = open->handle.get();
    // One decoder serves all the names, so an unknown code page is refused before the first entry
    // is looked at.
    QStringDecoder pageDecoder(nameCodePage ? nameCodePage : DefaultNameCodePage);
    if (!pageDecoder.isValid())
        fail(QStringLiteral("Unknown code page for ZIP entry names"), QString::fromLatin1(nameCodePage));

    const zip_int64_t count = zip_get_num_entries(za, 0);
    if (count < 0)
        fail(QStringLiteral("Cannot read ZIP archive"), libzipMessage(zip_get_error(za)));
    archive.m_entries.reserve(static_cast<size_t>(count));
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(za, index, ZIP_FL_ENC_RAW, &st) != 0)
            fail(QStringLiteral("Cannot read ZIP archive entry"), libzipMessage(zip_get_error(za)));
        Entry entry;
        entry.index = static_cast<int>(i);
        const char* raw = zip_get_name(za, index, ZIP_FL_ENC_RAW);
        // The strict form is fetched just to learn about the UTF-8 flag, by comparing it with the
        // raw bytes; the name itself is decoded from the raw form.
        const char* strict = zip_get_name(za, index, ZIP_FL_ENC_STRICT);
        entry.rawName = raw ? QByteArray(raw) : QByteArray();
        // Without the UTF-8 flag libzip converts a strictly read name from CP437, so the
        // bytes differ exactly when the name has non-ASCII bytes and no flag.
        entry.utf8Flagged = hasNonAscii(entry.rawName) && strict && entry.rawName == QByteArray(strict);
        if (entry.utf8Flagged) {
            entry.name = QString::fromUtf8(entry.rawName);
        } else {
            entry.name = pageDecoder.decode(entry.rawName);
            // The decoder keeps state between calls, so a name that ended badly could otherwise
            // affect the next one.
            pageDecoder.resetState();
        }
        // libzip marks which fields it filled in; a size it does not know is recorded as 0.
        entry.size = (st.valid & ZIP_STAT_SIZE) ? static_cast<qint64>(st.size) : 0;
        entry.compressedSize = (st.valid & ZIP_STAT_COMP_SIZE) ? static_cast<qint64>(st.comp_size) : 0;
        entry.isDirectory = entry.rawName.endsWith('/');
        archive.m_entries.push_back(std::move(entry));
    }
    return archive;
}

std::optional<Entry> Archive::find(const QString& name) const
{
    // Names may repeat in an archive, and the first in directory order wins.
    for (const Entry& e : m_entries)
        if (e.name == name)
            return e;
    return std::nullopt;
}

std::optional<Entry> Archive::findRaw(const QByteArray& rawName) const
{
    for (const Entry& e : m_entries)
        if (e.rawName == rawName)
            return e;
    return std::nullopt;
}

QByteArray Archive::read(const Entry& entry, qint64 maxBytes) const
{
    QByteArray out;
    // The declared size is only a hint: a few bytes may declare terabytes.
    if (maxBytes < 0 || entry.size <= maxBytes)
        out.reserve(static_cast<qsizetype>(qBound(qint64(0), entry.size, qint64(1) << 20)));
    read(entry, maxBytes, [&out](const char* data, qsizetype n) { out.append(data, n); });
    return out;
}

void Archive::read(const Entry& entry, qint64 maxBytes, const std::function<void(const char*, qsizetype)>& piece) const
{
    // Refuses on the declared size before anything is opened. The loop below checks again, because
    // the real content may be longer than declared.
    if (maxBytes >= 0 && entry.size > maxBytes)
        throw ZipTooLarge(QStringLiteral("ZIP archive entry %1 is larger than %2 bytes").arg(entry.name).arg(maxBytes)
                              .toStdString(),
                          maxBytes);
    // A fresh handle for each call keeps reads independent of one another. It is declared before
    // the closer, so on an exception the entry is closed before its archive.
    const auto open = m_path.isEmpty() ? openHandle(m_data) : openFileHandle(m_path);
    zip_t* za = open->handle.get();
    zip_file_t* file = zip_fopen_index(za, static_cast<zip_uint64_t>(entry.index), 0);
    if (!file)
        fail(QStringLiteral("Cannot open ZIP archive entry ") + entry.name, libzipMessage(zip_get_error(za)));
    qint64 total = 0;
    std::vector<char> buffer(64 * 1024);
    struct Closer {
        zip_file_t* file;
        ~Closer()
        {
            if (file)
                zip_fclose(file);
        }
    } closer{file};
    for (;;) {
        const zip_int64_t n = zip_fread(file, buffer.data(), buffer.size());
        if (n < 0)
            fail(QStringLiteral("Damaged ZIP archive entry ") + entry.name, libzipMessage(zip_file_get_error(file)));
        if (n == 0)
            break;
        // Checked before the piece is handed on, so the receiver never gets more than maxBytes.
        // With a limit of 100000, a first piece of 65536 passes and a second of 40000 throws.
        if (maxBytes >= 0 && total + n > maxBytes)
            throw ZipTooLarge(QStringLiteral("ZIP archive entry %1 is larger than %2 bytes").arg(entry.name).arg(maxBytes)
                                  .toStdString(),
                              maxBytes);
        total += n;
        piece(buffer.data(), static_cast<qsizetype>(n));
    }
    // Disarms the closer first, since the explicit close below frees the file and its result has
    // to be examined.
    closer.file = nullptr;
    if (zip_fclose(file) != 0)
        fail(QStringLiteral("Damaged ZIP archive entry ") + entry.name, libzipMessage(zip_get_error(za)));
    // Catches content shorter or longer than declared. The pieces have been delivered by now, so a
    // receiver must treat them as provisional until this function returns.
    if (total != entry.size)
        fail(QStringLiteral("Damaged ZIP archive entry ") + entry.name, QStringLiteral("size mismatch"));
}

std::optional<QByteArray> Archive::extract(const QString& name, qint64 maxBytes) const
{
    const auto entry = find(name);
    if (!entry)
        return std::nullopt;
    return read(*entry, maxBytes);
}

QByteArray build(const std::vector<NewEntry>& entries, const QString& password)
{
    zip_error_t error;
    zip_error_init(&error);
    // A null buffer of length 0 makes an empty source that grows as libzip writes to it.
    zip_source_t* target = zip_source_buffer_create(nullptr, 0, 0, &error);
    if (!target) {
        const QString message = libzipMessage(&error);
        zip_error_fini(&error);
        fail(QStringLiteral("Cannot build ZIP archive"), message);
    }
    zip_source_keep(target);  // the written bytes stay in it after zip_close
    zip_t* za = zip_open_from_source(target, ZIP_TRUNCATE, &error);
    if (!za) {
        const QString message = libzipMessage(&error);
        zip_error_fini(&error);
        zip_source_free(target);
        fail(QStringLiteral("Cannot build ZIP archive"), message);
    }
    zip_error_fini(&error);

    // For failures while the archive is open: the message is copied first because it lives in za,
    // then the archive and the extra reference to the target are released.
    auto abandon = [&](const QString& what) {
        const QString message = libzipMessage(zip_get_error(za));
        zip_discard(za);
        zip_source_free(target);
        fail(what, message);
    };

    const QByteArray passwordBytes = toCp1251(password);
    for (const NewEntry& e : entries) {
        const QByteArray name = e.rawName.isEmpty() ? toCp1251(e.name) : e.rawName;
        // libzip gets a pointer and no ownership, and reads the bytes in zip_close, so the entries
        // must stay alive and unchanged until then.
        zip_source_t* data = zip_source_buffer(za, e.data.constData(), static_cast<zip_uint64_t>(e.data.size()), 0);
        if (!data)
            abandon(QStringLiteral("Cannot add ZIP archive entry ") + e.name);
        // CP437 marks the name as "not UTF-8": the bytes are stored unchanged without the flag.
        const zip_int64_t index = zip_file_add(za, name.constData(), data, ZIP_FL_ENC_CP437 | ZIP_FL_OVERWRITE);
        // The archive takes over the source when the add succeeds; after a failure it is still
        // ours to free. With the overwrite flag, a repeated name replaces the earlier entry
        // instead of failing.
        if (index < 0) {
            zip_source_free(data);
            abandon(QStringLiteral("Cannot add ZIP archive entry ") + e.name);
        }
        if (zip_set_file_compression(za, static_cast<zip_uint64_t>(index), e.stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0) != 0)
            abandon(QStringLiteral("Cannot compress ZIP archive entry ") + e.name);
        if (!passwordBytes.isEmpty()
            && zip_file_set_encryption(za, static_cast<zip_uint64_t>(index), ZIP_EM_AES_256, passwordBytes.constData()) != 0)
            abandon(QStringLiteral("Cannot encrypt ZIP archive entry ") + e.name);
    }
    // Compression and encryption happen here, so their errors surface here as well. After a
    // failure za is still valid, which abandon relies on; after success it is gone.
    if (zip_close(za) != 0)
        abandon(QStringLiteral("Cannot write ZIP archive"));

    QByteArray out;
    if (zip_source_open(target) != 0) {
        zip_source_free(target);
        fail(QStringLiteral("Cannot write ZIP archive"), QString());
    }
    char buffer[64 * 1024];
    for (;;) {
        const zip_int64_t n = zip_source_read(target, buffer, sizeof buffer);
        if (n < 0) {
            zip_source_close(target);
            zip_source_free(target);
            fail(QStringLiteral("Cannot write ZIP archive"), QString());
        }
        if (n == 0)
            break;
        out.append(buffer, static_cast<qsizetype>(n));
    }
    zip_source_close(target);
    zip_source_free(target);
    return out;
}

QByteArray buildSingle(const QString& entryName, const QByteArray& data, const QString& password)
{
    // The empty third field is the raw name, so the entry name is encoded as Windows-1251; the
    // content is deflated.
    return build({NewEntry{entryName, data, {}}}, password);
}

}  // namespace kit::zip
