/*
 * Shows the stored letters of one mail folder in a list that can be searched and sorted, with the
 * chosen letter's text and attachments below. Folder, tab, search and sort changes lead to reopen,
 * which rebuilds the model from the database and selects a row. After a short wait display parses
 * that letter, and markRead marks an unread one after a longer wait. m_filling mutes the model and
 * selection handlers while code changes the model, and m_shownId ties the pending read mark to the
 * letter on display. Grid rows and model rows are numbered separately and must not be mixed.
 */
#include "exchange/frmEMailList.h"

#include "core/GridLayout.h"
#include "kit/fb/database.h"
#include "kit/text/charset_detect.h"
#include "kit/text/codepage.h"
#include "kit/ui/data_grid.h"
#include "kit/ui/prompt.h"

#include <QAction>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QHeaderView>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMimeDatabase>
#include <QPlainTextEdit>
#include <QSplitter>
#include <QTabBar>
#include <QStandardItemModel>
#include <QTextBrowser>
#include <QTimer>
#include <QToolBar>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// The values serve as model column numbers and as indexes into kFields and the constructor's
// titles table, so all three must keep the same order. They are not grid column numbers;
// gridColumnOf translates them.
enum Column { ColPark, ColImportant, ColFrom, ColSubject, ColTo, ColSaved, ColCreated, ColCopy, ColHidden, ColReply };
// The fields of the list model: the ten columns of the design in their order, then the id and
// the read mark.
const char* const kFields[] = {"EML_PARK_FLAG", "EML_IMPORTANT_FLAG", "EML_FROM", "EML_SUBJECT",  "EML_TO",   "EML_SAVED",
                               "EML_CREATED",   "EML_COPY_TO",        "EML_HIDDEN_COPY", "EML_REPLY_TO", "ID", "EML_READED"};
constexpr int FieldId = 10;
constexpr int FieldRead = 11;
constexpr int FieldCount = 12;

QString fieldName(int field) { return QString::fromLatin1(kFields[field]); }

QString letterTextOf(const QByteArray& cp1251)
{
    return kit::fromCp1251(cp1251);
}

QIcon fileIcon(const QString& name)
{
    static QFileIconProvider provider;
    const QMimeType type = QMimeDatabase().mimeTypeForFile(name, QMimeDatabase::MatchExtension);
    const QIcon themed = QIcon::fromTheme(type.iconName(), QIcon::fromTheme(type.genericIconName()));
    return themed.isNull() ? provider.icon(QFileIconProvider::File) : themed;
}

} // namespace

QString MailDateText(const QDateTime& when, const QDate& today)
{
    if (!when.isValid())
        return {};
    // Russian forms whatever the process locale: dd.mm.yyyy and hh:mm:ss.
    const QString time = when.time().toString(QStringLiteral("hh:mm:ss"));
    // Counts calendar days, not hours: a letter from 23:59 read at 00:01 is already yesterday's. A
    // letter of the 10th gives 2 on the 12th. A date in the future gives a negative number and
    // falls through to the full form.
    const qint64 days = when.date().daysTo(today);
    if (days == 0)
        return time;
    if (days == 1)
        return QStringLiteral("Вчера в ") + time;
    if (days == 2)
        return QStringLiteral("Позавчера в ") + time;
    return when.toString(QStringLiteral("dd.MM.yyyy hh:mm:ss"));
}

// The detector picks a code page for the raw bytes, the conversion brings them to Windows-1251,
// and letterTextOf decodes the result. Bodies and attachment names share this path.
QString MailBodyText(const QByteArray& body)
{
    return letterTextOf(kit::ConvertCodePage(body, kit::DetectCodePage(body), kit::CpWin));
}

QString MailAttachmentName(const QString& name)
{
    // Names arrive decoded; one written in raw bytes of another code page comes out as
    // Windows-1251 characters, which the detector puts right.
    const std::optional<QByteArray> bytes = kit::tryEncode(kit::Codepage::Windows1251, name);
    // A character outside Windows-1251 shows that the name is not a string of raw bytes, so it is
    // left as it came.
    if (!bytes)
        return name;
    return MailBodyText(*bytes);
}

TfrmEMailList::TfrmEMailList(kit::fb::Database& db, MailWindowHooks hooks, QWidget* parent)
    : kit::ui::Form(parent), m_db(db), m_hooks(std::move(hooks))
{
    setObjectName(QStringLiteral("frmEMailList"));
    setCaption(QStringLiteral("Почта"));
    setTag(-1);
    auto* layout = new QVBoxLayout(this);
    auto* bar = new QToolBar(this);
    layout->addWidget(bar);
    // Adds the action to the owner's action list, which forms the context menu of widgets with the
    // ActionsContextMenu policy. The work is captured by value, because the function passed in is
    // gone by the time the action fires.
    auto guardedAction = [this](QWidget* owner, const QString& text, std::function<void()> work) {
        QAction* a = new QAction(text, owner);
        connect(a, &QAction::triggered, this, [this, work] { kit::ui::guarded(work, this); });
        owner->addAction(a);
        return a;
    };
    bar->addAction(guardedAction(bar, QStringLiteral("Получить"), [this] {
        if (m_hooks.receive)
            m_hooks.receive();
        reopen();
    }));
    bar->addAction(guardedAction(bar, QStringLiteral("Отправить"), [this] {
        if (m_hooks.send)
            m_hooks.send();
        reopen();
    }));
    bar->addAction(guardedAction(bar, QStringLiteral("Настройка почтового ящика"), [this] {
        if (m_hooks.mailSettings)
            m_hooks.mailSettings();
    }));

    auto* split = new QSplitter(Qt::Horizontal, this);
    layout->addWidget(split, 1);
    m_tree = new QTreeWidget(split);
    m_tree->setHeaderHidden(true);
    auto* root = new QTreeWidgetItem(m_tree, {m_hooks.mailboxUser ? m_hooks.mailboxUser() : QString()});
    root->setData(0, Qt::UserRole, 1);
    // The numbers are EML_FOLDER values and do not follow the display order; deleteLetter relies
    // on 4 being the bin. The root item carries 1 as well, so clicking the mailbox shows the
    // incoming letters.
    const std::pair<const char*, int> folders[] = {{"Входящие", 1}, {"Отправленные", 3}, {"Черновик", 2}, {"Корзина", 4}};
    for (const auto& [name, folder] : folders) {
        auto* item = new QTreeWidgetItem(root, {QString::fromUtf8(name)});
        item->setData(0, Qt::UserRole, folder);
    }
    m_tree->expandAll();
    // Made current before currentItemChanged is connected, so this selection starts no query;
    // reading is left to onShow.
    m_tree->setCurrentItem(root->child(0));
    m_tree->setContextMenuPolicy(Qt::ActionsContextMenu);
    m_tree->addAction(guardedAction(m_tree, QStringLiteral("Получить почту"), [this] {
        if (m_hooks.receive)
            m_hooks.receive();
        reopen();
    }));
    m_tree->addAction(guardedAction(m_tree, QStringLiteral("Отправить почту"), [this] {
        if (m_hooks.send)
            m_hooks.send();
        reopen();
    }));
    connect(m_tree, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
        if (item)
            kit::ui::guarded([this, item] { setFolder(item->data(0, Qt::UserRole).toInt()); }, this);
    });

    auto* right = new QSplitter(Qt::Vertical, split);
    auto* top = new QWidget(right);
    auto* topLayout = new QVBoxLayout(top);
    topLayout->setContentsMargins(0, 0, 0, 0);
    m_tabs = new QTabBar(top);
    m_tabs->addTab(QStringLiteral("Все"));
    m_tabs->addTab(QStringLiteral("Непрочитанные"));
    topLayout->addWidget(m_tabs);
    connect(m_tabs, &QTabBar::currentChanged, this,
            [this](int index) { kit::ui::guarded([this, index] { setUnreadOnly(index == 1); }, this); });
    m_search = new QLineEdit(top);
    m_search->setPlaceholderText(QStringLiteral("Поиск"));
    m_search->setClearButtonEnabled(true);
    topLayout->addWidget(m_search);
    m_model = new QStandardItemModel(0, FieldCount, this);
    // The header carries the field name and value type of each column. The two dates count as
    // strings, because reopen stores them already formatted by MailDateText.
    for (int f = 0; f < FieldCount; ++f) {
        m_model->setHeaderData(f, Qt::Horizontal, fieldName(f), Qt::UserRole);
        const bool number = f == ColPark || f == ColImportant || f == FieldId || f == FieldRead;
        m_model->setHeaderData(f, Qt::Horizontal, number ? int(QMetaType::Int) : int(QMetaType::QString), FieldTypeRole);
    }
    m_grid = new kit::ui::DataGrid(top);
    m_grid->setObjectName(QStringLiteral("GridMail"));
    m_grid->setModel(m_model);
    const std::pair<const char*, int> titles[] = {{"Парковка", 60},  {"Важное", 60},           {"От кого", 180},
                                                  {"Тема письма", 260}, {"Кому", 150},          {"Получено", 130},
                                                  {"Создано", 130},  {"Копия", 120},           {"Спрятанная копия", 120},
                                                  {"Кому отправить ответ", 120}};
    QList<kit::ui::GridColumn> columns;
    for (int c = ColPark; c <= ColReply; ++c) {
        kit::ui::GridColumn col;
        col.fieldName = fieldName(c);
        col.title = QString::fromUtf8(titles[c].first);
        col.width = titles[c].second;
        // Just the two flags can be edited, as check boxes, and an edit reaches the database
        // through the itemChanged handler below. The copy, hidden copy and reply columns start out
        // hidden.
        col.readOnly = c != ColPark && c != ColImportant;
        col.checkBoxes = c == ColPark || c == ColImportant;
        col.visible = c != ColCopy && c != ColHidden && c != ColReply;
        columns << col;
    }
    m_grid->setColumns(columns);
    m_grid->setFillWidth(true);
    m_grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_grid->setSelectionMode(QAbstractItemView::SingleSelection);
    // Unread letters in bold (in the column's own font), with their mark in "От кого".
    m_grid->setCellStyle([this](int modelRow, int column) {
        kit::ui::CellStyle style;
        if (modelRow < 0 || modelRow >= m_model->rowCount() || column < 0 || column >= m_grid->columnCount())
            return style;
        const kit::ui::GridColumn col = m_grid->column(column);
        const bool read = m_model->item(modelRow, FieldRead)->data(Qt::EditRole).toInt() == 1;
        if (!read) {
            QFont f = col.font ? *col.font : m_grid->font();
            f.setBold(true);
            style.font = f;
        }
        if (col.fieldName == fieldName(ColFrom))
            style.icon = this->style()->standardIcon(read ? QStyle::SP_FileIcon : QStyle::SP_MessageBoxInformation);
        return style;
    });
    // A click on a title orders the list by that field, ascending and descending in turn.
    m_grid->setSortCycle(kit::ui::DataGrid::SortCycle::AscendingDescending);
    m_grid->setSortHandler([this](const QList<kit::ui::SortKey>& keys) {
        // The statement does the sorting, not the model, where dates are display text such as
        // "Вчера в 10:00:00". A click on the subject title gives "EML_SUBJECT ASC"; without a
        // usable key m_order stays empty and reopen uses its default order.
        m_order.clear();
        if (!keys.isEmpty() && keys.first().column >= 0 && keys.first().column < m_grid->columnCount()) {
            const QString field = m_grid->column(keys.first().column).fieldName;
            for (int f = ColPark; f <= ColReply; ++f)   // only the list's own field names reach the statement
                if (field == fieldName(f))
                    m_order = field + (keys.first().order == Qt::DescendingOrder ? QStringLiteral(" DESC") : QStringLiteral(" ASC"));
        }
        kit::ui::guarded([this] { reopen(); }, this);
    });
    m_layoutMenu = new QMenu(this);
    m_grid->setContextMenuPolicy(Qt::ActionsContextMenu);
    m_grid->addAction(guardedAction(m_grid, QStringLiteral("Удалить письмо"), [this] { deleteLetter(); }));
    m_grid->addAction(guardedAction(m_grid, QStringLiteral("Исходный текст письма"), [this] { showSource(); }));
    m_grid->addAction(
        guardedAction(m_grid, QStringLiteral("Обработать письмо сортировщиком писем"), [this] { sortLetter(); }));
    topLayout->addWidget(m_grid, 1);

    auto* bottom = new QSplitter(Qt::Horizontal, right);
    m_text = new QTextBrowser(bottom);
    m_attachments = new QListWidget(bottom);
    m_attachments->setContextMenuPolicy(Qt::ActionsContextMenu);
    m_attachments->addAction(guardedAction(m_attachments, QStringLiteral("Выполнить файл"),
                                           [this] { runAttachment(m_attachments->currentRow()); }));
    m_attachments->addAction(guardedAction(m_attachments, QStringLiteral("Сохранить файл как ..."),
                                           [this] { saveAttachmentAs(m_attachments->currentRow()); }));
    connect(m_attachments, &QListWidget::itemDoubleClicked, this, [this] {
        kit::ui::guarded([this] { runAttachment(m_attachments->currentRow()); }, this);
    });
    split->setStretchFactor(1, 1);

    // Parsing waits until the cursor rests; the read mark waits 3 s; the search 800 ms.
    m_displayTimer = new QTimer(this);
    m_displayTimer->setSingleShot(true);
    m_displayTimer->setInterval(200);
    connect(m_displayTimer, &QTimer::timeout, this, [this] { kit::ui::guarded([this] { display(); }, this); });
    m_readTimer = new QTimer(this);
    m_readTimer->setSingleShot(true);
    m_readTimer->setInterval(3000);
    connect(m_readTimer, &QTimer::timeout, this, [this] { kit::ui::guarded([this] { markRead(); }, this); });
    m_searchTimer = new QTimer(this);
    m_searchTimer->setSingleShot(true);
    m_searchTimer->setInterval(800);
    connect(m_searchTimer, &QTimer::timeout, this, [this] { kit::ui::guarded([this] { reopen(); }, this); });
    connect(m_search, &QLineEdit::textChanged, this, [this] { m_searchTimer->start(); });
    // Moving to another row cancels a pending read mark, so a letter passed over quickly stays
    // unread. It also restarts the 200 ms wait, so a quick run of cursor moves parses just the
    // last letter.
    connect(m_grid->selectionModel(), &QItemSelectionModel::currentRowChanged, this, [this] {
        if (m_filling)
            return;
        m_readTimer->stop();
        m_displayTimer->start();
    });
    connect(m_model, &QStandardItemModel::itemChanged, this, [this](QStandardItem* item) {
        // Without the m_filling test, changes made by code could be written back to the database
        // as if the user had ticked a flag.
        if (m_filling || (item->column() != ColPark && item->column() != ColImportant))
            return;
        const int id = m_model->item(item->row(), FieldId)->data(Qt::EditRole).toInt();
        const int on = item->data(Qt::EditRole).toBool() ? 1 : 0;
        kit::ui::guarded([&] { setFlag(id, item->column() == ColPark ? "EML_PARK_FLAG" : "EML_IMPORTANT_FLAG", on); }, this);
    });
    resize(900, 600);
}

TfrmEMailList::~TfrmEMailList() = default;

void TfrmEMailList::onShow()
{
    if (!m_layoutLoaded) {
        // Set before the hook runs, so a load that fails is not tried again on the next show.
        // onHide checks the same flag and saves no layout before a load was attempted.
        m_layoutLoaded = true;
        if (m_hooks.loadLayout)
            kit::ui::guarded([this] { m_hooks.loadLayout(m_layoutMenu, this, m_grid); }, this);
    }
    reopen();
}

void TfrmEMailList::onHide()
{
    // Without these stops a letter could be marked as read after its window was hidden.
    m_displayTimer->stop();
    m_readTimer->stop();
    if (m_layoutLoaded && m_hooks.saveLayout)
        kit::ui::guarded([this] { m_hooks.saveLayout(this, m_grid); }, this);
    if (m_hooks.hidden)
        m_hooks.hidden();
}

void TfrmEMailList::setFolder(int folder)
{
    m_folder = folder;
    reopen();
}

void TfrmEMailList::setUnreadOnly(bool unreadOnly)
{
    m_unreadOnly = unreadOnly;
    // Changing the tab emits currentChanged, which calls this method again; by then the tab
    // matches, so the recursion ends there. When the call comes from the tab itself, the index
    // already agrees.
    if (m_tabs->currentIndex() != (unreadOnly ? 1 : 0))
        m_tabs->setCurrentIndex(unreadOnly ? 1 : 0);
    reopen();
}

void TfrmEMailList::setSearchText(const QString& text)
{
    // Does not search at once: the change of text starts the search timer. Setting the text that
    // is already there emits no signal and starts nothing.
    m_search->setText(text);
}

void TfrmEMailList::reopen()
{
    // This read covers a pending search, since the text is taken from the field below. The read
    // timer stops because the letter it was counting for may leave the list.
    m_searchTimer->stop();
    m_readTimer->stop();
    // Taken before the rows are removed, since it comes from the current grid row. The id finds
    // the letter again even when its position has changed.
    const int keep = currentId();
    QString sql = QStringLiteral("SELECT ID, EML_PARK_FLAG, EML_IMPORTANT_FLAG, EML_FROM, EML_SUBJECT, EML_TO, EML_SAVED, "
                                 "EML_CREATED, EML_COPY_TO, EML_HIDDEN_COPY, EML_REPLY_TO, EML_READED FROM TBL_EML_LIST "
                                 "WHERE EML_FOLDER = :FOLDER AND COALESCE(EML_READED, 0) <= :READED");
    // READED is an upper bound: 0 leaves the unread letters, 1 lets both kinds through. A null
    // mark counts as 0, so as unread.
    kit::fb::Params params{{QStringLiteral("FOLDER"), m_folder}, {QStringLiteral("READED"), m_unreadOnly ? 0 : 1}};
    const QString search = m_search->text();
    if (!search.isEmpty()) {
        sql += QStringLiteral(" AND ((EML_SUBJECT CONTAINING :S) OR (EML_FROM CONTAINING :S) OR (EML_TO CONTAINING :S))");
        params.push_back({QStringLiteral("S"), search});
    }
    // The id settles the order of letters with equal values in a chosen field, as in "ORDER BY
    // EML_FROM DESC, ID", so they do not change places between reads.
    sql += QStringLiteral(" ORDER BY ") + (m_order.isEmpty() ? QStringLiteral("EML_SAVED DESC") : m_order + QStringLiteral(", ID"));
    kit::fb::Transaction tr(m_db, kit::fb::Transaction::Read);
    auto ds = kit::fb::query(tr, sql, params);
    m_filling = true;
    // Clears the flag also when reading a row throws. Left set, it would make the window ignore
    // later row changes and flag ticks.
    struct Filling {
        bool& flag;
        ~Filling() { flag = false; }
    } filling{m_filling};
    m_model->removeRows(0, m_model->rowCount());
    const QDate today = QDate::currentDate();
    int keepRow = -1;
    QList<QList<QStandardItem*>> rows;
    while (ds->next()) {
        const int id = ds->field(0).asInt();
        QList<QStandardItem*> items;
        auto add = [&](const QVariant& v) {
            auto* item = new QStandardItem;
            item->setData(v, Qt::EditRole);
            items << item;
        };
        add(ds->field(1).asInt());
        add(ds->field(2).asInt());
        add(ds->field(3).asString());
        add(ds->field(4).asString());
        add(ds->field(5).asString());
        add(MailDateText(ds->field(6).asDateTime(), today));
        add(MailDateText(ds->field(7).asDateTime(), today));
        add(ds->field(8).asString());
        add(ds->field(9).asString());
        add(ds->field(10).asString());
        add(id);
        add(ds->field(11).asInt() == 1 ? 1 : 0);
        if (id == keep)
            keepRow = int(rows.size());
        rows << items;
    }
    for (const QList<QStandardItem*>& items : rows)
        m_model->appendRow(items);
    m_grid->refreshFooters();
    // With 0 here markRead does nothing until display has shown a letter again.
    m_shownId = 0;
    m_text->clear();
    m_attachments->clear();
    m_filling = false;
    // keepRow is a model row while selectRow takes a grid row, hence viewRow. If the former letter
    // is gone, as after a deletion, the first row read is selected. An empty list leaves the panes
    // blank.
    if (!rows.isEmpty())
        selectRow(m_grid->viewRow(keepRow >= 0 ? keepRow : 0));
}

int TfrmEMailList::rowCount() const
{
    return m_grid->rowCount();
}

// Translates a grid row into the row number that m_model->item needs. A row outside the grid gives
// -1, which letterId turns into 0, the value used for no letter.
int TfrmEMailList::modelRowOf(int row) const
{
    if (row < 0 || row >= m_grid->rowCount())
        return -1;
    return m_grid->modelRow(row);
}

int TfrmEMailList::gridColumnOf(int designColumn) const
{
    // Looked up by field name, because grid column numbers need not follow the design order.
    // Callers treat a negative result as no such column.
    return m_grid->findColumn(fieldName(designColumn));
}

int TfrmEMailList::letterId(int row) const
{
    const int r = modelRowOf(row);
    return r < 0 ? 0 : m_model->item(r, FieldId)->data(Qt::EditRole).toInt();
}

void TfrmEMailList::selectRow(int row)
{
    const int column = std::max(0, gridColumnOf(ColFrom));
    m_grid->setCurrentIndex(m_grid->model()->index(row, column));
    // The timers are handled here as well, because currentRowChanged is not emitted when the row
    // is already the current one. After a reread the letter would otherwise stay blank.
    m_readTimer->stop();
    m_displayTimer->start();
}

int TfrmEMailList::currentId() const
{
    const int r = m_grid->currentModelRow();
    return r < 0 ? 0 : m_model->item(r, FieldId)->data(Qt::EditRole).toInt();
}

bool TfrmEMailList::rowIsBold(int row) const
{
    const int column = gridColumnOf(ColFrom);
    if (row < 0 || column < 0)
        return false;
    const QVariant font = m_grid->model()->index(row, column).data(Qt::FontRole);
    return font.isValid() ? font.value<QFont>().bold() : (m_grid->column(column).font ? m_grid->column(column).font->bold() : false);
}

QString TfrmEMailList::cellText(int row, int column) const
{
    const int c = gridColumnOf(column);
    return c < 0 || row < 0 || row >= m_grid->rowCount() ? QString() : m_grid->displayText(row, c);
}

QString TfrmEMailList::shownText() const
{
    return m_text->toPlainText();
}

QStringList TfrmEMailList::attachmentNames() const
{
    QStringList names;
    for (int i = 0; i < m_attachments->count(); ++i)
        names << m_attachments->item(i)->text();
    return names;
}

QByteArray TfrmEMailList::letterData(int id) const
{
    kit::fb::Transaction tr(m_db, kit::fb::Transaction::Read);
    const QString text = kit::fb::queryValue(tr, QStringLiteral("SELECT EML_DATA FROM TBL_EML_LIST WHERE ID = :ID"),
                                             {{QStringLiteral("ID"), id}})
                             .asString();
    // parseLetter works on bytes while the field is read as text, so the text is encoded back to
    // Windows-1251 here.
    return kit::encodeLenient(kit::Codepage::Windows1251, text).bytes;
}

void TfrmEMailList::display()
{
    const int id = currentId();
    m_shownId = id;
    // The panes and m_letter are emptied before the id is tested, so without a current letter
    // nothing of the previous one remains to be shown, opened or saved.
    m_text->clear();
    m_attachments->clear();
    m_letter = {};
    if (id <= 0)
        return;
    kit::mail::parseLetter(letterData(id), m_letter);
    const QString body = MailBodyText(m_letter.body);
    if (m_letter.bodyIsHtml)
        m_text->setHtml(body);
    else
        m_text->setPlainText(body);
    // The list gets its entries in the order of m_letter.attachments. runAttachment and
    // saveAttachmentAs use the list row as an index into that container, so sorting or skipping
    // entries here would make them pick the wrong file.
    for (const kit::mail::Attachment& a : m_letter.attachments) {
        const QString name = MailAttachmentName(a.fileName);
        m_attachments->addItem(new QListWidgetItem(fileIcon(name), name));
    }
    const int row = m_grid->currentModelRow();
    if (row >= 0 && m_model->item(row, FieldRead)->data(Qt::EditRole).toInt() == 0)
        m_readTimer->start();
}

void TfrmEMailList::markRead()
{
    const int row = m_grid->currentModelRow();
    // The current row may have changed during the wait, so the mark is set only while the letter
    // on display is still the current one.
    if (row < 0 || m_shownId <= 0 || currentId() != m_shownId)
        return;
    setFlag(m_shownId, "EML_READED", 1);
    m_filling = true;
    m_model->item(row, FieldRead)->setData(1, Qt::EditRole);
    m_filling = false;
    // The read mark is not a grid column, so the bold type and the icon that depend on it need an
    // explicit repaint. Under the unread tab the letter stays listed until the next reopen.
    m_grid->viewport()->update();
}

void TfrmEMailList::setFlag(int id, const char* column, int value)
{
    // The column name is one of the three fixed flag names, never text from outside.
    kit::fb::Transaction tr(m_db);
    // A column name cannot be bound as a parameter, so it is put into the statement text, while
    // the value and the id are bound.
    kit::fb::execute(tr, QStringLiteral("UPDATE TBL_EML_LIST SET %1 = :V WHERE ID = :ID").arg(QLatin1String(column)),
                     {{QStringLiteral("V"), value}, {QStringLiteral("ID"), id}});
    tr.commit();
}

void TfrmEMailList::deleteLetter()
{
    const int id = currentId();
    if (id <= 0)
        return;
    kit::fb::Transaction tr(m_db);
    // Deleting has two stages. In other folders the letter moves to the bin without a question; in
    // the bin its row is removed for good after a Yes. Another answer returns before any statement
    // is executed.
    if (m_folder == 4) {
        kit::ui::MessageRequest q;
        q.text = MsgDeleteLetter;
        q.icon = kit::ui::Icon::Question;
        q.buttons = kit::ui::Button::Yes | kit::ui::Button::No;
        q.parent = this;
        if (kit::ui::message(q) != kit::ui::Button::Yes)
            return;
        kit::fb::execute(tr, QStringLiteral("DELETE FROM TBL_EML_LIST WHERE ID = :ID"), {{QStringLiteral("ID"), id}});
    } else {
        kit::fb::execute(tr, QStringLiteral("UPDATE TBL_EML_LIST SET EML_FOLDER = 4 WHERE ID = :ID"),
                         {{QStringLiteral("ID"), id}});
    }
    tr.commit();
    reopen();
}

void TfrmEMailList::showSource()
{
    const int id = currentId();
    if (id <= 0)
        return;
    QDialog dialog(this);
    dialog.setWindowTitle(QStringLiteral("Исходный текст письма"));
    auto* layout = new QVBoxLayout(&dialog);
    auto* text = new QPlainTextEdit(&dialog);
    text->setReadOnly(true);
    // The source is shown without parsing or code page detection, so headers and encoded parts
    // appear as they are stored.
    text->setPlainText(letterTextOf(letterData(id)));
    layout->addWidget(text);
    dialog.resize(700, 500);
    kit::ui::runModal(dialog);
}

void TfrmEMailList::sortLetter()
{
    const int id = currentId();
    if (id <= 0 || !m_hooks.applyRules)
        return;
    const int done = m_hooks.applyRules(id);
    kit::ui::MessageRequest m;
    m.caption = MsgSorterCaption;
    m.parent = this;
    if (done > 0) {
        m.text = MsgSorterDone;
        m.icon = kit::ui::Icon::Information;
    } else {
        m.text = MsgSorterNone;
        m.icon = kit::ui::Icon::Warning;
    }
    kit::ui::message(m);
    // Moves on to the next letter whether or not a rule applied. On the last of 5 rows, row 4, the
    // test 5 < 5 fails and the selection stays. Without a current row, -1 leads to row 0.
    const int row = m_grid->currentIndex().isValid() ? m_grid->currentIndex().row() : -1;
    if (row + 1 < m_grid->rowCount())
        selectRow(row + 1);
}

void TfrmEMailList::runAttachment(int index)
{
    if (index < 0 || index >= m_letter.attachments.size())
        return;
    const QString folder = m_hooks.tempFolder ? m_hooks.tempFolder() : QString();
    // The empty path is tested separately because QDir takes it as the current directory, which
    // exists.
    if (folder.isEmpty() || !QDir(folder).exists()) {
        kit::ui::MessageRequest m;
        m.caption = QStringLiteral("Ошибка");
        m.text = MsgBadTempFolder;
        m.icon = kit::ui::Icon::Error;
        m.parent = this;
        kit::ui::message(m);
        return;
    }
    const kit::mail::Attachment& a = m_letter.attachments.at(index);
    // The name comes from the letter, so it goes through safeFileName before it is joined to the
    // folder. A file already there under that name is overwritten.
    const QString path = QDir(folder).filePath(kit::mail::safeFileName(MailAttachmentName(a.fileName)));
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(a.data) != a.data.size())
        throw std::runtime_error(QStringLiteral("Не удалось записать файл %1").arg(path).toStdString());
    // Closed before the hook runs, so that buffered data is written out by the time another
    // program opens the file.
    f.close();
    if (m_hooks.openFile)
        m_hooks.openFile(path);
}

void TfrmEMailList::saveAttachmentAs(int index)
{
    if (index < 0 || index >= m_letter.attachments.size())
        return;
    const kit::mail::Attachment& a = m_letter.attachments.at(index);
    // This name is just the dialog's suggestion; the file is written to the path the user
    // confirms.
    const QString name = kit::mail::safeFileName(MailAttachmentName(a.fileName));
    const kit::ui::FileAnswer answer =
        kit::ui::saveFile(QStringLiteral("Сохранить файл как ..."), QStringLiteral("Все файлы|*.*"), 1, name, {}, this);
    if (!answer.accepted())
        return;
    QFile f(answer.path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(a.data) != a.data.size())
        throw std::runtime_error(QStringLiteral("Не удалось записать файл %1").arg(answer.path).toStdString());
}
