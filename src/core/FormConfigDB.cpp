/*
 * Edits the connection settings of the database and runs the commands that create, drop or
 * optimise it. Values go from the settings into the fields through loadValues() and back through
 * saveValues() when OK is pressed; showing and hiding the window reload the fields, so done()
 * first takes a snapshot that enteredValues() returns afterwards. The three commands run their
 * work inside guardedDb(), which turns an exception into an error box and a false result. Creating
 * and optimising use what stands in the fields at that moment, saved or not, while recreating
 * drops the database of the current connection and then ends the program.
 */
#include "core/FormConfigDB.h"

#include "core/frmDBOpening.h"
#include "kit/ui/busy_guards.h"
#include "kit/ui/prompt.h"

#include <QCoreApplication>
#include <QDir>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

using kit::ui::Button;
using kit::ui::Icon;
using kit::ui::MessageRequest;

namespace {

// loadValues() and saveValues() must use the same section and key names, or saved values would not
// come back into the fields.
const QString kSection = QStringLiteral("DBParams");

// Returns the edit field and hands the other two parts back through the references. The row has no
// parent yet: it gets its owner when the caller adds it to the form layout.
QLineEdit* withBrowse(QWidget* parent, QHBoxLayout*& row, QPushButton*& button)
{
    auto* edit = new QLineEdit(parent);
    button = new QPushButton(QStringLiteral("..."), parent);
    button->setFixedWidth(28);
    row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(edit, 1);
    row->addWidget(button);
    return edit;
}

// A plain message (no icon, the application title as caption).
void showMessage(const QString& text, QWidget* parent)
{
    kit::ui::message(MessageRequest{{}, text, Icon::None, Button::Ok, Button::None, parent});
}

} // namespace

TFormConfigDB::TFormConfigDB(TDM& dm, QWidget* parent) : kit::ui::Form(parent), m_dm(dm)
{
    setCaption(QStringLiteral("Параметры базы данных"));

    m_tabs = new QTabWidget(this);

    // --- "Параметры" -----------------------------------------------------------------------
    auto* params = new QWidget(m_tabs);
    auto* form = new QFormLayout(params);
    QHBoxLayout* databaseRow = nullptr;
    QHBoxLayout* libraryRow = nullptr;
    QPushButton* browseDatabaseButton = nullptr;
    QPushButton* browseLibraryButton = nullptr;
    m_database = withBrowse(params, databaseRow, browseDatabaseButton);
    m_user = new QLineEdit(params);
    m_password = new QLineEdit(params);
    m_password->setEchoMode(QLineEdit::Password);
    m_role = new QLineEdit(params);
    m_library = withBrowse(params, libraryRow, browseLibraryButton);
    m_connectionError = new QLabel(params);
    m_connectionError->setWordWrap(true);
    m_connectionError->setStyleSheet(QStringLiteral("color: #b00000;"));
    // Takes no room in the form until setConnectionError() gets a text that is not empty; an empty
    // text hides it again.
    m_connectionError->setVisible(false);
    form->addRow(m_connectionError);
    form->addRow(QStringLiteral("База данных:"), databaseRow);
    form->addRow(QStringLiteral("Пользователь:"), m_user);
    form->addRow(QStringLiteral("Пароль:"), m_password);
    form->addRow(QStringLiteral("Роль:"), m_role);
    form->addRow(QStringLiteral("Клиентская библиотека:"), libraryRow);
    m_tabs->addTab(params, QStringLiteral("Параметры"));

    // --- "Сервис" --------------------------------------------------------------------------
    auto* service = new QWidget(m_tabs);
    auto* serviceLayout = new QVBoxLayout(service);
    // The shared text has Windows line ends; the label gets a copy with plain line feeds, and
    // serviceWarningText() itself stays unchanged.
    auto* warning = new QLabel(QString(serviceWarningText()).replace(QStringLiteral("\r\n"), QStringLiteral("\n")),
                               service);
    QFont bold = warning->font();
    bold.setBold(true);
    warning->setFont(bold);
    warning->setStyleSheet(QStringLiteral("color: #b00000;"));
    m_recreate = new QPushButton(QStringLiteral("Пересоздать базу данных"), service);
    m_optimize = new QPushButton(QStringLiteral("Оптимизация базы данных"), service);
    serviceLayout->addWidget(warning);
    serviceLayout->addStretch(1);
    serviceLayout->addWidget(m_recreate);
    serviceLayout->addWidget(m_optimize);
    m_tabs->addTab(service, QStringLiteral("Сервис"));

    // --- commands --------------------------------------------------------------------------
    m_create = new QPushButton(QStringLiteral("Создать базу данных"), this);
    // Creating is offered only after the caller asks for it through setCreateButtonVisible().
    m_create->setVisible(false);
    m_ok = new QPushButton(QStringLiteral("ОК"), this);
    m_ok->setDefault(true);
    m_cancel = new QPushButton(QStringLiteral("Отмена"), this);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_create);
    buttons->addStretch(1);
    buttons->addWidget(m_ok);
    buttons->addWidget(m_cancel);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_tabs, 1);
    layout->addLayout(buttons);
    resize(460, 300);

    connect(browseDatabaseButton, &QPushButton::clicked, this, &TFormConfigDB::browseDatabase);
    connect(browseLibraryButton, &QPushButton::clicked, this, &TFormConfigDB::browseLibrary);
    connect(m_ok, &QPushButton::clicked, this, &TFormConfigDB::okClicked);
    connect(m_cancel, &QPushButton::clicked, this, [this] { done(kit::ui::ModalCancel); });
    connect(m_create, &QPushButton::clicked, this, &TFormConfigDB::createDatabaseClicked);
    connect(m_recreate, &QPushButton::clicked, this, &TFormConfigDB::recreateDatabaseClicked);
    connect(m_optimize, &QPushButton::clicked, this, &TFormConfigDB::optimizeDatabaseClicked);

    // Fills the fields before the first show, so enteredValues() gives usable values even if the
    // window has not been opened yet.
    loadValues();
    // Dropping needs an open connection. The state can change between two showings, so onShow()
    // sets it again.
    m_recreate->setEnabled(m_dm.connected());
}

QString TFormConfigDB::serviceWarningText()
{
    return QStringLiteral("Будьте внимательны!\r\nНекоторые операции приводят к потере \r\nсохраненных данных!\r\n\r\n"
                          "Используйте команды обслуживания БД\r\nтолько в случае полной уверенности!");
}

void TFormConfigDB::setCreateButtonVisible(bool visible)
{
    m_create->setVisible(visible);
}

void TFormConfigDB::setConnectionError(const QString& text)
{
    m_connectionError->setText(text);
    m_connectionError->setVisible(!text.isEmpty());
}

// Overwrites what was typed with the stored values, or with a default for a key that is not
// stored: with the program in /opt/app the database path becomes /opt/app/velmora.fdb.
void TFormConfigDB::loadValues()
{
    m_database->setText(m_dm.getParamStr(kSection, QStringLiteral("DBName"),
                                         QDir(m_dm.programDir()).filePath(QStringLiteral("velmora.fdb"))));
    m_user->setText(m_dm.getParamStr(kSection, QStringLiteral("UserName"), QStringLiteral("SYSDBA")));
    m_password->setText(
        m_dm.getParamStr(kSection, QStringLiteral("UserPass"), QString::fromLatin1(TDM::DefaultDbPassword)));
    m_role->setText(m_dm.getParamStr(kSection, QStringLiteral("UserRole"), QString()));
    // A value stored by a Windows installation names the Windows library: this system's is shown.
    QString library = m_dm.getParamStr(kSection, QStringLiteral("DLLName"), QString::fromLatin1(TDM::DefaultClientLibrary));
    // Only a bare file name is replaced, in upper or lower case: GDS32.DLL becomes the default,
    // while a full path ending in fbclient.dll stays as stored. The settings themselves change
    // only when OK saves the field.
    if (library.compare(QLatin1String("gds32.dll"), Qt::CaseInsensitive) == 0
        || library.compare(QLatin1String("fbclient.dll"), Qt::CaseInsensitive) == 0)
        library = QString::fromLatin1(TDM::DefaultClientLibrary);
    m_library->setText(library);
}

TDM::ConnectionValues TFormConfigDB::fieldValues() const
{
    TDM::ConnectionValues v;
    v.database = m_database->text();
    v.user = m_user->text();
    v.password = m_password->text();
    v.role = m_role->text();
    v.clientLibrary = m_library->text();
    return v;
}

// Before the first close this follows the fields live. After it the snapshot of the latest close
// is returned, because by then the fields show the stored values again.
TDM::ConnectionValues TFormConfigDB::enteredValues() const
{
    return m_closed ? m_entered : fieldValues();
}

void TFormConfigDB::saveValues(TDM& dm, const TDM::ConnectionValues& v)
{
    dm.saveParamStr(kSection, QStringLiteral("DBName"), v.database);
    dm.saveParamStr(kSection, QStringLiteral("UserName"), v.user);
    dm.saveParamStr(kSection, QStringLiteral("UserPass"), v.password);
    dm.saveParamStr(kSection, QStringLiteral("UserRole"), v.role);
    dm.saveParamStr(kSection, QStringLiteral("DLLName"), v.clientLibrary);
}

// Runs for Cancel as well as OK. If the user types b.fdb over a stored a.fdb and cancels, the
// field goes back to a.fdb and enteredValues() still says b.fdb.
void TFormConfigDB::done(int result)
{
    // The fields are reloaded from the settings when the window hides: keep what was typed.
    m_entered = fieldValues();
    m_closed = true;
    kit::ui::Form::done(result);
}

void TFormConfigDB::onShow()
{
    loadValues();
    m_recreate->setEnabled(m_dm.connected());
}

// Drops unsaved typing, so a cancelled change is not still standing in the fields later. After OK
// the reload reads the values that were just saved.
void TFormConfigDB::onHide()
{
    loadValues();
}

void TFormConfigDB::browseDatabase()
{
    const kit::ui::FileAnswer a =
        kit::ui::openFile(QString(), QStringLiteral("All files (*.*)|*.*|Базы данных FireBird (*.fdb)|*.fdb"), 1,
                          m_database->text(), this);
    if (a.accepted())
        m_database->setText(a.path);
}

void TFormConfigDB::browseLibrary()
{
    const kit::ui::FileAnswer a = kit::ui::openFile(
        QString(), QStringLiteral("All files (*.*)|*.*|Библиотеки DLL (*.dll)|*.dll"), 1, m_library->text(), this);
    if (a.accepted())
        m_library->setText(a.path);
}

void TFormConfigDB::okClicked()
{
    // Must come before done(): closing reloads the fields from the settings, and the new values
    // would be lost from them.
    saveValues(m_dm, fieldValues());
    done(kit::ui::ModalOk);
}

void TFormConfigDB::createDatabaseClicked()
{
    const TDM::ConnectionValues values = fieldValues();
    // Failure reaches this method in two ways: a text passed to the callback, shown below, or an
    // exception, which guardedDb() reports itself. In both cases a false created keeps the window
    // open.
    QString failure;
    bool created = false;
    guardedDb(
        [&] {
            // The guarded pointer becomes null if the splash is deleted while the work runs, so
            // the checks before close() avoid touching a dead window.
            QPointer<TfrmDBOpening> splash = new TfrmDBOpening(m_dm.ProgramVersion);
            splash->show();
            splash->setStatus(QStringLiteral("Идет создание чистой базы данных."));
            kit::ui::AppStartCursor cursor;
            try {
                core::DatabaseService service(m_dm);
                service.scripts = creationScripts;
                created = service.createDatabase(values, [&failure](const QString& text) { failure = text; });
            } catch (...) {
                // The splash has to go before the exception leaves, because guardedDb() opens its
                // error box right after and the splash would still be on the screen.
                if (splash)
                    splash->close();
                throw;
            }
            if (splash)
                splash->close();
        },
        values.password);
    if (!failure.isEmpty())
        showMessage(failure, this);
    // A database that could not be made, or whose script failed, is not reported as created:
    // the window stays open for another try.
    if (!created)
        return;
    // Set before closing, so that it already holds when the caller gets control back. This method
    // does not call saveValues(); the values used remain available from enteredValues().
    m_databaseCreated = true;
    done(kit::ui::ModalOk);
}

void TFormConfigDB::recreateDatabaseClicked()
{
    if (kit::ui::message(MessageRequest{QStringLiteral("Вопрос"),
                                        QStringLiteral("Пересоздать базу данных? Все данные будут потеряны."),
                                        Icon::Question, Button::Yes | Button::No, Button::No, this}) != Button::Yes)
        return;
    // This question is turned round: it offers to keep the old database, so No is the answer that
    // goes on. Yes then No drops the database; Yes then Yes leaves it alone.
    if (kit::ui::message(MessageRequest{
            QStringLiteral("Пожтверждение"),
            QStringLiteral("Данные архива заявок и накладных буду потеряны. Может быть оставить старую базу данных?"),
            Icon::Question, Button::Yes | Button::No, Button::None, this}) != Button::No)
        return;
    // The drop acts on the connection of m_dm and not on the path in the field. After a failure
    // the connection may be gone, so the button is set anew from its state.
    const bool dropped = guardedDb([this] { core::DatabaseService(m_dm).dropDatabase(); }, m_password->text());
    if (!dropped) {
        m_recreate->setEnabled(m_dm.connected());
        return;
    }
    kit::ui::message(MessageRequest{QStringLiteral("Сообщение"), QStringLiteral("Перезапустите программу."),
                                    Icon::None, Button::Ok, Button::None, this});
    endProgram();
}

// True means only that the work threw nothing; callers take its real outcome from variables the
// work captures. Exceptions not derived from std::exception pass through.
bool TFormConfigDB::guardedDb(const std::function<void()>& work, const QString& password)
{
    try {
        work();
        // Handlers are tried in order, so this one must stand before the general one to let the
        // fault through.
        return true;
    } catch (const kit::ui::UnansweredPrompt&) {
        throw;   // a test set-up fault
    } catch (const std::exception& e) {
        // A lost connection and anything without a message of its own go the program's usual way.
        const auto* fb = dynamic_cast<const kit::fb::Error*>(&e);
        // A text equal to the error's own means no special wording was found. A database error
        // with its own wording gets the error box; a plain std::runtime_error gives a null fb and
        // goes to reportException.
        const QString text = core::databaseErrorText(e, password);
        if (fb && !fb->isLostConnection() && text != fb->text())
            kit::ui::showError(text, this);
        else
            kit::ui::reportException(e, this);
    }
    return false;
}

void TFormConfigDB::endProgram()
{
    // The window's own hook wins over the one of the data module, and Qt's quit is the last
    // resort. Quitting only asks the event loop to stop, so the code below still runs and closes
    // the window.
    if (terminate)
        terminate();
    else if (m_dm.ui().terminate)
        m_dm.ui().terminate();
    else
        QCoreApplication::quit();
    // Nothing else may be done on the dropped database.
    done(kit::ui::ModalCancel);
}

void TFormConfigDB::optimizeDatabaseClicked()
{
    if (kit::ui::message(MessageRequest{
            {},
            QStringLiteral("Убедитесь, что закрыты все программы работающие с базой данных. Выполнить оптимизацию?"),
            Icon::Question, Button::Yes | Button::No, Button::None, this}) != Button::Yes)
        return;
    // Without a hook there are no tabs to close and the work goes on; a hook that returns false
    // stops the command before the database is touched.
    if (closeAllTabs && !closeAllTabs())
        return;

    const TDM::ConnectionValues values = fieldValues();
    // Read only when guardedDb() returned true, and by then the work has replaced this starting
    // value.
    core::DatabaseService::OptimizeResult result = core::DatabaseService::OptimizeResult::FileMissing;
    bool ok = false;
    {
        // The window stays open (hiding a modal window would end it) but takes no input while
        // the database is closed.
        setEnabled(false);
        // Lives until the end of this block, so the cursor object is gone and the window takes
        // input again before the result boxes below appear.
        kit::ui::AppStartCursor cursor;
        ok = guardedDb(
            [&] {
                result = core::DatabaseService(m_dm).optimizeDatabase(values.database, values.user, values.password,
                                                                      progress);
            },
            values.password);
        setEnabled(true);
    }
    // The user has already seen the error from guardedDb(), so a second message is not needed.
    if (!ok)
        return;
    // These outcomes come back as values and not as exceptions, so ok is true although nothing was
    // optimised. They must be sorted out before the success message.
    if (result == core::DatabaseService::OptimizeResult::ServerNotAvailable) {
        kit::ui::showWarning(core::DatabaseService::serverNotAvailableText(), this);
        return;
    }
    if (result == core::DatabaseService::OptimizeResult::FileMissing) {
        kit::ui::showWarning(QStringLiteral("Не найден файл с базой данных."), this);
        return;
    }
    kit::ui::showInfo(QStringLiteral("Оптимизация базы данных выполнена успешно."), this);
}
