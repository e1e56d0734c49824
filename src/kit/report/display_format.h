// Display formats of memos: numbers in the designer's "%2.2n"/"%d" forms or FormatFloat patterns
// ("#,##0.00"), dates in "dd.mm.yyyy hh:nn" patterns.
#pragma once

#include "kit/report/report_model.h"

#include <QString>
#include <QVariant>

namespace kit::report {

QString formatNumber(double value, const DisplayFormat& format);
// The value as text through the format; values the format does not fit print as they are.
QString formatValue(const QVariant& value, const DisplayFormat& format);

}  // namespace kit::report
