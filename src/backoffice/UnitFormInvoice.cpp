/*
 * Runs the window of one incoming invoice: it binds the header controls and the line grid to an
 * InvoiceDocument and passes the clerk's commands on to it. A typed cell value is checked in the
 * grid's before-post hook, goes into the document's line table, and comes back through the model's
 * change signal to be run through the pricing script and posted. Header edits go straight to the
 * document, after which the controls are filled again from it, so the screen follows the document.
 * While the window itself fills controls or resets the model, m_filling is set and the edit
 * handlers ignore the signals. The document's state decides what may be changed: a posted invoice
 * is read-only until its posting is taken back. The document has to be opened before the pricing
 * script is loaded, because the script's environment takes the supplier from the header.
 */
#include "backoffice/UnitFormInvoice.h"

#include "core/DMServices.h"
#include "core/EngineErrorText.h"
#include "core/GridLayout.h"
#include "core/ProgramSettings.h"
#include "core/UnitDM.h"
#include "core/frmDBOpening.h"
#include "backoffice/Expiry.h"
#include "backoffice/FormSetRoznNac.h"
#include "backoffice/PricingScript.h"
#include "backoffice/StockLimits.h"
#include "kit/fb/table_model.h"
#include "kit/report/data.h"
#include "kit/report/report.h"
#include "kit/ui/busy_guards.h"
#include "kit/ui/data_grid.h"
#include "kit/ui/prompt.h"
#include "ordering/frmSelTradeName.h"

#include <QAction>
#include <QShowEvent>
#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace backoffice {

using kit::Decimal;
using kit::fb::Value;
namespace msg = invoice_window_msg;

namespace {
// The largest invoice file "Импортировать накладную" reads: an invoice of thousands of lines is
// a few megabytes, a larger file is another one.
constexpr qint64 MaxImportFileBytes = 16LL * 1024 * 1024;
} // namespace

// An unknown state gives an empty text. applyState checks the range first, so for such a state the
// label keeps what it showed before.
QString InvoiceStateText(int state)
{
    switch (state) {
    case StateCreating: return QStringLiteral("Создается");
    case StateSaved: return QStringLiteral("Сохранен");
    case StatePosted: return QStringLiteral("Проведен");
    default: return {};
    }
}

namespace {

// StateCreating has no case of its own and shares the black of an unknown state.
QColor stateColour(int state)
{
    switch (state) {
    case StateSaved: return QColor(0, 128, 0);
    case StatePosted: return QColor(255, 0, 0);
    default: return QColor(0, 0, 0);
    }
}

// Stands for "no date" in the date controls, which cannot be empty themselves. The price is that a
// real 01.01.1900 is read back as NULL.
const QDate kNoDate(1900, 1, 1);

// Qt shows the special value text when the date equals the control's minimum, so kNoDate has to be
// the minimum for an unset date to look blank. A different minimum would make 01.01.1900 appear as
// a real date.
QDateEdit* makeDateEdit(QWidget* parent)
{
    auto* e = new QDateEdit(parent);
    e->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
    e->setCalendarPopup(true);
    e->setMinimumDate(kNoDate);
    e->setSpecialValueText(QStringLiteral(" "));
    return e;
}

// The counterpart of dateOf: NULL becomes kNoDate here and kNoDate becomes NULL there, so showing
// a header and leaving the control untouched gives the same value back.
void setDate(QDateEdit* e, const Value& v)
{
    e->setDate(v.isNull() ? kNoDate : v.asDate());
}

Value dateOf(const QDateEdit* e)
{
    return e->date() == kNoDate ? Value() : Value(e->date());
}

}  // namespace

// The order matters: the document comes first because the script environment and the grid model
// keep pointers to its line table. buildControls comes before the print menu and the layout are
// filled, since it creates m_printMenu and m_grid, and the columns must exist before a saved
// layout is applied to them.
TFormInvoice::TFormInvoice(InvoiceWindowServices services, QWidget* parent)
    : kit::ui::Form(parent), m_s(std::move(services))
{
    setCaption(msg::Caption);
    setObjectName(QStringLiteral("FormInvoice"));
    setProperty("printCaption", msg::Caption);
    m_doc = std::make_unique<InvoiceDocument>(m_s.dm->DBVelmora, m_s.document);
    // A first script object without a pharmacy name, supplier or script text. It exists so that
    // m_script is never null when the grid hooks call hasText(); LoadPricingScript replaces it
    // once the invoice is open.
    PricingScript::Environment env;
    // The markups are read from the dialog when the script asks for them, not copied here, so a
    // change made in the dialog counts without rebuilding the environment.
    env.markups = [] { return frmSetRoznNac().markups(); };
    env.lines = &m_doc->lines();
    env.currentRow = [this] { return m_doc->currentRow(); };
    m_script = std::make_unique<PricingScript>(env);
    buildControls();
    buildColumns();
    kit::ui::guarded([this] { BuildPrintMenu(*m_s.dm, this, m_printMenu); }, this);
    // The lines keep the user's layout per computer (columns, widths, fonts, row height).
    m_layoutMenu = new QMenu(this);
    kit::ui::guarded([this] { LoadGridLayout(*m_s.dm, m_layoutMenu, this, QString(), m_grid); }, this);
}

// Saving goes through guarded, as loading does in the constructor, so an error while storing the
// layout is handled there and does not escape from hiding the window.
void TFormInvoice::onHide()
{
    kit::ui::guarded([this] { SaveGridLayout(*m_s.dm, this, m_grid); }, this);
}

TFormInvoice::~TFormInvoice()
{
    // The grid and its model read the document's lines (cells, row colours): they go while the
    // document is still there. Left to the base class, the window's hiding repaints an open
    // cell editor's row from a document already destroyed.
    delete m_grid;
    m_grid = nullptr;
    // Deleted after the grid, which still displays it until then. Both pointers are cleared
    // because the base class destructor runs later and canClose tests m_grid.
    delete m_model;
    m_model = nullptr;
}

// Asked through the callback each time rather than cached, and may be null, so callers have to
// test the result before using it.
ProgramSettings* TFormInvoice::settings() const
{
    return m_s.settings ? m_s.settings() : nullptr;
}

// May be null like settings(). The individual links may be unset too, so callers test both the
// object and the function they want.
const BackOfficeLinks* TFormInvoice::links() const
{
    return m_s.links ? m_s.links() : nullptr;
}

// Needs m_doc, because the grid model is attached to its lines at the end. The signal handlers
// connected here read m_doc and m_script when they run, so both may change state later, and
// m_script may be replaced, without connecting again.
void TFormInvoice::buildControls()
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    auto* bar = new QToolBar(this);
    bar->setToolButtonStyle(Qt::ToolButtonTextOnly);
    auto addButton = [this, bar](const QString& name, const QString& text) {
        auto* b = new QToolButton(this);
        b->setObjectName(name);
        b->setText(text);
        b->setAutoRaise(true);
        bar->addWidget(b);
        return b;
    };
    ToolButtonSave = addButton(QStringLiteral("ToolButtonSave"), QStringLiteral("Сохранить"));
    connect(ToolButtonSave, &QToolButton::clicked, this, [this] { ToolButtonSaveClick(true); });

    ToolButtonAct = addButton(QStringLiteral("ToolButtonAct"), QStringLiteral("Действия"));
    m_actMenu = new QMenu(this);
    MenuItemHold = m_actMenu->addAction(QStringLiteral("Провести накладную"));
    MenuItemResetHold = m_actMenu->addAction(QStringLiteral("Снять проведение"));
    m_actMenu->addSeparator();
    MenuItemExport = m_actMenu->addAction(QStringLiteral("Экспортировать накладную"));
    MenuItemExport->setEnabled(false);
    MenuItemImport = m_actMenu->addAction(QStringLiteral("Импортировать накладную"));
    m_actMenu->addSeparator();
    MenuItemSales = m_actMenu->addAction(QStringLiteral("Журнал продаж по данной накладной"));
    MenuItemCreateSaleInvoice = m_actMenu->addAction(QStringLiteral("Создать расходную накладную из данной накладной"));
    MenuItemCreateSaleInvoice->setEnabled(false);
    connect(MenuItemHold, &QAction::triggered, this, [this] { PostInvoice(); });
    connect(MenuItemResetHold, &QAction::triggered, this, [this] { TakeBackPosting(); });
    connect(MenuItemImport, &QAction::triggered, this, [this] { ImportInvoice(); });
    connect(MenuItemSales, &QAction::triggered, this, [this] { ShowSalesJournal(); });
    connect(ToolButtonAct, &QToolButton::clicked, this, [this] { m_actMenu->popup(QCursor::pos()); });

    ToolButtonRecalc = addButton(QStringLiteral("ToolButtonRecalc"), QStringLiteral("Расценка"));
    connect(ToolButtonRecalc, &QToolButton::clicked, this, [this] { Recalc(); });

    btnEtiketkaSelect = addButton(QStringLiteral("btnEtiketkaSelect"), QStringLiteral("Этикетки"));
    m_labelsMenu = new QMenu(this);
    // Follows what rebuildLabelsMenu found: with one template the click prints at once, with
    // several it opens the menu, and with none nothing happens. m_singleLabel and the menu are
    // never filled together.
    connect(btnEtiketkaSelect, &QToolButton::clicked, this, [this] {
        if (!m_singleLabel.isEmpty())
            PrintLabels(m_singleLabel);
        else if (!m_labelsMenu->isEmpty())
            btnEtiketkaSelect->showMenu();
    });

    ToolButton4 = addButton(QStringLiteral("ToolButton4"), QStringLiteral("Печать"));
    m_printMenu = new QMenu(this);
    connect(ToolButton4, &QToolButton::clicked, this, [this] { m_printMenu->popup(QCursor::pos()); });
    bar->addSeparator();
    ToolButtonAdd = addButton(QStringLiteral("ToolButtonAdd"), QStringLiteral("Добавить"));
    connect(ToolButtonAdd, &QToolButton::clicked, this, [this] { AddLine(); });
    ToolButtonDel = addButton(QStringLiteral("ToolButtonDel"), QStringLiteral("Удалить"));
    connect(ToolButtonDel, &QToolButton::clicked, this, [this] { DeleteLine(false); });
    ToolButtonStandart = addButton(QStringLiteral("ToolButtonStandart"), QStringLiteral("К стандарту"));
    connect(ToolButtonStandart, &QToolButton::clicked, this, [this] { ToStandard(); });
    layout->addWidget(bar);

    // The header.
    auto* header = new QGridLayout;
    // The minimum width is fixed to the caption's own size, so a narrow window cannot cut the
    // captions off in the grid layout.
    auto label = [this](const QString& text) {
        auto* l = new QLabel(text, this);
        l->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Preferred);
        l->setMinimumWidth(l->sizeHint().width());
        return l;
    };
    EditNumDoc = new QLineEdit(this);
    EditNumDoc->setMaxLength(30);
    EditDataDoc = makeDateEdit(this);
    ComboDistrib = new QComboBox(this);
    ComboStorage = new QComboBox(this);
    ComboType = new QComboBox(this);
    for (QComboBox* c : {ComboDistrib, ComboStorage, ComboType})
        c->setMinimumWidth(260);
    EditNumDoc->setMinimumWidth(110);
    EditDistribNumDoc = new QLineEdit(this);
    EditDistribNumDoc->setMaxLength(30);
    EditDistribDataDoc = makeDateEdit(this);
    EditSumDistrib = new QLineEdit(this);
    EditSumNds = new QLineEdit(this);
    for (QWidget* w : std::initializer_list<QWidget*>{EditDataDoc, EditDistribDataDoc, EditSumDistrib, EditSumNds,
                                                      EditDistribNumDoc})
        w->setMinimumWidth(110);
    ButtonCalcOptSum = new QPushButton(QStringLiteral("Пересчитать"), this);
    ButtonCalcOptSum->setObjectName(QStringLiteral("ButtonCalcOptSum"));
    connect(ButtonCalcOptSum, &QPushButton::clicked, this, [this] { RecalcSums(); });
    LabelState = new QLabel(this);
    LabelState->setObjectName(QStringLiteral("LabelState"));
    QFont bold = LabelState->font();
    bold.setBold(true);
    LabelState->setFont(bold);
    LabelOwner = new QLabel(this);
    LabelOwner->setObjectName(QStringLiteral("LabelOwner"));

    header->addWidget(label(QStringLiteral("Номер")), 0, 0);
    header->addWidget(EditNumDoc, 0, 1);
    header->addWidget(label(QStringLiteral("Дата")), 0, 2);
    header->addWidget(EditDataDoc, 0, 3);
    header->addWidget(label(QStringLiteral("Поставщик")), 0, 4);
    header->addWidget(ComboDistrib, 0, 5);
    header->addWidget(label(QStringLiteral("Состояние:")), 0, 6);
    header->addWidget(LabelState, 0, 7);
    header->addWidget(label(QStringLiteral("Номер поставщика")), 1, 0);
    header->addWidget(EditDistribNumDoc, 1, 1);
    header->addWidget(label(QStringLiteral("Дата поставщика")), 1, 2);
    header->addWidget(EditDistribDataDoc, 1, 3);
    header->addWidget(label(QStringLiteral("Получатель")), 1, 4);
    header->addWidget(ComboStorage, 1, 5);
    header->addWidget(label(QStringLiteral("Автор:")), 1, 6);
    header->addWidget(LabelOwner, 1, 7);
    header->addWidget(label(QStringLiteral("Сумма поставщика")), 2, 0);
    header->addWidget(EditSumDistrib, 2, 1);
    header->addWidget(label(QStringLiteral("В т.ч. НДС")), 2, 2);
    header->addWidget(EditSumNds, 2, 3);
    header->addWidget(label(QStringLiteral("Основание")), 2, 4);
    header->addWidget(ComboType, 2, 5);
    header->addWidget(ButtonCalcOptSum, 2, 6);
    header->setColumnStretch(8, 1);
    layout->addLayout(header);

    // Header edits: leaving a control writes its value when it changed.
    connect(EditNumDoc, &QLineEdit::editingFinished, this,
            [this] { headerEdited(QStringLiteral("NUM_DOC"), Value(EditNumDoc->text())); });
    connect(EditDistribNumDoc, &QLineEdit::editingFinished, this,
            [this] { headerEdited(QStringLiteral("DISTRIB_NUM_DOC"), Value(EditDistribNumDoc->text())); });
    connect(EditDataDoc, &QDateEdit::editingFinished, this,
            [this] { headerEdited(QStringLiteral("DATA_DOC"), dateOf(EditDataDoc)); });
    connect(EditDistribDataDoc, &QDateEdit::editingFinished, this,
            [this] { headerEdited(QStringLiteral("DISTRIB_DATA_DOC"), dateOf(EditDistribDataDoc)); });
    // headerEdited has the same guard, but it must also stand here: the branch for unreadable text
    // does not go through headerEdited and would otherwise warn about a control that is only being
    // filled or is read-only.
    auto sumEdited = [this](QLineEdit* e, const QString& field) {
        connect(e, &QLineEdit::editingFinished, this, [this, e, field] {
            if (m_filling || m_doc->readOnly())
                return;
            const auto v = Decimal::tryParse(e->text());
            if (v) {
                headerEdited(field, Value(*v));
                return;
            }
            // Text that is no number: the sum stays as it was, and the clerk is told why.
            const QString problem = InvoiceDocument::HeaderProblem(field, Value(e->text()));
            // The old sum is put back before the warning opens. The warning takes the focus, and a
            // line edit reports the end of editing on losing it, so the rejected text should be
            // gone by then.
            showHeader();
            kit::ui::showWarning(problem.isEmpty() ? QStringLiteral("Сумма: нужно число.") : problem, this);
        });
    };
    sumEdited(EditSumDistrib, QStringLiteral("SUM_BY_DISTRIB"));
    sumEdited(EditSumNds, QStringLiteral("SUM_NDS_DISTRIB"));
    // Qt sends activated only for a choice made by the user, not for setCurrentIndex, so
    // showHeader can select entries without writing them back. An entry without a key is stored as
    // NULL.
    auto comboEdited = [this](QComboBox* c, const QString& field) {
        connect(c, qOverload<int>(&QComboBox::activated), this, [this, c, field](int) {
            headerEdited(field, c->currentData().isValid() ? Value(c->currentData().toLongLong()) : Value());
        });
    };
    comboEdited(ComboDistrib, QStringLiteral("DISTRIB_ID"));
    comboEdited(ComboStorage, QStringLiteral("STORAGE_ID"));
    comboEdited(ComboType, QStringLiteral("INVOICE_TYPE_ID"));

    // The lines.
    m_grid = new kit::ui::DataGrid(this);
    m_grid->setObjectName(QStringLiteral("GridInvoice"));
    m_model = new kit::fb::TableModel(this);
    // The model works on the document's own table and not on a copy. After the document changes
    // its lines, the model has to be reloaded (see reloadGrid), and the table has to outlive the
    // model.
    m_model->setTable(&m_doc->lines());
    m_grid->setModel(m_model);
    // Two text lines per row ("Предыдущий документ" shows a price over a date) unless the user's
    // layout says otherwise.
    setGridRowHeight(m_grid, m_grid->font().pointSize() + 12);
    m_grid->installEventFilter(this);
    layout->addWidget(m_grid, 1);
    // Only the first index is used: the row comes from it, while the edited field is taken from
    // m_editedField, because the signal spans the whole row.
    connect(m_model, &QAbstractItemModel::dataChanged, this, [this](const QModelIndex& from, const QModelIndex&) {
        if (!m_filling)
            cellEdited(from.row(), from.column());
    });
    // Returning false makes the grid drop the value. This is the one point where the typed value
    // and its field name are known together, before dataChanged reports the row without saying
    // which cell was edited.
    m_grid->setBeforePostHook([this](kit::ui::EditEvent& edit) {
        // A value the line may not hold is refused here, before it reaches the line: the cell
        // keeps its old value and the user is told which line and why.
        if (const QString problem = EditedValueProblem(edit); !problem.isEmpty()) {
            // Queued because the hook runs inside the cell editor's commit; a modal window opened
            // here would start a nested event loop in the middle of it.
            QMetaObject::invokeMethod(this, [this, problem] { kit::ui::showWarning(problem, this); },
                                      Qt::QueuedConnection);
            return false;
        }
        // Left for cellEdited, which takes the name and clears it. It is set only for an accepted
        // value, so a refused edit does not leave a field name behind.
        m_editedField = edit.fieldName;
        return true;
    });
    // Builds the message for a value the grid itself turned down. A row outside the table is
    // ignored, since its name could not be read.
    m_grid->setEditRefusedHook([this](const kit::ui::EditEvent& edit) {
        if (edit.modelRow < 0 || edit.modelRow >= m_doc->lines().rowCount())
            return;
        const Value name = m_doc->lines().value(edit.modelRow, QStringLiteral("TRADE_NAME"));
        const QString where = LineWords(edit.modelRow, name.isNull() ? QString() : name.asString());
        // Titles carry their group before a bar, and only the last part is shown: "Цена|Розн."
        // becomes "Розн.". A title without a bar is taken whole.
        const QString title = m_grid->column(edit.column).title.section(QLatin1Char('|'), -1);
        const QString text = QStringLiteral("Значение «%1» не подходит для столбца «%2»: %3. Строка не изменена.")
                                 .arg(edit.value.toString().left(40), title, where);
        QMetaObject::invokeMethod(this, [this, text] { kit::ui::showWarning(text, this); }, Qt::QueuedConnection);
    });
    // Leaving a column runs the script's change hook even when nothing was typed in it. The grid
    // is reloaded only when the hook reports a change, which spares a model reset on every move
    // between cells.
    m_grid->setColumnExitHook([this](int modelRow, int column) {
        if (m_filling || m_doc->readOnly() || !m_script->hasText())
            return;
        const QString field = m_grid->column(column).fieldName;
        kit::ui::guarded([&] {
            QString refused;
            if (m_doc->RunChangeHook(modelRow, field, m_script.get(), &refused))
                reloadGrid(modelRow);
            if (!refused.isEmpty())
                kit::ui::showWarning(refused, this);
        }, this);
    });
    // One colour per row, the first matching rule wins: retail price above the maximum, then
    // expiry, then the vital mark. A line with retail 120 and maximum 100 is red even if it is
    // also expiring. The function is called while painting, so it only reads the table and
    // tolerates a row that is no longer there.
    m_grid->setRowStyle([this](int row) {
        kit::ui::CellStyle style;
        const kit::fb::MemTable& t = m_doc->lines();
        if (row < 0 || row >= t.rowCount())
            return style;
        const Value rozn = t.value(row, QStringLiteral("PRICE_ROZN"));
        const Value max = t.value(row, QStringLiteral("PRICE_MAX"));
        // Red only against a maximum that is set: PRICE_MAX 0 means the good has none.
        if (!rozn.isNull() && !max.isNull() && max.asDecimal() > kit::Decimal() && rozn.asDecimal() > max.asDecimal()) {
            style.background = QColor(250, 61, 95);
            style.foreground = QColor(Qt::white);
        } else if (IsExpiring(t.value(row, QStringLiteral("GDATE")).asDate(), QDate::currentDate(), m_expireMonths)) {
            style.background = QColor(246, 178, 184);
        } else if (t.value(row, QStringLiteral("GNVLS")).asInt64() != 0) {
            style.background = QColor(241, 225, 137);
        }
        return style;
    });

    // The lines menu.
    auto* deleteRow = new QAction(QStringLiteral("Удалить строку с товаром"), m_grid);
    // With this context Ctrl+Delete works while the focus is in the grid or in a widget inside it,
    // such as a cell editor, and leaves the key alone in the header's text controls.
    deleteRow->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Delete));
    deleteRow->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(deleteRow, &QAction::triggered, this, [this] { DeleteLine(true); });
    m_grid->addAction(deleteRow);
    // Qt builds the context menu from the actions added to the grid, so an action added to m_grid
    // appears in it without further code.
    m_grid->setContextMenuPolicy(Qt::ActionsContextMenu);
}

// The field names tie the columns to the document's line table and also steer the checks:
// EditedValueProblem recognises QNT, NDS, SUMMA_CONTRACT and names beginning with PRICE_. A new
// editable price column named otherwise would be taken without a price check. Titles with a common
// part before the bar belong to one group.
void TFormInvoice::buildColumns()
{
    using kit::ui::FooterKind;
    using kit::ui::GridColumn;
    auto col = [](const QString& field, const QString& title, int width, const QString& format = {},
                  bool readOnly = false) {
        GridColumn c;
        c.fieldName = field;
        c.title = title;
        c.width = width;
        c.displayFormat = format;
        c.readOnly = readOnly;
        return c;
    };
    QList<GridColumn> cols;
    cols << col(QStringLiteral("RecNo"), QStringLiteral("№"), 34, {}, true);
    // Read-only for typing: the name is changed through the button, where pickLocalName stores the
    // dictionary id, so a line's name and id cannot drift apart by hand editing.
    GridColumn trade = col(QStringLiteral("TRADE_NAME"), QStringLiteral("Препарат|Наименование"), 220, {}, true);
    trade.editButtons.append({QIcon(), QStringLiteral("…"), QStringLiteral("Справочник наименований"), nullptr,
                              [this](int row) { pickLocalName(row, false); }});
    cols << trade;
    GridColumn fabr = col(QStringLiteral("FABR_NAME"), QStringLiteral("Препарат|Производитель"), 150, {}, true);
    fabr.editButtons.append({QIcon(), QStringLiteral("…"), QStringLiteral("Справочник производителей"), nullptr,
                             [this](int row) { pickLocalName(row, true); }});
    cols << fabr;
    // Shown as a check box over a numeric field; the row colouring treats a value other than 0 as
    // set.
    GridColumn vital = col(QStringLiteral("GNVLS"), QStringLiteral("ЖНВЛС"), 62);
    vital.checkBoxes = true;
    cols << vital;
    cols << col(QStringLiteral("QNT"), QStringLiteral("Кол-во"), 60, QStringLiteral("0.000"));
    cols << col(QStringLiteral("UI_NAME"), QStringLiteral("Ед."), 36, {}, true);
    cols << col(QStringLiteral("FASOVKA"), QStringLiteral("Фасовка"), 70);
    cols << col(QStringLiteral("NDS"), QStringLiteral("НДС"), 40);
    cols << col(QStringLiteral("PRICE_IZG"), QStringLiteral("Цена|Изгот."), 70, QStringLiteral("0.00"));
    cols << col(QStringLiteral("PRICE_REESTR"), QStringLiteral("Цена|Реестр"), 70, QStringLiteral("0.00"));
    cols << col(QStringLiteral("PRICE_DISTR"), QStringLiteral("Цена|Пост. с НДС"), 80, QStringLiteral("0.00"));
    GridColumn distrSum = col(QStringLiteral("DISTR_SUM"), QStringLiteral("Сумма поставщика"), 90, QStringLiteral("0.00"), true);
    distrSum.footer = FooterKind::Sum;
    cols << distrSum;
    GridColumn nac = col(QStringLiteral("NACENKA"), QStringLiteral("Нац."), 56, QStringLiteral("0.00"), true);
    nac.footer = FooterKind::Average;
    cols << nac;
    cols << col(QStringLiteral("NacFromIzg"), QStringLiteral("Наценка ЖНВЛС"), 70, {}, true);
    // Can be typed or derived from the line's maximum by the button. Both ways end in the
    // document, but only the typed value passes EditedValueProblem.
    GridColumn rozn = col(QStringLiteral("PRICE_ROZN"), QStringLiteral("Цена|Розн."), 80, QStringLiteral("0.00"));
    rozn.editButtons.append({QIcon(), QStringLiteral("…"), QStringLiteral("Розничная цена от максимальной"), nullptr,
                             [this](int row) { retailFromMax(row); }});
    cols << rozn;
    cols << col(QStringLiteral("PRICE_MAX"), QStringLiteral("Цена|Макс."), 70, QStringLiteral("0.00"), true);
    cols << col(QStringLiteral("PriorDoc"), QStringLiteral("Предыдущий документ"), 110, {}, true);
    GridColumn roznSum = col(QStringLiteral("ROZN_SUM"), QStringLiteral("Сумма розничная"), 90, QStringLiteral("0.00"), true);
    roznSum.footer = FooterKind::Sum;
    cols << roznSum;
    cols << col(QStringLiteral("SERIES_TOVAR"), QStringLiteral("Серия"), 80);
    cols << col(QStringLiteral("GDATE"), QStringLiteral("Срок годности"), 80, QStringLiteral("dd.mm.yyyy"));
    cols << col(QStringLiteral("EAN13"), QStringLiteral("Штрих-код"), 100);
    cols << col(QStringLiteral("NUMGTD"), QStringLiteral("ГТД"), 100);
    cols << col(QStringLiteral("SERTIF"), QStringLiteral("Сертификат|Номер"), 100);
    cols << col(QStringLiteral("SERTDATE"), QStringLiteral("Сертификат|Действует до"), 80, QStringLiteral("dd.mm.yyyy"));
    cols << col(QStringLiteral("SERTGIVE"), QStringLiteral("Сертификат|Выдан"), 80, QStringLiteral("dd.mm.yyyy"));
    cols << col(QStringLiteral("SERTORG"), QStringLiteral("Сертификат|Кем выдан"), 120);
    cols << col(QStringLiteral("DATA_CONTRACT"), QStringLiteral("Контракт|Дата"), 80, QStringLiteral("dd.mm.yyyy"));
    cols << col(QStringLiteral("NUMBER_CONTRACT"), QStringLiteral("Контракт|Номер"), 80);
    cols << col(QStringLiteral("PRICE_CONTRACT"), QStringLiteral("Контракт|Цена"), 70, QStringLiteral("0.00"));
    cols << col(QStringLiteral("SUMMA_CONTRACT"), QStringLiteral("Контракт|Сумма"), 80, QStringLiteral("0.00"));
    cols << col(QStringLiteral("PRICE_IZG_WNDS"), QStringLiteral("Цена|Изгот. с НДС"), 80, QStringLiteral("0.00"), true);
    cols << col(QStringLiteral("PRICE_POST"), QStringLiteral("Цена|Первого пост."), 80, QStringLiteral("0.00"));
    cols << col(QStringLiteral("PRICE_DISTR_NO_NDS"), QStringLiteral("Цена|Пост. без НДС"), 80, QStringLiteral("0.00"));
    cols << col(QStringLiteral("DISCOUNT_PROC"), QStringLiteral("Скидка, %"), 60, QStringLiteral("0.00"));
    cols << col(QStringLiteral("SHELF_NAME"), QStringLiteral("Полка"), 80);
    m_grid->setColumns(cols);
}

// Has to run before showHeader, which looks the header's keys up in these lists. Clearing and
// refilling also drops entries that showHeader added for keys missing from the queries.
void TFormInvoice::fillPickLists()
{
    TDM& dm = *m_s.dm;
    m_filling = true;
    // The query has to give the key first and the text second. Keys are stored as qlonglong, the
    // same type showHeader searches with.
    auto fill = [&](QComboBox* c, const QString& sql) {
        c->clear();
        auto ds = dm.OpenQuery(sql);
        while (ds->next())
            c->addItem(ds->field(1).asString(), QVariant::fromValue<qlonglong>(ds->field(0).asInt64()));
    };
    // A distributor is keyed by its local ID, the row NAME_DISTRIB and the document exchange
    // read for DISTRIB_ID.
    fill(ComboDistrib, QStringLiteral(
        "SELECT K, T FROM (SELECT -P.ID AS K, ' ' || COALESCE(P.NAME_POINT, '') AS T FROM TBL_TORG_POINTS P "
        "UNION ALL SELECT D.ID, COALESCE(D.NAME_DISTRIB, '') || ' (' || COALESCE(D.CITY_DISTRIB, '') || ')' "
        "FROM TBL_DISTRIBS D) ORDER BY 2"));
    // The signs are the reverse of the supplier list: here a point has its positive id and a
    // distributor the negative one. Point 5 is 5 as a recipient but -5 as a supplier, so a key
    // from one list must not be used in the other without changing its sign.
    fill(ComboStorage, QStringLiteral(
        "SELECT K, T FROM (SELECT P.ID AS K, ' ' || COALESCE(P.NAME_POINT, '') AS T FROM TBL_TORG_POINTS P "
        "UNION ALL SELECT -D.ID, TRIM(COALESCE(D.NAME_DISTRIB, '')) || ' (' || COALESCE(D.CITY_DISTRIB, '') || ')' "
        "FROM TBL_DISTRIBS D) ORDER BY 2"));
    // Only the types marked for incoming documents are offered. A type the invoice already has but
    // the list lacks is added by showHeader under its stored name.
    fill(ComboType, QStringLiteral("SELECT ID, NAME_TYPE FROM TBL_NAKLAD_TYPES WHERE IN_PRIHOD = 1 ORDER BY NAME_TYPE"));
    m_filling = false;
}

// Called after edits and commands whether they succeeded or not, so a refused value disappears
// from its control and the document's value returns. It ends in applyState, because a command may
// have changed the state as well as the values.
void TFormInvoice::showHeader()
{
    m_filling = true;
    const InvoiceDocument& d = *m_doc;
    EditNumDoc->setText(d.header(QStringLiteral("NUM_DOC")).asString());
    setDate(EditDataDoc, d.header(QStringLiteral("DATA_DOC")));
    EditDistribNumDoc->setText(d.header(QStringLiteral("DISTRIB_NUM_DOC")).asString());
    setDate(EditDistribDataDoc, d.header(QStringLiteral("DISTRIB_DATA_DOC")));
    // A NULL sum is shown as "0,00"; other sums get a comma and two places, so 1234.5 reads
    // "1234,50".
    auto money = [](const Value& v) { return v.isNull() ? QStringLiteral("0,00") : v.asDecimal().toString(QLatin1Char(','), 2); };
    EditSumDistrib->setText(money(d.header(QStringLiteral("SUM_BY_DISTRIB"))));
    EditSumNds->setText(money(d.header(QStringLiteral("SUM_NDS_DISTRIB"))));
    // A key that is not in the list, for instance of a removed supplier, is added under the name
    // the header carries, so the invoice does not look as if it had none. If that name is empty
    // too, findData's -1 leaves the box without a selection.
    auto select = [&](QComboBox* c, const Value& key, const QString& nameIfMissing) {
        if (key.isNull()) {
            c->setCurrentIndex(-1);
            return;
        }
        int i = c->findData(QVariant::fromValue<qlonglong>(key.asInt64()));
        if (i < 0 && !nameIfMissing.isEmpty()) {
            c->addItem(nameIfMissing, QVariant::fromValue<qlonglong>(key.asInt64()));
            i = c->count() - 1;
        }
        c->setCurrentIndex(i);
    };
    select(ComboDistrib, d.header(QStringLiteral("DISTRIB_ID")), d.header(QStringLiteral("NAME_DISTRIB")).asString());
    select(ComboStorage, d.header(QStringLiteral("STORAGE_ID")), d.header(QStringLiteral("NAME_POINT")).asString());
    select(ComboType, d.header(QStringLiteral("INVOICE_TYPE_ID")), d.header(QStringLiteral("NAME_TYPE")).asString());
    m_filling = false;
    applyState();
}

// The single place where the document's state is turned into what the window allows. It does not
// change the document, so it may be called at any time once the invoice is open.
void TFormInvoice::applyState()
{
    const int state = m_doc->state();
    LabelState->setProperty("tag", state);
    // The comparison relies on the three states being consecutive in the order creating, saved,
    // posted; onShow's test against StateSaved relies on the same order.
    if (state >= StateCreating && state <= StatePosted) {
        LabelState->setText(InvoiceStateText(state));
        QPalette p = LabelState->palette();
        p.setColor(QPalette::WindowText, stateColour(state));
        LabelState->setPalette(p);
    }
    LabelOwner->setText(m_doc->header(QStringLiteral("OWNER_NAME")).asString());
    const bool ro = state == StatePosted;
    m_grid->setGridReadOnly(ro);
    for (QWidget* w : std::initializer_list<QWidget*>{ToolButtonSave, ToolButtonRecalc, ToolButtonAdd, ComboDistrib,
                                                      ComboStorage, ComboType, ButtonCalcOptSum})
        w->setEnabled(!ro);
    // Needs a line to delete as well as an editable invoice. reloadGrid sets the button by the
    // same rule, because the number of lines changes without the state changing.
    ToolButtonDel->setEnabled(!ro && m_doc->lines().rowCount() > 0);
    for (QLineEdit* e : {EditNumDoc, EditDistribNumDoc, EditSumDistrib, EditSumNds})
        e->setReadOnly(ro);
    EditDataDoc->setReadOnly(ro);
    EditDistribDataDoc->setReadOnly(ro);
    // Exactly one of the two commands is visible, so an invoice cannot be offered for posting
    // twice.
    MenuItemHold->setVisible(!ro);
    MenuItemResetHold->setVisible(ro);
    MenuItemSales->setEnabled(ro);
    // Importing saves and adds lines: a posted invoice takes neither.
    MenuItemImport->setEnabled(!ro);
}

// Reads the template folder anew each time, so templates added while the program runs appear the
// next time the window is shown.
void TFormInvoice::rebuildLabelsMenu()
{
    m_labelsMenu->clear();
    // The earlier result is dropped first. Without this, a path left from a time with one template
    // would keep the button printing it after a second one was added.
    m_singleLabel.clear();
    btnEtiketkaSelect->setMenu(nullptr);
    const QDir forms(QDir(m_s.programDir).filePath(QStringLiteral("Forms")));
    const QStringList files = forms.entryList({QStringLiteral("Этикетка_*.fr3")}, QDir::Files, QDir::Name);
    btnEtiketkaSelect->setEnabled(!files.isEmpty());
    if (files.isEmpty()) {
        btnEtiketkaSelect->setToolTip(QStringLiteral("Нет шаблонов этикеток в папке Forms"));
        return;
    }
    btnEtiketkaSelect->setToolTip(QString());
    if (files.size() == 1) {
        m_singleLabel = forms.filePath(files.first());
        return;
    }
    for (const QString& f : files) {
        // Cuts the common prefix and the last extension only: "Этикетка_30.20.fr3" is listed as
        // "30.20", because completeBaseName keeps the inner dots.
        QString name = QFileInfo(f).completeBaseName().mid(QStringLiteral("Этикетка_").size());
        const QString path = forms.filePath(f);
        m_labelsMenu->addAction(name, this, [this, path] { PrintLabels(path); });
    }
    btnEtiketkaSelect->setMenu(m_labelsMenu);
    // In this mode Qt opens the menu from the arrow only; a press on the button itself still sends
    // clicked, which the handler in buildControls answers by showing the menu.
    btnEtiketkaSelect->setPopupMode(QToolButton::MenuButtonPopup);
}

// Without settings the dialog, the document and the expiry period keep the values they had.
void TFormInvoice::copySettingsToDialog()
{
    ProgramSettings* s = settings();
    if (!s)
        return;
    frmSetRoznNac().SetFromSettings(s->roznNac(), s->roznNac0(), s->roznNac10(), s->roznNac18(), s->roundPriceTo());
    m_doc->setMarkupFromIzgWithVat(s->markupFromManufacturerPriceWithVat());
    // A period of 0 or less counts as not set and gives the default, so expiry colouring is not
    // switched off by an empty setting.
    m_expireMonths = s->expireDateMonths() > 0 ? s->expireDateMonths() : DefaultExpireMonths;
}

// An embedded window becomes visible again without passing through the whole of onShow, so the
// label templates are refreshed here. Spontaneous events come from the window system, for example
// on restoring a minimised window, and do not need it.
void TFormInvoice::showEvent(QShowEvent* event)
{
    kit::ui::Form::showEvent(event);
    if (isEmbedded() && !event->spontaneous())
        kit::ui::guarded([this] { rebuildLabelsMenu(); }, this);
}

// Settings and pick lists come before the document, since opening and showing it use them. Then
// follow the header, the script, the prices and a last grid reload that shows what the price pass
// changed. An exception at a step skips the remaining ones.
void TFormInvoice::onShow()
{
    kit::ui::guarded([this] {
        kit::ui::AppStartCursor busy;
        rebuildLabelsMenu();
        copySettingsToDialog();
        fillPickLists();
        {
            // The model is refilled: its change signals are no edits of the user.
            m_filling = true;
            // Clears the flag when the block is left in whatever way. If Open threw and the flag
            // stayed set, the window would ignore later edits.
            struct Reset {
                bool& flag;
                ~Reset() { flag = false; }
            } reset{m_filling};
            // A window opened for a new invoice is titled by its number once saved.
            if (m_id == 0)
                m_titleBySave = true;
            m_doc->Open(m_id);
            // For a new invoice Open starts with 0 and the document supplies the id. Keeping it
            // means that a second showing opens the same invoice instead of making another.
            m_id = m_doc->id();
            m_model->reload();
        }
        showHeader();
        // A posted invoice is read-only and needs no script; TakeBackPosting loads it when the
        // invoice becomes editable again.
        if (m_doc->state() != StatePosted)
            LoadPricingScript();
        // An invoice not yet saved goes through the pass that names and prices its lines; later
        // openings only load the previous prices and leave the stored ones alone.
        if (m_doc->state() < StateSaved)
            firstOpening();
        else
            m_doc->LoadPreviousPrices();
        reloadGrid();
    }, this);
}

// Builds a new script object instead of updating the old one, so no state of an earlier run is
// carried over. The supplier and the pharmacy name are taken at this moment: after a change of
// supplier the script sees the new one only once this runs again, as it does in Recalc.
void TFormInvoice::LoadPricingScript()
{
    ProgramSettings* s = settings();
    PricingScript::Environment env;
    env.markups = [] { return frmSetRoznNac().markups(); };
    env.lines = &m_doc->lines();
    env.currentRow = [this] { return m_doc->currentRow(); };
    env.aptName = s ? s->nameApt() : QString();
    env.distribId = m_doc->header(QStringLiteral("DISTRIB_ID")).asInt();
    env.timeLimitMs = ScriptTimeLimitMs(*m_s.dm);
    m_script = std::make_unique<PricingScript>(env);
    m_script->Load(m_s.programDir, s ? s->calcNaklad() : QString());
}

// Runs the document's pass over the lines with a progress window. The naming session is optional:
// without a factory, or when it returns nothing, the callbacks skip the naming steps and the pass
// itself still runs. On an exception the session is destroyed before the progress window, as it is
// declared later.
void TFormInvoice::firstOpening()
{
    TfrmDBOpening splash(m_s.dm->ProgramVersion, QString(), nullptr);
    splash.setWindowFlag(Qt::WindowStaysOnTopHint);
    splash.setStatus(msg::Counting);
    // At least 1, so that an invoice without lines does not give the bar an empty range.
    splash.setProgress(0, std::max(1, m_doc->lines().rowCount()));
    splash.show();
    std::unique_ptr<IFirstOpeningSession> session;
    if (m_s.firstOpeningSession)
        session = m_s.firstOpeningSession(m_doc->transaction());
    IFirstOpeningSession* names = session.get();
    // The document drives the loop and calls back with the line id for naming, with the position
    // for the progress, and once when the names are done. The progress callback is mutable because
    // it keeps its timer between calls.
    m_doc->FirstOpeningPass(
        m_script.get(), [names](qint64 lineId) { if (names) names->nameStep(lineId); },
        [&splash, shown = QElapsedTimer()](int position, int count) mutable {
            // The bar is painted at once on every change: a few times a second is what the eye
            // follows, and a line takes far less.
            if (shown.isValid() && shown.elapsed() < 50 && position < count)
                return;
            shown.start();
            splash.setProgress(position, count);
            // Lets the progress window repaint while this thread is busy with the pass. Other
            // waiting events are delivered here as well, so a handler may run before the pass has
            // ended.
            QCoreApplication::processEvents();
        },
        [names] { if (names) names->namesDone(); });
    // Ended explicitly before the progress window is hidden, so the time the session takes to
    // close is still covered by it.
    session.reset();
    splash.hide();
}

// Resets the model and puts the cursor back, since a reset loses the current cell. A negative
// keepRow means the current row, which has to be read before the reload.
void TFormInvoice::reloadGrid(int keepRow)
{
    const int row = keepRow >= 0 ? keepRow : currentRow();
    const int column = m_grid->currentIndex().isValid() ? m_grid->currentIndex().column() : 0;
    m_filling = true;
    m_model->reload();
    m_filling = false;
    m_grid->refreshFooters();
    if (m_doc->lines().rowCount() > 0) {
        // The row may be gone: after deleting row 5, the last of rows 0 to 5, the cursor goes to
        // row 4. The value is a model row and is turned into a view row for the index, because the
        // two differ when the grid is sorted.
        const int r = std::clamp(row, 0, m_doc->lines().rowCount() - 1);
        m_grid->setCurrentIndex(m_grid->model()->index(m_grid->viewRow(r), std::max(0, column)));
    }
    ToolButtonDel->setEnabled(!m_doc->readOnly() && m_doc->lines().rowCount() > 0);
    m_grid->viewport()->update();
}

// A row of the document's table, not a position on the screen; it may be negative when no cell is
// current, so callers test it.
int TFormInvoice::currentRow() const
{
    return m_grid->currentModelRow();
}

// The header is shown again even when EditHeader threw, which puts the old value back into the
// control. The guard makes it harmless to call from signals that fire while showHeader is filling.
void TFormInvoice::headerEdited(const QString& field, const Value& value)
{
    if (m_filling || m_doc->readOnly())
        return;
    kit::ui::guarded([&] { m_doc->EditHeader(field, value); }, this);
    showHeader();
}

// For work that runs inside another widget's handler: an error is caught at once, so it does not
// unwind through that handler, and reported from the event loop later. An unanswered prompt is the
// exception and passes straight on to the caller.
void TFormInvoice::deferredGuarded(const std::function<void()>& work)
{
    try {
        work();
    } catch (const kit::ui::UnansweredPrompt&) {
        throw;
    } catch (const std::exception&) {
        // The exception_ptr keeps the exception alive after this handler ends. The queued call
        // throws it again to reach it with its real type, which a copy taken as std::exception
        // would lose.
        const std::exception_ptr error = std::current_exception();
        QMetaObject::invokeMethod(this, [this, error] {
            try {
                std::rethrow_exception(error);
            } catch (const std::exception& e) {
                kit::ui::reportException(e, this);
            }
        }, Qt::QueuedConnection);
    }
}

// Returns the message for the user, or an empty string when the value may be stored. Fields other
// than quantity, prices and VAT are not judged here. The value is still the raw one from the
// editor, so it may be a Decimal, text or nothing.
QString TFormInvoice::EditedValueProblem(const kit::ui::EditEvent& edit) const
{
    if (edit.modelRow < 0 || edit.modelRow >= m_doc->lines().rowCount())
        return {};
    const QString field = edit.fieldName;
    const bool quantity = field == QLatin1String("QNT");
    // Covers the price columns by their prefix, so a new PRICE_ column is checked without a change
    // here. The contract sum has a different name but follows the same limits.
    const bool price = field.startsWith(QLatin1String("PRICE_")) || field == QLatin1String("SUMMA_CONTRACT");
    const bool vat = field == QLatin1String("NDS");
    if (!quantity && !price && !vat)
        return {};
    // Stays empty both for a cleared cell and for text that is no number; the branches below tell
    // the two apart by looking at edit.value again. In text a comma counts as the decimal point,
    // so "12,5" is read as 12.5.
    std::optional<kit::Decimal> v;
    if (edit.value.metaType() == QMetaType::fromType<kit::Decimal>())
        v = edit.value.value<kit::Decimal>();
    else if (edit.value.isValid() && !edit.value.isNull())
        v = kit::Decimal::tryParse(edit.value.toString().trimmed().replace(QLatin1Char(','), QLatin1Char('.')));
    const Value name = m_doc->lines().value(edit.modelRow, QStringLiteral("TRADE_NAME"));
    const QString where = LineWords(edit.modelRow, name.isNull() ? QString() : name.asString());
    if (vat) {
        // The rate is a whole percent: the column would cut "2.5" to 2 without a word.
        const bool cleared = !edit.value.isValid() || edit.value.isNull() || edit.value.toString().trimmed().isEmpty();
        // A cleared rate is accepted. Otherwise 0, 10 and 100 pass, 2.5 fails because rounding
        // changes it, and -1 and 101 fail on the range.
        if (cleared || (v && v->withScaleRounded(0) == *v && !v->isNegative() && *v <= kit::Decimal::fromInt(100)))
            return {};
        return QStringLiteral("Ставка НДС «%1» не подходит (нужно целое число от 0 до 100): %2. Строка не изменена.")
            .arg(edit.value.toString().left(40), where);
    }
    // Passing true refuses 0 as well, and a cleared quantity is refused because v is empty. So 0.5
    // passes, while 0 and 1.00005 do not, the latter having more than four decimal places.
    if (quantity) {
        const QString p = QuantityProblem(v, true);
        return p.isEmpty() ? QString() : QStringLiteral("Количество %1: %2. Строка не изменена.").arg(p, where);
    }
    if (!v && (!edit.value.isValid() || edit.value.isNull()))
        return {};   // a cleared price is stored as 0
    // Text that is no number arrives here as an empty v and is refused. 12.34 passes and 12.345 is
    // refused as finer than a kopeck.
    const QString p = PriceProblem(v);
    return p.isEmpty() ? QString() : QStringLiteral("Цена %1: %2. Строка не изменена.").arg(p, where);
}

// Handles an accepted cell value: the script's change hook runs first and the line is posted after
// it, so what the script calculated is stored together with what the user typed. The value is
// already in the line table at this point.
void TFormInvoice::cellEdited(int row, int column)
{
    if (m_doc->readOnly() || row < 0)
        return;
    Q_UNUSED(column);
    // The model reports the whole row; the grid's edit said which field it was.
    const QString field = m_editedField;
    // Cleared at once, so a later change signal that does not come from a typed value is not taken
    // for another edit of this field; with an empty name the hook is skipped and the line only
    // posted.
    m_editedField.clear();
    // This runs inside the cell editor's own commit: an error is told once the editor is closed.
    deferredGuarded([&] {
        // The script environment asks the document for its current row, so this has to be set
        // before the hook runs or the script would work on another line.
        m_doc->setCurrentRow(row);
        if (!m_inChangeHook && m_script->hasText() && !field.isEmpty()) {
            // If the script's own changes are reported back here, the flag stops the hook from
            // starting itself again; the nested call just posts the line.
            m_inChangeHook = true;
            struct Reset {
                bool& flag;
                ~Reset() { flag = false; }
            } reset{m_inChangeHook};
            // A refusal by the hook is a message, not an exception, so the line is still posted
            // below and the user's value is kept.
            QString refused;
            m_doc->RunChangeHook(row, field, m_script.get(), &refused);
            if (!refused.isEmpty())
                QMetaObject::invokeMethod(this, [this, refused] { kit::ui::showWarning(refused, this); },
                                          Qt::QueuedConnection);
        }
        m_doc->PostLine(row);
        if (m_doc->state() == StateCreating)
            showHeader();
    });
    // Resetting the model now would pull the row from under the editor that is still committing,
    // so the reload waits for the event loop. It is queued even after an error, to show what the
    // line really holds.
    QMetaObject::invokeMethod(this, [this, row] { reloadGrid(row); }, Qt::QueuedConnection);
}

// Returns true only when the document was saved; canClose relies on this to keep the window open
// after a failure. fromControl is true for the button and false on closing, where no export
// follows.
bool TFormInvoice::ToolButtonSaveClick(bool fromControl)
{
    // Writes the value of an open cell editor first, so that the command does not work on the old
    // one. False means the value was refused, and the command stops.
    if (!m_grid->commitEdit())
        return false;
    bool ok = false;
    kit::ui::guarded([&] {
        kit::ui::AppStartCursor busy;
        m_doc->Save();
        // Set right after Save, before the export: a failed export does not make the saved invoice
        // count as unsaved.
        ok = true;
        if (m_titleBySave)
            setCaption(QStringLiteral("Приходная накладная №%1").arg(m_doc->header(QStringLiteral("NUM_DOC")).asString()));
        ProgramSettings* s = settings();
        // Needs the automatic export switched on and at least one destination; with neither the
        // server nor a file chosen there is nothing to send.
        if (fromControl && s && s->autoExportInvoiceOnSave() && (s->exportInvoiceToServer() || s->exportInvoiceToFile()))
            SendInvoice(s->exportInvoiceToServer(), s->exportInvoiceToFile());
    }, this);
    showHeader();
    return ok;
}

// Prices the lines with the dialog's markups and the script; the argument is handed on to
// PriceLines. Warnings come back as text and do not undo the pricing, so they are shown after the
// grid already has the new prices.
void TFormInvoice::RecalcRetailPrices(double argument)
{
    kit::ui::guarded([&] {
        kit::ui::AppStartCursor busy;
        m_grid->setUpdatesEnabled(false);
        // Turns painting on again when the block is left, also by an exception; otherwise the grid
        // would stay frozen after an error.
        struct Resume {
            QWidget* w;
            ~Resume() { w->setUpdatesEnabled(true); }
        } resume{m_grid};
        const QString warnings = m_doc->PriceLines(frmSetRoznNac().markups(), m_script.get(), argument);
        reloadGrid(0);
        showHeader();
        if (!warnings.isEmpty())
            kit::ui::showWarning(PricingWarningText(warnings), this);
    }, this);
}

// The script is loaded anew before each pricing, which picks up a changed supplier or setting. If
// loading fails, apply stays false and the lines are not touched; the same holds when the dialog
// is cancelled.
void TFormInvoice::Recalc()
{
    if (!m_grid->commitEdit())
        return;
    if (m_doc->readOnly())
        return;
    bool apply = false;
    kit::ui::guarded([&] {
        LoadPricingScript();
        apply = frmSetRoznNac().showModal() == kit::ui::ModalOk;
    }, this);
    if (!apply)
        return;
    // The dialog's vital markup goes to "CalcRoznPrice", as the invoice loader passes it.
    RecalcRetailPrices(frmSetRoznNac().markups().vital.toDouble());
}

// The open cell is committed before the question, so the clerk confirms the invoice as it will be
// posted.
void TFormInvoice::PostInvoice()
{
    if (!m_grid->commitEdit())
        return;
    if (m_doc->readOnly())
        return;
    if (kit::ui::ask(msg::PostQuestion, kit::ui::Button::Yes | kit::ui::Button::No, kit::ui::Button::None, this)
        != kit::ui::Button::Yes)
        return;
    bool ok = false;
    kit::ui::guarded([&] {
        kit::ui::AppStartCursor busy;
        m_doc->Post();
        ok = true;
    }, this);
    // Runs after a failure too, so the commands and the state label follow what the document holds
    // now. Export and the closing message come only after success.
    showHeader();
    if (!ok)
        return;
    ProgramSettings* s = settings();
    // Unlike saving, posting does not ask for the automatic export setting; one chosen destination
    // is enough.
    if (s && (s->exportInvoiceToServer() || s->exportInvoiceToFile()))
        SendInvoice(s->exportInvoiceToServer(), s->exportInvoiceToFile());
    kit::ui::showInfo(msg::Done, this);
}

// Has three outcomes: TakeBack returning false means that sales exist and gives a warning; an
// exception leaves both flags false, so guarded alone deals with it; success makes the invoice
// editable.
void TFormInvoice::TakeBackPosting()
{
    bool ok = false;
    bool refused = false;
    kit::ui::guarded([&] {
        kit::ui::AppStartCursor busy;
        refused = !m_doc->TakeBack();
        ok = !refused;
    }, this);
    showHeader();
    if (refused)
        kit::ui::showWarning(invoice_doc_msg::SalesExist, this);
    else if (ok) {
        // An invoice opened as posted had no script loaded by onShow, so without this its lines
        // could be edited but the change hook would not run.
        kit::ui::guarded([this] { LoadPricingScript(); }, this);
        kit::ui::showInfo(msg::Done, this);
    }
}

// Called by the save and post commands after their own work, with the destinations from the
// settings. Errors are handled in its own guarded call and do not reach the caller.
void TFormInvoice::SendInvoice(bool toServer, bool toFile)
{
    if (!m_grid->commitEdit())
        return;
    // The invoice is sent to its recipient, so NULL and 0 are both stopped here with a message
    // before the document is asked to send.
    const Value storage = m_doc->header(QStringLiteral("STORAGE_ID"));
    if (storage.isNull() || storage.asInt64() == 0) {
        kit::ui::showWarning(invoice_doc_msg::NoReceiver, this);
        return;
    }
    bool ok = false;
    kit::ui::guarded([&] {
        kit::ui::AppStartCursor busy;
        if (m_s.markSession)
            m_s.markSession(12);
        ok = m_doc->Send(toServer, toFile) == InvoiceDocument::SendResult::Sent;
    }, this);
    showHeader();
    if (ok)
        kit::ui::showInfo(msg::SendDone, this);
}

// Reads a file chosen by the clerk into the open invoice. The posted state is checked here
// although the menu item is disabled for it, so a call from elsewhere gets an explanation too.
void TFormInvoice::ImportInvoice()
{
    if (!m_grid->commitEdit())
        return;
    if (m_doc->readOnly()) {
        kit::ui::showWarning(msg::ImportPosted, this);
        return;
    }
    const kit::ui::FileAnswer file = kit::ui::openFile(QStringLiteral("Импортировать накладную"), msg::ImportFilter);
    if (file.path.isEmpty())
        return;
    kit::ui::guarded([&] {
        QFile f(file.path);
        if (!f.open(QIODevice::ReadOnly))
            throw std::runtime_error(QStringLiteral("Не удалось открыть файл %1").arg(file.path).toStdString());
        // Checked before readAll, so an oversized file is not loaded into memory. A file of
        // exactly 16 MB is still accepted.
        if (f.size() > MaxImportFileBytes)
            throw std::runtime_error(QStringLiteral("Файл «%1» не загружен: он больше %2 МБ, накладная такого размера "
                                                    "не загружается.")
                                         .arg(QFileInfo(file.path).fileName())
                                         .arg(MaxImportFileBytes / (1024 * 1024))
                                         .toStdString());
        kit::ui::AppStartCursor busy;
        // Puts the file name and the reason into one message. The first letter of the reason is
        // lowered because it is inserted into another text; an empty reason is left alone, since
        // it has no first letter.
        const auto refused = [&](QString why) {
            if (!why.isEmpty())
                why[0] = why[0].toLower();
            return std::runtime_error(
                msg::ImportRefused.arg(QFileInfo(file.path).fileName(), why).toStdString());
        };
        try {
            m_doc->Import(f.readAll());
        } catch (const kit::fb::Error& e) {
            // A lost connection leaves unchanged, because a throw from one handler is not caught
            // by the next handler of the same try. Other engine errors get their text from
            // EngineErrorReason instead of what().
            if (e.isLostConnection())
                throw;   // the data module's own question about reconnecting
            throw refused(core::EngineErrorReason(e));
        } catch (const std::exception& e) {
            throw refused(QString::fromUtf8(e.what()));
        }
        reloadGrid();
        showHeader();
    }, this);
}

// Adds the line first and settles its name afterwards: the platform's spelling if it can be
// fetched, otherwise the name the user picked. Without a pickTradeName service there is nothing to
// choose from and the command does nothing.
void TFormInvoice::AddLine()
{
    if (!m_grid->commitEdit())
        return;
    if (m_doc->readOnly() || !m_s.pickTradeName)
        return;
    kit::ui::guarded([&] {
        const PickedName picked = m_s.pickTradeName(this);
        const int tradeId = picked.id;
        // An id of 0 or less means that no name was chosen.
        if (tradeId <= 0)
            return;
        m_doc->AddLine(tradeId);
        if (m_s.fetchTradeName) {
            // The name as the platform spells it; a failed fetch leaves the chosen name below.
            try {
                m_s.fetchTradeName(tradeId);
            } catch (const std::exception&) {
            }
        }
        // A name the platform's dictionary did not give (a catalogue name it has just numbered)
        // is kept as the user chose it, so that the line is not left without a name.
        if (!picked.name.trimmed().isEmpty()
            && m_s.dm->QueryValue(QStringLiteral("SELECT COUNT(*) FROM TBL_TRADE_NAME WHERE SERVER_ID = :ID "
                                                 "AND TRIM(COALESCE(TRADE_NAME, '')) <> ''"),
                                  {{QStringLiteral("ID"), tradeId}})
                       .asInt64()
                   == 0)
            m_s.dm->AddUpdateTradeName(tradeId, picked.name.trimmed().left(250));
        // The name may have reached the dictionary only after the line was added, so the lines are
        // read again before the grid shows them. The cursor then goes to the last line.
        m_doc->ReloadLines();
        reloadGrid(m_doc->lines().rowCount() - 1);
        showHeader();
    }, this);
}

// askCurrent is true for the grid's shortcut and menu, where the question has No as its default so
// that a stray Enter deletes nothing. The toolbar button passes false and asks without a default.
void TFormInvoice::DeleteLine(bool askCurrent)
{
    if (!m_grid->commitEdit())
        return;
    // Taken once, after the commit and before the question, so the line deleted is the one that
    // was current when the command was given.
    const int row = currentRow();
    if (m_doc->readOnly() || row < 0 || m_doc->lines().rowCount() == 0)
        return;
    bool yes = false;
    if (askCurrent) {
        kit::ui::MessageRequest r;
        r.caption = QStringLiteral("Предупреждение");
        r.text = msg::DeleteCurrent;
        r.icon = kit::ui::Icon::Warning;
        r.buttons = kit::ui::Button::Yes | kit::ui::Button::No;
        r.defaultButton = kit::ui::Button::No;
        r.parent = this;
        yes = kit::ui::message(r) == kit::ui::Button::Yes;
    } else {
        yes = kit::ui::ask(msg::DeleteSelected, kit::ui::Button::Yes | kit::ui::Button::No, kit::ui::Button::None, this)
              == kit::ui::Button::Yes;
    }
    if (!yes)
        return;
    kit::ui::guarded([&] {
        m_doc->DeleteLine(row);
        // While the invoice is being created, the supplier's sums follow its lines. Once saved
        // they are left as they are, and RecalcSums is the way to bring them up to date.
        if (m_doc->state() == StateCreating)
            m_doc->RecalcSupplierSums();
        // The next line has moved up into this row number, so the cursor stays in place; after
        // deleting the last line reloadGrid moves it one up.
        reloadGrid(row);
        showHeader();
    }, this);
}

// The row is remembered before the recalculation, so the cursor returns to the same line after the
// grid is reset.
void TFormInvoice::RecalcSums()
{
    if (!m_grid->commitEdit())
        return;
    if (m_doc->readOnly())
        return;
    const int row = currentRow();
    kit::ui::guarded([&] {
        m_doc->RecalcSupplierSums();
        showHeader();
        reloadGrid(row);
    }, this);
}

// The service works in the document's own transaction and so sees its changes that are not
// committed yet. It is given only the transaction and the id, not the table in memory, so the
// lines are read again afterwards.
void TFormInvoice::ToStandard()
{
    if (!m_s.toStandard) {
        kit::ui::showWarning(QStringLiteral("Приведение к стандартным наименованиям недоступно без связи с сервером."), this);
        return;
    }
    kit::ui::guarded([&] {
        m_s.toStandard(m_doc->transaction(), m_doc->id());
        m_doc->ReloadLines();
        reloadGrid();
    }, this);
}

void TFormInvoice::ShowSalesJournal()
{
    const BackOfficeLinks* l = links();
    if (!l || !l->showSalesJournal) {
        kit::ui::showInfo(msg::SalesNotBuilt, this);
        return;
    }
    kit::ui::guarded([&] {
        l->showSalesJournal(this, m_doc->id(), m_doc->header(QStringLiteral("NUM_DOC")).asString(),
                            m_doc->header(QStringLiteral("DATA_DOC")).asDate());
    }, this);
}

// Hands over the lines as the grid's model holds them, with copies of the header values, so the
// printing code does not need the document itself.
void TFormInvoice::PrintLabels(const QString& templatePath)
{
    const BackOfficeLinks* l = links();
    if (!l || !l->printInvoiceLabels) {
        kit::ui::showInfo(msg::LabelsNotBuilt, this);
        return;
    }
    kit::ui::guarded([&] {
        InvoiceLabels labels;
        labels.lines = kit::report::TableSource::fromModel(QStringLiteral("Этикетки для печати"), *m_model);
        labels.supplierName = m_doc->header(QStringLiteral("NAME_DISTRIB")).asString();
        labels.distribNumDoc = m_doc->header(QStringLiteral("DISTRIB_NUM_DOC")).asString();
        labels.distribDataDoc = m_doc->header(QStringLiteral("DISTRIB_DATA_DOC")).asDate();
        labels.numDoc = m_doc->header(QStringLiteral("NUM_DOC")).asString();
        labels.dataDoc = m_doc->header(QStringLiteral("DATA_DOC")).asDate();
        labels.templatePath = templatePath;
        l->printInvoiceLabels(this, labels);
    }, this);
}

// Serves both the trade name and the producer buttons. The search starts from the first word of
// the present name: "Аспирин табл. 500" looks for "Аспирин". An empty name opens the picker with
// an empty search.
void TFormInvoice::pickLocalName(int row, bool producer)
{
    if (m_doc->readOnly() || row < 0 || row >= m_doc->lines().rowCount())
        return;
    const QString name = m_doc->lines().value(row, producer ? QStringLiteral("FABR_NAME") : QStringLiteral("TRADE_NAME")).asString();
    const QString search = name.section(QLatin1Char(' '), 0, 0);
    kit::ui::guarded([&] {
        std::unique_ptr<TNameDictionaryPicker> picker;
        if (producer)
            picker = std::make_unique<TFormProducer>(*m_s.dm, search, this);
        else
            picker = std::make_unique<TFormTradeNames>(*m_s.dm, search, this);
        if (picker->showModal() != kit::ui::ModalOk || picker->serverId() <= 0)
            return;
        // The line holds the platform's id of the name, as the picker gives it.
        m_doc->lines().setValue(row, producer ? QStringLiteral("FABR_NAME_ID") : QStringLiteral("TRADE_NAME_ID"),
                                Value(qlonglong(picker->serverId())));
        // Only the id was changed in memory. The line is posted with it and then read again, which
        // replaces the old name shown beside the new id.
        m_doc->PostLine(row);
        m_doc->ReloadLines();
        reloadGrid(row);
    }, this);
}

// The calculation belongs to the document; the window only keeps a posted invoice out and shows
// the result on the same row.
void TFormInvoice::retailFromMax(int row)
{
    if (m_doc->readOnly())
        return;
    kit::ui::guarded([&] {
        m_doc->RetailFromMax(row);
        reloadGrid(row);
    }, this);
}

// An id of 0 or less, or one rowOfLine does not find, leads to the first line, so a link to a line
// deleted since still opens the invoice.
void TFormInvoice::GoToLine(int lineId)
{
    const int row = lineId > 0 ? m_doc->rowOfLine(lineId) : 0;
    reloadGrid(row >= 0 ? row : 0);
    m_grid->setFocus();
}

// The open editor is committed first, because its value may be the very change that makes the
// document modified. Yes closes only if the save succeeded, No reverts the changes and closes, and
// Cancel keeps the window open.
bool TFormInvoice::canClose()
{
    if (m_grid && !m_grid->commitEdit())
        return false;
    if (!m_doc || !m_doc->modified())
        return true;
    const kit::ui::Button b = kit::ui::ask(msg::CloseQuestion,
                                           kit::ui::Button::Yes | kit::ui::Button::No | kit::ui::Button::Cancel,
                                           kit::ui::Button::None, this);
    if (b == kit::ui::Button::Yes)
        return ToolButtonSaveClick(false);
    if (b == kit::ui::Button::No) {
        kit::ui::guarded([this] { m_doc->Revert(); }, this);
        return true;
    }
    return false;
}

// Gives a report two sets: the lines from the grid's model and a header set with exactly one row.
void TFormInvoice::AddReportDataSets(kit::report::Report& report)
{
    report.addDataSet(kit::report::TableSource::fromModel(ReportMainDataSetName(), *m_model));
    auto header = std::make_shared<kit::report::TableSource>(
        QStringLiteral("Заголовок накладной"),
        QStringList{QStringLiteral("ID"), QStringLiteral("NUM_DOC"), QStringLiteral("DATA_DOC"), QStringLiteral("NAME_DISTRIB"),
                    QStringLiteral("NAME_POINT"), QStringLiteral("DISTRIB_NUM_DOC"), QStringLiteral("DISTRIB_DATA_DOC"),
                    QStringLiteral("SUM_BY_DISTRIB"), QStringLiteral("SUM_NDS_DISTRIB"), QStringLiteral("SUM_ROZN"),
                    QStringLiteral("STATUS_NAKLAD"), QStringLiteral("OWNER_NAME"), QStringLiteral("NAME_TYPE")});
    // The values are read by the set's own field list, so names and values keep the same order
    // when a field is added above.
    QVector<QVariant> row;
    for (const QString& f : header->fieldNames())
        row << m_doc->header(f).toVariant();
    header->appendRow(row);
    report.addDataSet(header);
}

// Templates may use the Latin or the Russian name of a value; "Основание" exists in Russian only.
// An empty result means the name is not one of this window's, which differs from a known value
// that is empty.
std::optional<QVariant> TFormInvoice::ReportVariable(const QString& name)
{
    auto h = [this](const char* f) { return m_doc->header(QLatin1String(f)); };
    if (name == QLatin1String("NameDistrib") || name == QStringLiteral("Поставщик"))
        return QVariant(h("NAME_DISTRIB").asString());
    if (name == QLatin1String("DistribNumDoc") || name == QStringLiteral("Номер поставщика"))
        return QVariant(h("DISTRIB_NUM_DOC").asString());
    if (name == QLatin1String("DistribDataDoc") || name == QStringLiteral("Дата поставщика"))
        return QVariant(h("DISTRIB_DATA_DOC").asDate());
    if (name == QLatin1String("NumDoc") || name == QStringLiteral("Номер документа"))
        return QVariant(h("NUM_DOC").asString());
    if (name == QLatin1String("DataDoc") || name == QStringLiteral("Дата документа"))
        return QVariant(h("DATA_DOC").asDate());
    if (name == QStringLiteral("Основание"))
        return QVariant(h("NAME_TYPE").asString());
    return std::nullopt;
}

// Watches the key presses of m_grid only. Returning true keeps Enter from the grid's own handling,
// also in the last column, where the cursor stays where it is.
bool TFormInvoice::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_grid && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)) {
            // Enter moves on to the next column (the column-change processing runs on leaving it).
            const QModelIndex cur = m_grid->currentIndex();
            if (cur.isValid() && cur.column() + 1 < m_grid->model()->columnCount())
                m_grid->setCurrentIndex(cur.sibling(cur.row(), cur.column() + 1));
            return true;
        }
    }
    return kit::ui::Form::eventFilter(watched, event);
}

}  // namespace backoffice
