// The kernel editor ("Редактор ядра"): the window of the kernel-editor start mode, one
// Pascal script editor with syntax highlighting filling the window. It has no commands.
#pragma once

#include "kit/ui/form.h"

class QPlainTextEdit;
namespace kit::ui {
class PascalHighlighter;
}

class TFormDesignerCode : public kit::ui::Form {
    Q_OBJECT
public:
    explicit TFormDesignerCode(QWidget* parent = nullptr);

    QPlainTextEdit* editor() const { return m_editor; }
    kit::ui::PascalHighlighter* highlighter() const { return m_highlighter; }

    // The program text the editor opens with.
    static QString placeholderText();

private:
    QPlainTextEdit* m_editor;
    kit::ui::PascalHighlighter* m_highlighter;
};
