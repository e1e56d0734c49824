// The incoming invoice window as the main window opens it, and the invoice loader's use of it.
#pragma once

#include "shell/UMainForm.h"
#include "exchange/InvoiceExchange.h"

namespace backoffice {
struct InvoiceWindowServices;
class TFormInvoice;
}

// The window's services for the running program (database, settings, exchange, pickers).
backoffice::InvoiceWindowServices ProgramInvoiceWindowServices(TfrmMain& main);

// Registers "TFormInvoice" and fills the hook that opens an invoice at a line.
void WireInvoiceForms(QHash<QString, FormFactory>& forms, backoffice::BackOfficeLinks& links);

// The invoice window's part of a load from the server: the document opens in its tab and a
// distributor invoice is priced with the markup and saved.
class ProgramLoadedInvoiceWindow : public ILoadedInvoiceWindow {
public:
    explicit ProgramLoadedInvoiceWindow(TfrmMain& main) : m_main(main) {}
    void OpenLoadedInvoice(int id, const QString& caption, bool priceAndSave, const kit::Decimal& markup) override;

private:
    TfrmMain& m_main;
};
