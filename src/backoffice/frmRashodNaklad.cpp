/*
 * Edits one outgoing invoice: header fields in widgets, lines in a grid over m_doc.lines, and
 * commands that save, post, take back, export, add or delete lines. The grid model holds a pointer
 * to m_doc.lines, so a command that changes the document first commits the open cell editor,
 * detaches the model, calls m_doc, and then attaches the model again through showDocument, also
 * when m_doc throws. Header widgets reach m_doc only through takeHeader, while showDocument writes
 * them back from m_doc. Menu and toolbar commands run inside kit::ui::guarded, which is where
 * their rethrown exceptions go.
 */
#include "backoffice/frmRashodNaklad.h"

#include "core/DMServices.h"
#include "core/GridLayout.h"
#include "core/UnitDM.h"
#include "backoffice/frmSelectFromSklad.h"
#include "backoffice/StockLimits.h"
#include "kit/fb/fb.h"
#include "kit/report/data.h"
#include "kit/report/report.h"
#include "kit/ui/busy_guards.h"
#include "kit/ui/prompt.h"

#include <QAction>
#include <QComboBox>
#include <QCursor>
#include <QDateTimeEdit>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

QString u(const char* text) { return QString::fromUtf8(text); }

// The pick callback goes on the button of the name column; the caller supplies it, so this
// function needs no access to the window.
QList<kit::ui::GridColumn> lineColumns(const std::function<void(int)>& pick)
{
    constexpr auto& col = kit::ui::ReadOnlyColumnOf;
    QList<kit::ui::GridColumn> cols = {
        col("TRADE_NAME", "Наименование", 240),   col("FABR_NAME", "Производитель", 150),
        col("QNT", "Кол-во", 70, "0.000"),          col("PRICE_ROZN", "Цена|Розничная", 80, "#0.00"),
        col("PRICE_DISTR", "Цена|Поставщика", 80, "#0.00"), col("SERIES_TOVAR", "Серия", 80),
        col("GDATE", "Срок годности", 90, "dd.mm.yyyy"), col("SERTIF", "Сертификат", 110),
        col("SERTDATE", "Дата сертификата", 90, "dd.mm.yyyy"),
        col("SERTORG", "Организация выдавшая сертификат", 150), col("EAN13", "Заводской ШК", 110),
        col("QNT_BALANCE", "Остаток", 70, "0.###"), col("QNT_RESERVED", "Зарезервировано", 80, "0.###"),
        col("NUMGTD", "ГТД", 90),                   col("FASOVKA", "Фасовка", 60),
    };
    // Index 2 is QNT, the one column opened for typing, and index 0 below is TRADE_NAME. Both go
    // by position in the list above, so inserting or reordering columns means changing these
    // indexes too.
    cols[2].readOnly = false;
    kit::ui::EditButton button;
    button.hint = u("Подбор позиции в накладную");
    button.onClick = pick;
    cols[0].editButtons = {button};
    return cols;
}

} // namespace

// m_doc is built from m_s.dm and not from the parameter, which has already been moved from. This
// needs a non-null dm and m_s declared before m_doc in the class, because members are initialised
// in declaration order.
TfrmRashodNaklad::TfrmRashodNaklad(RashodNakladServices services, int docId, QWidget* parent)
    : kit::ui::Form(parent), m_s(std::move(services)), m_doc(m_s.dm->DBVelmora, docId)
{
    setCaption(u("Расходная накладная"));
    setProperty("printCaption", u("Расходная накладная"));
    auto* layout = new QVBoxLayout(this);
    auto* bar = new QToolBar(this);
    bar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_save = bar->addAction(u("Сохранить"));
    m_save->setObjectName(u("ToolButtonSave"));
    m_actions = new QMenu(this);
    m_postAct = m_actions->addAction(u("Провести накладную"));
    m_takeBack = m_actions->addAction(u("Снять проведение"));
    QAction* exportAct = m_actions->addAction(u("Экспортировать накладную"));
    m_actions->addAction(u("Импортировать накладную"))->setEnabled(false);
    m_actions->addAction(u("Создать приходную накладную из данной накладной"))->setEnabled(false);
    QAction* act = bar->addAction(u("Действия"));
    act->setObjectName(u("ToolButtonAct"));
    m_printMenu = new QMenu(this);
    auto* print = new QToolButton(this);
    print->setObjectName(u("ToolButton4"));
    print->setText(u("Печать"));
    print->setMenu(m_printMenu);
    print->setPopupMode(QToolButton::InstantPopup);
    bar->addWidget(print);
    m_add = bar->addAction(u("Добавить"));
    m_add->setObjectName(u("ToolButtonAdd"));
    m_del = bar->addAction(u("Удалить"));
    m_del->setObjectName(u("ToolButtonDel"));
    layout->addWidget(bar);

    auto* head = new QHBoxLayout;
    m_agent = new QComboBox(this);
    m_agent->setMinimumWidth(260);
    m_payType = new QComboBox(this);
    m_payType->setMinimumWidth(160);
    m_date = new QDateTimeEdit(this);
    m_date->setCalendarPopup(true);
    m_date->setDisplayFormat(u("dd.MM.yyyy"));
    m_state = new QLabel(this);
    head->addWidget(new QLabel(u("Получатель:"), this));
    head->addWidget(m_agent);
    head->addWidget(new QLabel(u("Основание:"), this));
    head->addWidget(m_payType);
    head->addWidget(new QLabel(u("Дата:"), this));
    head->addWidget(m_date);
    head->addWidget(new QLabel(u("Состояние:"), this));
    head->addWidget(m_state);
    head->addStretch(1);
    layout->addLayout(head);

    m_grid = new kit::ui::DataGrid(this);
    m_grid->setObjectName(u("DBGridEh1"));
    m_model = new kit::fb::TableModel(this);
    m_grid->setModel(m_model);
    // The button's argument is ignored: PickOne adds a position to the invoice whichever row was
    // clicked.
    m_grid->setColumns(lineColumns([this](int) { kit::ui::guarded([this] { PickOne(); }, this); }));
    // Checks a typed quantity before it reaches the table; returning false refuses it. A Decimal
    // is turned into text directly, anything else is trimmed and its comma becomes a dot, so " 2,5
    // " is parsed as 2.5. The row bounds are tested because the name is only wanted for the
    // message, and an edit outside the lines still gets one with an empty name.
    m_grid->setBeforePostHook([this](kit::ui::EditEvent& edit) {
        const QString text = edit.value.metaType() == QMetaType::fromType<kit::Decimal>()
                                 ? edit.value.value<kit::Decimal>().toString()
                                 : edit.value.toString().trimmed().replace(QLatin1Char(','), QLatin1Char('.'));
        const auto q = kit::Decimal::tryParse(text);
        const QString problem = backoffice::QuantityProblem(q, false);
        if (!problem.isEmpty()) {
            const QString name = edit.modelRow >= 0 && edit.modelRow < m_doc.lines.rowCount()
                                     ? m_doc.lines.value(edit.modelRow, u"TRADE_NAME").asString()
                                     : QString();
            // Told once the edit is over: a message box inside the editor's own commit would
            // run while the editor is being closed.
            const QString message = u("Количество %1: %2. Строка не изменена.")
                                        .arg(problem, backoffice::LineWords(edit.modelRow, name));
            // The message is captured by value because the hook's locals are gone when the queued
            // call runs. Passing the window as context drops the call if the window is destroyed
            // first.
            QMetaObject::invokeMethod(this, [this, message] { kit::ui::showWarning(message, this); }, Qt::QueuedConnection);
            return false;
        }
        // Stores the parsed number's own text in place of what was typed, so a comma never reaches
        // the table. Dereferencing q relies on QuantityProblem giving a non-empty text for
        // std::nullopt, which returns above.
        edit.value = q->toString();
        return true;
    });
    // No number is read from the edit here: QuantityProblem gets std::nullopt, so the user sees
    // the same words as for text that does not parse. The warning is queued for the same reason as
    // in the hook above.
    m_grid->setEditRefusedHook([this](const kit::ui::EditEvent& edit) {
        const QString name = edit.modelRow >= 0 && edit.modelRow < m_doc.lines.rowCount()
                                 ? m_doc.lines.value(edit.modelRow, u"TRADE_NAME").asString()
                                 : QString();
        const QString message = u("Количество %1: %2. Строка не изменена.")
                                    .arg(backoffice::QuantityProblem(std::nullopt, false),
                                         backoffice::LineWords(edit.modelRow, name));
        QMetaObject::invokeMethod(this, [this, message] { kit::ui::showWarning(message, this); }, Qt::QueuedConnection);
    });
    layout->addWidget(m_grid, 1);
    m_gridMenu = new QMenu(this);

    // Turns a member function into a slot that runs inside kit::ui::guarded. The pointer is
    // captured by value, since the slot outlives this local lambda and its parameter.
    auto guard = [this](void (TfrmRashodNaklad::*f)()) {
        return [this, f] { kit::ui::guarded([this, f] { (this->*f)(); }, this); };
    };
    connect(m_save, &QAction::triggered, this, guard(&TfrmRashodNaklad::Save));
    connect(act, &QAction::triggered, this, [this] { m_actions->popup(QCursor::pos()); });
    connect(m_postAct, &QAction::triggered, this, guard(&TfrmRashodNaklad::Post));
    connect(m_takeBack, &QAction::triggered, this, guard(&TfrmRashodNaklad::TakeBack));
    connect(exportAct, &QAction::triggered, this, guard(&TfrmRashodNaklad::Export));
    connect(m_add, &QAction::triggered, this, guard(&TfrmRashodNaklad::AddFromPicker));
    connect(m_del, &QAction::triggered, this, guard(&TfrmRashodNaklad::DeleteLine));

    // The two lists must be filled before reload, because showDocument finds the recipient and the
    // payment type by looking their ids up in the combo boxes. One guarded call covers it all, so
    // a failed query also skips the print menu and the loading of the document.
    kit::ui::guarded([this] {
        kit::fb::Transaction tr(m_s.dm->DBVelmora, kit::fb::Transaction::Read);
        // Points and distributors share one recipient id: a point's id is negated, so point 5
        // becomes -5 and distributor 5 stays 5, and the two cannot be confused. The space before a
        // point's name is trimmed again in ReportVariable. COALESCE keeps a distributor with no
        // city in the list as "Name ()"; without it the whole concatenation would be NULL.
        auto points = kit::fb::query(tr, u("SELECT -ID, ' ' || NAME_POINT FROM TBL_TORG_POINTS "
                                           "UNION ALL SELECT ID, NAME_DISTRIB || ' (' || COALESCE(CITY_DISTRIB, '') || ')' "
                                           "FROM TBL_DISTRIBS ORDER BY 2"));
        while (points->next())
            m_agent->addItem(points->field(1).asString(), points->field(0).asInt());
        points->close();
        // A NULL in USE_KKM counts as 0, so such payment types are offered too.
        auto pays = kit::fb::query(tr, u("SELECT ID, NAME_PAY FROM TBL_TYPES_PAY WHERE COALESCE(USE_KKM, 0) = 0 ORDER BY ID"));
        while (pays->next())
            m_payType->addItem(pays->field(1).asString(), pays->field(0).asInt());
        pays->close();
        tr.commit();
        BuildPrintMenu(*m_s.dm, this, m_printMenu);
        reload();
    }, this);
}

// The model is a child object, deleted by the base class after the members. Without detaching, it
// would for a while point at the lines of an already destroyed m_doc.
TfrmRashodNaklad::~TfrmRashodNaklad() { m_model->setTable(nullptr); }

// The saved layout is applied on the first show only, so hiding and showing the window again keeps
// the columns as they are. The flag is set before loading, so a failed load is not repeated.
void TfrmRashodNaklad::onShow()
{
    if (!m_layoutLoaded) {
        m_layoutLoaded = true;
        LoadGridLayout(*m_s.dm, m_gridMenu, this, QString(), m_grid);
    }
}

void TfrmRashodNaklad::onHide()
{
    kit::ui::guarded([this] { SaveGridLayout(*m_s.dm, this, m_grid); });
}

// Detaches the grid first because Load refills the table the model points at. If Load throws, the
// grid stays detached.
void TfrmRashodNaklad::reload()
{
    m_model->setTable(nullptr);
    m_doc.Load();
    showDocument();
}

// Brings the window in line with m_doc: attaches the lines, fills the header widgets and sets what
// may be edited. It overwrites the header widgets, so values typed there survive only if
// takeHeader ran before.
void TfrmRashodNaklad::showDocument()
{
    m_model->setTable(&m_doc.lines);
    const backoffice::OutgoingHeader& h = m_doc.header;
    int at = m_agent->findData(h.agentId);
    {
        // The blocker keeps this selection made by code from being signalled as a user's choice.
        // An id missing from the list gives -1 and an empty box, and takeHeader then leaves the
        // stored id alone.
        const QSignalBlocker b(m_agent);
        m_agent->setCurrentIndex(at);
    }
    at = m_payType->findData(h.typePay);
    {
        const QSignalBlocker b(m_payType);
        m_payType->setCurrentIndex(at);
    }
    m_date->setDateTime(h.date.isValid() ? h.date : QDateTime::currentDateTime());
    m_state->setText(backoffice::OutgoingStateText(h.status));
    const bool editable = m_doc.editable();
    m_save->setEnabled(editable);
    m_add->setEnabled(editable);
    m_del->setEnabled(editable);
    m_agent->setEnabled(editable);
    m_payType->setEnabled(editable);
    m_date->setEnabled(editable);
    // Status 3 is the posted state: exactly one of the two actions is visible, depending on it.
    // The other controls follow editable() instead.
    m_postAct->setVisible(h.status != 3);
    m_takeBack->setVisible(h.status == 3);
    m_model->setReadOnly(!editable);
    m_grid->setGridReadOnly(!editable);
    m_grid->refreshFooters();
}

// An empty combo box keeps the id already in the header. For example, a document whose payment
// type has USE_KKM = 1 finds no entry in the list, and saving it does not change that type.
void TfrmRashodNaklad::takeHeader()
{
    m_doc.header.agentId = m_agent->currentIndex() >= 0 ? m_agent->currentData().toInt() : m_doc.header.agentId;
    m_doc.header.typePay = m_payType->currentIndex() >= 0 ? m_payType->currentData().toInt() : m_doc.header.typePay;
    m_doc.header.date = m_date->dateTime();
}

// The order matters: the cell editor is committed while the model is still attached, the header is
// taken before m_doc.Save, and the lines are detached only for the save itself.
void TfrmRashodNaklad::Save()
{
    // A quantity still in its cell editor belongs to the document; a refused one stops here.
    if (!m_grid->commitEdit())
        return;
    if (!m_doc.editable())
        return;
    kit::ui::AppStartCursor busy;
    takeHeader();
    m_model->setTable(nullptr);
    try {
        m_doc.Save();
    } catch (...) {
        // The refused save leaves the lines as the user typed them.
        showDocument();
        throw;
    }
    showDocument();
    // A document opened as "Новая расходная накладная" is a numbered one once saved.
    setCaption(u("Расходная накладная №%1").arg(m_doc.header.id));
}

// Posts after a confirmation, then reports by the kind of result. The status is tested here as
// well as by hiding the menu entry, so a posted document is not posted again.
void TfrmRashodNaklad::Post()
{
    if (!m_grid->commitEdit())
        return;
    if (m_doc.header.status == 3)
        return;
    if (!kit::ui::askYesNo(u("Вы уверены, что хотите провести документ?\n\nПосле проведения, документ будет закрыт для "
                             "редактирования."),
                           this))
        return;
    // Starts as this document's id and is replaced if the callback below draws a number from
    // nextInvoiceNumber. The callback captures it by reference, so the caption and message after
    // posting show the number handed to m_doc.Post.
    QString number = QString::number(m_doc.header.id);
    backoffice::MadeInvoice made;
    {
        // The busy cursor lives in this inner block so that it ends before the message boxes below
        // open.
        kit::ui::AppStartCursor busy;
        takeHeader();
        m_model->setTable(nullptr);
        try {
            made = m_doc.Post(m_s.dm->DefaultStorageID, [this, &number] {
                if (m_s.nextInvoiceNumber)
                    number = m_s.nextInvoiceNumber();
                return number;
            });
        } catch (...) {
            showDocument();
            throw;
        }
        showDocument();
        // Posting saved it: a "Новая расходная накладная" is a numbered one now.
        setCaption(u("Расходная накладная №%1").arg(m_doc.header.id));
    }
    // For a distributor no receiving invoice is made, so this branch gives its own message and
    // skips the general one.
    if (made.kind == backoffice::MadeInvoice::ToDistributor) {
        kit::ui::showInfo(u("Документ проведен. Получатель - поставщик: приходная накладная не создана."), this);
        return;
    }
    // The new invoice is opened in its window if possible; when openInvoice is not set or returns
    // false, a message names the invoice instead.
    if (made.kind == backoffice::MadeInvoice::Made) {
        const QString caption = u("Приходная накладная №%1").arg(number);
        if (!m_s.openInvoice || !m_s.openInvoice(made.invoiceId, caption))
            kit::ui::showInfo(u("Создана приходная накладная №%1 получателя.").arg(number), this);
    }
    kit::ui::showInfo(u("Операция выполнена успешно."), this);
}

// Works on a posted document only. ReceivingInvoice returning 0 means there is no window to close,
// and a false answer from closeInvoice stops here, before the document is touched.
void TfrmRashodNaklad::TakeBack()
{
    if (!m_grid->commitEdit())
        return;
    if (m_doc.header.status != 3)
        return;
    // Taking the posting back deletes the receiving invoice it made: its window closes first
    // (asking about its unsaved changes), so that no window goes on showing a deleted invoice.
    if (const int invoice = m_doc.ReceivingInvoice(); invoice != 0 && m_s.closeInvoice && !m_s.closeInvoice(invoice))
        return;
    kit::ui::AppStartCursor busy;
    m_model->setTable(nullptr);
    try {
        m_doc.TakeBack();
    } catch (...) {
        showDocument();
        throw;
    }
    showDocument();
    kit::ui::showInfo(u("Операция выполнена успешно."), this);
}

// The exporter is checked before the file dialog, so the user is not asked for a name in vain. It
// receives just the document's id and the path.
void TfrmRashodNaklad::Export()
{
    if (!m_grid->commitEdit())
        return;
    if (!m_s.exportDocument)
        throw std::runtime_error("Экспорт накладной недоступен в этой версии программы.");
    const kit::ui::FileAnswer file = kit::ui::saveFile(u("Экспортировать накладную"), u("Внутренний формат (*.xml)|*.xml"));
    if (file.path.isEmpty())
        return;
    QString path = file.path;
    // The extension is added only when the name has none: "invoice" becomes "invoice.xml", while
    // "invoice.txt" stays as typed.
    if (QFileInfo(path).suffix().isEmpty())
        path += u(".xml");
    m_s.exportDocument(m_doc.header.id, path);
}

// Created on first use and then kept, so the same window serves both AddFromPicker and PickOne. It
// also has this form as parent, but m_picker deletes it before the base class deletes its
// children, so it is not deleted twice.
TfrmSelectFromSklad* TfrmRashodNaklad::picker()
{
    if (!m_picker)
        m_picker = std::make_unique<TfrmSelectFromSklad>(*m_s.dm, this);
    return m_picker.get();
}

// Reopens the picker after each added position, with the search text cleared, until it is closed
// without a pick. Taking the whole list adds the listed rows at once and ends the loop.
void TfrmRashodNaklad::AddFromPicker()
{
    if (!m_grid->commitEdit())
        return;
    if (!m_doc.editable())
        return;
    TfrmSelectFromSklad* p = picker();
    p->searchEdit()->clear();
    for (;;) {
        if (p->showModal() != TfrmSelectFromSklad::ResultPicked)
            break;
        // Taken before showDocument rewrites the widgets; otherwise a recipient or date changed
        // but not yet saved would fall back to the old value with each added line.
        takeHeader();
        m_model->setTable(nullptr);
        try {
            if (p->wholeList()) {
                kit::ui::AppStartCursor busy;
                m_doc.AddWholeList(p->listedRows());
                showDocument();
                break;
            }
            m_doc.AddPicked(p->pickedId(), p->pickedQnt(), p->pickedPrice());
        } catch (...) {
            showDocument();
            throw;
        }
        showDocument();
        p->searchEdit()->clear();
    }
}

// Adds a single position from the button in the name column, without the loop of AddFromPicker and
// without clearing the search text. A whole-list answer or a picked id of 0 adds nothing.
void TfrmRashodNaklad::PickOne()
{
    if (!m_grid->commitEdit())
        return;
    if (!m_doc.editable())
        return;
    TfrmSelectFromSklad* p = picker();
    kit::ui::BlockModal block(p);
    if (p->showModal() != TfrmSelectFromSklad::ResultPicked || p->wholeList() || p->pickedId() == 0)
        return;
    takeHeader();
    m_model->setTable(nullptr);
    try {
        m_doc.AddPicked(p->pickedId(), p->pickedQnt(), p->pickedPrice());
    } catch (...) {
        showDocument();
        throw;
    }
    showDocument();
}

// The row is read after the commit and is an index into m_doc.lines; a negative one means there is
// no current row. The question comes before the model is detached, so the grid still shows the
// line while the user decides.
void TfrmRashodNaklad::DeleteLine()
{
    if (!m_grid->commitEdit())
        return;
    const int row = m_grid->currentModelRow();
    if (row < 0 || !m_doc.editable())
        return;
    if (!kit::ui::askYesNo(u("Удалить выделенную позицию?"), this))
        return;
    m_model->setTable(nullptr);
    try {
        m_doc.DeleteLine(row);
    } catch (...) {
        showDocument();
        throw;
    }
    showDocument();
}

// The rows come from the grid's model and not from a new query, so the model has to be attached to
// m_doc.lines when a report is run.
void TfrmRashodNaklad::AddReportDataSets(kit::report::Report& report)
{
    report.addDataSet(kit::report::TableSource::fromModel(ReportMainDataSetName(), *m_model));
}

// Several names lead to the same value, such as "ToAgent" and "Получатель". Recipient and basis
// are read from the combo boxes, number and date from the header in m_doc. std::nullopt marks a
// name this window does not know, as distinct from a known one with an empty value.
std::optional<QVariant> TfrmRashodNaklad::ReportVariable(const QString& name)
{
    if (name == u("OrgName") || name == u("AptName") || name == u("Организация"))
        return QVariant(m_s.orgName ? m_s.orgName() : QString());
    if (name == u("ToAgent") || name == u("Получатель"))
        return QVariant(m_agent->currentText().trimmed());
    if (name == u("NumDoc") || name == u("Номер документа"))
        return QVariant(m_doc.header.id);
    if (name == u("DataDoc") || name == u("Дата документа"))
        return QVariant(m_doc.header.date.date());
    if (name == u("Основание"))
        return QVariant(m_payType->currentText());
    return std::nullopt;
}
