// The comment dialog of an order part, with the history of recent comments.
//
// The history lives in the settings section "CommentZakaz", keys "Comment_1" (newest) to
// "Comment_15", stored for all users. The dialog reads it once when created; closing the dialog
// with a new text (by either button) puts that text first, stores the list, and shows it in the
// list from then on, so a comment given earlier in the same run is offered again.
#pragma once

#include "kit/ui/form.h"

#include <QString>
#include <QStringList>

class ISettingsStore;
class QComboBox;
class QPushButton;

namespace ordering {

class CommentHistory {
public:
    static constexpr int MaxComments = 15;
    static inline const QString Section = QStringLiteral("CommentZakaz");

    // Reads the non-empty values of Comment_1..Comment_15, in that order.
    void load(ISettingsStore& store);
    const QStringList& comments() const { return m_comments; }
    // Records a text given by the user: a text already in the list, or an empty one, changes
    // nothing; otherwise it becomes Comment_1 and the older ones follow (at most 15 kept).
    // Returns true when the store was written.
    bool remember(ISettingsStore& store, const QString& text);

private:
    QStringList m_comments;
};

class TfrmEditComment : public kit::ui::Form {
    Q_OBJECT
public:
    explicit TfrmEditComment(ISettingsStore& store, QWidget* parent = nullptr);

    // The text of the combo box (what the caller sets before and reads after showing).
    QString text() const;
    void setText(const QString& text);
    QComboBox* comboBox() const { return m_combo; }
    QPushButton* okButton() const { return m_ok; }
    QPushButton* cancelButton() const { return m_cancel; }
    const CommentHistory& history() const { return m_history; }

    // Result 1 for "Изменить комментарий", ModalCancel for "Отменить изменения".
    void done(int result) override;

protected:
    void onShow() override;

private:
    ISettingsStore& m_store;
    CommentHistory m_history;
    QComboBox* m_combo = nullptr;
    QPushButton* m_ok = nullptr;
    QPushButton* m_cancel = nullptr;
};

// The comment dialog of the running program (created once at start; null until then).
extern TfrmEditComment* frmEditComment;

}  // namespace ordering
