/*
 * Edits the toolbar as a list of integers that travel with the list items: fill() turns the stored
 * string into right-hand items, and rightValues() collects their values again for saving. The left
 * list is a fixed stock from which copies are taken, so one action or separator can be added
 * repeatedly. Buttons, double clicks and drops end in the same small set of methods, which change
 * only the right list. The store is read in the constructor and written in saveAndClose().
 */
#include "shell/FormToolBarSetting.h"

#include "shell/MainFormLogic.h"
#include "core/SettingsStore.h"
#include "kit/ui/actions.h"
#include "kit/ui/prompt.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDropEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

const QString TFormToolBarSetting::SeparatorCaption = QStringLiteral(" --- Разделитель ---");

namespace {

// Holds the item's number, an action tag or -1 for a separator; captions play no part in saving.
constexpr int ValueRole = Qt::UserRole;

QListWidget* makeList(QWidget* parent)
{
    auto* list = new QListWidget(parent);
    // With single selection the row being dragged is also the current one, and eventFilter()
    // relies on this to find it.
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setDragEnabled(true);
    list->setAcceptDrops(true);
    list->setDragDropMode(QAbstractItemView::DragDrop);
    list->setDefaultDropAction(Qt::CopyAction);
    return list;
}

} // namespace

TFormToolBarSetting::TFormToolBarSetting(kit::ui::ActionList& actions, ISettingsStore& store, QWidget* parent)
    : kit::ui::Form(parent), m_actions(actions), m_store(store)
{
    setCaption(QStringLiteral("Настройка панели инструментов"));
    resize(640, 480);
    auto* layout = new QVBoxLayout(this);
    auto* lists = new QGridLayout;
    lists->addWidget(new QLabel(QStringLiteral("Имеющаяся кнопки"), this), 0, 0);
    lists->addWidget(new QLabel(QStringLiteral("Панель инструментов"), this), 0, 2);
    m_left = makeList(this);
    m_right = makeList(this);
    lists->addWidget(m_left, 1, 0);
    lists->addWidget(m_right, 1, 2);
    auto* middle = new QVBoxLayout;
    m_add = new QPushButton(QStringLiteral("Добавить ->"), this);
    m_remove = new QPushButton(QStringLiteral("<- Удалить"), this);
    middle->addStretch(1);
    middle->addWidget(m_add);
    middle->addWidget(m_remove);
    middle->addStretch(1);
    lists->addLayout(middle, 1, 1);
    layout->addLayout(lists, 1);

    auto* options = new QHBoxLayout;
    options->addWidget(new QLabel(QStringLiteral("Текст кнопки:"), this));
    m_style = new QComboBox(this);
    // The index in this box is the number stored as ToolBarStyle, so reordering the texts would
    // change what saved settings mean.
    m_style->addItems({QStringLiteral("отображать подписи к кнопкам"), QStringLiteral("текст справа"),
                       QStringLiteral("без подписей к кнопкам")});
    options->addWidget(m_style);
    auto* sizeBox = new QGroupBox(QStringLiteral("Размер иконки:"), this);
    auto* sizeLayout = new QHBoxLayout(sizeBox);
    // Both radio buttons have the same parent, which makes them exclusive: checking one clears the
    // other.
    m_small = new QRadioButton(QStringLiteral("Мелкий"), sizeBox);
    m_large = new QRadioButton(QStringLiteral("Крупный"), sizeBox);
    sizeLayout->addWidget(m_small);
    sizeLayout->addWidget(m_large);
    options->addWidget(sizeBox);
    layout->addLayout(options);

    auto* buttons = new QDialogButtonBox(this);
    QPushButton* reset = buttons->addButton(QStringLiteral("Сбросить настройки"), QDialogButtonBox::ResetRole);
    QPushButton* ok = buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
    QPushButton* cancel = buttons->addButton(QStringLiteral("Отмена"), QDialogButtonBox::RejectRole);
    layout->addWidget(buttons);

    // The left list: the separator, then every action in the registry's order.
    auto* sep = new QListWidgetItem(SeparatorCaption);
    sep->setData(ValueRole, -1);
    m_left->addItem(sep);
    for (kit::ui::Action* a : m_actions.actions()) {
        auto* item = new QListWidgetItem(a->icon(), a->caption());
        item->setData(ValueRole, a->tag());
        m_left->addItem(item);
    }

    connect(m_add, &QPushButton::clicked, this, [this] { addSelected(); });
    connect(m_remove, &QPushButton::clicked, this, [this] { removeSelected(); });
    connect(m_left, &QListWidget::itemDoubleClicked, this, [this] { addSelected(); });
    connect(m_right, &QListWidget::itemDoubleClicked, this, [this] { removeSelected(); });
    connect(m_left, &QListWidget::currentRowChanged, this, [this] { updateButtons(); });
    connect(m_right, &QListWidget::currentRowChanged, this, [this] { updateButtons(); });
    connect(reset, &QPushButton::clicked, this, [this] { kit::ui::guarded([this] { resetSettings(); }, this); });
    connect(ok, &QPushButton::clicked, this, [this] { kit::ui::guarded([this] { saveAndClose(); }, this); });
    connect(cancel, &QPushButton::clicked, this, [this] { reject(); });
    // Item views receive drops on their viewport, so a filter on the list itself would not see
    // them.
    m_left->viewport()->installEventFilter(this);
    m_right->viewport()->installEventFilter(this);

    // The defaults, also used by resetSettings(), are the standard buttons, style 0 and large
    // icons.
    const QString stored = m_store.getParam(QStringLiteral("Params"), QStringLiteral("ToolBarBootons"), DefaultToolBarButtons);
    fill(stored, m_store.getParamInt(QStringLiteral("Params"), QStringLiteral("ToolBarStyle"), 0),
         m_store.getParamBool(QStringLiteral("Params"), QStringLiteral("ToolBarIconSize"), false));
}

// Replaces the whole right side, so it serves both the first display and a reset. The items are
// made anew and the old ones deleted by clear().
void TFormToolBarSetting::fill(const QString& buttons, int style, bool small)
{
    m_right->clear();
    for (const int value : toolBarDialogTags(buttons))
        m_right->addItem(makeRightItem(value));
    // A stored style outside 0 to 2, such as 5 or -1, becomes 0, so the box always has a choice to
    // save.
    m_style->setCurrentIndex(style >= 0 && style <= 2 ? style : 0);
    m_small->setChecked(small);
    m_large->setChecked(!small);
    updateButtons();
}

// Returns an item that belongs to no list yet; the caller has to add it to one.
QListWidgetItem* TFormToolBarSetting::makeRightItem(int value) const
{
    auto* item = new QListWidgetItem;
    if (value == -1) {
        item->setText(SeparatorCaption);
        item->setData(ValueRole, -1);
        return item;
    }
    if (kit::ui::Action* a = m_actions.findByTag(value)) {
        item->setText(a->caption());
        item->setIcon(a->icon());
        item->setData(ValueRole, value);
    } else {
        // An unknown tag still gets a row, without text or icon, and its number is replaced by 0.
        // A tag of 999 with no matching action therefore comes back from rightValues() as 0.
        item->setData(ValueRole, 0);
    }
    return item;
}

QListWidgetItem* TFormToolBarSetting::copyOfLeft(int leftRow) const
{
    QListWidgetItem* source = m_left->item(leftRow);
    // A row of -1 gives no source and so a null result. The clone carries text, icon and number,
    // and belongs to the caller until a list takes it.
    return source ? source->clone() : nullptr;
}

QList<int> TFormToolBarSetting::rightValues() const
{
    QList<int> out;
    for (int i = 0; i < m_right->count(); ++i)
        out << m_right->item(i)->data(ValueRole).toInt();
    return out;
}

void TFormToolBarSetting::updateButtons()
{
    m_add->setEnabled(m_left->currentRow() >= 0);
    m_remove->setEnabled(m_right->currentRow() >= 0);
}

void TFormToolBarSetting::addSelected()
{
    QListWidgetItem* copy = copyOfLeft(m_left->currentRow());
    if (!copy)
        return;
    m_right->addItem(copy);
    // Making the copy current also fires currentRowChanged, which enables the remove button.
    m_right->setCurrentItem(copy);
    m_right->setFocus();
    m_right->scrollToItem(copy);
}

void TFormToolBarSetting::removeSelected()
{
    const int row = m_right->currentRow();
    // takeItem() hands the item over to the caller, so it must be deleted here.
    if (row >= 0)
        delete m_right->takeItem(row);
    updateButtons();
}

void TFormToolBarSetting::dropRightOnLeft(int rightRow)
{
    if (rightRow >= 0 && rightRow < m_right->count())
        delete m_right->takeItem(rightRow);
    updateButtons();
}

void TFormToolBarSetting::dropRightOnRight(int fromRow, int toRow)
{
    if (fromRow < 0 || toRow < 0 || fromRow >= m_right->count() || toRow >= m_right->count() || fromRow == toRow)
        return;
    QListWidgetItem* item = m_right->takeItem(fromRow);
    // The target row is counted before the removal, and the item ends up exactly there. In A B C
    // D, moving 0 to 2 gives B C A D, and moving 3 to 1 gives A D B C.
    m_right->insertItem(toRow, item);
    m_right->setCurrentItem(item);
}

void TFormToolBarSetting::dropLeftOnRight(int leftRow, int toRow)
{
    // Checked before the copy is made, since a copy that no list takes would have no owner.
    // Dropping X on row 1 of A B gives A X B; a place after the last row is reached through
    // addSelected().
    if (toRow < 0 || toRow >= m_right->count())
        return;
    QListWidgetItem* copy = copyOfLeft(leftRow);
    if (!copy)
        return;
    m_right->insertItem(toRow, copy);
    m_right->setCurrentItem(copy);
    m_right->setFocus();
    m_right->scrollToItem(copy);
}

void TFormToolBarSetting::resetSettings()
{
    if (!kit::ui::askYesNo(QStringLiteral("Вы уверены что хотите сбросить настройки?"), this))
        return;
    fill(DefaultToolBarButtons, 0, false);
}

// The keys have to match those read in the constructor. Closing comes last, so if a write throws,
// the dialog does not end with ModalOk.
void TFormToolBarSetting::saveAndClose()
{
    m_store.saveParam(QStringLiteral("Params"), QStringLiteral("ToolBarBootons"), toolBarSetting(rightValues()));
    m_store.saveParam(QStringLiteral("Params"), QStringLiteral("ToolBarStyle"), QString::number(m_style->currentIndex()));
    m_store.saveParam(QStringLiteral("Params"), QStringLiteral("ToolBarIconSize"),
                      m_small->isChecked() ? QStringLiteral("1") : QStringLiteral("0"));
    done(kit::ui::ModalOk);
}

// Carries out drops in place of the lists' own handling, which would insert and remove rows by
// itself. Other events go on to the base class.
bool TFormToolBarSetting::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::Drop)
        return kit::ui::Form::eventFilter(watched, event);
    auto* drop = static_cast<QDropEvent*>(event);
    const bool ontoLeft = watched == m_left->viewport();
    QListWidget* target = ontoLeft ? m_left : m_right;
    // Over empty space indexAt() gives an invalid index whose row is -1, and the drop methods for
    // the right list then do nothing.
    const int targetRow = target->indexAt(drop->position().toPoint()).row();
    if (drop->source() == m_right) {
        if (ontoLeft)
            dropRightOnLeft(m_right->currentRow());
        else
            dropRightOnRight(m_right->currentRow(), targetRow);
    } else if (drop->source() == m_left && !ontoLeft) {
        // A left item dropped on the left list, or a drag from another source, matches neither
        // branch and changes nothing.
        dropLeftOnRight(m_left->currentRow(), targetRow);
    }
    // After a move the dragging list would delete its selected row; reporting IgnoreAction stops
    // that, as the rows are already in order.
    drop->setDropAction(Qt::IgnoreAction);
    drop->accept();
    // True ends the handling here, so the list does not process the same drop a second time.
    return true;
}
