/*
 * Asks for a new password twice and closes with ModalOk once newPasswordProblem has no objection.
 * The button and Enter in the second field both lead to ok(), which checks the two fields against
 * the password from the log-in. The window does not store the result itself: the caller takes it
 * from newPassword() after ModalOk.
 */
#include "core/FormChangePassword.h"

#include "core/FormUser.h"
#include "kit/ui/prompt.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

TFormChangePassword::TFormChangePassword(const QString& userName, const QString& oldPassword, QWidget* parent)
    : kit::ui::Form(parent), m_oldPassword(oldPassword)
{
    setCaption(QStringLiteral("Смена пароля"));
    setObjectName(QStringLiteral("FormChangePassword"));
    auto* text = new QLabel(QStringLiteral("Администратор попросил пользователя «%1» сменить пароль при этом входе. "
                                           "Введите новый пароль дважды.")
                                .arg(userName),
                            this);
    text->setWordWrap(true);
    m_password = new QLineEdit(this);
    m_confirm = new QLineEdit(this);
    for (QLineEdit* e : {m_password, m_confirm}) {
        e->setEchoMode(QLineEdit::Password);
        // Longer typed or pasted text is cut at 30 characters in both fields alike, so the same
        // long input still matches.
        e->setMaxLength(30);
    }
    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Новый пароль:"), m_password);
    form->addRow(QStringLiteral("Подтверждение:"), m_confirm);
    m_ok = new QPushButton(QStringLiteral("ОК"), this);
    auto* cancel = new QPushButton(QStringLiteral("Отмена"), this);
    // Enter presses an auto-default button, so in the second field ok() could otherwise run twice:
    // from returnPressed and from the click.
    m_ok->setAutoDefault(false);
    cancel->setAutoDefault(false);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_ok);
    buttons->addWidget(cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(text);
    layout->addLayout(form);
    layout->addLayout(buttons);
    resize(380, 170);
    connect(m_ok, &QPushButton::clicked, this, [this] { kit::ui::guarded([this] { ok(); }, this); });
    connect(m_confirm, &QLineEdit::returnPressed, this, [this] { kit::ui::guarded([this] { ok(); }, this); });
    connect(cancel, &QPushButton::clicked, this, [this] { done(kit::ui::ModalCancel); });
}

QString TFormChangePassword::newPassword() const
{
    return m_password->text();
}

void TFormChangePassword::ok()
{
    // An empty answer means the password will do; after a warning both fields keep their text for
    // correction.
    const QString problem = newPasswordProblem(m_oldPassword, m_password->text(), m_confirm->text());
    if (!problem.isEmpty()) {
        kit::ui::showWarning(problem, this);
        return;
    }
    done(kit::ui::ModalOk);
}
