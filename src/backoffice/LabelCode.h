// The pharmacy's own barcode of a stock line, printed on labels and price tags and scanned back
// in the stock picker, the stock browser and the inventory: an EAN-13 made of "20" (id >= 0) or
// "21" (id < 0), the absolute id in ten digits and the check digit.
#pragma once

#include <QString>

#include <cstdint>
#include <optional>

namespace backoffice {

// The label code of a stock line ("2000000123455" for 12345, "2100000000074" for -7).
QString MakeLabelCode(std::int64_t stockLineId);

// The stock line id of a scanned code when it is an internal label code: exactly 13 digits
// beginning "20" or "21" (the check digit is not verified, as labels printed with a wrong one
// must still scan). Nothing for any other text (a maker's barcode). The id is read as 64 bits:
// one beyond the database's INTEGER is returned as it is and simply finds no line.
std::optional<std::int64_t> ParseLabelCode(const QString& code);

// True when the id fits the INTEGER key of the stock lines.
bool FitsStockLineKey(std::int64_t id);

}  // namespace backoffice
