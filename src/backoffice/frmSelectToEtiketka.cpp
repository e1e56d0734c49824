/*
 * Two dialogs that turn a list of goods into printed labels, price tags or shelf cards. In both,
 * the rows sit in an item model with an editable count column, buttons rewrite that column, and
 * buildPrintSet expands it into a report table that repeats a row as many times as its count. The
 * dialog then passes itself to the report services as the data owner, and AddReportDataSets and
 * ReportVariable supply the table and the header values. Counts reach a report only through
 * buildPrintSet, so it must run after the last edit and before a template opens.
 */
#include "backoffice/frmSelectToEtiketka.h"

#include "core/DMServices.h"
#include "backoffice/LabelCode.h"
#include "backoffice/StockDocuments.h"
#include "kit/report/data.h"
#include "kit/report/report.h"
#include "kit/ui/prompt.h"

#include <QEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QStandardItemModel>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

TfrmSelectToEtiketka* frmSelectToEtiketka = nullptr;
TfrmListToPrint* frmListToPrint = nullptr;

namespace {

QString u(const char* text) { return QString::fromUtf8(text); }

kit::ui::GridColumn column(const char* field, const char* title, int width, const char* format = "", bool edit = false)
{
    kit::ui::GridColumn c = kit::ui::ReadOnlyColumn(QString::fromLatin1(field), QString::fromUtf8(title), width,
                                                    QString::fromLatin1(format));
    // The column starts out read-only, so the flag is set both ways here; only the count columns
    // pass edit = true.
    c.readOnly = !edit;
    return c;
}

// Stores the value under EditRole as a QVariant, so a number stays a number when it is read back;
// the text constructor of QStandardItem would turn it into a string. The item has no owner until
// appendRow gives it to a model.
QStandardItem* item(const QVariant& v)
{
    auto* it = new QStandardItem;
    it->setData(v, Qt::EditRole);
    return it;
}

// Accepts a decimal comma as well as a point: "1,5" is parsed as 1.5. Used for counts, which may
// be a number from the source, an int from setAll, or text from addOne or the user.
kit::Decimal decimalOf(const QVariant& v)
{
    return kit::Decimal::parseOrZero(v.toString().replace(QLatin1Char(','), QLatin1Char('.')));
}

} // namespace

// --- the label dialog ---------------------------------------------------------------------------

namespace {
// The label list's shown fields (the rest of each line rides along in the print set).
const char* kLabelFields[] = {"TRADE_NAME", "FABR_NAME", "PRICE_ROZN", "EAN13", "EAN_INTERNAL", "QNT"};
}

TfrmSelectToEtiketka::TfrmSelectToEtiketka(QWidget* parent) : kit::ui::Form(parent)
{
    setCaption(u("Печать этикеток"));
    resize(900, 500);
    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    auto* zero = new QPushButton(u("= 0"), this);
    auto* one = new QPushButton(u("= 1"), this);
    auto* plus = new QPushButton(u("+ 1"), this);
    top->addWidget(zero);
    top->addWidget(one);
    top->addWidget(plus);
    top->addStretch(1);
    layout->addLayout(top);
    m_model = new QStandardItemModel(this);
    m_grid = new kit::ui::DataGrid(this);
    m_grid->setModel(m_model);
    m_grid->setColumns({column("TRADE_NAME", "Торговое", 240), column("FABR_NAME", "Производитель", 160),
                        column("PRICE_ROZN", "Цена розн.", 80, "#0.00"), column("EAN13", "Штрих-код|Производителя", 120),
                        column("EAN_INTERNAL", "Штрих-код|Внутренний", 120),
                        column("QNT", "Кол-во этикеток", 90, "", true)});
    layout->addWidget(m_grid, 1);
    auto* bottom = new QHBoxLayout;
    auto* print = new QPushButton(u("Печатать этикетки"), this);
    auto* cancel = new QPushButton(u("Не печатать"), this);
    bottom->addStretch(1);
    bottom->addWidget(print);
    bottom->addWidget(cancel);
    layout->addLayout(bottom);
    connect(zero, &QPushButton::clicked, this, [this] { setAll(0); });
    connect(one, &QPushButton::clicked, this, [this] { setAll(1); });
    connect(plus, &QPushButton::clicked, this, [this] { addOne(); });
    // The set is built before accept(), because run() opens the template as soon as showModal()
    // returns and the report must find the counts as they stood at this click.
    connect(print, &QPushButton::clicked, this, [this] {
        buildPrintSet();
        accept();
    });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

// Replaces the whole list. The labels are kept in m_labels as well, since buildPrintSet later
// takes the full source lines from there and ReportVariable the supplier and document values.
// Without lines the grid is left with headers and no rows.
void TfrmSelectToEtiketka::setLabels(const backoffice::InvoiceLabels& labels)
{
    m_labels = labels;
    // clear() drops the header labels together with the rows, so they are set again below. They
    // carry the field names of kLabelFields, in the order of the cells appended further down.
    m_model->clear();
    QStringList headers;
    for (const char* f : kLabelFields)
        headers << QString::fromLatin1(f);
    m_model->setHorizontalHeaderLabels(headers);
    if (!labels.lines)
        return;
    const kit::report::TableSource& src = *labels.lines;
    for (int r = 0; r < src.rowCount(); ++r) {
        QList<QStandardItem*> row;
        for (const char* f : kLabelFields) {
            const QString name = QString::fromLatin1(f);
            // The internal barcode is not read from the source: it is computed from the line's ID,
            // and stays empty when the source has no ID field.
            if (name == u("EAN_INTERNAL")) {
                const int id = src.fieldIndex(u("ID"));
                row << item(id < 0 ? QVariant() : QVariant(backoffice::MakeLabelCode(src.value(r, id).toLongLong())));
                continue;
            }
            // A field the source lacks gives an empty cell instead of shifting the others, so the
            // count stays in column 5 and the internal barcode in column 4.
            const int c = src.fieldIndex(name);
            row << item(c < 0 ? QVariant() : src.value(r, c));
        }
        m_model->appendRow(row);
    }
}

void TfrmSelectToEtiketka::setAll(int count)
{
    // Column 5 is QNT, the last entry of kLabelFields; addOne and buildPrintSet use the same
    // number, so a change in that list has to be carried through to them.
    for (int r = 0; r < m_model->rowCount(); ++r)
        m_model->setData(m_model->index(r, 5), count);
}

void TfrmSelectToEtiketka::addOne()
{
    for (int r = 0; r < m_model->rowCount(); ++r) {
        const QModelIndex i = m_model->index(r, 5);
        // The sum is done in Decimal, so a fractional quantity keeps its fraction: 2.5 becomes
        // 3.5. The cell then holds text, which decimalOf reads back on the next click.
        m_model->setData(i, (decimalOf(i.data(Qt::EditRole)) + kit::Decimal::fromInt(1)).toShortString());
    }
}

// Builds a new table with the source's own fields followed by EAN_INTERNAL, so a template can use
// fields the grid does not show. Without source lines the table has that one field and no rows,
// and it still replaces an earlier set.
void TfrmSelectToEtiketka::buildPrintSet()
{
    QStringList fields;
    if (m_labels.lines)
        fields = m_labels.lines->fieldNames();
    fields << u("EAN_INTERNAL");
    m_printSet = std::make_shared<kit::report::TableSource>(ReportMainDataSetName(), fields);
    if (!m_labels.lines)
        return;
    const kit::report::TableSource& src = *m_labels.lines;
    // Row r of the model belongs to line r of the source because setLabels appended them in that
    // order. Reordering or removing model rows would pair counts with the wrong goods.
    for (int r = 0; r < m_model->rowCount() && r < src.rowCount(); ++r) {
        const int copies = backoffice::LabelCopies(decimalOf(m_model->index(r, 5).data(Qt::EditRole)));
        QVector<QVariant> row;
        for (int c = 0; c < src.fieldNames().size(); ++c)
            row << src.value(r, c);
        // Appended last to match the position of EAN_INTERNAL in the field list; the value comes
        // from model column 4, where setLabels put the computed code.
        row << m_model->index(r, 4).data(Qt::EditRole);
        // A count of 3 adds three identical rows, one per label; a count of 0 leaves the line out.
        for (int i = 0; i < copies; ++i)
            m_printSet->appendRow(row);
    }
}

// The dialog is modal, and the template opens only after it was accepted. An empty template path
// ends the command silently, while a path to a file that does not exist gives a warning. The
// parent argument is unused: messages and the preview belong to this dialog.
void TfrmSelectToEtiketka::run(QWidget* parent, const backoffice::InvoiceLabels& labels)
{
    Q_UNUSED(parent);
    setLabels(labels);
    if (showModal() != kit::ui::ModalOk)
        return;
    if (labels.templatePath.isEmpty())
        return;
    if (!QFileInfo::exists(labels.templatePath)) {
        kit::ui::showWarning(u("Печатная форма не найдена. Обратитесь в службу поддержки"), this);
        return;
    }
    // Throws when no report engine has been plugged in, so the caller has to be ready for an
    // exception.
    if (!printMenuServices().openReport)
        throw std::runtime_error(reportEngineUnavailableText().toStdString());
    printMenuServices().openReport(this, labels.templatePath);
}

// Builds the set only if there is none yet. An existing one is handed over as it is, so counts
// edited after the last buildPrintSet are not in it.
void TfrmSelectToEtiketka::AddReportDataSets(kit::report::Report& report)
{
    if (!m_printSet)
        buildPrintSet();
    report.addDataSet(m_printSet);
}

// Names are compared exactly, case included. Supplier name, number and date each answer to a Latin
// and a Russian name, and the values are those of the last setLabels call. An unknown name returns
// nullopt, which differs from a known variable with an empty value.
std::optional<QVariant> TfrmSelectToEtiketka::ReportVariable(const QString& name)
{
    if (name == u("AptName"))
        return QVariant(aptName ? aptName() : QString());
    if (name == u("NameDistrib") || name == u("Поставщик"))
        return QVariant(m_labels.supplierName);
    if (name == u("DistribNumDoc") || name == u("Номер поставщика"))
        return QVariant(m_labels.distribNumDoc);
    if (name == u("DistribDataDoc") || name == u("Дата поставщика"))
        return QVariant(m_labels.distribDataDoc);
    if (name == u("NumDoc"))
        return QVariant(m_labels.numDoc);
    if (name == u("DataDoc"))
        return QVariant(m_labels.dataDoc);
    return std::nullopt;
}

// --- the print list -----------------------------------------------------------------------------

namespace {
// The order is binding: appendRows fills cells by position, and kQnt and kBalance are indexes into
// this list. The names also serve as the field names of the print set.
const char* kListFields[] = {"ID", "PRIHOD_DOC_TOVAR", "TRADE_NAME", "FABR_NAME", "PRICE_ROZN", "EAN_EXTERNAL",
                             "EAN_INTERNAL", "QNT", "SERIES_TOVAR", "GDATE", "DISTRIB_NAME", "DISTRIB_DOC",
                             "DISTRIB_DATA", "QNT_BALANCE"};
constexpr int kQnt = 7;
// The balance is the last field, and buildPrintSet uses its index as a bound: columns 0 to 12 go
// to the report, column 13 stays in the model for setToBalance alone.
constexpr int kBalance = 13;
}

TfrmListToPrint::TfrmListToPrint(QWidget* parent) : kit::ui::Form(parent)
{
    setCaption(u("Список для печати"));
    resize(1000, 550);
    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    auto* zero = new QPushButton(u("= 0"), this);
    auto* one = new QPushButton(u("= 1"), this);
    auto* balance = new QPushButton(u("= остаток"), this);
    top->addWidget(zero);
    top->addWidget(one);
    top->addWidget(balance);
    top->addSpacing(20);
    // Each print button names what it prints; the mouse over it shows the whole command.
    const struct {
        const char* hint;
        const char* caption;
        Kind kind;
    } kinds[] = {{"Печатать этикетки", "Этикетки", Kind::Labels},
                 {"Печатать ценники", "Ценники", Kind::PriceTags},
                 {"Печатать стелажных карточек", "Карточки", Kind::ShelfCards}};
    for (const auto& k : kinds) {
        // The button keeps its long and short captions and its kind as properties, so the shared
        // eventFilter can serve all three buttons without a lookup table.
        auto* b = new QToolButton(this);
        b->setObjectName(QStringLiteral("printKind%1").arg(int(k.kind)));
        b->setToolTip(QString::fromUtf8(k.hint));
        b->setProperty("hintText", QString::fromUtf8(k.hint));
        b->setProperty("shortText", QString::fromUtf8(k.caption));
        b->setText(QString::fromUtf8(k.caption));
        b->setFixedWidth(std::max(48, b->sizeHint().width()));
        b->setProperty("printKind", int(k.kind));
        b->installEventFilter(this);
        // Copied out of the table because the click handler outlives the constructor, and the
        // local array with it.
        const Kind kind = k.kind;
        // print() throws when the report services are missing, and an exception must not escape
        // from a Qt slot into the event loop, so the call goes through guarded.
        connect(b, &QToolButton::clicked, this, [this, kind] { kit::ui::guarded([this, kind] { print(kind); }, this); });
        top->addWidget(b);
    }
    auto* printMenu = new QMenu(this);
    auto* printButton = new QToolButton(this);
    printButton->setText(u("Печать"));
    printButton->setMenu(printMenu);
    printButton->setPopupMode(QToolButton::InstantPopup);
    // Runs each time the menu is about to open: the set is rebuilt first, so a template picked
    // from the menu works with the counts now in the grid.
    connect(printMenu, &QMenu::aboutToShow, this, [this, printMenu] {
        if (buildPrintMenu)
            kit::ui::guarded([this, printMenu] {
                buildPrintSet();
                buildPrintMenu(printMenu);
            }, this);
    });
    top->addWidget(printButton);
    top->addStretch(1);
    auto* close = new QPushButton(u("Закрыть"), this);
    top->addWidget(close);
    layout->addLayout(top);
    m_model = new QStandardItemModel(this);
    QStringList headers;
    for (const char* f : kListFields)
        headers << QString::fromLatin1(f);
    m_model->setHorizontalHeaderLabels(headers);
    m_grid = new kit::ui::DataGrid(this);
    m_grid->setModel(m_model);
    m_grid->setColumns({column("QNT", "Кол-во этикеток", 90, "", true), column("TRADE_NAME", "Торговое", 240),
                        column("FABR_NAME", "Производитель", 160), column("PRICE_ROZN", "Цена розн.", 80, "#0.00"),
                        column("EAN_EXTERNAL", "Штрих-код|Производителя", 120),
                        column("EAN_INTERNAL", "Штрих-код|Внутренний", 120), column("SERIES_TOVAR", "Серия", 90),
                        column("GDATE", "Срок годности", 90, "dd.mm.yyyy")});
    layout->addWidget(m_grid, 1);
    connect(zero, &QPushButton::clicked, this, [this] { setAll(0); });
    connect(one, &QPushButton::clicked, this, [this] { setAll(1); });
    connect(balance, &QPushButton::clicked, this, [this] { setToBalance(); });
    connect(close, &QPushButton::clicked, this, [this] {
        // Closing with this button counts as done: with the flag set, canClose asks nothing,
        // empties the list and resets the flag.
        m_printed = true;
        accept();
    });
}

// Adds to the rows already collected, without looking for duplicates: a stock line passed twice
// appears twice. The cells follow kListFields one for one, and a negative copy count is stored as
// 0.
void TfrmListToPrint::appendRows(const QList<backoffice::PrintListRow>& rows)
{
    for (const backoffice::PrintListRow& r : rows) {
        QList<QStandardItem*> row;
        row << item(qlonglong(r.stockLineId)) << item(0) << item(r.tradeName) << item(r.fabrName)
            << item(r.priceRozn.toString()) << item(r.eanExternal) << item(backoffice::MakeLabelCode(r.stockLineId))
            << item(std::max(r.copies, 0)) << item(r.series) << item(r.gdate) << item(r.distribName)
            << item(r.distribDoc) << item(r.distribDate) << item(backoffice::BalanceCopies(r.balance));
        m_model->appendRow(row);
    }
}

int TfrmListToPrint::rowCount() const { return m_model->rowCount(); }

void TfrmListToPrint::setAll(int copies)
{
    for (int r = 0; r < m_model->rowCount(); ++r)
        m_model->setData(m_model->index(r, kQnt), copies);
}

// Copies column 13, which the grid does not show, over the count; appendRows filled it through
// BalanceCopies.
void TfrmListToPrint::setToBalance()
{
    for (int r = 0; r < m_model->rowCount(); ++r)
        m_model->setData(m_model->index(r, kQnt), m_model->index(r, kBalance).data(Qt::EditRole));
}

void TfrmListToPrint::buildPrintSet()
{
    QStringList fields;
    for (int c = 0; c < kBalance; ++c)
        fields << QString::fromLatin1(kListFields[c]);
    m_printSet = std::make_shared<kit::report::TableSource>(ReportMainDataSetName(), fields);
    for (int r = 0; r < m_model->rowCount(); ++r) {
        // toInt() gives 0 for text that is not a whole number, so such a count, like zero or a
        // negative one, adds no rows.
        const int copies = m_model->index(r, kQnt).data(Qt::EditRole).toInt();
        if (copies <= 0)
            continue;
        QVector<QVariant> row;
        // Values go in as text here, unlike in the label dialog, which passes the source's
        // variants on; a template sees GDATE and the prices as strings.
        for (int c = 0; c < kBalance; ++c)
            row << m_model->index(r, c).data(Qt::EditRole).toString();
        for (int i = 0; i < copies; ++i)
            m_printSet->appendRow(row);
    }
}

// Price tags and shelf cards open in the preview. Labels do so only if previewLabels is set and
// returns true; otherwise they go straight to output on the printer named by printerName, or with
// an empty name when that callback is unset. Returns false for a missing template and throws
// without the report services.
bool TfrmListToPrint::print(Kind kind)
{
    buildPrintSet();
    const QString file = templateFile ? templateFile(kind) : QString();
    if (file.isEmpty() || !QFileInfo::exists(file)) {
        kit::ui::showWarning(u("Печатная форма не найдена. Обратитесь в службу поддержки"), this);
        return false;
    }
    // Both services are required whichever one this kind will use, so the check does not depend on
    // the preview switch.
    if (!printMenuServices().openReport || !printMenuServices().outputReport)
        throw std::runtime_error(reportEngineUnavailableText().toStdString());
    if (kind != Kind::Labels || (previewLabels && previewLabels()))
        printMenuServices().openReport(this, file);
    else
        printMenuServices().outputReport(this, file, false, true, printerName ? printerName() : QString());
    // Reached only after the report call returned; an exception or a missing template leaves the
    // list unprinted, and canClose will still ask.
    m_printed = true;
    return true;
}

// Follows print() up to the template check, so the designer has real rows to show. It leaves
// m_printed alone: designing a template does not count as printing.
bool TfrmListToPrint::design(Kind kind)
{
    buildPrintSet();
    const QString file = templateFile ? templateFile(kind) : QString();
    if (file.isEmpty() || !QFileInfo::exists(file)) {
        kit::ui::showWarning(u("Печатная форма не найдена. Обратитесь в службу поддержки"), this);
        return false;
    }
    if (!printMenuServices().designTemplate)
        throw std::runtime_error(reportEngineUnavailableText().toStdString());
    printMenuServices().designTemplate(this, file);
    return true;
}

// An unprinted, non-empty list is questioned first. Cancel keeps the window open, Yes empties the
// list, and No closes but keeps the rows for the next time, which is why No is the default. A
// printed or empty list is cleared without a question and the flag starts over.
bool TfrmListToPrint::canClose()
{
    if (!m_printed && m_model->rowCount() > 0) {
        kit::ui::MessageRequest box;
        box.caption = u("Подтверждение");
        box.text = u("Вы еще не печатали этикетки/ценники. Очистить список?");
        box.icon = kit::ui::Icon::Question;
        box.buttons = kit::ui::Button::Yes | kit::ui::Button::No | kit::ui::Button::Cancel;
        box.defaultButton = kit::ui::Button::No;
        box.parent = this;
        const kit::ui::Button b = kit::ui::message(box);
        if (b == kit::ui::Button::Cancel)
            return false;
        if (b == kit::ui::Button::Yes)
            m_model->removeRows(0, m_model->rowCount());
        return true;
    }
    m_model->removeRows(0, m_model->rowCount());
    m_printed = false;
    return true;
}

bool TfrmListToPrint::eventFilter(QObject* watched, QEvent* event)
{
    auto* button = qobject_cast<QToolButton*>(watched);
    // Only the buttons for the three kinds carry hintText, so the property tells them from other
    // watched objects.
    if (button && button->property("hintText").isValid()) {
        if (event->type() == QEvent::Enter) {
            button->setText(button->property("hintText").toString());
            // The width is taken after setText because sizeHint depends on the caption; 140 and 48
            // are lower bounds, and a longer caption widens the button.
            button->setFixedWidth(std::max(140, button->sizeHint().width()));
        } else if (event->type() == QEvent::Leave) {
            button->setText(button->property("shortText").toString());
            button->setFixedWidth(std::max(48, button->sizeHint().width()));
        } else if (event->type() == QEvent::MouseButtonPress) {
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() == Qt::RightButton && (mouse->modifiers() & Qt::ControlModifier)) {
                const Kind kind = Kind(button->property("printKind").toInt());
                kit::ui::guarded([this, kind] { design(kind); }, this);
                // The press is swallowed, so the button does not handle it as well. Other presses
                // fall through to the base class and end in a normal click.
                return true;
            }
        }
    }
    return kit::ui::Form::eventFilter(watched, event);
}

void TfrmListToPrint::AddReportDataSets(kit::report::Report& report)
{
    if (!m_printSet)
        buildPrintSet();
    report.addDataSet(m_printSet);
}

std::optional<QVariant> TfrmListToPrint::ReportVariable(const QString& name)
{
    if (name == u("AptName"))
        return QVariant(aptName ? aptName() : QString());
    return std::nullopt;
}
