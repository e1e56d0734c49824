/*
 * Lets report scripts read database rows through TDataSet and TField objects. Opening a dataset
 * runs its loader and copies all rows into memory, after which First and Next only move a position
 * over that copy. A field holds its dataset and a column index rather than a value, so each read
 * goes through the dataset to the current row and is converted by scriptValue. The classes are
 * registered once in the program's script unit, which must happen before the first dataset is
 * created.
 */
#include "core/ScriptBindings.h"

#include "core/SettingsStore.h"

#include <algorithm>

using kit::script::Args;
using kit::script::ClassInfo;
using kit::script::Object;
using kit::script::ScriptError;
using kit::script::Type;
using kit::script::Value;

namespace {

// A column of a dataset, not of one row: a field fetched before Next gives the new row's value
// afterwards.
class ScriptField : public Object {
public:
    ScriptField(const ClassInfo* cls, std::shared_ptr<ScriptDataSet> ds, int index)
        : Object(cls), dataset(std::move(ds)), index(index) {}
    std::shared_ptr<ScriptDataSet> dataset;
    int index;

    Value value() const
    {
        // Shared ownership keeps the object in memory but not open, so a script may still hold a
        // field of a closed or freed dataset.
        if (dataset->freed() || !dataset->active())
            throw ScriptError(QStringLiteral("Набор данных закрыт"));
        return dataset->field(index);
    }
};

// The cast is unchecked: it relies on these methods being registered only on the class whose
// objects are ScriptDataSet.
ScriptDataSet& ds(Object& o)
{
    auto& d = static_cast<ScriptDataSet&>(o);
    return d;
}

ScriptDataSet& activeDs(Object& o)
{
    auto& d = ds(o);
    if (!d.active())
        throw ScriptError(QStringLiteral("Набор данных закрыт"));
    return d;
}

// Filled in by registerDataClasses and pointing into the script unit, so the class entries must
// stay at the same address while objects are created from them.
const ClassInfo* g_field = nullptr;
const ClassInfo* g_dataset = nullptr;

Value fieldObject(Object& o, int index)
{
    auto& d = activeDs(o);
    // Indexes count from 0: with three columns, 0 to 2 are accepted.
    if (index < 0 || index >= d.fieldNames().size())
        throw ScriptError(QStringLiteral("Поле %1 не найдено").arg(index));
    // The field keeps its dataset alive.
    return Value(std::shared_ptr<Object>(std::make_shared<ScriptField>(g_field, d.shared_from_this(), index)));
}

void registerDataClasses(kit::script::GlobalUnit& u)
{
    ClassInfo& dsClass = u.addClass(QStringLiteral("TDataSet"), QStringLiteral("TComponent"));
    g_dataset = &dsClass;
    dsClass.addMethod(QStringLiteral("procedure Open"), [](Object& o, Args&) {
        ds(o).open();
        return Value();
    });
    dsClass.addMethod(QStringLiteral("procedure Close"), [](Object& o, Args&) {
        ds(o).close();
        return Value();
    });
    dsClass.addMethod(QStringLiteral("procedure First"), [](Object& o, Args&) {
        activeDs(o).position = 0;
        return Value();
    });
    dsClass.addMethod(QStringLiteral("procedure Next"), [](Object& o, Args&) {
        auto& d = activeDs(o);
        // The position stops one past the last row. With two rows it goes 0, 1, 2, and at 2 Eof is
        // true; an empty dataset is at Eof right after opening.
        if (d.position < d.recordCount())
            ++d.position;
        return Value();
    });
    dsClass.addMethod(QStringLiteral("function Eof: Boolean"), [](Object& o, Args&) {
        auto& d = activeDs(o);
        return Value(d.position >= d.recordCount());
    });
    dsClass.addMethod(QStringLiteral("function IsEmpty: Boolean"), [](Object& o, Args&) {
        return Value(activeDs(o).recordCount() == 0);
    });
    dsClass.addProperty(QStringLiteral("RecordCount"), Type::Int, [](Object& o, Args&) {
        return Value(activeDs(o).recordCount());
    });
    dsClass.addProperty(QStringLiteral("FieldCount"), Type::Int, [](Object& o, Args&) {
        return Value(static_cast<int>(activeDs(o).fieldNames().size()));
    });
    dsClass.addProperty(QStringLiteral("Active"), Type::Bool, [](Object& o, Args&) { return Value(ds(o).active()); });
    dsClass.addMethod(QStringLiteral("function FieldByName(const FieldName: string): TField"), [](Object& o, Args& a) {
        const int i = activeDs(o).fieldIndex(a.str(0));
        if (i < 0)
            throw ScriptError(QStringLiteral("Поле '%1' не найдено").arg(a.str(0)));
        return fieldObject(o, i);
    });
    dsClass.addProperty(
        QStringLiteral("Fields"), Type::Object, [](Object& o, Args& a) { return fieldObject(o, static_cast<int>(a.integer(0))); },
        {}, 1);

    ClassInfo& field = u.addClass(QStringLiteral("TField"), QStringLiteral("TObject"));
    g_field = &field;
    auto f = [](Object& o) -> ScriptField& { return static_cast<ScriptField&>(o); };
    field.addProperty(QStringLiteral("Value"), Type::Variant, [f](Object& o, Args&) { return f(o).value(); });
    field.addProperty(QStringLiteral("AsString"), Type::String, [f](Object& o, Args&) { return Value(f(o).value().toString()); });
    field.addProperty(QStringLiteral("AsInteger"), Type::Int, [f](Object& o, Args&) {
        return Value(static_cast<long long>(f(o).value().toInt()));
    });
    field.addProperty(QStringLiteral("AsFloat"), Type::Real, [f](Object& o, Args&) { return Value(f(o).value().toReal()); });
    field.addProperty(QStringLiteral("AsCurrency"), Type::Currency, [f](Object& o, Args&) {
        return Value::fromCurrencyUnits(f(o).value().toCurrencyUnits());
    });
    field.addProperty(QStringLiteral("AsDateTime"), Type::DateTime, [f](Object& o, Args&) {
        return Value::fromDateTime(f(o).value().toReal());
    });
    field.addProperty(QStringLiteral("IsNull"), Type::Bool, [f](Object& o, Args&) { return Value(f(o).value().isNull()); });
    // Reads the name list directly instead of going through value(), so it needs neither an open
    // dataset nor a current row.
    field.addProperty(QStringLiteral("FieldName"), Type::String, [f](Object& o, Args&) {
        return Value(f(o).dataset->fieldNames().value(f(o).index));
    });
}

} // namespace

ScriptDataSet::ScriptDataSet(const ClassInfo* cls, Loader loader) : Object(cls), m_loader(std::move(loader)) {}

void ScriptDataSet::open()
{
    // Opening an open dataset keeps its rows and position; to load fresh data a script has to call
    // Close and then Open.
    if (m_active)
        return;
    std::unique_ptr<kit::fb::Dataset> d = m_loader();
    m_names = d->fieldNames();
    m_rows = d->fetchAll();
    d->close();
    position = 0;
    // Set last, so a loader or fetch that throws leaves the dataset inactive.
    m_active = true;
}

void ScriptDataSet::close()
{
    m_rows.clear();
    m_rows.shrink_to_fit();
    m_active = false;
    position = 0;
}

// Letter case is ignored, and when two columns share a name the first one wins.
int ScriptDataSet::fieldIndex(const QString& name) const
{
    for (int i = 0; i < m_names.size(); ++i)
        if (m_names[i].compare(name, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

Value ScriptDataSet::field(int index) const
{
    // Covers both an empty dataset and a position past the last row. The column index is not
    // checked here, because fieldObject has already done so.
    if (position >= recordCount())
        throw ScriptError(QStringLiteral("Нет текущей записи"));
    return scriptValue(m_rows[static_cast<std::size_t>(position)][static_cast<std::size_t>(index)]);
}

Value scriptValue(const kit::fb::Value& v)
{
    using K = kit::fb::Value::Type;
    switch (v.type()) {
    case K::Null: return Value();
    case K::Bool: return Value(v.asBool());
    case K::Int: return Value(static_cast<long long>(v.asInt64()));
    case K::Decimal: {
        const kit::Decimal d = v.asDecimal();
        // Up to four decimal places fit the script currency type exactly, which counts in
        // ten-thousandths: 12.5 becomes 125000 units. The truncation to scale 4 therefore only
        // adds zeros. A finer scale goes through a double and may lose exactness.
        if (d.scale() <= 4)
            return Value::fromCurrencyUnits(d.withScaleTruncated(4).units());
        return Value(d.toDouble());
    }
    case K::Double: return Value(v.asDouble());
    // A date without a time becomes midnight of that day.
    case K::Date: return Value::fromDateTime(kit::script::dateTimeToDays(QDateTime(v.asDate(), QTime(0, 0))));
    case K::Time:
    case K::DateTime: return Value::fromDateTime(kit::script::dateTimeToDays(v.asDateTime()));
    default: return Value(v.asString());
    }
}

kit::script::GlobalUnit& programScriptUnit()
{
    // Built on the first call and kept for the rest of the run, since g_field and g_dataset point
    // to its classes.
    static kit::script::GlobalUnit* unit = [] {
        auto* u = new kit::script::GlobalUnit(&kit::script::GlobalUnit::standard());
        registerDataClasses(*u);
        // Functions of the report add-ins: offered to scripts, with no effect.
        u->addFunction(QStringLiteral("procedure OpenFile(FileName : string)"), [](Args&) { return Value(); });
        u->addFunction(QStringLiteral("function GetCellValue(XLS : TXLSFile; Sheet, Row, Col : integer) : string"),
                       [](Args&) { return Value(QString()); });
        return u;
    }();
    return *unit;
}

std::shared_ptr<ScriptDataSet> makeScriptDataSet(ScriptDataSet::Loader loader)
{
    // Called for its side effect: without it g_dataset could still be null in the next line.
    programScriptUnit();
    auto d = std::make_shared<ScriptDataSet>(g_dataset, std::move(loader));
    // The dataset is handed out already open and on its first row, and a loader error reaches the
    // caller here. It has to be owned by a shared_ptr because fieldObject calls shared_from_this.
    d->open();
    return d;
}

std::int64_t ScriptTimeLimitMs(ISettingsStore& settings)
{
    int seconds = settings.getParamInt(QStringLiteral("Scripts"), QStringLiteral("ScriptTimeLimit"),
                                       DefaultScriptTimeLimitSeconds);
    // Zero or a negative setting cannot switch the limit off; it falls back to the default.
    if (seconds < 1)
        seconds = DefaultScriptTimeLimitSeconds;
    // Capped at ten minutes: a setting of 900 gives 600000 ms.
    return std::int64_t(std::min(seconds, 600)) * 1000;
}
