// Writing dBase III tables field by field, directly in the file: the price-list export and the
// scripts write their .dbf files with it. Every error is an ED whose text begins with the name
// of the operation; a refused call leaves the table as it was.
#pragma once

#include <QByteArray>
#include <QDate>
#include <QFile>
#include <QString>

#include <stdexcept>
#include <vector>

class ED : public std::runtime_error {
public:
    explicit ED(const QString& message) : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromUtf8(what()); }
};

// Field types, as scripts name them.
enum TDbfFieldType : int {
    bfBoolean = 0,
    bfDate = 1,
    bfFloat = 2,
    bfNumber = 3,
    bfString = 4,
    bfUnkown = 5,  // no operation accepts it
};

class TDBF {
public:
    TDBF() = default;
    ~TDBF();
    TDBF(const TDBF&) = delete;
    TDBF& operator=(const TDBF&) = delete;

    QString TableName() const { return m_tableName; }
    void SetTableName(const QString& name);
    bool Exclusive() const { return m_exclusive; }
    void SetExclusive(bool on);
    bool isOpen() const { return m_file.isOpen(); }

    void AddFieldDefs(const QString& FldName, int FldType, int FldSize, int FldPrecision);
    void CreateTable();
    void Open();
    void Close();
    void Append();
    void Last();
    // Sets field FieldNo (1-based) of the current record from its text.
    void SetFieldData(int FieldNo, const QString& Data);
    void Post();
    int RecNo() const { return m_recNo; }
    int recordCount() const { return static_cast<int>(m_recordCount); }
    int fieldCount() const { return static_cast<int>(m_fields.size()); }

    // The text a field would hold for Data (what SetFieldData writes), or raises as it would.
    QByteArray formatField(int FieldNo, const QString& Data) const;
    // SetFieldData with the bytes formatField gave for that field (formatted once, checked).
    void SetFormattedField(int FieldNo, const QByteArray& formatted);
    // Appends `count` whole records (each the delete mark and the fields as formatField gave
    // them) with one write and one count update; the last becomes the current record. For the
    // export of many rows, where a record at a time would be three writes each.
    void AppendRecords(const QByteArray& records, int count);

    // The day written into the header (default: today).
    QDate today;

private:
    struct Field {
        QByteArray descriptor;  // 32 bytes
        char type() const { return descriptor.at(11); }
        int length() const { return static_cast<unsigned char>(descriptor.at(16)); }
        int decimals() const { return static_cast<unsigned char>(descriptor.at(17)); }
    };

    void ReadHeader();
    void WriteHeader();
    void ReadRecord();
    void WriteRecord();
    void SetDbfDate();
    void writeAt(qint64 offset, const QByteArray& bytes, const QString& error);
    // Today, asked of the system at most once a second: every posted record checks the date
    // in the header, and the system's answer reads the time zone each time.
    QDate currentDate() const;
    mutable QDate m_day;
    mutable qint64 m_dayAskedMs = 0;
    int headerLength() const;
    int recordLength() const;
    void releaseFile();

    QString m_tableName;
    bool m_exclusive = false;
    QFile m_file;
    bool m_locked = false;
    QByteArray m_header;
    std::vector<Field> m_fields;
    quint32 m_recordCount = 0;
    int m_recNo = 0;
    QByteArray m_record;
    bool m_modified = false;
};
