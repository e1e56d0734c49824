/*
 * Lets the user pick goods from price lists by building a query out of words and typing order
 * quantities straight into the found rows. Words of a name and a producer are laid out as
 * clickable labels; a click appends the word to the matching box, and each change of a box
 * restarts a short delay before the search runs. The search fills the row model, and the current
 * row then drives the order-history grid below. Quantities are not kept in the rows: point columns
 * read them from the order lines and write them back there. Keys pressed on the grid are partly
 * redirected to the boxes, so the user can go on searching without the mouse.
 */
#include "ordering/UnitFormSelectionFromPrice.h"

#include "core/ProgramSettings.h"
#include "core/UnitDM.h"
#include "kit/ui/data_grid.h"
#include "kit/ui/prompt.h"
#include "ordering/OrderLines.h"
#include "ordering/PriceSearch.h"

#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QSplitter>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Presence of this property marks a label as a clickable word; the blank spacer labels between
// words lack it. WordLabel has no Q_OBJECT, so qobject_cast cannot pick it out and the property
// does that job.
const char* const kWordProperty = "selectionWord";
// True sends a clicked word to the name box, false to the producer box.
const char* const kNameWordProperty = "selectionNameWord";

// A word label: underlined while the mouse is over it.
class WordLabel : public QLabel {
public:
    using QLabel::QLabel;

protected:
    void enterEvent(QEnterEvent* e) override
    {
        QFont f = font();
        f.setUnderline(true);
        setFont(f);
        QLabel::enterEvent(e);
    }
    void leaveEvent(QEvent* e) override
    {
        QFont f = font();
        f.setUnderline(false);
        setFont(f);
        QLabel::leaveEvent(e);
    }
};

}  // namespace

// Punctuation becomes blanks before the text is split, so joined parts turn into separate words:
// "АБВ-Г(10)" reaches PriceSearchWords as "АБВ Г 10 ".
QStringList SelectionWords(const QString& text)
{
    static const QString separators = QStringLiteral(",\".()-+_='!@?#&/\\№*");
    QString t = text;
    for (QChar& c : t)
        if (separators.contains(c))
            c = QLatin1Char(' ');
    return PriceSearchWords(t);
}

// Cuts at the last blank: "a b c" gives "a b", while "a b " loses just its trailing blank. A text
// with no blank is one word, and emptySingle decides whether it is emptied or kept.
QString DropLastWord(const QString& text, bool emptySingle)
{
    const qsizetype blank = text.lastIndexOf(QLatin1Char(' '));
    if (blank < 0)
        return emptySingle ? QString() : text;
    return text.left(blank);
}

// services.dm must be set, since it is dereferenced here for the trading points; lines and
// settings may be null and are checked where they are used.
TFormSelectionFromPrice::TFormSelectionFromPrice(const OrderingServices& services, QWidget* parent)
    : kit::ui::Form(parent), m_s(services)
{
    setObjectName(QStringLiteral("FormSelectionFromPrice"));
    setCaption(QStringLiteral("Подбор из прайс листа"));
    auto* layout = new QVBoxLayout(this);

    auto* searchRow = new QHBoxLayout;
    searchRow->addWidget(new QLabel(QStringLiteral("Наименование:"), this));
    m_search = new QLineEdit(this);
    searchRow->addWidget(m_search, 2);
    auto* clearSearch = new QToolButton(this);
    clearSearch->setText(QStringLiteral("✕"));
    clearSearch->setToolTip(QStringLiteral("Удалить последнее слово"));
    searchRow->addWidget(clearSearch);
    searchRow->addWidget(new QLabel(QStringLiteral("Производитель:"), this));
    m_producer = new QLineEdit(this);
    searchRow->addWidget(m_producer, 1);
    auto* clearProducer = new QToolButton(this);
    clearProducer->setText(QStringLiteral("✕"));
    clearProducer->setToolTip(QStringLiteral("Удалить последнее слово"));
    searchRow->addWidget(clearProducer);
    m_all = new QCheckBox(QStringLiteral("Во всех прайс листах"), this);
    searchRow->addWidget(m_all);
    layout->addLayout(searchRow);

    m_panelNames = new QWidget(this);
    m_panelNames->setObjectName(QStringLiteral("PanelNames"));
    new QHBoxLayout(m_panelNames);
    m_panelNames->layout()->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_panelNames);
    m_panelProducers = new QWidget(this);
    m_panelProducers->setObjectName(QStringLiteral("PanelProducers"));
    new QHBoxLayout(m_panelProducers);
    m_panelProducers->layout()->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_panelProducers);

    auto* split = new QSplitter(Qt::Vertical, this);
    m_grid = new kit::ui::DataGrid(split);
    m_model = new TPriceRowsModel(this);
    m_grid->setModel(m_model);
    struct Col {
        const char* field;
        const char* title;
        int width;
    };
    const Col cols[] = {{"TRADE_NAME", "Наименование", 260}, {"IS_GNVLS", "ЖВ", 30},       {"FABR_NAME", "Производитель", 140},
                        {"PRICE", "Цена", 70},                {"NAME_DISTRIB", "Поставщик", 120},
                        {"TEXT_PERIOD_OF_VALIDITY", "Срок годности", 70},
                        {"BALANCE", "Остаток", 60},           {"MIN_ZAKAZ", "Мин. заказ", 50}, {"UPAK", "Упак.", 40},
                        {"NDS_VALUE", "НДС", 40},             {"CODE_DISTRIB", "Код", 60},     {"ROZN_PRICE", "Розн. цена", 60},
                        {"RATIO_QNT", "Кратность", 50}};
    for (const Col& c : cols) {
        kit::ui::GridColumn g;
        // Field names are plain ASCII, but the titles are Cyrillic and must be decoded as UTF-8.
        g.fieldName = QString::fromLatin1(c.field);
        g.title = QString::fromUtf8(c.title);
        g.width = c.width;
        g.readOnly = true;
        g.checkBoxes = g.fieldName == QLatin1String("IS_GNVLS");
        if (g.fieldName == QLatin1String("PRICE"))
            g.displayFormat = QStringLiteral("0.00");
        m_grid->addColumn(g);
    }
    m_historyGrid = new kit::ui::DataGrid(split);
    m_historyGrid->setModel(&m_historyModel);
    SetupOrderHistoryGrid(*m_historyGrid);
    split->setStretchFactor(0, 4);
    split->setStretchFactor(1, 1);
    layout->addWidget(split, 1);

    // Point columns: the quantity of the current-order line of (row, point), stored by typing.
    m_points = LoadTradingPoints(*m_s.dm);
    QStringList extra;
    for (const TradingPoint& p : m_points)
        extra << QStringLiteral("ZAKAZ_%1").arg(p.id);
    // The result has no retail price: its column stays empty.
    extra << QStringLiteral("ROZN_PRICE");
    // The first function supplies a cell's text, the second stores an edit, the third picks out
    // the point columns. The point id is what follows the six characters of "ZAKAZ_": "ZAKAZ_12"
    // gives 12. ROZN_PRICE fails the prefix test in all three, so it reads as empty and stores
    // nothing.
    m_model->setExtraFields(
        extra,
        [this](int row, const QString& f) -> QVariant {
            if (!f.startsWith(QLatin1String("ZAKAZ_")) || !m_s.lines)
                return QString();
            try {
                const auto q = m_s.lines->Quantity(m_model->value(row, u"ID").asInt64(), f.mid(6).toInt());
                // No order line gives an empty cell, not a zero.
                return q ? QString::number(*q) : QString();
            } catch (...) {
                return QString();
            }
        },
        [this](int row, const QString& f, const QVariant& v) {
            return f.startsWith(QLatin1String("ZAKAZ_")) && storeCell(row, f.mid(6).toInt(), v.toString());
        },
        [](const QString& f) { return f.startsWith(QLatin1String("ZAKAZ_")); });
    m_pointsMenu = AddPointColumns(*m_grid, m_points, [this](int id) { return pointColumn(id); }, this);

    // Single shot with a restart on each change: typing three letters quickly runs one search, 700
    // ms after the last.
    m_timer.setSingleShot(true);
    m_timer.setInterval(700);
    connect(&m_timer, &QTimer::timeout, this, [this] { kit::ui::guarded([this] { TimerSearchTimer(); }, this); });
    connect(m_search, &QLineEdit::textChanged, this, [this] { m_timer.start(); });
    connect(m_producer, &QLineEdit::textChanged, this, [this] { m_timer.start(); });
    // The check box searches at once, without the delay.
    connect(m_all, &QCheckBox::toggled, this, [this] { kit::ui::guarded([this] { TimerSearchTimer(); }, this); });
    connect(clearSearch, &QToolButton::clicked, this, [this] { ClearSearchWord(); });
    connect(clearProducer, &QToolButton::clicked, this, [this] { ClearProducerWord(); });
    // Must come after setModel, because a Qt view gets a new selection model with each model set
    // and a connection to the old one would go silent.
    connect(m_grid->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this] { kit::ui::guarded([this] { refreshHistory(); }, this); });
    for (QWidget* w : {static_cast<QWidget*>(m_search), static_cast<QWidget*>(m_producer), static_cast<QWidget*>(m_grid)})
        w->installEventFilter(this);

    const auto setting = [this](const char* key, const char* def) {
        return m_s.dm->getParam(QStringLiteral("VisualConfig"), QString::fromLatin1(key), QString::fromLatin1(def)).toInt();
    };
    int h = 380, w = 680;
    kit::ui::guarded([&] {
        h = setting("SelectionFromPrice-Height", "380");
        w = setting("SelectionFromPrice-Width", "680");
    });
    // A stored size of 100 or less, or one that is not a number (toInt gives 0), falls back to the
    // default, so the window cannot open too small to use.
    resize(w > 100 ? w : 680, h > 100 ? h : 380);
}

TFormSelectionFromPrice::~TFormSelectionFromPrice() = default;

int TFormSelectionFromPrice::pointColumn(int pointId) const
{
    return m_grid->findColumn(QStringLiteral("ZAKAZ_%1").arg(pointId));
}

// Goes by the position on screen, not by the order of the points, because columns can be moved:
// with points at positions 15 and 13 the second wins. Gives -1 when every point column is hidden
// or absent.
int TFormSelectionFromPrice::firstVisiblePointColumn() const
{
    int best = -1, bestPos = 0;
    for (const TradingPoint& p : m_points) {
        const int c = pointColumn(p.id);
        if (c >= 0 && m_grid->isColumnVisible(c) && (best < 0 || m_grid->columnPosition(c) < bestPos)) {
            best = c;
            bestPos = m_grid->columnPosition(c);
        }
    }
    return best;
}

// Rebuilds a panel from scratch. The old labels are deleted at once, not later, so this must not
// be called while one of them is still handling its own event, such as from ClickWord.
void TFormSelectionFromPrice::fillWords(QWidget* panel, const QString& text, bool names)
{
    QLayout* layout = panel->layout();
    // The trailing stretch is an item too; its widget is null, and deleting null is harmless. It
    // is added again at the end to keep the words to the left.
    while (QLayoutItem* item = layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const QString& word : SelectionWords(text)) {
        auto* label = new WordLabel(word, panel);
        QFont f = label->font();
        f.setPointSize(9);
        f.setBold(names);
        label->setFont(f);
        QPalette pal = label->palette();
        pal.setColor(QPalette::WindowText, ColorFromNumber(names ? 12419407 : 32768));
        label->setPalette(pal);
        label->setCursor(Qt::PointingHandCursor);
        label->setProperty(kWordProperty, word);
        label->setProperty(kNameWordProperty, names);
        // The clicks are handled in this window's eventFilter; without this a label would only
        // underline.
        label->installEventFilter(this);
        layout->addWidget(label);
        layout->addWidget(new QLabel(QStringLiteral("  "), panel));
    }
    static_cast<QHBoxLayout*>(layout)->addStretch();
}

void TFormSelectionFromPrice::SetNameLabels(const QString& name)
{
    fillWords(m_panelNames, name, true);
}

void TFormSelectionFromPrice::SetProducerLabels(const QString& producer)
{
    fillWords(m_panelProducers, producer, false);
}

// Reads direct children only and skips the spacers, which have no word property.
static QList<QLabel*> wordLabels(QWidget* panel)
{
    QList<QLabel*> out;
    for (QLabel* l : panel->findChildren<QLabel*>(Qt::FindDirectChildrenOnly))
        if (l->property(kWordProperty).isValid())
            out << l;
    return out;
}

QList<QLabel*> TFormSelectionFromPrice::nameLabels() const
{
    return wordLabels(m_panelNames);
}

QList<QLabel*> TFormSelectionFromPrice::producerLabels() const
{
    return wordLabels(m_panelProducers);
}

// Appends to what is already in the box, so clicking two words in turn narrows the search to both.
// A box holding nothing but blanks is replaced, which avoids a leading blank.
void TFormSelectionFromPrice::ClickWord(QLabel* label)
{
    const QString word = label->property(kWordProperty).toString();
    QLineEdit* box = label->property(kNameWordProperty).toBool() ? m_search : m_producer;
    box->setText(box->text().trimmed().isEmpty() ? word : box->text() + QLatin1Char(' ') + word);
    m_timer.start();
}

// The last remaining word stays in the box. The text is then unchanged and textChanged is not
// emitted, so the explicit start is what brings on a search.
void TFormSelectionFromPrice::ClearSearchWord()
{
    m_search->setText(DropLastWord(m_search->text(), false));
    m_timer.start();
}

// Unlike the name box, this one can be emptied fully, since a search needs no producer.
void TFormSelectionFromPrice::ClearProducerWord()
{
    m_producer->setText(DropLastWord(m_producer->text(), true));
    m_timer.start();
}

void TFormSelectionFromPrice::TimerSearchTimer()
{
    // An empty box searches nothing; the timer keeps running.
    if (m_search->text().isEmpty())
        return;
    m_timer.stop();
    QApplication::setOverrideCursor(Qt::WaitCursor);
    try {
        // Keeps the text this search ran with, as the box may be edited afterwards.
        m_searched = m_search->text();
        PriceSearchRequest r;
        r.text = m_searched;
        r.producerText = m_producer->text();
        r.onlyMatched = m_s.settings && m_s.settings->onlyMatchedPositions();
        // Every distributor, or those of the group the automatic order searches.
        const QString groupSql = m_all->isChecked()
                                     ? QStringLiteral("SELECT ID FROM TBL_DISTRIBS")
                                     : QStringLiteral("SELECT DISTRIB_ID FROM TBL_GROUP_PRICE_CONTENT WHERE GROUP_ID = :G AND INCLUDED = 1");
        // The group is read on every search, so a changed setting takes effect without reopening
        // the window; with no stored value it is group 1. The parameter is bound only for the
        // group query, as the other has no :G.
        const int group = m_s.dm->getParam(QStringLiteral("AutoOrder"), QStringLiteral("DefSource"), QStringLiteral("1")).toInt();
        auto ds = m_s.dm->OpenQuery(groupSql, true, m_all->isChecked() ? kit::fb::Params{} : kit::fb::Params{{QStringLiteral("G"), group}});
        while (ds->next())
            if (!ds->field(0).isNull())
                r.groupDistribs.push_back(ds->field(0).asInt());
        for (const TradingPoint& p : m_points)
            r.pointIds << QString::number(p.id);
        m_s.dm->Tr->commitRetaining();
        const BuiltQuery q = BuildPriceSearch(r);
        m_lastSql = q.sql;
        auto rows = m_s.dm->OpenQuery(q.sql, false, q.params);
        const QStringList fields = rows->fieldNames();
        // The field names travel with the rows, so the model finds values by name and not by a
        // fixed column order. PriceSearchMaxRows caps what is loaded.
        m_model->setRows(fields, rows->fetchAll(PriceSearchMaxRows));
    } catch (...) {
        // Qt stacks override cursors, so the one set above has to come off before the error is
        // passed on.
        QApplication::restoreOverrideCursor();
        throw;
    }
    if (m_model->rowCount() > 0)
        m_grid->setCurrentIndex(m_grid->model()->index(0, 0));
    // Called directly as well, because an empty result selects no row and the history of the
    // previous one must still be cleared.
    refreshHistory();
    QApplication::restoreOverrideCursor();
}

void TFormSelectionFromPrice::refreshHistory()
{
    const int row = m_grid->currentModelRow();
    // With no valid current row the history is emptied, so it never shows another product's
    // orders.
    if (row < 0 || row >= m_model->rowCount()) {
        m_historyModel.setRowCount(0);
        return;
    }
    FillOrderHistory(*m_s.dm, *m_historyGrid, m_historyModel, m_model->value(row, u"TRADE_NAME_ID").asInt());
}

// Shared by the cell edit and callers with a row and a point at hand. Returns false without
// touching the order when there are no order lines or the row is out of range.
bool TFormSelectionFromPrice::storeCell(int row, int pointId, const QString& text)
{
    if (!m_s.lines || row < 0 || row >= m_model->rowCount())
        return false;
    const bool ok = m_s.lines->StoreText(OfferOfRow(*m_model, row), pointId, text, false);
    // Announced after a refusal too, so the cell is read again from the order lines instead of
    // keeping the refused text.
    m_model->extraChanged();
    if (ok)
        refreshHistory();
    return ok;
}

// Serves the word labels, both boxes and the grid. Returning true swallows the event; false lets
// the watched widget handle it as usual.
bool TFormSelectionFromPrice::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonRelease) {
        if (auto* label = qobject_cast<QLabel*>(watched); label && label->property(kWordProperty).isValid()) {
            ClickWord(label);
            return true;
        }
    }
    if (event->type() != QEvent::KeyPress)
        return kit::ui::Form::eventFilter(watched, event);
    auto* ke = static_cast<QKeyEvent*>(event);
    const int key = ke->key();
    if (watched == m_search || watched == m_producer) {
        if (key == Qt::Key_Escape) {
            done(SelectionResultEsc);
            return true;
        }
        // Either arrow leaves the box for the grid; the key is consumed, so the current row does
        // not move on this first press.
        if (key == Qt::Key_Up || key == Qt::Key_Down) {
            m_grid->setFocus();
            return true;
        }
        return false;
    }
    // While a cell is being edited the keys belong to its editor; otherwise Enter would close the
    // window instead of finishing the quantity.
    if (watched != m_grid || GridIsEditing(m_grid))
        return false;
    const QString field = m_grid->currentIndex().isValid() ? m_grid->column(m_grid->currentIndex().column()).fieldName : QString();
    const bool inPoint = field.startsWith(QLatin1String("ZAKAZ_"));
    // Edits the search box from the grid: focus moves there, the last character goes, and the
    // changed text restarts the search delay.
    if (key == Qt::Key_Backspace) {
        m_search->setFocus();
        m_search->setText(m_search->text().chopped(m_search->text().isEmpty() ? 0 : 1));
        m_search->setCursorPosition(int(m_search->text().size()));
        return true;
    }
    if (key == Qt::Key_Tab) {
        m_producer->setFocus();
        m_search->selectAll();
        return true;
    }
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        done(kit::ui::ModalOk);
        return true;
    }
    if (key == Qt::Key_Escape) {
        done(SelectionResultEsc);
        return true;
    }
    // Typing 5 on a name cell first moves to the same row's leftmost visible point column, so the
    // digit starts the quantity there. Within a point column no move is needed.
    if (IsDigitKey(ke) && !inPoint) {
        const int c = firstVisiblePointColumn();
        if (c >= 0 && m_grid->currentIndex().isValid())
            m_grid->setCurrentIndex(m_grid->model()->index(m_grid->currentIndex().row(), c));
        return false;   // the digit goes on into the point cell
    }
    // Space adds to the present text, ready for one more word, whereas a letter below starts a new
    // text.
    if (key == Qt::Key_Space) {
        m_search->setFocus();
        m_search->setText(m_search->text() + QLatin1Char(' '));
        m_search->setCursorPosition(int(m_search->text().size()));
        return true;
    }
    if (IsLetterKey(ke)) {
        m_search->setFocus();
        // Replaces the whole text with the typed letter; the cursor is put after it so that typing
        // goes on from there.
        m_search->setText(ke->text());
        m_search->setCursorPosition(1);
        return true;
    }
    return false;
}

// The size is stored whatever the result, before the base class ends the window, and the
// constructor reads it back under the same two keys.
void TFormSelectionFromPrice::done(int result)
{
    kit::ui::guarded([this] {
        m_s.dm->saveParam(QStringLiteral("VisualConfig"), QStringLiteral("SelectionFromPrice-Height"), QString::number(height()));
        m_s.dm->saveParam(QStringLiteral("VisualConfig"), QStringLiteral("SelectionFromPrice-Width"), QString::number(width()));
    });
    kit::ui::Form::done(result);
}
