/*
 * Shows the catalogue table as a tree with one root for scripts and one for print forms, the
 * latter split into groups. Only entry nodes carry a database id, and the preview and the download
 * both depend on it. Choosing a node loads its picture, which in turn decides whether the download
 * button is enabled. Refresh and download need the connection callbacks and hang up through local
 * guard objects, whichever way the work ends. The tree's width is kept in the settings store.
 */
#include "exchange/frmStorageForms.h"

#include "core/SettingsStore.h"
#include "exchange/PrintFormCatalogue.h"
#include "kit/fb/fb.h"
#include "kit/ui/prompt.h"

#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QScrollArea>
#include <QSplitter>
#include <QTreeWidget>
#include <QVBoxLayout>

using kit::fb::Value;

// More than a caption: download compares a node's parent with this text to recognise a script.
const QString TfrmStorageForms::ScriptsRoot = QStringLiteral("Правила наценки");
const QString TfrmStorageForms::FormsRoot = QStringLiteral("Формы печати");

namespace {
const QString TreeWidthSection = QStringLiteral("VisualConfig");
const QString TreeWidthKey = QStringLiteral("StorageFormsTreeViewWidth");
// Set on entry nodes only. On roots and groups the data is an invalid QVariant, which is how
// showPicture and download tell them apart.
constexpr int IdRole = Qt::UserRole;
}  // namespace

TfrmStorageForms::TfrmStorageForms(kit::fb::Database& db, PrintFormCatalogue& catalogue, ISettingsStore& store,
                                   Connection connection, QWidget* parent)
    : kit::ui::Form(parent), m_db(db), m_catalogue(catalogue), m_store(store), m_connection(std::move(connection))
{
    setCaption(QStringLiteral("Печатные формы"));
    setObjectName(QStringLiteral("frmStorageForms"));
    m_tree = new QTreeWidget(this);
    m_tree->setHeaderHidden(true);
    m_picture = new QLabel(this);
    m_picture->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    auto* scroll = new QScrollArea(this);
    scroll->setWidget(m_picture);
    scroll->setWidgetResizable(false);
    m_splitter = new QSplitter(this);
    m_splitter->addWidget(m_tree);
    m_splitter->addWidget(scroll);
    m_splitter->setStretchFactor(1, 1);
    // The stored width is raised to at least 50, so a saved 10 opens as 50 and the tree cannot
    // start out too narrow to use. Without a stored value it is 250.
    const int width = std::max(50, m_store.getParamInt(TreeWidthSection, TreeWidthKey, 250));
    m_splitter->setSizes({width, 600});

    m_refresh = new QPushButton(QStringLiteral("Обновить"), this);
    m_download = new QPushButton(QStringLiteral("Загрузить"), this);
    m_refresh->setAutoDefault(false);
    m_download->setAutoDefault(false);
    m_download->setEnabled(false);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_refresh);
    buttons->addWidget(m_download);
    buttons->addStretch(1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(buttons);
    layout->addWidget(m_splitter, 1);

    connect(m_tree, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* item) { kit::ui::guarded([this, item] { showPicture(item); }, this); });
    connect(m_refresh, &QPushButton::clicked, this, [this] { kit::ui::guarded([this] { refresh(); }, this); });
    connect(m_download, &QPushButton::clicked, this, [this] { kit::ui::guarded([this] { download(); }, this); });
}

// The splitter is still alive here, since Qt deletes child widgets later, in the base destructor.
// The settings store is used too, so it must outlive the form.
TfrmStorageForms::~TfrmStorageForms()
{
    saveTreeWidth();
}

void TfrmStorageForms::saveTreeWidth()
{
    const QList<int> sizes = m_splitter->sizes();
    // A first size of 0 means the tree pane is collapsed or has no size yet; the earlier stored
    // width is then kept.
    if (!sizes.isEmpty() && sizes.first() > 0)
        m_store.saveParam(TreeWidthSection, TreeWidthKey, QString::number(std::max(50, sizes.first())));
}

// The tree is read anew at every showing, so the constructor leaves it empty.
void TfrmStorageForms::showEvent(QShowEvent* event)
{
    kit::ui::Form::showEvent(event);
    kit::ui::guarded([this] { rebuild(); }, this);
}

void TfrmStorageForms::hideEvent(QHideEvent* event)
{
    saveTreeWidth();
    kit::ui::Form::hideEvent(event);
}

// Clears and refills the tree from the table. The items are created anew, so the chosen node is
// remembered by its caption and looked up again afterwards.
void TfrmStorageForms::rebuild()
{
    const QString chosen = m_tree->currentItem() ? m_tree->currentItem()->text(0) : QString();
    m_tree->clear();
    auto* scripts = new QTreeWidgetItem(m_tree, {ScriptsRoot});
    auto* forms = new QTreeWidgetItem(m_tree, {FormsRoot});
    kit::fb::Transaction tr(m_db, kit::fb::Transaction::Read);
    // The sort order matters for the grouping below: a row is compared only with the group created
    // last, so entries of one group must follow each other or the group would appear twice.
    auto rows = kit::fb::query(tr, QStringLiteral("SELECT ID, TYPE_FORM, NAME_FS FROM TBL_FORMS_SCRIPTS "
                                                  "ORDER BY TYPE_FORM, NAME_FS"));
    QTreeWidgetItem* group = nullptr;
    while (rows->next()) {
        const int id = rows->field(0).asInt();
        const QString name = rows->field(2).asString();
        QTreeWidgetItem* node = nullptr;
        // Type 2 is a script. Every other type, NULL included, is listed under the print forms.
        if (rows->field(1).asInt() == 2 && !rows->field(1).isNull()) {
            node = new QTreeWidgetItem(scripts, {name});
        } else {
            const QString g = PrintFormName::group(name);
            if (!group || group->text(0) != g)
                group = new QTreeWidgetItem(forms, {g});
            node = new QTreeWidgetItem(group, {PrintFormName::leaf(name)});
        }
        node->setData(0, IdRole, id);
    }
    tr.rollback();
    QTreeWidgetItem* select = nullptr;
    if (!chosen.isEmpty()) {
        const QList<QTreeWidgetItem*> found = m_tree->findItems(chosen, Qt::MatchExactly | Qt::MatchRecursive);
        if (!found.isEmpty())
            select = found.first();
    }
    // With nothing chosen before, or the chosen caption gone, the scripts root becomes current.
    if (!select)
        select = m_tree->topLevelItem(0);
    m_tree->setCurrentItem(select);
    if (select)
        select->setExpanded(true);
}

// Clears the preview and disables the download first, so each early return leaves that state. The
// button is enabled only once a picture has been loaded and decoded; an entry without a readable
// JPEG cannot be downloaded from here.
void TfrmStorageForms::showPicture(QTreeWidgetItem* item)
{
    m_picture->clear();
    m_picture->resize(0, 0);
    m_download->setEnabled(false);
    if (!item || !item->data(0, IdRole).isValid())
        return;
    kit::fb::Transaction tr(m_db, kit::fb::Transaction::Read);
    const QByteArray jpeg = kit::fb::queryValue(tr, QStringLiteral("SELECT PICTURE_FS FROM TBL_FORMS_SCRIPTS WHERE ID = :ID"),
                                                {{QStringLiteral("ID"), Value(item->data(0, IdRole).toInt())}})
                                .asBytes();
    tr.rollback();
    QPixmap pixmap;
    if (jpeg.isEmpty() || !pixmap.loadFromData(jpeg, "JPG"))
        return;
    m_picture->setPixmap(pixmap);
    // The scroll area does not resize its widget, so the label must take the picture's size itself
    // for the scroll bars to fit.
    m_picture->resize(pixmap.size());
    m_download->setEnabled(true);
}

// Does nothing when there is no connect callback or it reports failure; disconnect is not called
// then.
void TfrmStorageForms::refresh()
{
    if (!m_connection.connect || !m_connection.connect())
        return;
    // Its destructor hangs up when the function is left, also by an exception from the catalogue
    // check or the rebuild. It is created only after a successful connect.
    struct Hangup {
        const Connection& c;
        ~Hangup()
        {
            if (c.disconnect)
                c.disconnect();
        }
    } hangup{m_connection};
    m_catalogue.CheckNewPrintForms();
    rebuild();
}

// Asks about overwriting before it connects, so a refusal costs no connection. False covers no
// entry chosen, a refusal, a failed connect and a failed download.
bool TfrmStorageForms::download()
{
    QTreeWidgetItem* item = m_tree->currentItem();
    if (!item || !item->data(0, IdRole).isValid() || !item->parent())
        return false;
    // The parent must also be a root itself: a print form group that happened to bear the scripts
    // root's caption has a parent of its own and is not taken for a script.
    const bool script = item->parent()->text(0) == ScriptsRoot && !item->parent()->parent();
    // The tree shows a print form's name in two parts, so the full name is put together again:
    // group "A" and leaf "x" give "A_x". A script's node already shows the whole name.
    const QString nameFs = script ? item->text(0) : item->parent()->text(0) + QLatin1Char('_') + item->text(0);
    const QString file = PrintFormName::localFile(m_catalogue.programDir(), nameFs);
    if (QFileInfo::exists(file)) {
        const QString question = script ? QStringLiteral("Скрипт наценки с таким именем уже существует. Перезаписать?")
                                        : QStringLiteral("Отчет с таким именем уже существует. Перезаписать?");
        if (kit::ui::message({QStringLiteral("Вопрос"), question, kit::ui::Icon::Question,
                              kit::ui::Button::Yes | kit::ui::Button::No, kit::ui::Button::No, this})
            != kit::ui::Button::Yes)
            return false;
    }
    if (!m_connection.connect || !m_connection.connect())
        return false;
    // Both buttons stay disabled during the transfer, so neither command can be started from them
    // a second time.
    m_refresh->setEnabled(false);
    m_download->setEnabled(false);
    bool ok = false;
    {
        // Hangs up and enables the buttons again at the end of the inner block, also on an
        // exception. The block closes before the messages below, so the connection is not held
        // while they wait for an answer.
        struct Restore {
            TfrmStorageForms* w;
            const Connection& c;
            ~Restore()
            {
                if (c.disconnect)
                    c.disconnect();
                w->m_refresh->setEnabled(true);
                w->m_download->setEnabled(true);
            }
        } restore{this, m_connection};
        ok = m_catalogue.DownloadPrintForm(item->data(0, IdRole).toInt(), file);
    }
    if (!ok) {
        kit::ui::showWarning(QStringLiteral("Не удалось загрузить форму с сервера."), this);
        return false;
    }
    if (!script) {
        kit::ui::showInfo(QStringLiteral("Форма успешно загружена."), this);
    } else if (kit::ui::askYesNo(QStringLiteral("Скрипт наценки загружен. Использовать его для расценки товаров?"),
                                 this)) {
        // Only the file name is stored, without its folder, and only after the user agrees.
        // Declining keeps the downloaded file, and the result is still true.
        m_store.saveParam(QStringLiteral("Scripts"), QStringLiteral("CalcNaklad"), QFileInfo(file).fileName());
    }
    return true;
}
