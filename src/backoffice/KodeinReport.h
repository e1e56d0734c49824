// The report of codeine-containing drugs bought and sold: the fixed drug list, the quantities
// kept in the settings store per point, and the report's XML.
#pragma once

#include "core/SettingsStore.h"
#include "kit/text/decimal.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <vector>

namespace backoffice {

inline const QString KodeinNoPeriod = QStringLiteral("<выберите период>");

struct KodeinRow {
    QString tradeName;
    kit::Decimal qntIn;    // "Количество|Приобретенное"
    kit::Decimal qntOut;   // "Количество|Релизованное"
};

// The twelve drugs in their given order.
QStringList KodeinDrugs();
// "Отчет_по_кодеинам" + the point's server id (0: the whole organisation).
QString KodeinSection(int pointServerId);
// The drugs sorted by name with the point's stored quantities (missing or unreadable: 0).
// Purchases are kept under "<name>_Out", sales under "<name>_In".
std::vector<KodeinRow> LoadKodeinQuantities(ISettingsStore& store, int pointServerId);
void SaveKodeinQuantities(ISettingsStore& store, int pointServerId, const std::vector<KodeinRow>& rows);
// <KodeinOtch Period=".." UserName=".."><1><TradeName/><QNT_IN/><QNT_OUT/></1>...</KodeinOtch>
QByteArray KodeinXml(const std::vector<KodeinRow>& rows, const QString& period, const QString& orgName);

} // namespace backoffice
