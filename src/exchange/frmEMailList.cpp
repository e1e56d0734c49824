#include "exchange/frmEMailList.h"

#include "kit/fb/database.h"
#include "kit/text/charset_detect.h"
#include "kit/text/codepage.h"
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
#include <QTableWidget>
#include <QTextBrowser>
#include <QTimer>
#include <QToolBar>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

enum Column { ColPark, ColImportant, ColFrom, ColSubject, ColTo, ColSaved, ColCreated, ColCopy, ColHidden, ColReply };
constexpr int IdRole = Qt::UserRole + 1;
constexpr int ReadRole = Qt::UserRole + 2;
constexpr int SortRole = Qt::UserRole + 3;

// Sorts by the value behind the text (dates as dates, check boxes as numbers).
class SortItem : public QTableWidgetItem {
public:
    using QTableWidgetItem::QTableWidgetItem;
    bool operator<(const QTableWidgetItem& other) const override
    {
        const QVariant a = data(SortRole), b = other.data(SortRole);
        if (a.isValid() && b.isValid())
            return QVariant::compare(a, b) == QPartialOrdering::Less;
        return text().localeAwareCompare(other.text()) < 0;
    }
};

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
    const qint64 days = when.date().daysTo(today);
    if (days == 0)
        return time;
    if (days == 1)
        return QStringLiteral("Вчера в ") + time;
    if (days == 2)
        return QStringLiteral("Позавчера в ") + time;
    return when.toString(QStringLiteral("dd.MM.yyyy hh:mm:ss"));
}

QString MailBodyText(const QByteArray& body)
{
    return letterTextOf(kit::ConvertCodePage(body, kit::DetectCodePage(body), kit::CpWin));
}

QString MailAttachmentName(const QString& name)
{
    // Names arrive decoded; one written in raw bytes of another code page comes out as
    // Windows-1251 characters, which the detector puts right.
    const std::optional<QByteArray> bytes = kit::tryEncode(kit::Codepage::Windows1251, name);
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
    const std::pair<const char*, int> folders[] = {{"Входящие", 1}, {"Отправленные", 3}, {"Черновик", 2}, {"Корзина", 4}};
    for (const auto& [name, folder] : folders) {
        auto* item = new QTreeWidgetItem(root, {QString::fromUtf8(name)});
        item->setData(0, Qt::UserRole, folder);
    }
    m_tree->expandAll();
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
    m_grid = new QTableWidget(top);
    m_grid->setColumnCount(10);
    m_grid->setHorizontalHeaderLabels({QStringLiteral("Парковка"), QStringLiteral("Важное"), QStringLiteral("От кого"),
                                       QStringLiteral("Тема письма"), QStringLiteral("Кому"), QStringLiteral("Получено"),
                                       QStringLiteral("Создано"), QStringLiteral("Копия"), QStringLiteral("Спрятанная копия"),
                                       QStringLiteral("Кому отправить ответ")});
    for (int c : {ColCopy, ColHidden, ColReply})
        m_grid->setColumnHidden(c, true);
    m_grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_grid->setSelectionMode(QAbstractItemView::SingleSelection);
    m_grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_grid->verticalHeader()->hide();
    m_grid->horizontalHeader()->setSectionResizeMode(ColSubject, QHeaderView::Stretch);
    m_grid->setSortingEnabled(true);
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
    connect(m_grid, &QTableWidget::currentCellChanged, this, [this] {
        if (m_filling)
            return;
        m_readTimer->stop();
        m_displayTimer->start();
    });
    connect(m_grid, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) {
        if (m_filling || (item->column() != ColPark && item->column() != ColImportant))
            return;
        const int id = m_grid->item(item->row(), ColPark)->data(IdRole).toInt();
        const int on = item->checkState() == Qt::Checked ? 1 : 0;
        item->setData(SortRole, on);
        kit::ui::guarded([&] { setFlag(id, item->column() == ColPark ? "EML_PARK_FLAG" : "EML_IMPORTANT_FLAG", on); }, this);
    });
    resize(900, 600);
}

TfrmEMailList::~TfrmEMailList() = default;

void TfrmEMailList::onShow()
{
    reopen();
}

void TfrmEMailList::onHide()
{
    m_displayTimer->stop();
    m_readTimer->stop();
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
    if (m_tabs->currentIndex() != (unreadOnly ? 1 : 0))
        m_tabs->setCurrentIndex(unreadOnly ? 1 : 0);
    reopen();
}

void TfrmEMailList::setSearchText(const QString& text)
{
    m_search->setText(text);
}

void TfrmEMailList::reopen()
{
    m_searchTimer->stop();
    m_readTimer->stop();
    const int keep = currentId();
    QString sql = QStringLiteral("SELECT ID, EML_PARK_FLAG, EML_IMPORTANT_FLAG, EML_FROM, EML_SUBJECT, EML_TO, EML_SAVED, "
                                 "EML_CREATED, EML_COPY_TO, EML_HIDDEN_COPY, EML_REPLY_TO, EML_READED FROM TBL_EML_LIST "
                                 "WHERE EML_FOLDER = :FOLDER AND COALESCE(EML_READED, 0) <= :READED");
    kit::fb::Params params{{QStringLiteral("FOLDER"), m_folder}, {QStringLiteral("READED"), m_unreadOnly ? 0 : 1}};
    const QString search = m_search->text();
    if (!search.isEmpty()) {
        sql += QStringLiteral(" AND ((EML_SUBJECT CONTAINING :S) OR (EML_FROM CONTAINING :S) OR (EML_TO CONTAINING :S))");
        params.push_back({QStringLiteral("S"), search});
    }
    sql += QStringLiteral(" ORDER BY EML_SAVED DESC");
    kit::fb::Transaction tr(m_db, kit::fb::Transaction::Read);
    auto ds = kit::fb::query(tr, sql, params);
    m_filling = true;
    m_grid->setSortingEnabled(false);
    m_grid->clearContents();
    m_grid->setRowCount(0);
    const QDate today = QDate::currentDate();
    int row = 0;
    int keepRow = -1;
    while (ds->next()) {
        m_grid->insertRow(row);
        const int id = ds->field(0).asInt();
        const bool read = ds->field(11).asInt() == 1;
        QFont font = m_grid->font();
        font.setBold(!read);
        auto put = [&](int column, QTableWidgetItem* item) {
            item->setFont(font);
            item->setFlags(item->flags() & ~Qt::ItemIsEditable);
            m_grid->setItem(row, column, item);
        };
        for (int c : {ColPark, ColImportant}) {
            auto* item = new SortItem;
            const int on = ds->field(c == ColPark ? 1 : 2).asInt();
            item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
            item->setCheckState(on ? Qt::Checked : Qt::Unchecked);
            item->setData(SortRole, on);
            put(c, item);
        }
        m_grid->item(row, ColPark)->setData(IdRole, id);
        m_grid->item(row, ColPark)->setData(ReadRole, read ? 1 : 0);
        auto* from = new SortItem(ds->field(3).asString());
        from->setIcon(style()->standardIcon(read ? QStyle::SP_FileIcon : QStyle::SP_MessageBoxInformation));
        put(ColFrom, from);
        put(ColSubject, new SortItem(ds->field(4).asString()));
        put(ColTo, new SortItem(ds->field(5).asString()));
        for (auto [c, f] : {std::pair{ColSaved, 6}, std::pair{ColCreated, 7}}) {
            const QDateTime when = ds->field(f).asDateTime();
            auto* item = new SortItem(MailDateText(when, today));
            item->setData(SortRole, when);
            put(c, item);
        }
        put(ColCopy, new SortItem(ds->field(8).asString()));
        put(ColHidden, new SortItem(ds->field(9).asString()));
        put(ColReply, new SortItem(ds->field(10).asString()));
        if (id == keep)
            keepRow = row;
        ++row;
    }
    m_grid->setSortingEnabled(true);
    m_filling = false;
    m_shownId = 0;
    m_text->clear();
    m_attachments->clear();
    if (row > 0)
        selectRow(keepRow >= 0 ? keepRow : 0);
}

int TfrmEMailList::rowCount() const
{
    return m_grid->rowCount();
}

int TfrmEMailList::letterId(int row) const
{
    const QTableWidgetItem* item = m_grid->item(row, ColPark);
    return item ? item->data(IdRole).toInt() : 0;
}

void TfrmEMailList::selectRow(int row)
{
    m_grid->setCurrentCell(row, ColFrom);
    m_readTimer->stop();
    m_displayTimer->start();
}

int TfrmEMailList::currentId() const
{
    return m_grid->currentRow() >= 0 ? letterId(m_grid->currentRow()) : 0;
}

bool TfrmEMailList::rowIsBold(int row) const
{
    return m_grid->item(row, ColFrom)->font().bold();
}

QString TfrmEMailList::cellText(int row, int column) const
{
    const QTableWidgetItem* item = m_grid->item(row, column);
    return item ? item->text() : QString();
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
    return kit::encodeLenient(kit::Codepage::Windows1251, text).bytes;
}

void TfrmEMailList::display()
{
    const int id = currentId();
    m_shownId = id;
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
    for (const kit::mail::Attachment& a : m_letter.attachments) {
        const QString name = MailAttachmentName(a.fileName);
        m_attachments->addItem(new QListWidgetItem(fileIcon(name), name));
    }
    const int row = m_grid->currentRow();
    if (row >= 0 && m_grid->item(row, ColPark)->data(ReadRole).toInt() == 0)
        m_readTimer->start();
}

void TfrmEMailList::markRead()
{
    const int row = m_grid->currentRow();
    if (row < 0 || m_shownId <= 0 || letterId(row) != m_shownId)
        return;
    setFlag(m_shownId, "EML_READED", 1);
    m_grid->item(row, ColPark)->setData(ReadRole, 1);
    for (int c = 0; c < m_grid->columnCount(); ++c) {
        if (QTableWidgetItem* item = m_grid->item(row, c)) {
            QFont f = item->font();
            f.setBold(false);
            item->setFont(f);
        }
    }
    m_grid->item(row, ColFrom)->setIcon(style()->standardIcon(QStyle::SP_FileIcon));
}

void TfrmEMailList::setFlag(int id, const char* column, int value)
{
    // The column name is one of the three fixed flag names, never text from outside.
    kit::fb::Transaction tr(m_db);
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
    const int row = m_grid->currentRow();
    if (row + 1 < m_grid->rowCount())
        selectRow(row + 1);
}

void TfrmEMailList::runAttachment(int index)
{
    if (index < 0 || index >= m_letter.attachments.size())
        return;
    const QString folder = m_hooks.tempFolder ? m_hooks.tempFolder() : QString();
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
    const QString path = QDir(folder).filePath(kit::mail::safeFileName(MailAttachmentName(a.fileName)));
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(a.data) != a.data.size())
        throw std::runtime_error(QStringLiteral("Не удалось записать файл %1").arg(path).toStdString());
    f.close();
    if (m_hooks.openFile)
        m_hooks.openFile(path);
}

void TfrmEMailList::saveAttachmentAs(int index)
{
    if (index < 0 || index >= m_letter.attachments.size())
        return;
    const kit::mail::Attachment& a = m_letter.attachments.at(index);
    const QString name = kit::mail::safeFileName(MailAttachmentName(a.fileName));
    const kit::ui::FileAnswer answer =
        kit::ui::saveFile(QStringLiteral("Сохранить файл как ..."), QStringLiteral("Все файлы|*.*"), 1, name, {}, this);
    if (!answer.accepted())
        return;
    QFile f(answer.path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(a.data) != a.data.size())
        throw std::runtime_error(QStringLiteral("Не удалось записать файл %1").arg(answer.path).toStdString());
}
