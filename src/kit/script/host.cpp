/*
 * Keeps the names a script can use and runs compiled scripts against them. Scopes form a chain: a
 * Script sits on a GlobalUnit, which may sit on another, and the host fills them with functions,
 * classes, constants and variables under lower-case keys. compile() produces m_program and sets up
 * m_globals, which run(), callRoutineValue() and evaluate() share, so a call can see what an
 * earlier run left behind. Those three work through guardedRun(), which tracks nesting and reports
 * failures as RunError. Classes should be registered before functions, variables or subclasses
 * that name them.
 */
#include "kit/script/host.h"

#include "kit/script/interpreter.h"
#include "kit/script/program.h"

#include <algorithm>

namespace kit::script {

void registerStandardLibrary(GlobalUnit& unit);   // stdlib.cpp

bool Object::inheritsFrom(const QString& className) const
{
    return m_class->inheritsFrom(className);
}

// --- classes ------------------------------------------------------------------------------

ClassInfo& ClassInfo::addMethod(const QString& declaration, Method fn)
{
    // The declaration supplies the name and the argument rules; byRef has one flag per parameter,
    // so its size is the largest argument count.
    const Declaration d = parseDeclaration(declaration);
    MethodInfo m;
    m.call = std::move(fn);
    m.minArgs = d.minArgs;
    m.maxArgs = static_cast<int>(d.byRef.size());
    m.byRef = d.byRef;
    // A method declared without a result is recorded as Variant.
    m.result = d.result == Type::Void ? Type::Variant : d.result;
    methods.insert(d.name.toLower(), std::move(m));
    return *this;
}

ClassInfo& ClassInfo::addProperty(const QString& name, Type type, PropertyGetter get, PropertySetter set,
                                  int indexCount, bool isDefault)
{
    PropertyInfo p;
    p.get = std::move(get);
    p.set = std::move(set);
    p.indexCount = indexCount;
    p.type = type;
    properties.insert(name.toLower(), std::move(p));
    // Kept in lower case, because findDefaultProperty() passes it to findProperty(), which expects
    // a lowered name.
    if (isDefault)
        defaultProperty = name.toLower();
    return *this;
}

const MethodInfo* ClassInfo::findMethod(const QString& lowerName) const
{
    // The class itself comes first, then its ancestors, so a method registered on a subclass hides
    // the parent's. The name must already be in lower case.
    for (const ClassInfo* c = this; c; c = c->parent) {
        const auto it = c->methods.constFind(lowerName);
        if (it != c->methods.constEnd())
            return &it.value();
    }
    return nullptr;
}

const PropertyInfo* ClassInfo::findProperty(const QString& lowerName) const
{
    for (const ClassInfo* c = this; c; c = c->parent) {
        const auto it = c->properties.constFind(lowerName);
        if (it != c->properties.constEnd())
            return &it.value();
    }
    return nullptr;
}

const Constructor* ClassInfo::findConstructor() const
{
    // The nearest class with a constructor wins, so a subclass that sets none is created by its
    // ancestor's.
    for (const ClassInfo* c = this; c; c = c->parent)
        if (c->create)
            return &c->create;
    return nullptr;
}

const PropertyInfo* ClassInfo::findDefaultProperty() const
{
    // The property is looked up from the class that named it, not from this one, so a subclass
    // property of the same name does not take its place unless the subclass also marks it as
    // default.
    for (const ClassInfo* c = this; c; c = c->parent)
        if (!c->defaultProperty.isEmpty())
            return c->findProperty(c->defaultProperty);
    return nullptr;
}

bool ClassInfo::inheritsFrom(const QString& className) const
{
    // A class counts as inheriting from itself. The comparison ignores case, so the name need not
    // be lowered here.
    for (const ClassInfo* c = this; c; c = c->parent)
        if (c->name.compare(className, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// --- scopes -------------------------------------------------------------------------------

FunctionInfo& Scope::addFunction(const QString& declaration, NativeFunction fn, const QString& category,
                                 const QString& description)
{
    const Declaration d = parseDeclaration(declaration);
    auto f = std::make_shared<FunctionInfo>();
    f->name = d.name;
    f->call = std::move(fn);
    f->minArgs = d.minArgs;
    f->maxArgs = static_cast<int>(d.byRef.size());
    f->byRef = d.byRef;
    f->paramTypes = d.paramTypes;
    f->result = d.result;
    // The result class is searched for from this scope outwards. If it is not found, the result is
    // recorded as Variant with a null resultClass, and registering the class later does not change
    // that.
    if (d.result == Type::Object) {
        const ClassInfo* cls = nullptr;
        for (const Scope* s = this; s && !cls; s = s->parentScope())
            cls = s->findClass(d.resultTypeName);
        f->resultClass = cls;
        if (!cls)
            f->result = Type::Variant;
    }
    f->category = category;
    f->description = description;
    m_functions.insert(d.name.toLower(), f);
    return *f;
}

// Takes the argument counts and flags directly instead of parsing a declaration, so no parameter
// types are recorded.
FunctionInfo& Scope::addIntrinsic(const QString& name, int minArgs, int maxArgs, Type result, NativeFunction fn,
                                  std::vector<bool> byRef)
{
    auto f = std::make_shared<FunctionInfo>();
    f->name = name;
    f->call = std::move(fn);
    f->minArgs = minArgs;
    f->maxArgs = maxArgs;
    f->byRef = std::move(byRef);
    f->result = result;
    m_functions.insert(name.toLower(), f);
    return *f;
}

ClassInfo& Scope::addClass(const QString& name, const QString& parent)
{
    auto c = std::make_shared<ClassInfo>();
    c->name = name;
    // A class named as its own parent is left without one; otherwise registering it a second time
    // would link it to itself, and the walks up the parent chain would never end. A parent that
    // cannot be found also leaves the link null, without an error.
    if (!parent.isEmpty() && parent.compare(name, Qt::CaseInsensitive) != 0) {
        for (const Scope* s = this; s && !c->parent; s = s->parentScope())
            c->parent = s->findClass(parent.toLower());
    }
    auto& slot = m_classes[name.toLower()];
    if (slot) {
        // Registered again (a program re-registering its classes): keep the object, so
        // compiled scripts that point at it stay valid.
        slot->parent = c->parent;
        // Methods and properties registered earlier stay in place; only the parent link is
        // refreshed.
        return *slot;
    }
    slot = c;
    return *c;
}

void Scope::addConstant(const QString& name, const Value& value)
{
    m_constants.insert(name.toLower(), value);
}

static Type typeFromName(const Scope* scope, const QString& typeName)
{
    // Built-in names go first, then classes from this scope outwards. Unlike findType(), which
    // reports an unknown name with nullopt, this falls back to Variant.
    const QString lower = typeName.toLower();
    if (auto t = builtinType(lower))
        return *t;
    for (const Scope* s = scope; s; s = s->parentScope())
        if (s->findClass(lower))
            return Type::Object;
    return Type::Variant;
}

void Scope::addVariable(const QString& name, const QString& typeName, std::function<Value()> get,
                        std::function<void(const Value&)> set)
{
    auto v = std::make_shared<HostVariable>();
    v->name = name;
    v->type = typeFromName(this, typeName);
    v->get = std::move(get);
    v->set = std::move(set);
    auto& slot = m_variables[name.toLower()];
    if (slot) {
        *slot = *v;   // keep the address compiled scripts hold
        return;
    }
    slot = v;
}

void Scope::addValue(const QString& name, const QString& typeName, const Value& initial)
{
    // One cell is shared by m_values and both closures below, so setValue() from the host and an
    // assignment in a script change the same value. Adding the name again replaces the cell in
    // both places.
    auto cell = std::make_shared<Value>(initial);
    m_values.insert(name.toLower(), cell);
    // An assignment through the variable is converted to the declared type, except for Variant.
    // The initial value and those from setValue() are stored as given.
    const Type t = typeFromName(this, typeName);
    addVariable(
        name, typeName, [cell] { return *cell; },
        [cell, t](const Value& v) { *cell = t == Type::Variant ? v : v.convertedTo(t); });
}

void Scope::setValue(const QString& name, const Value& value)
{
    // Only names made by addValue() have a cell; a variable registered through addVariable() alone
    // is reported as missing.
    const auto it = m_values.constFind(name.toLower());
    if (it == m_values.constEnd())
        throw ScriptError(QStringLiteral("Нет переменной '%1'").arg(name));
    **it = value;
}

const FunctionInfo* Scope::findFunction(const QString& lowerName) const
{
    const auto it = m_functions.constFind(lowerName);
    return it == m_functions.constEnd() ? nullptr : it.value().get();
}

// Like the other look-ups by lowered name here, this covers one scope only; callers such as
// findType() walk the parents themselves.
const ClassInfo* Scope::findClass(const QString& lowerName) const
{
    const auto it = m_classes.constFind(lowerName);
    return it == m_classes.constEnd() ? nullptr : it.value().get();
}

const Value* Scope::findConstant(const QString& lowerName) const
{
    const auto it = m_constants.constFind(lowerName);
    return it == m_constants.constEnd() ? nullptr : &it.value();
}

const HostVariable* Scope::findVariable(const QString& lowerName) const
{
    const auto it = m_variables.constFind(lowerName);
    return it == m_variables.constEnd() ? nullptr : it.value().get();
}

std::optional<Type> Scope::findType(const QString& lowerName, const ClassInfo** cls) const
{
    // Built-in types take precedence over a class of the same name. cls is written only when a
    // class is found, so the caller should set it beforehand.
    if (auto t = builtinType(lowerName))
        return t;
    for (const Scope* s = this; s; s = s->parentScope())
        if (const ClassInfo* c = s->findClass(lowerName)) {
            if (cls)
                *cls = c;
            return Type::Object;
        }
    return std::nullopt;
}

GlobalUnit::GlobalUnit() : Scope(nullptr)
{
    registerStandardLibrary(*this);
}

// A unit on top of another does not load the standard library again; it relies on its parent for
// it.
GlobalUnit::GlobalUnit(const GlobalUnit* parent) : Scope(parent) {}

GlobalUnit& GlobalUnit::standard()
{
    // Created on the first call and then shared by the whole process, so a name added to it
    // becomes visible to each unit and script that has it as a parent.
    static GlobalUnit unit;
    return unit;
}

// --- scripts ------------------------------------------------------------------------------

QString timeLimitText(std::int64_t timeLimitMs)
{
    // Rounds up to whole seconds and shows at least 1: 1500 ms gives 2499 / 1000 = 2, and 0 ms
    // gives 0, raised to 1.
    const std::int64_t seconds = std::max<std::int64_t>(1, (timeLimitMs + 999) / 1000);
    return QStringLiteral("%1: сценарий выполняется дольше %2 с").arg(abortedText()).arg(seconds);
}

QString RunError::fullText() const
{
    // Zero or less means that no line is known, as when run() is called without a program.
    if (m_line <= 0)
        return message();
    return QStringLiteral("%1\r\nСтрока: %2").arg(message()).arg(m_line);
}

Script::Script(const GlobalUnit* parent) : Scope(parent), m_unit(parent) {}

Script::~Script() = default;

bool Script::compile(const QString& text)
{
    // A refused call replaces only the error; the running program and its globals are kept.
    if (m_running > 0) {
        // The running program's variables must stay where the run holds them.
        m_error = {QStringLiteral("Сценарий уже выполняется"), 0, 0};
        return false;
    }
    m_error = {};
    // Cached expressions were compiled against the program about to be replaced.
    m_expressions.clear();
    try {
        m_program = compileProgram(text, *this, m_unit);
    } catch (const CompileError& e) {
        m_error = e;
        // After a failed compile no program is left, not even the previous one, so compiled()
        // turns false and run() throws.
        m_program.reset();
        m_globals.clear();
        return false;
    } catch (const ScriptError& e) {
        m_error = {e.message(), 0, 0};
        m_program.reset();
        m_globals.clear();
        return false;
    }
    // One value per global slot, in the program's order. The main body does not run here; that is
    // left to run().
    m_globals.clear();
    for (const SlotInit& s : m_program->globals)
        m_globals.push_back(initialValue(s));
    return true;
}

bool Script::compiled() const
{
    return m_program != nullptr;
}

namespace {

// Runs one piece of work of a script and turns what escapes into RunError.
template <class F>
auto guardedRun(Script& script, Interpreter& in, F&& work) -> decltype(work())
{
    // Its destructor runs on return and on exceptions alike, so the count stays balanced. An outer
    // run takes it from 0 to 1 and a nested one to 2; going back to 1 does nothing, and reaching 0
    // calls afterRun, which must not throw, being called from a destructor.
    struct AfterRun {
        Script& s;
        int& running;
        ~AfterRun()
        {
            // Only the outermost run's end releases what the run asked for.
            if (--running == 0 && s.environment().afterRun)
                s.environment().afterRun();
        }
    } after{script, script.runningCounter()};
    // The time budget counts from the start of the outermost run: a host call that runs the
    // script again gets no fresh allowance.
    if (after.running++ == 0)
        script.setRunStarted(std::chrono::steady_clock::now());
    try {
        return work();
    } catch (const AbortRun& a) {
        // An abort brings its own message and line, and the last argument marks it as one; the
        // errors below pass false.
        throw RunError(a.message, a.line, 0, true);
    } catch (const ScriptThrow& t) {
        throw RunError(exceptionMessage(t.exception), in.currentLine(), 0, false);
    } catch (const RunError&) {
        // Already converted by a nested run, so it passes unchanged and keeps the line recorded
        // there instead of getting the outer one.
        throw;
    } catch (const ScriptError& e) {
        throw RunError(e.message(), in.currentLine(), 0, false);
    } catch (const std::exception& e) {
        throw RunError(QString::fromUtf8(e.what()), in.currentLine(), 0, false);
    }
}

} // namespace

void Script::run()
{
    if (!m_program)
        throw RunError(QStringLiteral("Сценарий не откомпилирован"), 0, 0, false);
    // The local copy keeps the program alive until the run is over. The globals are not reset
    // here, since compile() gave them their initial values.
    auto prog = m_program;
    Interpreter in(*this, *prog, m_globals);
    guardedRun(*this, in, [&] { in.runMain(); });
}

bool Script::hasRoutine(const QString& name) const
{
    return m_program && m_program->routineIndex.contains(name.toLower());
}

int Script::routineHandle(const QString& name) const
{
    if (!m_program)
        return -1;
    // The handle is an index into the routines of the current program, so it must be fetched again
    // after compile(). -1 means there is no such routine.
    return m_program->routineIndex.value(name.toLower(), -1);
}

Value Script::callRoutineValue(const QString& name, const std::vector<Value>& args)
{
    return callRoutineValue(routineHandle(name), args);
}

Value Script::callRoutineValue(int handle, const std::vector<Value>& args)
{
    // An unknown routine is not an error: the result is an empty Value, which also covers the -1
    // from routineHandle().
    if (!m_program || handle < 0 || handle >= static_cast<int>(m_program->routines.size()))
        return Value();
    auto prog = m_program;
    const Routine& r = prog->routines[static_cast<std::size_t>(handle)];
    std::vector<Value> a = args;
    // Fits the arguments to the routine: with two parameters, a third argument is dropped and a
    // missing second one becomes an empty Value. Working on a copy also leaves the caller's list
    // unchanged.
    a.resize(static_cast<std::size_t>(r.paramCount));
    Interpreter in(*this, *prog, m_globals);
    return guardedRun(*this, in, [&] { return in.callRoutine(handle, a); });
}

QString Script::callRoutine(const QString& name, const std::vector<Value>& args)
{
    return callRoutineValue(name, args).toString();
}

// Compiles the expression on first use and takes it from the cache afterwards. Compilation happens
// before guardedRun(), so its exceptions leave here as they are, and nothing is cached for that
// text.
Value Script::evaluate(const QString& expression, const NameResolver& resolver)
{
    // With a resolver, unknown names compile to late look-ups; without, they are errors.
    const QString key = (resolver ? QStringLiteral("L:") : QStringLiteral("S:")) + expression;
    auto it = m_expressions.find(key);
    if (it == m_expressions.end()) {
        auto prog = compileExpression(expression, *this, m_unit, m_program.get(), static_cast<bool>(resolver));
        it = m_expressions.insert(key, prog);
    }
    // Copied out of the cache, because a nested evaluate() during the run may insert another entry
    // and invalidate the iterator.
    auto prog = it.value();
    // The expression may need more global slots than exist. With 3 present and 5 needed, slots 3
    // and 4 are added with their initial values, and the first three keep their current ones.
    if (m_globals.size() < prog->globals.size())
        for (std::size_t i = m_globals.size(); i < prog->globals.size(); ++i)
            m_globals.push_back(initialValue(prog->globals[i]));
    const NameResolver saved = m_resolver;
    m_resolver = resolver;
    // Puts the previous resolver back even when evaluation throws, so an evaluate() called from
    // within another does not leave its own resolver behind.
    struct Restore {
        Script* s;
        NameResolver saved;
        ~Restore() { s->m_resolver = saved; }
    } restore{this, saved};
    Interpreter in(*this, *prog, m_globals);
    return guardedRun(*this, in, [&] { return in.evaluate(prog->expression); });
}


} // namespace kit::script
