/*
 * Keeps the list of expected goods in the FEATURED_ITEMS table, with a dialog to enter a name and
 * a window to view and delete entries. In the dialog, typing restarts a timer whose end runs
 * SearchSuggestions, and the suggestion list then leads to AcceptSuggestion or DropSuggestion. The
 * flag m_copying marks text that the code itself puts into the field, so that it is not taken for
 * typing. RunExpectedGoodsEntry stores the result only after OK. The list window reads the whole
 * table again when it is shown and after a delete.
 */
#include "ordering/FormFeatured.h"

#include "core/UnitDM.h"
#include "kit/ui/data_grid.h"
#include "kit/ui/prompt.h"
#include "ordering/OrderingWindows.h"
#include "ordering/PriceSearch.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStandardItemModel>
#include <QVBoxLayout>

namespace {

constexpr int kTradeNameLength = 250;      // TBL_TRADE_NAME.TRADE_NAME
constexpr int kFeaturedNameLength = 256;   // FEATURED_ITEMS.TRADE_NAME

} // namespace

// Finds up to 100 dictionary names that contain the words of the text, in alphabetical order. Text
// that is too short gives an empty result without a query.
std::vector<NameSuggestion> FeaturedSuggestions(TDM& dm, const QString& text)
{
    std::vector<NameSuggestion> out;
    // Spaces at the ends do not count: "ab " is still two characters and finds nothing, while
    // "abc" is searched.
    if (text.trimmed().size() <= 2)
        return out;
    // A word longer than the dictionary's names (VARCHAR(250)) is in none of them; bound as it
    // is, the engine would refuse the statement instead of finding nothing.
    for (const QString& word : PriceSearchWords(text))
        if (word.size() > kTradeNameLength)
            return out;
    kit::fb::Params params;
    // The condition that is true for every row lets the word conditions be appended to a WHERE
    // that is already there. The same call fills `params`, so it has to run before the query is
    // opened.
    const QString sql = QStringLiteral("SELECT FIRST 100 SERVER_ID, TRADE_NAME FROM TBL_TRADE_NAME WHERE (1=1)")
                        + ContainingEveryWord(QStringLiteral("TRADE_NAME"), text, params)
                        + QStringLiteral(" ORDER BY TRADE_NAME");
    auto ds = dm.OpenQuery(sql, true, params);
    // A missing server id becomes 0, the value that means "no dictionary name" in the stored
    // entries.
    while (ds->next())
        out.push_back({ds->field(0).isNull() ? 0 : ds->field(0).asInt(), ds->field(1).asString()});
    return out;
}

// Stores one entry; an id of 0 means the name was typed freely. The name is cut to the column's
// 256 characters, because the engine would refuse a longer one.
void AddFeaturedItem(TDM& dm, int tradeNameId, const QString& name)
{
    dm.ExecSQL(QStringLiteral("INSERT INTO FEATURED_ITEMS (TRADE_NAME_ID, TRADE_NAME) VALUES (:ID, :NAME)"),
               {{QStringLiteral("ID"), tradeNameId}, {QStringLiteral("NAME"), name.left(kFeaturedNameLength)}});
}

// Reads all entries, sorted by the name and producer as displayed. A positive id takes the current
// dictionary name; when the dictionary has no row for that id, the subquery gives NULL and
// COALESCE falls back to the name stored with the entry. Producers work the same way.
std::vector<FeaturedItem> LoadFeaturedItems(TDM& dm)
{
    // Id 0 stands for "no dictionary name": the stored name is shown, whatever the dictionary
    // keeps under 0.
    auto ds = dm.OpenQuery(
        QStringLiteral("SELECT F.ID,"
                       " COALESCE((SELECT FIRST 1 T.TRADE_NAME FROM TBL_TRADE_NAME T"
                       "           WHERE F.TRADE_NAME_ID > 0 AND T.SERVER_ID = F.TRADE_NAME_ID), F.TRADE_NAME) AS NAME,"
                       " COALESCE((SELECT FIRST 1 P.FABR_NAME FROM TBL_FABR_NAME P"
                       "           WHERE F.PRODUCER_ID > 0 AND P.SERVER_ID = F.PRODUCER_ID), F.PRODUCER) AS PRODUCER,"
                       " 0 AS STATUS "
                       "FROM FEATURED_ITEMS F ORDER BY 2, 3"),
        true);
    std::vector<FeaturedItem> out;
    while (ds->next())
        out.push_back({ds->field(0).asInt(), ds->field(1).isNull() ? QString() : ds->field(1).asString(),
                       ds->field(2).isNull() ? QString() : ds->field(2).asString(), ds->field(3).asInt()});
    return out;
}

// --- the entry ---------------------------------------------------------------------------------

TFormFeaturedAdd::TFormFeaturedAdd(TDM& dm, const QString& preset, QWidget* parent) : kit::ui::Form(parent), m_dm(dm)
{
    setObjectName(QStringLiteral("FormFeaturedAdd"));
    setCaption(QStringLiteral("Добавление в ожидаемы товар"));
    resize(460, 300);
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    m_name = new QLineEdit(this);
    // What is typed is what is stored: no longer than the list's column.
    m_name->setMaxLength(kFeaturedNameLength);
    form->addRow(QStringLiteral("Наименование:"), m_name);
    layout->addLayout(form);
    m_list = new QListWidget(this);
    m_list->hide();
    layout->addWidget(m_list, 1);
    auto* form2 = new QFormLayout;
    auto* producer = new QLineEdit(this);
    producer->setEnabled(false);
    form2->addRow(QStringLiteral("Производитель:"), producer);
    layout->addLayout(form2);
    auto* withProducer = new QCheckBox(QStringLiteral("Учитывать производителя"), this);
    withProducer->setEnabled(false);
    layout->addWidget(withProducer);
    layout->addStretch();
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* ok = new QPushButton(QStringLiteral("ОК"), this);
    auto* cancel = new QPushButton(QStringLiteral("Отмена"), this);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    connect(ok, &QPushButton::pressed, this, [this] { hideList(); });
    connect(cancel, &QPushButton::pressed, this, [this] { hideList(); });
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

    m_timer.setSingleShot(true);
    m_timer.setInterval(300);
    connect(&m_timer, &QTimer::timeout, this, [this] { kit::ui::guarded([this] { SearchSuggestions(); }, this); });
    // Only real typing gets past m_copying: it is remembered in m_typed for DropSuggestion and
    // restarts the 300 ms delay, so a word typed quickly is searched once.
    connect(m_name, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (m_copying)
            return;
        m_typed = text;
        m_timer.start();
    });
    // Moving through the list previews the name in the field. m_typed keeps what the user wrote,
    // so Esc can bring it back.
    connect(m_list, &QListWidget::currentItemChanged, this, [this](QListWidgetItem* item) {
        if (!item)
            return;
        m_copying = true;
        m_name->setText(item->text());
        m_copying = false;
    });
    connect(m_list, &QListWidget::itemDoubleClicked, this, [this] { AcceptSuggestion(); });
    m_name->installEventFilter(this);
    m_list->installEventFilter(this);
    installEventFilter(this);

    // Set after the signals are connected, so that the preset also lands in m_typed and Esc can
    // return to it.
    m_name->setText(preset);
    m_name->setCursorPosition(int(preset.size()));
    // Setting the preset has started the delay; it is stopped because the preset is searched at
    // once.
    m_timer.stop();
    kit::ui::guarded([this] { SearchSuggestions(); }, this);
}

QString TFormFeaturedAdd::nameText() const
{
    return m_name->text();
}

void TFormFeaturedAdd::hideList()
{
    m_list->hide();
}

// Fills the list with suggestions for the text in the field and shows it only when there are some.
// The same text is not searched twice in a row.
void TFormFeaturedAdd::SearchSuggestions()
{
    m_timer.stop();
    const QString text = m_name->text();
    // m_searchedOnce is needed for the first call: with an empty preset the text equals the still
    // empty m_lastSearched although nothing has been searched yet.
    if (m_searchedOnce && text == m_lastSearched)
        return;
    m_searchedOnce = true;
    // Noted before the query, so a query that fails is not repeated for the same text.
    m_lastSearched = text;
    m_list->hide();
    m_copying = true;
    m_list->clear();
    m_copying = false;
    for (const NameSuggestion& s : FeaturedSuggestions(m_dm, text)) {
        auto* item = new QListWidgetItem(s.name, m_list);
        item->setData(Qt::UserRole, s.id);
    }
    m_list->setVisible(m_list->count() > 0);
}

// Takes the current suggestion as the answer: its id is kept for the insert and its name becomes
// the text of the field.
void TFormFeaturedAdd::AcceptSuggestion()
{
    QListWidgetItem* item = m_list->currentItem();
    if (!item)
        return;
    m_chosenId = item->data(Qt::UserRole).toInt();
    m_copying = true;
    m_name->setText(item->text());
    m_copying = false;
    // From here on the accepted name counts as typed, so a later Esc in the list returns to it and
    // not to the earlier fragment.
    m_typed = item->text();
    m_lastSearched = item->text();   // the chosen name is not searched again
    hideList();
    m_name->setFocus();
    m_name->setCursorPosition(int(m_name->text().size()));
}

// Goes back to what the user typed and forgets any chosen id. After typing "asp" and stepping onto
// "Aspirin", Esc puts "asp" back, and OK would store it with id 0.
void TFormFeaturedAdd::DropSuggestion()
{
    m_chosenId = 0;
    m_copying = true;
    m_name->setText(m_typed);
    m_copying = false;
    hideList();
    m_name->setFocus();
}

// Moves the keyboard between the field and the suggestions. Handled keys return true: otherwise
// Enter or Esc in the list could go on to the dialog and close it.
bool TFormFeaturedAdd::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        auto* ke = static_cast<QKeyEvent*>(event);
        if (watched == m_name && ke->key() == Qt::Key_Down && m_list->isVisible() && m_list->count() > 0) {
            // Making the first row current also copies its name into the field through
            // currentItemChanged.
            m_list->setFocus();
            m_list->setCurrentRow(0);
            return true;
        }
        if (watched == m_list && (ke->key() == Qt::Key_Return || ke->key() == Qt::Key_Enter)) {
            AcceptSuggestion();
            return true;
        }
        if (watched == m_list && ke->key() == Qt::Key_Escape) {
            DropSuggestion();
            return true;
        }
    }
    // A click on the form's own surface, outside its controls, closes the suggestions and leaves
    // the text as it is.
    if (watched == this && event->type() == QEvent::MouseButtonPress)
        hideList();
    return kit::ui::Form::eventFilter(watched, event);
}

// Asks for a name, starting from `preset`, and stores it. A cancelled dialog stores nothing, and
// the success message appears only if the insert did not throw.
void RunExpectedGoodsEntry(TDM& dm, const QString& preset, QWidget* parent)
{
    TFormFeaturedAdd dialog(dm, preset, parent);
    if (dialog.showModal() != kit::ui::ModalOk)
        return;
    AddFeaturedItem(dm, dialog.chosenId(), dialog.nameText());
    kit::ui::showInfo(QStringLiteral("Операция выполнена успешно."), parent);
}

// --- the list ----------------------------------------------------------------------------------

TFormFeatured::TFormFeatured(TDM& dm, QWidget* parent) : kit::ui::Form(parent), m_dm(dm)
{
    setObjectName(QStringLiteral("FormFeatured"));
    setCaption(QStringLiteral("Ожидаемый товар"));
    auto* layout = new QVBoxLayout(this);
    auto* bar = new QHBoxLayout;
    auto* add = new QPushButton(QStringLiteral("Добавить"), this);
    add->setEnabled(false);
    add->setToolTip(MsgNotBuilt);
    auto* del = new QPushButton(QStringLiteral("Удалить"), this);
    bar->addWidget(add);
    bar->addWidget(del);
    bar->addStretch();
    layout->addLayout(bar);
    m_grid = new kit::ui::DataGrid(this);
    m_model = new QStandardItemModel(0, 4, this);
    // The model's columns carry field names in the header's UserRole, in the order Reload writes
    // them. ID gets no grid column; DeleteCurrent reads it from column 0.
    const char* fields[] = {"ID", "TRADE_NAME", "PRODUCER", "STATUS"};
    for (int i = 0; i < 4; ++i)
        m_model->setHeaderData(i, Qt::Horizontal, QString::fromLatin1(fields[i]), Qt::UserRole);
    m_grid->setModel(m_model);
    // The list takes no typed rows: entries come from the price list's F4.
    m_grid->setGridReadOnly(true);
    for (const auto& [field, title, width] : {std::tuple{"TRADE_NAME", "Наименование", 320},
                                              std::tuple{"PRODUCER", "Производитель", 200},
                                              std::tuple{"STATUS", "Статус", 60}}) {
        m_grid->addColumn(kit::ui::ReadOnlyColumn(QString::fromLatin1(field), QString::fromUtf8(title), width));
    }
    m_grid->setFillWidth(true);
    layout->addWidget(m_grid, 1);
    m_grid->installEventFilter(this);
    connect(del, &QPushButton::clicked, this, [this] { kit::ui::guarded([this] { DeleteCurrent(); }, this); });
    Reload();
}

// Entries are added outside this window, so the rows are read again whenever it is shown.
void TFormFeatured::onShow()
{
    kit::ui::guarded([this] { Reload(); }, this);
}

// Loads the entries before clearing the model, so a failed read leaves the old rows. The cursor
// keeps its row number, not its entry.
void TFormFeatured::Reload()
{
    const int current = m_grid->currentModelRow();
    const auto items = LoadFeaturedItems(m_dm);
    m_model->setRowCount(0);
    m_model->setRowCount(int(items.size()));
    for (int r = 0; r < int(items.size()); ++r) {
        const FeaturedItem& it = items[size_t(r)];
        m_model->setData(m_model->index(r, 0), it.id);
        m_model->setData(m_model->index(r, 1), it.name);
        m_model->setData(m_model->index(r, 2), it.producer);
        m_model->setData(m_model->index(r, 3), it.status);
    }
    // After deleting the last of five rows, `current` is 4 and is held to 3; with no current row,
    // -1 becomes 0. The test for empty is needed because clamp requires its upper bound not to be
    // below the lower one.
    if (!items.empty())
        m_grid->selectRow(m_grid->viewRow(std::clamp(current, 0, int(items.size()) - 1)));
}

// Deletes the entry under the cursor after a question. Returns false when there is no row or the
// answer is not Yes.
bool TFormFeatured::DeleteCurrent()
{
    const int r = m_grid->currentModelRow();
    if (r < 0)
        return false;
    kit::ui::MessageRequest q;
    q.text = QStringLiteral("Удалить запись?");
    q.icon = kit::ui::Icon::Question;
    q.buttons = kit::ui::Button::Yes | kit::ui::Button::No;
    // No is the default, so a stray Enter right after the Delete key does not remove the entry.
    q.defaultButton = kit::ui::Button::No;
    q.parent = this;
    if (kit::ui::message(q) != kit::ui::Button::Yes)
        return false;
    m_dm.ExecSQL(QStringLiteral("DELETE FROM FEATURED_ITEMS WHERE ID = :ID"),
                 {{QStringLiteral("ID"), m_model->index(r, 0).data().toInt()}});
    Reload();
    return true;
}

// Makes the Delete key in the grid work like the button; the key is consumed whatever the answer
// to the question.
bool TFormFeatured::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_grid && event->type() == QEvent::KeyPress
        && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete) {
        kit::ui::guarded([this] { DeleteCurrent(); }, this);
        return true;
    }
    return kit::ui::Form::eventFilter(watched, event);
}
