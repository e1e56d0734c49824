// The comment history of order parts and its dialog.
#include "core/InMemorySettingsStore.h"
#include "kit/ui/prompt.h"
#include "ordering/frmEditComment.h"

#include <QComboBox>
#include <QPushButton>
#include <gtest/gtest.h>

using ordering::CommentHistory;
using ordering::TfrmEditComment;

namespace {

// Reads sixteen slots, one more than the history keeps, so a comment written past the fifteenth
// would show up in the result. Slots without a value are skipped, so the list shows the order but
// not gaps.
QStringList stored(InMemorySettingsStore& store)
{
    QStringList result;
    for (int k = 1; k <= 16; ++k)
        if (auto v = store.raw(CommentHistory::Section, QStringLiteral("Comment_%1").arg(k)))
            result << *v;
    return result;
}

QStringList items(const QComboBox& combo)
{
    QStringList result;
    for (int i = 0; i < combo.count(); ++i)
        result << combo.itemText(i);
    return result;
}

}  // namespace

TEST(CommentHistory, ReadsFifteenNonEmptyCommentsNewestFirst)
{
    InMemorySettingsStore store;
    // Slot 3 holds an empty text and slot 16 lies past the limit, so 1, 2 and 4 to 15 are left.
    // The limit counts slots: 16 does not move up to replace the empty one.
    for (int k = 1; k <= 16; ++k)
        store.put(CommentHistory::Section, QStringLiteral("Comment_%1").arg(k), k == 3 ? QString() : QString::number(k));
    CommentHistory h;
    h.load(store);
    QStringList expected;
    for (int k = 1; k <= 15; ++k)
        if (k != 3)
            expected << QString::number(k);
    EXPECT_EQ(h.comments(), expected);
}

TEST(CommentHistory, NewTextGoesFirstAndTheOldestDropsOut)
{
    InMemorySettingsStore store;
    for (int k = 1; k <= 15; ++k)
        store.put(CommentHistory::Section, QStringLiteral("Comment_%1").arg(k), QStringLiteral("c%1").arg(k));
    CommentHistory h;
    h.load(store);

    EXPECT_FALSE(h.remember(store, QStringLiteral("c7")));  // already in the list
    EXPECT_FALSE(h.remember(store, QString()));             // nothing to keep
    EXPECT_TRUE(h.remember(store, QStringLiteral("first")));
    EXPECT_TRUE(h.remember(store, QStringLiteral("second")));  // the first stays in the history
    QStringList expected{QStringLiteral("second"), QStringLiteral("first")};
    // Two new texts in front push c14 and c15 out of the fifteen places.
    for (int k = 1; k <= 13; ++k)
        expected << QStringLiteral("c%1").arg(k);
    EXPECT_EQ(h.comments(), expected);
    EXPECT_EQ(stored(store), expected);
}

TEST(CommentDialog, EitherButtonRemembersANewTextAndTheListShowsIt)
{
    InMemorySettingsStore store;
    store.put(CommentHistory::Section, QStringLiteral("Comment_1"), QStringLiteral("старый"));
    TfrmEditComment dialog(store);
    EXPECT_EQ(items(*dialog.comboBox()), QStringList{QStringLiteral("старый")});

    kit::ui::ScriptedPrompt prompt;
    // The step is handed over before showModal, which comes back with a button's result. The
    // unchecked cast holds because this test shows no other dialog.
    prompt.drive([](QDialog& d) {
        auto& f = static_cast<TfrmEditComment&>(d);
        f.setText(QStringLiteral("до обеда"));
        f.okButton()->click();
    });
    // Emptied first, so the text found after showModal can only be the one typed by the step.
    dialog.setText(QString());
    EXPECT_EQ(dialog.showModal(), kit::ui::ModalOk);
    EXPECT_EQ(dialog.text(), QStringLiteral("до обеда"));

    // Cancel changes the modal result only; the typed text still goes to the front of the history,
    // the combo box and the settings.
    prompt.drive([](QDialog& d) {
        auto& f = static_cast<TfrmEditComment&>(d);
        f.setText(QStringLiteral("после обеда"));
        f.cancelButton()->click();
    });
    EXPECT_EQ(dialog.showModal(), kit::ui::ModalCancel);
    const QStringList expected{QStringLiteral("после обеда"), QStringLiteral("до обеда"), QStringLiteral("старый")};
    EXPECT_EQ(items(*dialog.comboBox()), expected);
    EXPECT_EQ(stored(store), expected);
}
