// The sales and stock analyses, the purchases by goods, the user reports and the trading
// terminal command as the main window opens them.
#pragma once

#include "shell/UMainForm.h"

struct OrderingServices;

// Registers "TfrmAnalizSales", "TfrmAnalizOstatki", "TfrmTovarList", "TFormManagerReport",
// "TFormReport" and "TFormTrading" (which starts the outside terminal and opens no tab).
// `ordering` gives the live ordering services, `orderEmpty` tells whether the current order
// has no lines.
void WireAnalysisForms(QHash<QString, FormFactory>& forms, std::function<OrderingServices()> ordering,
                       std::function<bool()> orderEmpty);
