/*
 * Executes a compiled script by walking its tree: exec takes statements, eval takes expressions,
 * and both recurse into a node's children. The free functions in front of them compare and combine
 * values without needing a run. A routine call builds a frame of slots, publishes it through
 * m_frame and m_display, and runs the body against it. Break, continue and exit travel back as
 * Flow results, while script exceptions, errors and forced stops travel as C++ exceptions. Nested
 * runs on one thread share the stack limit that the outermost Interpreter sets, and exec counts
 * the steps that decide when checkBudget looks at the limits.
 */
#include "kit/script/interpreter.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include <pthread.h>

namespace kit::script {

namespace {
// Steps between two budget checks, so that reading the clock and asking the host do not burden
// each statement. A stop request may therefore be noticed up to 4096 steps late; a step limit is
// met exactly, because the next check is pulled forward to it.
constexpr std::int64_t CheckEvery = 4096;
// The most stack a run may use, whatever the thread has: deeper recursion is runaway
// recursion, and the rest of the stack belongs to the program around the run.
// AddressSanitizer's red zones make every frame of a run several times larger: the same
// recursion then takes as many times the stack (its build runs with a larger stack to match).
#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t FrameGrowth = 4;
#else
constexpr std::size_t FrameGrowth = 1;
#endif
// 4 << 20 is 4 MiB, multiplied by FrameGrowth to allow the same depth of recursion in either
// build.
constexpr std::size_t MaxStackShare = (std::size_t(4) << 20) * FrameGrowth;
// Used when the thread's stack cannot be measured.
constexpr std::size_t FallbackStackShare = std::size_t(512) << 10;

// Where the outermost run of this thread started on the stack, and how far down runs may go.
thread_local const char* t_stackLimit = nullptr;
// Interpreters alive on this thread. The limit is set when the count leaves 0 and cleared when it
// returns to 0.
thread_local int t_runs = 0;

// The lowest address of this thread's stack, or null when it cannot be measured. Asked of the
// system once per thread: for the main thread the C library reads the process's memory map to
// answer, a millisecond or more in a large program, and a host calls a script routine once per
// line of a document.
const char* threadStackLow()
{
    // The initialiser of a thread_local runs once per thread, so a failed measurement is
    // remembered as null too and is not tried again.
    thread_local const char* low = [] {
        pthread_attr_t attr;
        // On failure attr was not filled in, so there is nothing to destroy and the early return
        // is right.
        if (pthread_getattr_np(pthread_self(), &attr) != 0)
            return static_cast<const char*>(nullptr);
        void* bottom = nullptr;
        std::size_t size = 0;
        // The result is kept in a flag because attr must be destroyed whether or not the query
        // succeeded. The address given is the lowest one of the stack, not its starting point.
        const bool ok = pthread_attr_getstack(&attr, &bottom, &size) == 0;
        pthread_attr_destroy(&attr);
        return ok ? static_cast<const char*>(bottom) : nullptr;
    }();
    return low;
}

// How much of the stack below `base` a run may use: half of what is left, at most
// MaxStackShare.
std::size_t stackShare(const char* base)
{
    const char* low = threadStackLow();
    // A base at or below the measured low end would wrap the unsigned subtraction below into a
    // huge size. That can happen when the code runs on a stack other than the thread's own.
    if (!low || base <= low)
        return FallbackStackShare;
    const auto left = static_cast<std::size_t>(base - low);
    // With 2 MiB left a run gets 1 MiB; with 64 MiB left, half would be 32 MiB and the cap
    // applies.
    return std::min(MaxStackShare, left / 2);
}

// Types held as a double. evalConst uses this to keep them out of the exact integer arithmetic for
// Currency.
bool isFloatType(Type t)
{
    return t == Type::Real || t == Type::DateTime;
}

// Throws a ScriptError, which tryExcept turns into an exception object, so a script can handle a
// division by zero.
[[noreturn]] void divByZero()
{
    throw ScriptError(QStringLiteral("Деление на ноль"));
}
} // namespace

// Three-way comparison giving -1, 0 or 1. The order of the tests is the rule for mixed types:
// exact integers first, then Currency, text, Bool, and doubles for what remains. Moving a test
// changes the result for pairs that fit more than one of them.
int compareValues(const Value& a, const Value& b)
{
    const Type ta = a.type(), tb = b.type();
    if (ta == Type::Int && tb == Type::Int)
        return a.rawInt() < b.rawInt() ? -1 : a.rawInt() > b.rawInt();
    if (ta == Type::Currency && tb == Type::Currency)
        return a.rawInt() < b.rawInt() ? -1 : a.rawInt() > b.rawInt();
    // Both sides become whole units of 1/10000, so the comparison is exact. Currency 1.5 against
    // Int 2 compares 15000 with 20000 and gives -1.
    if ((ta == Type::Currency || tb == Type::Currency) && (a.isNumeric() || a.isNull()) && (b.isNumeric() || b.isNull())) {
        const std::int64_t x = a.toCurrencyUnits(), y = b.toCurrencyUnits();
        return x < y ? -1 : x > y;
    }
    if (a.isText() && b.isText()) {
        const int c = a.rawString().compare(b.rawString());
        return c < 0 ? -1 : c > 0;
    }
    if (ta == Type::Null && tb == Type::Null)
        return 0;
    // With text on one side only, the other side is compared by its text form. Int 10 against '9'
    // compares "10" with "9" and gives -1, although the number is larger.
    if (a.isText() || b.isText()) {
        const int c = a.toString().compare(b.toString());
        return c < 0 ? -1 : c > 0;
    }
    // One Bool is enough to turn both sides into truth values, with false (0) below true (1).
    if (ta == Type::Bool || tb == Type::Bool) {
        const int x = a.toBool(), y = b.toBool();
        return x < y ? -1 : x > y;
    }
    const double x = a.toReal(), y = b.toReal();
    return x < y ? -1 : x > y;
}

// Equality for scripts. It differs from compareValues by settling objects and arrays by identity,
// as these have no order and no useful text to compare.
bool equalValues(const Value& a, const Value& b)
{
    if (a.type() == Type::Object || b.type() == Type::Object) {
        // A null value leaves the pointer null, so nil equals an object value that holds no
        // object.
        const auto oa = a.type() == Type::Object ? a.toObject().get() : nullptr;
        const auto ob = b.type() == Type::Object ? b.toObject().get() : nullptr;
        // An object against a number or a text is simply unequal; no conversion is tried and no
        // error is raised.
        if ((a.type() != Type::Object && !a.isNull()) || (b.type() != Type::Object && !b.isNull()))
            return false;
        return oa == ob;
    }
    // Two arrays are equal only when they share the same storage. Separate arrays with the same
    // items are unequal.
    if (a.type() == Type::Array || b.type() == Type::Array)
        return a.type() == b.type() && a.toArray() == b.toArray();
    return compareValues(a, b) == 0;
}

// Applies an operator to operands that are already evaluated. eval comes here when its shortcuts
// for Int and Real do not apply. Unary operators read only a, and eval passes an empty Value for
// b. The type tests run from the most exact to the least, so an Int pair stays Int and doubles are
// the last resort.
Value evalConst(Op op, const Value& a, const Value& b)
{
    const Type ta = a.type(), tb = b.type();
    switch (op) {
    case Op::Neg:
        switch (ta) {
        case Type::Int: return Value(static_cast<long long>(-a.rawInt()));
        case Type::Currency: return Value::fromCurrencyUnits(-a.rawInt());
        case Type::DateTime: return Value::fromDateTime(-a.rawReal());
        default: return Value(-a.toReal());
        }
    case Op::Not:
        // On an Int this is the bitwise complement: not 5 gives -6. Other types are taken as truth
        // values.
        if (ta == Type::Int)
            return Value(static_cast<long long>(~a.rawInt()));
        return Value(!a.toBool());
    case Op::Add:
        if (ta == Type::Int && tb == Type::Int)
            return Value(static_cast<long long>(a.rawInt() + b.rawInt()));
        // Text on either side makes the sum a concatenation: 'N' + 5 gives 'N5'. This has to come
        // before the numeric code, which would convert the text to a number.
        if (a.isText() || b.isText())
            return Value(a.toString() + b.toString());
        // A sum that is neither of two Ints nor with text shares the numeric rules of Sub and Mul.
        // An Int sum has already returned, which is why the Int test below tells only Sub from
        // Mul.
        [[fallthrough]];
    case Op::Sub:
    case Op::Mul: {
        if (ta == Type::Int && tb == Type::Int) {
            return Value(static_cast<long long>(op == Op::Sub ? a.rawInt() - b.rawInt() : a.rawInt() * b.rawInt()));
        }
        // Currency with another exact type stays in integer units. Real, DateTime and String are
        // left to the rules further down.
        if ((ta == Type::Currency || tb == Type::Currency) && !isFloatType(ta) && !isFloatType(tb) &&
            ta != Type::String && tb != Type::String) {
            const std::int64_t x = a.toCurrencyUnits(), y = b.toCurrencyUnits();
            if (op == Op::Add)
                return Value::fromCurrencyUnits(x + y);
            if (op == Op::Sub)
                return Value::fromCurrencyUnits(x - y);
            // Exact product of two four-place numbers, rounded half to even to four places.
            const __int128 p = static_cast<__int128>(x) * y;
            // The product of two amounts carries eight decimal places, so four are dropped. 0.0003
            // * 0.5 is 3 * 5000 = 15000: q is 1 and r is 5000, a tie with q odd, so the result is
            // 2 units. For 0.0001 * 0.5, q is 0 and even, and the result stays 0. The remainder
            // has the sign of the product, hence the mirrored negative branch. The 128-bit type is
            // needed because two 64-bit factors can overflow 64 bits before the division.
            __int128 q = p / 10000, r = p % 10000;
            if (r > 5000 || (r == 5000 && (q & 1)))
                ++q;
            else if (r < -5000 || (r == -5000 && (q & 1)))
                --q;
            return Value::fromCurrencyUnits(static_cast<std::int64_t>(q));
        }
        if ((ta == Type::Currency || tb == Type::Currency) && op != Op::Mul) {
            // Currency with a real: the real is taken as an amount of four places.
            const std::int64_t x = a.toCurrencyUnits(), y = b.toCurrencyUnits();
            return Value::fromCurrencyUnits(op == Op::Add ? x + y : x - y);
        }
        // A Currency multiplied by a Real also arrives here and gives a Real, not a Currency.
        const double x = a.toReal(), y = b.toReal();
        const double r = op == Op::Add ? x + y : op == Op::Sub ? x - y : x * y;
        // A date plus or minus a number stays a date, while the difference of two dates is a plain
        // number.
        if ((ta == Type::DateTime || tb == Type::DateTime) && op != Op::Mul &&
            !(op == Op::Sub && ta == Type::DateTime && tb == Type::DateTime))
            return Value::fromDateTime(r);
        return Value(r);
    }
    case Op::FDiv: {
        // The zero test is made on the converted value, so an Int, Currency or Real zero raises
        // the script error instead of yielding an infinity.
        const double y = b.toReal();
        if (y == 0)
            divByZero();
        return Value(a.toReal() / y);
    }
    // Quotient and remainder follow C++ and truncate toward zero: -7 div 2 is -3 and -7 mod 2 is
    // -1. The zero test must come first, since an integer division by zero is undefined in C++.
    case Op::IntDiv: {
        const std::int64_t y = b.toInt();
        if (y == 0)
            divByZero();
        return Value(static_cast<long long>(a.toInt() / y));
    }
    case Op::Mod: {
        const std::int64_t y = b.toInt();
        if (y == 0)
            divByZero();
        return Value(static_cast<long long>(a.toInt() % y));
    }
    // Shifts go through the unsigned type, so a right shift fills with zeros even for a negative
    // number. The count is masked to 0..63, as a larger one is undefined in C++: 1 shl 65 acts as
    // 1 shl 1 and gives 2.
    case Op::Shl: return Value(static_cast<long long>(static_cast<std::uint64_t>(a.toInt()) << (b.toInt() & 63)));
    case Op::Shr: return Value(static_cast<long long>(static_cast<std::uint64_t>(a.toInt()) >> (b.toInt() & 63)));
    // A Bool on either side makes the operator logical, otherwise it works on bits: 6 and 3 gives
    // 2. Both operands are already evaluated at this point; skipping the right side is done in
    // eval.
    case Op::And:
    case Op::AndThen:
        if (ta == Type::Bool || tb == Type::Bool)
            return Value(a.toBool() && b.toBool());
        return Value(static_cast<long long>(a.toInt() & b.toInt()));
    case Op::Or:
    case Op::OrElse:
        if (ta == Type::Bool || tb == Type::Bool)
            return Value(a.toBool() || b.toBool());
        return Value(static_cast<long long>(a.toInt() | b.toInt()));
    case Op::Xor:
        if (ta == Type::Bool || tb == Type::Bool)
            return Value(a.toBool() != b.toBool());
        return Value(static_cast<long long>(a.toInt() ^ b.toInt()));
    // Equality uses equalValues so that objects and arrays compare by identity; the ordering
    // operators below go straight to compareValues.
    case Op::Eq: return Value(equalValues(a, b));
    case Op::Ne: return Value(!equalValues(a, b));
    case Op::Lt: return Value(compareValues(a, b) < 0);
    case Op::Le: return Value(compareValues(a, b) <= 0);
    case Op::Gt: return Value(compareValues(a, b) > 0);
    case Op::Ge: return Value(compareValues(a, b) >= 0);
    default: throw ScriptError(QStringLiteral("Недопустимая операция"));
    }
}

Interpreter::Interpreter(Script& script, const Program& program, std::vector<Value>& globals)
    : m_script(script), m_prog(program), m_globals(globals)
{
    // Outside a routine the current frame is the globals, so a slot written through m_frame by the
    // main block lands there.
    m_frame = &m_globals;
    // The first check is due at step 4096 or at the step limit, whichever comes first. With a
    // limit of 100 it is due at step 100.
    m_nextCheck = CheckEvery;
    if (m_script.environment().stepLimit > 0 && m_script.environment().stepLimit < m_nextCheck)
        m_nextCheck = m_script.environment().stepLimit;
    // A run started from inside another (a host call running a script) shares the outer run's
    // share of the stack.
    if (t_runs++ == 0) {
        // The address of this constructor's frame marks where the run begins. The stack grows
        // downward, so the limit is the base minus the share.
        const char* base = static_cast<const char*>(__builtin_frame_address(0));
        t_stackLimit = base - stackShare(base);
    }
    // The limit belongs to the thread that constructs the Interpreter, so the run must take place
    // on that same thread.
    m_stackLimit = t_stackLimit;
}

Interpreter::~Interpreter()
{
    // Only the last Interpreter on the thread clears the limit; an inner one ending earlier must
    // leave it for the outer run.
    if (--t_runs == 0)
        t_stackLimit = nullptr;
}

// Throws AbortRun and not ScriptError, because tryExcept passes AbortRun on: a script cannot
// swallow the stop and continue recursing.
void Interpreter::stackOverflow()
{
    throw AbortRun{m_line, stackOverflowText()};
}

// Checks the step limit, then the time, then the host's wish to stop, and plans the next check
// only if the run may continue. With a step limit of 5000 the checks fall at 4096 and then at
// 5000, where 8192 is cut down to the limit and the run stops.
void Interpreter::checkBudget()
{
    const RunEnvironment& env = m_script.environment();
    if (env.stepLimit > 0 && m_steps >= env.stepLimit)
        throw AbortRun{m_line, abortedText()};
    // Time counts from the start stored in the script, so a nested run of the same script spends
    // the outer run's time instead of getting its own.
    if (env.timeLimitMs > 0
        && std::chrono::steady_clock::now() - m_script.runStarted() > std::chrono::milliseconds(env.timeLimitMs))
        throw AbortRun{m_line, timeLimitText(env.timeLimitMs)};
    if (env.shouldStop && env.shouldStop())
        throw AbortRun{m_line, abortedText()};
    m_nextCheck = m_steps + CheckEvery;
    if (env.stepLimit > 0 && env.stepLimit < m_nextCheck)
        m_nextCheck = env.stepLimit;
}

// Initialisers run in their stored order before the main block, so a later one can use a global
// set by an earlier one. Each value is converted to the declared type of its global.
void Interpreter::runMain()
{
    for (const auto& [slot, init] : m_prog.globalInits)
        m_globals[static_cast<std::size_t>(slot)] =
            eval(init).convertedTo(m_prog.globals[static_cast<std::size_t>(slot)].type);
    if (m_prog.main)
        exec(m_prog.main);
}

// Steps are counted in exec, not in eval, so a bare expression uses none of the step budget until
// it calls a script routine.
Value Interpreter::evaluate(const Node* expression)
{
    return eval(expression);
}

// Runs one routine in a fresh frame whose first slots are the parameters, followed by the other
// slots. The arguments are taken by reference because final values of var parameters are stored
// back into them. Missing arguments leave the parameter at its initial value, and surplus ones are
// ignored.
Value Interpreter::callRoutine(int index, std::vector<Value>& args)
{
    const Routine& r = m_prog.routines[static_cast<std::size_t>(index)];
    // Two guards are needed: the stack check catches routines with deep expressions early, and the
    // depth check refuses the 2001st nested call even when stack remains.
    checkStack();
    if (m_depth >= MaxCallDepth)
        stackOverflow();
    ++m_depth;
    std::vector<Value> frame;
    frame.reserve(r.frameSlots.size());
    for (std::size_t i = 0; i < r.frameSlots.size(); ++i) {
        if (static_cast<int>(i) < r.paramCount && i < args.size()) {
            const SlotInit& s = r.frameSlots[i];
            // Arrays and Variants pass unchanged; any other argument takes the declared type, so
            // an Int given to a Real parameter arrives as a Real.
            frame.push_back(s.isArray || s.type == Type::Variant ? args[i] : args[i].convertedTo(s.type));
            checkIntRange(s.range, frame.back());
        } else {
            frame.push_back(initialValue(r.frameSlots[i]));
        }
    }
    std::vector<Value>* saved = m_frame;
    m_frame = &frame;
    // m_display holds, per nesting level, the frame that Op::Outer nodes read: this is how a
    // nested routine reaches the locals of the routine around it. The previous entry is saved
    // because a recursive call at the same level replaces it.
    const std::size_t level = static_cast<std::size_t>(r.level);
    if (m_display.size() <= level)
        m_display.resize(level + 1, nullptr);
    std::vector<Value>* savedLevel = m_display[level];
    m_display[level] = &frame;
    // Puts back the caller's frame, display entry and depth when the body throws as well. A try in
    // the caller may catch the exception and carry on, and would otherwise use a frame that is
    // already destroyed.
    struct Restore {
        Interpreter* self;
        std::vector<Value>* saved;
        std::vector<Value>* savedLevel;
        std::size_t level;
        ~Restore()
        {
            self->m_display[level] = savedLevel;
            self->m_frame = saved;
            --self->m_depth;
        }
    } restore{this, saved, savedLevel, level};
    exec(r.body);
    // var parameters work by copy in and copy out: the body changes its own slot, and the argument
    // receives the final value after a normal end. If the body throws, the arguments keep what
    // they held.
    for (std::size_t i = 0; i < args.size() && static_cast<int>(i) < r.paramCount; ++i)
        if (r.byRef[i])
            args[i] = frame[i];
    // A negative result slot marks a routine without a result, which yields an empty Value.
    return r.resultSlot >= 0 ? frame[static_cast<std::size_t>(r.resultSlot)] : Value();
}

// Finds the storage behind a variable node. The node must be a variable, because every op other
// than Local and Outer is treated as a global slot.
Value& Interpreter::slotRef(const Node* n)
{
    switch (n->op) {
    case Op::Local: return (*m_frame)[static_cast<std::size_t>(n->slot)];
    case Op::Outer: return (*m_display[static_cast<std::size_t>(n->level)])[static_cast<std::size_t>(n->slot)];
    default: return m_globals[static_cast<std::size_t>(n->slot)];
    }
}

// Null is let through the first test so that nil gets its own message instead of a type error. The
// returned reference owns nothing: the caller must keep the Value alive while using the object.
Object& Interpreter::objectOf(const Value& v)
{
    if (v.type() != Type::Object && !v.isNull())
        throw ScriptError(QStringLiteral("Ожидается объект, а не %1").arg(QString::fromLatin1(typeName(v.type()))));
    const std::shared_ptr<Object>& o = v.toObject();
    if (!o)
        throw ScriptError(QStringLiteral("Обращение к несуществующему объекту (nil)"));
    return *o;
}

// Computes an expression and returns the result by value. The node must not be null, unlike in
// exec. The stack is checked on entry, since nested expressions recurse here.
Value Interpreter::eval(const Node* n)
{
    checkStack();
    switch (n->op) {
    case Op::Const: return n->k;
    case Op::Local: return (*m_frame)[static_cast<std::size_t>(n->slot)];
    case Op::Outer: return (*m_display[static_cast<std::size_t>(n->level)])[static_cast<std::size_t>(n->slot)];
    case Op::Global: return m_globals[static_cast<std::size_t>(n->slot)];
    case Op::HostVar: return n->hv->get ? n->hv->get() : Value();
    // A name the scopes did not know. The resolver is asked at each evaluation and nothing is
    // stored, so the answer may change between two evaluations.
    case Op::Late: {
        if (m_script.m_resolver)
            if (auto v = m_script.m_resolver(n->name))
                return *v;
        throw ScriptError(QStringLiteral("Неизвестный идентификатор '%1'").arg(n->name));
    }
    case Op::Neg:
    case Op::Not: return evalConst(n->op, eval(n->kids[0]), Value());
    // The right side is not evaluated when the left is false, so a nil test on the left protects a
    // member access on the right. The result is a Bool whatever the operand types.
    case Op::AndThen: {
        if (!eval(n->kids[0]).toBool())
            return Value(false);
        return Value(eval(n->kids[1]).toBool());
    }
    case Op::OrElse: {
        if (eval(n->kids[0]).toBool())
            return Value(true);
        return Value(eval(n->kids[1]).toBool());
    }
    case Op::Add:
    case Op::Sub:
    case Op::Mul:
    case Op::Lt:
    case Op::Le:
    case Op::Gt:
    case Op::Ge:
    case Op::Eq:
    case Op::Ne: {
        // Separate statements fix the order, left before right; either operand may call a routine
        // with side effects.
        const Value a = eval(n->kids[0]);
        const Value b = eval(n->kids[1]);
        // Shortcut for the commonest pair, giving the same results as evalConst without its chain
        // of type tests.
        if (a.type() == Type::Int && b.type() == Type::Int) {
            const std::int64_t x = a.rawInt(), y = b.rawInt();
            switch (n->op) {
            case Op::Add: return Value(static_cast<long long>(x + y));
            case Op::Sub: return Value(static_cast<long long>(x - y));
            case Op::Mul: return Value(static_cast<long long>(x * y));
            case Op::Lt: return Value(x < y);
            case Op::Le: return Value(x <= y);
            case Op::Gt: return Value(x > y);
            case Op::Ge: return Value(x >= y);
            case Op::Eq: return Value(x == y);
            default: return Value(x != y);
            }
        }
        const Type ta = a.type(), tb = b.type();
        // An Int paired with a Real is widened to double, so 2 + 0.5 gives 2.5. Currency,
        // DateTime, text and the rest go on to evalConst.
        if ((ta == Type::Real || ta == Type::Int) && (tb == Type::Real || tb == Type::Int)) {
            const double x = ta == Type::Real ? a.rawReal() : static_cast<double>(a.rawInt());
            const double y = tb == Type::Real ? b.rawReal() : static_cast<double>(b.rawInt());
            switch (n->op) {
            case Op::Add: return Value(x + y);
            case Op::Sub: return Value(x - y);
            case Op::Mul: return Value(x * y);
            case Op::Lt: return Value(x < y);
            case Op::Le: return Value(x <= y);
            case Op::Gt: return Value(x > y);
            case Op::Ge: return Value(x >= y);
            case Op::Eq: return Value(x == y);
            default: return Value(x != y);
            }
        }
        return evalConst(n->op, a, b);
    }
    case Op::FDiv: {
        const Value a = eval(n->kids[0]);
        const Value b = eval(n->kids[1]);
        const Type ta = a.type(), tb = b.type();
        // Two Ints also divide as doubles: 7 / 2 gives 3.5. The integer quotient is IntDiv.
        if ((ta == Type::Real || ta == Type::Int) && (tb == Type::Real || tb == Type::Int)) {
            const double y = tb == Type::Real ? b.rawReal() : static_cast<double>(b.rawInt());
            if (y == 0)
                divByZero();
            return Value((ta == Type::Real ? a.rawReal() : static_cast<double>(a.rawInt())) / y);
        }
        return evalConst(Op::FDiv, a, b);
    }
    // Both sides are evaluated here, even for And and Or; only AndThen and OrElse may skip the
    // right one.
    case Op::IntDiv:
    case Op::Mod:
    case Op::And:
    case Op::Or:
    case Op::Xor:
    case Op::Shl:
    case Op::Shr: return evalConst(n->op, eval(n->kids[0]), eval(n->kids[1]));
    // The set is passed as a node, not a value, so that inSet can test a literal without building
    // an array.
    case Op::In: return Value(inSet(eval(n->kids[0]), n->kids[1]));
    // nil and non-objects answer false instead of raising an error.
    case Op::Is: {
        const Value v = eval(n->kids[0]);
        if (v.type() != Type::Object || !v.toObject())
            return Value(false);
        return Value(v.toObject()->classInfo()->inheritsFrom(n->cls->name));
    }
    case Op::Index: return index(n);
    case Op::Member: return member(n);
    case Op::MethodCall: return methodCall(n);
    case Op::ClassRef: throw ScriptError(QStringLiteral("Класс %1 не является значением").arg(n->cls->name));
    // The constructor may come from a parent class, so it is told which class to build through its
    // first argument.
    case Op::Construct: {
        std::vector<Value> args;
        for (const Node* k : n->kids)
            args.push_back(eval(k));
        Args a(args, this);
        const Constructor* c = n->cls->findConstructor();
        return Value((*c)(*n->cls, a));
    }
    case Op::CallNative: return callNative(n);
    case Op::CallScript: return callScript(n);
    case Op::ArrayLit: {
        auto arr = std::make_shared<ArrayData>();
        for (const Node* k : n->kids) {
            if (k->op == Op::Range) {
                // A range is expanded to its integers: [1, 3..5] becomes the four items 1, 3, 4
                // and 5. A range whose low end exceeds its high end adds nothing.
                const std::int64_t lo = eval(k->kids[0]).toInt(), hi = eval(k->kids[1]).toInt();
                for (std::int64_t i = lo; i <= hi; ++i)
                    arr->items.push_back(Value(static_cast<long long>(i)));
            } else {
                arr->items.push_back(eval(k));
            }
        }
        return Value::fromArray(arr);
    }
    case Op::Convert: {
        const Value v = eval(n->kids[0]);
        if (n->st == Type::Object)
            return v;
        // A Char becomes its character code, so 'A' gives 65. The general conversion is bypassed
        // for this pair, and an empty Char gives 0.
        if (n->st == Type::Int && v.type() == Type::Char)
            return Value(static_cast<long long>(v.rawString().isEmpty() ? 0 : v.rawString()[0].unicode()));
        return v.convertedTo(n->st);
    }
    default: throw ScriptError(QStringLiteral("Недопустимое выражение"));
    }
}

// For a literal set, elements are evaluated one at a time up to the first match, and those after
// it are not evaluated. A range costs two comparisons however wide it is, and includes both ends,
// so 2.5 lies in [1..3]. Any other set expression must give an array, which is searched item by
// item.
bool Interpreter::inSet(const Value& v, const Node* set)
{
    if (set->op == Op::ArrayLit) {
        for (const Node* k : set->kids) {
            if (k->op == Op::Range) {
                if (compareValues(v, eval(k->kids[0])) >= 0 && compareValues(v, eval(k->kids[1])) <= 0)
                    return true;
            } else if (equalValues(v, eval(k))) {
                return true;
            }
        }
        return false;
    }
    const Value s = eval(set);
    for (const Value& item : s.toArray()->items)
        if (equalValues(v, item))
            return true;
    return false;
}

// Reads base[i]. The local base keeps the string, array or object alive while the index
// expressions run, even if they change the variable it came from.
Value Interpreter::index(const Node* n)
{
    const Value base = eval(n->kids[0]);
    switch (base.type()) {
    case Type::String:
    case Type::Char: {
        const std::int64_t i = eval(n->kids[1]).toInt();
        const QString& s = base.rawString();
        // String positions start at 1, so 0 is out of range and the last valid index equals the
        // length.
        if (i < 1 || i > s.size())
            throw ScriptError(QStringLiteral("Индекс %1 вне границ строки").arg(i));
        return Value::fromChar(s[static_cast<qsizetype>(i - 1)]);
    }
    case Type::Array: {
        const auto& a = base.toArray();
        // The index is turned into an offset from the array's low bound: with a low bound of 5,
        // index 6 is offset 1. The error message adds the bound back to show the script's own
        // number.
        const std::int64_t i = eval(n->kids[1]).toInt() - a->low;
        if (i < 0 || i >= static_cast<std::int64_t>(a->items.size()))
            throw ScriptError(QStringLiteral("Индекс %1 вне границ массива").arg(i + a->low));
        return a->items[static_cast<std::size_t>(i)];
    }
    // Null shares the object branch so that objectOf can report it as nil.
    case Type::Object:
    case Type::Null: {
        Object& o = objectOf(base);
        const PropertyInfo* p = o.classInfo()->findDefaultProperty();
        if (!p)
            throw ScriptError(QStringLiteral("У класса %1 нет свойства по умолчанию").arg(o.classInfo()->name));
        if (o.freed())
            throw ScriptError(QStringLiteral("Объект уже освобожден"));
        std::vector<Value> idx;
        for (std::size_t k = 1; k < n->kids.size(); ++k)
            idx.push_back(eval(n->kids[k]));
        Args a(idx, this);
        return p->get(o, a);
    }
    default: throw ScriptError(QStringLiteral("Ожидается массив"));
    }
}

// Handles obj.Name without an argument list. Names are matched in lower case, and a property wins
// over a method of the same name.
Value Interpreter::member(const Node* n)
{
    const Value base = eval(n->kids[0]);
    Object& o = objectOf(base);
    // free and classname come before the freed test, so they also work on a freed object; a second
    // free does nothing.
    if (n->name == QLatin1String("free")) {
        o.free();
        return Value();
    }
    if (n->name == QLatin1String("classname"))
        return Value(o.classInfo()->name);
    if (o.freed())
        throw ScriptError(QStringLiteral("Объект уже освобожден"));
    // Children after the first are the indices of an indexed property; a plain one gets an empty
    // list.
    if (const PropertyInfo* p = o.classInfo()->findProperty(n->name)) {
        std::vector<Value> idx;
        for (std::size_t k = 1; k < n->kids.size(); ++k)
            idx.push_back(eval(n->kids[k]));
        Args a(idx, this);
        if (!p->get)
            throw ScriptError(QStringLiteral("Свойство '%1' только для записи").arg(n->name));
        return p->get(o, a);
    }
    // A method may be named without parentheses, but only if it needs no arguments.
    if (const MethodInfo* m = o.classInfo()->findMethod(n->name)) {
        if (m->minArgs > 0)
            throw ScriptError(QStringLiteral("Недостаточно параметров для '%1'").arg(n->name));
        std::vector<Value> none;
        Args a(none, this);
        return m->call(o, a);
    }
    throw ScriptError(QStringLiteral("Неизвестный член '%1' класса %2").arg(n->name, o.classInfo()->name));
}

Value Interpreter::methodCall(const Node* n)
{
    // Keeping the value here holds the object in memory for the whole call, even if the method
    // drops the script's other references to it.
    const Value base = eval(n->kids[0]);
    Object& o = objectOf(base);
    if (n->name == QLatin1String("free")) {
        o.free();
        return Value();
    }
    if (o.freed())
        throw ScriptError(QStringLiteral("Объект уже освобожден"));
    const MethodInfo* m = o.classInfo()->findMethod(n->name);
    if (!m)
        throw ScriptError(QStringLiteral("Неизвестный метод '%1' класса %2").arg(n->name, o.classInfo()->name));
    std::vector<Value> args;
    for (std::size_t k = 1; k < n->kids.size(); ++k)
        args.push_back(eval(n->kids[k]));
    // A negative maximum means that any number of arguments is accepted.
    if (static_cast<int>(args.size()) < m->minArgs || (m->maxArgs >= 0 && static_cast<int>(args.size()) > m->maxArgs))
        throw ScriptError(QStringLiteral("Неверное число параметров для '%1'").arg(n->name));
    Args a(args, this);
    Value r = m->call(o, a);
    // Changed var arguments are written back after the method returns normally. Child 0 is the
    // object, so argument i belongs to child i + 1.
    for (std::size_t i = 0; i < args.size() && i < m->byRef.size(); ++i)
        if (m->byRef[i])
            assign(n->kids[i + 1], args[i]);
    return r;
}

// Calls a host function. The host works on the local vector, and its changes to var arguments
// reach the script's variables only through the write-back below. There is no object child here,
// so argument i is child i.
Value Interpreter::callNative(const Node* n)
{
    std::vector<Value> args;
    args.reserve(n->kids.size());
    for (const Node* k : n->kids)
        args.push_back(eval(k));
    Args a(args, this);
    Value r = n->fn->call(a);
    for (std::size_t i = 0; i < args.size() && i < n->byRef.size(); ++i)
        if (n->byRef[i])
            assign(n->kids[i], args[i]);
    return r;
}

Value Interpreter::callScript(const Node* n)
{
    std::vector<Value> args;
    args.reserve(n->kids.size());
    for (const Node* k : n->kids)
        args.push_back(eval(k));
    // The statements of the routine overwrite the current position. It is put back so that a later
    // error in the calling statement reports the caller's line. If the routine throws, this is
    // skipped and the position stays where the error arose.
    const int line = m_line, col = m_col;
    Value r = callRoutine(n->slot, args);
    m_line = line;
    m_col = col;
    for (std::size_t i = 0; i < args.size() && i < n->byRef.size(); ++i)
        if (n->byRef[i])
            assign(n->kids[i], args[i]);
    return r;
}

// Stores a value in whatever the target node denotes. Index expressions of the target are
// evaluated here, hence after the right side of an assignment. It also serves the write-back of
// var arguments, so those must be assignable expressions.
void Interpreter::assign(const Node* target, Value v)
{
    switch (target->op) {
    case Op::Local:
    case Op::Outer:
    case Op::Global: {
        const Type t = target->st;
        if (t != Type::Variant && t != Type::Array && v.type() != t)
            v = v.convertedTo(t);
        // Checked before the store, so a value out of range leaves the variable as it was.
        checkIntRange(target->range, v);
        slotRef(target) = std::move(v);
        return;
    }
    case Op::HostVar:
        if (!target->hv->set)
            throw ScriptError(QStringLiteral("Переменной '%1' нельзя присвоить значение").arg(target->hv->name));
        target->hv->set(target->hv->type == Type::Variant ? v : v.convertedTo(target->hv->type));
        return;
    case Op::Index: {
        const Node* baseNode = target->kids[0];
        Value base = eval(baseNode);
        switch (base.type()) {
        case Type::String:
        case Type::Char: {
            const std::int64_t i = eval(target->kids[1]).toInt();
            // A character is replaced in a copy, and the whole string is then assigned to the base
            // expression. With s = 'cat', s[1] := 'h' builds 'hat' and stores it in s. The
            // recursion lets the base be a property or an array element too, and applies the rules
            // of that target.
            QString s = base.rawString();
            if (i < 1 || i > s.size())
                throw ScriptError(QStringLiteral("Индекс %1 вне границ строки").arg(i));
            const QString c = v.toString();
            // Only the first character of the value is used; an empty text writes the character
            // with code 0.
            s[static_cast<qsizetype>(i - 1)] = c.isEmpty() ? QChar(0) : c[0];
            assign(baseNode, Value(s));
            return;
        }
        case Type::Array: {
            const auto& a = base.toArray();
            const std::int64_t i = eval(target->kids[1]).toInt() - a->low;
            if (i < 0 || i >= static_cast<std::int64_t>(a->items.size()))
                throw ScriptError(QStringLiteral("Индекс %1 вне границ массива").arg(i + a->low));
            // The evaluated base shares its items with the variable, so writing through it is
            // enough and no assignment back to the base node is needed, unlike for strings.
            a->items[static_cast<std::size_t>(i)] =
                a->elementType == Type::Variant || a->elementType == Type::Array ? v : v.convertedTo(a->elementType);
            return;
        }
        // Null and non-object values come here as well, and objectOf raises the fitting error for
        // them.
        default: {
            Object& o = objectOf(base);
            const PropertyInfo* p = o.classInfo()->findDefaultProperty();
            if (!p || !p->set)
                throw ScriptError(QStringLiteral("Свойство нельзя изменить"));
            if (o.freed())
                throw ScriptError(QStringLiteral("Объект уже освобожден"));
            std::vector<Value> idx;
            for (std::size_t k = 1; k < target->kids.size(); ++k)
                idx.push_back(eval(target->kids[k]));
            Args a(idx, this);
            p->set(o, a, v);
            return;
        }
        }
    }
    case Op::Member: {
        // The value holds the object: a property that makes a new object (Page1 of
        // Report.Page1.Memo1.Text := ...) gives its only reference.
        const Value base = eval(target->kids[0]);
        Object& o = objectOf(base);
        if (o.freed())
            throw ScriptError(QStringLiteral("Объект уже освобожден"));
        const PropertyInfo* p = o.classInfo()->findProperty(target->name);
        if (!p || !p->set)
            throw ScriptError(QStringLiteral("Свойство '%1' нельзя изменить").arg(target->name));
        std::vector<Value> idx;
        for (std::size_t k = 1; k < target->kids.size(); ++k)
            idx.push_back(eval(target->kids[k]));
        Args a(idx, this);
        // The setter receives the value already converted to the property's declared type; a
        // Variant property gets it as it is.
        p->set(o, a, p->type == Type::Variant ? v : v.convertedTo(p->type));
        return;
    }
    default: throw ScriptError(QStringLiteral("Левая часть не может быть присвоена"));
    }
}

// Runs one statement and tells the enclosing one how it ended. Loops use up Break and Continue,
// blocks stop at any result but Normal and pass it on, and Exit rises to callRoutine or runMain,
// which end there. A null node is an empty statement, such as an absent else part.
Interpreter::Flow Interpreter::exec(const Node* n)
{
    if (!n)
        return Flow::Normal;
    checkStack();
    if (++m_steps >= m_nextCheck)
        checkBudget();
    // A block leaves the position alone, so an error is reported at the statement being run and
    // not at the start of its block.
    if (n->op != Op::Block) {
        m_line = n->line;
        m_col = n->col;
    }
    switch (n->op) {
    case Op::Block:
        for (const Node* k : n->kids) {
            const Flow f = exec(k);
            if (f != Flow::Normal)
                return f;
        }
        return Flow::Normal;
    case Op::Assign: assign(n->kids[0], eval(n->kids[1])); return Flow::Normal;
    case Op::Append: {
        // The operands first, as s := s + ... would read them; then the variable grows in
        // place, so a loop of appends costs the length of the result, not its square.
        QString tail;
        for (std::size_t k = 1; k < n->kids.size(); ++k)
            tail += eval(n->kids[k]).toString();
        // The slot is looked up after the operands are evaluated, as they may call routines that
        // change the same variable.
        Value& slot = slotRef(n->kids[0]);
        // Only a String can grow in place; a slot of another type is first turned into text and
        // becomes a String.
        if (slot.type() == Type::String)
            slot.appendText(tail);
        else
            slot = Value(slot.toString() + tail);
        return Flow::Normal;
    }
    case Op::ExprStmt: eval(n->kids[0]); return Flow::Normal;
    case Op::If:
        if (eval(n->kids[0]).toBool())
            return exec(n->kids[1]);
        return exec(n->kids[2]);
    case Op::While:
        while (eval(n->kids[0]).toBool()) {
            // Continue needs no test of its own: it has already ended the body, and the loop goes
            // on to its condition.
            const Flow f = exec(n->kids[1]);
            if (f == Flow::Break)
                break;
            if (f == Flow::Exit)
                return f;
            // A null body returns from exec before the step is counted, so the turn is counted
            // here. Otherwise an endless loop with no body would never reach the budget check.
            if (!n->kids[1] && ++m_steps >= m_nextCheck)
                checkBudget();
        }
        return Flow::Normal;
    case Op::Repeat:
        while (true) {
            const Flow f = exec(n->kids[0]);
            if (f == Flow::Break)
                break;
            if (f == Flow::Exit)
                return f;
            // The condition is tested after the body, which therefore runs at least once, and a
            // true value ends the loop. Continue leads here as well.
            if (eval(n->kids[1]).toBool())
                break;
        }
        return Flow::Normal;
    case Op::ForTo:
    case Op::ForDownto: {
        const Node* var = n->kids[0];
        const bool isChar = var->st == Type::Char;
        // Maps a bound to an integer, characters by their code, so a loop from 'a' to 'c' counts
        // 97, 98, 99 and turns each back into a character.
        auto ord = [isChar](const Value& v) -> std::int64_t {
            if (isChar || v.type() == Type::Char)
                return v.rawString().isEmpty() ? 0 : v.rawString()[0].unicode();
            return v.toInt();
        };
        // Both bounds are evaluated once, before the first turn; changes the body makes to them
        // have no effect on the number of turns.
        const std::int64_t from = ord(eval(n->kids[1]));
        const std::int64_t to = ord(eval(n->kids[2]));
        const std::int64_t step = n->op == Op::ForTo ? 1 : -1;
        if ((step > 0 && from > to) || (step < 0 && from < to))
            return Flow::Normal;
        // The counter is separate from the script's variable, which is overwritten on each turn,
        // so assigning to it in the body does not shift the loop. The test for the last value
        // comes before the step, so the counter never passes the bound and cannot overflow when
        // the bound is the largest integer.
        for (std::int64_t i = from;; i += step) {
            Value& slot = slotRef(var);
            slot = isChar ? Value::fromChar(QChar(static_cast<char16_t>(i))) : Value(static_cast<long long>(i));
            const Flow f = exec(n->kids[3]);
            if (f == Flow::Break)
                break;
            if (f == Flow::Exit)
                return f;
            if (!n->kids[3] && ++m_steps >= m_nextCheck)
                checkBudget();
            if (i == to)
                break;
        }
        return Flow::Normal;
    }
    case Op::Case: return caseStmt(n);
    case Op::TryExcept: return tryExcept(n);
    case Op::TryFinally: return tryFinally(n);
    case Op::Raise: {
        // A raise without an operand throws again the exception of the innermost handler in
        // progress, which is the top of m_handling.
        if (n->kids.empty()) {
            if (m_handling.empty())
                throw ScriptError(QStringLiteral("Нет обрабатываемого исключения"));
            throw ScriptThrow{m_handling.back(), n->line, n->col};
        }
        Value e = eval(n->kids[0]);
        if (e.type() != Type::Object || !e.toObject())
            throw ScriptError(QStringLiteral("raise ожидает объект исключения"));
        throw ScriptThrow{e, n->line, n->col};
    }
    case Op::Break: return Flow::Break;
    case Op::Continue: return Flow::Continue;
    // An exit with a value stores it in the slot of the current frame given by the node before
    // leaving.
    case Op::Exit:
        if (!n->kids.empty())
            (*m_frame)[static_cast<std::size_t>(n->slot)] = eval(n->kids[0]);
        return Flow::Exit;
    // The children before the last are run first for their effects; the last is the body, and its
    // Flow is the result.
    case Op::With: {
        for (std::size_t k = 0; k + 1 < n->kids.size(); ++k)
            exec(n->kids[k]);
        return exec(n->kids.back());
    }
    case Op::Nop: return Flow::Normal;
    default: throw ScriptError(QStringLiteral("Недопустимый оператор"));
    }
}

// The children are the selector, the branches and, last, the else part, which may be null. In a
// branch the labels come first and the statement last. The first matching label decides, and no
// other branch runs.
Interpreter::Flow Interpreter::caseStmt(const Node* n)
{
    const Value sel = eval(n->kids[0]);
    for (std::size_t b = 1; b + 1 < n->kids.size(); ++b) {
        const Node* branch = n->kids[b];
        for (std::size_t l = 0; l + 1 < branch->kids.size(); ++l) {
            const Node* label = branch->kids[l];
            // Labels are constants, read from the node without eval. A range includes both ends: 5
            // matches 3..5.
            const bool hit = label->op == Op::Range
                                 ? compareValues(sel, label->kids[0]->k) >= 0 && compareValues(sel, label->kids[1]->k) <= 0
                                 : equalValues(sel, label->k);
            if (hit)
                return exec(branch->kids.back());
        }
    }
    return exec(n->kids.back());
}

// Turns whatever the body threw into one exception value and then looks for a handler. AbortRun is
// passed on untouched so that a stop cannot be caught. RunError must be caught before its base
// ScriptError, or a stop in an inner run would look like an ordinary error. Handlers run after the
// try block, so what they throw goes to the next try outside.
Interpreter::Flow Interpreter::tryExcept(const Node* n)
{
    Value exc;
    try {
        return exec(n->kids[0]);
    } catch (const ScriptThrow& t) {
        exc = t.exception;
    } catch (const AbortRun&) {
        throw;
    } catch (const RunError& e) {
        // A stopped run inside a host call (a script run from the script) stops this one too.
        if (e.aborted())
            throw AbortRun{m_line, e.message()};
        exc = makeException(e.message());
    } catch (const ScriptError& e) {
        exc = makeException(e.message());
    } catch (const std::exception& e) {
        exc = makeException(QString::fromUtf8(e.what()));
    }
    const Object* eo = exc.toObject().get();
    for (std::size_t h = 1; h < n->kids.size(); ++h) {
        const Node* handler = n->kids[h];
        // A handler without a class accepts any exception. The first match wins, so a handler for
        // a base class hides later ones for its descendants.
        if (handler->cls && !(eo && eo->classInfo()->inheritsFrom(handler->cls->name)))
            continue;
        if (handler->slot >= 0) {
            // The flag in the handler's constant tells whether its variable lives in the current
            // frame or among the globals. A negative slot means the handler names no variable.
            if (handler->k.rawBool())
                (*m_frame)[static_cast<std::size_t>(handler->slot)] = exc;
            else
                m_globals[static_cast<std::size_t>(handler->slot)] = exc;
        }
        // Makes the exception available to a bare raise while the handler runs. Pop removes it
        // even if the handler throws, so an outer handler finds its own exception on top again.
        m_handling.push_back(exc);
        struct Pop {
            std::vector<Value>& v;
            ~Pop() { v.pop_back(); }
        } pop{m_handling};
        return exec(handler->kids[0]);
    }
    // With no match the exception goes on as a ScriptThrow, even if it began as a host error, at
    // the position of the last statement started.
    throw ScriptThrow{exc, m_line, m_col};
}

Interpreter::Flow Interpreter::tryFinally(const Node* n)
{
    Flow f;
    try {
        f = exec(n->kids[0]);
    } catch (...) {
        // The pending exception goes on after the finally part; if that part throws, its exception
        // takes the place of the pending one.
        exec(n->kids[1]);
        throw;
    }
    const Flow g = exec(n->kids[1]);
    // A break, continue or exit in the finally part overrides the outcome of the body; otherwise
    // the body's own outcome, such as an exit, takes effect now.
    return g != Flow::Normal ? g : f;
}

} // namespace kit::script
