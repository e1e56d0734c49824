// The formats of the reference downloads: the registry of maximum prices ("reestr.txt",
// "lastreestr.txt"), the rejected-batch document ("brak.txt"), the suppliers' refusals, the
// reference catalogue packet ("reestr_names.xml"), the missing-names packet and its reply
// ("tnlist.txt", "fnlist.txt") and the single-name reply.
//
// Every reader here is a pure function: it reads the whole input and checks it before anything
// reaches the database, so that a bad package never replaces good data. Values that go to SQL
// come out as kit::fb::Value (NULL where the input has nothing), money as exact decimals.
#pragma once

#include "kit/fb/value.h"
#include "kit/text/decimal.h"

#include <QByteArray>
#include <QDate>
#include <QString>
#include <QStringList>

#include <optional>
#include <stdexcept>
#include <vector>

// A package or reply that cannot be read; what() is the UTF-8 message for the protocol.
class ReferenceFormatError : public std::runtime_error {
public:
    explicit ReferenceFormatError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

// --- registry of maximum prices -----------------------------------------------------------------

struct RegistryRow {
    QString ean13;
    kit::Decimal regPrice = kit::Decimal::fromScaled(0, 2);
    QString mnnName, tradeName, fabrName;
    std::optional<QDate> regDate;
    QString valutaName, numPrikaz;
    int tradeNameId = 0;
    int producerId = 0;
    int line = 0;   // line number in "reestr.txt", 1 for the first
};

// One line of "reestr.txt" (decoded text): nothing for a line without "^"; fields past the end
// of the line are empty. Raises ReferenceFormatError for a registration date that is neither
// dd.mm.yy (20yy) nor dd.mm.yyyy, and for a negative price (the registry holds none).
std::optional<RegistryRow> ParseRegistryLine(const QString& line);
// Every registry row of the file; the error names the line number.
std::vector<RegistryRow> ParseRegistry(const QString& text);
// The first line of "lastreestr.txt" as an integer; 0 when it is not a number.
qint64 ParseRegistryMark(const QString& text);

// A decimal where the first "." or "," is the separator; 0 when unreadable. Scale 2, rounded.
kit::Decimal ParseMoneyOrZero(const QString& text);

// --- rejected batches ---------------------------------------------------------------------------

// The TBL_BRAK columns a record may carry, in lower case as the children are named.
const QStringList& BrakColumns();

struct BrakItem {
    enum Kind { Record, Withdrawal };
    Kind kind = Record;
    // Record: a value per BrakColumns() entry (NULL when the item lacks that child) and the
    // history number, when readable.
    std::vector<kit::fb::Value> values;
    std::optional<qint64> historyId;
    // Withdrawal: the CODE of the record to delete (0 when not a number).
    qint64 code = 0;
};

struct BrakDocument {
    bool delAll = false;   // the root's DelAll is 1
    int itemCount = 0;     // children of the root that were read (empty ones included)
    std::vector<BrakItem> items;
};

// "brak.txt" as Windows-1251 XML bytes. An item of more than five children is a record, one of
// one to five children a withdrawal, one without children is counted and ignored. Dates
// (children named *_date) are YYYY-MM-DD; empty or before 2000-01-01 gives NULL; an unreadable
// date or number raises ReferenceFormatError.
BrakDocument ParseBrakDocument(const QByteArray& xml);

// --- suppliers' refusals ----------------------------------------------------------------------------

// The TBL_DEFECTURA columns of a refusal, as the children are named (compared without regard
// to case).
const QStringList& RefusalColumns();

struct RefusalRow {
    std::vector<kit::fb::Value> values;   // one per RefusalColumns() entry, NULL when absent
};

// The refusals reply (Windows-1251 XML bytes): one row per child of the root. DT_SAVED reads
// as dd.mm.yyyy or YYYY-MM-DD, each with an optional time. Raises ReferenceFormatError for
// a value that does not convert.
std::vector<RefusalRow> ParseRefusals(const QByteArray& xml);

// --- reference catalogue ----------------------------------------------------------------------------

// The TBL_REESTR_NAMES columns of a catalogue entry, as the children are named.
const QStringList& CatalogueColumns();

struct CatalogueEntry {
    std::vector<kit::fb::Value> values;   // one per CatalogueColumns() entry, NULL when absent
    bool usable = true;                    // false: a value does not convert (the entry is skipped)
};

// "reestr_names.xml" (Windows-1251 XML bytes): one entry per child of the root.
std::vector<CatalogueEntry> ParseCatalogue(const QByteArray& xml);

// --- names ------------------------------------------------------------------------------------------

// The maximal length of a stored trade-name or producer name.
inline constexpr int NameMaxChars = 245;

// ";" + id + ";" + ... + ";" for the ids (each once, in the given order).
QString MissingNamesPacket(const std::vector<qint64>& ids);

struct NamedServerId {
    qint64 id = 0;
    QString name;
};

// "tnlist.txt" / "fnlist.txt": id=name lines. Lines with an empty part before "=" are left
// out; the id is 0 when not a number (such a line stores nothing); the name is cut to 245.
std::vector<NamedServerId> ParseNameList(const QString& text);

// The single-name reply "id;name": the id (0 when not a number) and the trimmed name, cut to 245.
NamedServerId ParseSingleName(const QString& firstLine);
