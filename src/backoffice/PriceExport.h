// "Сохранить прайс-лист": the consolidated price list written to a dBase or a CSV file.
#pragma once

#include "core/ProgressSink.h"

#include <QString>

namespace kit::fb {
class Database;
}

struct PriceExportResult {
    QString fileName;   // the file written
    int rows = 0;       // rows read
    int written = 0;    // rows in the file
    int skipped = 0;    // rows the file could not take
};

// The name the dBase export writes: the chosen name, with ".DBF" when it has no extension.
QString PriceExportDbfName(const QString& chosen);

// Writes every consolidated price row with the highest registry price of its trade name and
// producer (RPRICE, empty without one). dBase: the eleven fields of the export layout, each
// row checked whole before it is appended; a text longer than its field is cut to it; a row
// that still does not fit is skipped and counted. CSV: DISTRIB_NAME, CODE_DISTRIB, REG_ID,
// TRADE_NAME, FABR_NAME, PRICE joined by ";" (quoted where a value holds ";", a quote or a line
// break), Windows-1251, decimals with ",". Reports "Экспорт прайс-листа" with " %d из %d".
PriceExportResult ExportPriceList(kit::fb::Database& db, const QString& chosenName, bool dbf, const ProgressSink& progress);
