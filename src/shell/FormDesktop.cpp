/*
 * Shows the shortcuts as icons and keeps them in TBL_SHORTCUTS. Each list item carries its id,
 * kind, target and picture number under RecordRole, while caption and position live in the item
 * itself; shortcuts() joins the two again for saving. Adding, moving, sorting and deleting change
 * the list alone, and the table follows when SaveShortcuts is called. New icons come from a
 * Ctrl-drag on the main window's bars: DragSource packs the data with dragData, and dropFromMain
 * unpacks it. Running an icon goes by its kind: an action found by tag, a price window, or script
 * text handed to m_runScript.
 */
#include "shell/FormDesktop.h"

#include "shell/ActionPictures.h"
#include "shell/FormScriptEditor.h"
#include "shell/GroupBar.h"
#include "shell/UMainForm.h"
#include "core/UnitDM.h"
#include "kit/ui/actions.h"
#include "kit/ui/busy_guards.h"
#include "kit/ui/prompt.h"

#include <QApplication>
#include <QDataStream>
#include <QDrag>
#include <QDropEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QStyle>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// The private format that ties dragData to dropFromMain; a drag from elsewhere without it is
// refused.
const char* const ShortcutMime = "application/x-velmora-shortcut";
constexpr int RecordRole = Qt::UserRole + 1;   // id, kind, target, image as a QVariantList
constexpr int MaxCaption = 90;

// The order is fixed: shortcuts, markForbidden, runSelected, preparePopup and editSelectedScript
// read the list by index, such as 1 for the kind and 2 for the target.
QVariantList recordOf(const DesktopShortcut& s)
{
    return {s.id, s.kind, s.target, s.imageIndex};
}

} // namespace

std::vector<DesktopShortcut> LoadShortcutRows(TDM& dm)
{
    std::vector<DesktopShortcut> out;
    // The field numbers below follow this column list, where ID comes last, as field 6.
    auto ds = dm.OpenQuery(QStringLiteral("SELECT CAPTION, TAG, IMAGE_INDEX, X, Y, TYPE_ID, ID FROM TBL_SHORTCUTS ORDER BY  SORT_INDEX"));
    while (ds->next()) {
        DesktopShortcut s;
        s.caption = ds->field(0).isNull() ? QString() : ds->field(0).asString();
        s.target = ds->field(1).isNull() ? 0 : static_cast<int>(ds->field(1).asInt64());
        // A null picture becomes -1 rather than 0, the value dropFromMain also treats as "no
        // picture given".
        s.imageIndex = ds->field(2).isNull() ? -1 : static_cast<int>(ds->field(2).asInt64());
        s.pos = QPoint(ds->field(3).isNull() ? 0 : static_cast<int>(ds->field(3).asInt64()),
                       ds->field(4).isNull() ? 0 : static_cast<int>(ds->field(4).asInt64()));
        s.kind = ds->field(5).isNull() ? 0 : static_cast<int>(ds->field(5).asInt64());
        s.id = static_cast<int>(ds->field(6).asInt64());
        out.push_back(s);
    }
    return out;
}

// Makes the table match `icons`: rows are updated or inserted by ID, then the rest are deleted,
// all in one transaction. An empty `icons` therefore empties the table, so the list has to be
// loaded before it is saved.
void SaveShortcutRows(TDM& dm, const std::vector<DesktopShortcut>& icons)
{
    kit::fb::Transaction& tr = *dm.TransWrite;
    try {
        tr.start();
        kit::fb::Statement up(tr, QStringLiteral(
                                      "UPDATE OR INSERT INTO TBL_SHORTCUTS (ID, CAPTION, TAG, IMAGE_INDEX, TYPE_ID, "
                                      "SORT_INDEX, X, Y) VALUES (:ID, :CAPTION, :TAG, :IMAGE_INDEX, :TYPE_ID, "
                                      ":SORT_INDEX, :X, :Y) MATCHING (ID)"));
        QSet<int> kept;
        int index = 0;
        for (const DesktopShortcut& s : icons) {
            up.set(QStringLiteral("ID"), kit::fb::Value(s.id));
            up.set(QStringLiteral("CAPTION"), kit::fb::Value(s.caption.left(MaxCaption)));
            up.set(QStringLiteral("TAG"), kit::fb::Value(s.target));
            up.set(QStringLiteral("IMAGE_INDEX"), kit::fb::Value(s.imageIndex));
            up.set(QStringLiteral("TYPE_ID"), kit::fb::Value(s.kind));
            // The place in `icons` becomes the sort index, counted from 0, which is the order
            // LoadShortcutRows reads back.
            up.set(QStringLiteral("SORT_INDEX"), kit::fb::Value(index++));
            up.set(QStringLiteral("X"), kit::fb::Value(s.pos.x()));
            up.set(QStringLiteral("Y"), kit::fb::Value(s.pos.y()));
            up.execute();
            kept.insert(s.id);
        }
        // The rows of removed icons, one by one: no IN list, so no limit on its length.
        std::vector<int> gone;
        {
            // Read in the same transaction, so the rows just written are seen too and `kept`
            // filters them out. With icons 4 and 9 and table rows 4, 7 and 9, `gone` holds just 7.
            // The inner block ends the reading before the deletes start.
            kit::fb::Statement ids(tr, QStringLiteral("SELECT ID FROM TBL_SHORTCUTS"));
            auto ds = ids.open();
            while (ds->next())
                if (!kept.contains(static_cast<int>(ds->field(0).asInt64())))
                    gone.push_back(static_cast<int>(ds->field(0).asInt64()));
        }
        kit::fb::Statement del(tr, QStringLiteral("DELETE FROM TBL_SHORTCUTS WHERE ID = :ID"));
        for (int id : gone) {
            del.set(QStringLiteral("ID"), kit::fb::Value(id));
            del.execute();
        }
        tr.commit();
    } catch (const kit::fb::Error& e) {
        // A failing rollback is swallowed so that the first error, the one that explains the
        // trouble, is what gets reported.
        try {
            tr.rollback();
        } catch (...) {
        }
        dm.raiseDbError(e);
    }
}

// Takes the next number from the generator. Generators stand outside transactions, so a number
// drawn for an icon that is never saved is not given back and leaves a gap in the ids.
int NewShortcutId(TDM& dm)
{
    return static_cast<int>(dm.QueryValue(QStringLiteral("SELECT GEN_ID(GEN_TBL_SHORTCUTS_ID, 1) FROM RDB$DATABASE")).asInt64());
}

// --- the list ------------------------------------------------------------------------------

void DesktopList::dragEnterEvent(QDragEnterEvent* event)
{
    // The list's own icons travel in Qt's item format, not in the shortcut format, so they are
    // recognised by their source.
    if (event->mimeData()->hasFormat(QString::fromLatin1(ShortcutMime)) || event->source() == this)
        event->acceptProposedAction();
    else
        event->ignore();
}

void DesktopList::dragMoveEvent(QDragMoveEvent* event)
{
    // Qt asks again while the pointer moves. The base class would judge by the formats its model
    // knows and could refuse a shortcut, so the test of dragEnterEvent is repeated.
    if (event->mimeData()->hasFormat(QString::fromLatin1(ShortcutMime)) || event->source() == this)
        event->acceptProposedAction();
    else
        event->ignore();
}

void DesktopList::dropEvent(QDropEvent* event)
{
    // The point is relative to the viewport; the handlers add the scroll offset themselves through
    // toContent.
    const QPoint at = event->position().toPoint();
    if (event->source() == this) {
        if (moveSelected)
            moveSelected(at);
        // After a drag that ends as a move, Qt's view removes the dragged item from its source,
        // and here that would be the icon just placed.
        event->setDropAction(Qt::CopyAction);   // the list's own move logic stays out
        event->accept();
        return;
    }
    if (dropFromMain && dropFromMain(event->mimeData(), at))
        event->acceptProposedAction();
    else
        event->ignore();
}

// --- the window ----------------------------------------------------------------------------

TFormDesktop::TFormDesktop(TfrmMain& main, std::function<void(const QString&)> runScript, QWidget* parent)
    : kit::ui::Form(parent), m_main(main), m_dm(main.dm()), m_runScript(std::move(runScript))
{
    setCaption(QStringLiteral("Рабочий стол"));
    LVShortcuts = new DesktopList(this);
    LVShortcuts->setObjectName(QStringLiteral("LVShortcuts"));
    LVShortcuts->setViewMode(QListView::IconMode);
    LVShortcuts->setMovement(QListView::Free);
    LVShortcuts->setIconSize(QSize(32, 32));
    LVShortcuts->setGridSize(QSize(90, 70));
    LVShortcuts->setWordWrap(true);
    LVShortcuts->setSelectionMode(QAbstractItemView::SingleSelection);
    LVShortcuts->setDragEnabled(true);
    LVShortcuts->setAcceptDrops(true);
    LVShortcuts->setDropIndicatorShown(false);
    LVShortcuts->setDragDropMode(QAbstractItemView::DragDrop);
    LVShortcuts->setContextMenuPolicy(Qt::CustomContextMenu);
    // A drop is an event of its own: a database error (the new id) is shown, never thrown on.
    LVShortcuts->dropFromMain = [this](const QMimeData* d, QPoint at) {
        bool added = false;
        // On an error `added` stays false, so dropEvent ignores the drop.
        kit::ui::guarded([&] { added = dropFromMain(d, at); }, this);
        return added;
    };
    LVShortcuts->moveSelected = [this](QPoint at) { moveSelectedTo(at); };
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(LVShortcuts);

    PMListView = new QMenu(this);
    PMListView->setObjectName(QStringLiteral("PMListView"));
    m_open = PMListView->addAction(QStringLiteral("Открыть"));
    PMListView->setDefaultAction(m_open);
    // The tag -1 marks what preparePopup takes out, so this separator goes at the first opening.
    PMListView->addSeparator()->setData(-1);
    QAction* sort = PMListView->addAction(QStringLiteral("Упорядочить по алфавиту"));
    QAction* info = PMListView->addAction(QStringLiteral("Отображать информацию"));
    QAction* server = PMListView->addAction(QStringLiteral("Отображатьнакладные на сервере"));
    info->setCheckable(true);
    server->setCheckable(true);
    PMListView->addSeparator();
    QAction* create = PMListView->addAction(QStringLiteral("Создать"));
    create->setEnabled(false);
    m_delete = PMListView->addAction(QStringLiteral("Удалить"));
    m_delete->setShortcut(QKeySequence::Delete);
    m_delete->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    // A shortcut needs its action on a widget; the list carries it so that Delete can be used
    // while the popup is closed.
    LVShortcuts->addAction(m_delete);

    // Wraps a handler so that its exception is shown instead of leaving a Qt slot. `f` is captured
    // by value because the connections outlive the constructor.
    auto guarded = [this](std::function<void()> f) { return [this, f] { kit::ui::guarded(f, this); }; };
    connect(m_open, &QAction::triggered, this, guarded([this] { runSelected(); }));
    connect(sort, &QAction::triggered, this, guarded([this] { sortByName(); }));
    connect(m_delete, &QAction::triggered, this, guarded([this] { deleteSelected(); }));
    // The menu's default action is just a visual mark, so the double click needs its own
    // connection.
    connect(LVShortcuts, &QListWidget::itemDoubleClicked, this, guarded([this] { runSelected(); }));
    // The selection is settled before preparePopup, which picks the visible items from it.
    // clearSelection leaves the current item in place, which is why preparePopup and
    // deleteSelected test isSelected as well.
    connect(LVShortcuts, &QWidget::customContextMenuRequested, this, [this](const QPoint& p) {
        if (QListWidgetItem* item = LVShortcuts->itemAt(p))
            LVShortcuts->setCurrentItem(item);
        else
            LVShortcuts->clearSelection();
        preparePopup();
        PMListView->popup(LVShortcuts->viewport()->mapToGlobal(p));
    });
}

QListWidgetItem* TFormDesktop::addShortcut(const DesktopShortcut& s)
{
    // An action's icon shows the action's own picture (found by its tag, as running it finds
    // it); the stored picture number is kept in the row but the program draws by the target.
    QString actionName;
    if (s.kind == 0)
        if (kit::ui::Action* a = m_main.actions().findByTag(s.target))
            actionName = a->name();
    auto* item = new QListWidgetItem(shell::DesktopPicture(s.kind, actionName), s.caption, LVShortcuts);
    item->setData(RecordRole, recordOf(s));
    item->setToolTip(s.caption);
    // The position is set through the item's index, so the item must already be in the list; its
    // constructor put it there.
    LVShortcuts->placeItem(item, s.pos);
    // Goes over the whole list again, so a new icon without rights is grey at once. It also
    // replaces the tip set above.
    markForbidden();
    return item;
}

// Reads just kind and target, which lets markForbidden pass a record with nothing else filled in.
QString TFormDesktop::refusalOf(const DesktopShortcut& s) const
{
    switch (s.kind) {
    case 0:
        // A tag no action has counts as allowed; runSelected does nothing for such an icon.
        for (kit::ui::Action* a : m_main.actions().actions())
            if (a->tag() == s.target)
                return a->forbiddenReason();
        return {};
    case 1:
    // Both kinds of price list depend on the right to this one action.
    case 2: return m_main.refusalOf(QStringLiteral("ActSelectedPrice"));
    default: return {};
    }
}

void TFormDesktop::markForbidden()
{
    for (int i = 0; i < LVShortcuts->count(); ++i) {
        QListWidgetItem* item = LVShortcuts->item(i);
        const QVariantList r = item->data(RecordRole).toList();
        DesktopShortcut s;
        s.kind = r.value(1).toInt();
        s.target = r.value(2).toInt();
        const QString refusal = refusalOf(s);
        // Tip and colour are set in both cases, so an icon whose right comes back loses its grey
        // and its refusal text.
        item->setToolTip(refusal.isEmpty() ? item->text() : refusal);
        item->setForeground(refusal.isEmpty() ? LVShortcuts->palette().brush(QPalette::Text)
                                              : LVShortcuts->palette().brush(QPalette::Disabled, QPalette::Text));
    }
}

// Collects the icons in list order, which becomes the stored order on saving. Positions are taken
// in content coordinates, so they do not depend on how far the list is scrolled.
std::vector<DesktopShortcut> TFormDesktop::shortcuts() const
{
    std::vector<DesktopShortcut> out;
    for (int i = 0; i < LVShortcuts->count(); ++i) {
        QListWidgetItem* item = LVShortcuts->item(i);
        const QVariantList r = item->data(RecordRole).toList();
        DesktopShortcut s;
        s.id = r.value(0).toInt();
        s.kind = r.value(1).toInt();
        s.target = r.value(2).toInt();
        s.imageIndex = r.value(3).toInt();
        s.caption = item->text();
        s.pos = LVShortcuts->itemPosition(item);
        out.push_back(s);
    }
    return out;
}

void TFormDesktop::LoadShortcuts()
{
    // Clearing first keeps a repeated load from doubling the icons; changes not yet saved are
    // dropped.
    LVShortcuts->clear();
    for (const DesktopShortcut& s : LoadShortcutRows(m_dm))
        addShortcut(s);
}

void TFormDesktop::SaveShortcuts()
{
    SaveShortcutRows(m_dm, shortcuts());
}

QMimeData* TFormDesktop::dragData(int kind, int target, const QString& caption, int imageIndex)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    // Types and order must match the reading in dropFromMain. The caller owns the returned object
    // until it hands it to a QDrag.
    out << kind << target << caption << imageIndex;
    auto* data = new QMimeData;
    data->setData(QString::fromLatin1(ShortcutMime), bytes);
    return data;
}

bool TFormDesktop::dropFromMain(const QMimeData* data, QPoint at)
{
    if (!data || !data->hasFormat(QString::fromLatin1(ShortcutMime)))
        return false;
    QDataStream in(data->data(QString::fromLatin1(ShortcutMime)));
    DesktopShortcut s;
    in >> s.kind >> s.target >> s.caption >> s.imageIndex;
    // Truncated data ends here, before an id is drawn or an icon added.
    if (in.status() != QDataStream::Ok)
        return false;
    // A drag without a picture gets a number by kind: 11 for a price-list group, 28 for a
    // distributor, 31 for the rest. The sources in DragSource pass -1, so a group item arrives
    // here as -1, becomes 11 and passes the last test unchanged.
    if (s.kind == 1 && s.imageIndex < 0)
        s.imageIndex = 11;
    if (s.kind == 2 && s.imageIndex < 0)
        s.imageIndex = 28;
    if (s.imageIndex < 0)
        s.imageIndex = 31;
    // The id comes before the icon is made, so a database error leaves the list as it was.
    s.id = NewShortcutId(m_dm);
    s.pos = LVShortcuts->toContent(at);
    LVShortcuts->setCurrentItem(addShortcut(s));
    return true;
}

void TFormDesktop::moveSelectedTo(QPoint at)
{
    QListWidgetItem* selected = LVShortcuts->currentItem();
    // These tests need viewport coordinates, so they come before toContent. A point on the icon
    // itself counts as taken too, so a very short drag moves nothing.
    if (!selected || !LVShortcuts->viewport()->rect().contains(at) || LVShortcuts->itemAt(at))
        return;
    // With the list scrolled down by 200, a drop at (40, 30) is stored as (40, 230).
    LVShortcuts->placeItem(selected, LVShortcuts->toContent(at));
}

void TFormDesktop::runSelected()
{
    QListWidgetItem* item = LVShortcuts->currentItem();
    if (!item)
        return;
    const QVariantList r = item->data(RecordRole).toList();
    const int kind = r.value(1).toInt(), target = r.value(2).toInt();
    switch (kind) {
    case 0:
        // The first action with the tag decides, and the search stops there whether it ran or was
        // refused.
        for (kit::ui::Action* a : m_main.actions().actions())
            if (a->tag() == target) {
                if (a->isForbidden())
                    kit::ui::showInfo(a->forbiddenReason(), this);
                else
                    a->execute();
                return;
            }
        return;
    case 1: m_main.OpenPriceGroupWindow(target); return;
    case 2: m_main.OpenDistributorPriceWindow(target); return;
    case 3: {
        // The text is read at each run, so an edited script takes effect the next time without
        // reloading the desktop.
        const QString text = ReadScriptSource(m_dm, target);
        // From the menu or a double click this exception reaches the guarded wrapper, which shows
        // it.
        if (!m_runScript)
            throw std::runtime_error("Сценарии недоступны: глобальный модуль не загружен.");
        m_runScript(text);
        return;
    }
    default: return;
    }
}

// Rebuilds the changing part of the popup at each opening: it undoes what the last one added, then
// adds the script items if a script is selected. The selection must be settled before the call.
void TFormDesktop::preparePopup()
{
    QListWidgetItem* item = LVShortcuts->currentItem();
    const bool selected = item && item->isSelected();
    m_delete->setVisible(selected);
    m_open->setVisible(selected);
    // The items tagged -1 from the second position on go (the design's separator, and the
    // "Изменить" of the last opening).
    const QList<QAction*> actions = PMListView->actions();
    // actions() gave a copy, so removing entries does not shift the indexes. Position 0 is the
    // open item, which always stays.
    for (int i = 1; i < actions.size(); ++i)
        if (actions[i]->data().toInt() == -1 && actions[i]->data().isValid()) {
            PMListView->removeAction(actions[i]);
            // The old "Изменить" was made for one opening and is freed; the separator is just
            // detached and remains the menu's child.
            if (actions[i]->parent() == PMListView && !actions[i]->isSeparator())
                actions[i]->deleteLater();
        }
    m_open->setText(QStringLiteral("Открыть"));
    if (selected && item->data(RecordRole).toList().value(1).toInt() == 3) {
        m_open->setText(QStringLiteral("Выполнить"));
        auto* edit = new QAction(QStringLiteral("Изменить"), PMListView);
        // The tag lets the next opening find this item and remove it.
        edit->setData(-1);
        connect(edit, &QAction::triggered, this, [this] { kit::ui::guarded([this] { editSelectedScript(); }, this); });
        const QList<QAction*> now = PMListView->actions();
        // Inserted before the item now in second place, so "Изменить" follows "Выполнить"
        // directly.
        PMListView->insertAction(now.value(1), edit);
    }
}

void TFormDesktop::sortByName()
{
    // Sorted by caption and arranged; the icons keep their new places afterwards.
    LVShortcuts->sortItems(Qt::AscendingOrder);
    LVShortcuts->setMovement(QListView::Static);
    // Runs the layout now, while movement is still Static, instead of leaving it to a later event.
    LVShortcuts->doItemsLayout();
    // Static movement turns dragging off, so Free has to be set again before icons can be moved by
    // hand.
    LVShortcuts->setMovement(QListView::Free);
}

void TFormDesktop::deleteSelected()
{
    QListWidgetItem* item = LVShortcuts->currentItem();
    if (!item || !item->isSelected())
        return;
    if (!kit::ui::askYesNo(QStringLiteral("Вы уверены что хотите удалить ярлык \"%1\"?").arg(item->text()), this))
        return;
    // Deleting the item also takes it out of the list. Its row stays in the table until the next
    // SaveShortcuts finds the id missing.
    delete item;
}

void TFormDesktop::editSelectedScript()
{
    QListWidgetItem* item = LVShortcuts->currentItem();
    if (!item)
        return;
    const int scriptId = item->data(RecordRole).toList().value(2).toInt();
    kit::ui::AppStartCursor cursor;
    // The script's id identifies its tab, so one script does not get two editors; two icons for
    // the same script share one.
    if (m_main.FindFormTab(QStringLiteral("TFormScriptEditor"), true, scriptId))
        return;
    auto* editor = new TFormScriptEditor(m_dm);
    editor->LoadScript(scriptId);
    editor->setCaption(QStringLiteral("Редактор сценариев - %1").arg(item->text()));
    m_main.EmbedFormInTab(editor, scriptId);
}

// --- drag sources ----------------------------------------------------------------------------

namespace {

// Watches mouse presses and turns a Ctrl-press on a button of either bar into a drag. Returning
// false lets the press go on to the button as usual.
class DragSource : public QObject {
public:
    // Parented to the main window, so the filter ends together with the window it refers to.
    explicit DragSource(TfrmMain& main) : QObject(&main), m_main(main) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::MouseButtonPress)
            return false;
        auto* button = qobject_cast<QToolButton*>(watched);
        if (!button)
            return false;
        const auto* me = static_cast<QMouseEvent*>(event);
        if (me->button() != Qt::LeftButton)
            return false;
        QMimeData* data = nullptr;
        // Buttons outside both bars leave `data` null and keep their normal behaviour.
        if (m_main.toolBar() && m_main.toolBar()->isAncestorOf(button))
            data = toolButtonData(*button);
        else if (m_main.groupBar() && m_main.groupBar()->isAncestorOf(button))
            data = groupItemData(*button);
        if (!data)
            return false;
        // Ctrl is tested after the data is built because groupItemData also records DragItemIndex,
        // which a plain press has to set too. Without Ctrl no QDrag takes the data over, so it is
        // deleted here.
        if (!(me->modifiers() & Qt::ControlModifier)) {
            delete data;
            return false;
        }
        auto* drag = new QDrag(button);
        // From here on the drag owns the data.
        drag->setMimeData(data);
        drag->setPixmap(button->icon().pixmap(32, 32));
        // Blocks until the drop or cancel. The press is then swallowed, so the button does not
        // also run its action.
        drag->exec(Qt::CopyAction);
        return true;
    }

private:
    // Gives null for a button whose default action is not a kit action, so no drag starts from it.
    QMimeData* toolButtonData(QToolButton& button)
    {
        auto* a = qobject_cast<kit::ui::Action*>(button.defaultAction());
        if (!a)
            return nullptr;
        return TFormDesktop::dragData(0, a->tag(), a->caption(), -1);
    }

    QMimeData* groupItemData(QToolButton& button)
    {
        TGroupBar& bar = *m_main.groupBar();
        for (const GroupBarGroup& g : bar.groups())
            for (int i = 0; i < g.items.size(); ++i) {
                // The item is found by comparing button pointers, and its group and index then
                // follow from the loops.
                if (bar.itemButton(g.name, i) != &button)
                    continue;
                // Set before the tests below, so the index is recorded even for items that cannot
                // be dragged.
                m_main.DragItemIndex = i;
                const GroupBarItem& item = g.items[i];
                if (item.isSeparator())
                    return nullptr;
                // Items of this group name their target by their own kind and tag, while those of
                // other groups are dragged as the action behind them, kind 0.
                if (g.name == QLatin1String("grpPrices")) {
                    if (item.kind != 1 && item.kind != 2)
                        return nullptr;
                    return TFormDesktop::dragData(item.kind, item.tag, item.shownCaption(), -1);
                }
                if (!item.action)
                    return nullptr;
                return TFormDesktop::dragData(0, item.action->tag(), item.shownCaption(), -1);
            }
        return nullptr;
    }

    TfrmMain& m_main;
};

} // namespace

// Each call adds one more filter. An application filter sees the events of other objects too,
// which is why eventFilter tests the event type before anything else.
void InstallDesktopDragSources(TfrmMain& main)
{
    // Buttons of both bars are rebuilt as settings change: watch presses application-wide and
    // keep the ones on the main window's bars.
    qApp->installEventFilter(new DragSource(main));
}
