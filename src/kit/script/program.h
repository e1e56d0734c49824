// The compiled form of a script: a compact tree of nodes whose names are already resolved to
// frameSlots, host entries and routine numbers, so the run never looks a name up.
#pragma once

#include "kit/script/host.h"
#include "kit/script/value.h"

#include <QHash>
#include <deque>
#include <vector>

namespace kit::script {

enum class Op : std::uint8_t {
    // expressions
    Const, Local, Global, HostVar, Late, WithObj,
    Neg, Not, Add, Sub, Mul, FDiv, IntDiv, Mod, And, Or, Xor, Shl, Shr, AndThen, OrElse,
    Eq, Ne, Lt, Le, Gt, Ge, In, Range, Is,
    Index, Member, MethodCall, ClassRef, Construct, CallNative, CallScript, ArrayLit, Convert,
    Outer,   // a local of an enclosing routine: slot in the frame of lexical level `level`
    // statements
    Block, Assign, ExprStmt, If, While, Repeat, ForTo, ForDownto, Case, CaseBranch, TryExcept, OnHandler,
    TryFinally, Raise, Break, Continue, Exit, With,
    Append,   // s := s + a + b on a string variable: appended in place
    Nop
};

// The range of an integer type narrower than 64 bits; a value outside it is a run-time error
// when it is stored in a variable, parameter or result of that type.
enum class IntRange : std::uint8_t { None, Integer, Cardinal, SmallInt, Word, ShortInt, Byte };
// Checks v against the range (a no-op for None and for values that are not integers).
void checkIntRange(IntRange range, const Value& v);
std::optional<IntRange> builtinIntRange(const QString& lowerName);

struct Node {
    Op op = Op::Nop;
    Type st = Type::Variant;            // static type of an expression
    const ClassInfo* cls = nullptr;     // static class of an object expression
    Type elem = Type::Variant;          // element type of an array expression
    int line = 0, col = 0;
    int slot = -1;                      // variable slot, routine index, with slot
    int level = 0;                      // lexical level of an Outer variable
    IntRange range = IntRange::None;    // range checked when a variable of a narrow integer type is set
    Value k;                            // constant
    QString name;                       // member name (lower case), late name
    const FunctionInfo* fn = nullptr;
    const HostVariable* hv = nullptr;
    std::vector<Node*> kids;
    std::vector<bool> byRef;            // for calls
};

// How a variable slot starts.
struct SlotInit {
    Type type = Type::Variant;
    IntRange range = IntRange::None;
    const ClassInfo* cls = nullptr;
    bool isArray = false;
    bool dynamic = true;
    std::int64_t low = 0, high = -1;
    Type elem = Type::Variant;
};

struct Routine {
    QString name;
    int paramCount = 0;
    std::vector<bool> byRef;
    std::vector<Type> paramTypes;
    Type result = Type::Void;
    const ClassInfo* resultClass = nullptr;
    int resultSlot = -1;
    std::vector<SlotInit> frameSlots;        // params first, then locals, Result, with temps
    Node* body = nullptr;
    bool defined = false;
    int line = 0;
    int level = 1;                           // 1 for a routine of the script, +1 for each nesting
};

struct Program {
    std::deque<Node> nodes;
    std::vector<Routine> routines;
    QHash<QString, int> routineIndex;   // lower-case name
    std::vector<SlotInit> globals;
    QHash<QString, int> globalIndex;    // lower-case name of a global variable -> its slot
    QHash<QString, Value> constIndex;   // lower-case name of a script constant -> its value
    std::vector<std::pair<int, Node*>> globalInits;   // var x: Integer = 5
    Node* main = nullptr;
    Node* expression = nullptr;         // for evaluate()

    Node* make(Op op, int line, int col)
    {
        nodes.emplace_back();
        Node* n = &nodes.back();
        n->op = op;
        n->line = line;
        n->col = col;
        return n;
    }
};

// The value a slot of this kind starts with.
Value initialValue(const SlotInit& s);

// Compiles a whole script, or one expression; throws CompileError.
std::shared_ptr<Program> compileProgram(const QString& text, const Script& script, const GlobalUnit* unit);
std::shared_ptr<Program> compileExpression(const QString& text, const Script& script, const GlobalUnit* unit,
                                           const Program* context, bool allowLate);
// Parses "function Name(A: Integer; var B: String): Real" for host registration.
struct Declaration {
    QString name;
    std::vector<bool> byRef;
    std::vector<Type> paramTypes;
    int minArgs = 0;
    Type result = Type::Void;
    QString resultTypeName;
};
Declaration parseDeclaration(const QString& text);
// Built-in type names (integer, string, ...); nullopt for others.
std::optional<Type> builtinType(const QString& lowerName);

} // namespace kit::script
