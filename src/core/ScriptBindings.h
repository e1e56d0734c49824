// What the program offers to every script through the engine's global unit: TDataSet and
// TField over the database layer, and the functions of the report add-ins that do nothing.
#pragma once

#include "kit/fb/database.h"
#include "kit/script/script.h"

#include <functional>
#include <memory>

// The program's global unit (parent: the language's standard unit), prepared on first use.
kit::script::GlobalUnit& programScriptUnit();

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
