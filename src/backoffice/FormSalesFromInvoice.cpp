/*
 * Shows the sales made from one invoice in a read-only grid and colours the rows by what is left
 * and by shelf life. Each show calls Reload, which copies the journal into m_rows inside a short
 * read transaction, so the grid holds no cursor open. The model and the row style both read
 * m_rows, so the table must stay in place while it is bound.
 */
#include "backoffice/FormSalesFromInvoice.h"

#include "core/UnitDM.h"
#include "backoffice/StockDocuments.h"
#include "kit/fb/fb.h"
#include "kit/ui/busy_guards.h"
#include "kit/ui/prompt.h"

#include <QVBoxLayout>

namespace {
QString u(const char* text) { return QString::fromUtf8(text); }
}

TFormSalesFromInvoice::TFormSalesFromInvoice(TDM& dm, int invoiceId, std::function<bool(const QDate&)> expiring,
                                             QWidget* parent)
    : kit::ui::Form(parent), m_dm(dm), m_invoiceId(invoiceId), m_expiring(std::move(expiring))
{
    setCaption(u("Журнал продаж"));
    auto* layout = new QVBoxLayout(this);
    m_grid = new kit::ui::DataGrid(this);
    m_model = new kit::fb::TableModel(this);
    m_model->setReadOnly(true);
    m_grid->setGridReadOnly(true);
    m_grid->setModel(m_model);
    constexpr auto& col = kit::ui::ReadOnlyColumnOf;
    m_grid->setColumns({col("CHECK_ID", "Чек", 70), col("DT_CHECK", "Дата", 120, "dd.mm.yyyy hh:nn"),
                        col("USERNAME", "Пользователь", 120), col("TRADE_NAME", "Наименование", 240),
                        col("FABR_NAME", "Производитель", 150), col("QNT_SALE", "Количество|Продано", 80, "0.###"),
                        col("FASOVKA", "Фасовка", 60), col("PRICE_SALE", "Цена", 80, "#0.00"),
                        col("QNT_BALANCE", "Количество|Осталось", 80, "0.###"),
                        col("QNT", "Количество|Прихода", 80, "0.###"), col("GDATE", "Срок годности", 90, "dd.mm.yyyy")});
    m_grid->setNoDataText(u("По данной накладной нет продаж..."));
    // The style can be asked for a row that m_rows doesn't hold, hence the range check.
    m_grid->setRowStyle([this](int row) {
        kit::ui::CellStyle style;
        if (row < 0 || row >= m_rows.rowCount())
            return style;
        // The balance is tested first: a row with 0 left gets the sold-out colour even when its
        // date is expiring. The expiry colour needs a balance above 0, a valid date and a
        // non-empty m_expiring.
        if (m_rows.value(row, u"QNT_BALANCE").asDecimal() <= kit::Decimal()) {
            style.background = QColor(241, 225, 137);
        } else {
            const QDate gdate = m_rows.value(row, u"GDATE").asDate();
            if (gdate.isValid() && m_expiring && m_expiring(gdate)) {
                style.background = QColor(246, 178, 184);
                style.foreground = QColor(Qt::white);
            }
        }
        return style;
    });
    layout->addWidget(m_grid, 1);
}

// m_rows is destroyed before the child model, so the model is detached first.
TFormSalesFromInvoice::~TFormSalesFromInvoice() { m_model->setTable(nullptr); }

void TFormSalesFromInvoice::onShow()
{
    kit::ui::guarded([this] { Reload(); }, this);
}

void TFormSalesFromInvoice::Reload()
{
    kit::ui::AppStartCursor busy;
    kit::fb::Transaction tr(m_dm.DBVelmora, kit::fb::Transaction::Read);
    auto ds = backoffice::OpenSalesJournal(tr, m_invoiceId);
    // Detached only after the journal has opened, so a failed query leaves the earlier rows on
    // view. The model is bound again once the table is filled.
    m_model->setTable(nullptr);
    m_rows = kit::fb::MemTable();
    m_rows.appendFrom(*ds);
    ds->close();
    tr.commit();
    m_model->setTable(&m_rows);
}
