/*
 * Splits each argument into an entry with a lower-cased name and keeps the raw arguments beside
 * the entries. value(), has() and setValue() go through indexOf(), a linear search that returns
 * the first match, while hasArgument() reads the raw words. setValue() changes only the entries,
 * so arguments() and hasArgument() still reflect the start of the run.
 */
#include "core/CommandLine.h"

#include "kit/text/letter_case.h"

CommandLineList::CommandLineList(const QStringList& arguments)
    : m_arguments(arguments)
{
    m_entries.reserve(arguments.size());
    for (const QString& arg : arguments) {
        const qsizetype eq = arg.indexOf(QLatin1Char('='));
        // A missing "=" gives -1, while "name=" has one and stores an empty value; has() tells
        // that entry from an absent name, value() does not.
        if (eq < 0)
            m_entries.append({kit::toLower(arg), QStringLiteral("1")});
        else
            m_entries.append({kit::toLower(QStringView(arg).left(eq)), arg.mid(eq + 1)});
    }
}

CommandLineList CommandLineList::fromArgv(int argc, const char* const* argv)
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    return CommandLineList(arguments);
}

qsizetype CommandLineList::indexOf(QStringView name) const
{
    for (qsizetype i = 0; i < m_entries.size(); ++i)
        if (kit::equalsNoCase(m_entries[i].name, name))
            return i;
    return -1;
}

QString CommandLineList::value(QStringView name) const
{
    const qsizetype i = indexOf(name);
    return i >= 0 ? m_entries[i].value : QString();
}

bool CommandLineList::has(QStringView name) const
{
    return indexOf(name) >= 0;
}

void CommandLineList::setValue(QStringView name, const QString& value)
{
    // Later duplicates keep their old value and still appear in lines().
    const qsizetype i = indexOf(name);
    if (i >= 0)
        m_entries[i].value = value;
    else
        m_entries.append({kit::toLower(name), value});
}

QStringList CommandLineList::lines() const
{
    QStringList out;
    out.reserve(m_entries.size());
    for (const Entry& e : m_entries)
        out.append(e.name + QLatin1Char('=') + e.value);
    return out;
}

bool CommandLineList::hasArgument(QStringView word) const
{
    for (const QString& arg : m_arguments)
        if (kit::equalsNoCase(arg, word))
            return true;
    return false;
}
