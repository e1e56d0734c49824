// A settings store held in memory, with the rules of the database-backed one: blanks in section
// and key become "_"; one row per (section, key) for all users together, stamped with the user
// on a per-user save; the sections Params and DBParams can be overridden from the command line;
// nothing is read or written while "disconnected".
#pragma once

#include "core/CommandLine.h"
#include "core/SettingsStore.h"

#include <QMap>
#include <QPair>
#include <QString>

#include <optional>

class InMemorySettingsStore : public ISettingsStore {
public:
    struct Row {
        QString value;
        std::optional<int> userId;   // null: a common value
    };

    int userId = 0;
    bool connected = true;
    const CommandLineList* commandLine = nullptr;

    static QString blanksToUnderscores(QString s) { return s.replace(QLatin1Char(' '), QLatin1Char('_')); }

    QString getParam(const QString& section, const QString& key, const QString& def, bool skipDatabase = false,
                     bool perUser = false) override
    {
        const QString s = blanksToUnderscores(section);
        const QString k = blanksToUnderscores(key);
        if (commandLine && (s == QLatin1String("Params") || s == QLatin1String("DBParams"))) {
            const QString v = commandLine->value(k);
            if (!v.isEmpty())
                return v;
        }
        if (!connected || skipDatabase)
            return def;
        auto it = rows.find({s, k});
        if (it == rows.end())
            return def;
        const int wanted = perUser ? userId : 0;
        const bool match = it->userId ? *it->userId == wanted : wanted == 0;
        return match ? it->value : def;
    }

    void saveParam(const QString& section, const QString& key, const QString& value, bool perUser = false) override
    {
        if (!connected)
            return;
        rows[{blanksToUnderscores(section), blanksToUnderscores(key)}] =
            Row{value, perUser ? std::optional<int>(userId) : std::nullopt};
    }

    // The stored text of (section, key) as the table holds it (no blank replacement here), or
    // nullopt when there is no row.
    std::optional<QString> raw(const QString& section, const QString& key) const
    {
        auto it = rows.find({section, key});
        if (it == rows.end())
            return std::nullopt;
        return it->value;
    }
    // Puts a common value into the table, as another run would have left it.
    void put(const QString& section, const QString& key, const QString& value)
    {
        rows[{blanksToUnderscores(section), blanksToUnderscores(key)}] = Row{value, std::nullopt};
    }

    QMap<QPair<QString, QString>, Row> rows;
};
