/*
 * A list of purchased goods for a period, narrowed by filters on five tabs and printable as a
 * report. Every change of filter or period ends in ApplyPurchaseFilters, which reads the controls
 * through filters(), runs the query, keeps the rows in m_rows and shows them through the model.
 * The same pass refills the supplier list, returns to the former line and marks the tabs whose
 * filter is active. The barcode is the one editable column and is written to the database at once.
 * The services' dm must be set before the window is shown.
 */
#include "backoffice/frmTovarList.h"

#include "backoffice/StockBrowser.h"

#include "core/DMServices.h"
#include "core/GridLayout.h"
#include "core/UnitDM.h"
#include "core/frmSelPeriod.h"
#include "kit/fb/database.h"
#include "kit/report/data.h"
#include "kit/report/report.h"
#include "kit/ui/busy_guards.h"
#include "kit/ui/prompt.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCursor>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

using kit::ui::FooterKind;
using kit::ui::GridColumn;

namespace {

GridColumn col(const char* field, const char* title, int width, const char* format = "",
               FooterKind footer = FooterKind::None)
{
    GridColumn c = kit::ui::ReadOnlyColumn(QString::fromLatin1(field), QString::fromUtf8(title), width,
                                           QString::fromLatin1(format));
    c.footer = footer;
    return c;
}

// Positions matter below: the adjustments after the list address columns by number, so a column
// inserted before them shifts what they touch.
QList<GridColumn> purchaseColumns()
{
    QList<GridColumn> cols = {
        col("TRADE_NAME", "Наименование", 220),
        col("FABR_NAME", "Производитель", 140),
        col("GNVLS", "ЖНВЛС", 58),
        col("QNT", "Кол-во", 60, "0.###", FooterKind::Sum),
        col("SERIES_TOVAR", "Серия", 80),
        col("PRICE_DISTR", "Цена|Поставщика", 75, "#,##0.00"),
        col("PRICE_ROZN", "Цена|Розничная", 75, "#,##0.00"),
        col("PRICE_IZG", "Цена|Изготовителя", 75, "#,##0.00"),
        col("PRICE_REESTR", "Цена|Реестра", 75, "#,##0.00"),
        col("PRICE_POST", "Цена|Первого поставщика", 75, "#,##0.00"),
        col("DISTRIB_NUM_DOC", "Документ поставщика|Номер", 80),
        col("DISTRIB_DATA_DOC", "Документ поставщика|Дата", 80),
        col("NAME_DISTRIB", "Поставщик", 130),
        col("NUM_DOC", "Внутренний документ|Номер", 80),
        col("DATA_DOC", "Внутренний документ|Дата", 80),
        col("EAN13", "Штрих-код", 105),
        col("GDATE", "Срок годности", 80),
        col("SERTIF", "Сертификат|Номер", 100),
        col("SERTORG", "Документ поставщика|Орган выдавший сертификат", 120),
        col("SERTDATE", "Документ поставщика|Срок действия", 80),
        col("SERTGIVE", "Документ поставщика|Дата выдачи", 80),
        col("NUMGTD", "Номер ГТД", 100),
        col("DISTRIB_SUM", "Сумма поставщика", 90, "#,##0.00", FooterKind::Sum),
        col("ROZN_SUM", "Сумма розничная", 90, "#,##0.00", FooterKind::Sum),
        col("NAME_POINT", "Аптека", 100),
        col("DATA_CONTRACT", "Контракт|Дата", 80),
        col("NUMBER_CONTRACT", "Контракт|Номер", 80),
        col("PRICE_CONTRACT", "Контракт|Цена", 75, "#,##0.00"),
        col("SUMMA_CONTRACT", "Контракт|Сумма", 80, "#,##0.00"),
    };
    // Index 15, counted from 0, is EAN13, the one column whose edits the before-post hook accepts.
    cols[15].readOnly = false;
    // Columns 5 to 9 are the five prices under the common "Цена" heading; this replaces the width
    // of 75 given above.
    for (const int price : {5, 6, 7, 8, 9})
        cols[price].width = 100;
    return cols;
}

// A red cross in a white circle: the mark of a vital drug.
QIcon vitalIcon()
{
    // Drawn once, on the first call, and shared afterwards. A QPixmap needs a running GUI
    // application, so it cannot be an ordinary global initialised before main.
    static const QIcon icon = [] {
        QPixmap pm(16, 16);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QColor(190, 30, 30));
        p.setBrush(Qt::white);
        p.drawEllipse(QRectF(1.5, 1.5, 13, 13));
        p.fillRect(QRectF(7, 4, 2, 8), QColor(190, 30, 30));
        p.fillRect(QRectF(4, 7, 8, 2), QColor(190, 30, 30));
        return QIcon(pm);
    }();
    return icon;
}

} // namespace

TfrmTovarList::TfrmTovarList(backoffice::AnalysisServices services, QWidget* parent)
    : kit::ui::Form(parent), m_s(std::move(services))
{
    setCaption(QStringLiteral("Закупы по товарам"));
    auto* root = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    auto* periodButton = new QPushButton(QStringLiteral("Период накладных ..."), this);
    m_period = new QLabel(this);
    auto* print = new QToolButton(this);
    print->setText(QStringLiteral("Печать отчета"));
    top->addWidget(periodButton);
    top->addWidget(m_period);
    top->addSpacing(20);
    top->addWidget(print);
    top->addStretch(1);
    root->addLayout(top);

    m_pages = new QTabWidget(this);
    m_pages->setObjectName(QStringLiteral("Панель для фильтрации списка"));
    m_pages->setMaximumHeight(80);
    // Makes a tab with one text box and stores the box in the member passed by reference.
    // textEdited fires for typing but not for changes made by code, so clearPage can empty a box
    // without starting the timer. Each keystroke restarts the timer, and the query waits for a
    // pause.
    auto textPage = [this](const QString& caption, QLineEdit*& box) {
        auto* page = new QWidget(m_pages);
        auto* l = new QHBoxLayout(page);
        box = new QLineEdit(page);
        box->installEventFilter(this);
        l->addWidget(box, 1);
        m_pages->addTab(page, caption);
        connect(box, &QLineEdit::textEdited, this, [this] { m_timer.start(); });
    };
    textPage(QStringLiteral("По наименованию"), m_name);
    textPage(QStringLiteral("По производителю"), m_producer);
    textPage(QStringLiteral("По серии"), m_series);
    {
        auto* page = new QWidget(m_pages);
        auto* l = new QHBoxLayout(page);
        m_distrib = new QComboBox(page);
        m_distrib->setEditable(true);
        // Enter in an editable combo box would otherwise add the typed text to the list, which is
        // meant to hold suppliers found in the data.
        m_distrib->setInsertPolicy(QComboBox::NoInsert);
        // The inner line edit receives the keys, so the filter that catches Enter has to sit there
        // and not on the combo box.
        m_distrib->lineEdit()->installEventFilter(this);
        l->addWidget(m_distrib, 1);
        m_pages->addTab(page, QStringLiteral("По поставщику"));
        connect(m_distrib, &QComboBox::activated, this,
                [this] { kit::ui::guarded([this] { ApplyPurchaseFilters(); }, this); });
    }
    {
        auto* page = new QWidget(m_pages);
        auto* l = new QHBoxLayout(page);
        m_gnvls = new QCheckBox(QStringLiteral("ЖНВЛС"), page);
        m_expiry = new QCheckBox(QStringLiteral("С истекающими сроками годности менее"), page);
        m_months = new QComboBox(page);
        m_months->addItems(backoffice::ExpiryMonthItems());
        l->addWidget(m_gnvls);
        l->addWidget(m_expiry);
        l->addWidget(m_months);
        l->addStretch(1);
        m_pages->addTab(page, QStringLiteral("Дополнительно"));
        auto apply = [this] { kit::ui::guarded([this] { ApplyPurchaseFilters(); }, this); };
        connect(m_gnvls, &QCheckBox::clicked, this, apply);
        connect(m_expiry, &QCheckBox::clicked, this, apply);
        // A new choice of months applies at once while the expiry filter is on.
        connect(m_months, &QComboBox::activated, this, [this, apply] {
            if (m_expiry->isChecked())
                apply();
        });
    }
    // The index ties three things together: the order in which the tabs were added, the cases in
    // clearPage and the flags in markPages. A new tab has to be added to all of them.
    for (int i = 0; i < 5; ++i) {
        m_close[i] = new QToolButton(m_pages);
        m_close[i]->setText(QStringLiteral("×"));
        m_close[i]->setAutoRaise(true);
        m_close[i]->setToolTip(QStringLiteral("Убрать фильтр"));
        m_close[i]->hide();
        m_pages->tabBar()->setTabButton(i, QTabBar::RightSide, m_close[i]);
        connect(m_close[i], &QToolButton::clicked, this, [this, i] { kit::ui::guarded([this, i] { clearPage(i); }, this); });
    }
    root->addWidget(m_pages);

    m_grid = new kit::ui::DataGrid(this);
    m_grid->setObjectName(QStringLiteral("DBGridEh1"));
    m_model = new kit::fb::TableModel(this);
    m_grid->setModel(m_model);
    m_grid->setColumns(purchaseColumns());
    m_grid->setBeforePostHook([this](kit::ui::EditEvent& e) {
        if (e.fieldName.compare(QStringLiteral("EAN13"), Qt::CaseInsensitive) != 0)
            return false;
        // Starts as false, so the hook reports success only after storeBarcode returned true. On
        // success e.value has been replaced by the barcode read back from the database.
        bool ok = false;
        kit::ui::guarded([&] { ok = storeBarcode(e.modelRow, e.value.toString(), &e.value); }, this);
        return ok;
    });
    // "ЖНВЛС": a picture on the lines of vital drugs instead of the flag.
    m_grid->setCellStyle([this](int row, int column) {
        kit::ui::CellStyle s;
        // The grid column and the model column are looked up separately by name, because the
        // grid's order is not that of the query's fields.
        if (column != m_grid->findColumn(QStringLiteral("GNVLS")))
            return s;
        s.hideText = true;
        s.iconCentered = true;
        const int c = ModelFieldColumn(m_model, QStringLiteral("GNVLS"));
        if (c >= 0 && m_model->index(row, c).data(Qt::EditRole).toInt() == 1)
            s.icon = vitalIcon();
        return s;
    });
    m_grid->installEventFilter(this);
    root->addWidget(m_grid, 1);

    m_printMenu = new QMenu(this);
    m_gridMenu = new QMenu(this);
    m_rowMenu = new QMenu(this);
    m_open = m_rowMenu->addAction(QStringLiteral("Открыть документ"));
    m_grid->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_grid, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        m_open->setEnabled(m_model->rowCount() > 0);
        m_rowMenu->popup(m_grid->viewport()->mapToGlobal(pos));
    });
    connect(m_open, &QAction::triggered, this, [this] { kit::ui::guarded([this] { OpenDocument(); }, this); });
    connect(m_grid, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) {
        // A double click on the barcode is left to editing; on other columns it opens the
        // document.
        if (index.column() != m_grid->findColumn(QStringLiteral("EAN13")))
            kit::ui::guarded([this] { OpenDocument(); }, this);
    });
    connect(print, &QToolButton::clicked, this, [this] { m_printMenu->popup(QCursor::pos()); });
    connect(periodButton, &QPushButton::clicked, this, [this] { kit::ui::guarded([this] { choosePeriod(); }, this); });

    m_timer.setSingleShot(true);
    // Typing is applied 300 ms after the last keystroke, so a word typed quickly costs one query
    // and not one per letter.
    m_timer.setInterval(300);
    connect(&m_timer, &QTimer::timeout, this, [this] { kit::ui::guarded([this] { ApplyPurchaseFilters(); }, this); });

    const QDate today = m_s.today ? m_s.today() : QDate::currentDate();
    // The first period is the last week up to today: on 15 May it starts with 8 May.
    m_from = today.addDays(-7);
    m_to = today;
    m_period->setText(FormatPeriod(m_from, m_to));
    int months = 6;
    if (m_s.dm)
        kit::ui::guarded([&] { months = m_s.dm->getParamInt(QStringLiteral("Params"), QStringLiteral("ExpireDate"), 6); });
    // The list starts at one month, so the index is the number less 1: a setting of 6 selects
    // index 5, and one of 14 is cut to 12 and selects index 11. filters() adds the 1 back.
    m_months->setCurrentIndex(std::clamp(months, 1, 12) - 1);
}

TfrmTovarList::~TfrmTovarList()
{
    // The model points at m_rows. Members are destroyed before the QWidget base deletes its child
    // objects, so without this the model would outlive the table it refers to.
    m_model->setTable(nullptr);
}

// Collects the state of the controls as it is now. The expiry limit is set only while its box is
// ticked; otherwise it keeps the default of the structure.
backoffice::PurchaseFilters TfrmTovarList::filters() const
{
    backoffice::PurchaseFilters f;
    f.from = m_from;
    f.to = m_to;
    f.name = m_name->text();
    f.producer = m_producer->text();
    f.series = m_series->text();
    f.distributor = m_distrib->currentText();
    f.gnvls = m_gnvls->isChecked();
    if (m_expiry->isChecked())
        f.expiryMonths = m_months->currentIndex() + 1;
    f.today = m_s.today ? m_s.today() : QDate::currentDate();
    return f;
}

// Reloads the list. Filter values and the current line are saved first, because the steps that
// follow empty the supplier box and the model. The rows are then read in full inside a read
// transaction, kept in m_rows, and scanned once for supplier names and the line to return to.
void TfrmTovarList::ApplyPurchaseFilters()
{
    // A call that arrives while a reload is under way is dropped; the Reset object lowers the flag
    // on every way out, exceptions included.
    if (m_applying)
        return;
    m_applying = true;
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{m_applying};
    // This run already covers what was typed, so a pending timer would only repeat the same query.
    m_timer.stop();
    const int keepRow = m_grid->currentModelRow();
    // The line is remembered by LINE_ID and not by row number, since the new result may hold other
    // rows in another order.
    const QVariant keepId = keepRow >= 0 ? m_model->index(keepRow, ModelFieldColumn(m_model, QStringLiteral("LINE_ID")))
                                               .data(Qt::EditRole)
                                         : QVariant();
    // Must come before m_distrib->clear(), which also wipes the typed supplier; read later, that
    // filter would be empty.
    const backoffice::PurchaseFilters f = filters();
    const QString distributor = m_distrib->currentText();
    m_distrib->blockSignals(true);
    m_distrib->clear();
    // Detaches the model from m_rows, which is about to be overwritten.
    m_model->setTable(nullptr);
    kit::fb::Transaction tr(m_s.dm->DBVelmora, kit::fb::Transaction::Read);
    const backoffice::PurchaseQuery q = backoffice::BuildPurchaseQuery(f);
    kit::fb::Statement st(tr, q.sql);
    st.set(q.params);
    m_model->setDataset(st.open());
    m_model->fetchAll();
    // The statement and the transaction are local, so the fetched rows are moved under a member
    // that lives as long as the window, and the model is pointed there before the commit.
    m_rows = m_model->table();
    m_model->setTable(&m_rows);
    tr.commit();
    QStringList names;
    const int nameCol = ModelFieldColumn(m_model, QStringLiteral("NAME_DISTRIB"));
    int restore = -1;
    const int idCol = ModelFieldColumn(m_model, QStringLiteral("LINE_ID"));
    for (int r = 0; r < m_model->rowCount(); ++r) {
        const QString n = m_model->index(r, nameCol).data(Qt::EditRole).toString().trimmed();
        // Only suppliers present in the filtered result are offered, each once; names differing in
        // case count as different, though the sort below ignores case.
        if (!n.isEmpty() && !names.contains(n))
            names << n;
        if (keepId.isValid() && !keepId.isNull() && m_model->index(r, idCol).data(Qt::EditRole) == keepId)
            restore = r;
    }
    names.sort(Qt::CaseInsensitive);
    m_distrib->addItems(names);
    // Adding items to an empty combo box selects the first of them. The selection is removed and
    // the user's text put back, or the first supplier would turn into a filter on the next run.
    m_distrib->setCurrentIndex(-1);
    m_distrib->setEditText(distributor);
    m_distrib->blockSignals(false);
    // The line found is a model row, which viewRow translates into the grid's own order. If the
    // line is no longer in the result, nothing is selected here.
    if (restore >= 0)
        m_grid->setCurrentIndex(m_grid->model()->index(m_grid->viewRow(restore), 0));
    m_grid->refreshFooters();
    markPages();
}

bool TfrmTovarList::pageMarked(int page) const
{
    // isVisible() is also false while the window itself is not shown; isHidden() tells whether the
    // button was hidden explicitly, so the answer holds before the window opens.
    return m_close[page]->isVisible() || !m_close[page]->isHidden();
}

// Shows the clearing button on tabs with an active filter. Text of spaces alone does not count,
// nor does the choice of months without its tick.
void TfrmTovarList::markPages()
{
    const bool active[5] = {!m_name->text().trimmed().isEmpty(), !m_producer->text().trimmed().isEmpty(),
                            !m_series->text().trimmed().isEmpty(), !m_distrib->currentText().trimmed().isEmpty(),
                            m_gnvls->isChecked() || m_expiry->isChecked()};
    for (int i = 0; i < 5; ++i)
        m_close[i]->setVisible(active[i]);
}

// The changes made here emit neither textEdited, clicked nor activated, so the single query at the
// end is the only one. The last tab clears both of its boxes.
void TfrmTovarList::clearPage(int page)
{
    switch (page) {
    case 0:
        m_name->clear();
        break;
    case 1:
        m_producer->clear();
        break;
    case 2:
        m_series->clear();
        break;
    case 3:
        m_distrib->setEditText(QString());
        break;
    default:
        m_gnvls->setChecked(false);
        m_expiry->setChecked(false);
        break;
    }
    ApplyPurchaseFilters();
}

// The label is more than display: choosePeriod takes the dialog's starting value from its text.
void TfrmTovarList::setPeriod(const QDate& from, const QDate& to)
{
    m_from = from;
    m_to = to;
    m_period->setText(FormatPeriod(from, to));
    ApplyPurchaseFilters();
}

void TfrmTovarList::choosePeriod()
{
    // Used only when there is no shared dialog; it keeps the temporary one alive until its Period
    // has been read below.
    std::unique_ptr<TfrmSelPeriod> own;
    TfrmSelPeriod* dialog = frmSelPeriod;
    if (!dialog) {
        own = std::make_unique<TfrmSelPeriod>(this);
        dialog = own.get();
    }
    dialog->Period = m_period->text();
    if (dialog->showModal() != kit::ui::ModalOk)
        return;
    const QDate today = m_s.today ? m_s.today() : QDate::currentDate();
    // The dialog returns the period as text, which is turned into two dates with today as the
    // reference day.
    const auto dates = backoffice::ParsePurchasePeriod(dialog->Period, today);
    setPeriod(dates.first, dates.second);
}

// Opens the invoice of the current row at that very line. The same message appears when no handler
// is installed and when the handler returns false; with no current row nothing happens.
void TfrmTovarList::OpenDocument()
{
    const int row = m_grid->currentModelRow();
    if (row < 0 || m_model->rowCount() == 0)
        return;
    auto value = [this, row](const char* f) {
        return m_model->index(row, ModelFieldColumn(m_model, QString::fromLatin1(f))).data(Qt::EditRole);
    };
    if (!m_s.openInvoiceAtLine
        || !m_s.openInvoiceAtLine(value("DOC_ID").toInt(), value("NUM_DOC").toString(), value("LINE_ID").toInt()))
        kit::ui::showInfo(backoffice::NotAvailableText(QStringLiteral("Открыть документ")), this);
}

bool TfrmTovarList::storeBarcode(int modelRow, const QString& ean13, QVariant* shown)
{
    // Without a line ID there is nothing to update, and the edit is refused.
    const QVariant id = m_model->index(modelRow, ModelFieldColumn(m_model, QStringLiteral("LINE_ID"))).data(Qt::EditRole);
    if (id.isNull() || !id.isValid())
        return false;
    // The same rule as the stock list's barcode column: digits only, at most 13, empty clears it;
    // anything else is refused with a message and the line keeps its barcode.
    kit::fb::Value stored;
    if (const auto error = backoffice::CheckStockEdit(QStringLiteral("EAN13"), ean13, stored)) {
        kit::ui::showError(*error, this);
        return false;
    }
    // The write and the read-back share one transaction, so the value read is the one just
    // written. *shown is assigned only after the commit: if a step throws, the caller's value
    // stays as typed.
    kit::fb::Transaction tr(m_s.dm->DBVelmora);
    backoffice::WriteStockEdit(tr, id.toLongLong(), QStringLiteral("EAN13"), stored);
    // The database completes the check digit: the list shows what was stored.
    const kit::fb::Value now = kit::fb::queryValue(tr, QStringLiteral("SELECT EAN13 FROM TBL_PRIHOD_DOC_LINES WHERE ID = :ID"),
                                                   {{QStringLiteral("ID"), kit::fb::Value(id.toLongLong())}});
    tr.commit();
    if (shown)
        *shown = now.isNull() ? QVariant() : QVariant(now.asString());
    return true;
}

void TfrmTovarList::onShow()
{
    BuildPrintMenu(*m_s.dm, this, m_printMenu);
    ApplyPurchaseFilters();
    if (!m_layoutLoaded) {
        // Applied over the opened data: a column's sum follows the type of its field.
        m_layoutLoaded = true;
        LoadGridLayout(*m_s.dm, m_gridMenu, this, QString(), m_grid);
    }
}

void TfrmTovarList::onHide()
{
    kit::ui::guarded([this] { SaveGridLayout(*m_s.dm, this, m_grid); });
    if (m_s.resetPriceSource)
        m_s.resetPriceSource();
}

// Enter in the grid moves one row down in the same column and stays put on the last row. Enter in
// a filter box applies the filters at once instead of waiting for the timer. In both cases the key
// is swallowed, or it could go on to the dialog and press an auto-default button such as the one
// for the period.
bool TfrmTovarList::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        if (enter && watched == m_grid) {
            const int row = m_grid->currentIndex().row();
            if (row + 1 < m_grid->rowCount())
                m_grid->setCurrentIndex(m_grid->model()->index(row + 1, m_grid->currentIndex().column()));
            return true;
        }
        if (enter && (watched == m_name || watched == m_producer || watched == m_series
                      || watched == m_distrib->lineEdit())) {
            kit::ui::guarded([this] { ApplyPurchaseFilters(); }, this);
            return true;
        }
    }
    return kit::ui::Form::eventFilter(watched, event);
}

// The table is made from the model at the moment of the call, so the report holds the rows the
// current filters left in the list.
void TfrmTovarList::AddReportDataSets(kit::report::Report& report)
{
    report.addDataSet(kit::report::TableSource::fromModel(ReportMainDataSetName(), *m_model));
}

// The period bounds go out as dates, not as the label's text, so a template can format them
// itself.
std::optional<QVariant> TfrmTovarList::ReportVariable(const QString& name)
{
    if (name == QStringLiteral("ДатаС"))
        return QVariant(m_from);
    if (name == QStringLiteral("ДатаПо"))
        return QVariant(m_to);
    return std::nullopt;
}
