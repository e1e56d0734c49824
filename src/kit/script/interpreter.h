// The run of a compiled script: one evaluation loop over the compiled tree, with the
// budgets of steps, time and stack, script exceptions and calls in both directions between
// script and host.
#pragma once

#include "kit/script/program.h"

namespace kit::script {

class Interpreter {
public:
    Interpreter(Script& script, const Program& program, std::vector<Value>& globals);
    ~Interpreter();
    Interpreter(const Interpreter&) = delete;
    Interpreter& operator=(const Interpreter&) = delete;

    void runMain();
    Value callRoutine(int index, std::vector<Value>& args);
    Value evaluate(const Node* expression);

    // The script's unit (for host functions that make objects, such as exceptions).
    Script& script() const { return m_script; }
    int currentLine() const { return m_line; }

    enum class Flow { Normal, Break, Continue, Exit };

    Value eval(const Node* n);
    Flow exec(const Node* n);

private:
    void assign(const Node* target, Value v);
    Value callNative(const Node* n);
    Value callScript(const Node* n);
    Value methodCall(const Node* n);
    Value member(const Node* n);
    Value index(const Node* n);
    bool inSet(const Value& v, const Node* set);
    Flow tryExcept(const Node* n);
    Flow tryFinally(const Node* n);
    Flow caseStmt(const Node* n);
    void checkBudget();
    Object& objectOf(const Value& v);
    Value& slotRef(const Node* n);

    [[noreturn]] void stackOverflow();
    void checkStack()
    {
        // The stack grows down: a frame below the limit means the run has used its share.
        if (static_cast<const char*>(__builtin_frame_address(0)) < m_stackLimit)
            stackOverflow();
    }

    Script& m_script;
    const Program& m_prog;
    std::vector<Value>& m_globals;
    std::vector<Value>* m_frame = nullptr;
    // The frames of the routines running at each lexical level (the display): a nested
    // routine reaches the locals of the routines around it through these.
    std::vector<std::vector<Value>*> m_display;
    std::int64_t m_steps = 0;
    std::int64_t m_nextCheck = 0;
    int m_line = 0;
    int m_col = 0;
    int m_depth = 0;
    const char* m_stackLimit = nullptr;
    std::vector<Value> m_handling;   // exceptions being handled (for a bare raise)
};

// Thrown through the run by the budgets (steps, time, stack) or the host's stop; no script
// handler catches it, so a runaway script cannot keep itself going under try/except.
struct AbortRun {
    int line;
    QString message;
};

// A script exception on its way up: the Exception object and where it was raised.
struct ScriptThrow {
    Value exception;
    int line, col;
};

// Binary operations on values (the interpreter's and the constant folder's).
Value evalConst(Op op, const Value& a, const Value& b);
int compareValues(const Value& a, const Value& b);
bool equalValues(const Value& a, const Value& b);

// Exceptions: made by the standard unit's Exception class.
Value makeException(const QString& message, const QString& className = QStringLiteral("Exception"));
QString exceptionMessage(const Value& exception);

} // namespace kit::script
