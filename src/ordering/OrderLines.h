// The one way the ordering windows change the current order: a stored quantity reconciles the
// order when a line has lost its price row, records the order in TBL_LAST_ZAKAZES and writes or
// deletes one line (price line, trading point) in one transaction, then reads the order as it
// is now. The price-list window, the current
// order window and the re-selection dialogs all go through here.
#pragma once

#include "core/CurrentOrder.h"
#include "kit/text/decimal.h"

#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <vector>

class TDM;
class TDataPrices;
namespace kit::fb {
class Transaction;
}
class ProgramSettings;

// The offer statistics of a line count only the offers of its own package size when the setting
// "При расчете цен учитывать упаковки товаров" is on; off (its default, also without settings)
// they count every package size of the presentation.
bool StatisticsBySamePackage(const ProgramSettings* settings);

// What the clerk is told when another workplace kept the order's lines too long for a typed
// quantity to be stored.
QString OrderLineBusyText();

// What the clerk is told when a quantity was typed on a price row that a reload of the price
// lists removed and the new list has no row of the same offer at the same price.
QString OfferGoneText();
class OfferGoneError : public std::runtime_error {
public:
    explicit OfferGoneError(const QString& text) : std::runtime_error(text.toStdString()) {}
};

// What an order line takes from the offer (price row) it is made for.
struct OrderOffer {
    std::int64_t id = 0;   // the price line (ID_IN_PRICE_LIST)
    int distribId = 0;
    int tradeNameId = 0;
    int fabrNameId = 0;
    kit::Decimal price = kit::Decimal::fromScaled(0, 2);
    QString codeDistrib, tradeName, fabrName;
};

// The same offer under any price line id: the distributor's goods and producer at the same
// price. A reload of the lists gives every row a new id; this is what stays (the rule by which
// `ReplacementOfferSql` finds the row that replaces a vanished one).
bool IsSameOffer(const OrderOffer& a, const OrderOffer& b);

class TOrderLines {
public:
    // statistics: when given, lines stored with statistics get the offer statistics.
    TOrderLines(TDM& dm, TCurrentOrder& order, TDataPrices* statistics = nullptr);

    TCurrentOrder& order() { return m_order; }

    // The MemZakaz row of the line (price line, point), -1 when none.
    int FindLine(std::int64_t priceLineId, int pointId) const;
    std::optional<int> Quantity(std::int64_t priceLineId, int pointId) const;

    // A cell edit begins: the line's quantity is remembered for Esc. The stored line is not
    // touched until a new quantity is stored.
    void BeginEdit(std::int64_t priceLineId, int pointId);
    // The quantity remembered for this cell by BeginEdit, if any.
    std::optional<int> Remembered(std::int64_t priceLineId, int pointId) const;
    // Esc: the edit is dropped and the cell keeps (shows) its stored quantity.
    std::optional<int> CancelEdit();

    // Stores a typed text. Text that is not a non-negative integer is refused: false, and
    // nothing is written.
    bool StoreText(const OrderOffer& offer, int pointId, const QString& text, bool withStatistics);
    // Reconcile when a line has lost its price row; record, then create/edit (q > 0) or delete
    // (q == 0) the line, in one transaction; then the order is read again (other workplaces'
    // lines included) and totalled. An offer whose price row a reload of the lists removed is
    // stored on the row that replaces it (as reconciling relinks a line); without one,
    // OfferGoneError (OfferGoneText) and nothing is stored.
    void Store(const OrderOffer& offer, int pointId, int quantity, bool withStatistics);

    // Adds several lines to the current order for one point as one change: the current order is
    // reloaded and recorded first, then every line is added in one transaction - to the line of
    // the same offer and point when the order holds one (quantities added), else as a new line -
    // and `more` runs in that transaction last (the caller's own writes that belong to the same
    // step). A failure or a kill leaves the order and the caller's rows as they were. Quantities
    // below 1 are left out. The number of lines added.
    struct AddedLine {
        OrderOffer offer;
        int quantity = 0;
    };
    int AddLines(const std::vector<AddedLine>& lines, int pointId, bool withStatistics,
                 const std::function<void(kit::fb::Transaction&)>& more = {});

    // Moves the current-order line (price line, point) onto another offer: the line takes the
    // offer's distributor, price, code, goods and producer (names and ids) and its statistics,
    // and keeps its quantity. When a line of (new offer, point) exists already the quantities are
    // merged into it. False when there is no such line. An offer the lists no longer have (the
    // rows listed were read before a reload) is its replacement, or OfferGoneError.
    bool MoveLine(std::int64_t fromPriceLineId, int pointId, const OrderOffer& to);
    // A lost line (out of MemZakaz, still stored while the lost-lines window shows it) is put on
    // the chosen offer for its point, merged into an existing line of that offer and point; an
    // offer the lists no longer have is its replacement, or OfferGoneError and the line stays.
    void RecreateLostLine(const LostLine& line, const OrderOffer& to);

    // Called after every change of the current order (windows repaint, totals).
    std::function<void()> changed;
    // The live settings (the packaging rule of the statistics); null: defaults. The ordering
    // windows hand theirs over.
    const ProgramSettings* settings = nullptr;

    // Reloads the current order with reconciliation and records it for this computer.
    void ReloadAndRecord();

private:
    std::vector<std::pair<QString, kit::fb::Value>> lineValues(const OrderOffer& offer, int pointId, int quantity,
                                                              bool withStatistics);
    void finish();

    TDM& m_dm;
    TCurrentOrder& m_order;
    TDataPrices* m_stats;
    std::int64_t m_editLine = 0;
    int m_editPoint = 0;
    std::optional<int> m_remembered;
};
