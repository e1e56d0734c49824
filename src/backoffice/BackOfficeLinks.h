// Calls from one back-office window into another that lives in a module of its own: the
// composition root fills each hook with the window that provides it. A window whose hook is
// empty says the command is not available instead of doing nothing.
#pragma once

#include "kit/text/decimal.h"

#include <QDate>
#include <QList>
#include <QString>

#include <functional>
#include <memory>

class QWidget;
class TfrmMain;

namespace kit::report {
class TableSource;
}

namespace backoffice {

// One stock line handed to the print list of labels, price tags and shelf cards.
struct PrintListRow {
    qint64 stockLineId = 0;
    QString tradeName;
    QString fabrName;
    kit::Decimal priceRozn;
    QString eanExternal;      // the stock line's own barcode
    QString series;
    QDate gdate;              // expiry
    QString distribName;
    QString distribDoc;       // the incoming invoice's number
    QDate distribDate;        // and date
    kit::Decimal balance;     // the stock line's balance (the list rounds it up)
    int copies = 1;           // the number of copies the caller wants (0: none yet)
};

// The labels of an incoming invoice: a copy of the invoice window's lines (every field of the
// lines, the templates read them as "Этикетки для печати") and the header values the label
// templates show.
struct InvoiceLabels {
    std::shared_ptr<kit::report::TableSource> lines;
    QString supplierName;     // NAME_DISTRIB
    QString distribNumDoc;
    QDate distribDataDoc;
    QString numDoc;
    QDate dataDoc;
    QString templatePath;     // the chosen label template file (empty: none chosen)
};

struct BackOfficeLinks {
    // The incoming invoice (or outgoing document) in its tab, the cursor on the given line of
    // the lines grid (0: the first line).
    std::function<void(TfrmMain& main, int invoiceId, bool incoming, int lineId)> openInvoiceAtLine;
    // The label dialog of an incoming invoice ("Печать этикеток"), then the preview of the
    // labels with the chosen template.
    std::function<void(QWidget* parent, const InvoiceLabels& labels)> printInvoiceLabels;
    // The sales journal of an incoming invoice ("Журнал продаж: Накладная №%s от %s").
    std::function<void(QWidget* parent, int invoiceId, const QString& numDoc, const QDate& dataDoc)> showSalesJournal;
    // Appends rows to the print list ("Список для печати") and shows it modally.
    std::function<void(QWidget* parent, const QList<PrintListRow>& rows)> showPrintList;
    // The stock browser ("Остатки на складе") in the mode opened from the sales analysis:
    // showing the stock of the trade name; Esc goes back to the calling tab.
    std::function<void(TfrmMain& main, int tradeNameId, int storageId)> openStockForAnalysis;
    // The goods history ("Движение товара") of a trade name.
    std::function<void(TfrmMain& main, int tradeNameId)> openGoodsHistory;
    // The rejected batches list positioned on the batch with this CODE (the stock browser's F6).
    std::function<void(TfrmMain& main, const QString& brakCode)> showRejectedBatch;
};

}  // namespace backoffice
