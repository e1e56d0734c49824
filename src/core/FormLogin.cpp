/*
 * Lets a user pick a name from the list, type a password and log in, and reports the outcome as
 * the window's modal result. The constructor fills the list and preselects a user before the
 * signals are connected, and from then on each change of user or password decides whether the
 * log-in button is enabled. A log-in looks up one row by id and password, then checks the account
 * state, then runs a forced password change, and only after all of that records the user and
 * closes. A mouse press on the picture sets a flag that stays until the next press there and
 * changes the result of a successful log-in.
 */
#include "core/FormLogin.h"

#include "core/FormChangePassword.h"
#include "core/FormUser.h"
#include "core/ProductLogo.h"
#include "core/UnitDM.h"
#include "kit/ui/prompt.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

using kit::fb::Value;

TFormLogin::TFormLogin(TDM& dm, QWidget* parent) : kit::ui::Form(parent), m_dm(dm)
{
    setCaption(QStringLiteral("Вход в программу"));
    setObjectName(QStringLiteral("FormLogin"));

    m_picture = new QLabel(this);
    m_picture->setObjectName(QStringLiteral("ImageLogo"));
    QPixmap logo(144, 48);
    // A new pixmap has undefined contents, so it is cleared before the logo is painted over it.
    logo.fill(Qt::transparent);
    {
        // The inner block ends the painter before the pixmap is handed to the label; a pixmap
        // should not be used elsewhere while it is still being painted on.
        QPainter painter(&logo);
        DrawProductLogo(painter, logo.rect());
    }
    m_picture->setPixmap(logo);
    m_picture->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    // QLabel has no signal for a mouse press, so the presses are caught in eventFilter().
    m_picture->installEventFilter(this);

    auto* text = new QLabel(QStringLiteral("Для входа в программу необходимо пройти авторизацию."), this);
    text->setWordWrap(true);
    m_userLabel = new QLabel(QStringLiteral("Имя пользователя:"), this);
    m_users = new QComboBox(this);
    m_users->setEditable(false);
    auto* passwordLabel = new QLabel(QStringLiteral("Пароль:"), this);
    m_password = new QLineEdit(this);
    m_password->setEchoMode(QLineEdit::Password);
    m_userLabel->setBuddy(m_users);
    passwordLabel->setBuddy(m_password);

    m_login = new QPushButton(QStringLiteral("Войти"), this);
    m_cancel = new QPushButton(QStringLiteral("Отмена"), this);
    m_params = new QPushButton(QStringLiteral("Параметры"), this);
    m_login->setAutoDefault(false);
    m_cancel->setAutoDefault(false);
    m_params->setAutoDefault(false);
    setMainButton(m_login);

    auto* fields = new QGridLayout;
    fields->addWidget(text, 0, 0, 1, 2);
    fields->addWidget(m_userLabel, 1, 0);
    fields->addWidget(m_users, 1, 1);
    fields->addWidget(passwordLabel, 2, 0);
    fields->addWidget(m_password, 2, 1);
    fields->setColumnStretch(1, 1);
    fields->setRowStretch(3, 1);

    auto* top = new QHBoxLayout;
    top->addWidget(m_picture);
    top->addLayout(fields, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_params);
    buttons->addStretch(1);
    buttons->addWidget(m_login);
    buttons->addWidget(m_cancel);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(buttons);
    resize(420, 190);

    // The users, every one whatever ENABLED says; the last user is preselected.
    const int lastUser = m_dm.getParam(QStringLiteral("Params"), QStringLiteral("LastUser"), QStringLiteral("0"))
                             .trimmed()
                             .toInt();
    // Ordered by the second column, so the list is sorted by user name. The id goes in as item
    // data, where selectedUserId() reads it back; a null name still gets an entry, shown blank.
    auto ds = m_dm.OpenQuery(QStringLiteral("SELECT ID, USERNAME  FROM TBL_USERS ORDER BY 2"));
    int selected = -1;
    while (ds->next()) {
        const int id = ds->field(0).asInt();
        m_users->addItem(ds->field(1).isNull() ? QString() : ds->field(1).asString(), id);
        if (id == lastUser && selected < 0)
            selected = m_users->count() - 1;
    }
    ds->close();
    // On the first start (no last user yet) the administrator is offered, so that the list
    // shows a name without being opened.
    if (selected < 0 && lastUser == 0) {
        // Looks for the name first and falls back to the user with id 1. A remembered id that is
        // no longer in the list, say 7, does not come here: nothing is preselected then and the
        // user has to choose.
        selected = m_users->findText(QStringLiteral("Администратор"));
        if (selected < 0)
            selected = m_users->findData(1);
    }
    // Set even when it is -1, because a combo box selects its first item by itself once items are
    // added. It runs before the connections below, so the preselection does not trigger their
    // handlers.
    m_users->setCurrentIndex(selected);

    // A password typed for one user is not carried over to the next one chosen.
    connect(m_users, &QComboBox::currentIndexChanged, this, [this] {
        m_password->clear();
        updateLoginButton();
    });
    connect(m_password, &QLineEdit::textChanged, this, [this] { updateLoginButton(); });
    connect(m_password, &QLineEdit::returnPressed, this, [this] {
        if (m_login->isEnabled())
            login();
    });
    connect(m_login, &QPushButton::clicked, this, [this] {
        kit::ui::guarded([this] { login(); }, this);
    });
    connect(m_cancel, &QPushButton::clicked, this, [this] { done(kit::ui::ModalCancel); });
    // "Параметры" does nothing.
    updateLoginButton();
}

int TFormLogin::selectedUserId() const
{
    return m_users->currentIndex() < 0 ? 0 : m_users->currentData().toInt();
}

QString TFormLogin::selectedUserName() const
{
    return m_users->currentIndex() < 0 ? QString() : m_users->currentText();
}

void TFormLogin::updateLoginButton()
{
    m_login->setEnabled(m_users->currentIndex() >= 0 && !m_password->text().isEmpty());
}

void TFormLogin::onShow()
{
    // With a user preselected only the password is left to type; otherwise the choice of user
    // comes first.
    if (m_users->currentIndex() >= 0)
        m_password->setFocus();
    else
        m_users->setFocus();
}

void TFormLogin::login()
{
    // The button state doubles as the precondition, so a direct call without a chosen user or with
    // an empty password does nothing and counts as no attempt.
    if (!m_login->isEnabled())
        return;
    const QString typed = m_password->text();
    // The typed password travels as a parameter: a quote in it is only a character.
    auto ds = m_dm.OpenQuery(QStringLiteral("SELECT ID, USERNAME, ENABLED, CHANGE_PASS_FIRST_START FROM TBL_USERS "
                                            "WHERE ID = :ID AND PASSWD = :PASSWD"),
                             false,
                             {{QStringLiteral("ID"), Value(selectedUserId())}, {QStringLiteral("PASSWD"), Value(typed)}});
    // The row exists only if id and password both match, so no row means a wrong password. The
    // fields are copied to locals here because the query is closed before a message or another
    // window opens.
    const bool found = ds->next();
    const int id = found ? ds->field(0).asInt() : 0;
    // A null ENABLED counts as enabled, so only a stored 0 disables the account. The change flag
    // below works the other way: null means no change is asked for.
    const bool enabled = found && (ds->field(2).isNull() || ds->field(2).asInt() != 0);
    const bool changePassword = found && !ds->field(3).isNull() && ds->field(3).asInt() != 0;
    ds->close();
    if (!found) {
        // Only a wrong password counts; a disabled account or an abandoned password change leaves
        // the counter alone. With MaxAttempts at 3, the first two failures return to the window
        // and the third closes it with Cancel after the message.
        ++m_failed;
        m_password->clear();
        kit::ui::showError(QStringLiteral("Неверно указан пароль. Проверьте правильность ввода и повторите попытку."),
                           this);
        if (m_failed >= MaxAttempts)
            done(kit::ui::ModalCancel);
        return;
    }
    // A disabled account does not log in; the Administrator's is never disabled.
    if (!enabled && !isAdministrator(id)) {
        m_password->clear();
        kit::ui::showWarning(disabledAccountText(selectedUserName()), this);
        return;
    }
    // The new password the administrator asked for comes before the log-in.
    if (changePassword) {
        // The window stays open when the change is cancelled: the user is not logged in and has to
        // type the password again.
        TFormChangePassword change(selectedUserName(), typed, this);
        if (change.showModal() != kit::ui::ModalOk) {
            m_password->clear();
            return;
        }
        // The old password is passed along with the new one, and a false result is reported as an
        // account changed elsewhere in the meantime. The user then has to log in again.
        if (!storeNewPassword(m_dm, id, typed, change.newPassword())) {
            m_password->clear();
            kit::ui::showError(QStringLiteral("Пароль не изменен: учетную запись изменили на другом рабочем месте. "
                                              "Войдите еще раз."),
                               this);
            return;
        }
    }
    // Reached only when every check has passed, so a failed attempt never replaces the remembered
    // user. The constructor reads this value back: id 7 is stored as "7" and preselects that user
    // next time.
    m_dm.saveParam(QStringLiteral("Params"), QStringLiteral("LastUser"), QString::number(id));
    done(m_gesture ? ModalKernelEditor : kit::ui::ModalOk);
}

void TFormLogin::pictureMousePress(Qt::MouseButton button, Qt::KeyboardModifiers modifiers)
{
    const Qt::KeyboardModifiers all = Qt::ShiftModifier | Qt::AltModifier | Qt::ControlModifier;
    // Masking first means that other modifier bits, such as the keypad one, do not spoil the
    // match, while a missing Shift, Alt or Ctrl does.
    m_gesture = button == Qt::MiddleButton && (modifiers & all) == all;
    QPalette pal = m_userLabel->palette();
    // The red user label is the only visible sign that the gesture took; the next ordinary press
    // restores the form's own text colour.
    pal.setColor(QPalette::WindowText, m_gesture ? QColor(Qt::red) : palette().color(QPalette::WindowText));
    m_userLabel->setPalette(pal);
}

bool TFormLogin::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_picture && event->type() == QEvent::MouseButtonPress) {
        auto* me = static_cast<QMouseEvent*>(event);
        pictureMousePress(me->button(), me->modifiers());
        // The press is consumed here, so the label does not handle it as well.
        return true;
    }
    return kit::ui::Form::eventFilter(watched, event);
}

void TFormLogin::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        done(kit::ui::ModalCancel);
        return;
    }
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && m_password->hasFocus()) {
        // The password field has pressed "Войти" already (returnPressed); the key ends here.
        event->accept();
        return;
    }
    kit::ui::Form::keyPressEvent(event);
}
