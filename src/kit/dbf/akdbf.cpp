#include "kit/dbf/akdbf.h"

#include "kit/text/charset_detect.h"
#include "kit/text/codepage.h"

#include <QDate>
#include <QFile>
#include <QFileInfo>
#include <QLocale>

namespace {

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

double numberOf(QByteArray text)
{
    text = text.trimmed();
    text.replace(',', '.');
    bool ok = false;
    const double v = text.toDouble(&ok);
    return ok ? v : 0.0;
}

}  // namespace

bool TAKDbf::LoadFromFile(const QString& fileName, bool includeDeleted)
{
    QFile file(fileName);
    if (!file.exists() || !file.open(QIODevice::ReadOnly))
        return false;
    return LoadFromStream(file, includeDeleted);
}

namespace {

[[noreturn]] void refuseLarge(const QString& fileName)
{
    const qint64 mb = TAKDbf::MaxFileBytes / (1024 * 1024);
    throw DbfRangeError(fileName.isEmpty()
                            ? QStringLiteral("Файл dBase не прочитан: он больше %1 МБ.").arg(mb)
                            : QStringLiteral("Файл dBase «%1» не прочитан: он больше %2 МБ.").arg(fileName).arg(mb));
}

} // namespace

bool TAKDbf::LoadFromStream(QIODevice& stream, bool includeDeleted)
{
    // The size is checked before the bytes are read: a stream of unknown size is read only up
    // to one byte past the limit.
    const auto* file = qobject_cast<QFile*>(&stream);
    const QString name = file ? QFileInfo(file->fileName()).fileName() : QString();
    if (!stream.isSequential() && stream.size() - stream.pos() > MaxFileBytes)
        refuseLarge(name);
    QByteArray data;
    for (;;) {
        const QByteArray chunk = stream.read(1024 * 1024);
        if (chunk.isEmpty())
            break;
        data += chunk;
        if (data.size() > MaxFileBytes)
            refuseLarge(name);
    }
    return LoadFromBytes(data, includeDeleted);
}

bool TAKDbf::LoadFromBytes(const QByteArray& data, bool includeDeleted)
{
    if (data.size() > MaxFileBytes)
        refuseLarge(QString());
    m_fields.clear();
    m_records.clear();
    m_recNo = 1;
    m_oem = false;
    if (data.size() < 32)
        return false;
    const quint32 declared = le32(data.constData() + 4);
    if (declared > quint32(MaxRecords))
        throw DbfRangeError(QStringLiteral("В файле dBase %1 записей: больше %2 прочитать нельзя.")
                                .arg(declared)
                                .arg(MaxRecords));
    const int headerLength = le16(data.constData() + 8);
    const int recordLength = le16(data.constData() + 10);

    qsizetype pos = 32;
    for (;;) {
        if (pos + 32 + 1 > data.size())
            return false;
        const char* d = data.constData() + pos;
        TAKDbfFieldHeader f;
        f.name = QString::fromLatin1(QByteArray(d, 11).left(qsizetype(qstrnlen(d, 11))));
        f.type = d[11];
        f.length = static_cast<unsigned char>(d[16]);
        f.decimals = static_cast<unsigned char>(d[17]);
        m_fields.append(f);
        pos += 32;
        if (data.at(pos) == 0x0D)
            break;
    }

    // Record i starts at headerLength + i * recordLength, whatever the fields add up to.
    const int step = std::max(1, recordLength);
    for (qsizetype start = headerLength; start < data.size(); start += step) {
        const char flag = data.at(start);
        if (flag == 0x1A)
            break;
        if (flag != ' ' && !includeDeleted)
            continue;
        TAKDbfRecord record;
        record.values.reserve(size_t(m_fields.size()));
        qsizetype at = start + 1;
        for (int i = 0; i < m_fields.size(); ++i) {
            const TAKDbfFieldHeader& f = m_fields.at(i);
            const qsizetype available = std::max<qsizetype>(0, std::min<qsizetype>(f.length, data.size() - at));
            if (available < f.length && i + 1 < m_fields.size())
                return false;  // a short field before the last one: the file is damaged
            QByteArray text = data.mid(at, available);
            if (const qsizetype zero = text.indexOf('\0'); zero >= 0)
                text.truncate(zero);
            at += f.length;
            switch (f.type) {
            case 'C':
                record.values.emplace_back(text);
                break;
            case 'D': {
                const QDate date = QDate::fromString(QString::fromLatin1(text.trimmed()), QStringLiteral("yyyyMMdd"));
                record.values.emplace_back(date.isValid() ? date : QDate(2001, 1, 1));
                break;
            }
            case 'F':
            case 'N':
                record.values.emplace_back(numberOf(text));
                break;
            case 'L': {
                const QByteArray t = text.trimmed();
                record.values.emplace_back(t == "y" || t == "Y" || t == "T" || t == "t" || t == "1");
                break;
            }
            default:
                record.values.emplace_back();
                break;
            }
        }
        m_records.push_back(std::move(record));
        if (m_records.size() > size_t(MaxRecords))
            throw DbfRangeError(QStringLiteral("В файле dBase больше %1 записей: прочитать его нельзя.").arg(MaxRecords));
    }
    judgeCodePage();
    return true;
}

void TAKDbf::judgeCodePage()
{
    // The character fields of the whole file are judged together: a file of capitals or of
    // short words has few letters that only one code page has, but many that are letters in
    // one page and line-drawing characters in the other.
    QByteArray all;
    for (const TAKDbfRecord& r : m_records) {
        for (int i = 0; i < m_fields.size(); ++i) {
            if (m_fields.at(i).type != 'C')
                continue;
            all += r.values.at(size_t(i)).toByteArray();
            all += ' ';
        }
    }
    m_oem = kit::JudgeDosOrWindows(all) == kit::CpDos;
}

void TAKDbf::ConvertOemToAnsi()
{
    if (!m_oem)
        return;
    for (TAKDbfRecord& r : m_records) {
        for (int i = 0; i < m_fields.size(); ++i) {
            if (m_fields.at(i).type == 'C') {
                QVariant& v = r.values[size_t(i)];
                // Pseudo-graphics of the DOS page have no Windows letter: they become '?'.
                v = kit::encodeLenient(kit::Codepage::Windows1251, kit::fromIbm866(v.toByteArray())).bytes;
            }
        }
    }
    m_oem = false;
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
    const QVariant& v = m_records.at(size_t(recNo - 1)).values.at(size_t(index));
    if (m_fields.at(index).type == 'C')
        return m_oem ? kit::fromIbm866(v.toByteArray()) : kit::fromCp1251(v.toByteArray());
    return v;
}
