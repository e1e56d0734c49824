// The database settings window: the connection values (database file, user, password, role,
// client library) and the service commands that act on the database as a whole - creating an
// empty database, re-creating (dropping) it and optimising it.
//
// Start-up shows it after a failed connection with "Создать базу данных" visible:
//     TFormConfigDB form(dm);
//     form.setCreateButtonVisible(true);
//     if (form.showModal() == kit::ui::ModalCancel) ...        // the program ends
//     if (form.databaseCreated()) ...                          // connected to the new database
//     else dm.connect(form.enteredValues());                   // retry with what the user typed
// The stored values refill this window only; saving needs a connected database, so after a
// failed connection the typed values are saved with saveValues() once the retry connected.
#pragma once

#include "core/DatabaseService.h"
#include "core/UnitDM.h"
#include "kit/ui/form.h"

#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;

class TFormConfigDB : public kit::ui::Form {
    Q_OBJECT
public:
    explicit TFormConfigDB(TDM& dm, QWidget* parent = nullptr);

    // "Создать базу данных" is hidden unless start-up shows it after a failed connection.
    void setCreateButtonVisible(bool visible);
    // Shows why the connection failed above the fields (empty: nothing shown).
    void setConnectionError(const QString& text);
    QLabel* connectionErrorLabel() const { return m_connectionError; }
    // True once "Создать базу данных" made a database and connected to it.
    bool databaseCreated() const { return m_databaseCreated; }
    // The five values as the user typed them: those of the fields when the window closed (the
    // fields are reloaded from the settings when it hides), else the fields as they stand.
    TDM::ConnectionValues enteredValues() const;

    // Stores the five values under DBParams (common values). Nothing is written while the
    // database is not connected.
    static void saveValues(TDM& dm, const TDM::ConnectionValues& values);

    // Asked by "Оптимизация базы данных" before it starts: the main window closes all its tabs;
    // false (a tab refused) cancels the optimisation. Unset: nothing to close.
    std::function<bool()> closeAllTabs;
    // The main window's progress protocol (kinds of core::ProgressKind).
    core::ProgressCallback progress;
    // The scripts "Создать базу данных" runs (tests put a broken one here).
    std::function<std::vector<core::CreationScript>()> creationScripts = core::creationScripts;
    // Ends the program after the database was dropped. Unset: the data module's terminate
    // handler, else the application quits.
    std::function<void()> terminate;

    // The commands (the buttons call these).
    void okClicked();
    void createDatabaseClicked();
    void recreateDatabaseClicked();
    void optimizeDatabaseClicked();

    // For tests and the caller.
    QTabWidget* tabs() const { return m_tabs; }
    QLineEdit* databaseEdit() const { return m_database; }
    QLineEdit* userEdit() const { return m_user; }
    QLineEdit* passwordEdit() const { return m_password; }
    QLineEdit* roleEdit() const { return m_role; }
    QLineEdit* clientLibraryEdit() const { return m_library; }
    QPushButton* okButton() const { return m_ok; }
    QPushButton* cancelButton() const { return m_cancel; }
    QPushButton* createButton() const { return m_create; }
    QPushButton* recreateButton() const { return m_recreate; }
    QPushButton* optimizeButton() const { return m_optimize; }

    // The warning on the service tab.
    static QString serviceWarningText();

    void done(int result) override;

protected:
    void onShow() override;
    void onHide() override;

private:
    void loadValues();
    TDM::ConnectionValues fieldValues() const;
    void browseDatabase();
    void browseLibrary();
    void endProgram();
    // Runs a command; an error is shown with the Russian message of its kind.
    bool guardedDb(const std::function<void()>& work, const QString& password);

    TDM& m_dm;
    QTabWidget* m_tabs;
    QLabel* m_connectionError;
    QLineEdit* m_database;
    QLineEdit* m_user;
    QLineEdit* m_password;
    QLineEdit* m_role;
    QLineEdit* m_library;
    QPushButton* m_ok;
    QPushButton* m_cancel;
    QPushButton* m_create;
    QPushButton* m_recreate;
    QPushButton* m_optimize;
    bool m_databaseCreated = false;
    bool m_closed = false;
    TDM::ConnectionValues m_entered;
};
