// Price selection for the lines of a shortage list kept in TBL_DEFECTURE: the fixed rule that
// picks one offer of the consolidated price rows for a line (cheapest first), the reading of
// those offers and of the rule settings, and the writing of the result back to the line.
#pragma once

#include "kit/fb/database.h"
#include "kit/text/decimal.h"

#include <QString>
#include <cstdint>
#include <functional>
#include <vector>

class TDM;
class ISettingsStore;
class TOrderLines;

namespace defecture {

// Result texts written to TBL_DEFECTURE.DESCRIPTION.
inline const QString TxtNameNotMatched = QStringLiteral("Наименование не сведено");
inline const QString TxtProducerNotMatched = QStringLiteral("Производитель не сведен");
inline const QString TxtNotFound = QStringLiteral("Не найдено в прайс-листах");
inline const QString TxtMinOrder = QStringLiteral("Не соответствует минимальному заказу");
inline const QString TxtMultiplicity = QStringLiteral("Не соответствует кратности");
inline const QString TxtBalance = QStringLiteral("Нет необходимого количества на складе");
inline const QString TxtSelected = QStringLiteral("Подобрано");
inline const QString TxtSelectedNotCheapest = QStringLiteral("Подобрано не по мин. цене");
inline const QString TxtSelectedByHand = QStringLiteral("Подобрано вручную");

// What each rule does when an offer breaks it.
enum RuleAction { Adjust = 1, NextOffer = 2, Stop = 3 };

// The rules of the section AutoOrder.
struct Rules {
    int source = 1;            // DefSource: the price-list group whose distributors are searched
    bool producerCheck = true; // ProducerCheck
    bool indulgence = false;   // IndulgenceCeck (stored only)
    int minOrder = Stop;       // SelectParam_MinOrder
    int multiplicity = Stop;   // SelectParam_Multiplicity
    int balance = Stop;        // SelectParam_Balance
};

inline const QString RulesSection = QStringLiteral("AutoOrder");
Rules ReadRules(ISettingsStore& store);
// Stores every rule as text (the rules dialog's OK).
void SaveRules(ISettingsStore& store, const Rules& rules);

// One offer of the consolidated price rows, as the selection sees it.
struct Offer {
    std::int64_t id = 0;
    kit::Decimal price = kit::Decimal::fromScaled(0, 2);
    int minOrder = 0;  // MIN_ZAKAZ
    int ratio = 0;     // RATIO_QNT
    int balance = 0;   // BALANCE; 0: unknown, no stock test
};

// The line fields the selection reads.
struct LineKey {
    std::int64_t id = 0;
    int tradeNameId = 0;
    int producerId = 0;
    int quantity = 0;
    bool producerCheck = false;  // PRODUCER_CHECK = 1: the producer must match
};

struct Decision {
    QString text;
    std::int64_t priceId = 0;  // 0: no offer taken
    kit::Decimal price = kit::Decimal::fromScaled(0, 2);
    int quantity = 0;          // the quantity after the rules that adjust it
    bool taken() const { return priceId != 0; }
};

// Picks an offer for the line from its offers (cheapest first) by the rules. Pure: no database.
Decision SelectOffer(const LineKey& line, const std::vector<Offer>& offers, const Rules& rules);

// The offers of a line: its trade name, its producer when the line or the setting asks for it,
// from the distributors of the group `rules.source`, cheapest first.
std::vector<Offer> LoadOffers(TDM& dm, const LineKey& line, const Rules& rules);

// Writes the decision to the line (text, price row, price, quantity) on the data module's
// transaction.
void StoreDecision(TDM& dm, std::int64_t lineId, const Decision& d);

// A price row picked by hand: the line keeps its quantity.
void StoreManualChoice(TDM& dm, std::int64_t lineId, std::int64_t priceId, const kit::Decimal& price);

// Selects an offer for every line of the list that has none yet; `step(i, n)` before each line.
// The number of lines that got an offer.
int SelectAllLines(TDM& dm, std::int64_t headerId, const Rules& rules,
                   const std::function<void(int, int)>& step = {});

// Lines of the list with a price row, and all lines.
struct SelectedCount {
    int selected = 0;
    int total = 0;
};
SelectedCount CountSelected(TDM& dm, std::int64_t headerId);
// "Подобрано %d из %d"
QString SelectedCountText(const SelectedCount& c);

// Puts every chosen offer of the list with a quantity above 0 into the current order for the
// storage point, through the order-line service: a line of the same offer and point gets the
// quantity added. The number of lines put into the order.
int OrderSelectedLines(TDM& dm, TOrderLines& lines, std::int64_t headerId, int pointId);

// The search text for the price-list selection dialog made from a line's name: punctuation and
// "№" blanked, the first letter of "шт" and "мг" blanked, then the first word and up to two
// integer words that follow it.
QString ManualSearchText(const QString& name);

// --- offers panel of the lines window -----------------------------------------------------------

// What the offers panel lists for the current line.
struct LineOffersRequest {
    int tradeNameId = 0;          // the line's trade name (0: not matched)
    std::int64_t chosenPriceId = 0;
    QString search;               // the search box; empty: the line's own offers
    bool allLists = false;        // "Во всех прайс листах": no limit to the group's distributors
    int groupId = 1;              // DefSource
};

// The statement of the offers panel with its bound values. Without search text: the offers of
// the line's trade name and the chosen row itself; with it: every offer whose name contains each
// word, names beginning with the text first. Ordered by name, then price.
struct LineOffersQuery {
    QString sql;
    kit::fb::Params params;
};
LineOffersQuery BuildLineOffersQuery(const LineOffersRequest& r);

// The search text a double click on a line puts into the offers search box: punctuation blanked
// (as for the selection dialog, but "№" and the units stay), the first word; the first two when
// the first is shorter than 4 characters.
QString LineOffersSearchText(const QString& name);

// The quantity ordered when an offer is picked in the panel: raised to the minimum order and
// lowered to the stock when the user agrees to each question.
int PanelPickQuantity(int quantity, int minOrder, int balance, const std::function<bool(const QString&)>& ask);
inline const QString AskRaiseToMinOrder =
    QStringLiteral("Количество заказа меньше минимального, увеличить количество до минимального заказа?");
inline const QString AskLowerToBalance =
    QStringLiteral("Количество заказа больше чем на складе, заказать количество которое на складе?");

// An offer picked in the panel: price row, price, quantity and "Подобрано вручную".
void StorePanelChoice(TDM& dm, std::int64_t lineId, std::int64_t priceId, const kit::Decimal& price, int quantity);

// A quantity typed into the line.
void StoreLineQuantity(TDM& dm, std::int64_t lineId, int quantity);

// The line's quantity as stored (0 when the line is gone).
int LineQuantity(TDM& dm, std::int64_t lineId);

} // namespace defecture
