// Counting into an open inventory sheet without windows: the scan buffer of the sheet list,
// saving counted balances, packed quantities, goods the sheet does not list, and the
// platform's name and barcode services (addresses and replies).
#pragma once

#include "kit/fb/database.h"
#include "kit/text/decimal.h"

#include <QDate>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

namespace backoffice::inventory {

// The characters a barcode scanner or the keyboard types into the sheet list: blanks,
// % * , - . / ; \, digits, Latin letters and Cyrillic А–я (Ё and ё are not taken).
class ScanBuffer {
public:
    static bool accepts(QChar c);
    // True when the character was taken.
    bool type(QChar c);
    void backspace() { m_text.chop(1); }
    void clear() { m_text.clear(); }
    const QString& text() const { return m_text; }
    bool isEmpty() const { return m_text.isEmpty(); }

private:
    QString m_text;
};

// Values above this are refused in the sheet list (book, counted, prices).
bool IsTooBig(const kit::Decimal& value);

// Saves the counted balance of a row (committed).
void SaveCounted(kit::fb::Database& db, std::int64_t rowId, const kit::Decimal& counted);
// Adds one to the counted balance of a row (committed); the new counted balance.
kit::Decimal AddOneCounted(kit::fb::Database& db, std::int64_t rowId);

// The editable values of a sheet row.
struct SheetRowValues {
    std::int64_t stockLine = 0;
    kit::Decimal counted;
    kit::Decimal priceDistrib;
    kit::Decimal priceRozn;
    int tradeNameId = 0;
    int fabrNameId = 0;
    QString series;
    QDate gdate;
    QString ean13;
    int fasovka = 1;
};
// Saves a row edited in the sheet list: everything but the book balance (committed).
void SaveSheetRow(kit::fb::Database& db, std::int64_t rowId, const SheetRowValues& values);
// F3: a copy of the row (same stock line, names, expiry, barcode and packing; balances and
// prices 0); the new row's id.
std::int64_t AddCopyOfRow(kit::fb::Database& db, std::int64_t rowId);

// --- packed quantities --------------------------------------------------------------------------

// What the packing dialog shows for a counted balance of a pack of `fasovka` units.
struct PackedSplit {
    std::int64_t whole = 0;  // whole packs
    std::int64_t parts = 0;  // units of the started pack: round(frac × fasovka)
    std::int64_t units = 0;  // round(counted × fasovka)
};
PackedSplit SplitPacked(const kit::Decimal& counted, int fasovka);
// whole + part / fasovka of a number of units, exact to the quantity's four places.
kit::Decimal PackedFromUnits(std::int64_t units, int fasovka);
// The found-goods dialog's quantity: whole packs (a decimal, 0 when unreadable) plus parts
// (integer, 0 when unreadable) / packing when the packing (integer, 1 when unreadable) is
// above 1; otherwise the whole packs alone.
kit::Decimal FoundGoodsQuantity(const QString& whole, const QString& parts, const QString& fasovka);
// "Добавить" of the found-goods dialog is enabled: retail price a number above 0 and whole
// packs plus parts (each an integer, 0 when unreadable) above 0.
bool CanAddFoundGoods(const QString& priceRozn, const QString& whole, const QString& parts);

// --- goods the sheet does not list ---------------------------------------------------------------

struct FoundGoods {
    QString ean13;
    QString tradeName;
    int tradeNameId = 0;
    QString fabrName;
    int fabrNameId = 0;
    kit::Decimal quantity;
    QString priceDistrib;   // as typed
    QString priceRozn;      // as typed
    QString series;
    QString gdate;          // dd.MM.yyyy as typed
    QString fasovka;        // as typed
};

// What AddFoundGoodsRow did.
struct FoundGoodsResult {
    enum Kind { Nothing, Inserted, AlreadyCounted } kind = Nothing;
    std::int64_t rowId = 0;
    QString tradeName;   // of the row already counted
};
// Adds the found goods to the sheet (committed) unless a row of the sheet with the same names
// is already counted (positive counted balance); nothing for a quantity of 0.
FoundGoodsResult AddFoundGoodsRow(kit::fb::Database& db, int sheetId, const FoundGoods& goods);

// The registry name of a maker's barcode: the first registry row with the barcode and a trade
// name id ("TRADE_NAME FULL_FORM_NAME", producer and ids).
struct RegistryName {
    QString tradeName;
    int tradeNameId = 0;
    QString fabrName;
    int fabrNameId = 0;
};
std::optional<RegistryName> LookupRegistryName(kit::fb::Transaction& tr, const QString& code);

// --- the platform's services ------------------------------------------------------------------------

// Percent-encoding of a value as Windows-1251 bytes (the platform's scripts read that).
QString PercentEncodeCp1251(const QString& value);
// "/find_trade_name_list.php?user_code=LEDGERIX&trade_name=" + the encoded trimmed text.
QString FindTradeNamePath(const QString& text);
// "/get_list_by_ean13.php?EAN13=" + the code.
QString Ean13LookupPath(const QString& code);
// "/add_tradename.php?user_code=" + the pharmacy code.
QString AddTradeNamePath(const QString& userCode);

struct ServerName {
    int id = 0;
    QString name;
};
// "id=name" lines; other lines and rows with id 0 are dropped.
QList<ServerName> ParseServerNames(const QString& reply);

struct Ean13Candidate {
    QString tradeName;
    QString fabrName;
    int tradeNameId = 0;
    int fabrNameId = 0;
};
// "trade|producer|tradeId|producerId" lines whose ids are both above 0.
QList<Ean13Candidate> ParseEan13Candidates(const QString& reply);

// Stores a name got from the platform (insert or update matching SERVER_ID; committed).
void StoreTradeName(kit::fb::Database& db, int serverId, const QString& name);
void StoreFabrName(kit::fb::Database& db, int serverId, const QString& name);

}  // namespace backoffice::inventory
