// The parameter file read at program start: only the single-instance switch is taken from it.
#pragma once

#include <QString>

// Reads "params.xml" in the program folder (or paramsName + ".xml" when paramsName is given;
// a relative name is taken in the program folder) and returns the single-instance switch:
// the text of Params/Разрешить_запускать_больше_одной_копии_программы (names compared without
// regard to case). A missing or unreadable file, a missing section or element, or a text that
// is empty after trimming give "1"; otherwise the text exactly as it stands, untrimmed.
QString readSingleInstanceSwitch(const QString& programDir, const QString& paramsName = QString());

// Only the exact text "0" forbids a second running copy.
bool singleInstanceRequired(const QString& switchValue);
