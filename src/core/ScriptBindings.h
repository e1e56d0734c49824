// What the program offers to every script through the engine's global unit: TDataSet and
// TField over the database layer, and the functions of the report add-ins that do nothing.
#pragma once

#include "kit/fb/database.h"
#include "kit/script/script.h"

#include <functional>
#include <memory>

class ISettingsStore;

// The program's global unit (parent: the language's standard unit), prepared on first use.
kit::script::GlobalUnit& programScriptUnit();

// How long a script that runs without the user watching (a hook of the global module, its main
// block, a template's script or expression) may run on the window's thread: the setting
// Scripts/ScriptTimeLimit in seconds (default 5; values below 1 or not a number read as the
// default, values above 600 as 600), in milliseconds.
inline constexpr int DefaultScriptTimeLimitSeconds = 5;
std::int64_t ScriptTimeLimitMs(ISettingsStore& settings);

// A script dataset: the rows of one query, read when it is opened. `reopen` runs the query
// again (Open after Close).
class ScriptDataSet : public kit::script::Object, public std::enable_shared_from_this<ScriptDataSet> {
public:
    using Loader = std::function<std::unique_ptr<kit::fb::Dataset>()>;
    ScriptDataSet(const kit::script::ClassInfo* cls, Loader loader);
    void open();
    void close();
    void release() override { close(); }

    bool active() const { return m_active; }
    int recordCount() const { return static_cast<int>(m_rows.size()); }
    int fieldIndex(const QString& name) const;   // -1 when none
    kit::script::Value field(int index) const;
    QStringList fieldNames() const { return m_names; }

    int position = 0;

private:
    Loader m_loader;
    QStringList m_names;
    std::vector<std::vector<kit::fb::Value>> m_rows;
    bool m_active = false;
};

// A script value of a database value: decimals of up to four places as Currency, dates as
// TDateTime, NULL as Null.
kit::script::Value scriptValue(const kit::fb::Value& v);

// A new open dataset object for scripts.
std::shared_ptr<ScriptDataSet> makeScriptDataSet(ScriptDataSet::Loader loader);
