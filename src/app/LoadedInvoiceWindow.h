// The invoice window's part of loading an invoice from the server, as the running program has
// it. The incoming invoice window itself is not part of the program yet: a loaded invoice is
// stored in the database, and the user is told plainly that it cannot be opened, priced or
// saved in its window in this version.
#pragma once

#include "exchange/InvoiceExchange.h"

class TfrmMain;

// What the user is told after a load while the invoice window is missing.
QString LoadedInvoiceNoWindowText(int id, const QString& caption);

class ProgramLoadedInvoiceWindow : public ILoadedInvoiceWindow {
public:
    explicit ProgramLoadedInvoiceWindow(TfrmMain& main) : m_main(main) {}
    // Opens the document through the main window's document opening; without an invoice
    // window it says that the document is stored and the window is not available.
    void OpenLoadedInvoice(int id, const QString& caption, bool priceAndSave, const kit::Decimal& markup) override;

private:
    TfrmMain& m_main;
};
