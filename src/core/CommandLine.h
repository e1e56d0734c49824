// The command-line list of a run: one name=value entry per program argument, built once at
// start and read by start-up and the settings store.
//
// "name=value" gives that entry (split at the first "=", so "a=b=c" is a = "b=c"); a bare
// word gives word = "1". Names are kept lower-cased and looked up without regard to case;
// values keep their case, since paths and Firebird passwords are case-sensitive here:
// "DBName=/Data/X.fdb test" holds dbname = "/Data/X.fdb" and test = "1". When a name is given
// twice the first one counts.
#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>
#include <QVector>

class CommandLineList {
public:
    CommandLineList() = default;
    // The program's arguments without the program itself (argv[0]).
    explicit CommandLineList(const QStringList& arguments);
    // From main()'s argc/argv (argv[0] skipped); usable before the application object exists.
    static CommandLineList fromArgv(int argc, const char* const* argv);

    // The value of the first entry of that name; empty when there is none.
    QString value(QStringView name) const;
    bool has(QStringView name) const;
    // Replaces the value of the first entry of that name, or adds an entry at the end.
    void setValue(QStringView name, const QString& value);

    // "name=value" per entry, in order.
    QStringList lines() const;
    // The arguments as given, and whether one of them is the word, compared without regard
    // to case ("test" but not "test=1").
    const QStringList& arguments() const { return m_arguments; }
    bool hasArgument(QStringView word) const;

private:
    struct Entry {
        QString name;   // lower-cased
        QString value;
    };
    qsizetype indexOf(QStringView name) const;

    QStringList m_arguments;
    QVector<Entry> m_entries;
};
