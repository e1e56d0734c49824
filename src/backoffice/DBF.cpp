/*
 * Creates, reads and extends dBase table files, keeping one current record in memory. A new table
 * takes AddFieldDefs for each column and then CreateTable, which leaves it open; after that Append
 * adds a blank record, SetFieldData changes it in m_record, and Post writes it to the file.
 * m_header mirrors the first 32 bytes of the file, m_recNo counts records from 1 with 0 for none,
 * and m_modified marks a buffer that differs from the file. Moving to another record writes such a
 * buffer first. Failures are thrown as ED.
 */
#include "backoffice/DBF.h"

#include "kit/text/codepage.h"

#include <QDateTime>
#include <QFileInfo>

#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace {

void put16(QByteArray& b, int at, quint16 v)
{
    b[at] = char(v & 0xFF);
    b[at + 1] = char(v >> 8);
}

// Numbers in the header are stored with the low byte first: 300 becomes the bytes 2C 01 00 00.
void put32(QByteArray& b, int at, quint32 v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = char((v >> (8 * i)) & 0xFF);
}

quint16 get16(const QByteArray& b, int at)
{
    // The casts keep bytes from 0x80 up from being widened as negative numbers, which would spoil
    // the high bits.
    return quint16(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8);
}

quint32 get32(const QByteArray& b, int at)
{
    quint32 v = 0;
    for (int i = 3; i >= 0; --i)
        v = v << 8 | static_cast<unsigned char>(b[at + i]);
    return v;
}

// The decimal text rounded half away from zero to `decimals` places, exactly (no binary
// floating point): "12.5" with 8 places is "12.50000000". Empty when the text is no number.
QString fixedDecimal(QString text, int decimals)
{
    // A comma is accepted as the decimal point, so "12,5" and "12.5" give the same result.
    text = text.trimmed();
    text.replace(QLatin1Char(','), QLatin1Char('.'));
    bool negative = false;
    if (text.startsWith(QLatin1Char('-')) || text.startsWith(QLatin1Char('+'))) {
        negative = text.startsWith(QLatin1Char('-'));
        text.remove(0, 1);
    }
    const qsizetype dot = text.indexOf(QLatin1Char('.'));
    QString whole = dot < 0 ? text : text.left(dot);
    QString fraction = dot < 0 ? QString() : text.mid(dot + 1);
    // Catches an empty text, a lone sign and a lone point. A text with one side missing is fine:
    // ".5" is read as "0.5".
    if (whole.isEmpty() && fraction.isEmpty())
        return {};
    // isDigit() also accepts digits of other scripts, so the second test limits them to ASCII. A
    // second point ends up in the fraction and is refused here, as in "1.2.3".
    for (const QString* part : {&whole, &fraction})
        for (const QChar c : *part)
            if (!c.isDigit() || c.unicode() > '9')
                return {};
    if (whole.isEmpty())
        whole = QStringLiteral("0");
    // Digits of the result without the point, then rounding on the first dropped digit.
    QString digits = whole + fraction.left(decimals).leftJustified(decimals, QLatin1Char('0'));
    // The carry runs leftwards through the nines. For "9.995" with 2 places the digits are "999"
    // and the first dropped digit is 5; they turn into "000", a 1 is put in front, and "1000" is
    // split into "10.00".
    const bool roundUp = fraction.size() > decimals && fraction.at(decimals) >= QLatin1Char('5');
    if (roundUp) {
        int i = int(digits.size()) - 1;
        while (i >= 0 && digits.at(i) == QLatin1Char('9')) {
            digits[i] = QLatin1Char('0');
            --i;
        }
        if (i < 0)
            digits.prepend(QLatin1Char('1'));
        else
            digits[i] = QChar(digits.at(i).unicode() + 1);
    }
    QString intPart = digits.left(digits.size() - decimals);
    // Leading zeros go, but one digit stays before the point: "007" gives "7" and "0.5" keeps its
    // zero.
    while (intPart.size() > 1 && intPart.startsWith(QLatin1Char('0')))
        intPart.remove(0, 1);
    QString result = intPart;
    if (decimals > 0)
        result += QLatin1Char('.') + digits.right(decimals);
    // A value that rounds to zero loses its minus: "-0.004" with 2 places is "0.00".
    const bool zero = std::none_of(result.begin(), result.end(), [](QChar c) { return c >= u'1' && c <= u'9'; });
    return (negative && !zero ? QStringLiteral("-") : QString()) + result;
}

}  // namespace

TDBF::~TDBF()
{
    releaseFile();
}

void TDBF::releaseFile()
{
    // The lock goes before the file is closed, because the handle is no longer valid afterwards.
    // Calling this on a released file does nothing, so error paths and the destructor can use it
    // freely.
    if (m_locked) {
        ::flock(m_file.handle(), LOCK_UN);
        m_locked = false;
    }
    if (m_file.isOpen())
        m_file.close();
}

void TDBF::SetTableName(const QString& name)
{
    if (isOpen())
        throw ED(QStringLiteral("TableName: Это свойство нельзя изменять, если файл открыт"));
    if (QFileInfo(name).suffix().toUpper() != QLatin1String("DBF"))
        throw ED(QStringLiteral("TableName: Недопустимый тип файла"));
    m_tableName = name;
}

void TDBF::SetExclusive(bool on)
{
    // The lock is taken in Open() alone, so a change on an open table would have no effect on it.
    if (isOpen())
        throw ED(QStringLiteral("Exclusive: Это свойство нельзя изменять, если файл открыт"));
    m_exclusive = on;
}

// 32 bytes for the file header, 32 for each field descriptor and one closing byte: two fields give
// 32 * 3 + 1 = 97.
int TDBF::headerLength() const
{
    return 32 * (int(m_fields.size()) + 1) + 1;
}

int TDBF::recordLength() const
{
    // The count starts at 1 for the deletion mark that precedes the fields. Fields of 20 and 10
    // characters make a record of 31 bytes.
    int n = 1;
    for (const Field& f : m_fields)
        n += f.length();
    return n;
}

void TDBF::AddFieldDefs(const QString& FldName, int FldType, int FldSize, int FldPrecision)
{
    if (isOpen())
        throw ED(QStringLiteral("AddFieldDefs: В открытом файле нельзя изменять описания полей"));
    // Indexed by FldType, so the order of the letters must follow the values of the bf constants.
    static const char letters[] = {'L', 'D', 'F', 'N', 'C'};
    if (FldType < 0 || FldType > bfString)
        throw ED(QStringLiteral("AddFieldDefs: Недопустимый тип поля"));
    if (FldSize <= 0 || FldSize > 255)
        throw ED(QStringLiteral("AddFieldDefs: Недопустимый размер поля"));
    const char letter = letters[FldType];
    Field f;
    f.descriptor = QByteArray(32, '\0');
    // A dBase field name is ASCII: a Cyrillic letter would be written as "?", and two such
    // names as the same one.
    const QString trimmedName = FldName.trimmed();
    if (trimmedName.isEmpty()
        || std::any_of(trimmedName.begin(), trimmedName.end(), [](QChar c) { return c.unicode() <= 0x20 || c.unicode() >= 0x7F; }))
        throw ED(QStringLiteral("AddFieldDefs: Недопустимое имя поля \"%1\": имя поля пишется латинскими буквами и "
                                "цифрами").arg(FldName));
    // At most ten characters are kept, which leaves the eleventh byte of the name zero as its
    // terminator. The type letter follows at offset 11, the length at 16 and the number of
    // decimals at 17.
    const QByteArray name = trimmedName.toUpper().left(10).toLatin1();
    f.descriptor.replace(0, name.size(), name);
    f.descriptor[11] = letter;
    // Logical and date fields have a fixed width, so the caller's FldSize is checked but not used
    // for them.
    const int length = letter == 'L' ? 1 : letter == 'D' ? 8 : FldSize;
    f.descriptor[16] = char(length);
    if (letter == 'F' || letter == 'N') {
        // Two characters are kept back for a digit and the point: a field of size 10 may have up
        // to 8 decimals, as in "1.00000000". A negative precision is stored as 0.
        if (FldPrecision > 0 && FldPrecision > FldSize - 2)
            throw ED(QStringLiteral("AddFieldDefs: Недопустимое значение FldPrecision"));
        f.descriptor[17] = char(std::max(0, FldPrecision));
    }
    m_fields.push_back(f);
}

void TDBF::CreateTable()
{
    if (isOpen())
        throw ED(QStringLiteral("CreateTable: Необходимо закрыть открытый файл"));
    if (m_tableName.isEmpty())
        throw ED(QStringLiteral("CreateTable: Необходимо указать имя файла"));
    if (m_fields.empty())
        throw ED(QStringLiteral("CreateTable: Не заданы описания полей"));
    if (headerLength() > 0xFFFF || recordLength() > 0xFFFF)
        throw ED(QStringLiteral("CreateTable: Не заданы описания полей"));
    // An existing file of that name is deleted and its records are lost. The checks above come
    // first, so a bad definition does not cost the old file.
    QFile::remove(m_tableName);
    m_header = QByteArray(32, '\0');
    m_header[0] = 3;
    // The header has two bytes for each of these lengths, which is why the check above limits both
    // to 0xFFFF.
    put16(m_header, 8, quint16(headerLength()));
    put16(m_header, 10, quint16(recordLength()));
    m_recordCount = 0;
    m_file.setFileName(m_tableName);
    if (!m_file.open(QIODevice::ReadWrite | QIODevice::Truncate | QIODevice::Unbuffered))
        throw ED(QStringLiteral("WriteHeader: Ошибка сохранения заголовка файла"));
    try {
        WriteHeader();
        writeAt(headerLength(), QByteArray(1, '\x1A'), QStringLiteral("CreateTable: Ошибка записи EOF"));
    } catch (...) {
        releaseFile();
        throw;
    }
    // Open again as a table of the file: the descriptors are read back from it.
    const std::vector<Field> fields = m_fields;
    // Open() refuses a table that is already open, so the file has to be released first.
    releaseFile();
    try {
        Open();
    } catch (...) {
        // A failing Open() clears m_fields; the copy puts the definitions back, so the caller can
        // try CreateTable again.
        m_fields = fields;
        throw;
    }
}

void TDBF::writeAt(qint64 offset, const QByteArray& bytes, const QString& error)
{
    // One positioned write straight to the file: each operation leaves the file as it says,
    // with no buffer of ours in between, in one system call.
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    // pwrite may write less than asked: if 40 of 100 bytes went out, the next round goes on with
    // the 41st at offset + 40. A call interrupted by a signal is repeated, and a result of 0
    // counts as an error so that the loop cannot run forever.
    while (left > 0) {
        const ssize_t n = ::pwrite(m_file.handle(), data, size_t(left), off_t(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw ED(error);
        data += n;
        offset += n;
        left -= n;
    }
}

void TDBF::WriteHeader()
{
    const QDate d = currentDate();
    // The year is stored in one byte as the distance from 1900, so 2024 is 124 and 2155 is the
    // last year that fits.
    if (d.year() < 1900 || d.year() > 2155)
        throw ED(QStringLiteral("SetDbfDate: Неверное значение даты"));
    m_header[1] = char(d.year() - 1900);
    m_header[2] = char(d.month());
    m_header[3] = char(d.day());
    put32(m_header, 4, m_recordCount);
    QByteArray all = m_header;
    for (const Field& f : m_fields)
        all += f.descriptor;
    // This byte ends the descriptor list. With it the text written is exactly headerLength() bytes
    // long, and the first record starts right behind it.
    all += '\x0D';
    writeAt(0, all, QStringLiteral("WriteHeader: Ошибка сохранения заголовка файла"));
}

void TDBF::Open()
{
    if (isOpen())
        throw ED(QStringLiteral("Open: Необходимо закрыть открытый файл"));
    if (!QFileInfo::exists(m_tableName))
        throw ED(QStringLiteral("Open: Не найден файл ") + m_tableName);
    const QString busy = QStringLiteral("Файл ") + QFileInfo(m_tableName).fileName()
                         + QStringLiteral(" невозможно открыть в монопольном\rрежиме, т.к. он уже используется другой программой");
    m_file.setFileName(m_tableName);
    if (!m_file.open(QIODevice::ReadWrite | QIODevice::Unbuffered))
        throw ED(busy);
    // LOCK_NB makes flock return at once instead of waiting when another process holds the lock.
    // flock is advisory: it keeps out only programs that ask for it too.
    if (m_exclusive) {
        if (::flock(m_file.handle(), LOCK_EX | LOCK_NB) != 0) {
            m_file.close();
            throw ED(busy);
        }
        m_locked = true;
    }
    try {
        ReadHeader();
        // The first record becomes the current one. In an empty table m_recNo is 0, and setting a
        // field is refused until a record is appended.
        m_recNo = m_recordCount > 0 ? 1 : 0;
        m_record = QByteArray(recordLength(), ' ');
        m_modified = false;
        if (m_recordCount > 0)
            ReadRecord();
    } catch (...) {
        releaseFile();
        m_fields.clear();
        throw;
    }
}

void TDBF::ReadHeader()
{
    const QString error = QStringLiteral("ReadHeader: Ошибка чтения заголовка файла");
    if (!m_file.seek(0))
        throw ED(error);
    m_header = m_file.read(32);
    if (m_header.size() != 32)
        throw ED(error);
    m_recordCount = get32(m_header, 4);
    // The integer division drops the closing byte: a header of 97 bytes gives 97 / 32 - 1 = 2
    // fields. A length below 64 leaves no field and is refused.
    const int count = get16(m_header, 8) / 32 - 1;
    if (count <= 0)
        throw ED(error);
    m_fields.clear();
    for (int i = 0; i < count; ++i) {
        Field f;
        f.descriptor = m_file.read(32);
        if (f.descriptor.size() != 32)
            throw ED(error);
        m_fields.push_back(f);
    }
}

void TDBF::ReadRecord()
{
    // With a header of 97 bytes and records of 31, record 3 starts at 97 + 2 * 31 = 159. The
    // product is computed in 64 bits so that it does not overflow in a large table.
    const qint64 offset = get16(m_header, 8) + qint64(m_recNo - 1) * get16(m_header, 10);
    if (!m_file.seek(offset))
        throw ED(QStringLiteral("ReadRecord: Ошибка чтения записи"));
    const QByteArray bytes = m_file.read(get16(m_header, 10));
    // A record cut short is refused before m_record is touched, so the buffer keeps its old
    // content.
    if (bytes.size() != get16(m_header, 10))
        throw ED(QStringLiteral("ReadRecord: Ошибка чтения записи"));
    m_record = bytes;
    m_modified = false;
}

void TDBF::WriteRecord()
{
    // Writes the buffer over the current record after bringing the header's date up to date.
    // m_modified is cleared last, so after a failed write the change still counts as pending.
    SetDbfDate();
    const qint64 offset = get16(m_header, 8) + qint64(m_recNo - 1) * get16(m_header, 10);
    writeAt(offset, m_record, QStringLiteral("WriteRecord: Ошибка сохранения записи"));
    m_modified = false;
}

void TDBF::SetDbfDate()
{
    const QDate d = currentDate();
    if (d.year() < 1900 || d.year() > 2155)
        throw ED(QStringLiteral("SetDbfDate: Неверное значение даты"));
    // When the date is already right no write is needed, which spares a system call for most
    // records in a long run of posts.
    if (m_header[1] == char(d.year() - 1900) && m_header[2] == char(d.month()) && m_header[3] == char(d.day()))
        return;
    QByteArray date(3, '\0');
    date[0] = char(d.year() - 1900);
    date[1] = char(d.month());
    date[2] = char(d.day());
    writeAt(1, date, QStringLiteral("SetDbfDate: Ошибка записи в заголовок файла"));
    // The copy in memory follows only after the file was written, so after a failure the next call
    // tries again.
    m_header.replace(1, 3, date);
}

void TDBF::Close()
{
    if (!isOpen())
        throw ED(QStringLiteral("Close: Файл не открыт"));
    // Changes not yet posted are not written here; Post() has to come before Close().
    releaseFile();
    m_header.clear();
    m_fields.clear();
    m_recordCount = 0;
    m_recNo = 0;
    m_modified = false;
}

void TDBF::Append()
{
    if (!isOpen())
        throw ED(QStringLiteral("Append: Файл не открыт"));
    const int length = get16(m_header, 10);
    const qint64 offset = get16(m_header, 8) + qint64(m_recordCount) * length;
    // The blank record overwrites the old end mark and brings a new one behind it. Spaces mean an
    // empty value in each field and, in the first byte, a record that is not deleted.
    QByteArray blank(length, ' ');
    blank += '\x1A';
    const QString error = QStringLiteral("Append: Ошибка сохранения записи");
    writeAt(offset, blank, error);
    // The new count is put into a copy, and m_header and m_recordCount change only once it is in
    // the file. If a write fails, both still describe the table as it was.
    QByteArray header = m_header;
    put32(header, 4, m_recordCount + 1);
    writeAt(0, header, error);
    m_header = header;
    ++m_recordCount;
    // As Last(), without reading back the blank record just written.
    if (m_modified)
        WriteRecord();
    // Pending changes belong to the record m_recNo pointed to until now, so they had to be written
    // above, before the number moves on.
    m_recNo = int(m_recordCount);
    m_record = blank.left(length);
    m_modified = false;
}

// Adds many finished records with one write for the data and one for the count. `records` must
// hold `count` full records, each with its leading deletion mark: 2 records of 31 bytes are
// exactly 62 bytes. The last of them becomes the current record.
void TDBF::AppendRecords(const QByteArray& records, int count)
{
    if (!isOpen())
        throw ED(QStringLiteral("Append: Файл не открыт"));
    const int length = get16(m_header, 10);
    if (count <= 0 || records.size() != qsizetype(count) * length)
        throw ED(QStringLiteral("Append: Ошибка сохранения записи"));
    if (m_modified)
        WriteRecord();
    SetDbfDate();
    const qint64 offset = get16(m_header, 8) + qint64(m_recordCount) * length;
    const QString error = QStringLiteral("Append: Ошибка сохранения записи");
    // The records first, then the count that makes them part of the table: a failure between
    // the two leaves the table as it was.
    writeAt(offset, records + '\x1A', error);
    QByteArray header = m_header;
    put32(header, 4, m_recordCount + quint32(count));
    writeAt(0, header, error);
    m_header = header;
    m_recordCount += quint32(count);
    m_recNo = int(m_recordCount);
    m_record = records.right(length);
    m_modified = false;
}

void TDBF::Last()
{
    if (m_recordCount == 0)
        throw ED(QStringLiteral("Last: В файле нет записей"));
    if (m_modified)
        WriteRecord();
    m_recNo = int(m_recordCount);
    ReadRecord();
}

// Turns the text into the exact bytes of the field, padded with spaces to its length, and leaves
// the record alone. Numbers are set to the right and other values to the left: "12,5" in a numeric
// field of 8 with 2 decimals becomes "   12.50". An empty or blank text gives a field of spaces
// for any type.
QByteArray TDBF::formatField(int FieldNo, const QString& Data) const
{
    if (FieldNo < 1 || FieldNo > int(m_fields.size()))
        throw ED(QStringLiteral("SetFieldData: Неверный номер поля: %1").arg(FieldNo));
    const Field& f = m_fields.at(size_t(FieldNo - 1));
    const char type = f.type();
    // The messages are made only when a value is refused: this runs for every field of every
    // exported row.
    auto where = [&] { return QStringLiteral("Ряд: %1, Поле: %2").arg(m_recNo).arg(FieldNo); };
    auto sizeError = [&] { return QStringLiteral("SetFieldData: Недопустимый размер данных\r") + where(); };
    auto dataError = [&] { return QStringLiteral("SetFieldData: Ошибка данных - ") + where(); };
    QString text = Data;
    while (text.endsWith(QLatin1Char(' ')))
        text.chop(1);

    QByteArray value;
    if (!text.isEmpty()) {
        switch (type) {
        case 'D': {
            if (text.size() > 10)
                throw ED(sizeError());
            // Only full dates in this form pass, and they are stored with the year first:
            // "05.03.2024" becomes "20240305".
            const QDate d = QDate::fromString(text, QStringLiteral("dd.MM.yyyy"));
            if (!d.isValid())
                throw ED(dataError());
            value = d.toString(QStringLiteral("yyyyMMdd")).toLatin1();
            break;
        }
        case 'F':
        case 'N': {
            const QString number = fixedDecimal(text, f.decimals());
            if (number.isEmpty())
                throw ED(dataError());
            value = number.toLatin1();
            break;
        }
        case 'L': {
            if (text.size() > 5)
                throw ED(sizeError());
            const QString u = text.toUpper();
            // A word other than these four is not an error; it leaves the field blank, which
            // stands for an unknown value.
            value = u == QLatin1String("TRUE") || u == QLatin1String("YES")   ? QByteArray("T")
                    : u == QLatin1String("FALSE") || u == QLatin1String("NO") ? QByteArray("F")
                                                                               : QByteArray(" ");
            break;
        }
        default: {
            // Text with a character that code page 1251 lacks is refused instead of being stored
            // with a substitute.
            const std::optional<QByteArray> bytes = kit::tryEncode(kit::Codepage::Windows1251, text);
            if (!bytes)
                throw ED(dataError());
            value = *bytes;
            break;
        }
        }
    }
    // Checked after formatting: a number that grew past its field is refused, never spilled
    // into the next one.
    if (value.size() > f.length())
        throw ED(sizeError());
    const bool right = type == 'F' || type == 'M' || type == 'N';
    const QByteArray pad(f.length() - value.size(), ' ');
    return right ? pad + value : value + pad;
}

QDate TDBF::currentDate() const
{
    // A valid `today` takes precedence over the clock. Otherwise the date is asked for at most
    // once a second, since each record write needs it; the last condition asks again when the
    // clock was set back.
    if (today.isValid())
        return today;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    if (!m_day.isValid() || now - m_dayAskedMs >= 1000 || now < m_dayAskedMs) {
        m_day = QDate::currentDate();
        m_dayAskedMs = now;
    }
    return m_day;
}

void TDBF::SetFieldData(int FieldNo, const QString& Data)
{
    if (!isOpen() || m_recNo == 0)
        throw ED(QStringLiteral("SetFieldData: В файле нет записей"));
    // The value is formatted before the buffer is touched, so a refused value leaves the record as
    // it was.
    SetFormattedField(FieldNo, formatField(FieldNo, Data));
}

void TDBF::SetFormattedField(int FieldNo, const QByteArray& field)
{
    if (!isOpen() || m_recNo == 0)
        throw ED(QStringLiteral("SetFieldData: В файле нет записей"));
    // The size must match exactly: replace() would otherwise shift the fields behind this one and
    // change the record's length.
    if (FieldNo < 1 || FieldNo > int(m_fields.size()) || field.size() != m_fields.at(size_t(FieldNo - 1)).length())
        throw ED(QStringLiteral("SetFieldData: Недопустимый размер данных"));
    // Offset 0 holds the deletion mark, so the fields start at 1. With a first field of 20
    // characters, the second starts at 21.
    int offset = 1;
    for (int i = 0; i < FieldNo - 1; ++i)
        offset += m_fields.at(size_t(i)).length();
    m_record.replace(offset, field.size(), field);
    m_modified = true;
}

void TDBF::Post()
{
    if (!isOpen())
        throw ED(QStringLiteral("Post: Файл не открыт"));
    // An empty table has nothing to write and is left alone without an error. Otherwise the record
    // is written even if no field was changed.
    if (m_recordCount > 0 && m_recNo > 0)
        WriteRecord();
}
