// The script editor ("Редактор сценариев") of the desktop's script icons: a Pascal memo whose
// text is read from and saved to TBL_SCRIPTS, with "Сохранить" (Ctrl+S) and "Проверить".
#pragma once

#include "kit/ui/form.h"

class QPlainTextEdit;
class QToolButton;
class TDM;

// The text of a stored script (Windows-1251 or UTF-8 in the blob) and its saving (a bound
// parameter, so an apostrophe or a long text is stored as is).
QString ReadScriptSource(TDM& dm, int scriptId);
void WriteScriptSource(TDM& dm, int scriptId, const QString& text);

class TFormScriptEditor : public kit::ui::Form {
    Q_OBJECT
public:
    explicit TFormScriptEditor(TDM& dm, QWidget* parent = nullptr);

    // Reads the script's text into the editor and clears the modified flag.
    void LoadScript(int scriptId);
    int scriptId() const { return m_scriptId; }
    QPlainTextEdit* editor() const { return m_editor; }
    bool modified() const;

    // The question when the text was modified: Cancel keeps the window, Yes saves.
    bool canClose() override;

    static QString initialText();

    // "Сохранить" (Ctrl+S): stores the text and clears the modified flag.
    void Save();
    // "Проверить" (Ctrl+F9): compiles the text and tells the result; true when it compiles.
    bool Check();
    QToolButton* saveButton() const { return m_saveButton; }
    QToolButton* checkButton() const { return m_checkButton; }

private:
    TDM& m_dm;
    QPlainTextEdit* m_editor;
    int m_scriptId = 0;
    QToolButton* m_saveButton = nullptr;
    QToolButton* m_checkButton = nullptr;
};
