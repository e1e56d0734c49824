// The parser: reads the tokens once, checks names and types, and builds the compiled tree.
#include "kit/script/interpreter.h"
#include "kit/script/lexer.h"
#include "kit/script/program.h"
#include "kit/text/codepage.h"

namespace kit::script {

// Turns script text into a tree of typed nodes in one pass over the tokens, with helpers for type
// names, integer ranges, starting values and routine headings. compileProgram and
// compileExpression each run a Parser over a fresh Program. Its methods descend from declarations
// through statements to expressions, resolve names to slots as they meet them, so a name must be
// declared before its use, and fold constants on the way. Scope tables, the current routine and
// the stack of with objects are shared state that the methods save and restore around nested
// constructs. The first error ends the compilation with an exception.
std::optional<Type> builtinType(const QString& n)
{
    // Keys are in lower case, so the caller passes the lower-case form of the name. Many names
    // fall together here: Byte, Integer and Int64 are one Type::Int, and the difference in width
    // is kept apart as an IntRange.
    static const QHash<QString, Type> types = {
        {"integer", Type::Int}, {"int64", Type::Int}, {"longint", Type::Int}, {"cardinal", Type::Int},
        {"word", Type::Int}, {"byte", Type::Int}, {"smallint", Type::Int}, {"shortint", Type::Int},
        {"longword", Type::Int}, {"real", Type::Real}, {"double", Type::Real}, {"extended", Type::Real},
        {"single", Type::Real}, {"currency", Type::Currency}, {"boolean", Type::Bool}, {"string", Type::String},
        {"ansistring", Type::String}, {"widestring", Type::String}, {"shortstring", Type::String},
        {"char", Type::Char}, {"ansichar", Type::Char}, {"widechar", Type::Char}, {"tdatetime", Type::DateTime},
        {"tdate", Type::DateTime}, {"ttime", Type::DateTime}, {"variant", Type::Variant},
        {"olevariant", Type::Variant}, {"pointer", Type::Variant}};
    const auto it = types.constFind(n);
    if (it == types.constEnd())
        return std::nullopt;
    return it.value();
}

// Gives the width that builtinType drops. Int64 is not in the table, nor is a type that is not an
// integer; both come back as nullopt, which typeSpec turns into IntRange::None, meaning no limit
// to check.
std::optional<IntRange> builtinIntRange(const QString& n)
{
    static const QHash<QString, IntRange> ranges = {
        {"integer", IntRange::Integer}, {"longint", IntRange::Integer}, {"cardinal", IntRange::Cardinal},
        {"longword", IntRange::Cardinal}, {"smallint", IntRange::SmallInt}, {"word", IntRange::Word},
        {"shortint", IntRange::ShortInt}, {"byte", IntRange::Byte}};
    const auto it = ranges.constFind(n);
    if (it == ranges.constEnd())
        return std::nullopt;
    return it.value();
}

namespace {

// Both bounds are inclusive and held in 64 bits, so that Cardinal's 4294967295 fits beside
// Integer's -2147483648. The name is the one shown in the range error.
struct RangeInfo {
    std::int64_t low, high;
    const char* name;
};

RangeInfo rangeInfo(IntRange r)
{
    switch (r) {
    case IntRange::Integer: return {INT32_MIN, INT32_MAX, "Integer"};
    case IntRange::Cardinal: return {0, UINT32_MAX, "Cardinal"};
    case IntRange::SmallInt: return {INT16_MIN, INT16_MAX, "SmallInt"};
    case IntRange::Word: return {0, UINT16_MAX, "Word"};
    case IntRange::ShortInt: return {INT8_MIN, INT8_MAX, "ShortInt"};
    case IntRange::Byte: return {0, UINT8_MAX, "Byte"};
    case IntRange::None: break;
    }
    return {INT64_MIN, INT64_MAX, "Int64"};
}

} // namespace

// Throws ScriptError when an integer does not fit the declared width: for Byte, 255 passes and 300
// or -1 is refused. A value of another type passes untouched, for instance one held in a place
// without a declared width.
void checkIntRange(IntRange range, const Value& v)
{
    if (range == IntRange::None || v.type() != Type::Int)
        return;
    const RangeInfo r = rangeInfo(range);
    if (v.rawInt() < r.low || v.rawInt() > r.high)
        throw ScriptError(QStringLiteral("Значение %1 вне диапазона типа %2").arg(v.rawInt()).arg(QLatin1String(r.name)));
}

// High(T) and Low(T) of an ordinal type named by the script.
static std::optional<Value> typeBound(const QString& lowerName, bool high)
{
    // The sized integer types share the table used by the range check, so High(Word) gives 65535,
    // the same limit that checkIntRange enforces.
    if (auto r = builtinIntRange(lowerName)) {
        const RangeInfo info = rangeInfo(*r);
        return Value(static_cast<long long>(high ? info.high : info.low));
    }
    // Int64 has no entry in the range table, so its bounds are given here.
    if (lowerName == QLatin1String("int64"))
        return Value(static_cast<long long>(high ? INT64_MAX : INT64_MIN));
    // False is the low bound and True the high one, so the flag itself is the answer.
    if (lowerName == QLatin1String("boolean"))
        return Value(high);
    // A Char is bounded by the single-byte code page: its high value is what byte 255 decodes to
    // in Windows-1251, not U+FFFF. WideChar below takes the full 16-bit range.
    if (lowerName == QLatin1String("char") || lowerName == QLatin1String("ansichar"))
        return high ? Value::fromChar(QChar(kit::decodeByte(kit::Codepage::Windows1251, 255))) : Value::fromChar(QChar(0));
    if (lowerName == QLatin1String("widechar"))
        return Value::fromChar(QChar(static_cast<char16_t>(high ? 0xFFFF : 0)));
    return std::nullopt;
}

// Builds the value a variable holds before its first assignment. For an array a new ArrayData is
// made on each call, so two variables initialised from the same SlotInit do not share their
// elements.
Value initialValue(const SlotInit& s)
{
    if (s.isArray) {
        auto a = std::make_shared<ArrayData>();
        a->elementType = s.elem;
        // A dynamic array starts with no items. A fixed one is filled at once: array[1..10] gets
        // low = 1 and 10 - 1 + 1 = 10 items, while reversed bounds such as [5..4] give 0 items.
        if (!s.dynamic) {
            a->low = s.low;
            // The elements get their value by a recursive call with a plain, non-array SlotInit of
            // the element type, so an array of Integer is filled with 0 and an array of String
            // with empty strings.
            SlotInit e;
            e.type = s.elem;
            a->items.assign(static_cast<std::size_t>(std::max<std::int64_t>(0, s.high - s.low + 1)), initialValue(e));
        }
        return Value::fromArray(a);
    }
    switch (s.type) {
    case Type::Int: return Value(0);
    case Type::Real: return Value(0.0);
    case Type::Currency: return Value::fromCurrencyUnits(0);
    case Type::Bool: return Value(false);
    case Type::String: return Value(QString());
    case Type::Char: return Value::fromChar(QChar(0));
    case Type::DateTime: return Value::fromDateTime(0);
    case Type::Object: return Value::nil();
    // Variants end here, as do elements that are arrays themselves: they start as an empty Value.
    default: return Value();
    }
}

namespace {

// Dates count as numbers, which is what lets a script add days to a date or assign a number to a
// date variable. Char and Boolean do not count.
bool isNumeric(Type t)
{
    return t == Type::Int || t == Type::Real || t == Type::Currency || t == Type::DateTime;
}

// What a name means to the parser. The kind decides which fields matter: slot is an index into the
// frame for a Local, into Program::globals for a Global and into Program::routines for a Routine,
// while a Const carries its value.
struct Sym {
    enum Kind { Local, Global, Const, Routine };
    Kind kind = Local;
    explicit Sym(Kind k = Local) : kind(k) {}
    int slot = -1;
    int level = 0;   // a local of an enclosing routine: its lexical level (0: this routine's own)
    SlotInit type;
    Value value;
};

// One object opened by a with statement. It lives in a hidden slot, in the routine's frame if
// local is set and among the globals otherwise. cls is null when the class is not known at compile
// time, and such entries are tried last in name lookup.
struct WithEntry {
    int slot;
    bool local;
    const ClassInfo* cls;
};

// Recursive descent with one token of current position, m_i, that moves forward and is not set
// back; where a choice needs more, peek looks ahead. Nodes are made through the Program passed in,
// which receives the result as it grows.
class Parser {
public:
    Parser(const QString& text, const Script& script, const GlobalUnit* unit, Program& prog)
        : m_script(script), m_unit(unit), m_p(prog)
    {
        try {
            // The whole text is split before parsing starts, so a lexical error anywhere is
            // reported ahead of a syntax error in an earlier line. It is rethrown as CompileError,
            // which gives callers one exception type with a position.
            m_t = tokenize(text);
        } catch (const LexError& e) {
            throw CompileError{e.message, e.line, e.col};
        }
    }

    // Parses a whole script. The program name and the uses list are read for their syntax and then
    // dropped. A text with declarations alone is accepted and leaves main unset; once there is a
    // main block, it may end with the text or with a dot, and what follows the dot is not read.
    void program()
    {
        if (is(Tok::KwProgram)) {
            next();
            expectIdent();
            expect(Tok::Semi);
        }
        if (is(Tok::KwUses)) {
            next();
            do
                expectIdent();
            while (accept(Tok::Comma));
            expect(Tok::Semi);
        }
        declarations(true);
        if (is(Tok::KwBegin)) {
            m_p.main = compound();
            if (!is(Tok::End))
                expect(Tok::Dot);
        } else if (!is(Tok::End)) {
            error(QStringLiteral("Ожидается 'begin'"));
        }
        // A forward heading leaves its routine with defined = false until the body is met. Calls
        // to it have already been compiled against its index, so a heading that got no body must
        // stop the compilation here.
        for (const Routine& r : m_p.routines)
            if (!r.defined)
                throw CompileError{QStringLiteral("Не описана подпрограмма '%1'").arg(r.name), r.line, 1};
    }

    // The expression has to use up the whole text: in "1 2" the parser stops before the 2 and
    // reports it. allowLate makes designator keep an unknown name as a Late node instead of
    // refusing it.
    void expressionOnly(bool allowLate)
    {
        m_allowLate = allowLate;
        m_p.expression = expr();
        if (!is(Tok::End))
            error(QStringLiteral("Ожидается конец выражения"));
    }

    // Must run before the expression is parsed. The routines and globals are copied whole and in
    // the same order, so an index found here denotes the same routine or variable as in the script
    // it came from.
    void inheritGlobals(const Program& context)
    {
        // Names of the compiled script are visible to its expressions.
        for (auto it = context.routineIndex.begin(); it != context.routineIndex.end(); ++it) {
            Sym s{Sym::Routine};
            // The slot of a Routine symbol is its index in the routines vector, which is copied
            // unchanged below.
            s.slot = it.value();
            m_globals.insert(it.key(), s);
        }
        // The script's global variables and constants too: a report memo prints them.
        for (auto it = context.globalIndex.begin(); it != context.globalIndex.end(); ++it) {
            Sym s{Sym::Global};
            s.slot = it.value();
            s.type = context.globals[static_cast<std::size_t>(it.value())];
            m_globals.insert(it.key(), s);
        }
        for (auto it = context.constIndex.begin(); it != context.constIndex.end(); ++it) {
            Sym s{Sym::Const};
            s.value = it.value();
            m_globals.insert(it.key(), s);
        }
        m_p.routines = context.routines;
        m_p.routineIndex = context.routineIndex;
        m_p.globals = context.globals;
        m_p.globalIndex = context.globalIndex;
        m_p.constIndex = context.constIndex;
    }
    // Keeps the names of the global variables and constants for the expressions compiled later.
    void recordGlobalNames()
    {
        for (auto it = m_globals.begin(); it != m_globals.end(); ++it) {
            if (it.value().kind == Sym::Global)
                m_p.globalIndex.insert(it.key(), it.value().slot);
            else if (it.value().kind == Sym::Const)
                m_p.constIndex.insert(it.key(), it.value().value);
        }
    }
    void setGlobalNames(const QHash<QString, Sym>& names) { m_globals = names; }
    const QHash<QString, Sym>& globalNames() const { return m_globals; }

private:
    // --- tokens ---------------------------------------------------------------------------
    const Token& cur() const { return m_t[m_i]; }
    // Looking past the end gives the last token again, so a look-ahead near the end of the text
    // needs no check by its caller.
    const Token& peek(int k = 1) const { return m_t[std::min(m_i + k, m_t.size() - 1)]; }
    bool is(Tok k) const { return cur().kind == k; }
    // Stays on the last token once it is reached. The cursor thus remains valid, and a construct
    // cut short runs into an error at the end of the text.
    void next()
    {
        if (m_i + 1 < m_t.size())
            ++m_i;
    }
    bool accept(Tok k)
    {
        if (!is(k))
            return false;
        next();
        return true;
    }
    [[noreturn]] void error(const QString& message) const { throw CompileError{message, cur().line, cur().col}; }
    // Reports at a node instead of the current token. Types are known only after an operand has
    // been parsed, when the cursor is already past it.
    [[noreturn]] void errorAt(const Node* n, const QString& message) const
    {
        throw CompileError{message, n->line, n->col};
    }
    void expect(Tok k)
    {
        if (!is(k)) {
            // A missing ';' is reported where it belongs: after the previous token.
            if (k == Tok::Semi && m_i > 0) {
                const Token& prev = m_t[m_i - 1];
                const int len = prev.kind == Tok::Ident ? static_cast<int>(prev.text.size()) : 1;
                throw CompileError{QStringLiteral("Ожидается ';'"), prev.line, prev.col + len};
            }
            error(QStringLiteral("Ожидается %1").arg(tokenText(k)));
        }
        next();
    }
    // Returns the lower-case form, the one used as key in the scope tables. A caller that needs
    // the spelling for a message copies the token before calling.
    QString expectIdent()
    {
        if (!is(Tok::Ident))
            error(QStringLiteral("Ожидается идентификатор"));
        QString s = cur().lower;
        next();
        return s;
    }
    Node* make(Op op) { return m_p.make(op, cur().line, cur().col); }
    // The routine being compiled (only while m_routineIdx >= 0; the vector may grow meanwhile).
    Routine* routine() { return &m_p.routines[static_cast<std::size_t>(m_routineIdx)]; }

    // One level of nesting (a statement inside a statement, an operand inside an expression,
    // a type inside a type) for as long as it lives. Deeper text than MaxNesting is refused
    // where it goes too deep, long before the parser's own recursion could exhaust the stack.
    class Nest {
    public:
        // Guards the functions through which the recursion passes: statement, factor and typeSpec.
        // A parenthesised operand goes down through expr, simple and term back to factor, so
        // counting in factor is enough for expressions.
        explicit Nest(Parser& p) : m_p(p)
        {
            if (++m_p.m_nesting > MaxNesting) {
                // The destructor does not run for an object whose constructor throws, so the count
                // is taken back here by hand.
                --m_p.m_nesting;
                m_p.error(QStringLiteral("Слишком глубокая вложенность (больше %1 уровней)").arg(MaxNesting));
            }
        }
        ~Nest() { --m_p.m_nesting; }
        Nest(const Nest&) = delete;
        Nest& operator=(const Nest&) = delete;

    private:
        Parser& m_p;
    };
    // For nodes made after their parts have been parsed: the saved token keeps the position of the
    // operator or keyword, while cur() is already further on.
    Node* makeAt(Op op, const Token& t) { return m_p.make(op, t.line, t.col); }

    // --- declarations ---------------------------------------------------------------------
    void declarations(bool top)
    {
        // Const, var and routine sections may come in any order and repeat; the loop ends at the
        // first token that starts none of them. Program level and routine bodies share it, and
        // scopeFor decides where the names go.
        while (true) {
            if (is(Tok::KwConst)) {
                next();
                while (is(Tok::Ident))
                    constDecl();
            } else if (is(Tok::KwVar)) {
                next();
                while (is(Tok::Ident))
                    varDecl();
            } else if (is(Tok::KwProcedure) || is(Tok::KwFunction)) {
                (void)top;
                routineDecl();
            } else {
                return;
            }
        }
    }

    void constDecl()
    {
        const QString name = expectIdent();
        if (accept(Tok::Colon))
            typeSpec();
        expect(Tok::Eq);
        Node* e = expr();
        // fold has already reduced arithmetic on constants, so "2 * 3 + 1" arrives as a single
        // Const node of 7. Whatever is still another node, such as a variable or a call, is not
        // constant.
        if (e->op != Op::Const)
            errorAt(e, QStringLiteral("Ожидается постоянное выражение"));
        expect(Tok::Semi);
        Sym s{Sym::Const};
        s.value = e->k;
        s.type.type = e->st;
        scopeFor().insert(name, s);
    }

    // Reads a type and returns it as the description of a slot. Named types give a builtin type
    // with its integer range or an object type with its class; an array gives its bounds and the
    // type of its elements.
    SlotInit typeSpec()
    {
        Nest nest(*this);
        SlotInit s;
        if (accept(Tok::KwArray)) {
            s.isArray = true;
            s.type = Type::Array;
            if (accept(Tok::LBracket)) {
                // Bounds in brackets make the array fixed; without them dynamic keeps its default.
                // Both bounds must have folded to constants, because the number of items is
                // computed from them when the variable is created.
                s.dynamic = false;
                Node* lo = expr();
                expect(Tok::DotDot);
                Node* hi = expr();
                if (lo->op != Op::Const || hi->op != Op::Const)
                    errorAt(lo, QStringLiteral("Ожидается постоянное выражение"));
                s.low = lo->k.toInt();
                s.high = hi->k.toInt();
                expect(Tok::RBracket);
            }
            expect(Tok::KwOf);
            const SlotInit e = typeSpec();
            // Of the element type just the kind is kept. For "array of array of Integer" elem is
            // Type::Array, and the inner Integer is not recorded, which is why postfix types
            // deeper elements as Variant.
            s.elem = e.isArray ? Type::Array : e.type;
            return s;
        }
        if (!is(Tok::Ident))
            error(QStringLiteral("Ожидается тип"));
        const Token t = cur();
        next();
        // Builtin names are tried before classes, so a host class cannot take over a name such as
        // Integer.
        if (auto bt = builtinType(t.lower)) {
            s.type = *bt;
            s.range = builtinIntRange(t.lower).value_or(IntRange::None);
            // The length in brackets is parsed and dropped: string[20] is an ordinary string here.
            if (s.type == Type::String && accept(Tok::LBracket)) {   // string[20]
                expr();
                expect(Tok::RBracket);
            }
            return s;
        }
        if (const ClassInfo* c = findClass(t.lower)) {
            s.type = Type::Object;
            s.cls = c;
            return s;
        }
        throw CompileError{QStringLiteral("Неизвестный тип '%1'").arg(t.text), t.line, t.col};
    }

    void varDecl()
    {
        // The tokens are kept beside the names, as the type comes after the whole list and a
        // duplicate is reported at the name itself.
        std::vector<std::pair<QString, Token>> names;
        do {
            const Token t = cur();
            names.push_back({expectIdent(), t});
        } while (accept(Tok::Comma));
        expect(Tok::Colon);
        const SlotInit type = typeSpec();
        Node* init = nullptr;
        if (accept(Tok::Eq))
            init = expr();
        expect(Tok::Semi);
        for (const auto& [name, tok] : names) {
            if (scopeFor().contains(name))
                throw CompileError{QStringLiteral("Повторное описание '%1'").arg(tok.text), tok.line, tok.col};
            Sym s{m_routineIdx >= 0 ? Sym::Local : Sym::Global};
            s.type = type;
            s.slot = newSlot(type);
            scopeFor().insert(name, s);
            // An initialiser is parsed once and its node shared by the names of the list: "A, B:
            // Integer = 5" makes two assignments that refer to the same constant node.
            if (init) {
                checkAssignable(type.type, type.cls, init);
                // A routine's variable has to be set again on every call, so its initialiser
                // becomes an ordinary assignment that routineDecl puts in front of the body. A
                // global one is recorded by slot in globalInits.
                if (m_routineIdx >= 0) {
                    Node* target = m_p.make(Op::Local, tok.line, tok.col);
                    target->slot = s.slot;
                    target->st = type.type;
                    target->range = type.range;
                    Node* a = m_p.make(Op::Assign, tok.line, tok.col);
                    a->kids = {target, init};
                    m_localInits.push_back(a);
                } else {
                    m_p.globalInits.push_back({s.slot, init});
                }
            }
        }
    }

    // Appends a slot to the frame of the routine being compiled, or to the globals outside a
    // routine, and returns its index. Slots are not reused; with statements and exception handlers
    // take their hidden variables from here too.
    int newSlot(const SlotInit& type)
    {
        if (m_routineIdx >= 0) {
            routine()->frameSlots.push_back(type);
            return static_cast<int>(routine()->frameSlots.size()) - 1;
        }
        m_p.globals.push_back(type);
        return static_cast<int>(m_p.globals.size()) - 1;
    }

    // The scope that new declarations go into. Outside a routine this is the global table, and
    // that includes names introduced in the main block, such as a handler's variable.
    QHash<QString, Sym>& scopeFor() { return m_routineIdx >= 0 ? m_locals : m_globals; }

    // Compiles a heading and, unless it is a forward, the body. The heading is collected in local
    // tables first, because the scope of the enclosing routine is still the current one until the
    // body starts.
    void routineDecl()
    {
        const bool isFunction = is(Tok::KwFunction);
        const int line = cur().line;
        next();
        const Token nameTok = cur();
        const QString name = expectIdent();
        Routine r;
        // The name keeps its spelling for messages; lookup goes by the lower-case name.
        r.name = nameTok.text;
        r.line = line;
        QHash<QString, Sym> params;
        std::vector<SlotInit> frameSlots;
        if (accept(Tok::LParen)) {
            if (!is(Tok::RParen)) {
                do {
                    bool byRef = false;
                    // var and out both pass by reference. const is read and has no further effect.
                    if (is(Tok::KwVar) || is(Tok::KwOut)) {
                        byRef = true;
                        next();
                    } else if (is(Tok::KwConst)) {
                        next();
                    }
                    std::vector<QString> group;
                    do
                        group.push_back(expectIdent());
                    while (accept(Tok::Comma));
                    SlotInit type;
                    if (accept(Tok::Colon))
                        type = typeSpec();
                    // The type follows the group of names, so it is applied to them afterwards.
                    // Slots are given in order of declaration, hence argument i of a call belongs
                    // to slot i. A group without a type keeps a default SlotInit.
                    for (const QString& g : group) {
                        Sym s{Sym::Local};
                        s.slot = static_cast<int>(frameSlots.size());
                        s.type = type;
                        params.insert(g, s);
                        frameSlots.push_back(type);
                        r.byRef.push_back(byRef);
                        r.paramTypes.push_back(type.isArray ? Type::Array : type.type);
                    }
                } while (accept(Tok::Semi));
            }
            expect(Tok::RParen);
        }
        // Taken before the result slot is added, so the result does not count as a parameter.
        r.paramCount = static_cast<int>(frameSlots.size());
        if (isFunction) {
            expect(Tok::Colon);
            const SlotInit rt = typeSpec();
            r.result = rt.isArray ? Type::Array : rt.type;
            r.resultClass = rt.cls;
            // The result is a local named "result" in the slot right after the parameters. In
            // "function F(A, B: Integer): Real" with a local C the slots are A = 0, B = 1, result
            // = 2 and C = 3. A procedure gets no such slot, and a resultSlot below zero is how
            // other methods recognise it.
            Sym s{Sym::Local};
            s.slot = static_cast<int>(frameSlots.size());
            s.type = rt;
            params.insert(QStringLiteral("result"), s);
            r.resultSlot = s.slot;
            frameSlots.push_back(rt);
        }
        expect(Tok::Semi);
        r.frameSlots = frameSlots;

        const bool nested = m_routineIdx >= 0;
        // Routines of the program itself have level 1, those declared inside them level 2.
        // findName computes the same numbers for outer variables.
        r.level = m_level + 1;
        int index;
        if (nested) {
            // A routine inside a routine: its name belongs to the enclosing routine's scope.
            const auto known = m_locals.constFind(name);
            // An existing name is acceptable in one case: a forward heading of the same routine
            // that has no body yet. Its index is then reused, so calls compiled since the forward
            // reach the body.
            if (known != m_locals.constEnd() && (known->kind != Sym::Routine || m_p.routines[known->slot].defined))
                throw CompileError{QStringLiteral("Повторное описание '%1'").arg(nameTok.text), nameTok.line, nameTok.col};
            if (known != m_locals.constEnd()) {
                index = known->slot;
            } else {
                index = static_cast<int>(m_p.routines.size());
                m_p.routines.push_back(r);
                Sym s{Sym::Routine};
                s.slot = index;
                m_locals.insert(name, s);
            }
        } else if (const auto existing = m_p.routineIndex.constFind(name); existing != m_p.routineIndex.constEnd()) {
            index = existing.value();
            if (m_p.routines[index].defined)
                throw CompileError{QStringLiteral("Повторное описание '%1'").arg(nameTok.text), nameTok.line, nameTok.col};
        } else {
            // The name is new as a routine but may be taken by a global variable or constant,
            // which is refused.
            if (m_globals.contains(name))
                throw CompileError{QStringLiteral("Повторное описание '%1'").arg(nameTok.text), nameTok.line, nameTok.col};
            index = static_cast<int>(m_p.routines.size());
            m_p.routines.push_back(r);
            m_p.routineIndex.insert(name, index);
            Sym s{Sym::Routine};
            s.slot = index;
            m_globals.insert(name, s);
        }
        // The heading is already registered, so calls can be checked against it from here on; the
        // body comes in a later declaration.
        if (accept(Tok::KwForward)) {
            expect(Tok::Semi);
            return;
        }
        // Stored before the body is parsed: a recursive call needs the parameter list, and newSlot
        // appends the routine's locals to the frame held in this entry. After a forward, the full
        // heading replaces the earlier one.
        m_p.routines[index] = r;
        // The enclosing routine is only half compiled at this point. Its index, name, scope and
        // pending initialisers are set aside, and findName searches them for the variables of
        // outer routines.
        if (nested)
            m_enclosing.push_back({m_routineIdx, m_routineName, m_locals, m_localInits});
        // The routine's own name inside its body (a recursive call) is in its scope too.
        Sym self{Sym::Routine};
        self.slot = index;
        if (nested && !params.contains(name))
            params.insert(name, self);
        // From here scopeFor, newSlot and routine() refer to the new routine. The parameters and
        // the result form its initial scope, which the declarations below extend.
        m_routineIdx = index;
        m_routineName = name;
        m_locals = params;
        m_localInits.clear();
        ++m_level;
        declarations(false);
        Node* body = compound();
        --m_level;
        // With "var X: Integer = 5" the body becomes a block of two parts, X := 5 and the original
        // begin..end, so the initialisers run on each entry, ahead of the first statement.
        if (!m_localInits.empty()) {
            Node* b = m_p.make(Op::Block, body->line, body->col);
            b->kids = m_localInits;
            b->kids.push_back(body);
            body = b;
        }
        expect(Tok::Semi);
        // The vector may have moved while the body was compiled: look the routine up again.
        Routine& done = m_p.routines[index];
        done.body = body;
        done.defined = true;
        // Puts the enclosing routine back as it was, and its remaining declarations go on in its
        // own scope. At the outermost level the index returns to -1, which means that no routine
        // is being compiled.
        if (nested) {
            Enclosing& e = m_enclosing.back();
            m_routineIdx = e.index;
            m_routineName = e.name;
            m_locals = std::move(e.locals);
            m_localInits = std::move(e.localInits);
            m_enclosing.pop_back();
        } else {
            m_routineIdx = -1;
            m_locals.clear();
            m_routineName.clear();
        }
    }

    // --- statements -----------------------------------------------------------------------
    Node* compound()
    {
        Node* b = make(Op::Block);
        expect(Tok::KwBegin);
        statementList(b, Tok::KwEnd);
        expect(Tok::KwEnd);
        return b;
    }

    // Reads statements separated by semicolons up to one of the end tokens, which is left for the
    // caller. Tok::End as an argument means "not used": at the end of the text the loop does not
    // return, and statement() reports the error.
    void statementList(Node* block, Tok end1, Tok end2 = Tok::End, Tok end3 = Tok::End)
    {
        while (true) {
            // Checked before each statement for an empty list or a semicolon before the end, and
            // again after it because the last statement needs no semicolon.
            if (is(end1) || (end2 != Tok::End && is(end2)) || (end3 != Tok::End && is(end3)))
                return;
            if (Node* s = statement())
                block->kids.push_back(s);
            if (is(end1) || (end2 != Tok::End && is(end2)) || (end3 != Tok::End && is(end3)))
                return;
            expect(Tok::Semi);
        }
    }

    // Returns null for an empty statement and leaves its terminator unread; statementList skips
    // such nulls, and the control statements store them as an empty body.
    Node* statement()
    {
        Nest nest(*this);
        // The token vector does not change after construction, so this reference keeps denoting
        // the first token of the statement while the cursor moves on.
        const Token& t = cur();
        switch (t.kind) {
        case Tok::Semi: return nullptr;
        case Tok::KwBegin: return compound();
        case Tok::KwIf: {
            Node* n = make(Op::If);
            next();
            Node* c = expr();
            checkBool(c);
            expect(Tok::KwThen);
            // "if c then else s" has an empty then part. The node has three kids in either form,
            // condition, then and else, with null for a missing part.
            Node* th = is(Tok::KwElse) ? nullptr : statement();
            Node* el = nullptr;
            if (accept(Tok::KwElse))
                el = statement();
            n->kids = {c, th, el};
            return n;
        }
        case Tok::KwWhile: {
            Node* n = make(Op::While);
            next();
            Node* c = expr();
            checkBool(c);
            expect(Tok::KwDo);
            ++m_loops;
            Node* body = is(Tok::Semi) ? nullptr : statement();
            --m_loops;
            n->kids = {c, body};
            return n;
        }
        case Tok::KwRepeat: {
            Node* n = make(Op::Repeat);
            next();
            // The body goes first and the condition second, in the order they run. A block of its
            // own is needed because repeat takes a whole list without begin and end.
            Node* b = make(Op::Block);
            ++m_loops;
            statementList(b, Tok::KwUntil);
            --m_loops;
            expect(Tok::KwUntil);
            Node* c = expr();
            checkBool(c);
            n->kids = {b, c};
            return n;
        }
        case Tok::KwFor: {
            const Token ft = t;
            next();
            const Token vt = cur();
            Node* var = designator();
            // The loop variable must be a plain variable of the script; an array element, a
            // property or a host variable is refused. It may belong to an enclosing routine.
            if (var->op != Op::Local && var->op != Op::Outer && var->op != Op::Global)
                throw CompileError{QStringLiteral("Ожидается переменная цикла"), vt.line, vt.col};
            if (var->st != Type::Int && var->st != Type::Char && var->st != Type::Variant)
                throw CompileError{QStringLiteral("Переменная цикла должна быть порядкового типа"), vt.line, vt.col};
            expect(Tok::Assign);
            Node* from = expr();
            bool down = false;
            if (accept(Tok::KwDownto))
                down = true;
            else
                expect(Tok::KwTo);
            Node* to = expr();
            // Both limits must fit the type of the variable: "for c := 'a' to 'z'" works for a
            // Char, while an Integer variable refuses a limit of 1.5.
            checkAssignable(var->st, nullptr, from);
            checkAssignable(var->st, nullptr, to);
            expect(Tok::KwDo);
            ++m_loops;
            Node* body = is(Tok::Semi) ? nullptr : statement();
            --m_loops;
            Node* n = makeAt(down ? Op::ForDownto : Op::ForTo, ft);
            n->kids = {var, from, to, body};
            return n;
        }
        case Tok::KwCase: return caseStatement();
        case Tok::KwTry: return tryStatement();
        case Tok::KwRaise: {
            Node* n = make(Op::Raise);
            next();
            // A raise followed directly by a token that ends a statement is the bare form and has
            // no kids; otherwise the expression to raise is its one kid.
            if (!is(Tok::Semi) && !is(Tok::KwEnd) && !is(Tok::KwElse) && !is(Tok::KwExcept) && !is(Tok::KwFinally) &&
                !is(Tok::KwUntil))
                n->kids.push_back(expr());
            return n;
        }
        case Tok::KwWith: return withStatement();
        default: break;
        }
        if (t.kind == Tok::Ident) {
            if (t.lower == QLatin1String("break") || t.lower == QLatin1String("continue")) {
                // break, continue and exit are ordinary identifiers to the lexer. A script's own
                // variable or routine of that name wins, and the built-in meaning applies when the
                // lookup finds nothing.
                if (!findName(t.lower)) {
                    if (m_loops == 0)
                        error(QStringLiteral("'%1' вне цикла").arg(t.text));
                    Node* n = make(t.lower == QLatin1String("break") ? Op::Break : Op::Continue);
                    next();
                    return n;
                }
            }
            if (t.lower == QLatin1String("exit") && !findName(t.lower)) {
                Node* n = make(Op::Exit);
                next();
                if (accept(Tok::LParen)) {
                    Node* v = expr();
                    expect(Tok::RParen);
                    // Exit(value) needs a result slot to store into, so it is refused in a
                    // procedure and in the main block.
                    if (m_routineIdx < 0 || routine()->resultSlot < 0)
                        errorAt(v, QStringLiteral("Exit со значением вне функции"));
                    checkAssignable(routine()->result, routine()->resultClass, v);
                    n->kids.push_back(v);
                    // The presence of the kid tells Exit(v) from a plain Exit. The slot number
                    // cannot do so, as the result of a function without parameters sits in slot 0.
                    n->slot = routine()->resultSlot;
                }
                return n;
            }
            // The function's own name as the target of an assignment is its result.
            if (m_routineIdx >= 0 && routine()->resultSlot >= 0 && t.lower == m_routineName && peek().kind == Tok::Assign &&
                !m_locals.contains(t.lower)) {
                Node* target = make(Op::Local);
                target->slot = routine()->resultSlot;
                target->st = routine()->result;
                target->range = routine()->frameSlots[static_cast<std::size_t>(target->slot)].range;
                target->cls = routine()->resultClass;
                next();
                return assignment(target);
            }
            Node* d = designator(true);
            if (is(Tok::Assign))
                return assignment(d);
            if (is(Tok::PlusAssign) || is(Tok::MinusAssign)) {
                const bool plus = is(Tok::PlusAssign);
                Node* a = make(Op::Assign);
                next();
                Node* rhs = expr();
                // The node d serves both as the target and as the left operand, so "a[i] += 2"
                // becomes a[i] := a[i] + 2 with the same rules on types as the long form.
                Node* op = binary(plus ? Op::Add : Op::Sub, d, rhs, a);
                checkAssignable(d->st, d->cls, op);
                checkLvalue(d);
                a->kids = {d, op};
                return appendInPlace(a);
            }
            switch (d->op) {
            case Op::CallNative:
            case Op::CallScript:
            case Op::MethodCall:
            // A member name without parentheses gives a Member node when the class is unknown or
            // the name is free, since the parser cannot tell a call from a property there. It must
            // therefore be allowed as a statement.
            case Op::Member:
            case Op::Construct:
            case Op::Late: {
                Node* s = m_p.make(Op::ExprStmt, d->line, d->col);
                s->kids = {d};
                return s;
            }
            default:
                errorAt(d, QStringLiteral("Ожидается оператор"));
            }
        }
        // An empty statement in front of a closing word, as in "then end". The word is left for
        // the construct that it closes.
        if (t.kind == Tok::KwEnd || t.kind == Tok::KwUntil || t.kind == Tok::KwExcept || t.kind == Tok::KwFinally ||
            t.kind == Tok::KwElse)
            return nullptr;
        error(QStringLiteral("Ожидается оператор"));
    }

    // Called with the cursor on ":=". The target is checked before the right side is parsed, so an
    // invalid target is reported ahead of errors in the value.
    Node* assignment(Node* target)
    {
        Node* a = make(Op::Assign);
        expect(Tok::Assign);
        checkLvalue(target);
        Node* v = expr();
        checkAssignable(target->st, target->cls, v);
        a->kids = {target, v};
        return appendInPlace(a);
    }

    // s := s + x + y, with s a string variable and x, y texts, becomes an append to s.
    Node* appendInPlace(Node* assign)
    {
        Node* target = assign->kids[0];
        if (target->st != Type::String ||
            (target->op != Op::Local && target->op != Op::Outer && target->op != Op::Global))
            return assign;
        std::vector<Node*> tail;
        Node* e = assign->kids[1];
        // Additions lean to the left, so s + x + y is (s + x) + y. Walking down the left side
        // collects y, then x in front of it, and ends at s. The tail is then {x, y}, and the node
        // becomes Append with kids s, x, y.
        while (e->op == Op::Add && e->kids.size() == 2) {
            Node* r = e->kids[1];
            // A Variant operand ends the attempt: its type is known only at run time, so the
            // ordinary addition has to deal with it.
            if (r->st != Type::String && r->st != Type::Char)
                return assign;
            tail.insert(tail.begin(), r);
            e = e->kids[0];
        }
        // The leftmost operand must be the target itself, the same kind of variable with the same
        // slot and level. For s := 'a' + s the walk ends at the constant, and the assignment stays
        // as it is.
        if (tail.empty() || e->op != target->op || e->slot != target->slot || e->level != target->level)
            return assign;
        assign->op = Op::Append;
        assign->kids = {target};
        assign->kids.insert(assign->kids.end(), tail.begin(), tail.end());
        return assign;
    }

    // Checks that the node denotes a place that can be stored into. A host variable qualifies if
    // the host gave it a setter.
    void checkLvalue(Node* target)
    {
        switch (target->op) {
        case Op::Local:
        case Op::Outer:
        case Op::Global:
        case Op::Index:
        case Op::Member:
            return;
        case Op::HostVar:
            if (!target->hv->set)
                errorAt(target, QStringLiteral("Переменной '%1' нельзя присвоить значение").arg(target->hv->name));
            return;
        default:
            errorAt(target, QStringLiteral("Левая часть не может быть присвоена"));
        }
    }

    Node* caseStatement()
    {
        Node* n = make(Op::Case);
        next();
        Node* sel = expr();
        if (sel->st != Type::Int && sel->st != Type::Char && sel->st != Type::Variant && sel->st != Type::String &&
            sel->st != Type::Bool)
            errorAt(sel, QStringLiteral("Ожидается выражение порядкового типа"));
        expect(Tok::KwOf);
        n->kids.push_back(sel);
        Node* elseBranch = nullptr;
        // Each branch holds its labels followed by its statement, and the branches follow the
        // selector in the order of the text. The else block can come only last, since it runs up
        // to end.
        while (!is(Tok::KwEnd)) {
            if (accept(Tok::KwElse)) {
                elseBranch = make(Op::Block);
                statementList(elseBranch, Tok::KwEnd);
                break;
            }
            Node* branch = make(Op::CaseBranch);
            std::vector<Node*> labels;
            do {
                Node* lo = expr();
                if (lo->op != Op::Const)
                    errorAt(lo, QStringLiteral("Ожидается постоянное выражение"));
                if (accept(Tok::DotDot)) {
                    Node* hi = expr();
                    Node* r = m_p.make(Op::Range, lo->line, lo->col);
                    r->kids = {lo, hi};
                    labels.push_back(r);
                } else {
                    labels.push_back(lo);
                }
            } while (accept(Tok::Comma));
            expect(Tok::Colon);
            Node* body = is(Tok::Semi) || is(Tok::KwEnd) ? nullptr : statement();
            branch->kids = labels;
            branch->kids.push_back(body);   // last kid: the statement
            n->kids.push_back(branch);
            // The semicolon between branches may be left out before else and end.
            if (!is(Tok::KwEnd) && !is(Tok::KwElse))
                expect(Tok::Semi);
        }
        expect(Tok::KwEnd);
        n->kids.push_back(elseBranch);   // last kid: else (may be null)
        return n;
    }

    Node* tryStatement()
    {
        const Token tt = cur();
        next();
        Node* body = make(Op::Block);
        // The body may end at either word, as it is not yet known which kind of try this is.
        statementList(body, Tok::KwExcept, Tok::KwFinally);
        if (accept(Tok::KwFinally)) {
            Node* fin = make(Op::Block);
            statementList(fin, Tok::KwEnd);
            expect(Tok::KwEnd);
            Node* n = makeAt(Op::TryFinally, tt);
            n->kids = {body, fin};
            return n;
        }
        expect(Tok::KwExcept);
        Node* n = makeAt(Op::TryExcept, tt);
        n->kids.push_back(body);
        // Whatever form the except part takes, the node has the same shape: the protected body
        // first, then handlers in the order of the text.
        if (is(Tok::KwOn)) {
            // on E: Exception do ...; on EOther do ...; else ...
            while (is(Tok::KwOn)) {
                // The first identifier may be the variable or the class; the colon after it
                // decides. The message for an unknown class is placed at that first identifier.
                Node* h = make(Op::OnHandler);
                next();
                QString var;
                const Token first = cur();
                QString clsName = expectIdent();
                if (accept(Tok::Colon)) {
                    var = clsName;
                    clsName = expectIdent();
                }
                const ClassInfo* cls = findClass(clsName);
                if (!cls)
                    throw CompileError{QStringLiteral("Неизвестный класс '%1'").arg(clsName), first.line, first.col};
                h->cls = cls;
                expect(Tok::KwDo);
                if (!var.isEmpty()) {
                    // The handler's variable is a slot of its own, visible in the handler only.
                    SlotInit s;
                    s.type = Type::Object;
                    s.cls = cls;
                    h->slot = newSlot(s);
                    // Tells whether the handler's slot belongs to the routine's frame (true) or to
                    // the globals (false), since the slot number means nothing without that.
                    h->k = Value(m_routineIdx >= 0);
                    Sym sym{m_routineIdx >= 0 ? Sym::Local : Sym::Global};
                    sym.slot = h->slot;
                    sym.type = s;
                    auto& scope = scopeFor();
                    // The handler's variable may hide one of the same name. The old symbol is put
                    // back after the statement, or the name removed if there was none, so E is
                    // unknown again behind the handler. In the main block the scope is the global
                    // table, from which the recorded names are later taken.
                    const std::optional<Sym> old = scope.contains(var) ? std::optional<Sym>(scope.value(var)) : std::nullopt;
                    scope.insert(var, sym);
                    h->kids.push_back(is(Tok::Semi) ? nullptr : statement());
                    if (old)
                        scope.insert(var, *old);
                    else
                        scope.remove(var);
                } else {
                    h->kids.push_back(is(Tok::Semi) ? nullptr : statement());
                }
                n->kids.push_back(h);
                accept(Tok::Semi);
            }
            if (accept(Tok::KwElse)) {
                Node* el = make(Op::Block);
                statementList(el, Tok::KwEnd);
                // The else part becomes a last handler to which no class is given.
                Node* h = m_p.make(Op::OnHandler, el->line, el->col);
                h->kids.push_back(el);
                n->kids.push_back(h);
            }
        } else {
            // Without "on" the whole block is wrapped as a single handler that names no class.
            Node* h = make(Op::Block);
            statementList(h, Tok::KwEnd);
            Node* on = m_p.make(Op::OnHandler, h->line, h->col);
            on->kids.push_back(h);
            n->kids.push_back(on);
        }
        expect(Tok::KwEnd);
        return n;
    }

    // Each object is evaluated once and kept in a hidden slot, to which the members named in the
    // body refer. The node holds one assignment per object and, as its last kid, the body, which
    // may be null.
    Node* withStatement()
    {
        Node* n = make(Op::With);
        next();
        std::vector<WithEntry> added;
        do {
            Node* obj = expr();
            if (obj->st != Type::Object && obj->st != Type::Variant)
                errorAt(obj, QStringLiteral("Ожидается объект"));
            SlotInit s;
            s.type = Type::Object;
            s.cls = obj->cls;
            const int slot = newSlot(s);
            Node* init = m_p.make(Op::Assign, obj->line, obj->col);
            Node* target = m_p.make(m_routineIdx >= 0 ? Op::Local : Op::Global, obj->line, obj->col);
            target->slot = slot;
            target->st = Type::Variant;
            init->kids = {target, obj};
            n->kids.push_back(init);
            WithEntry w{slot, m_routineIdx >= 0, obj->cls};
            // Pushed before the next object is parsed: in "with A, B do" the name B may already be
            // a member of A. Both are popped after the body.
            m_with.push_back(w);
            added.push_back(w);
        } while (accept(Tok::Comma));
        expect(Tok::KwDo);
        Node* body = is(Tok::Semi) ? nullptr : statement();
        for (std::size_t i = 0; i < added.size(); ++i)
            m_with.pop_back();
        n->kids.push_back(body);
        return n;
    }

    // --- expressions ----------------------------------------------------------------------
    Node* expr()
    {
        Node* l = simple();
        while (true) {
            Op op;
            switch (cur().kind) {
            case Tok::Eq: op = Op::Eq; break;
            case Tok::Ne: op = Op::Ne; break;
            case Tok::Lt: op = Op::Lt; break;
            case Tok::Le: op = Op::Le; break;
            case Tok::Gt: op = Op::Gt; break;
            case Tok::Ge: op = Op::Ge; break;
            case Tok::KwIn: op = Op::In; break;
            case Tok::KwIs: op = Op::Is; break;
            default: return l;
            }
            const Token ot = cur();
            next();
            // The right side of "is" is a class name and not an expression. It is resolved now and
            // kept in cls, leaving the object as the single kid.
            if (op == Op::Is) {
                const Token ct = cur();
                const QString cn = expectIdent();
                const ClassInfo* c = findClass(cn);
                if (!c)
                    throw CompileError{QStringLiteral("Неизвестный класс '%1'").arg(ct.text), ct.line, ct.col};
                Node* n = makeAt(Op::Is, ot);
                n->kids = {l};
                n->cls = c;
                n->st = Type::Bool;
                l = n;
                continue;
            }
            Node* r = simple();
            if (op == Op::In) {
                if (r->st != Type::Set && r->st != Type::Variant && r->st != Type::Array)
                    errorAt(r, QStringLiteral("Ожидается множество"));
                Node* n = makeAt(Op::In, ot);
                n->kids = {l, r};
                n->st = Type::Bool;
                l = n;
                continue;
            }
            l = binary(op, l, r, nullptr, ot);
        }
    }

    // Operators of one level are joined from left to right by a loop: 10 - 3 - 2 is (10 - 3) - 2 =
    // 5. A long sum thus does not add to the nesting count.
    Node* simple()
    {
        Node* l = term();
        while (true) {
            Op op;
            switch (cur().kind) {
            case Tok::Plus: op = Op::Add; break;
            case Tok::Minus: op = Op::Sub; break;
            case Tok::KwOr: op = Op::Or; break;
            case Tok::KwXor: op = Op::Xor; break;
            default: return l;
            }
            const Token ot = cur();
            next();
            l = binary(op, l, term(), nullptr, ot);
        }
    }

    // The strongest binary level, where and, shl and shr stand beside multiplication, as in
    // Pascal.
    Node* term()
    {
        Node* l = factor();
        while (true) {
            Op op;
            switch (cur().kind) {
            case Tok::Star: op = Op::Mul; break;
            case Tok::Slash: op = Op::FDiv; break;
            case Tok::KwDiv: op = Op::IntDiv; break;
            case Tok::KwMod: op = Op::Mod; break;
            case Tok::KwAnd: op = Op::And; break;
            case Tok::KwShl: op = Op::Shl; break;
            case Tok::KwShr: op = Op::Shr; break;
            default: return l;
            }
            const Token ot = cur();
            next();
            l = binary(op, l, factor(), nullptr, ot);
        }
    }

    [[noreturn]] void mismatch(const Node* at, Type a, Type b)
    {
        errorAt(at, QStringLiteral("Несовместимые типы: '%1' и '%2'")
                        .arg(QString::fromLatin1(typeName(a)), QString::fromLatin1(typeName(b))));
    }

    // Static type of a binary operation; a mismatch is a compile error.
    Node* binary(Op op, Node* l, Node* r, Node* at = nullptr, std::optional<Token> tok = std::nullopt)
    {
        Node* n = tok ? makeAt(op, *tok) : m_p.make(op, at ? at->line : l->line, at ? at->col : l->col);
        const Type a = l->st, b = r->st;
        // A Variant or Null operand cannot be judged at compile time. It is let through, and the
        // decision is left to the run.
        const bool va = a == Type::Variant || a == Type::Null, vb = b == Type::Variant || b == Type::Null;
        const bool textA = a == Type::String || a == Type::Char, textB = b == Type::String || b == Type::Char;
        Type result = Type::Variant;
        switch (op) {
        case Op::Add:
            // If one side is text, + joins: the other side must be text or Variant, so 'a' + 1 is
            // refused. Two characters also give a String.
            if (textA || textB) {
                if ((!textA && !va) || (!textB && !vb))
                    mismatch(n, a, b);
                result = Type::String;
                break;
            }
            [[fallthrough]];
        case Op::Sub:
        case Op::Mul:
            if (va || vb)
                break;
            if (!isNumeric(a) || !isNumeric(b))
                mismatch(n, a, b);
            // Int with Int stays Int. Currency wins over other numbers, except that Currency *
            // Real is Real. A date plus or minus a number is a date, the difference of two dates
            // is a Real, and other mixtures are Real.
            if (a == Type::Int && b == Type::Int)
                result = Type::Int;
            else if (a == Type::Currency || b == Type::Currency)
                result = (a == Type::Real || b == Type::Real) && op == Op::Mul ? Type::Real : Type::Currency;
            else if ((a == Type::DateTime || b == Type::DateTime) && op != Op::Mul)
                result = (op == Op::Sub && a == Type::DateTime && b == Type::DateTime) ? Type::Real : Type::DateTime;
            else
                result = Type::Real;
            break;
        case Op::FDiv:
            if (!va && !vb && (!isNumeric(a) || !isNumeric(b)))
                mismatch(n, a, b);
            // The / operator gives a Real even for two integers, so 6 / 2 cannot be assigned to an
            // Integer variable; div is the integer form.
            result = Type::Real;
            break;
        case Op::IntDiv:
        case Op::Mod:
        case Op::Shl:
        case Op::Shr:
            if ((!va && a != Type::Int) || (!vb && b != Type::Int))
                mismatch(n, a, b);
            result = Type::Int;
            break;
        case Op::And:
        case Op::Or:
        case Op::Xor:
            // On two Booleans and/or become the short-circuit operations AndThen and OrElse. On
            // integers they keep their op and work on the number, and one Integer with one Variant
            // counts as that case. Two Variants leave the choice to the run.
            if (a == Type::Bool && b == Type::Bool) {
                result = Type::Bool;
                if (op == Op::And)
                    n->op = Op::AndThen;
                else if (op == Op::Or)
                    n->op = Op::OrElse;
            } else if ((a == Type::Int || va) && (b == Type::Int || vb) && !(va && vb)) {
                result = Type::Int;
            } else if (va || vb) {
                result = Type::Variant;
            } else {
                mismatch(n, a, b);
            }
            break;
        default:   // comparisons
            if (!va && !vb) {
                // Numbers compare with numbers of another kind and a character with a string.
                // Otherwise both types must be the same, and arrays cannot be compared.
                const bool ok = (isNumeric(a) && isNumeric(b)) || (textA && textB) || (a == b && a != Type::Array) ||
                                (a == Type::Object && b == Type::Object);
                if (!ok)
                    mismatch(n, a, b);
            }
            result = Type::Bool;
            break;
        }
        n->st = result;
        n->kids = {l, r};
        return fold(n);
    }

    // Operations on constants are done at compile time.
    Node* fold(Node* n);

    // Reads one operand with its prefix operators. These apply to a single factor, so "not a = b"
    // means (not a) = b, and -x * y negates x before multiplying.
    Node* factor()
    {
        Nest nest(*this);
        const Token t = cur();
        switch (t.kind) {
        case Tok::Int: {
            next();
            Node* n = makeAt(Op::Const, t);
            n->k = Value(t.ival);
            n->st = Type::Int;
            return n;
        }
        case Tok::Real: {
            next();
            Node* n = makeAt(Op::Const, t);
            n->k = Value(t.rval);
            n->st = Type::Real;
            return n;
        }
        case Tok::Str: {
            next();
            Node* n = makeAt(Op::Const, t);
            // A literal of one character is a Char, an empty or longer one a String. The
            // assignment rules accept a Char where a String is wanted, so s := 'a' still works.
            n->k = t.text.size() == 1 ? Value::fromChar(t.text[0]) : Value(t.text);
            n->st = t.text.size() == 1 ? Type::Char : Type::String;
            return n;
        }
        case Tok::KwNil: {
            next();
            Node* n = makeAt(Op::Const, t);
            // nil has the type Object without a class, which makes it assignable to, and
            // comparable with, a variable of any class.
            n->k = Value::nil();
            n->st = Type::Object;
            return n;
        }
        case Tok::LParen: {
            next();
            Node* e = expr();
            expect(Tok::RParen);
            return postfix(e);
        }
        case Tok::KwNot: {
            next();
            Node* e = factor();
            if (e->st != Type::Bool && e->st != Type::Int && e->st != Type::Variant)
                errorAt(e, QStringLiteral("Несовместимые типы: 'Boolean' и '%1'").arg(QString::fromLatin1(typeName(e->st))));
            Node* n = makeAt(Op::Not, t);
            n->kids = {e};
            // The operand's type is kept: not on a Boolean is a Boolean, on an Integer an Integer.
            n->st = e->st;
            return fold(n);
        }
        case Tok::Minus:
        case Tok::Plus: {
            next();
            Node* e = factor();
            if (!isNumeric(e->st) && e->st != Type::Variant)
                errorAt(e, QStringLiteral("Ожидается число"));
            if (t.kind == Tok::Plus)
                return e;
            Node* n = makeAt(Op::Neg, t);
            n->kids = {e};
            n->st = e->st;
            return fold(n);
        }
        case Tok::LBracket: {
            // A set constructor or an open array: [1, 3..5, 'a'].
            next();
            Node* n = makeAt(Op::ArrayLit, t);
            // The literal is typed as a Set, which checkAssignable also accepts for arrays. That
            // lets the same brackets serve for "x in [1, 2]" and for an array parameter.
            n->st = Type::Set;
            if (!is(Tok::RBracket)) {
                do {
                    Node* e = expr();
                    if (accept(Tok::DotDot)) {
                        Node* r = m_p.make(Op::Range, e->line, e->col);
                        r->kids = {e, expr()};
                        e = r;
                    }
                    n->kids.push_back(e);
                } while (accept(Tok::Comma));
            }
            expect(Tok::RBracket);
            return n;
        }
        case Tok::Ident: return designator();
        case Tok::At: {
            next();
            // The @ sign is accepted and dropped: @X gives the node of X itself.
            return factor();
        }
        default: break;
        }
        if (t.kind == Tok::End)
            error(QStringLiteral("Неожиданный конец текста"));
        error(QStringLiteral("Ожидается выражение"));
    }

    // Looks from the inside out: the routine's own scope, the routines around it, then the
    // globals. An inner name hides an outer one. Names of the host are not found here, which
    // callers use to see whether the script has redefined one.
    std::optional<Sym> findName(const QString& lower) const
    {
        if (m_routineIdx >= 0) {
            const auto it = m_locals.constFind(lower);
            if (it != m_locals.constEnd())
                return it.value();
            // The routines around a nested one, innermost first: their variables are reached
            // through the frame of their level.
            for (auto e = m_enclosing.rbegin(); e != m_enclosing.rend(); ++e) {
                const auto o = e->locals.constFind(lower);
                if (o == e->locals.constEnd())
                    continue;
                Sym sym = o.value();
                if (sym.kind == Sym::Local)
                    sym.level = static_cast<int>(m_enclosing.rend() - e);
                return sym;
            }
        }
        const auto g = m_globals.constFind(lower);
        if (g != m_globals.constEnd())
            return g.value();
        return std::nullopt;
    }

    // Searches the script's own scope first and then its parents, so a class in a nearer scope
    // hides one further out.
    const ClassInfo* findClass(const QString& lower) const
    {
        for (const Scope* s = &m_script; s; s = s->parentScope())
            if (const ClassInfo* c = s->findClass(lower))
                return c;
        return nullptr;
    }

    // Without an opening parenthesis the list is empty and nothing is consumed, so "Name" and
    // "Name()" are the same call.
    std::vector<Node*> argList()
    {
        std::vector<Node*> args;
        if (accept(Tok::LParen)) {
            if (!is(Tok::RParen)) {
                do
                    args.push_back(expr());
                while (accept(Tok::Comma));
            }
            expect(Tok::RParen);
        }
        return args;
    }

    // Checks the count, the by-reference arguments and, if types are given, the type of each
    // argument. A negative maxArgs sets no upper limit. byRef and types may be shorter than the
    // arguments, and what lies beyond them is not checked.
    void checkArgs(const Token& t, const std::vector<Node*>& args, int minArgs, int maxArgs,
                   const std::vector<bool>& byRef, const std::vector<Type>* types)
    {
        const int n = static_cast<int>(args.size());
        if (n < minArgs)
            throw CompileError{QStringLiteral("Недостаточно параметров для '%1'").arg(t.text), t.line, t.col};
        if (maxArgs >= 0 && n > maxArgs)
            throw CompileError{QStringLiteral("Слишком много параметров для '%1'").arg(t.text), t.line, t.col};
        for (int i = 0; i < n; ++i) {
            if (i < static_cast<int>(byRef.size()) && byRef[static_cast<std::size_t>(i)]) {
                Node* a = args[static_cast<std::size_t>(i)];
                // The called routine writes back through such a parameter, so the argument must be
                // a place: a variable, an element, a member, or a host variable with a setter. A
                // constant or a sum is refused.
                if (a->op != Op::Local && a->op != Op::Outer && a->op != Op::Global && a->op != Op::Index && a->op != Op::Member &&
                    !(a->op == Op::HostVar && a->hv->set))
                    errorAt(a, QStringLiteral("Параметр-переменная должен быть переменной"));
            }
            if (types && i < static_cast<int>(types->size()))
                checkAssignable((*types)[static_cast<std::size_t>(i)], nullptr, args[static_cast<std::size_t>(i)]);
        }
    }

    void checkBool(const Node* n)
    {
        if (n->st != Type::Bool && n->st != Type::Variant)
            mismatch(n, Type::Bool, n->st);
    }

    void checkAssignable(Type target, const ClassInfo* cls, const Node* v)
    {
        (void)cls;
        const Type s = v->st;
        // With a Variant on either side the types cannot be compared now, and the check is left to
        // the run.
        if (target == Type::Variant || s == Type::Variant || s == Type::Null)
            return;
        if (s == Type::Void)
            errorAt(v, QStringLiteral("Процедура не возвращает значения"));
        bool ok;
        switch (target) {
        // An Integer takes no Real, so rounding must be asked for in the script. The other way
        // round is allowed, as a Real, Currency or date takes any numeric type.
        case Type::Int: ok = s == Type::Int; break;
        case Type::Real:
        case Type::Currency:
        case Type::DateTime: ok = isNumeric(s); break;
        case Type::String: ok = s == Type::String || s == Type::Char; break;
        // An integer constant is accepted for a Char, an integer variable is not.
        case Type::Char: ok = s == Type::Char || (s == Type::Int && v->op == Op::Const); break;
        case Type::Bool: ok = s == Type::Bool; break;
        case Type::Object: ok = s == Type::Object; break;
        case Type::Array: ok = s == Type::Array || s == Type::Set; break;
        default: ok = true; break;
        }
        if (!ok)
            mismatch(v, target, s);
    }

    // A name and what follows it: calls, members, indices.
    Node* designator(bool statementStart = false)
    {
        (void)statementStart;
        const Token t = cur();
        const QString name = expectIdent();
        Node* n = nullptr;

        // High(Integer), Low(Byte), ...: the bounds of an ordinal type are constants.
        if ((name == QLatin1String("high") || name == QLatin1String("low")) && is(Tok::LParen) &&
            peek().kind == Tok::Ident && peek(2).kind == Tok::RParen && !findName(peek().lower)) {
            if (auto bound = typeBound(peek().lower, name == QLatin1String("high"))) {
                // Skips the opening parenthesis, the type name and the closing parenthesis.
                next();
                next();
                next();
                n = makeAt(Op::Const, t);
                n->k = *bound;
                n->st = bound->type();
                return postfix(n);
            }
        }

        // Members of the objects of enclosing with statements come first (Free too).
        for (auto w = m_with.rbegin(); w != m_with.rend() && !n; ++w) {
            if (w->cls && (w->cls->findMethod(name) || w->cls->findProperty(name) || name == QLatin1String("free")))
                n = withMember(*w, t, name);
        }
        if (!n) {
            if (auto sym = findName(name)) {
                switch (sym->kind) {
                case Sym::Local:
                case Sym::Global:
                    // An outer variable needs its level as well as its slot, as the slot numbers
                    // of each frame start from 0. The range travels with the node too.
                    n = makeAt(sym->kind == Sym::Global ? Op::Global : sym->level > 0 ? Op::Outer : Op::Local, t);
                    n->slot = sym->slot;
                    n->level = sym->level;
                    n->range = sym->type.range;
                    n->st = sym->type.isArray ? Type::Array : sym->type.type;
                    n->cls = sym->type.cls;
                    n->elem = sym->type.elem;
                    break;
                case Sym::Const:
                    n = makeAt(Op::Const, t);
                    n->k = sym->value;
                    n->st = sym->type.type;
                    break;
                case Sym::Routine: {
                    // The reference stays valid while the arguments are parsed: routines are added
                    // by declarations, which cannot occur inside an expression.
                    const Routine& r = m_p.routines[static_cast<std::size_t>(sym->slot)];
                    std::vector<Node*> args = argList();
                    // The count must match exactly, since a script routine has no optional
                    // parameters.
                    checkArgs(t, args, r.paramCount, r.paramCount, r.byRef, &r.paramTypes);
                    n = makeAt(Op::CallScript, t);
                    n->slot = sym->slot;
                    n->kids = args;
                    n->byRef = r.byRef;
                    n->st = r.result;
                    n->cls = r.resultClass;
                    break;
                }
                }
            }
        }
        if (!n)
            n = hostName(t, name);
        // An object of unknown class might have a member of any name. Trying it before script and
        // host names would swallow them all, so it gets what nothing else has claimed.
        if (!n) {
            for (auto w = m_with.rbegin(); w != m_with.rend() && !n; ++w)
                if (!w->cls)
                    n = withMember(*w, t, name);
        }
        // The name is kept as written, to be resolved during the run.
        if (!n && m_allowLate) {
            n = makeAt(Op::Late, t);
            n->name = t.text;
        }
        if (!n)
            throw CompileError{QStringLiteral("Неизвестный идентификатор '%1'").arg(t.text), t.line, t.col};
        return postfix(n);
    }

    // Rewrites a bare name as a member of the hidden variable: in "with List do Clear" the body
    // becomes a call of Clear on the slot that holds List.
    Node* withMember(const WithEntry& w, const Token& t, const QString& name)
    {
        Node* obj = makeAt(w.local ? Op::Local : Op::Global, t);
        obj->slot = w.slot;
        obj->st = Type::Object;
        obj->cls = w.cls;
        return member(obj, t, name);
    }

    // Searches the host's names, scope by scope outwards. In one scope variables come before
    // constants, functions and classes, and a find in a nearer scope hides everything of that name
    // further out. Returns null if nothing fits.
    Node* hostName(const Token& t, const QString& name)
    {
        for (const Scope* s = &m_script; s; s = s->parentScope()) {
            if (const HostVariable* hv = s->findVariable(name)) {
                Node* n = makeAt(Op::HostVar, t);
                n->hv = hv;
                n->st = hv->type;
                return n;
            }
            if (const Value* c = s->findConstant(name)) {
                Node* n = makeAt(Op::Const, t);
                n->k = *c;
                n->st = c->type();
                return n;
            }
            if (const FunctionInfo* f = s->findFunction(name)) {
                std::vector<Node*> args = argList();
                checkArgs(t, args, f->minArgs, f->maxArgs, f->byRef, &f->paramTypes);
                Node* n = makeAt(Op::CallNative, t);
                n->fn = f;
                n->kids = args;
                n->byRef = f->byRef;
                n->st = f->result;
                n->cls = f->resultClass;
                // A class on the result makes it an object, whatever the declared result type
                // says.
                if (f->resultClass)
                    n->st = Type::Object;
                return n;
            }
            if (const ClassInfo* c = s->findClass(name)) {
                if (is(Tok::LParen)) {
                    // A class cast: TStringList(Obj).
                    next();
                    Node* e = expr();
                    expect(Tok::RParen);
                    Node* n = makeAt(Op::Convert, t);
                    n->kids = {e};
                    n->st = Type::Object;
                    n->cls = c;
                    return n;
                }
                // A class name without parentheses stands for the class itself, as in
                // TStringList.Create; member accepts nothing but Create on it.
                Node* n = makeAt(Op::ClassRef, t);
                n->cls = c;
                n->st = Type::Object;
                return n;
            }
        }
        // Casts to builtin types come last and require the parenthesis, so host functions of the
        // same name take precedence.
        if (auto bt = builtinType(name); bt && is(Tok::LParen)) {
            // A value cast: Integer(X), String(V).
            next();
            Node* e = expr();
            expect(Tok::RParen);
            Node* n = makeAt(Op::Convert, t);
            n->kids = {e};
            n->st = *bt;
            return n;
        }
        return nullptr;
    }

    // Resolves the name after a dot. With a known class the member must exist, apart from free and
    // classname, which are accepted on objects of any class. Without one the name is kept in the
    // node for the run to find.
    Node* member(Node* obj, const Token& t, const QString& name)
    {
        if (obj->op == Op::ClassRef) {
            if (name != QLatin1String("create") || !obj->cls->findConstructor())
                throw CompileError{QStringLiteral("Неизвестный метод класса '%1'").arg(t.text), t.line, t.col};
            Node* n = makeAt(Op::Construct, t);
            n->cls = obj->cls;
            n->kids = argList();
            n->st = Type::Object;
            return n;
        }
        if (obj->st != Type::Object && obj->st != Type::Variant)
            throw CompileError{QStringLiteral("Ожидается объект"), t.line, t.col};
        const MethodInfo* m = obj->cls ? obj->cls->findMethod(name) : nullptr;
        const PropertyInfo* p = obj->cls ? obj->cls->findProperty(name) : nullptr;
        if (obj->cls && !m && !p && name != QLatin1String("free") && name != QLatin1String("classname"))
            throw CompileError{QStringLiteral("Неизвестный член '%1' класса %2").arg(t.text, obj->cls->name), t.line, t.col};
        // A known method is a call with or without parentheses. With no known method or property,
        // the parenthesis alone marks a call.
        if (m || (!p && is(Tok::LParen))) {
            std::vector<Node*> args = argList();
            if (m)
                checkArgs(t, args, m->minArgs, m->maxArgs, m->byRef, nullptr);
            Node* n = makeAt(Op::MethodCall, t);
            n->name = name;
            n->kids = {obj};
            // The object is kids[0] and argument i is kids[i + 1], whereas byRef counts the
            // arguments alone, so the two indices differ by one.
            n->kids.insert(n->kids.end(), args.begin(), args.end());
            if (m)
                n->byRef = m->byRef, n->st = m->result;
            return n;
        }
        Node* n = makeAt(Op::Member, t);
        n->name = name;
        n->kids = {obj};
        if (p) {
            n->st = p->type;
            // Brackets belong to the property only if it takes indices: L.Strings[0] is one Member
            // node with kids L and 0. Otherwise they are left to postfix, which indexes the
            // property's value.
            if (p->indexCount > 0 && is(Tok::LBracket)) {
                // Strings[i], Values['x']: an indexed property.
                next();
                do
                    n->kids.push_back(expr());
                while (accept(Tok::Comma));
                expect(Tok::RBracket);
            }
        }
        return n;
    }

    // Applies dots, brackets and carets from left to right, each taking the node made so far as
    // its base, so A.B[1].C becomes C of (B[1] of A).
    Node* postfix(Node* n)
    {
        while (true) {
            if (is(Tok::Dot)) {
                next();
                const Token t = cur();
                const QString name = expectIdent();
                n = member(n, t, name);
            } else if (is(Tok::LBracket)) {
                const Token t = cur();
                next();
                Node* idx = makeAt(Op::Index, t);
                idx->kids.push_back(n);
                do
                    idx->kids.push_back(expr());
                while (accept(Tok::Comma));
                expect(Tok::RBracket);
                if (n->st == Type::String)
                    idx->st = Type::Char;
                else if (n->st == Type::Array)
                    idx->st = n->elem;
                else if (n->st == Type::Object && n->cls) {
                    // Brackets directly on an object use the default property of its class, as
                    // L[0] does for a string list. When the class is unknown, this is left to the
                    // run.
                    const PropertyInfo* p = n->cls->findDefaultProperty();
                    if (!p)
                        throw CompileError{QStringLiteral("У класса %1 нет свойства по умолчанию").arg(n->cls->name), t.line, t.col};
                    idx->st = p->type;
                } else if (n->st != Type::Variant && n->st != Type::Object) {
                    throw CompileError{QStringLiteral("Ожидается массив"), t.line, t.col};
                }
                // a[i, j] on arrays of arrays: one index per level.
                if (n->st == Type::Array && idx->kids.size() > 2) {
                    Node* base = n;
                    for (std::size_t k = 1; k < idx->kids.size(); ++k) {
                        Node* one = makeAt(Op::Index, t);
                        one->kids = {base, idx->kids[k]};
                        one->st = Type::Variant;
                        base = one;
                    }
                    n = base;
                } else {
                    n = idx;
                }
            } else if (is(Tok::Caret)) {
                // The caret is skipped, so P^ means the same as P.
                next();
            } else {
                return n;
            }
        }
    }

    // Script and Program are held by reference and must outlive the parser; the compile functions
    // create it as a local beside them.
    const Script& m_script;
    const GlobalUnit* m_unit;
    Program& m_p;
    std::vector<Token> m_t;
    std::size_t m_i = 0;
    QHash<QString, Sym> m_globals;
    QHash<QString, Sym> m_locals;
    // -1 outside a routine. This index decides between locals and globals throughout the parser.
    // An index is used instead of a pointer because the routines vector may reallocate.
    int m_routineIdx = -1;
    int m_level = 0;   // lexical level of the routine being compiled (0: the main block)
    // The routines around the one being compiled, innermost last.
    struct Enclosing {
        int index;
        QString name;
        QHash<QString, Sym> locals;
        std::vector<Node*> localInits;
    };
    std::vector<Enclosing> m_enclosing;
    QString m_routineName;
    // Assignments from initialised variables of the routine being compiled, waiting to be put in
    // front of its body.
    std::vector<Node*> m_localInits;
    std::vector<WithEntry> m_with;
    // Number of loops around the current statement; break and continue are refused at 0.
    int m_loops = 0;
    int m_nesting = 0;
    bool m_allowLate = false;
};

// Replaces an operation on constants by its value, in place. Operands are folded before their
// parent: in 2 + 3 * 4 the product becomes 12 first and the sum then 14. The type set by the
// caller stays. The node must have at least one kid.
Node* Parser::fold(Node* n)
{
    for (Node* k : n->kids)
        if (k->op != Op::Const)
            return n;
    // The short-circuit operations are kept as nodes even over two constants and do not reach
    // evalConst.
    if (n->op == Op::AndThen || n->op == Op::OrElse)
        return n;
    try {
        // A unary operation has no second kid, and an empty Value takes its place. The node is
        // changed only after the call has succeeded, so a failure leaves it whole.
        Value v = evalConst(n->op, n->kids[0]->k, n->kids.size() > 1 ? n->kids[1]->k : Value());
        n->op = Op::Const;
        n->k = v;
        n->kids.clear();
    } catch (const ScriptError&) {
        // Left for the run to report (division by zero in dead code must still compile).
    }
    return n;
}

} // namespace

// Throws CompileError on the first error, in which case no Program is returned.
std::shared_ptr<Program> compileProgram(const QString& text, const Script& script, const GlobalUnit* unit)
{
    auto prog = std::make_shared<Program>();
    Parser p(text, script, unit, *prog);
    p.program();
    p.recordGlobalNames();
    return prog;
}

std::shared_ptr<Program> compileExpression(const QString& text, const Script& script, const GlobalUnit* unit,
                                           const Program* context, bool allowLate)
{
    auto prog = std::make_shared<Program>();
    Parser p(text, script, unit, *prog);
    // The context goes in before parsing, so that the expression can use the script's routines,
    // variables and constants. Without one it sees the names of the host alone.
    if (context)
        p.inheritGlobals(*context);
    p.expressionOnly(allowLate);
    return prog;
}

// Reads a Pascal heading given as text and returns its name, parameters and result. It walks the
// tokens with an index of its own, needs no Parser, and reports errors as ScriptError without a
// position.
Declaration parseDeclaration(const QString& text)
{
    std::vector<Token> t;
    try {
        t = tokenize(text);
    } catch (const LexError& e) {
        throw ScriptError(e.message);
    }
    std::size_t i = 0;
    auto bad = [&] { throw ScriptError(QStringLiteral("Неверное описание подпрограммы: %1").arg(text)); };
    // The bounds check is part of the test, so the code below may step the index past the last
    // token without reading beyond it.
    auto at = [&](Tok k) { return i < t.size() && t[i].kind == k; };
    Declaration d;
    const bool isFunction = at(Tok::KwFunction);
    if (!isFunction && !at(Tok::KwProcedure))
        bad();
    ++i;
    if (!at(Tok::Ident))
        bad();
    d.name = t[i++].text;
    bool optional = false;
    if (at(Tok::LParen)) {
        ++i;
        // Each pass must find at least one parameter name, otherwise bad() throws. That also ends
        // the loop when the closing parenthesis is missing.
        while (!at(Tok::RParen)) {
            bool byRef = false;
            if (at(Tok::KwVar) || at(Tok::KwOut)) {
                byRef = true;
                ++i;
            } else if (at(Tok::KwConst)) {
                ++i;
            }
            int count = 0;
            while (at(Tok::Ident)) {
                ++count;
                ++i;
                if (!at(Tok::Comma))
                    break;
                ++i;
            }
            if (count == 0)
                bad();
            Type type = Type::Variant;
            if (at(Tok::Colon)) {
                ++i;
                if (at(Tok::KwArray)) {   // array of const
                    // Steps over two tokens, and the increment shared with the other case takes
                    // the third, so "array of const" is consumed whole. The parameter is a
                    // Variant.
                    i += 2;
                    type = Type::Variant;
                } else if (at(Tok::Ident)) {
                    // A type name that is not builtin, such as a class, becomes a Variant, which
                    // the argument check accepts with any value.
                    type = builtinType(t[i].lower).value_or(Type::Variant);
                } else {
                    bad();
                }
                ++i;
            }
            bool hasDefault = false;
            if (at(Tok::Eq)) {
                hasDefault = true;
                ++i;
                // The default value is skipped, not evaluated: its presence is what matters, as it
                // makes the parameter optional.
                while (!at(Tok::Semi) && !at(Tok::RParen) && !at(Tok::End))
                    ++i;
            }
            // The type, mode and default apply to every name of the group. For "procedure P(A, B:
            // Integer; C: Integer = 0)" three types are stored and minArgs is 2.
            for (int k = 0; k < count; ++k) {
                d.byRef.push_back(byRef);
                d.paramTypes.push_back(type);
                if (!hasDefault && !optional)
                    ++d.minArgs;
            }
            // Once a parameter has a default, those after it count as optional too, because
            // arguments are given by position.
            optional = optional || hasDefault;
            if (at(Tok::Semi))
                ++i;
            else if (!at(Tok::RParen))
                bad();
        }
        ++i;
    }
    if (isFunction) {
        if (!at(Tok::Colon))
            bad();
        ++i;
        if (!at(Tok::Ident))
            bad();
        // A result type that is not builtin is taken for a class. The lower-case name is kept so
        // that it can be looked up later.
        d.resultTypeName = t[i].lower;
        d.result = builtinType(t[i].lower).value_or(Type::Object);
    }
    return d;
}

} // namespace kit::script
