// Keeps characters the database cannot store out of the program's one-line editors.
//
// The database keeps its texts in Windows-1251: an emoji or a Greek letter typed or pasted into
// an editor would reach it only to be refused with an engine error. Once installed on the
// application, every QLineEdit (editable combo boxes included) drops such characters as they
// are typed or pasted and says which one was dropped in a tool tip beside the editor.
// Text set by the program itself is left alone: only the user's edits are looked at.
#pragma once

#include <QString>

class QLineEdit;
class QObject;

namespace kit::ui {

// Installs the guard as an event filter of the application (once; later calls do nothing).
void installTextGuard();
bool textGuardInstalled();

// What the guard does to one edit: the text without the characters Windows-1251 lacks, and
// the tool tip that names the first of them (empty when nothing was dropped).
struct GuardedText {
    QString text;
    QString notice;
};
GuardedText guardText(const QString& text);

// Applies the guard to one editor now (the application-wide guard calls it for each editor).
void guardLineEdit(QLineEdit* edit);

} // namespace kit::ui
