/*
 * Two modal name pickers over the local database, with the helpers both of them use. A list row
 * shows the name as its text and keeps the server id in Qt::UserRole; fillList writes that pair
 * and rowOf reads it back from the current row. Typing restarts a single-shot timer, and its
 * timeout runs Search, which queries the database and refills the list. TfrmSelTradeName settles
 * its id in Choose or AddName before closing, asking the server through the TradeNameServer
 * callbacks where needed. TNameDictionaryPicker never contacts the server: its result is whatever
 * row is current when serverId is called.
 */
#include "ordering/frmSelTradeName.h"

#include "core/UnitDM.h"
#include "exchange/ServerAddress.h"
#include "exchange/UDataConnect.h"
#include "kit/ui/input_box.h"
#include "kit/ui/prompt.h"
#include "ordering/PriceSearch.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

const QString TfrmSelTradeName::MsgAddFailed = QStringLiteral("Не удалось  добавить позицию на сервер");

namespace {

// One column, read-only, one row at a time: the pickers work with a single current row, so
// multiple selection would have no meaning here.
QTableWidget* makeList(QWidget* parent, const QString& title)
{
    auto* list = new QTableWidget(0, 1, parent);
    list->setHorizontalHeaderLabels({title});
    list->horizontalHeader()->setStretchLastSection(true);
    list->verticalHeader()->hide();
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    return list;
}

// Dropping to zero rows first deletes the old items and the current cell, so after an empty result
// rowOf finds nothing instead of a stale name. A non-empty result makes its first row current, so
// OK or Enter works without a click.
void fillList(QTableWidget* list, const std::vector<PickedName>& rows)
{
    list->setRowCount(0);
    list->setRowCount(int(rows.size()));
    for (int r = 0; r < int(rows.size()); ++r) {
        auto* item = new QTableWidgetItem(rows[size_t(r)].name);
        item->setData(Qt::UserRole, rows[size_t(r)].id);
        list->setItem(r, 0, item);
    }
    if (!rows.empty())
        list->setCurrentCell(0, 0);
}

// With no current row the result is id 0 and an empty name. Id 0 alone does not mean "no row",
// because catalogue rows carry 0 too; tell them apart by the name or the row count.
PickedName rowOf(const QTableWidget* list)
{
    const int r = list->currentRow();
    const QTableWidgetItem* item = r >= 0 ? list->item(r, 0) : nullptr;
    if (!item)
        return {};
    return {item->data(Qt::UserRole).toInt(), item->text()};
}

// A name posted as the form field trade_name with the empty part "TN"; the reply text.
QString postName(const QString& url, const QString& name)
{
    const QStringList fields{QStringLiteral("trade_name=") + name};
    QByteArray reply;
    HttpPostMultipart(url, QStringLiteral("TN"), QStringLiteral("TN"), false, reply, &fields, QByteArray());
    // An empty reply counts as a failed connection and becomes an exception, so callers of the two
    // server callbacks must be ready to catch one.
    if (reply.isEmpty())
        throw std::runtime_error(MsgNoServerConnection.toStdString());
    return DecodeCp1251(reply);
}

}  // namespace

std::vector<PickedName> SearchTradeNames(TDM& dm, const QString& text, bool fullDictionary)
{
    std::vector<PickedName> out;
    // The length is taken untrimmed: 3 characters give an empty result, 4 start a query.
    // TfrmSelTradeName::Search tests the same limit first, so change both together.
    if (text.size() <= 3)
        return out;
    // A text can pass the length test and still yield no words; leave before building a query that
    // has nothing to filter by.
    const QStringList words = PriceSearchWords(text);
    if (words.isEmpty())
        return out;
    // The same expression is selected and searched, so in the catalogue one word may match the
    // name and another the form. COALESCE is needed because joining a NULL part with || would make
    // the whole text NULL.
    const QString expr = fullDictionary
                             ? QStringLiteral("TRADE_NAME")
                             : QStringLiteral("TRIM(COALESCE(TRADE_NAME, '')) || ' ' || TRIM(COALESCE(FULL_FORM_NAME, ''))");
    kit::fb::Params params;
    // Catalogue rows get the constant id 0, which later makes Choose ask the server. DISTINCT
    // covers the pair of id and name, so a dictionary name stored with two server ids appears
    // twice. ORDER BY 2 sorts by the name in both variants.
    const QString sql = (fullDictionary ? QStringLiteral("SELECT DISTINCT SERVER_ID, TRADE_NAME FROM TBL_TRADE_NAME WHERE (1=1)")
                                        : QStringLiteral("SELECT DISTINCT 0 AS SERVER_ID, ") + expr
                                              + QStringLiteral(" AS TRADE_NAME FROM TBL_REESTR_NAMES WHERE (1=1)"))
                        + ContainingEveryWord(expr, text, params) + QStringLiteral(" ORDER BY 2");
    auto ds = dm.OpenQuery(sql, true, params);
    // A NULL SERVER_ID is read as 0, so such a dictionary row is handled like a catalogue name.
    while (ds->next())
        out.push_back({ds->field(0).isNull() ? 0 : ds->field(0).asInt(), ds->field(1).asString()});
    return out;
}

// Trimming also removes the carriage return of a CRLF reply: "125\r\nOK" gives "125" and then 125.
// Text such as "error", or an empty reply, gives 0. A negative number is passed on as it is, which
// is why AddName tests for id <= 0.
int ReplyId(const QString& reply)
{
    const QString first = reply.split(QLatin1Char('\n')).value(0).trimmed();
    bool ok = false;
    const int id = first.toInt(&ok);
    return ok ? id : 0;
}

// Both callbacks hold connect by reference, so it must outlive the returned struct and any picker
// that was given a copy. Addresses are worked out at each call, not when the struct is made.
TradeNameServer TradeNameServerOf(TmdConnect& connect)
{
    TradeNameServer s;
    s.idOfName = [&connect](const QString& name) {
        return postName(connect.scriptUrl(QStringLiteral("add_trade_name")), name);
    };
    s.addName = [&connect](const QString& name) {
        const ServerAddressSettings a = connect.addressing();
        // The user code travels in the query string and is therefore URL-encoded; the name itself
        // goes into the posted form field.
        const QString url = QStringLiteral("http://") + LookupHostName(a)
                            + QStringLiteral("/client_scripts/version10/add_tradename.php?user_code=")
                            + UrlEncodeValue(a.userCode);
        return postName(url, name);
    };
    return s;
}

// --- the trade-name picker -----------------------------------------------------------------------

TfrmSelTradeName::TfrmSelTradeName(TDM& dm, TradeNameServer server, QWidget* parent)
    : kit::ui::Form(parent), m_dm(dm), m_server(std::move(server))
{
    setObjectName(QStringLiteral("frmSelTradeName"));
    setCaption(QStringLiteral("Выбор торгового наименования"));
    resize(560, 440);
    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    m_search = new QLineEdit(this);
    m_source = new QComboBox(this);
    m_source->addItems({QStringLiteral("в едином справочнике"), QStringLiteral("в полном справочнике")});
    auto* find = new QPushButton(QStringLiteral("Найти"), this);
    top->addWidget(m_search, 1);
    top->addWidget(m_source);
    top->addWidget(find);
    layout->addLayout(top);
    m_list = makeList(this, QStringLiteral("Наименование"));
    layout->addWidget(m_list, 1);
    auto* buttons = new QHBoxLayout;
    m_add = new QPushButton(QStringLiteral("Добавить"), this);
    // Adding is allowed only after a search has run, so the user first sees whether the name
    // already exists.
    m_add->setEnabled(false);
    buttons->addWidget(m_add);
    buttons->addStretch();
    auto* ok = new QPushButton(QStringLiteral("ОК"), this);
    auto* cancel = new QPushButton(QStringLiteral("Отмена"), this);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);

    // Every edit restarts the countdown, so the query runs once, 2 seconds after the last
    // keystroke, and not for each letter.
    m_timer.setSingleShot(true);
    m_timer.setInterval(2000);
    auto search = [this] { kit::ui::guarded([this] { Search(); }, this); };
    connect(&m_timer, &QTimer::timeout, this, search);
    connect(find, &QPushButton::clicked, this, search);
    // Connected after addItems, because filling an empty combo box changes its current index and
    // would start a search during construction.
    connect(m_source, &QComboBox::currentIndexChanged, this, search);
    // textEdited fires for the user's typing only; the setText in onShow does not start the timer.
    connect(m_search, &QLineEdit::textEdited, this, [this] { m_timer.start(); });
    connect(m_list, &QTableWidget::cellDoubleClicked, this, [this] { kit::ui::guarded([this] { Choose(); }, this); });
    connect(ok, &QPushButton::clicked, this, [this] { kit::ui::guarded([this] { Choose(); }, this); });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_add, &QPushButton::clicked, this, [this] { kit::ui::guarded([this] { AddName(); }, this); });
    m_search->installEventFilter(this);
    m_list->installEventFilter(this);
}

// The placeholder "<>" has 2 characters, so Search returns at its length test and the list and the
// add button stay as they are. A longer text set beforehand is searched at once. The button is
// disabled before Search because Search enables it again, and the id is reset so that a reopened
// picker cannot return its previous choice.
void TfrmSelTradeName::onShow()
{
    m_search->setFocus();
    if (m_search->text().isEmpty())
        m_search->setText(QStringLiteral("<>"));
    m_search->selectAll();
    m_add->setEnabled(false);
    m_chosenId = 0;
    kit::ui::guarded([this] { Search(); }, this);
}

void TfrmSelTradeName::fill(const std::vector<PickedName>& rows)
{
    fillList(m_list, rows);
}

// Stopping the timer keeps a pending countdown from repeating a search started by Enter or the
// button. A short text leaves the old rows in place. If the query throws, neither the list nor the
// add button has been touched yet.
void TfrmSelTradeName::Search()
{
    m_timer.stop();
    const QString text = m_search->text();
    if (text.size() <= 3)
        return;
    // Index 1 is the second entry added in the constructor, the full dictionary; reordering the
    // entries would swap the sources.
    fill(SearchTradeNames(m_dm, text, m_source->currentIndex() == 1));
    m_add->setEnabled(true);
}

PickedName TfrmSelTradeName::currentRow() const
{
    return rowOf(m_list);
}

// An empty list closes as a cancel. Otherwise the picker closes with ModalOk even when the id is
// still 0, so the caller has to look at chosenId as well as the modal result.
void TfrmSelTradeName::Choose()
{
    if (m_list->rowCount() == 0) {
        done(kit::ui::ModalCancel);
        return;
    }
    const PickedName row = currentRow();
    m_chosenId = row.id;
    // The server is asked only when the row has no id, its name has at least 3 characters and a
    // callback was supplied. With rows but no current one the name is empty, so no request is
    // made.
    if (m_chosenId == 0 && row.name.size() > 2 && m_server.idOfName) {
        // A catalogue name: the platform gives its id; a failed request leaves 0, silently.
        try {
            m_chosenId = ReplyId(m_server.idOfName(row.name));
        } catch (const std::exception&) {
            m_chosenId = 0;
        }
    }
    done(kit::ui::ModalOk);
}

void TfrmSelTradeName::AddName()
{
    const auto answer =
        kit::ui::inputText(QStringLiteral("Новое наименование"), QStringLiteral("Введите наименование"), m_search->text(), this);
    // Cancelling the prompt or entering only blanks returns to the open picker with nothing
    // changed.
    if (!answer || answer->trimmed().isEmpty())
        return;
    const QString name = answer->trimmed();
    int id = 0;
    try {
        // A missing callback, an exception and a reply without a number all end as 0 and share the
        // single failure branch below.
        id = m_server.addName ? ReplyId(m_server.addName(name)) : 0;
    } catch (const std::exception&) {
        id = 0;
    }
    if (id <= 0) {
        // The line keeps the id it had: the picker closes without a choice.
        kit::ui::showError(MsgAddFailed, this);
        done(kit::ui::ModalCancel);
        return;
    }
    // The name is stored locally only once the server has given its id. The list is then replaced
    // by this one row, which fillList makes current, so currentRow gives the caller the new name
    // after closing.
    m_dm.AddUpdateTradeName(id, name);
    fill({{id, name}});
    m_chosenId = id;
    done(kit::ui::ModalOk);
}

// Returning true consumes the key; otherwise QDialog could take Enter as a press of its default
// button.
bool TfrmSelTradeName::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        const bool enter = key == Qt::Key_Return || key == Qt::Key_Enter;
        if (watched == m_search && enter) {
            kit::ui::guarded([this] { Search(); }, this);
            // Focus moves to the list, so a second Enter chooses the current row: type, Enter,
            // Enter.
            m_list->setFocus();
            return true;
        }
        if (watched == m_list && enter) {
            kit::ui::guarded([this] { Choose(); }, this);
            return true;
        }
    }
    return kit::ui::Form::eventFilter(watched, event);
}

// --- the dictionary pickers ----------------------------------------------------------------------

std::vector<PickedName> SearchNameDictionary(TDM& dm, TNameDictionaryPicker::Kind kind, const QString& text)
{
    // Table and column names come only from these fixed literals; the user's text goes in through
    // ContainingEveryWord and params.
    const bool trade = kind == TNameDictionaryPicker::Kind::TradeNames;
    const QString table = trade ? QStringLiteral("TBL_TRADE_NAME") : QStringLiteral("TBL_FABR_NAME");
    const QString field = trade ? QStringLiteral("TRADE_NAME") : QStringLiteral("FABR_NAME");
    kit::fb::Params params;
    // Grouping gives one row per name: ids 12 and 40 of the same name give 40. MAX skips NULLs, so
    // only a name without any id comes out NULL and is read as 0. The first arg call finishes
    // before the search condition is appended, so a percent sign there is not taken for a
    // placeholder.
    const QString sql = QStringLiteral("SELECT MAX(SERVER_ID) AS ID, %2 FROM %1 WHERE TRIM(%2) <> ''").arg(table, field)
                        + ContainingEveryWord(field, text, params)
                        + QStringLiteral(" GROUP BY %1 ORDER BY %1").arg(field);
    std::vector<PickedName> out;
    auto ds = dm.OpenQuery(sql, true, params);
    while (ds->next())
        out.push_back({ds->field(0).isNull() ? 0 : ds->field(0).asInt(), ds->field(1).asString()});
    return out;
}

TNameDictionaryPicker::TNameDictionaryPicker(TDM& dm, Kind kind, const QString& searchText, QWidget* parent)
    : kit::ui::Form(parent), m_dm(dm), m_kind(kind)
{
    const bool trade = kind == Kind::TradeNames;
    setObjectName(trade ? QStringLiteral("FormTradeNames") : QStringLiteral("FormProducer"));
    setCaption(trade ? QStringLiteral("Справочник наименований") : QStringLiteral("Справочник производителей"));
    resize(480, 420);
    auto* layout = new QVBoxLayout(this);
    m_search = new QLineEdit(searchText, this);
    layout->addWidget(m_search);
    m_list = makeList(this, trade ? QStringLiteral("Наименование") : QStringLiteral("Производитель"));
    layout->addWidget(m_list, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    m_ok = new QPushButton(QStringLiteral("ОК"), this);
    auto* cancel = new QPushButton(QStringLiteral("Отмена"), this);
    buttons->addWidget(m_ok);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    m_timer.setSingleShot(true);
    m_timer.setInterval(600);
    connect(&m_timer, &QTimer::timeout, this, [this] { kit::ui::guarded([this] { Search(); }, this); });
    // textChanged also reacts to a setText from code, unlike the trade-name picker. The initial
    // text does not trigger it, since it was set before this connection.
    connect(m_search, &QLineEdit::textChanged, this, [this] { m_timer.start(); });
    connect(m_list, &QTableWidget::cellDoubleClicked, this, [this] {
        if (m_list->rowCount() > 0)
            accept();
    });
    connect(m_ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // The first search runs directly and must stay last, because it uses the list and the OK
    // button created above.
    kit::ui::guarded([this] { Search(); }, this);
}

int TNameDictionaryPicker::serverId() const
{
    return rowOf(m_list).id;
}

// The query finishes before fillList clears anything, so a failed one keeps the old rows. OK is
// enabled only when there are rows, so it cannot confirm an empty list.
void TNameDictionaryPicker::Search()
{
    m_timer.stop();
    fillList(m_list, SearchNameDictionary(m_dm, m_kind, m_search->text()));
    m_ok->setEnabled(m_list->rowCount() > 0);
}
