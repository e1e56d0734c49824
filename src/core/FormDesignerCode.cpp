/*
 * Sets up a single script editor that fills the window and opens with a sample program. All the
 * work happens in the constructor, where the order of the steps matters for the tab width and the
 * colouring.
 */
#include "core/FormDesignerCode.h"

#include "kit/ui/pascal_highlighter.h"

#include <QFontDatabase>
#include <QPlainTextEdit>
#include <QVBoxLayout>

TFormDesignerCode::TFormDesignerCode(QWidget* parent) : kit::ui::Form(parent)
{
    setCaption(QStringLiteral("Редактор ядра"));
    setWindowFlags(Qt::Window);
    resize(800, 600);

    m_editor = new QPlainTextEdit(this);
    m_editor->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    m_editor->setLineWrapMode(QPlainTextEdit::NoWrap);
    // Qt takes the tab stop in pixels, so it is two space widths of the current font; the fixed
    // font must be set before this line measures it.
    m_editor->setTabStopDistance(m_editor->fontMetrics().horizontalAdvance(QLatin1Char(' ')) * 2);
    // Highlighter first: the text set afterwards is coloured at once.
    m_highlighter = new kit::ui::PascalHighlighter(m_editor->document());
    m_editor->setPlainText(placeholderText());

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_editor);
}

QString TFormDesignerCode::placeholderText()
{
    return QStringLiteral(
        "program Kernel;\n"
        "\n"
        "{ Ядро программы }\n"
        "\n"
        "procedure Main;\n"
        "var\n"
        "  I: Integer;\n"
        "begin\n"
        "  for I := 1 to 10 do\n"
        "    ShowMessage('Шаг ' + IntToStr(I)); // пример\n"
        "end;\n"
        "\n"
        "begin\n"
        "  Main;\n"
        "end.\n");
}
