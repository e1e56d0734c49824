// The document list, the outgoing documents, the stock picker, the sales journal and the label
// windows as the program wires them.
#pragma once

#include "shell/UMainForm.h"

#include <functional>

namespace core {
class Startup;
}

// Registers "TfrmNakladList", "TfrmRashodNaklad" and "TFormSalesFromInvoice" and fills the
// hooks printInvoiceLabels, showSalesJournal and showPrintList. `resetLastSource` sets the price
// data module's last source id back to 0 (the list's hide).
void WireStockDocumentForms(MainWindowServices& services, std::function<void()> resetLastSource);

// The shared windows made at start-up: "TfrmSelectToEtiketka", "TfrmListToPrint", "TfrmSelectQnt".
void WireStockDocumentSharedWindows(core::Startup& startup);
