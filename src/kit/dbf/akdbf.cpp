/*
 * Reads a dBase table from a byte image and serves typed values from it on demand. The loaders
 * funnel into one parser: a path becomes a stream, the stream a byte array, and the array is
 * checked and indexed. Reading a value then combines the current record's start with the field's
 * offset, cuts the bytes out and converts them by type letter. Damage returns false with a
 * message; excess size or record count throws.
 */
#include "kit/dbf/akdbf.h"

#include "kit/text/charset_detect.h"
#include "kit/text/codepage.h"

#include <QDate>
#include <QFile>
#include <QFileInfo>
#include <QLocale>

#include <array>

namespace {

// Assembles the value byte by byte, so neither the host's byte order nor the alignment of p
// matters. Going through unsigned char keeps a byte above 0x7F from being sign-extended: 10 27 00
// 00 gives 0x2710, which is 10000.
quint32 le32(const char* p)
{
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return quint32(u[0]) | quint32(u[1]) << 8 | quint32(u[2]) << 16 | quint32(u[3]) << 24;
}

quint16 le16(const char* p)
{
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return quint16(u[0] | u[1] << 8);
}

// Accepts a comma as the decimal mark, so "12,50" gives 12.5. Blank text, or text that does not
// parse as a number, gives 0.0 rather than an error.
double numberOf(QByteArray text)
{
    text = text.trimmed();
    text.replace(',', '.');
    bool ok = false;
    const double v = text.toDouble(&ok);
    return ok ? v : 0.0;
}

}  // namespace

namespace {

QString refusalStart(const QString& fileName)
{
    return fileName.isEmpty() ? QStringLiteral("Файл dBase не прочитан: ")
                              : QStringLiteral("Файл dBase «%1» не прочитан: ").arg(fileName);
}

[[noreturn]] void refuseLarge(const QString& fileName)
{
    const qint64 mb = TAKDbf::MaxFileBytes / (1024 * 1024);
    throw DbfRangeError(fileName.isEmpty()
                            ? QStringLiteral("Файл dBase не прочитан: он больше %1 МБ.").arg(mb)
                            : QStringLiteral("Файл dBase «%1» не прочитан: он больше %2 МБ.").arg(fileName).arg(mb));
}

// A count of 0 stands for a total not known: the scan of the records stops at the first one over
// the limit and has no final figure to quote.
[[noreturn]] void refuseManyRecords(const QString& fileName, qint64 count)
{
    throw DbfRangeError(refusalStart(fileName)
                        + (count > 0 ? QStringLiteral("в нём %1 записей, больше %2 прочитать нельзя.").arg(count).arg(TAKDbf::MaxRecords)
                                     : QStringLiteral("в нём больше %1 записей, прочитать его нельзя.").arg(TAKDbf::MaxRecords)));
}

} // namespace

bool TAKDbf::fail(const QString& fileName, const QString& why)
{
    m_lastError = refusalStart(fileName) + why;
    return false;
}

bool TAKDbf::LoadFromFile(const QString& fileName, bool includeDeleted)
{
    QFile file(fileName);
    const QString name = QFileInfo(fileName).fileName();
    if (!file.exists())
        return fail(name, QStringLiteral("файл не найден."));
    if (!file.open(QIODevice::ReadOnly))
        return fail(name, QStringLiteral("файл не удалось открыть для чтения."));
    return LoadFromStream(file, includeDeleted);
}

bool TAKDbf::LoadFromStream(QIODevice& stream, bool includeDeleted)
{
    // The size is checked before the bytes are read: a stream of unknown size is read only up
    // to one byte past the limit.
    const auto* file = qobject_cast<QFile*>(&stream);
    const QString name = file ? QFileInfo(file->fileName()).fileName() : QString();
    if (!stream.isSequential() && stream.size() - stream.pos() > MaxFileBytes)
        refuseLarge(name);
    QByteArray data;
    if (!stream.isSequential())
        data.reserve(qsizetype(std::max<qint64>(0, stream.size() - stream.pos())));
    for (;;) {
        const QByteArray chunk = stream.read(1024 * 1024);
        if (chunk.isEmpty())
            break;
        data += chunk;
        if (data.size() > MaxFileBytes)
            refuseLarge(name);
    }
    return LoadFromBytes(data, includeDeleted, name);
}

bool TAKDbf::LoadFromBytes(const QByteArray& data, bool includeDeleted, const QString& fileName)
{
    // Everything is read into locals first: the table loaded before stays until the whole file
    // has been read and found sound.
    QList<TAKDbfFieldHeader> fields;
    m_lastError.clear();

    if (data.size() > MaxFileBytes)
        refuseLarge(fileName);
    const qint64 size = data.size();
    if (size < 32)
        return fail(fileName, size == 0 ? QStringLiteral("файл пуст.")
                                        : QStringLiteral("в файле %1 байт, а заголовок таблицы занимает 32.").arg(size));
    const quint32 declared = le32(data.constData() + 4);
    if (declared > quint32(MaxRecords))
        refuseManyRecords(fileName, declared);
    const qint64 headerLength = le16(data.constData() + 8);
    const qint64 recordLength = le16(data.constData() + 10);
    if (headerLength > size)
        return fail(fileName, QStringLiteral("заголовок длиной %1 байт длиннее самого файла (%2 байт).").arg(headerLength).arg(size));
    if (recordLength == 0)
        return fail(fileName, QStringLiteral("длина записи в заголовке равна нулю."));

    // The descriptors and the 0x0D after them lie inside the header.
    qint64 pos = 32;
    qint64 fieldBytes = 0;
    for (;;) {
        // A descriptor takes 32 bytes and at least one more must follow it. A one-field table
        // therefore needs a header of 32 + 32 + 1 = 65 bytes or more, and data.at(pos) below stays
        // inside the data because headerLength is at most its size.
        if (pos + 32 + 1 > headerLength)
            return fail(fileName, QStringLiteral("описания полей выходят за заголовок длиной %1 байт.").arg(headerLength));
        if (fields.size() == MaxFields)
            return fail(fileName, QStringLiteral("в заголовке больше %1 полей.").arg(MaxFields));
        const char* d = data.constData() + pos;
        TAKDbfFieldHeader f;
        f.name = QString::fromLatin1(QByteArray(d, 11).left(qsizetype(qstrnlen(d, 11))));
        f.type = d[11];
        // Read as unsigned, so a length such as 200 does not turn negative.
        f.length = static_cast<unsigned char>(d[16]);
        f.decimals = static_cast<unsigned char>(d[17]);
        if (f.length == 0)
            return fail(fileName, QStringLiteral("поле %1 нулевой длины.").arg(fields.size() + 1));
        fieldBytes += f.length;
        fields.append(f);
        pos += 32;
        if (data.at(pos) == 0x0D)
            break;
    }
    // The 1 is the deletion flag ahead of the fields. A record longer than its fields is accepted,
    // since the step between records comes from the header; a shorter one would make fields run
    // into the next record.
    if (1 + fieldBytes > recordLength)
        return fail(fileName, QStringLiteral("поля занимают %1 байт, а запись по заголовку — %2 байт.")
                                  .arg(1 + fieldBytes)
                                  .arg(recordLength));
    // Every declared record starts inside the file; only the last may be cut short.
    const qint64 room = (size - headerLength + recordLength - 1) / recordLength;
    // The division rounds up so that a last record cut short still counts: with 1000 bytes, a
    // header of 97 and records of 50, (903 + 49) / 50 gives 19, that is 18 whole records and one
    // of 3 bytes.
    if (qint64(declared) > room)
        return fail(fileName, QStringLiteral("в заголовке %1 записей, а в файле место только для %2.").arg(declared).arg(room));

    std::vector<int> offsets;
    offsets.reserve(size_t(fields.size()));
    // Field lengths 10, 5 and 8 give offsets 1, 11 and 16; the sum starts at 1 to step over the
    // deletion flag.
    for (int i = 0, at = 1; i < fields.size(); at += fields.at(i).length, ++i)
        offsets.push_back(at);
    // Record i starts at headerLength + i * recordLength, whatever the fields add up to. Only
    // where each record starts is kept: its values are taken from the bytes when read.
    std::vector<qint64> records;
    for (qint64 start = headerLength; start < size; start += recordLength) {
        const char flag = data.at(start);
        // Tested before the deletion flag, because 0x1A is not a blank and would otherwise count
        // as a deleted record. The scan ends here or at the end of the data, not at the declared
        // count.
        if (flag == 0x1A)
            break;
        if (flag != ' ' && !includeDeleted)
            continue;
        // Only the last field of the last record may be cut short by the end of the file.
        const qint64 lastFieldStart = start + offsets.back();
        // Equality is allowed: a last field that starts exactly at the end of the data reads as
        // empty. Data that ends earlier leaves an inner field incomplete, and the load fails.
        if (lastFieldStart > size) {
            int cut = 0;
            while (cut + 1 < fields.size() && start + offsets[size_t(cut)] + fields.at(cut).length <= size)
                ++cut;
            return fail(fileName, QStringLiteral("запись %1 обрывается на поле %2 (%3).")
                                      .arg(records.size() + 1)
                                      .arg(cut + 1)
                                      .arg(fields.at(cut).name));
        }
        records.push_back(start);
        if (records.size() > size_t(MaxRecords))
            refuseManyRecords(fileName, 0);
    }
    // The character fields of the whole file are judged together: a file of capitals or of
    // short words has few letters that only one code page has, but many that are letters in
    // one page and line-drawing characters in the other.
    std::array<qint64, 256> byteCounts{};
    // Bytes are counted the way fieldBytes() later reads them, clipped at the end of the data and
    // at a NUL, so what lies behind a NUL has no say in the choice of code page.
    for (const qint64 start : records) {
        for (int i = 0; i < fields.size(); ++i) {
            if (fields.at(i).type != 'C')
                continue;
            const qint64 at = start + offsets[size_t(i)];
            const qint64 available = std::max<qint64>(0, std::min<qint64>(fields.at(i).length, size - at));
            const auto* p = reinterpret_cast<const unsigned char*>(data.constData() + at);
            for (qint64 k = 0; k < available && p[k] != 0; ++k)
                ++byteCounts[p[k]];
            ++byteCounts[size_t(' ')];
        }
    }
    m_oem = kit::JudgeDosOrWindows(byteCounts) == kit::CpDos;
    m_convertedFromOem = false;
    // From here nothing refuses the file any more, so the members change together. Going back to
    // record 1 keeps a position from the former table out of the new one.
    m_data = data;
    m_fields = std::move(fields);
    m_fieldOffsets = std::move(offsets);
    m_records = std::move(records);
    m_recNo = 1;
    return true;
}

// Changes no byte of m_data: it only switches how GetFieldValue() decodes character fields. A
// second call does nothing, as m_oem is already false.
void TAKDbf::ConvertOemToAnsi()
{
    if (!m_oem)
        return;
    m_oem = false;
    m_convertedFromOem = true;
}

QByteArray TAKDbf::fieldBytes(qint64 start, int field) const
{
    const qint64 at = start + m_fieldOffsets[size_t(field)];
    const qint64 available = std::max<qint64>(0, std::min<qint64>(m_fields.at(field).length, m_data.size() - at));
    if (available == 0)
        return {};
    const char* p = m_data.constData() + at;
    return QByteArray(p, qsizetype(qstrnlen(p, size_t(available))));
}

const TAKDbfFieldHeader& TAKDbf::GetFieldHeader(int index) const
{
    static const TAKDbfFieldHeader none;
    if (m_fields.isEmpty())
        return none;
    return m_fields.at(std::clamp(index, 0, int(m_fields.size()) - 1));
}

QVariant TAKDbf::GetFieldValue(const QString& name) const
{
    // Must come before the clamp below, whose upper bound of 0 would lie under its lower bound of
    // 1. SetRecNo() stores any number, and only that clamp brings it into range.
    if (m_records.empty())
        return 0;
    const int recNo = std::clamp(m_recNo, 1, recordCount());
    int index = -1;
    for (int i = 0; i < m_fields.size(); ++i) {
        if (m_fields.at(i).name.compare(name, Qt::CaseInsensitive) == 0) {
            index = i;
            break;
        }
    }
    if (index < 0)
        return 0;
    const QByteArray text = fieldBytes(m_records.at(size_t(recNo - 1)), index);
    switch (m_fields.at(index).type) {
    case 'C':
        if (m_convertedFromOem)   // pseudo-graphics of the DOS page have no Windows letter: '?'
            return kit::fromCp1251(kit::encodeLenient(kit::Codepage::Windows1251, kit::fromIbm866(text)).bytes);
        return m_oem ? kit::fromIbm866(text) : kit::fromCp1251(text);
    case 'D': {
        const QDate date = QDate::fromString(QString::fromLatin1(text.trimmed()), QStringLiteral("yyyyMMdd"));
        // A blank or malformed date reads as 1 January 2001, not as an invalid value.
        return date.isValid() ? date : QDate(2001, 1, 1);
    }
    case 'F':
    case 'N':
        return numberOf(text);
    case 'L': {
        const QByteArray t = text.trimmed();
        return t == "y" || t == "Y" || t == "T" || t == "t" || t == "1";
    }
    // Other type letters give an invalid QVariant, unlike the integer 0 for an unknown name or an
    // empty table.
    default:
        return QVariant();
    }
}
