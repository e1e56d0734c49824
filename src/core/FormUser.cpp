/*
 * Reads and edits a user's rights, which are kept as "1" or "0" in the settings section Access,
 * and the user's row in TBL_USERS. The free functions build the keys and answer for a single
 * right; the dialog ticks and saves its list through those same functions, so what is shown and
 * what is checked cannot drift apart. Control in the dialog runs from loading, through changed(),
 * to apply(), which validates first and then writes the row and the rights in one transaction. The
 * enabled state of the Apply button is the only record of unsaved edits, and ok() relies on it.
 */
#include "core/FormUser.h"

#include "core/UnitDM.h"
#include "kit/ui/actions.h"
#include "kit/ui/busy_guards.h"
#include "kit/ui/prompt.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

using kit::fb::Value;

// The entries hold copies of the texts and no pointer to an action, so a caption changed later
// does not show in a list built earlier.
QList<RightEntry> rightEntries(const kit::ui::ActionList& actions)
{
    QList<RightEntry> out;
    for (const kit::ui::Action* a : actions.actions())
        out.append({a->caption(), a->tag(), a->name()});
    return out;
}

QString rightKey(int userId, int tag)
{
    return QStringLiteral("%1_%2").arg(userId).arg(tag);
}

QString rightKey(int userId, const RightEntry& right)
{
    // Only an entry with tag 0 and a name is keyed by name. For user 5, tag 0 with the name
    // "actPrint" gives "5_actPrint", tag 12 gives "5_12" whatever the name, and tag 0 without a
    // name gives "5_0".
    if (right.tag == 0 && !right.name.isEmpty())
        return QStringLiteral("%1_%2").arg(userId).arg(right.name);
    return rightKey(userId, right.tag);
}

bool userHasRight(ISettingsStore& settings, int userId, int tag)
{
    if (isAdministrator(userId))
        return true;
    // The default "1" is what makes a right that was never stored count as granted. Of the texts
    // that come back, only "1", with or without spaces around it, grants the right.
    return settings.getParam(QStringLiteral("Access"), rightKey(userId, tag), QStringLiteral("1")).trimmed() == u"1";
}

bool userHasRight(ISettingsStore& settings, int userId, const RightEntry& right)
{
    if (isAdministrator(userId))
        return true;
    // This condition is the exact opposite of the one in rightKey() and has to stay so: entries
    // keyed by tag have no older shared key to fall back on.
    if (right.tag != 0 || right.name.isEmpty())
        return userHasRight(settings, userId, right.tag);
    // One key per action of tag 0; before there were, all of them shared "<id>_0".
    const QString none = QStringLiteral("\x01");
    // apply() stores only "0" or "1", so getting this default back means that the key is missing.
    // With "1" as the default, a missing key would look like a granted right and the shared key
    // would never be asked.
    const QString own = settings.getParam(QStringLiteral("Access"), rightKey(userId, right), none);
    if (own != none)
        return own.trimmed() == u"1";
    // If "5_0" holds "0" and "5_actPrint" does not exist, user 5 is refused here. Once
    // "5_actPrint" is stored as "1", it wins and the shared key no longer matters. With neither
    // key stored, the right is granted.
    return userHasRight(settings, userId, 0);
}

QString noRightHint(const QString& caption)
{
    return QStringLiteral("«%1»: у вас нет права на это действие. Права дает администратор в окне «Пользователи».")
        .arg(caption.trimmed());
}

QString disabledAccountText(const QString& userName)
{
    return QStringLiteral("Учетная запись «%1» отключена. Войти под ней нельзя: обратитесь к администратору.")
        .arg(userName);
}

// The checks run in order and the first one that fails gives the text. Comparisons are exact, so
// letter case and spaces at the ends count as part of the password.
QString newPasswordProblem(const QString& oldPassword, const QString& password, const QString& confirmation)
{
    if (password.isEmpty())
        return QStringLiteral("Введите новый пароль.");
    if (password.trimmed().isEmpty())
        return QStringLiteral("Пароль не может состоять из одних пробелов.");
    if (password.size() > 30)
        return QStringLiteral("Пароль не может быть длиннее 30 символов.");
    if (password != confirmation)
        return QStringLiteral("Поля \"Пароль\" и \"Подтверждение\" не совпадают.");
    if (password == oldPassword)
        return QStringLiteral("Новый пароль должен отличаться от прежнего.");
    return {};
}

// The old password stands in the WHERE clause, so the check and the write are one step and a
// change made by another session in between is not overwritten. The new password is not validated
// here; newPasswordProblem() has to be asked first.
bool storeNewPassword(TDM& dm, int userId, const QString& oldPassword, const QString& newPassword)
{
    // The password is stored as typed: the cash-desk program reads the same column.
    return dm.ExecSQL(QStringLiteral("UPDATE TBL_USERS SET PASSWD = :NEW, CHANGE_PASS_FIRST_START = 0 "
                                     "WHERE ID = :ID AND PASSWD = :OLD"),
                      {{QStringLiteral("NEW"), Value(newPassword)},
                       {QStringLiteral("ID"), Value(userId)},
                       {QStringLiteral("OLD"), Value(oldPassword)}})
           == 1;
}

TFormUser::TFormUser(TDM& dm, int userId, const QList<RightEntry>& rights, QWidget* parent)
    : kit::ui::Form(parent), m_dm(dm), m_userId(userId)
{
    kit::ui::ScreenCursor busy(Qt::WaitCursor);
    setObjectName(QStringLiteral("FormUser"));

    m_tabs = new QTabWidget(this);
    auto* general = new QWidget;
    m_name = new QLineEdit;
    // apply() checks no lengths, so the limits set on these fields are what holds the texts to 30
    // and 250 characters. The limit for passwords equals the one in newPasswordProblem().
    m_name->setMaxLength(30);
    m_description = new QLineEdit;
    m_description->setMaxLength(250);
    m_password = new QLineEdit;
    m_password->setEchoMode(QLineEdit::Password);
    m_password->setMaxLength(30);
    m_confirm = new QLineEdit;
    m_confirm->setEchoMode(QLineEdit::Password);
    m_confirm->setMaxLength(30);
    m_changePassword = new QCheckBox(QStringLiteral("Потребовать смену пароля при следующем входе в систему"));
    m_disabled = new QCheckBox(QStringLiteral("Отключить учетную запись"));
    auto* form = new QFormLayout(general);
    form->addRow(QStringLiteral("Имя пользователя:"), m_name);
    form->addRow(QStringLiteral("Описание:"), m_description);
    form->addRow(QStringLiteral("Пароль:"), m_password);
    form->addRow(QStringLiteral("Подтверждение:"), m_confirm);
    form->addRow(m_changePassword);
    form->addRow(m_disabled);
    m_tabs->addTab(general, QStringLiteral("Общие"));

    auto* rightsPage = new QWidget;
    m_rights = new QListWidget;
    auto* setAll = new QPushButton(QStringLiteral("Выставить все галки"));
    auto* clearAll = new QPushButton(QStringLiteral("Сбросить все галки"));
    auto* invert = new QPushButton(QStringLiteral("Инвертировать"));
    auto* rightsButtons = new QHBoxLayout;
    rightsButtons->addWidget(setAll);
    rightsButtons->addWidget(clearAll);
    rightsButtons->addWidget(invert);
    rightsButtons->addStretch(1);
    auto* rightsLayout = new QVBoxLayout(rightsPage);
    m_rightsButtons = {setAll, clearAll, invert};
    // For everyone else the note is not created and m_adminNote stays null.
    if (isAdministrator(m_userId)) {
        m_adminNote = new QLabel(QStringLiteral("Администратору доступны все действия программы: его права не "
                                                "снимаются, а учетная запись не отключается."));
        m_adminNote->setWordWrap(true);
        rightsLayout->addWidget(m_adminNote);
    }
    rightsLayout->addWidget(m_rights);
    rightsLayout->addLayout(rightsButtons);
    m_tabs->addTab(rightsPage, QStringLiteral("Права доступа"));

    m_ok = new QPushButton(QStringLiteral("ОК"));
    m_cancel = new QPushButton(QStringLiteral("Отмена"));
    m_apply = new QPushButton(QStringLiteral("Применить"));
    // Keeps Enter typed in a field from clicking one of these through Qt's auto-default handling,
    // which might save or clear ticks unasked.
    for (QPushButton* b : {m_ok, m_cancel, m_apply, setAll, clearAll, invert})
        b->setAutoDefault(false);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_ok);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_apply);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_tabs);
    layout->addLayout(buttons);
    resize(460, 380);

    // Without a row to load, the fields stay empty and both boxes unticked, so a new account
    // starts enabled and with no password change requested.
    if (m_userId == 0) {
        setCaption(QStringLiteral("Новый пользователь"));
    } else {
        auto ds = m_dm.OpenQuery(QStringLiteral("SELECT * FROM TBL_USERS WHERE ID = :ID"), false,
                                 {{QStringLiteral("ID"), Value(m_userId)}});
        if (ds->next()) {
            auto text = [&](const char16_t* f) {
                const Value& v = ds->field(QStringView(f));
                return v.isNull() ? QString() : v.asString();
            };
            setCaption(QStringLiteral("Совойства: %1").arg(text(u"USERNAME")));
            m_name->setText(text(u"USERNAME"));
            m_description->setText(text(u"DESCRIPTION"));
            // Both fields get the stored password. That lets a change of, say, the description
            // alone pass the password checks in apply(), which then writes the same password back.
            m_password->setText(text(u"PASSWD"));
            m_confirm->setText(text(u"PASSWD"));
            m_changePassword->setChecked(!ds->field(u"CHANGE_PASS_FIRST_START").isNull()
                                         && ds->field(u"CHANGE_PASS_FIRST_START").asInt() != 0);
            // NULL counts as disabled, just as 0 does; the user list reads the column the same
            // way.
            m_disabled->setChecked(ds->field(u"ENABLED").isNull() || ds->field(u"ENABLED").asInt() == 0);
            // No widget shows this value. It is kept so that the UPDATE in apply() can write it
            // back, with NULL turned into 0.
            m_accessFlag = ds->field(u"ACCESS_FLAG").isNull() ? 0 : ds->field(u"ACCESS_FLAG").asInt64();
        }
        ds->close();
    }

    for (const RightEntry& r : rights) {
        auto* item = new QListWidgetItem(r.caption, m_rights);
        // The tag and the name travel with the row because apply() rebuilds the RightEntry from
        // them to get the key.
        item->setData(Qt::UserRole, r.tag);
        item->setData(Qt::UserRole + 1, r.name);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        // For a new user the lookup uses id 0, while apply() stores rights under the id the
        // database returns. Unless something else has stored such a key, a new user's rights
        // therefore start ticked.
        item->setCheckState(userHasRight(m_dm, m_userId, r) ? Qt::Checked : Qt::Unchecked);
    }
    // The Administrator keeps every right and stays enabled: nothing here can lock the program.
    if (isAdministrator(m_userId)) {
        m_disabled->setChecked(false);
        m_disabled->setEnabled(false);
        m_disabled->setToolTip(QStringLiteral("Учетную запись администратора отключить нельзя."));
        // The ticks set above stay visible and are all on, because userHasRight() grants the
        // Administrator everything; without these flags the rows can no longer be clicked.
        for (int i = 0; i < m_rights->count(); ++i)
            m_rights->item(i)->setFlags(m_rights->item(i)->flags() & ~(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled));
        for (QPushButton* b : m_rightsButtons)
            b->setEnabled(false);
    }
    m_apply->setEnabled(false);

    // Connected after the loading above, because setText(), setChecked() and the item setters emit
    // these same signals and loading is not an edit.
    for (QLineEdit* e : {m_name, m_description, m_password, m_confirm})
        connect(e, &QLineEdit::textChanged, this, [this] { changed(); });
    connect(m_changePassword, &QCheckBox::toggled, this, [this] { changed(); });
    connect(m_disabled, &QCheckBox::toggled, this, [this] { changed(); });
    connect(m_rights, &QListWidget::itemChanged, this, [this] { changed(); });
    connect(setAll, &QPushButton::clicked, this, [this] { setAllRights(true); });
    connect(clearAll, &QPushButton::clicked, this, [this] { setAllRights(false); });
    connect(invert, &QPushButton::clicked, this, [this] { invertRights(); });
    connect(m_apply, &QPushButton::clicked, this, [this] { kit::ui::guarded([this] { apply(); }, this); });
    connect(m_ok, &QPushButton::clicked, this, [this] { kit::ui::guarded([this] { ok(); }, this); });
    // Drops only the edits made since the last successful Apply; what that one committed stays in
    // the database.
    connect(m_cancel, &QPushButton::clicked, this, [this] { done(kit::ui::ModalCancel); });
}

// Nothing is compared with the loaded values, so an edit that is undone by hand still counts as a
// change.
void TFormUser::changed()
{
    m_apply->setEnabled(true);
}

void TFormUser::setAllRights(bool ticked)
{
    // The disabled buttons do not cover a direct call to this public method, and setCheckState()
    // works whatever the item's flags are.
    if (isAdministrator(m_userId))
        return;
    for (int i = 0; i < m_rights->count(); ++i)
        m_rights->item(i)->setCheckState(ticked ? Qt::Checked : Qt::Unchecked);
    // setCheckState() emits itemChanged only for rows whose state differs. This call turns Apply
    // on even when every row already had the wanted state.
    changed();
}

void TFormUser::invertRights()
{
    if (isAdministrator(m_userId))
        return;
    for (int i = 0; i < m_rights->count(); ++i) {
        QListWidgetItem* item = m_rights->item(i);
        item->setCheckState(item->checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked);
    }
    changed();
}

// Validation ends before the transaction starts, so a false result means the database was not
// touched. Past that point the method either commits and returns true or rolls back and throws.
bool TFormUser::apply()
{
    // Trimming serves the check only; the name is stored as typed, with any spaces around it.
    if (m_name->text().trimmed().isEmpty()) {
        kit::ui::showWarning(QStringLiteral("Укажите имя пользователя."), this);
        return false;
    }
    // "Войти" needs a password: a user without one could never log in.
    if (m_password->text().isEmpty()) {
        kit::ui::showWarning(QStringLiteral("Укажите пароль пользователя."), this);
        return false;
    }
    if (m_password->text() != m_confirm->text()) {
        kit::ui::showWarning(QStringLiteral("Поля \"Пароль\" и \"Подтверждение\" не совпадают."), this);
        return false;
    }
    const bool enabled = isAdministrator(m_userId) || !m_disabled->isChecked();
    // Every typed text travels as a parameter.
    const kit::fb::Params values{
        {QStringLiteral("USERNAME"), Value(m_name->text())},
        {QStringLiteral("DESCRIPTION"), Value(m_description->text())},
        {QStringLiteral("ENABLED"), Value(enabled ? 1 : 0)},
        {QStringLiteral("CHANGE_PASS"), Value(m_changePassword->isChecked() ? 1 : 0)},
        {QStringLiteral("PASSWD"), Value(m_password->text())},
    };
    // The user's row and every right in one transaction: a failure or a killed program leaves
    // the user as before or as saved, never half of the rights.
    int id = m_userId;
    try {
        m_dm.TransWrite->start();
        if (id != 0) {
            // The UPDATE has two parameters that the INSERT lacks. They go into a copy because the
            // INSERT branch sets every entry of the shared list by name.
            kit::fb::Params p = values;
            p.push_back({QStringLiteral("ACCESS_FLAG"), Value(static_cast<long long>(m_accessFlag))});
            p.push_back({QStringLiteral("ID"), Value(id)});
            kit::fb::execute(*m_dm.TransWrite,
                             QStringLiteral("UPDATE TBL_USERS SET USERNAME = :USERNAME, DESCRIPTION = :DESCRIPTION, "
                                            "ENABLED = :ENABLED, CHANGE_PASS_FIRST_START = :CHANGE_PASS, PASSWD = :PASSWD, "
                                            "ACCESS_FLAG = :ACCESS_FLAG WHERE (ID = :ID)"),
                             p);
        } else {
            // The new id comes back from the insert itself.
            kit::fb::Statement st(*m_dm.TransWrite,
                                  QStringLiteral("INSERT INTO TBL_USERS (USERNAME, DESCRIPTION, ENABLED, "
                                                 "CHANGE_PASS_FIRST_START, PASSWD) VALUES (:USERNAME, :DESCRIPTION, "
                                                 ":ENABLED, :CHANGE_PASS, :PASSWD) RETURNING ID"));
            for (const auto& v : values)
                st.set(v.name, v.value);
            st.execute();
            id = st.out(0).asInt();
            // Id 0 means a new user in this class, and rights saved with it would land under keys
            // such as "0_12". The exception goes to the general handler below, which rolls the
            // insert back.
            if (id <= 0)
                throw std::runtime_error("Не удалось получить код нового пользователя.");
        }
        // The Administrator's rights are not stored: the Administrator has them all.
        if (!isAdministrator(id)) {
            // One statement serves all rights, with new values set before each run. MATCHING finds
            // an existing row by section and key, so a repeated save overwrites it and adds no
            // second one.
            kit::fb::Statement right(*m_dm.TransWrite,
                                     QStringLiteral("UPDATE OR INSERT INTO TBL_PROG_PARAMS (ITEM_NAME, PARAM_NAME, "
                                                    "VALUE_PARAM, USER_ID) VALUES ('Access', :PARAM_NAME, :VALUE_PARAM, "
                                                    "NULL) MATCHING (ITEM_NAME, PARAM_NAME)"));
            // Every row is written, changed or not. After a save each listed right has its own
            // key, so neither the default nor the shared "<id>_0" decides for it any more.
            for (int i = 0; i < m_rights->count(); ++i) {
                const QListWidgetItem* item = m_rights->item(i);
                const RightEntry entry{item->text(), item->data(Qt::UserRole).toInt(),
                                       item->data(Qt::UserRole + 1).toString()};
                right.set(u"PARAM_NAME", Value(rightKey(id, entry)))
                    .set(u"VALUE_PARAM", Value(item->checkState() == Qt::Checked ? QStringLiteral("1") : QStringLiteral("0")));
                right.execute();
            }
        }
        m_dm.TransWrite->commit();
    } catch (const kit::fb::Error& e) {
        // A rollback can fail as well, for example when start() was what failed. That second error
        // is swallowed so that the first one reaches the caller.
        try {
            m_dm.TransWrite->rollback();
        } catch (...) {
        }
        // This call must not return: the code after the handlers takes over the id and reports
        // success.
        m_dm.raiseDbError(e);
    } catch (...) {
        try {
            m_dm.TransWrite->rollback();
        } catch (...) {
        }
        throw;
    }
    // Taken over only after the commit. If a right fails after the insert, the rollback removes
    // the new row and the dialog must still hold 0, so that the next Apply inserts again instead
    // of updating a row that does not exist.
    m_userId = id;
    m_apply->setEnabled(false);
    return true;
}

void TFormUser::ok()
{
    // With no unsaved edits apply() is skipped along with its checks, so OK in an untouched
    // new-user dialog closes it without adding anyone. A refused or throwing apply() leaves the
    // dialog open.
    if (m_apply->isEnabled() && !apply())
        return;
    done(kit::ui::ModalOk);
}
