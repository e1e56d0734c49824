/*
 * Shows the stock left at a chosen storage point on a chosen date, with rows coloured by how long
 * the goods have been lying there. The constructor only builds the widgets; the first onShow fills
 * the storage list, loads the rows and applies the saved layout, and only then do changes of
 * storage or date reload the grid. Reopen moves the fetched rows into m_rows and points the model
 * at them, so the model must be detached before m_rows is replaced or destroyed. The row menu and
 * the printed report read from that same model.
 */
#include "backoffice/frmAnalizOstatki.h"

#include "core/DMServices.h"
#include "core/GridLayout.h"
#include "core/UnitDM.h"
#include "backoffice/SalesAnalysis.h"
#include "kit/fb/database.h"
#include "kit/report/data.h"
#include "kit/report/report.h"
#include "kit/ui/busy_guards.h"
#include "kit/ui/prompt.h"

#include <utility>
#include <QComboBox>
#include <QCursor>
#include <QDateTimeEdit>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QToolButton>
#include <QVBoxLayout>

using kit::ui::FooterKind;
using kit::ui::GridColumn;

namespace {

// Titles are Cyrillic and need fromUtf8; field names and formats are plain ASCII, for which
// fromLatin1 is enough.
GridColumn col(const char* field, const char* title, int width, const char* format = "",
               FooterKind footer = FooterKind::None)
{
    GridColumn c = kit::ui::ReadOnlyColumn(QString::fromLatin1(field), QString::fromUtf8(title), width,
                                           QString::fromLatin1(format));
    c.footer = footer;
    return c;
}

QLabel* swatch(const QColor& colour, const QString& hint, QWidget* parent)
{
    auto* l = new QLabel(parent);
    l->setFixedSize(18, 18);
    l->setAutoFillBackground(true);
    // QColor::name() gives the "#rrggbb" form a style sheet accepts: QColor(205, 50, 12) becomes
    // "#cd320c".
    l->setStyleSheet(QStringLiteral("background-color: %1; border: 1px solid gray").arg(colour.name()));
    l->setToolTip(hint);
    return l;
}

} // namespace

TfrmAnalizOstatki::TfrmAnalizOstatki(backoffice::AnalysisServices services, QWidget* parent)
    : kit::ui::Form(parent), m_s(std::move(services))
{
    setCaption(QStringLiteral("Анализ остатков на складах"));
    setTag(48);
    auto* root = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    top->addWidget(new QLabel(QStringLiteral("Склад:"), this));
    m_storage = new QComboBox(this);
    m_storage->setObjectName(QStringLiteral("CBStorage"));
    m_storage->setMinimumWidth(220);
    top->addWidget(m_storage);
    top->addWidget(new QLabel(QStringLiteral("На дату:"), this));
    m_date = new QDateTimeEdit(this);
    m_date->setObjectName(QStringLiteral("DTDate"));
    m_date->setCalendarPopup(true);
    m_date->setDisplayFormat(QStringLiteral("dd.MM.yyyy hh:mm"));
    top->addWidget(m_date);
    auto* print = new QToolButton(this);
    print->setText(QStringLiteral("Печать"));
    top->addWidget(print);
    top->addStretch(1);
    // The legend's colours are written out here, while the rows get theirs from
    // backoffice::StockAgeColours. A change of colour or age limit there has to be repeated here.
    top->addWidget(swatch(QColor(205, 50, 12), QStringLiteral("Более года"), this));
    top->addWidget(new QLabel(QStringLiteral("Более года"), this));
    top->addWidget(swatch(QColor(250, 138, 151), QStringLiteral("Более полугода"), this));
    top->addWidget(new QLabel(QStringLiteral("Более полугода"), this));
    top->addWidget(swatch(QColor(236, 209, 197), QStringLiteral("Более двух месяцев"), this));
    top->addWidget(new QLabel(QStringLiteral("Более двух месяцев"), this));
    root->addLayout(top);

    m_grid = new kit::ui::DataGrid(this);
    m_grid->setObjectName(QStringLiteral("GridBalance"));
    m_model = new kit::fb::TableModel(this);
    m_model->setReadOnly(true);
    m_grid->setGridReadOnly(true);
    m_grid->setModel(m_model);
    // A percentage cannot be summed: margins of 10 and 50 percent do not make 60 for the whole
    // list. The footer is therefore of the text kind, while the money columns add up.
    GridColumn proc = col("MARGIN_PROC", "Наценка|%", 65, "#,##0.00", FooterKind::Text);
    m_grid->setColumns({
        col("TRADE_NAME", "Наименование", 240),
        col("FABR_NAME", "Производитель", 140),
        col("DAYS_IN_STORAGE", "Дней на складе", 70),
        col("PRICE_ROZN", "Цена|Продажи", 75, "#,##0.00"),
        col("PRICE_DISTR", "Цена|Закупки", 75, "#,##0.00"),
        col("QNT_BALANCE", "Количество|Осталось", 75, "0.###"),
        col("QNT", "Количество|Прихода", 75, "0.###"),
        col("SUM_ROZ", "Сумма|Продажи", 90, "#,##0.00", FooterKind::Sum),
        col("SUM_DISTR", "Сумма|Закупки", 90, "#,##0.00", FooterKind::Sum),
        col("MARGIN", "Наценка|Руб", 85, "#,##0.00", FooterKind::Sum),
        proc,
    });
    // Finds the field by name on each call, because Reopen replaces the model's data. When there
    // is no such field the row keeps the default style.
    m_grid->setRowStyle([this](int row) {
        kit::ui::CellStyle s;
        const int c = ModelFieldColumn(m_model, QStringLiteral("DAYS_IN_STORAGE"));
        if (c < 0)
            return s;
        const backoffice::AgeColours a = backoffice::StockAgeColours(m_model->index(row, c).data(Qt::EditRole).toInt());
        s.background = a.background;
        s.foreground = a.text;
        return s;
    });
    m_grid->setFillWidth(true);
    // A stored layout knows sums only: the margin percent keeps its empty footer.
    SetGridLayoutAppliedHandler(m_grid, [this] {
        const int c = m_grid->findColumn(QStringLiteral("MARGIN_PROC"));
        if (c < 0)
            return;
        // Works on a copy of the column and hands it back through updateColumn, leaving width,
        // title and format as the layout set them.
        GridColumn d = m_grid->column(c);
        d.footer = FooterKind::Text;
        d.footerText.clear();
        m_grid->updateColumn(c, d);
    });
    root->addWidget(m_grid, 1);

    m_printMenu = new QMenu(this);
    m_gridMenu = new QMenu(this);
    m_rowMenu = new QMenu(this);
    QAction* history = m_rowMenu->addAction(QStringLiteral("Движение товара"));
    history->setShortcut(QKeySequence(Qt::Key_F3));
    // Together with adding the action to the form, this lets F3 work while the focus is on the
    // form or one of its children. Held by the popup menu alone, the action would not answer the
    // key while the menu is closed.
    history->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    addAction(history);
    QAction* invoice = m_rowMenu->addAction(QStringLiteral("Посмотреть в накладной"));
    // For a scrolling view the requested position is in viewport coordinates, so the viewport, not
    // the grid, converts it to a screen position.
    m_grid->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_grid, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { m_rowMenu->popup(m_grid->viewport()->mapToGlobal(pos)); });
    connect(history, &QAction::triggered, this, [this] { kit::ui::guarded([this] { ShowGoodsHistory(); }, this); });
    connect(invoice, &QAction::triggered, this, [this] { kit::ui::guarded([this] { ShowInInvoice(); }, this); });
    connect(print, &QToolButton::clicked, this, [this] { m_printMenu->popup(QCursor::pos()); });

    // The today service may be unset, and then the computer's date is used. The time of day comes
    // from the local clock in both cases.
    const QDate today = m_s.today ? m_s.today() : QDate::currentDate();
    m_date->setDateTime(QDateTime(today, QTime::currentTime()));
    // Does nothing until onShow has finished, so setting up the controls does not run the query.
    // It is also connected after the starting date is set, so that assignment does not reach it.
    auto reopen = [this] {
        if (!m_opened)
            return;
        kit::ui::guarded(
            [this] {
                kit::ui::ScreenCursor busy(Qt::WaitCursor);
                Reopen();
            },
            this);
    };
    connect(m_storage, &QComboBox::currentIndexChanged, this, reopen);
    connect(m_date, &QDateTimeEdit::dateTimeChanged, this, reopen);
}

TfrmAnalizOstatki::~TfrmAnalizOstatki()
{
    // m_rows is a member and is gone before the base class deletes its child objects, the model
    // among them. Detaching here keeps the model from pointing at destroyed rows in between.
    m_model->setTable(nullptr);
}

void TfrmAnalizOstatki::fillStorage()
{
    // Clearing and refilling the box changes its current index; with signals blocked this is not
    // taken for a choice by the user.
    m_storage->blockSignals(true);
    m_storage->clear();
    // The entry for all storages carries 0, and Reopen passes that 0 on as STORAGE_ID.
    m_storage->addItem(QStringLiteral("<все>"), 0);
    kit::fb::Transaction tr(m_s.dm->DBVelmora, kit::fb::Transaction::Read);
    // Sorts by DEFAULT_STORAGE descending and then by name, which puts the main storage right
    // under the entry for all.
    auto ds = kit::fb::query(
        tr, QStringLiteral("SELECT ID, NAME_POINT AS NAME, DEFAULT_STORAGE FROM TBL_TORG_POINTS ORDER BY 3 DESC, 2"));
    while (ds->next()) {
        const QString name = ds->field(1).asString();
        m_storage->addItem(ds->field(2).asInt() == 1 ? QStringLiteral("%1 (Основной)").arg(name) : name,
                           ds->field(0).asInt());
    }
    ds->close();
    tr.commit();
    m_storage->setCurrentIndex(0);
    m_storage->blockSignals(false);
}

void TfrmAnalizOstatki::onShow()
{
    // Only the first show loads anything; showing the form again keeps the rows and choices it
    // had.
    if (m_opened)
        return;
    BuildPrintMenu(*m_s.dm, this, m_printMenu);
    // The list has to be filled before Reopen, which takes the storage from the box's current
    // item.
    fillStorage();
    Reopen();
    // Applied over the opened data: a column's sum follows the type of its field.
    LoadGridLayout(*m_s.dm, m_gridMenu, this, QString(), m_grid);
    // Set last, so change signals raised during the steps above are ignored. If one of those steps
    // throws, the flag stays false and the next show tries again.
    m_opened = true;
}

void TfrmAnalizOstatki::onHide()
{
    // The layout is saved on every hide but loaded on the first show only, so while the form
    // exists the grid itself holds the current layout.
    kit::ui::guarded([this] { SaveGridLayout(*m_s.dm, this, m_grid); });
}

void TfrmAnalizOstatki::Reopen()
{
    // The model still points at m_rows from the previous load, and m_rows is about to be
    // overwritten.
    m_model->setTable(nullptr);
    kit::fb::Transaction tr(m_s.dm->DBVelmora, kit::fb::Transaction::Read);
    kit::fb::Statement st(tr, backoffice::StockAtDateSql());
    st.set({{QStringLiteral("DT_TO"), m_date->date()}, {QStringLiteral("STORAGE_ID"), m_storage->currentData().toInt()}});
    m_model->setDataset(st.open());
    // All rows are read while the transaction is open. After the commit the grid, its footers and
    // printing work from memory alone.
    m_model->fetchAll();
    // The rows are moved, not copied: thousands of stock lines, and setTable empties the
    // model's own table anyway.
    m_rows = std::move(m_model->table());
    m_model->setTable(&m_rows);
    tr.commit();
    // The sums belong to the rows just replaced, so they are worked out again.
    m_grid->refreshFooters();
}

// Reads a field of the selected row from the model, not from the grid's columns, so fields that
// are not displayed, such as DOC_ID, can be asked for. EditRole gives the value itself, not its
// formatted text. With no row or no such field the result is an invalid QVariant, which toInt()
// turns into 0.
QVariant TfrmAnalizOstatki::current(const char* field) const
{
    const int row = m_grid->currentModelRow();
    const int c = ModelFieldColumn(m_model, QString::fromLatin1(field));
    if (row < 0 || c < 0)
        return {};
    return m_model->index(row, c).data(Qt::EditRole);
}

void TfrmAnalizOstatki::ShowGoodsHistory()
{
    // Without a selected row current() would yield 0 as the goods id, so the action stops here.
    if (m_grid->currentModelRow() < 0)
        return;
    kit::ui::ScreenCursor busy(Qt::WaitCursor);
    // The service is optional, and the test for it comes first because calling an empty function
    // would throw. An unset service and one that returns false lead to the same notice.
    if (!m_s.openGoodsHistory || !m_s.openGoodsHistory(current("TRADE_NAME_ID").toInt()))
        kit::ui::showInfo(backoffice::NotAvailableText(QStringLiteral("Движение товара")), this);
}

void TfrmAnalizOstatki::ShowInInvoice()
{
    if (m_grid->currentModelRow() < 0)
        return;
    // Passes the document's id and number plus the ID of the selected line, so the invoice can be
    // opened at that line. The notice is shown under the same two conditions as in
    // ShowGoodsHistory.
    if (!m_s.openInvoiceAtLine
        || !m_s.openInvoiceAtLine(current("DOC_ID").toInt(), current("NUM_DOC").toString(), current("ID").toInt()))
        kit::ui::showInfo(backoffice::NotAvailableText(QStringLiteral("Посмотреть в накладной")), this);
}

void TfrmAnalizOstatki::AddReportDataSets(kit::report::Report& report)
{
    // Built from the model on screen, so a report prints the rows of the last Reopen and does not
    // query the database again.
    auto data = kit::report::TableSource::fromModel(ReportMainDataSetName(), *m_model);
    // Russian names for the fields in a report. The list is separate from the grid's titles and
    // differs from them: PRICE_DISTR is "Цена поставщика" here and "Цена|Закупки" in the grid. It
    // also names fields the grid has no column for, such as EAN13.
    const char* titles[][2] = {
        {"TRADE_NAME", "Наименование"},   {"FABR_NAME", "Производитель"},   {"PRICE_DISTR", "Цена поставщика"},
        {"PRICE_ROZN", "Цена розница"},   {"QNT_BALANCE", "Остаток"},        {"FASOVKA", "Фасовка"},
        {"EAN13", "Штрихкод"},            {"SERIES_TOVAR", "Серия"},         {"GDATE", "Срок годности"},
        {"MNN_NAME", "МНН"},              {"GNVLS", "ЖНВЛП"},                {"DISTRIB_NAME", "Поставщик"},
        {"DATA_DOC", "Дата документа"},   {"NUM_DOC", "Номер документа"},    {"SUM_DISTR", "Сумма поставщика"},
        {"SUM_ROZ", "Сумма розница"},
    };
    for (const auto& t : titles)
        data->setAlias(QString::fromLatin1(t[0]), QString::fromUtf8(t[1]));
    report.addDataSet(data);
}
