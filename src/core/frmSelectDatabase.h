// The database choice window ("Выбор базы данных"): the "*.fdb" files of a folder, of which
// the user picks the one the program opens.
#pragma once

#include "kit/ui/form.h"

class CommandLineList;
class QListWidget;
class QPushButton;

class TfrmSelectDatabase : public kit::ui::Form {
    Q_OBJECT
public:
    // `selectDb` is the command-line value SelectDB: "1" for the program folder, otherwise a
    // folder path. `currentDb` (the command-line DBName) is the result until a file is chosen.
    TfrmSelectDatabase(const QString& selectDb, const QString& programDir, const QString& currentDb,
                       QWidget* parent = nullptr);

    // The folder looked in (empty when none), with its trailing separator.
    QString folder() const { return m_folder; }
    // The chosen full path.
    QString result() const { return m_result; }
    int count() const;

    // Takes the current row as the result; "Выбрать" then closes with OK.
    void chooseCurrent();

    QListWidget* NameDB;
    QPushButton* selectButton() const { return m_select; }

private:
    QString m_folder;
    QString m_result;
    QPushButton* m_select;
    QPushButton* m_cancel;
};

// Start-up's database choice: when the command line has a non-empty SelectDB and its folder
// holds at least one database file, the window is shown; on OK the chosen path replaces the
// command-line DBName. Returns true when DBName was replaced.
bool chooseDatabase(CommandLineList& commandLine, const QString& programDir);
