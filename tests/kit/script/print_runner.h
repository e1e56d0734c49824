// Runs a script program whose Print(...) calls collect lines, for tests that compare what a
// program prints.
#pragma once

#include "kit/script/script.h"

#include <QStringList>

namespace kit::script::testing {

// Returns the printed lines joined with '|'. A compile error gives "compile error: <text> at
// <position>"; a run-time error ends the output with "error: " and its text.
inline QString runPrinting(const QString& text)
{
    static GlobalUnit unit(&GlobalUnit::standard());
    static QStringList* out = nullptr;
    static bool registered = false;
    if (!registered) {
        unit.addFunction(QStringLiteral("procedure Print(V: Variant)"), [](Args& a) {
            out->append(a.str(0));
            return Value();
        });
        registered = true;
    }
    QStringList lines;
    out = &lines;
    Script s(&unit);
    if (!s.compile(text))
        return QStringLiteral("compile error: %1 at %2").arg(s.errorMessage(), s.errorPosition());
    try {
        s.run();
    } catch (const RunError& e) {
        lines << QStringLiteral("error: ") + e.message();
    }
    return lines.join(QLatin1Char('|'));
}

}  // namespace kit::script::testing
