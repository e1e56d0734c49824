/*
 * Offers recent comments in an editable combo box and keeps them in the settings store. The
 * constructor loads the history into the combo box; the caller then exchanges the text through
 * setText() and text(). Every result passes through done(), which lets CommentHistory record the
 * text before the dialog closes.
 */
#include "ordering/frmEditComment.h"

#include "core/SettingsStore.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace ordering {

TfrmEditComment* frmEditComment = nullptr;

namespace {
QString key(int k)
{
    return QStringLiteral("Comment_") + QString::number(k);
}
}  // namespace

void CommentHistory::load(ISettingsStore& store)
{
    m_comments.clear();
    // Gaps close up: if only Comment_1 and Comment_3 hold text, they become entries 0 and 1, and
    // the next write numbers them without a gap.
    for (int k = 1; k <= MaxComments; ++k) {
        const QString v = store.getParam(Section, key(k), QString());
        if (!v.isEmpty())
            m_comments << v;
    }
}

bool CommentHistory::remember(ISettingsStore& store, const QString& text)
{
    // The comparison is case-sensitive, and a text already listed keeps its place instead of
    // moving to the front.
    if (text.isEmpty() || m_comments.contains(text))
        return false;
    m_comments.prepend(text);
    while (m_comments.size() > MaxComments)
        m_comments.removeLast();
    // Every key is rewritten because a new first entry shifts all the others: the old Comment_1
    // becomes Comment_2, and a sixteenth entry has already been dropped.
    for (int i = 0; i < m_comments.size(); ++i)
        store.saveParam(Section, key(i + 1), m_comments[i]);
    return true;
}

TfrmEditComment::TfrmEditComment(ISettingsStore& store, QWidget* parent) : kit::ui::Form(parent), m_store(store)
{
    setObjectName(QStringLiteral("frmEditComment"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Строка комментария"), this));
    m_combo = new QComboBox(this);
    m_combo->setEditable(true);
    // Keeps the combo box from adding typed text by itself on Enter; only the history decides what
    // is listed.
    m_combo->setInsertPolicy(QComboBox::NoInsert);
    m_combo->setMinimumWidth(400);
    layout->addWidget(m_combo);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    m_ok = new QPushButton(QStringLiteral("Изменить комментарий"), this);
    m_cancel = new QPushButton(QStringLiteral("Отменить изменения"), this);
    m_ok->setDefault(true);
    buttons->addWidget(m_ok);
    buttons->addWidget(m_cancel);
    layout->addLayout(buttons);
    connect(m_ok, &QPushButton::clicked, this, [this] { done(kit::ui::ModalOk); });
    connect(m_cancel, &QPushButton::clicked, this, [this] { done(kit::ui::ModalCancel); });

    m_history.load(m_store);
    // Filling an empty combo box selects its first item, so the newest comment is the starting
    // text until setText() replaces it.
    m_combo->addItems(m_history.comments());
}

QString TfrmEditComment::text() const
{
    return m_combo->currentText();
}

void TfrmEditComment::setText(const QString& text)
{
    m_combo->setEditText(text);
}

void TfrmEditComment::done(int result)
{
    const QString current = text();
    if (m_history.remember(m_store, current)) {
        // Clearing also wipes the edit line, so the text saved in current is put back for the
        // caller to read after closing.
        m_combo->clear();
        m_combo->addItems(m_history.comments());
        m_combo->setEditText(current);
    }
    kit::ui::Form::done(result);
}

void TfrmEditComment::onShow()
{
    m_combo->setFocus();
    if (m_combo->lineEdit())
        m_combo->lineEdit()->selectAll();
}

}  // namespace ordering
