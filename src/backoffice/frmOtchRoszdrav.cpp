/*
 * Keeps the OTCH_BRAK table of rejected batches in an editable grid and turns it into a printed,
 * uploaded and mailed report for a chosen period. Rows come from a fill by letters, from a check
 * of invoices over the network, or by hand through a picker. Edits are written to the database at
 * once, while fills, inserts and deletes are followed by reload(), which reads the table anew into
 * m_rows, the table behind the grid's model. Mailing depends on an earlier report run:
 * ReportStarting remembers the report, and sendReport refuses a different one. The helper dialogs
 * only hand a choice back; the window does the writing.
 */
#include "backoffice/frmOtchRoszdrav.h"

#include "core/DMServices.h"
#include "core/GridLayout.h"
#include "core/UnitDM.h"
#include "core/frmSelPeriod.h"
#include "exchange/Utils.h"
#include "kit/fb/database.h"
#include "kit/report/data.h"
#include "kit/report/export.h"
#include "kit/report/render.h"
#include "kit/report/report.h"
#include "kit/ui/busy_guards.h"
#include "kit/ui/prompt.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QCursor>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

using namespace backoffice;

namespace {

// These strings are keys of parameters already stored by the program. Changing one makes the saved
// choice or pick list unreachable under the new name.
const QString ParamsSection = QStringLiteral("Params");
const QString DefaultPointKey = QStringLiteral("DefaultPointIDInBrakOtch");
const QString RecipientKey = QStringLiteral("Отправить_отчет_для");
const QString PointPickSection = QStringLiteral("NamePointInBrakOtch");
const QString DistribPickSection = QStringLiteral("NameDistribInBrakOtch");
// Templates with gaps for the number and date, which the user completes in the cell after picking
// one. Unlike the organisation and distributor lists, they are fixed here and are not stored as
// parameters.
const QStringList ActionPhrases = {
    QStringLiteral("Акт об уничтожении №   от  "),
    QStringLiteral("Реализация приостановлена до решения Росздравнадзора, препарат помещен в карантин"),
    QStringLiteral("--- карантинная зона, письмо от"),
    QStringLiteral("--- возврат поставщику, накладная от ______, письмо от"),
    QStringLiteral("--- экспертиза ГУ ЦККСЛС протокол №"),
    QStringLiteral("--- передан на уничтожение, письмо от _____"),
    QStringLiteral("Препарат реализован в полном объеме, письмо №   от "),
};
// Used when no recipient has been saved yet; after a valid address is accepted, sendReport stores
// that one and offers it next time.
const QString DefaultRecipient = QStringLiteral("Территориальный орган Росздравнадзора <reg64@roszdravnadzor.example>");

// Asks a Yes/No question with No as the default button, so a careless Enter does not confirm a
// deletion. Callers compare the result with Yes, which makes every other answer a refusal.
kit::ui::Button askQuestion(const QString& text, QWidget* parent, const QString& caption = QStringLiteral("Вопрос"))
{
    kit::ui::MessageRequest q;
    q.caption = caption;
    q.text = text;
    q.icon = kit::ui::Icon::Question;
    q.buttons = kit::ui::Button::Yes | kit::ui::Button::No;
    q.defaultButton = kit::ui::Button::No;
    q.parent = parent;
    return kit::ui::message(q);
}

void warn(const QString& text, QWidget* parent)
{
    kit::ui::MessageRequest m;
    m.caption = QStringLiteral("Ошибка");
    m.text = text;
    m.icon = kit::ui::Icon::Warning;
    m.parent = parent;
    kit::ui::message(m);
}

// Builds the text of the calculated DOCNUM column. A DOCNAME of " 12 " with the date 5 March 2024
// gives "№12 от 05.03.2024"; a null name or date leaves its place blank, so with both null the
// text is "№ от ".
QString docNumText(const kit::fb::MemTable& t, int row)
{
    const kit::fb::Value name = t.value(row, "DOCNAME");
    const kit::fb::Value date = t.value(row, "DOCDATE");
    return QStringLiteral("№") + (name.isNull() ? QString() : name.asString().trimmed()) + QStringLiteral(" от ")
           + (date.isNull() ? QString() : date.asDate().toString(QStringLiteral("dd.MM.yyyy")));
}

} // namespace

TfrmOtchRoszdrav::TfrmOtchRoszdrav(OtchServices services, QWidget* parent)
    : kit::ui::Form(parent), m_s(std::move(services))
{
    setCaption(QStringLiteral("Отчет по забракованным препаратам"));
    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    auto* lettersButton = new QPushButton(QStringLiteral("Период писем ..."), this);
    m_letters = new QLabel(this);
    auto* invoicesButton = new QPushButton(QStringLiteral("Период накладных ..."), this);
    m_invoices = new QLabel(this);
    m_point = new QComboBox(this);
    m_point->setMinimumWidth(200);
    top->addWidget(lettersButton);
    top->addWidget(m_letters);
    top->addWidget(invoicesButton);
    top->addWidget(m_invoices);
    top->addWidget(new QLabel(QStringLiteral("Точка:"), this));
    top->addWidget(m_point);
    top->addStretch(1);
    layout->addLayout(top);
    auto* buttons = new QHBoxLayout;
    auto* load = new QPushButton(QStringLiteral("Загрузить список забраковки"), this);
    auto* check = new QPushButton(QStringLiteral("Проверка списка\nпо накладным"), this);
    m_onlyFilled = new QPushButton(QStringLiteral("Показать только заполненные позиции"), this);
    m_onlyFilled->setCheckable(true);
    auto* print = new QPushButton(QStringLiteral("Печать"), this);
    auto* send = new QPushButton(QStringLiteral("Отправить отчет \nв РосЗдравНадзор"), this);
    // checkInvoices needs both the address and the fetch hook, so the button is disabled with a
    // reason when either is not supplied. The method tests the same pair again, as it can be
    // reached without the button.
    if (!m_s.checkUrl || !m_s.fetch) {
        check->setEnabled(false);
        check->setToolTip(QStringLiteral("Проверка недоступна в этой версии программы"));
    }
    for (QPushButton* b : {load, check, m_onlyFilled, print, send})
        buttons->addWidget(b);
    buttons->addStretch(1);
    layout->addLayout(buttons);
    // Both menus are created empty. BuildPrintMenu fills the print menu in onShow, and the grid
    // menu is handed to LoadGridLayout there, so the print button has something to offer only
    // after the window has been shown.
    m_printMenu = new QMenu(this);
    m_gridMenu = new QMenu(this);
    connect(lettersButton, &QPushButton::clicked, this, [this] { kit::ui::guarded([this] { choosePeriod(m_letters); }, this); });
    connect(invoicesButton, &QPushButton::clicked, this,
            [this] { kit::ui::guarded([this] { choosePeriod(m_invoices); }, this); });
    connect(load, &QPushButton::clicked, this, [this] { kit::ui::guarded([this] { loadLetters(); }, this); });
    connect(check, &QPushButton::clicked, this, [this] { kit::ui::guarded([this] { checkInvoices(); }, this); });
    // toggled rather than clicked is used, so a change made from code through setChecked also
    // reaches setOnlyFilled and reloads the rows.
    connect(m_onlyFilled, &QPushButton::toggled, this, [this](bool on) { kit::ui::guarded([this, on] { setOnlyFilled(on); }, this); });
    connect(print, &QPushButton::clicked, this, [this] { m_printMenu->popup(QCursor::pos()); });
    connect(send, &QPushButton::clicked, this, [this] { kit::ui::guarded([this] { sendReport(); }, this); });

    m_grid = new kit::ui::DataGrid(this);
    m_grid->setObjectName(QStringLiteral("DBGridEh1"));
    m_model = new kit::fb::TableModel(this);
    m_grid->setModel(m_model);
    auto ro = [](const char* field, const char* title, int width, const char* format = "") {
        return kit::ui::ReadOnlyColumn(QString::fromLatin1(field), QString::fromUtf8(title), width, QString::fromLatin1(format));
    };
    auto rw = [](const char* field, const char* title, int width) {
        kit::ui::GridColumn c;
        c.fieldName = QString::fromLatin1(field);
        c.title = QString::fromUtf8(title);
        c.width = width;
        return c;
    };
    // The order matters below: edit buttons are attached by index (0 letter, 4 organisation, 5
    // distributor, 8 measures), and the row selection code uses index 1. Inserting a column means
    // shifting these numbers. The fields made with rw must also stand in saveEdit's list, or their
    // edits are refused.
    QList<kit::ui::GridColumn> cols = {
        ro("DOCNUM", "Сведения о серии|Письмо РосЗдравНадзора", 190),
        ro("TRADE_NAME", "Сведения о серии|Наименование", 220),
        ro("SERIES", "Сведения о серии|Серия", 80),
        ro("FABR_NAME", "Сведения о серии|Производитель", 150),
        rw("NAME_POINT", "Название организации в которой выявлен препарат", 160),
        rw("DISTRIB_NAME", "Поставщик", 140),
        rw("QNT_IN", "Количество|Поступившее", 100),
        rw("QNT_OUT", "Количество|Выявленное", 100),
        rw("DRUG_ACTION", "Принятые меры", 220),
    };
    // Row buttons run actions of the window (the grid layout keeps buttons by action name).
    auto button = [this](const char* name, const QString& text, std::function<void(int row)> work) {
        auto* a = new QAction(text, this);
        a->setObjectName(QString::fromLatin1(name));
        connect(a, &QAction::triggered, this, [this, work] {
            const int row = m_grid->currentModelRow();
            if (row >= 0 && row < m_rows.rowCount())
                kit::ui::guarded([&] { work(row); }, this);
        });
        kit::ui::EditButton b;
        b.action = a;
        b.hint = text;
        return b;
    };
    // A row may have no BRAK_ID, in which case there is no letter to show and the button does
    // nothing.
    cols[0].editButtons << button("actLetterInfo", QStringLiteral("Информация о письме"), [this](int row) {
        if (m_s.showLetterInfo && !m_rows.value(row, "BRAK_ID").isNull())
            m_s.showLetterInfo(this, m_rows.value(row, "BRAK_ID").asInt64());
    });
    // Pick lists: the organisations and distributors met so far, the fixed measure phrases.
    cols[4].editButtons << button("actPickPoint", QStringLiteral("Выбрать организацию из списка"),
                                  [this](int row) { pick(row, QStringLiteral("NAME_POINT"), m_pointPicks); });
    cols[5].editButtons << button("actPickDistrib", QStringLiteral("Выбрать поставщика из списка"),
                                  [this](int row) { pick(row, QStringLiteral("DISTRIB_NAME"), m_distribPicks); });
    cols[8].editButtons << button("actPickAction", QStringLiteral("Выбрать меры из списка"),
                                  [this](int row) { pick(row, QStringLiteral("DRUG_ACTION"), ActionPhrases); });
    m_grid->setColumns(cols);
    // ok becomes true only when saveEdit returns true. An exception thrown by it, such as the one
    // for a bad quantity, leaves ok false, so an edit that was not stored is not reported to the
    // grid as accepted.
    m_grid->setBeforePostHook([this](kit::ui::EditEvent& e) {
        bool ok = false;
        kit::ui::guarded([&] { ok = saveEdit(e); }, this);
        return ok;
    });
    m_grid->setContextMenuPolicy(Qt::CustomContextMenu);
    auto* menu = new QMenu(this);
    QAction* insert = menu->addAction(QStringLiteral("Вставить запись"));
    insert->setShortcut(QKeySequence(Qt::Key_Insert));
    QAction* duplicate = menu->addAction(QStringLiteral("Продублировать строку"));
    duplicate->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Insert));
    QAction* remove = menu->addAction(QStringLiteral("Удалить запись"));
    remove->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Delete));
    QAction* clear = menu->addAction(QStringLiteral("Очистить список"));
    // The actions are added to the grid as well as to the menu, because a shortcut limited to a
    // widget and its children works only where its action belongs to that widget. Without this the
    // keys would not act while the grid has the focus. Clearing the list has no shortcut and is
    // left out.
    for (QAction* a : {insert, duplicate, remove})
        a->setShortcutContext(Qt::WidgetWithChildrenShortcut), m_grid->addAction(a);
    connect(insert, &QAction::triggered, this, [this] {
        kit::ui::guarded(
            [this] {
                // The picker opens with the "<>" search, which its requery treats like a blank
                // box, and with code 0, meaning no batch to preselect. chosenCode() returns 0 when
                // no row is current, hence the second test before inserting.
                TfrmSelBrakName picker(*m_s.dm, QStringLiteral("<>"), 0, this);
                if (picker.showModal() == kit::ui::ModalOk && picker.chosenCode())
                    insertBatch(picker.chosenCode());
            },
            this);
    });
    connect(duplicate, &QAction::triggered, this, [this] { kit::ui::guarded([this] { duplicateCurrent(); }, this); });
    connect(remove, &QAction::triggered, this, [this] { kit::ui::guarded([this] { deleteCurrent(); }, this); });
    connect(clear, &QAction::triggered, this, [this] { kit::ui::guarded([this] { clearAll(); }, this); });
    connect(m_grid, &QWidget::customContextMenuRequested, this, [menu](const QPoint&) { menu->popup(QCursor::pos()); });
    layout->addWidget(m_grid, 1);

    // The today hook, when supplied, replaces the system date. The other date-dependent methods
    // make the same choice, so that default periods, fills, checks and report variables agree on
    // the day.
    const QDate today = m_s.today ? m_s.today() : QDate::currentDate();
    const QString period = OtchDefaultPeriod(today);
    setPeriods(period, period);
    kit::ui::guarded([this] { loadPoints(); }, this);
    resize(1100, 600);
}

// The label's text is itself the stored period; there is no separate field. Whatever is put in the
// label is what the fill, the check, the upload and the letter receive, so decorating the text
// would change their input.
QString TfrmOtchRoszdrav::lettersPeriod() const { return m_letters->text(); }
QString TfrmOtchRoszdrav::invoicesPeriod() const { return m_invoices->text(); }
void TfrmOtchRoszdrav::setPeriods(const QString& letters, const QString& invoices)
{
    m_letters->setText(letters);
    m_invoices->setText(invoices);
}

// Returns the server id kept as the item's data. 0 stands for the whole organisation, and it is
// also what an empty box gives.
int TfrmOtchRoszdrav::selectedPoint() const { return m_point->currentData().toInt(); }

// Rebuilds the box with the whole organisation first, as id 0, then the points that have a server
// id. The starting point is the saved parameter, or else the default from the services; a default
// text that is not a number becomes 0. An id that is no longer in the table falls back to the
// first item.
void TfrmOtchRoszdrav::loadPoints()
{
    m_point->clear();
    m_point->addItem(QStringLiteral("По всей организации"), 0);
    kit::fb::Transaction tr(m_s.dm->DBVelmora, kit::fb::Transaction::Read);
    auto ds = kit::fb::query(tr, QStringLiteral("SELECT SERVER_POINT_ID, NAME_POINT FROM TBL_TORG_POINTS "
                                                "WHERE SERVER_POINT_ID IS NOT NULL ORDER BY SERVER_POINT_ID"));
    while (ds->next())
        m_point->addItem(ds->field(1).isNull() ? QString() : ds->field(1).asString(), ds->field(0).asInt());
    tr.commit();
    const int preset = m_s.dm->getParamInt(ParamsSection, DefaultPointKey, m_s.defaultPoint.trimmed().toInt());
    const int index = m_point->findData(preset);
    m_point->setCurrentIndex(index >= 0 ? index : 0);
}

// Pick lists and rows are read again at each show, as they may have changed while the window was
// hidden. The saved grid layout is applied once, so that it does not overwrite what the user has
// arranged since.
void TfrmOtchRoszdrav::onShow()
{
    kit::ui::guarded(
        [this] {
            BuildPrintMenu(*m_s.dm, this, m_printMenu);
            loadPickLists();
            reload();
            if (!m_layoutLoaded) {
                // Set before the load, so a layout that fails to load is not tried again at later
                // shows of the same window.
                m_layoutLoaded = true;
                LoadGridLayout(*m_s.dm, m_gridMenu, this, QString(), m_grid);
                reload();
            }
        },
        this);
}

void TfrmOtchRoszdrav::onHide()
{
    kit::ui::guarded([this] {
        SaveGridLayout(*m_s.dm, this, m_grid);
        savePickLists();
    });
}

// Reads numbered parameters from 1 upwards until the first blank one. With NamePoint_1 and
// NamePoint_3 filled but NamePoint_2 blank, only the first is loaded, so the stored numbering has
// to stay without gaps.
void TfrmOtchRoszdrav::loadPickLists()
{
    for (auto [list, section, prefix] : {std::tuple{&m_pointPicks, PointPickSection, QStringLiteral("NamePoint_")},
                                         std::tuple{&m_distribPicks, DistribPickSection, QStringLiteral("NameDistrib_")}}) {
        list->clear();
        for (int i = 1;; ++i) {
            const QString v = m_s.dm->getParam(section, prefix + QString::number(i), QString()).trimmed();
            if (v.isEmpty())
                break;
            list->append(v);
        }
    }
}

// Writes the lists back under the numbering loadPickLists expects: list index 0 goes to suffix 1.
// Entries are only appended while the window is in use, so writing from the start covers the keys
// that were read.
void TfrmOtchRoszdrav::savePickLists()
{
    for (auto [list, section, prefix] : {std::tuple{&m_pointPicks, PointPickSection, QStringLiteral("NamePoint_")},
                                         std::tuple{&m_distribPicks, DistribPickSection, QStringLiteral("NameDistrib_")}})
        for (int i = 0; i < list->size(); ++i)
            m_s.dm->saveParam(section, prefix + QString::number(i + 1), list->at(i));
}

// Shows the items as a popup menu at the cursor and puts the chosen text in the cell. The value
// goes through the grid and not straight into m_rows; modelRow is therefore translated to a view
// row first, since the two may differ. Dismissing the menu changes nothing.
void TfrmOtchRoszdrav::pick(int modelRow, const QString& field, const QStringList& items)
{
    if (items.isEmpty() || modelRow < 0 || modelRow >= m_rows.rowCount())
        return;
    QMenu menu(this);
    for (const QString& item : items)
        menu.addAction(item);
    QAction* chosen = menu.exec(QCursor::pos());
    if (!chosen)
        return;
    const int column = m_grid->findColumn(field);
    m_grid->setValue(m_grid->viewRow(modelRow), column, chosen->text());
}

// Serves both periods; the label passed in tells which one is edited. The shared period dialog is
// used when it exists. Otherwise a temporary one is made, and the unique_ptr destroys it on every
// way out. On cancel the label keeps its old text.
void TfrmOtchRoszdrav::choosePeriod(QLabel* label)
{
    std::unique_ptr<TfrmSelPeriod> own;
    TfrmSelPeriod* dialog = frmSelPeriod;
    if (!dialog) {
        own = std::make_unique<TfrmSelPeriod>(this);
        dialog = own.get();
    }
    dialog->Period = label->text();
    if (dialog->showModal() != kit::ui::ModalOk)
        return;
    label->setText(dialog->Period);
}

// The database ID of the current row, or 0 when there is none. Callers take 0 as "nothing to act
// on", so this relies on real IDs being other than 0.
qint64 TfrmOtchRoszdrav::currentId() const
{
    const int row = m_grid->currentModelRow();
    return row >= 0 && row < m_rows.rowCount() ? m_rows.value(row, "ID").asInt64() : 0;
}

// Reads the rows, filtered when the filled-only button is down, and returns to the row that was
// current, found by its ID. The query goes into a local table first, so if it throws, the grid
// keeps showing the previous rows.
void TfrmOtchRoszdrav::reload()
{
    const qint64 keep = currentId();
    kit::fb::MemTable rows;
    {
        kit::fb::Transaction tr(m_s.dm->DBVelmora, kit::fb::Transaction::Read);
        auto ds = kit::fb::query(tr, OtchRowsSql(m_onlyFilled->isChecked()));
        rows.appendFrom(*ds);
        tr.commit();
    }
    // DOCNUM does not come from the query but is computed from DOCNAME and DOCDATE. It has to be
    // added to each freshly read table, or the grid's first column has no field behind it.
    rows.addCalculatedField(QStringLiteral("DOCNUM"), kit::fb::Value::Type::String,
                            [](const kit::fb::MemTable& t, int row) { return kit::fb::Value(docNumText(t, row)); });
    // The model holds a pointer to m_rows, so it is detached before the table is replaced and
    // attached afterwards. Otherwise it could be asked for rows in the middle of the move.
    m_model->setTable(nullptr);
    m_rows = std::move(rows);
    m_model->setTable(&m_rows);
    // After a deletion the old ID is no longer found and the selection is left to the grid. After
    // a duplication the original row, not the copy, is current again.
    const int again = keep ? m_rows.locate("ID", kit::fb::Value(keep)) : -1;
    if (again >= 0)
        m_grid->setCurrentIndex(m_grid->model()->index(m_grid->viewRow(again), 1));
}

// Stores one edited cell directly in OTCH_BRAK and returns true once the UPDATE has run. A field
// outside the list or a row out of range returns false without touching the database; a bad
// quantity throws with a message for the user.
bool TfrmOtchRoszdrav::saveEdit(kit::ui::EditEvent& e)
{
    static const QStringList editable = {QStringLiteral("NAME_POINT"), QStringLiteral("DISTRIB_NAME"),
                                         QStringLiteral("QNT_IN"), QStringLiteral("QNT_OUT"),
                                         QStringLiteral("DRUG_ACTION")};
    // The list below is in upper case, and the same name is placed in the UPDATE text, so the
    // grid's spelling is normalised before the test.
    const QString field = e.fieldName.toUpper();
    if (!editable.contains(field) || e.modelRow < 0 || e.modelRow >= m_rows.rowCount())
        return false;
    kit::fb::Value v = kit::fb::Value::fromVariant(e.value);
    if (field.startsWith(QStringLiteral("QNT"))) {
        bool ok = false;
        // The text must be a whole number of zero or more: " 12 " is stored as 12, while "1.5",
        // "-1" and an empty cell are refused. An emptied quantity therefore has to be entered as
        // 0.
        const int n = e.value.toString().trimmed().toInt(&ok);
        if (!ok || n < 0)
            throw std::runtime_error(QStringLiteral("Количество должно быть целым неотрицательным числом.").toStdString());
        v = kit::fb::Value(n);
    } else {
        // Text is trimmed and then cut to 150 characters without a message, so a longer note loses
        // its end.
        v = kit::fb::Value(e.value.toString().trimmed().left(150));
    }
    // The field name is one of the fixed list above, never the user's text.
    m_s.dm->ExecSQL(QStringLiteral("UPDATE OTCH_BRAK SET %1 = :V WHERE ID = :ID").arg(field),
                    {{QStringLiteral("V"), v}, {QStringLiteral("ID"), m_rows.value(e.modelRow, "ID").asInt64()}});
    // A saved organisation or distributor joins its pick list.
    const QString text = v.isNull() ? QString() : v.asString();
    // Runs after the UPDATE, so a name that failed to save is not offered later. The comparison is
    // exact: two spellings that differ in case become two entries. The lists reach the parameters
    // in onHide.
    if (field == QLatin1String("NAME_POINT") && !text.isEmpty() && !m_pointPicks.contains(text))
        m_pointPicks << text;
    if (field == QLatin1String("DISTRIB_NAME") && !text.isEmpty() && !m_distribPicks.contains(text))
        m_distribPicks << text;
    return true;
}

// Replaces the list with the batches of the letters period, after a confirmation if the table
// holds any rows.
void TfrmOtchRoszdrav::loadLetters()
{
    if (m_onlyFilled->isChecked()) {
        // Signals are blocked so that releasing the button does not run a reload of its own
        // through toggled(); the rows are read once, after the fill.
        const QSignalBlocker block(m_onlyFilled);
        m_onlyFilled->setChecked(false);
    }
    // Counts the table itself and not the rows in the grid, because the filled-only filter may
    // hide rows that the fill is about to remove.
    const bool hasRows = m_s.dm->QueryValue(QStringLiteral("SELECT COUNT(*) FROM OTCH_BRAK")).asInt64() > 0;
    if (hasRows && askQuestion(QStringLiteral("Список будет очищен. Продолжить?"), this, kit::ui::applicationTitle())
                       != kit::ui::Button::Yes)
        return;
    const QDate today = m_s.today ? m_s.today() : QDate::currentDate();
    FillOtchFromLetters(m_s.dm->DBVelmora, lettersPeriod(), m_s.regionId ? m_s.regionId() : 0, m_s.orgName, today);
    reload();
    kit::ui::showInfo(QStringLiteral("Данные успешно загружены."), this);
}

// Adds the rows kept in the found-batches dialog to the database, then reads the list again so the
// grid shows the outcome.
void TfrmOtchRoszdrav::addFound(const std::vector<BrakCheckRow>& rows)
{
    AddFoundQuantities(m_s.dm->DBVelmora, rows);
    reload();
}

// Sends both periods to the check, lets the user drop unwanted finds and records the rest. Nothing
// is written until the dialog is confirmed. The wait cursor lives in the inner block, so it is
// gone before the dialog opens.
void TfrmOtchRoszdrav::checkInvoices()
{
    if (!m_s.checkUrl || !m_s.fetch)
        throw std::runtime_error("Проверка на брак недоступна в этой версии программы.");
    std::vector<BrakCheckRow> found;
    {
        kit::ui::AppStartCursor cursor;
        const QDate today = m_s.today ? m_s.today() : QDate::currentDate();
        // A request that gets no answer is told as the server connection failing, never in the
        // transport's own words; a reply that cannot be read keeps its own message.
        bool noConnection = false;
        // Wraps the fetch hook to note that the failure came from the transport, and then
        // rethrows. The catch below could not otherwise tell a lost connection from a reply that
        // failed to parse, as both arrive as exceptions.
        const HttpFetch fetch = [this, &noConnection](const QString& url) {
            try {
                return m_s.fetch(url);
            } catch (...) {
                noConnection = true;
                throw;
            }
        };
        std::optional<std::vector<BrakCheckRow>> rows;
        try {
            rows = RunBrakCheck(fetch, m_s.checkUrl(), lettersPeriod(), invoicesPeriod(), today);
        } catch (const std::exception&) {
            if (!noConnection)
                throw;
            kit::ui::MessageRequest box;
            box.caption = QStringLiteral("Ошибка");
            box.text = MsgBrakCheckNoConnection;
            box.icon = kit::ui::Icon::Error;
            box.parent = this;
            kit::ui::message(box);
            return;
        }
        // FillBrakLetters works on the complete answer before the typeLetter test, so keep that
        // order. Rows whose typeLetter is -1 are then moved out, leaving *rows not to be used
        // again. With no answer value, found stays empty and the dialog opens with an empty list.
        if (rows) {
            kit::fb::Transaction tr(m_s.dm->DBVelmora, kit::fb::Transaction::Read);
            FillBrakLetters(tr, *rows);
            tr.commit();
            for (BrakCheckRow& r : *rows)
                if (r.typeLetter == -1)
                    found.push_back(std::move(r));
        }
    }
    TfrmCheckBrakInNaklad dialog(std::move(found), this);
    if (dialog.showModal() != kit::ui::ModalOk)
        return;
    addFound(dialog.kept());
}

// Called both by the button and from code. Called with true while the button is up, it presses the
// button and returns; toggled() then enters it again with a matching state, and that second pass
// does the one reload.
void TfrmOtchRoszdrav::setOnlyFilled(bool on)
{
    if (m_onlyFilled->isChecked() != on) {
        m_onlyFilled->setChecked(on);   // toggled() reloads
        return;
    }
    reload();
}

// Adds a row for the batch with both quantities 0 and no organisation, distributor or measures, to
// be filled in by hand in the grid.
void TfrmOtchRoszdrav::insertBatch(qint64 code)
{
    m_s.dm->ExecSQL(QStringLiteral("INSERT INTO OTCH_BRAK (BRAK_ID, QNT_IN, QNT_OUT, TYPE_OTCH) VALUES (:CODE, 0, 0, 0)"),
                    {{QStringLiteral("CODE"), code}});
    reload();
    if (m_rows.rowCount() > 0)
        m_grid->setCurrentIndex(m_grid->model()->index(m_grid->rowCount() - 1, 1));
}

// Copies the stored row inside the database, for a batch that needs a further organisation or
// distributor. ID is left out of the column list, since the copy must not share the key by which
// rows are updated and deleted.
void TfrmOtchRoszdrav::duplicateCurrent()
{
    const qint64 id = currentId();
    if (!id)
        return;
    m_s.dm->ExecSQL(QStringLiteral("INSERT INTO OTCH_BRAK (BRAK_ID, NAME_POINT, DISTRIB_NAME, QNT_IN, QNT_OUT, "
                                   "DRUG_ACTION, TYPE_OTCH) SELECT BRAK_ID, NAME_POINT, DISTRIB_NAME, QNT_IN, QNT_OUT, "
                                   "DRUG_ACTION, TYPE_OTCH FROM OTCH_BRAK WHERE ID = :ID"),
                    {{QStringLiteral("ID"), id}});
    reload();
}

void TfrmOtchRoszdrav::deleteCurrent()
{
    const qint64 id = currentId();
    // The ID is tested first, so the question is not asked when there is no current row.
    if (!id || askQuestion(QStringLiteral("Удалить текущую запись?"), this) != kit::ui::Button::Yes)
        return;
    m_s.dm->ExecSQL(QStringLiteral("DELETE FROM OTCH_BRAK WHERE ID = :ID"), {{QStringLiteral("ID"), id}});
    reload();
}

// Asks twice, and a refusal at either question stops it. The DELETE has no condition, so rows
// hidden by the filled-only filter go too.
void TfrmOtchRoszdrav::clearAll()
{
    if (askQuestion(QStringLiteral("Удалить ВСЕ записи из отчета??"), this) != kit::ui::Button::Yes
        || askQuestion(QStringLiteral("Вы действительно хотите удалить ВСЕ записи из отчета?"), this)
               != kit::ui::Button::Yes)
        return;
    m_s.dm->ExecSQL(QStringLiteral("DELETE FROM OTCH_BRAK"));
    reload();
}

// Uploads the report data when a hook is present, marks the report as formed, and puts the rows in
// print order.
void TfrmOtchRoszdrav::PrepareReportRun()
{
    if (m_s.upload) {
        // The dash in the period becomes an underscore before URL encoding, so a text "A-B" is
        // sent as "A_B". Building the XML is inside the try as well, so its failure does not stop
        // the report either.
        QString period = lettersPeriod();
        period.replace(QLatin1Char('-'), QLatin1Char('_'));
        const QString query = QStringLiteral("&type_otch=1&point_id=") + QString::number(selectedPoint())
                              + QStringLiteral("&period=") + UrlEncodeValue(period);
        try {
            m_s.upload(query, OtchXml(m_s.dm->DBVelmora, lettersPeriod(), m_s.orgName));
        } catch (const std::exception&) {
            // The upload never stops the report (the hook logs its failures).
        }
    }
    m_formed = true;
    // A table without fields means reload() has not run yet, as when the report is started before
    // the window was shown. Sorting needs the columns, so they are read first.
    if (m_rows.fieldCount() == 0)
        reload();
    // Orders by letter date, then letter name, quantities and names. This reorders m_rows in place
    // behind the model, which is why the model is told to reload right after; the next reload() of
    // the window brings back the query's order.
    m_rows.sort({QStringLiteral("DOCDATE"), QStringLiteral("DOCNAME"), QStringLiteral("QNT_IN"), QStringLiteral("QNT_OUT"),
                 QStringLiteral("TRADE_NAME"), QStringLiteral("FABR_NAME"), QStringLiteral("DISTRIB_NAME")});
    m_model->reload();
    if (m_rows.rowCount() > 0)
        m_grid->setCurrentIndex(m_grid->model()->index(0, 1));
}

// Remembers which report was run so that sendReport can match it. The pointer is used only for
// comparison and is not dereferenced later, so it need not outlive the report.
void TfrmOtchRoszdrav::ReportStarting(kit::report::Report& report)
{
    m_formedReport = &report;
    PrepareReportRun();
}

// Exports the formed report to RTF, asks for the recipient and passes the letter on for storing
// and mailing. The export comes before the question, so a declined letter still leaves the file in
// Tmp.
void TfrmOtchRoszdrav::sendReport()
{
    if (!m_formed) {
        warn(MsgReportNotFormed, this);
        return;
    }
    // The report file goes to Tmp, made when missing.
    const QString tmp = QDir(m_s.programDir).filePath(QStringLiteral("Tmp"));
    if (!QDir().mkpath(tmp)) {
        warn(QStringLiteral("Не могу создать папку ") + QDir::toNativeSeparators(tmp) + QStringLiteral("\nОтправка отчета невозможна"),
             this);
        return;
    }
    // The watchdog's office takes the report as an RTF document.
    const QString file = QDir(tmp).filePath(OtchFileBaseName(m_s.orgName) + QStringLiteral(".rtf"));
    // The report now current must be the one that ReportStarting saw. Otherwise another report
    // opened in the meantime would be mailed under this one's name.
    kit::report::Report* report = m_s.currentReport ? m_s.currentReport() : nullptr;
    if (!report || report != m_formedReport) {
        warn(MsgReportNotFormed, this);
        return;
    }
    // An older file of the same name is removed first, so that the existence test after the export
    // proves this export wrote it.
    QFile::remove(file);
    kit::report::ExportOptions options;
    options.title = OtchFileBaseName(m_s.orgName);
    kit::report::exportReport(report->prepared(), kit::report::ExportFormat::Rtf, file, options);
    if (!QFile::exists(file))
        throw std::runtime_error(QStringLiteral("Файл отчета %1 не создан.").arg(file).toStdString());
    // The parameter section comes from the window caption with spaces turned into underscores:
    // "Отчет_по_забракованным_препаратам". Changing the caption therefore loses the saved
    // recipient.
    const QString section = QString(caption()).replace(QLatin1Char(' '), QLatin1Char('_'));
    const QString preset = m_s.dm->getParam(section, RecipientKey, DefaultRecipient);
    const QString recipient = m_s.askRecipient ? m_s.askRecipient(this, preset) : preset;
    // A blank answer counts as a change of mind and ends without a message, while a malformed
    // address gets a warning.
    if (recipient.trimmed().isEmpty())
        return;
    if (!IsValidRecipient(recipient)) {
        warn(MsgBadRecipient, this);
        return;
    }
    // Saved before the sending, so a valid address is offered again even when the mail does not go
    // out.
    m_s.dm->saveParam(section, RecipientKey, recipient.trimmed());
    OtchLetter letter;
    letter.orgName = m_s.orgName;
    letter.mailboxUser = m_s.mailboxUser;
    letter.recipient = recipient;
    letter.period = lettersPeriod();
    letter.attachment = file;
    const OtchSendResult r = StoreAndSendOtchLetter(m_s.dm->DBVelmora, m_s.mail ? m_s.mail() : nullptr, letter,
                                                    [this](const QString& line) {
                                                        if (m_s.status)
                                                            m_s.status(QStringLiteral("Работа с почтой "), line);
                                                    });
    if (r.sent)
        kit::ui::showInfo(MsgReportSent, this);
    else
        warn(MsgReportNotSent, this);
}

// The report takes its rows from the same model as the grid, so the filled-only filter also
// decides what is printed.
void TfrmOtchRoszdrav::AddReportDataSets(kit::report::Report& report)
{
    report.addDataSet(kit::report::TableSource::fromModel(ReportMainDataSetName(), *m_model));
}

// Answers the period's first and last day and the organisation's name. Other names return nullopt,
// which says that this window does not know them.
std::optional<QVariant> TfrmOtchRoszdrav::ReportVariable(const QString& name)
{
    const QDate today = m_s.today ? m_s.today() : QDate::currentDate();
    const PeriodDates p = ParsePeriod(lettersPeriod(), today);
    if (name == QLatin1String("BeginData"))
        return QVariant(p.from);
    if (name == QLatin1String("EndData"))
        return QVariant(p.to);
    if (name == QLatin1String("NameOrg"))
        return QVariant(m_s.orgName);
    return std::nullopt;
}

// --- found batches --------------------------------------------------------------------------

TfrmCheckBrakInNaklad::TfrmCheckBrakInNaklad(std::vector<BrakCheckRow> rows, QWidget* parent)
    : kit::ui::Form(parent), m_rows(std::move(rows))
{
    setCaption(QStringLiteral("Найденные забракованные серии"));
    auto* layout = new QVBoxLayout(this);
    m_grid = new kit::ui::DataGrid(this);
    m_model = new kit::fb::TableModel(this);
    m_model->setReadOnly(true);
    m_grid->setGridReadOnly(true);
    m_grid->setModel(m_model);
    auto col = [](const char* f, const char* t, int w) {
        return kit::ui::ReadOnlyColumn(QString::fromLatin1(f), QString::fromUtf8(t), w);
    };
    QList<kit::ui::GridColumn> cols = {col("TRADE_NAME_BRAK", "Торговое наименование|в письмах", 220),
                                       col("TRADE_NAME_NAKLAD", "Торговое наименование|в накладной", 220),
                                       col("SERIES_NAKLAD", "Серия", 90),
                                       col("DISTRIB_NAME_NAKLAD", "Поставщик", 150),
                                       col("DATA_NAKLAD", "Накладная|дата", 80),
                                       col("NUM_NAKLAD", "Накладная|номер", 80),
                                       col("QNT", "Кол-во", 60)};
    kit::ui::EditButton remove;
    remove.hint = QStringLiteral("Убрать строку");
    // The button's row is passed on as an index into m_rows, which works because the displayed
    // table is built from that vector and rebuilt after each removal.
    remove.onClick = [this](int row) { removeRow(row); };
    cols[0].editButtons << remove;
    m_grid->setColumns(cols);
    layout->addWidget(m_grid, 1);
    m_detail = new QLabel(this);
    m_detail->setWordWrap(true);
    layout->addWidget(m_detail);
    auto* box = new QDialogButtonBox(this);
    box->addButton(QStringLiteral("Записать"), QDialogButtonBox::AcceptRole);
    box->addButton(QStringLiteral("Отмена"), QDialogButtonBox::RejectRole);
    connect(box, &QDialogButtonBox::accepted, this, &TfrmCheckBrakInNaklad::accept);
    connect(box, &QDialogButtonBox::rejected, this, &TfrmCheckBrakInNaklad::reject);
    layout->addWidget(box);
    fill();
    // Connected after setModel, because Qt gives a view a new selection model with each model set;
    // setting another model later would drop this connection. The first detail text comes from
    // fill(), which ran before this line.
    connect(m_grid->selectionModel(), &QItemSelectionModel::currentRowChanged, this, [this] { showDetail(); });
    if (QScreen* screen = QApplication::primaryScreen())
        resize(screen->availableSize() * 0.9);
}

// Rebuilds the displayed table from m_rows, detaching the model while m_table is replaced. Row n
// of the table has to describe element n of m_rows, since removal and the detail text use the same
// index.
void TfrmCheckBrakInNaklad::fill()
{
    m_model->setTable(nullptr);
    m_table = BrakCheckTable(m_rows);
    m_model->setTable(&m_table);
    if (!m_rows.empty())
        m_grid->setCurrentIndex(m_grid->model()->index(0, 0));
    showDetail();
}

void TfrmCheckBrakInNaklad::removeRow(int row)
{
    if (row < 0 || row >= int(m_rows.size()))
        return;
    // Drops the row from the vector itself, so a batch removed here is not among those recorded on
    // confirmation. fill() then makes the first remaining row current.
    m_rows.erase(m_rows.begin() + row);
    fill();
}

// Shows the letter's side of the current find under the grid, for comparison with the invoice
// columns. With no current row, as after the last one was removed, the text is cleared.
void TfrmCheckBrakInNaklad::showDetail()
{
    const int row = m_grid->currentModelRow();
    if (row < 0 || row >= int(m_rows.size())) {
        m_detail->clear();
        return;
    }
    const BrakCheckRow& r = m_rows[size_t(row)];
    m_detail->setText(QStringList{QStringLiteral("Торговое наименование ") + r.tradeNameBrak.trimmed(),
                                  QStringLiteral("Причина ") + r.reason, QStringLiteral("Серия ") + r.seriesBrak,
                                  QStringLiteral("Письмо №") + r.letter, QStringLiteral("Производитель ") + r.fabrNameBrak,
                                  QStringLiteral("Поставщик ") + r.distribNameBrak, QStringLiteral("Действие ") + r.action}
                          .join(QLatin1Char('\n')));
}

// --- batch picker ---------------------------------------------------------------------------

TfrmSelBrakName::TfrmSelBrakName(TDM& dm, const QString& search, qint64 currentCode, QWidget* parent)
    : kit::ui::Form(parent), m_dm(dm), m_current(currentCode)
{
    setCaption(QStringLiteral("Выбор забракованного препарата"));
    setObjectName(QStringLiteral("frmSelBrakName"));
    auto* layout = new QVBoxLayout(this);
    m_search = new QLineEdit(search, this);
    layout->addWidget(m_search);
    m_grid = new kit::ui::DataGrid(this);
    m_model = new kit::fb::TableModel(this);
    m_model->setReadOnly(true);
    m_grid->setGridReadOnly(true);
    m_grid->setModel(m_model);
    m_grid->setColumns({kit::ui::ReadOnlyColumn(QStringLiteral("BEGIN_DOC_NAME"), QStringLiteral("Номер приказа"), 100),
                        kit::ui::ReadOnlyColumn(QStringLiteral("TRADE_NAME"), QStringLiteral("Наименование"), 260),
                        kit::ui::ReadOnlyColumn(QStringLiteral("FABR_NAME"), QStringLiteral("Производитель"), 160),
                        kit::ui::ReadOnlyColumn(QStringLiteral("SERIES"), QStringLiteral("Серия"), 90)});
    layout->addWidget(m_grid, 1);
    auto* box = new QDialogButtonBox(this);
    box->addButton(QStringLiteral("Выбрать"), QDialogButtonBox::AcceptRole);
    box->addButton(QStringLiteral("Не выбирать"), QDialogButtonBox::RejectRole);
    connect(box, &QDialogButtonBox::accepted, this, &TfrmSelBrakName::accept);
    connect(box, &QDialogButtonBox::rejected, this, &TfrmSelBrakName::reject);
    connect(m_grid, &QAbstractItemView::doubleClicked, this, &TfrmSelBrakName::accept);
    layout->addWidget(box);
    // Each keystroke restarts the single-shot timer, so the query runs half a second after the
    // typing stops and not once per letter. Enter skips the wait and moves the focus to the grid.
    m_timer = new QTimer(this);
    m_timer->setSingleShot(true);
    m_timer->setInterval(500);
    connect(m_timer, &QTimer::timeout, this, [this] { kit::ui::guarded([this] { requery(); }, this); });
    connect(m_search, &QLineEdit::textChanged, m_timer, qOverload<>(&QTimer::start));
    connect(m_search, &QLineEdit::returnPressed, this, [this] {
        kit::ui::guarded([this] { requery(); }, this);
        m_grid->setFocus();
    });
    resize(700, 450);
    kit::ui::guarded([this] { requery(); }, this);
}

void TfrmSelBrakName::requery()
{
    // Cancels a pending run when Enter got here first; otherwise the same query would run again
    // and move the selection back.
    m_timer->stop();
    // Extra spaces are collapsed before splitting. A blank box is searched as "<>", which matches
    // only names holding those characters, since an empty text would match the whole table.
    QString text = m_search->text().simplified();
    if (text.isEmpty())
        text = QStringLiteral("<>");
    // The first word is matched by CONTAINING, which ignores case; the others must also occur, in
    // the case typed. "аспирин Био 500" gives W0 = "аспирин", W1 = "Био" and W2 = "500", so
    // "АСПИРИН Био 500 мг" is found but "Аспирин БИО 500" is not. The words travel as parameters,
    // and only their numbers enter the SQL.
    const QStringList words = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    QString sql = QStringLiteral("SELECT CODE, BEGIN_DOC_NAME, TRADE_NAME, FABR_NAME, SERIES FROM TBL_BRAK "
                                 "WHERE END_DOC_DATE IS NULL AND TRADE_NAME CONTAINING :W0");
    kit::fb::Params params{{QStringLiteral("W0"), words.value(0)}};
    for (int i = 1; i < words.size(); ++i) {
        // Further words as typed: POSITION compares exactly.
        sql += QStringLiteral(" AND POSITION(:W%1 IN TRADE_NAME) > 0").arg(i);
        params.push_back({QStringLiteral("W%1").arg(i), words[i]});
    }
    sql += QStringLiteral(" ORDER BY TRADE_NAME");
    kit::fb::MemTable rows;
    {
        kit::fb::Transaction tr(m_dm.DBVelmora, kit::fb::Transaction::Read);
        auto ds = kit::fb::query(tr, sql, params);
        rows.appendFrom(*ds);
        tr.commit();
    }
    m_model->setTable(nullptr);
    m_rows = std::move(rows);
    m_model->setTable(&m_rows);
    // Prefers the batch the picker was opened with and falls back to the first row, so accepting
    // at once yields a batch whenever the search found something.
    int row = m_current ? m_rows.locate("CODE", kit::fb::Value(m_current)) : -1;
    if (row < 0 && m_rows.rowCount() > 0)
        row = 0;
    if (row >= 0)
        m_grid->setCurrentIndex(m_grid->model()->index(m_grid->viewRow(row), 1));
}

// The batch code of the current row, or 0 when there is no row or the code is null. Callers must
// read 0 as "nothing chosen".
qint64 TfrmSelBrakName::chosenCode() const
{
    const int row = m_grid->currentModelRow();
    return row >= 0 && row < m_rows.rowCount() && !m_rows.value(row, "CODE").isNull() ? m_rows.value(row, "CODE").asInt64()
                                                                                       : 0;
}

// --- recipient ------------------------------------------------------------------------------

QString AskOtchRecipient(QWidget* parent, const QString& preset)
{
    kit::ui::Form dialog(parent);
    dialog.setCaption(QStringLiteral("Отправить письмо"));
    auto* layout = new QVBoxLayout(&dialog);
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(QStringLiteral("Кому"), &dialog));
    auto* to = new QComboBox(&dialog);
    to->setObjectName(QStringLiteral("cbTo"));
    to->setEditable(true);
    to->setMinimumWidth(420);
    // The preset comes first and is selected below, so confirming unchanged returns it. The box is
    // editable, and the text returned is what stands in it, which need not be one of these items;
    // the caller has to validate it.
    to->addItems({preset, QStringLiteral("Отдел контроля медицинских изделий <mi64@roszdravnadzor.example>"),
                  QStringLiteral("Отдел контроля лекарственных средств <ls64@roszdravnadzor.example>")});
    to->setCurrentIndex(0);
    row->addWidget(to, 1);
    layout->addLayout(row);
    auto* box = new QDialogButtonBox(&dialog);
    box->addButton(QStringLiteral("Отправить"), QDialogButtonBox::AcceptRole);
    box->addButton(QStringLiteral("Не отправлять"), QDialogButtonBox::RejectRole);
    QObject::connect(box, &QDialogButtonBox::accepted, &dialog, &kit::ui::Form::accept);
    QObject::connect(box, &QDialogButtonBox::rejected, &dialog, &kit::ui::Form::reject);
    layout->addWidget(box);
    // Cancelling returns an empty string, which sendReport takes as a decision not to send.
    if (dialog.showModal() != kit::ui::ModalOk)
        return {};
    return to->currentText();
}
