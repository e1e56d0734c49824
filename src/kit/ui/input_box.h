// A one-line input box: a caption, a prompt, a preset text, "ОК" and "Отмена". Shown through
// the prompt service's modal path, so tests drive it like any modal dialog (its line edit is
// named "InputText").
#pragma once

#include <QDialog>
#include <QString>
#include <optional>

class QLineEdit;

namespace kit::ui {

class InputBox : public QDialog {
    Q_OBJECT
public:
    InputBox(const QString& caption, const QString& prompt, const QString& preset, int maxLength = 0,
             QWidget* parent = nullptr);
    QLineEdit* edit() const { return m_edit; }
    QString text() const;

private:
    QLineEdit* m_edit;
};

// The text when the user confirmed, nothing when cancelled.
std::optional<QString> inputText(const QString& caption, const QString& prompt, const QString& preset = {},
                                 QWidget* parent = nullptr, int maxLength = 0);

}  // namespace kit::ui
