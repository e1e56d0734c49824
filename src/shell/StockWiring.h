// The stock browser, goods history, card index, production, reasons, counterparties and closed
// checks windows as the main window opens them, and the back-office hooks they provide.
#pragma once

#include "shell/UMainForm.h"

struct OrderingServices;

// Registers "TfrmAssortimentPoint", "TFormGoodsHistory", "TFormCards", "TFormMakingProduct",
// "TFormReason", "TFormCustomers" and "TfrmCheckClosed", and fills the links
// openGoodsHistory and openStockForAnalysis. `ordering` gives the live ordering services (the
// price-list picker of "Заказать").
void WireStockForms(QHash<QString, FormFactory>& forms, backoffice::BackOfficeLinks& links,
                    std::function<OrderingServices()> ordering);
