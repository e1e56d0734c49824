/*
 * Gives scripts a table writer by registering integer constants and a class whose objects each
 * carry their own TDBF. A script call arrives as an object and its arguments, is turned into a
 * call on that object's writer, and the result goes back as a Value. Property setters and
 * procedures run inside guarded, which changes the writer's ED into a ScriptError. The getters and
 * RecNo only read stored state and skip it.
 */
#include "backoffice/DBFScript.h"

#include "backoffice/DBF.h"
#include "kit/script/script.h"

using kit::script::Args;
using kit::script::ClassInfo;
using kit::script::Object;
using kit::script::ScriptError;
using kit::script::Type;
using kit::script::Value;

namespace {

// Holds the writer by value, so the TDBF is destroyed together with its script object.
class DbfObject : public Object {
public:
    explicit DbfObject(const ClassInfo* cls) : Object(cls) {}
    TDBF table;
};

// The cast is unchecked: the object must be one made by the constructor registered below.
TDBF& table(Object& o) { return static_cast<DbfObject&>(o).table; }

// The writer's errors reach the script as its own exceptions, with the writer's text, so a
// script's try-except can catch them.
template <class F>
Value guarded(F&& f)
{
    // Only ED is translated; any other exception passes through unchanged. The callable has to
    // return a Value, which is why the procedures end with an empty one.
    try {
        return f();
    } catch (const ED& e) {
        throw ScriptError(e.message());
    }
}

} // namespace

void RegisterDbfScriptClass(kit::script::GlobalUnit& u)
{
    // Tested before anything is added, so a repeated call adds neither the class nor the constants
    // again.
    if (u.findClass(QStringLiteral("tdbf")))
        return;
    u.addConstant(QStringLiteral("bfBoolean"), Value(int(bfBoolean)));
    u.addConstant(QStringLiteral("bfDate"), Value(int(bfDate)));
    u.addConstant(QStringLiteral("bfFloat"), Value(int(bfFloat)));
    u.addConstant(QStringLiteral("bfNumber"), Value(int(bfNumber)));
    u.addConstant(QStringLiteral("bfString"), Value(int(bfString)));
    u.addConstant(QStringLiteral("bfUnkown"), Value(int(bfUnkown)));

    ClassInfo& c = u.addClass(QStringLiteral("TDBF"), QStringLiteral("TComponent"));
    c.setConstructor([](const ClassInfo& cls, Args&) { return std::make_shared<DbfObject>(&cls); });
    c.addProperty(
        QStringLiteral("TableName"), Type::String, [](Object& o, Args&) { return Value(table(o).TableName()); },
        [](Object& o, Args&, const Value& v) { guarded([&] { table(o).SetTableName(v.toString()); return Value(); }); });
    c.addProperty(
        QStringLiteral("Exclusive"), Type::Bool, [](Object& o, Args&) { return Value(table(o).Exclusive()); },
        [](Object& o, Args&, const Value& v) { guarded([&] { table(o).SetExclusive(v.toBool()); return Value(); }); });
    c.addMethod(QStringLiteral("procedure CreateTable"),
                [](Object& o, Args&) { return guarded([&] { table(o).CreateTable(); return Value(); }); });
    c.addMethod(QStringLiteral("procedure Append"),
                [](Object& o, Args&) { return guarded([&] { table(o).Append(); return Value(); }); });
    c.addMethod(QStringLiteral("procedure Post"),
                [](Object& o, Args&) { return guarded([&] { table(o).Post(); return Value(); }); });
    c.addMethod(QStringLiteral("procedure Open"),
                [](Object& o, Args&) { return guarded([&] { table(o).Open(); return Value(); }); });
    c.addMethod(QStringLiteral("procedure Close"),
                [](Object& o, Args&) { return guarded([&] { table(o).Close(); return Value(); }); });
    // Arguments are read by their position in this signature: AddFieldDefs('PRICE', bfFloat, 10,
    // 2) reaches the writer as type 2, size 10, precision 2.
    c.addMethod(QStringLiteral("procedure AddFieldDefs(FldName: String; FldType: Integer; FldSize, FldPrecision: Byte)"),
                [](Object& o, Args& a) {
                    return guarded([&] {
                        table(o).AddFieldDefs(a.str(0), int(a.integer(1)), int(a.integer(2)), int(a.integer(3)));
                        return Value();
                    });
                });
    c.addMethod(QStringLiteral("procedure SetFieldData(FieldNo: Integer; Data: String)"), [](Object& o, Args& a) {
        return guarded([&] {
            table(o).SetFieldData(int(a.integer(0)), a.str(1));
            return Value();
        });
    });
    c.addMethod(QStringLiteral("function RecNo: Integer"), [](Object& o, Args&) { return Value(table(o).RecNo()); });
}
