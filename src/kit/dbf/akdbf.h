// Reading a dBase (.dbf) table: field headers, records and typed values by field name. The
// file's bytes are held once, with where each record starts; a value is taken from them when it
// is read (a table of 65535 records of 255 short fields would cost several times its file as
// one object per value). Character fields are decoded from the DOS (866) or the Windows (1251)
// code page, as the text of the file shows.
#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QList>
#include <QString>
#include <QVariant>

#include <stdexcept>
#include <vector>

class TAKDbf;

// A table too large for the format's 16-bit record numbers.
class DbfRangeError : public std::range_error {
public:
    explicit DbfRangeError(const QString& message) : std::range_error(message.toStdString()) {}
};

struct TAKDbfFieldHeader {
    QString name;      // at most 11 characters
    char type = 'C';   // the type letter
    int length = 0;    // bytes
    int decimals = 0;
};

class TAKDbf {
public:
    static constexpr int MaxRecords = 65535;
    // The largest file read (bytes): well above any real table of MaxRecords records; a larger
    // one is refused (DbfRangeError naming the file and the limit) before it is read.
    static constexpr qint64 MaxFileBytes = qint64(256) * 1024 * 1024;
    // The most fields a dBase table has; a header declaring more is damaged or hostile.
    static constexpr int MaxFields = 255;

    TAKDbf() = default;

    // False when the file does not exist or is damaged (lastError() tells why, in Russian,
    // naming the file); raises DbfRangeError for more than 65535 records or more than
    // MaxFileBytes. A load that fails or raises leaves the table loaded before as it was.
    bool LoadFromFile(const QString& fileName, bool includeDeleted = false);
    bool LoadFromStream(QIODevice& stream, bool includeDeleted = false);
    // fileName only names the file in the messages.
    bool LoadFromBytes(const QByteArray& data, bool includeDeleted = false, const QString& fileName = QString());
    // Why the last load failed; empty after a load that succeeded.
    const QString& lastError() const { return m_lastError; }

    // The character fields are judged to be DOS text (and not converted yet).
    bool oem() const { return m_oem; }
    // DOS text is read as Windows text from now on (the bytes are converted once).
    void ConvertOemToAnsi();

    int recordCount() const { return static_cast<int>(m_records.size()); }
    int recNo() const { return m_recNo; }
    // The current record, 1-based; a number past the end reads the last record.
    void SetRecNo(int number) { m_recNo = number; }

    int FieldCount() const { return static_cast<int>(m_fields.size()); }
    // The field at the 0-based index; the last one for a larger index.
    const TAKDbfFieldHeader& GetFieldHeader(int index) const;
    const QList<TAKDbfFieldHeader>& fields() const { return m_fields; }

    // The value of the named field (letter case ignored) in the current record: text for
    // character fields, QDate, double or bool; the integer 0 when there is no such field or no
    // record.
    QVariant GetFieldValue(const QString& name) const;

private:
    bool fail(const QString& fileName, const QString& why);
    // The bytes of field `field` in the record starting at `start` (cut at the end of the file
    // and at a NUL byte).
    QByteArray fieldBytes(qint64 start, int field) const;

    QByteArray m_data;                  // the whole file
    QList<TAKDbfFieldHeader> m_fields;
    std::vector<int> m_fieldOffsets;    // each field's place in a record, after the deletion flag
    std::vector<qint64> m_records;      // where each record read starts in m_data
    int m_recNo = 1;
    bool m_oem = false;
    bool m_convertedFromOem = false;    // DOS text read as Windows text (ConvertOemToAnsi)
    QString m_lastError;
};
