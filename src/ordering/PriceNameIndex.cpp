#include "ordering/PriceNameIndex.h"

#include "kit/fb/database.h"
#include "kit/text/codepage.h"
#include "kit/text/letter_case.h"

#include <QFile>
#include <QSaveFile>
#include <QSet>
#include <QStringDecoder>
#include <QStringEncoder>
#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <optional>
#include <thread>
#include <tuple>
#include <type_traits>

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace {

// Sorted by a column the index does not hold, more matching rows than this are left to the
// statement alone: storing them would cost more than its own sort.
constexpr size_t kMaxStoredRows = 20000;

QByteArray rightTrimmed(const QByteArray& s)
{
    qsizetype n = s.size();
    while (n > 0 && s.at(n - 1) == ' ')
        --n;
    return n == s.size() ? s : s.left(n);
}

// Every character of Windows-1251 that is not a control character, once.
QString codePageLetters()
{
    QString out;
    QStringDecoder dec("windows-1251");
    QStringEncoder enc("windows-1251");
    for (int b = 0x21; b <= 0xFF; ++b) {
        const QByteArray one(1, char(b));
        const QString c = dec.decode(one);
        if (c.size() != 1 || c.at(0) == QChar::ReplacementCharacter || c.at(0).unicode() < 0x20
            || (c.at(0).unicode() >= 0x80 && c.at(0).unicode() < 0xA0))
            continue;
        if (QByteArray(enc.encode(c)) != one)
            continue;
        out += c;
    }
    return out;
}

// Byte order of the database's WIN1251 texts: the shorter text is padded with blanks.
int comparePadded(const QByteArray& a, const QByteArray& b)
{
    const qsizetype n = std::max(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        const unsigned char x = i < a.size() ? uchar(a[i]) : uchar(' ');
        const unsigned char y = i < b.size() ? uchar(b[i]) : uchar(' ');
        if (x != y)
            return x < y ? -1 : 1;
    }
    return 0;
}

// The places of keys in their padded byte order; equal keys share a place.
template <typename Get>
void assignGroups(size_t count, Get key, const std::function<void(size_t, int)>& set)
{
    std::vector<int> order(count);
    for (size_t i = 0; i < count; ++i)
        order[i] = int(i);
    std::sort(order.begin(), order.end(),
              [&key](int a, int b) { return comparePadded(key(size_t(a)), key(size_t(b))) < 0; });
    int group = -1;
    for (size_t k = 0; k < order.size(); ++k) {
        if (k == 0 || comparePadded(key(size_t(order[k - 1])), key(size_t(order[k]))) != 0)
            ++group;
        set(size_t(order[k]), group);
    }
}

// The kept file: a fixed header, the stamp's identity, then the payload.
constexpr char kFileMagic[8] = {'V', 'L', 'N', 'A', 'M', 'E', 'I', 'X'};
constexpr std::uint32_t kFileFormat = 2;
struct FileHeader {
    char magic[8];
    std::uint32_t format;
    std::uint32_t rowSize;          // sizeof(Row): a build with another layout refuses the file
    std::int64_t version;
    std::uint64_t identitySize;
    std::uint64_t payloadSize;
    std::uint64_t checksum;         // of the identity and the payload
};
static_assert(std::is_trivially_copyable_v<FileHeader> && sizeof(FileHeader) == 48);

// A 64-bit checksum of the bytes, four words at a time: a changed, moved or missing byte
// changes it (it guards against damage, not against someone forging a file).
std::uint64_t checksumOf(const char* data, std::size_t size, std::uint64_t seed)
{
    constexpr std::uint64_t k1 = 0x9E3779B97F4A7C15ull, k2 = 0xC2B2AE3D27D4EB4Full;
    auto mix = [](std::uint64_t h, std::uint64_t w) {
        h ^= w * k2;
        h = (h << 31) | (h >> 33);
        return h * k1;
    };
    std::uint64_t h[4] = {seed ^ size, seed + k1, seed + k2, seed ^ k1 ^ k2};
    std::size_t i = 0;
    for (; i + 32 <= size; i += 32)
        for (int lane = 0; lane < 4; ++lane) {
            std::uint64_t w;
            std::memcpy(&w, data + i + 8 * lane, 8);
            h[lane] = mix(h[lane], w);
        }
    std::uint64_t tail = 0;
    int shift = 0;
    for (; i < size; ++i, shift += 8) {
        tail |= std::uint64_t(uchar(data[i])) << (shift % 64);
        if (shift % 64 == 56) {
            h[0] = mix(h[0], tail);
            tail = 0;
        }
    }
    h[0] = mix(h[0], tail);
    std::uint64_t out = size;
    for (std::uint64_t x : h) {
        out = mix(out, x);
        out ^= out >> 29;
    }
    return out;
}

// Appends plain values and length-prefixed byte strings.
struct Writer {
    QByteArray& out;
    template <typename T>
    void put(const T& v)
    {
        static_assert(std::is_trivially_copyable_v<T>);
        out.append(reinterpret_cast<const char*>(&v), qsizetype(sizeof(T)));
    }
    void bytes(const QByteArray& b)
    {
        put(std::uint32_t(b.size()));
        out.append(b);
    }
};

// Reads them back; every read is checked against the end, so a damaged count or length ends
// the read instead of running past the data.
struct Reader {
    const char* p;
    const char* end;
    bool ok = true;
    template <typename T>
    T get()
    {
        T v{};
        if (!ok || std::size_t(end - p) < sizeof(T)) {
            ok = false;
            return v;
        }
        std::memcpy(&v, p, sizeof(T));
        p += sizeof(T);
        return v;
    }
    QByteArray bytes()
    {
        const std::uint32_t n = get<std::uint32_t>();
        if (!ok || std::size_t(end - p) < n) {
            ok = false;
            return {};
        }
        QByteArray b(p, qsizetype(n));
        p += n;
        return b;
    }
    // A count of items of at least `itemSize` bytes each that the rest can hold.
    bool count(std::uint64_t n, std::size_t itemSize) const
    {
        return ok && n <= std::uint64_t(INT_MAX) && n <= std::uint64_t(end - p) / itemSize;
    }
};

} // namespace

namespace {
// From this size on an array gets pages of its own (huge pages when the system has them).
constexpr std::size_t kOwnPagesFrom = std::size_t(4) << 20;
} // namespace

void* AllocatePriceIndexMemory(std::size_t bytes)
{
#ifdef __linux__
    if (bytes >= kOwnPagesFrom) {
        void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
            throw std::bad_alloc();
        ::madvise(p, bytes, MADV_HUGEPAGE);   // a hint: without it the pages are small
        return p;
    }
#endif
    return ::operator new(bytes);
}

void FreePriceIndexMemory(void* p, std::size_t bytes) noexcept
{
#ifdef __linux__
    if (bytes >= kOwnPagesFrom) {
        ::munmap(p, bytes);
        return;
    }
#endif
    ::operator delete(p);
}

void PriceNameIndex::clear()
{
    m_built = false;
    m_rowsRead = 0;
    m_fromFile = false;
    m_version = 0;
    m_rows.clear();
    m_names.clear();
    m_fabrs.clear();
    m_mnns.clear();
    m_groupStart.clear();
    m_foldedAll.clear();
    m_foldedStart.clear();
    m_nameByBytes.clear();
    m_fabrByBytes.clear();
    m_mnnByBytes.clear();
    m_upper.clear();
    m_lower.clear();
}

QString PriceNameIndex::decode(const QByteArray& bytes) const
{
    return kit::fromCp1251(bytes);
}

QByteArray PriceNameIndex::sortKey(const QString& text) const
{
    QString low = text;
    for (QChar& c : low)
        c = QChar(m_lower.value(c.unicode(), c.unicode()));
    return kit::encodeLenient(kit::Codepage::Windows1251, low).bytes;
}

QString PriceNameIndex::fold(QStringView text) const
{
    QString out(text.size(), Qt::Uninitialized);
    QChar* d = out.data();
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c >= u'a' && c <= u'z')
            d[i] = QChar(char16_t(c - 32));
        else if (c < 0x80)
            d[i] = QChar(c);
        else
            d[i] = QChar(m_upper.value(c, c));
    }
    return out;
}

void PriceNameIndex::rebuild(kit::fb::Transaction& tr)
{
    clear();
    // The letter cases as the database itself maps them (CONTAINING compares upper cases and
    // the name order compares lower cases), so that the index agrees with it letter for letter.
    // A letter whose case partner the code page lacks stays as it is, in the database and here.
    const QString letters = codePageLetters();
    {
        auto ds = kit::fb::query(tr, QStringLiteral(
                                         "SELECT UPPER(CAST(:S AS VARCHAR(300) CHARACTER SET WIN1251)), "
                                         "LOWER(CAST(:S AS VARCHAR(300) CHARACTER SET WIN1251)) FROM RDB$DATABASE"),
                                 {{QStringLiteral("S"), letters}});
        QString up, low;
        if (ds->next()) {
            up = ds->field(0).asString();
            low = ds->field(1).asString();
        }
        if (up.size() != letters.size() || low.size() != letters.size()) {
            up = kit::toUpper(letters);
            low = kit::toLower(letters);
        }
        for (qsizetype i = 0; i < letters.size(); ++i) {
            if (up[i] != letters[i] && kit::canEncode(kit::Codepage::Windows1251, QStringView(&up[i], 1)))
                m_upper.insert(letters[i].unicode(), up[i].unicode());
            if (low[i] != letters[i] && kit::canEncode(kit::Codepage::Windows1251, QStringView(&low[i], 1)))
                m_lower.insert(letters[i].unicode(), low[i].unicode());
        }
    }
    readVersion(tr);
    m_rowsRead = 0;
    readRows(tr, QStringLiteral("TBL_PRICE_CROSS C"), QString());
    finish();
}

void PriceNameIndex::update(kit::fb::Transaction& tr, const std::vector<int>& distribIds, std::int64_t version)
{
    if (!m_built) {
        rebuild(tr);
        return;
    }
    m_version = version;
    m_rowsRead = 0;
    // The changed distributors' rows are read again; texts left without rows stay listed
    // (a name without rows gives none).
    m_rows.erase(std::remove_if(m_rows.begin(), m_rows.end(),
                                [&](const Row& r) {
                                    return std::find(distribIds.begin(), distribIds.end(), r.distrib) != distribIds.end();
                                }),
                 m_rows.end());
    if (!distribIds.empty()) {
        QStringList ids;
        for (int id : distribIds)
            ids << QString::number(id);
        // Through the indexed distributor of the price lines to their consolidated rows: only
        // the changed distributors' rows are read, not the whole table.
        readRows(tr, QStringLiteral("TBL_PRICE_LISTS P JOIN TBL_PRICE_CROSS C ON C.ID = P.ID AND C.DISTRIB_ID = P.DISTRIB_ID"),
                 QStringLiteral(" AND P.DISTRIB_ID IN (%1)").arg(ids.join(QLatin1Char(','))));
    }
    finish();
}

PriceNameIndex::Stamp PriceNameIndex::readStamp(kit::fb::Transaction& tr)
{
    // The version alone would not tell a restored or replaced database at the same version apart:
    // the transaction that last wrote the state row and the database's creation do.
    auto ds = kit::fb::query(tr, QStringLiteral(
        "SELECT (SELECT MAX(VERSION) FROM TBL_PRICE_CROSS_STATE), "
        "(SELECT MAX(RDB$RECORD_VERSION) FROM TBL_PRICE_CROSS_STATE), "
        "(SELECT MON$CREATION_DATE FROM MON$DATABASE) FROM RDB$DATABASE"));
    Stamp s;
    if (ds->next()) {
        s.version = ds->field(0).isNull() ? 0 : ds->field(0).asInt64();
        s.identity = QStringLiteral("%1|%2")
                         .arg(ds->field(1).isNull() ? QString() : QString::number(ds->field(1).asInt64()),
                              ds->field(2).isNull() ? QString() : ds->field(2).asString())
                         .toUtf8();
    }
    return s;
}

QByteArray PriceNameIndex::serialize(const Stamp& stamp) const
{
    // One buffer for the whole file: the header and the stamp's identity first (the header is
    // filled in at the end), so that the image is never copied into a second buffer of its
    // size (at a million rows and more that copy was the largest block of the program's peak).
    const qsizetype head = qsizetype(sizeof(FileHeader)) + stamp.identity.size();
    QByteArray image;
    image.reserve(head + qsizetype(m_rows.size() * sizeof(Row) + m_names.size() * 48 + 4096));
    image.append(QByteArray(qsizetype(sizeof(FileHeader)), '\0'));
    image.append(stamp.identity);
    Writer w{image};
    // The counts, then the rows (a loader copies them while it reads the texts), then the letter
    // cases (the texts are folded with them on the way in), then the texts.
    w.put(std::uint64_t(m_names.size()));
    w.put(std::uint64_t(m_fabrs.size()));
    w.put(std::uint64_t(m_mnns.size()));
    w.put(std::uint64_t(m_rows.size()));
    // The rows start at a multiple of 8 bytes from the start of the file, so that a loader can
    // copy them from the file's bytes as they lie.
    const qsizetype at = image.size();
    image.append(QByteArray((8 - at % 8) % 8, '\0'));
    static_assert(std::is_trivially_copyable_v<Row> && sizeof(Row) == 40, "rows are kept as they lie in memory");
    image.append(reinterpret_cast<const char*>(m_rows.data()), qsizetype(m_rows.size() * sizeof(Row)));
    w.put(std::uint64_t(m_upper.size()));
    for (auto it = m_upper.constBegin(); it != m_upper.constEnd(); ++it) {
        w.put(std::uint16_t(it.key()));
        w.put(std::uint16_t(it.value()));
    }
    w.put(std::uint64_t(m_lower.size()));
    for (auto it = m_lower.constBegin(); it != m_lower.constEnd(); ++it) {
        w.put(std::uint16_t(it.key()));
        w.put(std::uint16_t(it.value()));
    }
    // The texts as stored (the interning maps hold them), with their places in the orders.
    std::vector<const QByteArray*> nameBytes(m_names.size()), fabrBytes(m_fabrs.size()), mnnBytes(m_mnns.size());
    for (auto it = m_nameByBytes.constBegin(); it != m_nameByBytes.constEnd(); ++it)
        nameBytes[size_t(it.value())] = &it.key();
    for (auto it = m_fabrByBytes.constBegin(); it != m_fabrByBytes.constEnd(); ++it)
        fabrBytes[size_t(it.value())] = &it.key();
    for (auto it = m_mnnByBytes.constBegin(); it != m_mnnByBytes.constEnd(); ++it)
        mnnBytes[size_t(it.value())] = &it.key();
    const QByteArray none;
    for (size_t i = 0; i < m_names.size(); ++i) {
        w.put(std::int32_t(m_names[i].group));
        w.bytes(nameBytes[i] ? *nameBytes[i] : none);
    }
    for (size_t i = 0; i < m_fabrs.size(); ++i) {
        w.put(std::int32_t(m_fabrs[i].group));
        w.bytes(fabrBytes[i] ? *fabrBytes[i] : none);
    }
    for (size_t i = 0; i < m_mnns.size(); ++i)
        w.bytes(mnnBytes[i] ? *mnnBytes[i] : none);

    FileHeader h{};
    std::memcpy(h.magic, kFileMagic, sizeof h.magic);
    h.format = kFileFormat;
    h.rowSize = sizeof(Row);
    h.version = stamp.version;
    h.identitySize = std::uint64_t(stamp.identity.size());
    h.payloadSize = std::uint64_t(image.size() - head);
    h.checksum = checksumOf(image.constData() + head, size_t(image.size() - head),
                            checksumOf(stamp.identity.constData(), size_t(stamp.identity.size()), 0));
    std::memcpy(image.data(), &h, sizeof h);
    return image;
}

QByteArray PriceNameIndex::resealed(QByteArray bytes)
{
    FileHeader h{};
    if (bytes.size() < qsizetype(sizeof h))
        return bytes;
    std::memcpy(&h, bytes.constData(), sizeof h);
    if (h.identitySize > std::uint64_t(bytes.size()) - sizeof h)
        return bytes;
    const char* identity = bytes.constData() + sizeof h;
    const char* payload = identity + h.identitySize;
    h.checksum = checksumOf(payload, size_t(bytes.constData() + bytes.size() - payload),
                            checksumOf(identity, size_t(h.identitySize), 0));
    std::memcpy(bytes.data(), &h, sizeof h);
    return bytes;
}

bool PriceNameIndex::writeFile(const QString& path, const QByteArray& bytes)
{
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    if (f.write(bytes) != bytes.size()) {
        f.cancelWriting();
        return false;
    }
    return f.commit();
}

bool PriceNameIndex::load(const QString& path, const Stamp& stamp)
{
    clear();
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    // Read whole into memory of its own pages (a mapped file would fault page by page), once
    // its header has told what it holds: a header that does not fit the file's own length or
    // the present rows' stamp takes no memory.
    const qint64 size = f.size();
    FileHeader h{};
    if (size < qint64(sizeof h) || f.read(reinterpret_cast<char*>(&h), qint64(sizeof h)) != qint64(sizeof h))
        return false;
    if (std::memcmp(h.magic, kFileMagic, sizeof h.magic) != 0 || h.format != kFileFormat || h.rowSize != sizeof(Row)
        || h.version != stamp.version || h.identitySize != std::uint64_t(stamp.identity.size())
        || h.identitySize > std::uint64_t(size) - sizeof h || h.payloadSize != std::uint64_t(size) - sizeof h - h.identitySize)
        return false;
    if (!f.seek(0))
        return false;
    std::vector<char, PriceIndexAllocator<char>> buffer(size_t(size) + 8);
    char* base = buffer.data() + (8 - reinterpret_cast<std::uintptr_t>(buffer.data()) % 8) % 8;
    if (f.read(base, size) != size)
        return false;
    return parse(base, size, stamp);
}

std::optional<QByteArray> PriceNameIndex::uncompressPublished(const QByteArray& blob)
{
    // The length it declares (4 bytes, most significant first) and the deflated bytes. Deflate
    // makes at most 1032 bytes of one: a longer length is a lie, refused before the memory
    // for it is taken (qUncompress takes the declared length at once).
    if (blob.size() <= 4)
        return std::nullopt;
    const std::uint64_t declared = (std::uint64_t(uchar(blob[0])) << 24) | (std::uint64_t(uchar(blob[1])) << 16)
        | (std::uint64_t(uchar(blob[2])) << 8) | std::uint64_t(uchar(blob[3]));
    if (declared < sizeof(FileHeader) || declared > std::uint64_t(blob.size() - 4) * 1032 + 64)
        return std::nullopt;
    QByteArray bytes = qUncompress(blob);
    if (std::uint64_t(bytes.size()) != declared)
        return std::nullopt;
    return bytes;
}

bool PriceNameIndex::loadBytes(const QByteArray& bytes, const Stamp& stamp)
{
    clear();
    // The rows are taken as they lie: the bytes go to memory aligned as the file's would be.
    std::vector<char, PriceIndexAllocator<char>> buffer(size_t(bytes.size()) + 8);
    char* base = buffer.data() + (8 - reinterpret_cast<std::uintptr_t>(buffer.data()) % 8) % 8;
    std::memcpy(base, bytes.constData(), size_t(bytes.size()));
    const bool ok = parse(base, bytes.size(), stamp);
    m_fromFile = false;   // bytes from elsewhere than this workplace's kept file
    return ok;
}

bool PriceNameIndex::parse(const char* base, qint64 size, const Stamp& stamp)
{
    FileHeader h{};
    if (size < qint64(sizeof h))
        return false;
    const QByteArray data = QByteArray::fromRawData(base, qsizetype(size));
    std::memcpy(&h, data.constData(), sizeof h);
    const std::uint64_t rest = std::uint64_t(data.size()) - sizeof h;
    if (std::memcmp(h.magic, kFileMagic, sizeof h.magic) != 0 || h.format != kFileFormat || h.rowSize != sizeof(Row)
        || h.version != stamp.version || h.identitySize != std::uint64_t(stamp.identity.size())
        || h.identitySize > rest || h.payloadSize != rest - h.identitySize)
        return false;
    const char* identity = data.constData() + sizeof h;
    if (std::memcmp(identity, stamp.identity.constData(), size_t(h.identitySize)) != 0)
        return false;
    const char* payload = identity + h.identitySize;
    if (checksumOf(payload, size_t(h.payloadSize), checksumOf(identity, size_t(h.identitySize), 0)) != h.checksum)
        return false;

    Reader r{payload, payload + h.payloadSize};
    const std::uint64_t names = r.get<std::uint64_t>(), fabrs = r.get<std::uint64_t>(), mnns = r.get<std::uint64_t>(),
                        rows = r.get<std::uint64_t>();
    const std::ptrdiff_t pad = (8 - (r.p - data.constData()) % 8) % 8;
    if (!r.ok || r.end - r.p < pad)
        return false;
    r.p += pad;
    if (!r.count(names, 8) || !r.count(fabrs, 8) || !r.count(mnns, 4) || !r.count(rows, sizeof(Row)))
        return false;
    const char* rowBytes = r.p;
    r.p += rows * sizeof(Row);

    // The rows are copied and checked in a thread of their own while this one reads the texts.
    bool rowsOk = false;
    std::thread copier([this, rowBytes, rows, names, fabrs, mnns, &rowsOk] {
        try {
            if (reinterpret_cast<std::uintptr_t>(rowBytes) % alignof(Row) == 0) {
                const Row* first = reinterpret_cast<const Row*>(rowBytes);
                m_rows.assign(first, first + rows);
            } else {
                m_rows.resize(size_t(rows));
                std::memcpy(static_cast<void*>(m_rows.data()), rowBytes, size_t(rows) * sizeof(Row));
            }
            rowsOk = std::all_of(m_rows.begin(), m_rows.end(), [&](const Row& row) {
                return row.name >= 0 && std::uint64_t(row.name) < names && (row.regNull == 0 || row.regNull == 1) && row.fabr >= kNone
                    && (row.fabr == kNone || std::uint64_t(row.fabr) < fabrs) && row.mnn >= kNone
                    && (row.mnn == kNone || std::uint64_t(row.mnn) < mnns);
            });
        } catch (...) {
            rowsOk = false;
        }
    });
    auto texts = [&]() -> bool {
        // Only letters of the code page, each once, to their own other case: a table that maps
        // a letter to another letter would fold and order names unlike the database.
        const QString letters = codePageLetters();
        for (QHash<char16_t, char16_t>* cases : {&m_upper, &m_lower}) {
            const bool upper = cases == &m_upper;
            const std::uint64_t n = r.get<std::uint64_t>();
            if (!r.count(n, 4) || n > std::uint64_t(letters.size()))
                return false;
            for (std::uint64_t i = 0; i < n; ++i) {
                const QChar from(r.get<std::uint16_t>());
                const QChar to(r.get<std::uint16_t>());
                if (!r.ok || from == to || !letters.contains(from) || !letters.contains(to) || cases->contains(from.unicode()))
                    return false;
                if (upper ? from.toUpper() != to && to.toLower() != from : from.toLower() != to && to.toUpper() != from)
                    return false;
                cases->insert(from.unicode(), to.unicode());
            }
        }
        m_names.resize(size_t(names));
        m_nameByBytes.reserve(qsizetype(names));
        for (size_t i = 0; i < m_names.size(); ++i) {
            m_names[i].group = r.get<std::int32_t>();
            const QByteArray b = r.bytes();
            if (!r.ok || m_names[i].group < 0 || std::uint64_t(m_names[i].group) >= names || m_nameByBytes.contains(b))
                return false;
            m_names[i].text = decode(b);
            m_names[i].folded = fold(m_names[i].text);
            m_nameByBytes.insert(b, int(i));
        }
        m_fabrs.resize(size_t(fabrs));
        m_fabrByBytes.reserve(qsizetype(fabrs));
        for (size_t i = 0; i < m_fabrs.size(); ++i) {
            m_fabrs[i].group = r.get<std::int32_t>();
            const QByteArray b = r.bytes();
            if (!r.ok || m_fabrs[i].group < 0 || m_fabrByBytes.contains(b))
                return false;
            const QString text = decode(b);
            m_fabrs[i].key = sortKey(text);
            m_fabrs[i].folded = fold(text);
            m_fabrByBytes.insert(b, int(i));
        }
        m_mnns.resize(size_t(mnns));
        m_mnnByBytes.reserve(qsizetype(mnns));
        for (size_t i = 0; i < m_mnns.size(); ++i) {
            const QByteArray b = r.bytes();
            if (!r.ok || m_mnnByBytes.contains(b))
                return false;
            m_mnns[i].folded = fold(decode(b));
            m_mnnByBytes.insert(b, int(i));
        }
        return r.ok && r.p == r.end;
    };
    bool textsOk = false;
    try {
        textsOk = texts();
    } catch (...) {
        textsOk = false;
    }
    copier.join();
    auto fail = [this] {
        clear();
        return false;
    };
    if (!textsOk || !rowsOk)
        return fail();
    if (!ordersHold() || !placeRows())
        return fail();
    placeNamesAsStored();
    m_version = stamp.version;
    m_built = true;
    m_fromFile = true;
    return true;
}

namespace {

// The places of texts in their order are those finish() gives: counted from 0 without a gap,
// texts of one place equal in the order, of a later place later in it.
template <typename Key>
bool placesHold(size_t count, const std::function<int(size_t)>& placeOf, Key key)
{
    // The texts by place (a place is below the count of texts, so counting sorts them).
    std::vector<int> first(count + 1, 0);
    for (size_t i = 0; i < count; ++i) {
        const int g = placeOf(i);
        if (g < 0 || size_t(g) >= count)
            return false;
        ++first[size_t(g) + 1];
    }
    for (size_t g = 1; g <= count; ++g)
        first[g] += first[g - 1];
    std::vector<int> byPlace(count);
    std::vector<int> fill(first.begin(), first.end() - 1);
    for (size_t i = 0; i < count; ++i)
        byPlace[size_t(fill[size_t(placeOf(i))]++)] = int(i);
    for (size_t k = 0; k < count; ++k) {
        const int g = placeOf(size_t(byPlace[k]));
        if (k == 0) {
            if (g != 0)
                return false;
            continue;
        }
        const int prev = placeOf(size_t(byPlace[k - 1]));
        const int c = comparePadded(key(size_t(byPlace[k - 1])), key(size_t(byPlace[k])));
        if (g == prev ? c != 0 : g != prev + 1 || c >= 0)
            return false;
    }
    return true;
}

} // namespace

bool PriceNameIndex::ordersHold() const
{
    // The names' and producers' places as the rows' order needs them.
    std::vector<QByteArray> nameKeys(m_names.size());
    for (size_t i = 0; i < m_names.size(); ++i)
        nameKeys[i] = sortKey(m_names[i].text);
    if (!placesHold(m_names.size(), [this](size_t i) { return m_names[i].group; },
                    [&nameKeys](size_t i) -> const QByteArray& { return nameKeys[i]; }))
        return false;
    if (!placesHold(m_fabrs.size(), [this](size_t i) { return m_fabrs[i].group; },
                    [this](size_t i) -> const QByteArray& { return m_fabrs[i].key; }))
        return false;
    // The rows in the statement's name order (name, producer, price, id), each row once.
    auto fabrKey = [this](const Row& r) { return r.fabr == kNone ? 0 : m_fabrs[size_t(r.fabr)].group + 1; };
    for (size_t i = 1; i < m_rows.size(); ++i) {
        const Row& a = m_rows[i - 1];
        const Row& b = m_rows[i];
        const auto ka = std::make_tuple(m_names[size_t(a.name)].group, fabrKey(a), a.price, a.id);
        const auto kb = std::make_tuple(m_names[size_t(b.name)].group, fabrKey(b), b.price, b.id);
        if (!(ka < kb))
            return false;
    }
    if (m_rows.empty())
        return true;
    // Ids lie close together (the price lines' keys): a bit per id of their span finds a second
    // one in one pass; a span too wide for that is sorted.
    std::int64_t low = m_rows.front().id, high = low;
    for (const Row& r : m_rows) {
        low = std::min(low, r.id);
        high = std::max(high, r.id);
    }
    const std::uint64_t span = std::uint64_t(high) - std::uint64_t(low) + 1;
    if (span / 64 <= m_rows.size() + 1024) {
        std::vector<std::uint64_t> seen(size_t(span / 64 + 1), 0);
        for (const Row& r : m_rows) {
            const std::uint64_t bit = std::uint64_t(r.id) - std::uint64_t(low);
            std::uint64_t& word = seen[size_t(bit / 64)];
            const std::uint64_t mask = std::uint64_t(1) << (bit % 64);
            if (word & mask)
                return false;
            word |= mask;
        }
        return true;
    }
    std::vector<std::int64_t> ids(m_rows.size());
    for (size_t i = 0; i < m_rows.size(); ++i)
        ids[i] = m_rows[i].id;
    std::sort(ids.begin(), ids.end());
    return std::adjacent_find(ids.begin(), ids.end()) == ids.end();
}

std::int64_t PriceNameIndex::currentVersion(kit::fb::Transaction& tr)
{
    const kit::fb::Value v = kit::fb::queryValue(tr, QStringLiteral("SELECT MAX(VERSION) FROM TBL_PRICE_CROSS_STATE"));
    return v.isNull() ? 0 : v.asInt64();
}

void PriceNameIndex::readVersion(kit::fb::Transaction& tr)
{
    m_version = currentVersion(tr);
}

void PriceNameIndex::readRows(kit::fb::Transaction& tr, const QString& from, const QString& andWhere)
{
    // Every row with its own texts, as bytes (no conversion on the way: the texts are decoded
    // once per distinct text here). Rows are told apart by their texts themselves.
    auto intern = [](QHash<QByteArray, int>& by, const QByteArray& bytes, auto&& add) {
        auto it = by.constFind(bytes);
        if (it != by.constEnd())
            return it.value();
        const int index = add(bytes);
        by.insert(bytes, index);
        return index;
    };
    auto ds = kit::fb::query(tr, QStringLiteral(
        "SELECT C.ID, C.DISTRIB_ID, C.PRICE, C.REG_ID, "
        "CAST(C.TRADE_NAME AS VARCHAR(300) CHARACTER SET OCTETS), "
        "CAST(C.FABR_NAME AS VARCHAR(300) CHARACTER SET OCTETS), "
        "CAST(C.MNN AS VARCHAR(600) CHARACTER SET OCTETS) "
        "FROM %1 WHERE CHAR_LENGTH(C.TRADE_NAME) > 1%2").arg(from, andWhere));
    while (ds->next()) {
        Row r;
        r.id = ds->field(0).asInt64();
        r.distrib = ds->field(1).isNull() ? PriceSearchNullId : ds->field(1).asInt();
        r.price = ds->field(2).isNull() ? 0 : ds->field(2).asDecimal().withScaleRounded(2).units();
        r.regNull = ds->field(3).isNull();
        r.regId = r.regNull ? 0 : ds->field(3).asInt();
        r.name = intern(m_nameByBytes, rightTrimmed(ds->field(4).asBytes()), [this](const QByteArray& b) {
            Name n;
            n.text = decode(b);
            n.folded = fold(n.text);
            m_names.push_back(std::move(n));
            return int(m_names.size() - 1);
        });
        r.fabr = ds->field(5).isNull() ? kNone : intern(m_fabrByBytes, rightTrimmed(ds->field(5).asBytes()), [this](const QByteArray& b) {
            const QString text = decode(b);
            m_fabrs.push_back({sortKey(text), 0, fold(text)});
            return int(m_fabrs.size() - 1);
        });
        r.mnn = ds->field(6).isNull() ? kNone : intern(m_mnnByBytes, rightTrimmed(ds->field(6).asBytes()), [this](const QByteArray& b) {
            m_mnns.push_back({fold(decode(b))});
            return int(m_mnns.size() - 1);
        });
        m_rows.push_back(r);
        ++m_rowsRead;
    }
}

namespace {
// Between the folded names in the one scanned text: a character no stored name holds.
constexpr char16_t kNameSeparator = u'\n';
} // namespace

bool PriceNameIndex::placeRows()
{
    // Where each name place starts among the rows, which lie in name order (a file whose rows do
    // not is refused).
    int groups = 0;
    for (const Name& n : m_names)
        groups = std::max(groups, n.group + 1);
    m_groupStart.assign(size_t(groups) + 1, 0);
    int last = -1;
    for (const Row& r : m_rows) {
        const int g = m_names[size_t(r.name)].group;
        if (g < last)
            return false;
        last = g;
        ++m_groupStart[size_t(g) + 1];
    }
    for (size_t g = 1; g < m_groupStart.size(); ++g)
        m_groupStart[g] += m_groupStart[g - 1];
    // The folded names one after another.
    qsizetype total = 0;
    for (const Name& n : m_names)
        total += n.folded.size() + 1;
    m_foldedAll.clear();
    m_foldedAll.reserve(total);
    m_foldedStart.resize(m_names.size() + 1);
    for (size_t i = 0; i < m_names.size(); ++i) {
        m_foldedStart[i] = int(m_foldedAll.size());
        m_foldedAll += m_names[i].folded;
        m_foldedAll += QChar(kNameSeparator);
    }
    m_foldedStart[m_names.size()] = int(m_foldedAll.size());
    return true;
}

void PriceNameIndex::finish()
{
    // The place of each name in the LOWER(TRADE_NAME) order and of each producer in the
    // LOWER(FABR_NAME) order: lower-case bytes of Windows-1251, the shorter padded with blanks;
    // texts equal in that order share their place.
    std::vector<QByteArray> keys(m_names.size());
    for (size_t i = 0; i < m_names.size(); ++i)
        keys[i] = sortKey(m_names[i].text);
    assignGroups(keys.size(), [&keys](size_t i) -> const QByteArray& { return keys[i]; },
                 [this](size_t i, int g) { m_names[i].group = g; });
    assignGroups(m_fabrs.size(), [this](size_t i) -> const QByteArray& { return m_fabrs[i].key; },
                 [this](size_t i, int g) { m_fabrs[i].group = g; });
    // The rows in the statement's name order, so that a search by name walks them in place:
    // distributed by name place in one pass (a million rows, tens of thousands of places), then
    // each place's few rows sorted by producer place, price and id.
    auto fabrKey = [this](const Row& r) { return r.fabr == kNone ? 0 : m_fabrs[size_t(r.fabr)].group + 1; };
    {
        int groups = 0;
        for (const Name& n : m_names)
            groups = std::max(groups, n.group + 1);
        std::vector<std::size_t> start(size_t(groups) + 1, 0);
        for (const Row& r : m_rows)
            ++start[size_t(m_names[size_t(r.name)].group) + 1];
        for (size_t g = 1; g < start.size(); ++g)
            start[g] += start[g - 1];
        std::vector<Row, PriceIndexAllocator<Row>> sorted(m_rows.size());
        std::vector<std::size_t> next(start.begin(), start.end() - 1);
        for (const Row& r : m_rows)
            sorted[next[size_t(m_names[size_t(r.name)].group)]++] = r;
        m_rows.swap(sorted);
        for (size_t g = 0; g + 1 < start.size(); ++g) {
            if (start[g + 1] - start[g] < 2)
                continue;
            std::sort(m_rows.begin() + std::ptrdiff_t(start[g]), m_rows.begin() + std::ptrdiff_t(start[g + 1]),
                      [&](const Row& a, const Row& b) {
                          const int fa = fabrKey(a), fb = fabrKey(b);
                          if (fa != fb)
                              return fa < fb;
                          if (a.price != b.price)
                              return a.price < b.price;
                          return a.id < b.id;
                      });
        }
    }
    placeRows();
    placeNamesAsStored();
    m_built = true;
    m_fromFile = false;
}

void PriceNameIndex::placeNamesAsStored()
{
    // The stored bytes are the keys the names were interned by; distinct names never share a place.
    std::vector<const QByteArray*> bytes(m_names.size(), nullptr);
    for (auto it = m_nameByBytes.cbegin(); it != m_nameByBytes.cend(); ++it)
        bytes[size_t(it.value())] = &it.key();
    static const QByteArray none;
    assignGroups(m_names.size(), [&bytes](size_t i) -> const QByteArray& { return bytes[i] ? *bytes[i] : none; },
                 [this](size_t i, int g) { m_names[i].place = g; });
}

std::vector<char> PriceNameIndex::producersHolding(const PriceSearchRequest& r) const
{
    const QStringList words = PriceSearchWords(r.producerText.trimmed());
    if (words.isEmpty())
        return {};
    std::vector<char> hit(m_fabrs.size(), 0);
    std::vector<QString> folded;
    for (const QString& w : words) {
        if (!PriceSearchTextUsable(w))
            return hit;   // a character no producer holds
        folded.push_back(fold(w));
    }
    for (size_t i = 0; i < m_fabrs.size(); ++i) {
        const QString& f = m_fabrs[i].folded;
        hit[i] = std::all_of(folded.begin(), folded.end(), [&f](const QString& w) { return f.contains(w); }) ? 1 : 0;
    }
    return hit;
}

std::size_t PriceNameIndex::memoryBytes() const
{
    std::size_t b = sizeof(*this) + m_rows.capacity() * sizeof(Row) + m_names.capacity() * sizeof(Name)
        + m_fabrs.capacity() * sizeof(Fabr) + m_mnns.capacity() * sizeof(Mnn);
    for (const Name& n : m_names)
        b += std::size_t(n.text.capacity() + n.folded.capacity()) * sizeof(QChar);
    b += std::size_t(m_foldedAll.capacity()) * sizeof(QChar) + (m_foldedStart.capacity() + m_groupStart.capacity()) * sizeof(int);
    for (const Fabr& f : m_fabrs)
        b += std::size_t(f.key.capacity());
    for (const Mnn& m : m_mnns)
        b += std::size_t(m.folded.capacity()) * sizeof(QChar);
    for (const auto* h : {&m_nameByBytes, &m_fabrByBytes, &m_mnnByBytes})
        for (auto it = h->constBegin(); it != h->constEnd(); ++it)
            b += std::size_t(it.key().capacity()) + sizeof(QByteArray) + sizeof(int) + sizeof(void*);
    b += std::size_t(m_upper.capacity() + m_lower.capacity()) * (2 * sizeof(char16_t) + sizeof(void*));
    return b;
}

std::vector<int> PriceNameIndex::candidateNames(const PriceSearchRequest& r) const
{
    std::vector<int> out;
    const QStringList words = PriceSearchWords(r.text);
    std::vector<QString> folded;
    for (const QString& w : words) {
        if (!PriceSearchTextUsable(w))
            return out;   // a character no name holds
        folded.push_back(fold(w));
    }
    const bool scanAll = !folded.empty() && m_foldedStart.size() == m_names.size() + 1
        && std::none_of(folded.begin(), folded.end(), [](const QString& w) { return w.contains(QChar(kNameSeparator)); });
    if (!scanAll) {
        for (size_t i = 0; i < m_names.size(); ++i) {
            const QString& f = m_names[i].folded;
            if (std::all_of(folded.begin(), folded.end(), [&f](const QString& w) { return f.contains(w); }))
                out.push_back(int(i));
        }
        return out;
    }
    // The longest word is found in all names in one scan; each name it is in is then checked for
    // the other words.
    const size_t lead = size_t(std::max_element(folded.begin(), folded.end(),
                                                [](const QString& a, const QString& b) { return a.size() < b.size(); })
                               - folded.begin());
    const QStringView all(m_foldedAll);
    qsizetype from = 0;
    while (true) {
        const qsizetype at = all.indexOf(folded[lead], from);
        if (at < 0)
            break;
        const size_t n = size_t(std::upper_bound(m_foldedStart.begin(), m_foldedStart.end(), int(at)) - m_foldedStart.begin()) - 1;
        const QString& f = m_names[n].folded;
        bool every = true;
        for (size_t k = 0; k < folded.size() && every; ++k)
            every = k == lead || f.contains(folded[k]);
        if (every)
            out.push_back(int(n));
        from = m_foldedStart[n + 1];   // the next name
    }
    return out;
}

bool PriceNameIndex::RowFilter::passes(const Row& row) const
{
    if (row.distrib == PriceSearchNullId || !std::binary_search(window.begin(), window.end(), row.distrib))
        return false;
    if (needReg && row.regNull)
        return false;
    if (reg && !std::binary_search(reg->begin(), reg->end(), row.regId))
        return false;
    if (fabrHit && (row.fabr == kNone || !(*fabrHit)[size_t(row.fabr)]))
        return false;
    return true;
}

PriceNameIndex::RowFilter PriceNameIndex::filterOf(const PriceSearchRequest& r, const std::vector<int>* reg,
                                                   const std::vector<char>* fabrHit)
{
    RowFilter f;
    if (r.distribId > 0) {
        f.window.push_back(r.distribId);
    } else {
        f.window = r.groupDistribs;
        f.window.push_back(0);
    }
    std::sort(f.window.begin(), f.window.end());
    f.needReg = r.onlyMatched || reg;
    f.reg = reg;
    f.fabrHit = fabrHit;
    return f;
}

std::vector<std::int64_t> PriceNameIndex::firstRowsByName(const PriceSearchRequest& r, const RowFilter& filter, int want) const
{
    // The rank of each matching name: 1 when it starts with the text (every name with no text,
    // none with a text no name can start with), else 2.
    const QString t = r.text.trimmed();
    const bool rankAll = t.isEmpty();
    const bool rankNone = !rankAll && (t.size() > PriceSearchMaxText || !PriceSearchTextUsable(t));
    const QString ft = rankAll || rankNone ? QString() : fold(t);
    std::vector<char> rank(m_names.size(), 0);
    std::vector<std::pair<int, int>> places;   // (rank, name place)
    for (int n : candidateNames(r)) {
        const char k = rankAll ? 1 : rankNone ? 2 : (m_names[size_t(n)].folded.startsWith(ft) ? 1 : 2);
        rank[size_t(n)] = k;
        places.push_back({k, m_names[size_t(n)].group});
    }
    std::sort(places.begin(), places.end());
    places.erase(std::unique(places.begin(), places.end()), places.end());
    std::vector<std::int64_t> out;
    out.reserve(size_t(want));
    auto take = [&](const Row& row, char k) {
        if (rank[size_t(row.name)] == k && filter.passes(row))
            out.push_back(row.id);
        return int(out.size()) >= want;
    };
    // Descending is the exact reverse of ascending.
    if (r.direction == 2) {
        for (auto p = places.rbegin(); p != places.rend(); ++p)
            for (int i = m_groupStart[size_t(p->second) + 1] - 1; i >= m_groupStart[size_t(p->second)]; --i)
                if (take(m_rows[size_t(i)], char(p->first)))
                    return out;
    } else {
        for (const auto& p : places)
            for (int i = m_groupStart[size_t(p.second)]; i < m_groupStart[size_t(p.second) + 1]; ++i)
                if (take(m_rows[size_t(i)], char(p.first)))
                    return out;
    }
    return out;
}

std::vector<int> PriceNameIndex::matchingRows(const PriceSearchRequest& r, const std::vector<int>* reg,
                                              const std::vector<char>* fabrHit) const
{
    const RowFilter filter = filterOf(r, reg, fabrHit);
    auto passes = [&filter](const Row& row) { return filter.passes(row); };

    std::vector<int> out;
    if (r.byTradeName) {
        // The rows of a name lie within its name place, beside those of names equal to it in
        // lower case.
        std::vector<char> candidate(m_names.size(), 0);
        std::vector<int> places;
        for (int n : candidateNames(r)) {
            candidate[size_t(n)] = 1;
            places.push_back(m_names[size_t(n)].group);
        }
        std::sort(places.begin(), places.end());
        places.erase(std::unique(places.begin(), places.end()), places.end());
        for (int g : places)
            for (int i = m_groupStart[size_t(g)]; i < m_groupStart[size_t(g) + 1]; ++i)
                if (candidate[size_t(m_rows[size_t(i)].name)] && passes(m_rows[size_t(i)]))
                    out.push_back(i);
        return out;
    }
    const QString t = r.text.trimmed();
    if (t.isEmpty()) {
        for (size_t i = 0; i < m_rows.size(); ++i)
            if (passes(m_rows[i]))
                out.push_back(int(i));
        return out;
    }
    if (!PriceSearchTextUsable(t))
        return out;
    const QString f = fold(t);
    std::vector<char> hit(m_mnns.size(), 0);
    for (size_t i = 0; i < m_mnns.size(); ++i)
        hit[i] = m_mnns[i].folded.contains(f) ? 1 : 0;
    for (size_t i = 0; i < m_rows.size(); ++i) {
        const Row& row = m_rows[i];
        if (row.mnn != kNone && hit[size_t(row.mnn)] && passes(row))
            out.push_back(int(i));
    }
    return out;
}

QStringList PriceNameIndex::matchingNames(const QString& text, bool byTradeName) const
{
    PriceSearchRequest r;
    r.text = text;
    r.byTradeName = byTradeName;
    r.distribId = 0;
    QStringList out;
    QSet<int> seen;
    std::vector<int> names;
    // Every distributor: the rows as they are, whatever window would show them.
    for (const Row& row : m_rows)
        if (row.distrib != PriceSearchNullId && !seen.contains(row.distrib)) {
            seen.insert(row.distrib);
            r.groupDistribs.push_back(row.distrib);
        }
    QSet<int> shown;
    for (int i : matchingRows(r, nullptr)) {
        const int n = m_rows[size_t(i)].name;
        if (!shown.contains(n)) {
            shown.insert(n);
            names.push_back(n);
        }
    }
    std::sort(names.begin(), names.end());
    for (int n : names)
        out << m_names[size_t(n)].text;
    return out;
}

PriceSearchRows PriceNameIndex::search(const PriceSearchRequest& request, const QueryRunner& run) const
{
    m_lastStatements = 0;
    m_lastRanAlone = false;
    const int want = request.maxRows > 0 ? request.maxRows : PriceSearchMaxRows;
    if (!m_built) {
        ++m_lastStatements;
        m_lastRanAlone = true;
        return run(BuildPriceSearch(request), want);
    }

    // The catalogue entries of the chosen assortment group.
    std::vector<int> reg;
    if (!request.assortmentGroup.isEmpty()) {
        ++m_lastStatements;
        const PriceSearchRows ids = run(BuiltQuery{QStringLiteral("SELECT R.ID FROM TBL_REESTR_NAMES R WHERE R.ASS_GROUPS = :G"),
                                                   {{QStringLiteral("G"), request.assortmentGroup}}},
                                        -1);
        for (const auto& row : ids.rows)
            if (!row[0].isNull())
                reg.push_back(row[0].asInt());
        std::sort(reg.begin(), reg.end());
    }
    const std::vector<int>* regFilter = request.assortmentGroup.isEmpty() ? nullptr : &reg;
    // Producer words rule out the rows of the producers that do not hold them all.
    const std::vector<char> fabrHit = producersHolding(request);
    const std::vector<char>* fabrFilter = PriceSearchWords(request.producerText.trimmed()).isEmpty() ? nullptr : &fabrHit;
    const QString field = PriceSortField(request.sortField);
    if (field == QLatin1String("TRADE_NAME") && request.byTradeName) {
        // The rows lie in this order already: walked from the matching names' places.
        std::vector<std::int64_t> ids = firstRowsByName(request, filterOf(request, regFilter, fabrFilter), want);
        return fetchOrdered(request, std::move(ids), run);
    }
    std::vector<int> rows = matchingRows(request, regFilter, fabrFilter);

    Order order;
    if (field == QLatin1String("TRADE_NAME"))
        order = Order::Name;
    else if (field == QLatin1String("FABR_NAME"))
        order = Order::Producer;
    else if (field == QLatin1String("PRICE") || field == QLatin1String("ROZN_PRICE"))
        order = Order::Price;
    else {
        // Another column: the statement sorts the matching rows (when they are not too many to
        // store; else it finds them itself).
        if (rows.size() > kMaxStoredRows) {
            ++m_lastStatements;
            m_lastRanAlone = true;
            return run(BuildPriceSearch(request), want);
        }
        std::vector<std::int64_t> ids;
        ids.reserve(rows.size());
        for (int i : rows)
            ids.push_back(m_rows[size_t(i)].id);
        return fetchStored(request, ids, run, m_lastStatements);
    }

    // The statement's order, key by key (NULL first when ascending; descending is the exact
    // reverse but where said): by name the rank (1 for a name that starts with the text),
    // LOWER(TRADE_NAME), LOWER(FABR_NAME), PRICE, ID; by producer LOWER(FABR_NAME), TRADE_NAME
    // as stored, then PRICE and ID ascending in either direction; by price PRICE, ID. The text
    // keys are places in their orders, packed into one number.
    const QString t = request.text.trimmed();
    const bool rankAll = t.isEmpty();
    const bool rankNone = !rankAll && (t.size() > PriceSearchMaxText || !PriceSearchTextUsable(t));
    const QString ft = rankAll || rankNone ? QString() : fold(t);
    std::vector<char> startsWith;
    if (order == Order::Name && !rankAll && !rankNone) {
        startsWith.assign(m_names.size(), 2);
        for (int i : rows) {
            const int n = m_rows[size_t(i)].name;
            if (startsWith[size_t(n)] == 2)
                startsWith[size_t(n)] = m_names[size_t(n)].folded.startsWith(ft) ? 1 : 0;
        }
    }
    struct Keyed {
        std::uint64_t text;
        std::int64_t price;
        std::int64_t id;
        int row;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(rows.size());
    for (int i : rows) {
        const Row& r = m_rows[size_t(i)];
        const std::uint64_t name = std::uint64_t(m_names[size_t(r.name)].group);
        const std::uint64_t fabr = r.fabr == kNone ? 0 : std::uint64_t(m_fabrs[size_t(r.fabr)].group) + 1;
        std::uint64_t text = 0;
        if (order == Order::Name) {
            const std::uint64_t rank = rankAll ? 0 : rankNone ? 1 : (startsWith[size_t(r.name)] == 1 ? 0 : 1);
            text = rank << 62 | name << 31 | fabr;
        } else if (order == Order::Producer) {
            text = fabr << 31 | std::uint64_t(m_names[size_t(r.name)].place);
        }
        keyed.push_back({text, r.price, r.id, i});
    }
    auto less = [](const Keyed& a, const Keyed& b) {
        if (a.text != b.text)
            return a.text < b.text;
        if (a.price != b.price)
            return a.price < b.price;
        return a.id < b.id;
    };
    const bool desc = request.direction == 2;
    // By producer the cheapest offer of a name comes first also when the texts are descending.
    const bool priceUp = order == Order::Producer;
    auto first = [&less, desc, priceUp](const Keyed& a, const Keyed& b) {
        if (!desc)
            return less(a, b);
        if (priceUp && a.text == b.text)
            return less(a, b);
        return less(b, a);
    };
    if (int(keyed.size()) > want) {
        std::nth_element(keyed.begin(), keyed.begin() + want, keyed.end(), first);
        keyed.resize(size_t(want));
    }
    std::sort(keyed.begin(), keyed.end(), first);
    std::vector<std::int64_t> ids;
    ids.reserve(keyed.size());
    for (const Keyed& k : keyed)
        ids.push_back(k.id);
    return fetchOrdered(request, std::move(ids), run);
}

PriceSearchRows PriceNameIndex::fetchOrdered(const PriceSearchRequest& request, std::vector<std::int64_t> ids,
                                             const QueryRunner& run) const
{
    // A window shows the first page at once and takes the rest after: each fetched row costs a
    // read of its own page, and a screen holds a few dozen.
    std::vector<std::int64_t> pending;
    if (request.firstRows > 0 && ids.size() > size_t(request.firstRows)) {
        pending.assign(ids.begin() + request.firstRows, ids.end());
        ids.resize(size_t(request.firstRows));
    }
    PriceSearchRows out = fetchByIds(request, ids, run, m_lastStatements);
    out.pendingIds = std::move(pending);
    return out;
}

PriceSearchRows PriceNameIndex::fetchRows(const PriceSearchRequest& request, const std::vector<std::int64_t>& ids,
                                          const QueryRunner& run)
{
    int statements = 0;
    return fetchByIds(request, ids, run, statements);
}

PriceSearchRows PriceNameIndex::fetchStored(const PriceSearchRequest& request, const std::vector<std::int64_t>& ids,
                                            const QueryRunner& run, int& statements)
{
    // The statement sorts the chosen rows itself by a column the index does not keep: the ids go
    // into the transaction's temporary table, which its statement joins.
    std::vector<std::int64_t> byKey = ids;
    std::sort(byKey.begin(), byKey.end());   // read in key order: neighbouring rows share pages
    for (const BuiltQuery& store : StorePriceSearchRows(byKey)) {
        ++statements;
        run(store, -1);
    }
    PriceSearchRequest q = request;
    q.restrictRows = true;
    ++statements;
    return run(BuildPriceSearch(q), request.maxRows > 0 ? request.maxRows : PriceSearchMaxRows);
}

PriceSearchRows PriceNameIndex::fetchByIds(const PriceSearchRequest& request, const std::vector<std::int64_t>& ids,
                                           const QueryRunner& run, int& statements)
{
    // The chosen rows with every condition of the statement, by their ids: nothing is written
    // for them, so neither the fetch nor the end of its transaction waits for a disk write.
    std::vector<std::int64_t> byKey = ids;
    std::sort(byKey.begin(), byKey.end());   // batches of neighbouring keys share pages
    byKey.erase(std::unique(byKey.begin(), byKey.end()), byKey.end());
    PriceSearchRows out;
    for (const BuiltQuery& batch : BuildPriceFetchByIds(request, byKey)) {
        ++statements;
        PriceSearchRows part = run(batch, -1);
        if (out.fields.isEmpty())
            out.fields = std::move(part.fields);
        for (auto& row : part.rows)
            out.rows.push_back(std::move(row));
    }
    if (ids.empty()) {
        // No ids: the statement's fields all the same (a window sets its columns up by them),
        // no row fetched.
        ++statements;
        out.fields = run(BuildPriceFetchByIds(request, {0}).front(), 0).fields;
        return out;
    }
    // In the statement's order, which the rows were chosen by.
    QHash<std::int64_t, int> place;
    place.reserve(qsizetype(ids.size()));
    for (size_t i = 0; i < ids.size(); ++i)
        place.insert(ids[i], int(i));
    const int cId = int(out.fields.indexOf(QStringLiteral("ID")));
    std::vector<std::pair<int, size_t>> keyed;
    keyed.reserve(out.rows.size());
    for (size_t i = 0; i < out.rows.size(); ++i)
        keyed.push_back({place.value(out.rows[i][size_t(cId)].asInt64(), INT_MAX), i});
    std::sort(keyed.begin(), keyed.end());
    std::vector<std::vector<kit::fb::Value>> sorted;
    sorted.reserve(out.rows.size());
    for (const auto& k : keyed)
        sorted.push_back(std::move(out.rows[k.second]));
    out.rows = std::move(sorted);
    return out;
}
