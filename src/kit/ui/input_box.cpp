/*
 * Builds a small dialog around one line edit and runs it through runModal(). The answer is read
 * from the edit after the run, while the box still exists on the stack.
 */
#include "kit/ui/input_box.h"

#include "kit/ui/prompt.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace kit::ui {

InputBox::InputBox(const QString& caption, const QString& prompt, const QString& preset, int maxLength,
                   QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("InputBox"));
    setWindowTitle(caption);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(prompt, this));
    m_edit = new QLineEdit(preset, this);
    m_edit->setObjectName(QStringLiteral("InputText"));
    // Zero or less leaves the edit's own limit. A longer preset is cut: "abcdef" with 3 becomes
    // "abc". Cutting drops a selection, so selectAll() comes after it.
    if (maxLength > 0)
        m_edit->setMaxLength(maxLength);
    m_edit->selectAll();
    layout->addWidget(m_edit);
    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(QStringLiteral("ОК"), QDialogButtonBox::AcceptRole)->setDefault(true);
    buttons->addButton(QStringLiteral("Отмена"), QDialogButtonBox::RejectRole);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    setMinimumWidth(340);
}

QString InputBox::text() const
{
    return m_edit->text();
}

// An empty optional means cancelled; confirming an empty edit returns an empty string instead.
std::optional<QString> inputText(const QString& caption, const QString& prompt, const QString& preset,
                                 QWidget* parent, int maxLength)
{
    InputBox box(caption, prompt, preset, maxLength, parent);
    if (runModal(box) != QDialog::Accepted)
        return std::nullopt;
    return box.text();
}

}  // namespace kit::ui
