// The settings store as seen by code that reads and writes settings: text values addressed by a
// section and a key, optionally stamped with the current user. The central data module implements
// it over TBL_PROG_PARAMS; tests may use an in-memory implementation.
#pragma once

#include <QString>

// The longest value the store keeps (TBL_PROG_PARAMS.VALUE_PARAM); a longer one is not stored.
constexpr int kSettingValueMaxLength = 1000;

class ISettingsStore {
public:
    virtual ~ISettingsStore() = default;

    // The value of (section, key), or `def` when there is none. Blanks in section and key are
    // stored as "_". `skipDatabase` reads only the command line and the default; `perUser` finds
    // only a value saved by the current user. Never throws: an error gives the default.
    virtual QString getParam(const QString& section, const QString& key, const QString& def,
                             bool skipDatabase = false, bool perUser = false) = 0;
    // Stores the value (common, or stamped with the current user). Never throws; nothing is
    // written while the database is not connected.
    virtual void saveParam(const QString& section, const QString& key, const QString& value,
                           bool perUser = false) = 0;

    // Typed forms: integers as decimal text (a non-number reads as the default), booleans as
    // "1" / "0" (true exactly when the stored integer is 1).
    QString getParamStr(const QString& section, const QString& key, const QString& def,
                        bool skipDatabase = false, bool perUser = false)
    {
        return getParam(section, key, def, skipDatabase, perUser);
    }
    int getParamInt(const QString& section, const QString& key, int def,
                    bool skipDatabase = false, bool perUser = false)
    {
        bool ok = false;
        const int v = getParam(section, key, QString::number(def), skipDatabase, perUser).trimmed().toInt(&ok);
        return ok ? v : def;
    }
    bool getParamBool(const QString& section, const QString& key, bool def,
                      bool skipDatabase = false, bool perUser = false)
    {
        return getParamInt(section, key, def ? 1 : 0, skipDatabase, perUser) == 1;
    }
    void saveParamStr(const QString& section, const QString& key, const QString& value, bool perUser = false)
    {
        saveParam(section, key, value, perUser);
    }
};
