// The current order (TBL_ZAKAZ_TOVARS rows with ZAKAZ_ID 0) kept loaded in the in-memory
// table MemZakaz, its reload with reconciliation against the price lists, and the lines that
// could not be kept ("lost lines"), handed to the window that lists them.
#pragma once

#include "kit/fb/database.h"
#include "kit/fb/value.h"
#include "kit/text/decimal.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <utility>
#include <QObject>
#include <QPointer>
#include <vector>

class TDM;

// The price row that replaces a current-order line's vanished one: the distributor's offer of
// the same goods and producer at the price the line was ordered at (to the kopeck), the one with
// the largest stock. Selects ID and CODE_DISTRIB; parameters DISTRIB_ID, TOVAR_ID, FABR_ID and
// PRICE_ZAKAZ. The reconciliation relinks lines with it, and a quantity typed on a row a reload
// removed is stored on the row it finds.
QString ReplacementOfferSql();

// A table held in memory: named columns (matched without regard to case), rows of values.
class TMemZakaz {
public:
    // The stored columns of TBL_ZAKAZ_TOVARS, written back on every post.
    static const QStringList& StoredColumns();
    // Stored columns followed by the looked-up ones (NAME_MIN_DISTRIB, ..., Srok_Godnosty).
    static const QStringList& Columns();

    int recordCount() const { return int(m_rows.size()); }
    bool isEmpty() const { return m_rows.empty(); }
    int columnIndex(QStringView name) const;   // -1 when absent

    const kit::fb::Value& value(int row, QStringView column) const;
    void setValue(int row, QStringView column, const kit::fb::Value& v);
    // The row of a line id, -1 when absent.
    int findById(std::int64_t id) const;

    void clear() { m_rows.clear(); }
    void appendRow(std::vector<kit::fb::Value> row) { m_rows.push_back(std::move(row)); }
    void removeRow(int row) { m_rows.erase(m_rows.begin() + row); }
    const std::vector<kit::fb::Value>& row(int r) const { return m_rows[size_t(r)]; }

private:
    std::vector<std::vector<kit::fb::Value>> m_rows;
};

// One current-order line that lost its offer and found no replacement.
struct LostLine {
    std::int64_t ID = 0;
    QString TRADE_NAME;
    std::int64_t TRADE_NAME_ID = 0;
    std::int64_t PRODUCER_ID = 0;
    std::int64_t POINT_ID = 0;   // the trading point the line was ordered for
    QString FABR_NAME;
    QString NAME_DISTRIB;
    kit::Decimal PRICE_ZAKAZ;
    int COUNT_ZAKAZ = 0;
};

// The lost-lines window: its list is replaced by the lines and shown modally.
class ILostLinesView {
public:
    virtual ~ILostLinesView() = default;
    virtual void ShowLostLines(const std::vector<LostLine>& lines) = 0;
};

class TCurrentOrder {
public:
    explicit TCurrentOrder(TDM& dm);

    TMemZakaz MemZakaz;

    // Reloads MemZakaz; with reconcile also relinks lines whose price row has gone to the
    // distributor's offer of the same goods and producer with the largest stock, and reports
    // the lines that find none, removing them once the lost-lines window has shown them.
    // Always returns 0.
    int LoadOrder(int orderId, bool reconcile);
    bool IsCurrentOrderEmpty();
    int GetCurrentOrderID() const { return 0; }
    // The common setting Orders/CurrOrderID.
    void SaveCurrentOrderID(int id);

    // Writes a changed line back (every stored column, by the line's ID) after refreshing its
    // DistribName; a line whose COUNT_ZAKAZ is 0 (or not a number) is deleted instead.
    void Post(int row);
    // Adds a line: its ID comes from GEN_TBL_ZAKAZ_TOVARS_ID. Values are by column name;
    // ZAKAZ_ID is 0. Returns the new row (or -1 when the quantity was 0 and nothing stays).
    // With `inPlaceOf`, the stored line of that id becomes the new line (its id kept), in one
    // statement: a lost line put on the offer the clerk chose.
    int Insert(const std::vector<std::pair<QString, kit::fb::Value>>& values, std::int64_t inPlaceOf = 0);
    // A lost line merged into the line of MemZakaz `row` (the offer the clerk chose, same point):
    // its quantity added and the lost line removed in one write.
    void MergeLostLine(int row, const LostLine& lost);
    // Deletes the line from the table and from MemZakaz.
    void Delete(int row);

    void setLostLinesView(ILostLinesView* view) { m_lostView = view; }

    // Windows that show quantities of the current order are told after every reload (a sent
    // order, a copy from the archive, a hold): their cells and order history read it again. A
    // listener lives as long as its owner: once the owner is destroyed it is no longer called.
    void subscribeReloads(QObject* owner, std::function<void()> listener);

private:
    void fill();
    // One pass of the reconciliation; `lost` becomes the lines that found no offer (still stored).
    void reconcileOnce(std::vector<LostLine>& lost);
    // The lost lines still linked to a vanished offer leave the table, in one write.
    void removeLostLines(const std::vector<LostLine>& lost);
    QString distribNameByCode(const QString& code);
    // The statements that write MemZakaz `row` back by its ID, and insert it.
    std::pair<QString, kit::fb::Params> updateOf(int row) const;
    std::pair<QString, kit::fb::Params> insertOf(int row) const;
    // `row` was removed or sent elsewhere: stored again under a new id.
    void insertAgain(int row);

    void notifyReloaded();

    TDM& m_dm;
    ILostLinesView* m_lostView = nullptr;
    std::vector<std::pair<QPointer<QObject>, std::function<void()>>> m_reloadListeners;
};
