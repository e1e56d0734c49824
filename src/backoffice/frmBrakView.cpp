/*
 * Lists rejected batches from TBL_BRAK under filters set on six tab pages, with a detail panel for
 * the current row. A change in a filter control starts a half-second timer; when it fires,
 * ApplyBrakFilters turns the controls into a BrakFilters, queries the database and swaps the
 * result into m_rows, which the model, the row colours, the detail text and the report variable
 * read. Showing the form, clearing a page, resetting the marks and a server load end in that same
 * reload. Viewing a letter leaves the list alone and works on the current row of m_rows.
 */
#include "backoffice/frmBrakView.h"

#include "core/DMServices.h"
#include "core/GridLayout.h"
#include "core/UnitDM.h"
#include "kit/fb/database.h"
#include "kit/report/data.h"
#include "kit/report/report.h"
#include "kit/ui/busy_guards.h"
#include "kit/ui/prompt.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QCursor>
#include <QDateEdit>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

using namespace backoffice;

namespace {

const QDate EmptyDate(1899, 12, 31);   // a date edit at its minimum shows nothing
const QColor NewRowColor(204, 255, 204);
// The values are tab indexes, so their order must match the order in which the constructor adds
// the pages. The close buttons, clearPage and the jumps between pages rely on it.
enum Page { PageNew, PagePeriod, PageName, PageSeries, PageLetter, PageExtra };

// Turns the "empty" date into an invalid QDate, so callers can test a missing bound with
// isValid(). 31.12.1899 itself therefore can't be used as a filter date.
QDate dateOf(const QDateEdit* e) { return e->date() == EmptyDate ? QDate() : e->date(); }

QDateEdit* emptyDateEdit(QWidget* parent)
{
    auto* e = new QDateEdit(parent);
    e->setMinimumDate(EmptyDate);
    // Qt takes an empty special value text as none set and would show the minimum date, so a
    // single space stands for the blank.
    e->setSpecialValueText(QStringLiteral(" "));
    e->setCalendarPopup(true);
    e->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
    e->setDate(EmptyDate);
    return e;
}

// PERMIT_ONLY has to stay first: the cell style set in the constructor replaces the text of column
// 0 with an icon.
QList<kit::ui::GridColumn> brakColumns()
{
    constexpr auto& col = kit::ui::ReadOnlyColumnOf;
    QList<kit::ui::GridColumn> cols = {
        col("PERMIT_ONLY", "Тип", 34),
        col("TRADE_NAME", "Препарат|Наименование", 240),
        col("FABR_NAME", "Препарат|Производитель", 160),
        col("SERIES", "Препарат|Серия", 90),
        col("DRUG_ACTION", "Действие", 160),
        col("DOC_NAME", "Документ|Номер", 100),
        col("DOC_DATE", "Документ|Дата", 80, "dd.mm.yyyy"),
        col("REGION_NAME", "Регион", 170),
        col("IS_FALSIFICATE", "ФЛС", 36),
        col("IS_LEC", "Лек.", 36),
        col("IS_IMN", "ИМН", 36),
        col("IS_BAD", "БАД", 36),
    };
    // Index 8 is IS_FALSIFICATE, so the four flag columns 8 to 11 become check boxes. A column
    // inserted before them moves this start.
    for (int i = 8; i < cols.size(); ++i)
        cols[i].checkBoxes = true;
    return cols;
}

} // namespace

// Builds the window from top to bottom and connects the controls last. The list is not queried
// here: the model has no table until onShow calls ApplyBrakFilters.
TfrmBrakView::TfrmBrakView(BrakWindowServices services, QWidget* parent)
    : kit::ui::Form(parent), m_s(std::move(services))
{
    setCaption(QStringLiteral("Список забракованных серий"));
    auto* layout = new QVBoxLayout(this);
    auto* bar = new QToolBar(this);
    bar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    QAction* reset = bar->addAction(QStringLiteral("Сбросить пометку новых писем"));
    QAction* load = bar->addAction(QStringLiteral("Загрузить с сервера"));
    QAction* print = bar->addAction(QStringLiteral("Печать"));
    reset->setObjectName(QStringLiteral("actResetNew"));
    load->setObjectName(QStringLiteral("actLoad"));
    print->setObjectName(QStringLiteral("actPrint"));
    // The download is optional. loadFromServer repeats this test because it is public and can be
    // called without the button.
    if (!m_s.download) {
        load->setEnabled(false);
        load->setToolTip(QStringLiteral("Загрузка забракованных серий недоступна в этой версии программы"));
    }
    m_printMenu = new QMenu(this);
    m_gridMenu = new QMenu(this);
    connect(reset, &QAction::triggered, this, [this] { kit::ui::guarded([this] { resetNewMarks(); }, this); });
    connect(load, &QAction::triggered, this, [this] { kit::ui::guarded([this] { loadFromServer(); }, this); });
    connect(print, &QAction::triggered, this, [this] { m_printMenu->popup(QCursor::pos()); });
    layout->addWidget(bar);

    // The filter pages.
    m_pages = new QTabWidget(this);
    m_pages->setObjectName(QStringLiteral("PageControlFilter"));
    // Appends a tab and returns its layout for the caller to fill. The order of the calls below
    // fixes the tab indexes used by Page.
    auto page = [this](const QString& title) {
        auto* w = new QWidget(m_pages);
        auto* l = new QHBoxLayout(w);
        l->setContentsMargins(6, 4, 6, 4);
        m_pages->addTab(w, title);
        return l;
    };
    QHBoxLayout* l = page(QStringLiteral("Новые позиции"));
    m_newOnly = new QCheckBox(QStringLiteral("Показать новые позиции"), this);
    l->addWidget(m_newOnly);
    l->addStretch(1);
    l = page(QStringLiteral("За период"));
    m_from = emptyDateEdit(this);
    m_to = emptyDateEdit(this);
    l->addWidget(new QLabel(QStringLiteral("с"), this));
    l->addWidget(m_from);
    l->addWidget(new QLabel(QStringLiteral("по"), this));
    l->addWidget(m_to);
    m_periodHint = new QLabel(QStringLiteral("Дата «с» позже даты «по»: исправьте период, список не изменен."), this);
    m_periodHint->setStyleSheet(QStringLiteral("color: #c00000"));
    m_periodHint->setVisible(false);
    l->addWidget(m_periodHint);
    l->addStretch(1);
    l = page(QStringLiteral("По наименованию"));
    m_name = new QLineEdit(this);
    l->addWidget(new QLabel(QStringLiteral("Наименование:"), this));
    l->addWidget(m_name, 1);
    l = page(QStringLiteral("По серии"));
    m_series = new QLineEdit(this);
    l->addWidget(new QLabel(QStringLiteral("Серия:"), this));
    l->addWidget(m_series, 1);
    l = page(QStringLiteral("По письму"));
    m_letter = new QLineEdit(this);
    m_letterDate = new QComboBox(this);
    l->addWidget(new QLabel(QStringLiteral("Номер письма:"), this));
    l->addWidget(m_letter, 1);
    l->addWidget(new QLabel(QStringLiteral("Дата письма:"), this));
    l->addWidget(m_letterDate);
    l = page(QStringLiteral("Дополнительно"));
    m_onlyPermits = new QCheckBox(QStringLiteral("Только разрешения реализации"), this);
    m_onlyProhibitions = new QCheckBox(QStringLiteral("Только запрет реализации"), this);
    m_noSeries = new QCheckBox(QStringLiteral("Только позиции без серий"), this);
    // The order is shared with filters(), which reads m_kinds[0] to m_kinds[3] as fls, ls, imn and
    // bad.
    const char* const kinds[4] = {"ФЛС", "ЛС", "ИМН", "БАД"};
    for (QCheckBox* b : {m_onlyPermits, m_onlyProhibitions, m_noSeries})
        l->addWidget(b);
    for (int i = 0; i < 4; ++i) {
        m_kinds[i] = new QCheckBox(QString::fromUtf8(kinds[i]), this);
        l->addWidget(m_kinds[i]);
    }
    l->addStretch(1);
    // Each tab gets its own reset button, hidden until markPages finds the page's filter active.
    // It clears the filter and leaves the tab in place.
    for (int i = 0; i < 6; ++i) {
        auto* b = new QToolButton(m_pages->tabBar());
        b->setIcon(style()->standardIcon(QStyle::SP_TitleBarCloseButton));
        b->setAutoRaise(true);
        b->setFixedSize(16, 16);
        b->setToolTip(QStringLiteral("Сбросить фильтр"));
        b->hide();
        m_pages->tabBar()->setTabButton(i, QTabBar::RightSide, b);
        m_close[i] = b;
        connect(b, &QToolButton::clicked, this, [this, i] {
            clearPage(i);
            kit::ui::guarded([this] { ApplyBrakFilters(); }, this);
        });
    }
    // Measured after all pages are filled, so the tallest one fits. The cap leaves spare window
    // height to the grid, which has the stretch factor.
    m_pages->setMaximumHeight(m_pages->sizeHint().height());
    layout->addWidget(m_pages);

    m_grid = new kit::ui::DataGrid(this);
    m_grid->setObjectName(QStringLiteral("DBGridEh1"));
    m_model = new kit::fb::TableModel(this);
    m_model->setReadOnly(true);
    m_grid->setGridReadOnly(true);
    m_grid->setModel(m_model);
    m_grid->setColumns(brakColumns());
    const QIcon permitIcon = style()->standardIcon(QStyle::SP_DialogApplyButton);
    // The row number indexes m_rows directly, so it is checked against the table's size first. A
    // null IS_NEW counts as not new.
    m_grid->setRowStyle([this](int row) {
        kit::ui::CellStyle st;
        if (row >= 0 && row < m_rows.rowCount() && m_rows.value(row, "IS_NEW").isNull() == false
            && m_rows.value(row, "IS_NEW").asInt() == 1)
            st.background = NewRowColor;
        return st;
    });
    // The text of column 0 is hidden in every row of the table; rows with PERMIT_ONLY equal to 1
    // get a centred icon, the others an empty cell.
    m_grid->setCellStyle([this, permitIcon](int row, int column) {
        kit::ui::CellStyle st;
        if (column == 0 && row >= 0 && row < m_rows.rowCount()) {
            st.hideText = true;
            if (m_rows.value(row, "PERMIT_ONLY").asInt() == 1) {
                st.icon = permitIcon;
                st.iconCentered = true;
            }
        }
        return st;
    });
    layout->addWidget(m_grid, 1);

    auto* box = new QGroupBox(QStringLiteral("Информация о забракованной серии"), this);
    auto* bl = new QHBoxLayout(box);
    m_detail = new QLabel(box);
    m_detail->setObjectName(QStringLiteral("lblDetail"));
    m_detail->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_detail->setWordWrap(true);
    m_view = new QPushButton(QStringLiteral("Смотреть"), box);
    m_view->setObjectName(QStringLiteral("btnView"));
    // Viewing needs both the operation URLs and the fetch function; with either one absent the
    // button is disabled and its tooltip tells the user.
    if (!m_s.operationUrl || !m_s.fetch) {
        m_view->setEnabled(false);
        m_view->setToolTip(QStringLiteral("Просмотр писем недоступен в этой версии программы"));
    }
    bl->addWidget(m_detail, 1);
    bl->addWidget(m_view, 0, Qt::AlignTop);
    layout->addWidget(box);
    connect(m_view, &QPushButton::clicked, this, [this] { kit::ui::guarded([this] { viewLetter(); }, this); });
    // Connected after setModel, because a Qt view gets a new selection model when its model is set
    // and a connection to the earlier one would go silent.
    connect(m_grid->selectionModel(), &QItemSelectionModel::currentRowChanged, this, [this] { showDetail(); });

    // Filters apply 500 ms after the last change.
    m_timer.setSingleShot(true);
    m_timer.setInterval(500);
    connect(&m_timer, &QTimer::timeout, this, [this] { kit::ui::guarded([this] { ApplyBrakFilters(); }, this); });
    // Starting a running timer begins its interval again, so a burst of changes costs one query:
    // keys typed at 0, 200 and 400 ms lead to a single reload at about 900 ms.
    auto restart = [this] { m_timer.start(); };
    for (QCheckBox* b : {m_newOnly, m_onlyPermits, m_onlyProhibitions, m_noSeries, m_kinds[0], m_kinds[1], m_kinds[2],
                         m_kinds[3]})
        connect(b, &QCheckBox::toggled, this, restart);
    // The two "only" boxes exclude each other.
    connect(m_onlyPermits, &QCheckBox::toggled, this, [this](bool on) {
        // Unchecking the other box makes its handler run with on == false, which does nothing, so
        // the two handlers can't call each other endlessly.
        if (on)
            m_onlyProhibitions->setChecked(false);
    });
    connect(m_onlyProhibitions, &QCheckBox::toggled, this, [this](bool on) {
        if (on)
            m_onlyPermits->setChecked(false);
    });
    for (QDateEdit* e : {m_from, m_to})
        connect(e, &QDateEdit::dateChanged, this, restart);
    for (QLineEdit* e : {m_name, m_series, m_letter})
        connect(e, &QLineEdit::textChanged, this, restart);
    connect(m_letterDate, &QComboBox::currentIndexChanged, this, restart);
    // Enter applies at once and moves on; Esc twice within a second clears.
    for (QObject* o : {static_cast<QObject*>(m_name), static_cast<QObject*>(m_series), static_cast<QObject*>(m_letter),
                       static_cast<QObject*>(m_from), static_cast<QObject*>(m_to)})
        o->installEventFilter(this);

    // Leaves the controls empty and the timer stopped, so that building the form does not itself
    // set off a query of the list.
    resetControls();
    kit::ui::guarded([this] { loadLetterDates(); }, this);
    resize(1000, 600);
}

// Gives milliseconds that are meaningful as differences between two calls. Without an injected
// clock the first call starts the timer and returns about 0, so 0 is a valid time and m_lastEsc
// uses -1 for "no press yet".
qint64 TfrmBrakView::nowMs() const
{
    if (m_s.clockMs)
        return m_s.clockMs();
    static QElapsedTimer timer;
    if (!timer.isValid())
        timer.start();
    return timer.elapsed();
}

// Empties every filter control without reloading the list; a caller that wants the full list must
// call ApplyBrakFilters afterwards, as locateCode does.
void TfrmBrakView::resetControls()
{
    const QSignalBlocker b(this);
    for (QCheckBox* box : {m_newOnly, m_onlyPermits, m_onlyProhibitions, m_noSeries, m_kinds[0], m_kinds[1],
                           m_kinds[2], m_kinds[3]})
        box->setChecked(false);
    m_from->setDate(EmptyDate);
    m_to->setDate(EmptyDate);
    m_name->clear();
    m_series->clear();
    m_letter->clear();
    m_letterDate->setCurrentIndex(0);
    // The changes above may have started the timer through their signals. Stopping it last drops
    // that pending reload.
    m_timer.stop();
}

// Refills the letter dates, newest first, and keeps the user's choice if that date still exists.
// Item 0 is blank and carries an invalid date, meaning no date filter.
void TfrmBrakView::loadLetterDates()
{
    // Clearing and refilling the box changes its current index, which would otherwise start the
    // filter timer.
    const QSignalBlocker block(m_letterDate);
    const QDate keep = m_letterDate->currentData().toDate();
    m_letterDate->clear();
    m_letterDate->addItem(QString(), QDate());
    kit::fb::Transaction tr(m_s.dm->DBVelmora, kit::fb::Transaction::Read);
    auto ds = kit::fb::query(tr, QStringLiteral(
        "SELECT DISTINCT BEGIN_DOC_DATE FROM TBL_BRAK WHERE BEGIN_DOC_DATE IS NOT NULL ORDER BY 1 DESC"));
    while (ds->next()) {
        const QDate d = ds->field(0).asDate();
        m_letterDate->addItem(d.toString(QStringLiteral("dd.MM.yyyy")), d);
    }
    tr.commit();
    // findData returns -1 for a date that is gone, and the selection then falls back to the blank
    // item. No signal reports this, so the list follows at the next ApplyBrakFilters.
    const int again = keep.isValid() ? m_letterDate->findData(keep) : 0;
    m_letterDate->setCurrentIndex(again >= 0 ? again : 0);
}

void TfrmBrakView::onShow()
{
    kit::ui::guarded(
        [this] {
            ApplyBrakFilters();
            BuildPrintMenu(*m_s.dm, this, m_printMenu);
            if (!m_layoutLoaded) {
                // Set before the load, so a layout that fails to load is not tried again on the
                // next show. If the first ApplyBrakFilters throws, the flag stays false and the
                // next show does try.
                m_layoutLoaded = true;
                LoadGridLayout(*m_s.dm, m_gridMenu, this, QString(), m_grid);
                // Applying the layout resets the grid's current row.
                ApplyBrakFilters();
            }
        },
        this);
}

void TfrmBrakView::onHide()
{
    // Cancels a pending reload of a hidden window. The change is not lost, since onShow applies
    // the controls as they stand.
    m_timer.stop();
    kit::ui::guarded([this] { SaveGridLayout(*m_s.dm, this, m_grid); });
}

// Takes a snapshot of the controls. Texts are passed on untrimmed, and an empty date edit or the
// blank letter date comes out as an invalid QDate.
BrakFilters TfrmBrakView::filters() const
{
    BrakFilters f;
    f.newOnly = m_newOnly->isChecked();
    f.from = dateOf(m_from);
    f.to = dateOf(m_to);
    f.name = m_name->text();
    f.series = m_series->text();
    f.letterNumber = m_letter->text();
    f.letterDate = m_letterDate->currentData().toDate();
    f.onlyPermits = m_onlyPermits->isChecked();
    f.onlyProhibitions = m_onlyProhibitions->isChecked();
    f.noSeries = m_noSeries->isChecked();
    f.fls = m_kinds[0]->isChecked();
    f.ls = m_kinds[1]->isChecked();
    f.imn = m_kinds[2]->isChecked();
    f.bad = m_kinds[3]->isChecked();
    return f;
}

// Shows a magnifier and the reset button on each tab whose filter is active. The order of the
// array must follow Page. Names and series made of spaces count as empty.
void TfrmBrakView::markPages()
{
    const BrakFilters f = filters();
    const bool active[6] = {f.newOnly, f.periodActive(), !f.name.trimmed().isEmpty(), !f.series.trimmed().isEmpty(),
                            f.letterActive(), f.extraActive()};
    const QIcon magnifier = QIcon::fromTheme(QStringLiteral("edit-find"), style()->standardIcon(QStyle::SP_FileDialogContentsView));
    for (int i = 0; i < 6; ++i) {
        m_pages->setTabIcon(i, active[i] ? magnifier : QIcon());
        m_close[i]->setVisible(active[i]);
    }
}

// Clears one page's controls. Their signals start the timer, but the reset button's handler calls
// ApplyBrakFilters straight after, which stops it, so the list is read once.
void TfrmBrakView::clearPage(int page)
{
    switch (page) {
    case PageNew: m_newOnly->setChecked(false); break;
    case PagePeriod:
        m_from->setDate(EmptyDate);
        m_to->setDate(EmptyDate);
        break;
    case PageName: m_name->clear(); break;
    case PageSeries: m_series->clear(); break;
    case PageLetter:
        m_letter->clear();
        m_letterDate->setCurrentIndex(0);
        break;
    default:
        for (QCheckBox* b : {m_onlyPermits, m_onlyProhibitions, m_noSeries, m_kinds[0], m_kinds[1], m_kinds[2], m_kinds[3]})
            b->setChecked(false);
        break;
    }
}

void TfrmBrakView::ApplyBrakFilters()
{
    // This run already covers the pending change; without the stop the timer would repeat the same
    // query.
    m_timer.stop();
    markPages();
    // A period that ends before it begins holds no letter: the list stays as it was and the
    // period page says why, instead of an empty list that reads as "no rejected batches".
    const BrakFilters f = filters();
    // Both bounds must be set for a period to be reversed: 10.03 to 01.03 is, while 10.03 to 10.03
    // or a period with one open end is not.
    const bool reversed = f.from.isValid() && f.to.isValid() && f.from > f.to;
    m_periodHint->setVisible(reversed);
    if (reversed)
        return;
    const int current = m_grid->currentModelRow();
    // The ID is remembered because row numbers change with the new result. 0 means there is no row
    // to return to.
    const qint64 keepId = current >= 0 && current < m_rows.rowCount() ? m_rows.value(current, "ID").asInt64() : 0;
    const BrakQuery q = BrakListQuery(m_s.regionId ? m_s.regionId() : 0, f);
    // Filled completely before the shown table is touched, so a query that throws leaves the old
    // list in place.
    kit::fb::MemTable rows;
    {
        kit::fb::Transaction tr(m_s.dm->DBVelmora, kit::fb::Transaction::Read);
        auto ds = kit::fb::query(tr, q.sql, q.params);
        rows.appendFrom(*ds);
        tr.commit();
    }
    // The model is detached while m_rows is replaced, so it does not read a table that is being
    // moved into, and is then attached to the new content.
    m_model->setTable(nullptr);
    m_rows = std::move(rows);
    m_model->setTable(&m_rows);
    // Returns to the same record if it is still listed, otherwise to the first row. An empty list
    // gets no current row.
    int again = keepId ? m_rows.locate("ID", kit::fb::Value(keepId)) : -1;
    if (again < 0 && m_rows.rowCount() > 0)
        again = 0;
    if (again >= 0)
        m_grid->setCurrentIndex(m_grid->model()->index(m_grid->viewRow(again), 1));
    // Called directly because an empty result sets no current index, and the panel would keep the
    // text of the former row.
    showDetail();
}

// Accepts a whole number with spaces around it: " 123 " is looked up as 123, while "12a" gives
// false and leaves the filters alone. If the code is not found even without filters, they stay
// cleared.
bool TfrmBrakView::locateCode(const QString& code)
{
    bool ok = false;
    const qint64 value = code.trimmed().toLongLong(&ok);
    if (!ok)
        return false;
    int row = m_rows.locate("CODE", kit::fb::Value(value));
    if (row < 0) {
        resetControls();
        ApplyBrakFilters();
        row = m_rows.locate("CODE", kit::fb::Value(value));
    }
    if (row < 0)
        return false;
    m_grid->setCurrentIndex(m_grid->model()->index(m_grid->viewRow(row), 1));
    showDetail();
    return true;
}

// Two presses at most 1000 ms apart clear the filters: 5000 and 5900 do. After 5000 and 6200 the
// later press counts as the first of a new pair. The cleared controls start the timer, so the list
// follows half a second later.
void TfrmBrakView::escapePressed()
{
    const qint64 now = nowMs();
    if (m_lastEsc >= 0 && now - m_lastEsc <= 1000) {
        // Forgetting the time makes a third quick press start a new pair.
        m_lastEsc = -1;
        // The from-date and the kind boxes stay as the user set them.
        m_newOnly->setChecked(false);
        m_to->setDate(EmptyDate);
        m_name->clear();
        m_series->clear();
        m_letter->clear();
        m_letterDate->setCurrentIndex(0);
        for (QCheckBox* b : {m_onlyPermits, m_onlyProhibitions, m_noSeries})
            b->setChecked(false);
        m_pages->setCurrentIndex(PageName);
        return;
    }
    m_lastEsc = now;
}

// Returning true consumes the key, so Esc in a watched field does not reach the form's own
// handling. Enter is handled here for the name and series fields alone; from the others it goes on
// to the base class.
bool TfrmBrakView::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Escape) {
            escapePressed();
            return true;
        }
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && (watched == m_name || watched == m_series)) {
            kit::ui::guarded([this] { ApplyBrakFilters(); }, this);
            // Enter walks from name to series and from series to letter. The page is switched
            // before the focus, because a field on a hidden tab can't take it yet.
            m_pages->setCurrentIndex(watched == m_name ? PageSeries : PageLetter);
            (watched == m_name ? m_series : m_letter)->setFocus();
            return true;
        }
    }
    return kit::ui::Form::eventFilter(watched, event);
}

// Fills the panel from the current row of m_rows, or clears it when there is none. Null fields
// leave the part after their label blank.
void TfrmBrakView::showDetail()
{
    const int row = m_grid->currentModelRow();
    if (row < 0 || row >= m_rows.rowCount()) {
        m_detail->clear();
        return;
    }
    auto text = [this, row](const char* field) {
        const kit::fb::Value v = m_rows.value(row, field);
        return v.isNull() ? QString() : v.asString().trimmed();
    };
    const kit::fb::Value date = m_rows.value(row, "DOC_DATE");
    // Joins number and date, as in "123 от 05.03.2020"; with a null date the text ends after "от".
    const QString letter = text("DOC_NAME") + QStringLiteral(" от ")
                           + (date.isNull() ? QString() : date.asDate().toString(QStringLiteral("dd.MM.yyyy")));
    m_detail->setText(QStringList{QStringLiteral("Наименование препарата - ") + text("TRADE_NAME"),
                                  QStringLiteral("Наименование производителя - ") + text("FABR_NAME"),
                                  QStringLiteral("Наименование поставщика - ") + text("DISTRIB_NAME"),
                                  QStringLiteral("Серия - ") + text("SERIES"),
                                  QStringLiteral("Основание - ") + text("FOUNDATION"),
                                  QStringLiteral("Действие - ") + text("DRUG_ACTION"),
                                  QStringLiteral("Письмо - ") + letter,
                                  QStringLiteral("Регион - ") + text("REGION_NAME")}
                          .join(QLatin1Char('\n')));
}

// The update has no condition, so rows hidden by the current filters lose their mark too.
void TfrmBrakView::resetNewMarks()
{
    m_s.dm->ExecSQL(QStringLiteral("UPDATE TBL_BRAK SET IS_NEW=0"));
    ApplyBrakFilters();
}

void TfrmBrakView::loadFromServer()
{
    if (!m_s.download)
        throw std::runtime_error("Загрузка забракованных серий недоступна в этой версии программы.");
    {
        kit::ui::AppStartCursor cursor;
        if (m_s.showProgress)
            m_s.showProgress();
        // The destructor hides the progress when the block is left, also when a download throws.
        // It ends before the reload and the final message, so neither appears under the progress
        // display.
        struct Hide {
            BrakWindowServices& s;
            ~Hide()
            {
                if (s.hideProgress)
                    s.hideProgress();
            }
        } hide{m_s};
        const QString title = QStringLiteral("Загрузка забракованных серий");
        int total = m_s.download(true);
        if (total > 0 && m_s.status)
            m_s.status(title, QStringLiteral("Загружено/обновлено ") + QString::number(total)
                                  + QStringLiteral(" позиции в забракованных сериях"));
        // After the full pass, incremental passes run until one returns 0 or less. Results of 500,
        // 30 and 0 give a total of 530; a first result of 0 skips the loop. std::max keeps a
        // negative result out of the total.
        for (int last = total; last > 0;) {
            last = m_s.download(false);
            total += std::max(last, 0);
            if (last > 0 && m_s.status)
                m_s.status(title, QStringLiteral("загружено/обновлено ") + QString::number(total)
                                      + QStringLiteral(" позиции в забракованных сериях"));
        }
    }
    loadLetterDates();
    ApplyBrakFilters();
    kit::ui::showInfo(QStringLiteral("Операция выполнена успешно."), this);
}

// Does nothing without a current row. The services are tested again because the method can be
// called without the button.
void TfrmBrakView::viewLetter()
{
    const int row = m_grid->currentModelRow();
    if (row < 0 || row >= m_rows.rowCount())
        return;
    if (!m_s.operationUrl || !m_s.fetch)
        throw std::runtime_error("Просмотр писем недоступен в этой версии программы.");
    const kit::fb::Value doc = m_rows.value(row, "DOC_NAME");
    const QString number = doc.isNull() ? QString() : doc.asString().trimmed();
    kit::ui::AppStartCursor cursor;
    const std::optional<QString> file =
        FetchBrakLetter(m_s.fetch, m_s.operationUrl(QStringLiteral("check_brak_letter")),
                        m_s.operationUrl(QStringLiteral("get_brak_letter")), number, m_s.letterFolder);
    // An empty result means no letter file was obtained: the user is told and nothing is opened.
    if (!file) {
        kit::ui::showInfo(MsgLetterNotFound, this);
        return;
    }
    if (m_s.openFile)
        m_s.openFile(*file);
}

// The data set comes from the grid's model, so a report holds the rows the filters left in the
// list.
void TfrmBrakView::AddReportDataSets(kit::report::Report& report)
{
    report.addDataSet(kit::report::TableSource::fromModel(ReportMainDataSetName(), *m_model));
}

// BrakCount is the number of rows now listed, not of the whole table. Any other name yields
// nullopt, marking it as not provided here.
std::optional<QVariant> TfrmBrakView::ReportVariable(const QString& name)
{
    if (name == QLatin1String("BrakCount"))
        return QVariant(m_rows.rowCount());
    return std::nullopt;
}
