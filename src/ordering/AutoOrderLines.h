// The lines of a shortage list computed by the server's auto-order (TBL_DEFEC_LINES): choosing an
// offer for each among the goods the server accepted for it, and placing the chosen offers into
// the current order.
#pragma once

#include "kit/text/decimal.h"

#include <QDate>
#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

class TDM;
class TOrderLines;

namespace defecture {

// The options of a selection run (kept for the run of the program, not stored).
struct AZOptions {
    int groupId = 0;            // "Подбирать по группе прайс-листов"; 0: none, so no offers
    bool skipExpiring = false;  // "Пропускать позиции с истекающим сроком годности"
    bool indulgence = false;    // "Учитывать отсрочку" (not used)
    bool skipSelected = false;  // "Пропускать подобранные"
    bool showProcess = false;   // "Показывать процесс подбора"
    int multiplicity = 1;       // 0 "Округлить до кратности", 1 "Подобрать по следующей цене"
    int minOrder = 1;           // 0 "Округлить до минимального заказа", 1 "Подобрать по следующей цене"
    int balance = 1;            // 0 "Заказать требуемое количество", 1 "Подобрать по следующей цене"
};

struct AZOffer {
    std::int64_t id = 0;
    kit::Decimal price;
    int minOrder = 0;
    int ratio = 0;
    int balance = 0;
    QDate validity;
};

// The offers of a line: price rows of the group's distributors whose trade name is one of the
// line's acceptable goods, cheapest first.
std::vector<AZOffer> LoadAZOffers(TDM& dm, std::int64_t lineId, int groupId);

// The first offer that passes the tests of the options; 0 when none. `expireIndex` is the item of
// "Истекающие сроки годности более" (0: one month ... 11: a year).
std::int64_t PickAZOffer(const std::vector<AZOffer>& offers, int need, const AZOptions& options, const QDate& today,
                         int expireIndex);

// Runs the selection over the list's lines; `step(i, n)` before each line returns false to stop.
// The number of lines that got an offer.
int SelectAZLines(TDM& dm, std::int64_t headerId, const AZOptions& options, const QDate& today, int expireIndex,
                  const std::function<bool(int, int)>& step = {});

// Stores a chosen offer with the cheapest price and the number of offers.
void StoreAZChoice(TDM& dm, std::int64_t lineId, std::int64_t priceId, const kit::Decimal& minPrice, int count);

struct PlaceResult {
    int placed = 0;
    int moved = 0;
    int zeroNeed = 0;               // of the moved: lines with an offer but a required quantity of 0 or less
    std::int64_t newHeaderId = 0;   // the list the lines without an offer went to
};

// Places every line whose offer is still in the price list into the current order (the list's
// point; quantities added to a line of the same offer and point); lines without one, or with a
// required quantity of 0 or less, move to a new list copied from this one. A list with placed lines is finished (STATUS 3).
PlaceResult PlaceAZLines(TDM& dm, TOrderLines& lines, std::int64_t headerId);

int HeaderStatus(TDM& dm, std::int64_t headerId);

} // namespace defecture
