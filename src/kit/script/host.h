// The host side of the script engine: the one small API through which the program offers
// functions, classes, constants and live variables to scripts, and through which it compiles
// and runs a script, calls its routines and evaluates expressions.
//
//   GlobalUnit& unit = kit::script::GlobalUnit::standard();   // built-in routines and classes
//   unit.addFunction("function GetPrices: TDataSet", [](Args& a) { ... });
//   Script s(&unit);
//   if (!s.compile(text)) show(s.errorMessage(), s.errorPosition());
//   s.run();                          // the main block
//   s.callRoutine("OnSaveOrder", {0});
#pragma once

#include "kit/script/value.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kit::script {

class Interpreter;
struct Program;
struct ClassInfo;

// The arguments of a host call. Values of `var` parameters may be changed: the interpreter
// writes them back to the caller's variables.
class Args {
public:
    explicit Args(std::vector<Value>& values, Interpreter* interp = nullptr) : m_values(values), m_interp(interp) {}
    int count() const { return static_cast<int>(m_values.size()); }
    Value& operator[](int i) { return m_values.at(static_cast<std::size_t>(i)); }
    const Value& operator[](int i) const { return m_values.at(static_cast<std::size_t>(i)); }
    QString str(int i) const { return m_values.at(static_cast<std::size_t>(i)).toString(); }
    std::int64_t integer(int i) const { return m_values.at(static_cast<std::size_t>(i)).toInt(); }
    double real(int i) const { return m_values.at(static_cast<std::size_t>(i)).toReal(); }
    // The run the call belongs to (null outside a run).
    Interpreter* interpreter() const { return m_interp; }

private:
    std::vector<Value>& m_values;
    Interpreter* m_interp;
};

using NativeFunction = std::function<Value(Args& args)>;

// A host object. The script frees it with Free; its memory lives while any value refers to it,
// so a freed object can never be touched through a dangling pointer.
class Object {
public:
    explicit Object(const ClassInfo* cls) : m_class(cls) {}
    virtual ~Object() = default;
    const ClassInfo* classInfo() const { return m_class; }
    // Releases what the object holds (files, datasets); called once by Free.
    virtual void release() {}
    bool freed() const { return m_freed; }
    void free()
    {
        if (m_freed)
            return;
        m_freed = true;
        release();
    }
    bool inheritsFrom(const QString& className) const;

private:
    const ClassInfo* m_class;
    bool m_freed = false;
};

using Method = std::function<Value(Object& self, Args& args)>;
using PropertyGetter = std::function<Value(Object& self, Args& index)>;
using PropertySetter = std::function<void(Object& self, Args& index, const Value& value)>;
using Constructor = std::function<std::shared_ptr<Object>(const ClassInfo& cls, Args& args)>;

struct MethodInfo {
    Method call;
    int minArgs = 0;
    int maxArgs = 0;
    std::vector<bool> byRef;
    Type result = Type::Variant;
};

struct PropertyInfo {
    PropertyGetter get;
    PropertySetter set;
    int indexCount = 0;
    Type type = Type::Variant;
};

struct ClassInfo {
    QString name;
    const ClassInfo* parent = nullptr;
    Constructor create;     // inherited when empty
    QHash<QString, MethodInfo> methods;        // keys in lower case
    QHash<QString, PropertyInfo> properties;   // keys in lower case
    QString defaultProperty;                   // lower case; the indexed property of obj[i]

    // Declares a method by its Pascal declaration ("procedure Add(const S: string)",
    // "function IndexOf(S: String): Integer").
    ClassInfo& addMethod(const QString& declaration, Method fn);
    ClassInfo& addProperty(const QString& name, Type type, PropertyGetter get, PropertySetter set = {},
                           int indexCount = 0, bool isDefault = false);
    ClassInfo& setConstructor(Constructor fn)
    {
        create = std::move(fn);
        return *this;
    }
    const MethodInfo* findMethod(const QString& lowerName) const;
    const PropertyInfo* findProperty(const QString& lowerName) const;
    const Constructor* findConstructor() const;
    const PropertyInfo* findDefaultProperty() const;
    bool inheritsFrom(const QString& className) const;
};

// A host function: its name, parameters and result, as its declaration gives them.
struct FunctionInfo {
    QString name;
    NativeFunction call;
    int minArgs = 0;
    int maxArgs = 0;        // -1: any number
    std::vector<bool> byRef;
    std::vector<Type> paramTypes;
    Type result = Type::Void;
    const ClassInfo* resultClass = nullptr;
    QString category;
    QString description;
};

// A variable whose every read asks the host (and whose writes, if allowed, go to it).
struct HostVariable {
    QString name;
    Type type = Type::Variant;
    std::function<Value()> get;
    std::function<void(const Value&)> set;
};

// A scope of names that scripts see: the global unit, and each script's own host names.
class Scope {
public:
    virtual ~Scope() = default;

    // "function GetOrderByID(OrderID: Integer): TDataSet"; the declaration's parameter list
    // fixes the arity and which parameters are `var`. Throws ScriptError on a bad declaration.
    FunctionInfo& addFunction(const QString& declaration, NativeFunction fn, const QString& category = {},
                              const QString& description = {});
    // A function with a free argument list (Format, Inc, Copy...): min..max arguments (-1 any),
    // the positions of `var` arguments.
    FunctionInfo& addIntrinsic(const QString& name, int minArgs, int maxArgs, Type result, NativeFunction fn,
                               std::vector<bool> byRef = {});
    ClassInfo& addClass(const QString& name, const QString& parent = QStringLiteral("TObject"));
    void addConstant(const QString& name, const Value& value);
    // A typed variable read live through `get`; without `set` the script cannot assign it.
    void addVariable(const QString& name, const QString& typeName, std::function<Value()> get,
                     std::function<void(const Value&)> set = {});
    // A variable holding a value; the host changes it with setValue.
    void addValue(const QString& name, const QString& typeName, const Value& initial);
    void setValue(const QString& name, const Value& value);

    const FunctionInfo* findFunction(const QString& lowerName) const;
    const ClassInfo* findClass(const QString& lowerName) const;
    const Value* findConstant(const QString& lowerName) const;
    const HostVariable* findVariable(const QString& lowerName) const;
    // The type a type name stands for in this scope (and its class, for objects).
    std::optional<Type> findType(const QString& lowerName, const ClassInfo** cls) const;

    const Scope* parentScope() const { return m_parent; }

protected:
    explicit Scope(const Scope* parent) : m_parent(parent) {}

private:
    const Scope* m_parent;
    QHash<QString, std::shared_ptr<FunctionInfo>> m_functions;
    QHash<QString, std::shared_ptr<ClassInfo>> m_classes;
    QHash<QString, Value> m_constants;
    QHash<QString, std::shared_ptr<HostVariable>> m_variables;
    QHash<QString, std::shared_ptr<Value>> m_values;
};

// The unit every script has as its parent: the language's routines and classes and whatever
// the program registers for all scripts.
class GlobalUnit : public Scope {
public:
    // A unit with only the language's built-in routines and classes.
    GlobalUnit();
    explicit GlobalUnit(const GlobalUnit* parent);
    // The program's one global unit (built-ins registered on first use).
    static GlobalUnit& standard();
};

// The host's answers to the questions a run may ask: the message boxes, and whether to stop.
struct RunEnvironment {
    // ShowMessage(text).
    std::function<void(const QString&)> showMessage;
    // MessageDlg(text, type, buttons): the button pressed (mrOk 1, mrCancel 2, mrYes 6, mrNo 7...).
    std::function<int(const QString& text, int dlgType, int buttons)> messageDlg;
    // Asked every few thousand steps; true stops the run ("Выполнение сценария прервано").
    std::function<bool()> shouldStop;
    // Steps a run may take (0: no limit). A step is a statement or a loop turn.
    std::int64_t stepLimit = 0;
    // Milliseconds a run may take, counted from the start of the outermost run (0: no limit).
    // Checked with the steps, so a script stuck in one long host call is not cut short.
    std::int64_t timeLimitMs = 0;
    // Called when the run that made them ends: host objects it asked for are released then.
    std::function<void()> afterRun;
};

// A compile error: the message and the position "line:column".
struct CompileError {
    QString message;
    int line = 0;
    int column = 0;
    QString position() const { return QStringLiteral("%1:%2").arg(line).arg(column); }
};

// A run-time error that reached the host: its text and the line it happened on.
class RunError : public ScriptError {
public:
    RunError(const QString& message, int line, int column, bool aborted)
        : ScriptError(message), m_line(line), m_column(column), m_aborted(aborted) {}
    int line() const { return m_line; }
    int column() const { return m_column; }
    // The budget or the host stopped the run.
    bool aborted() const { return m_aborted; }
    // "message" and, where known, the line: "Деление на ноль (строка 5)".
    QString fullText() const;

private:
    int m_line, m_column;
    bool m_aborted;
};

// The text of the budget's stop.
inline QString abortedText() { return QStringLiteral("Выполнение сценария прервано"); }
// The stop of a run that went past its time.
QString timeLimitText(std::int64_t timeLimitMs);
// The stop of runaway recursion (too many nested calls, or the run's share of the stack used).
inline QString stackOverflowText() { return QStringLiteral("Переполнение стека"); }
// Deepest nesting of statements and expressions a script may have; deeper text does not compile.
inline constexpr int MaxNesting = 500;
// Nested calls of script routines a run may make.
inline constexpr int MaxCallDepth = 2000;

// One script: its own host names (its parent is a global unit), its text, compiled program and
// global variables.
class Script : public Scope {
public:
    explicit Script(const GlobalUnit* parent = &GlobalUnit::standard());
    ~Script() override;
    Script(const Script&) = delete;
    Script& operator=(const Script&) = delete;

    // Compiles the text; false with error() set on failure. Global variables start anew.
    bool compile(const QString& text);
    const CompileError& error() const { return m_error; }
    QString errorMessage() const { return m_error.message; }
    QString errorPosition() const { return m_error.position(); }
    bool compiled() const;
    // True while a run of this script is in progress.
    bool running() const { return m_running > 0; }
    int& runningCounter() { return m_running; }
    // When the outermost run in progress started (the time budget counts from it).
    std::chrono::steady_clock::time_point runStarted() const { return m_runStarted; }
    void setRunStarted(std::chrono::steady_clock::time_point at) { m_runStarted = at; }

    void setEnvironment(RunEnvironment env) { m_env = std::move(env); }
    RunEnvironment& environment() { return m_env; }

    // Runs the main block. Throws RunError.
    void run();
    bool hasRoutine(const QString& name) const;
    // Calls a routine by name; the result as text. A missing routine gives an empty text.
    // Throws RunError.
    QString callRoutine(const QString& name, const std::vector<Value>& args = {});
    Value callRoutineValue(const QString& name, const std::vector<Value>& args = {});
    // For repeated calls: the routine's number (-1 when the script has none) and a call by it.
    int routineHandle(const QString& name) const;
    Value callRoutineValue(int handle, const std::vector<Value>& args = {});

    // Compiles (cached by text) and evaluates one expression in this script's names; names the
    // scopes do not know are asked of `resolver` at each evaluation (nullopt: compile error).
    // Throws CompileError or RunError.
    using NameResolver = std::function<std::optional<Value>(const QString& name)>;
    Value evaluate(const QString& expression, const NameResolver& resolver = {});


private:
    const GlobalUnit* m_unit;
    std::shared_ptr<Program> m_program;
    std::vector<Value> m_globals;
    CompileError m_error;
    RunEnvironment m_env;
    QHash<QString, std::shared_ptr<Program>> m_expressions;
    NameResolver m_resolver;
    int m_running = 0;   // runs in progress (a host call may run the script again)
    std::chrono::steady_clock::time_point m_runStarted{};
    friend class Interpreter;
};

} // namespace kit::script
