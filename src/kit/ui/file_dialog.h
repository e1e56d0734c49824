// Qt's own file dialog in the program's language.
#pragma once

class QFileDialog;

namespace kit::ui {

// Makes Qt's file dialog speak Russian whatever the machine's locale: the column titles,
// "Папка" as a folder's type, sizes and modification dates the Russian way (dd.MM.yyyy hh:mm).
// Every file dialog of the prompt service goes through it.
void russianFileDialog(QFileDialog& dialog);

}  // namespace kit::ui
