// The point-code picker ("Выбор кода точки"): the caller sets the heading, adds rows of
// name and code, shows it modally and on OK takes the code of the selected row.
#pragma once

#include "core/PointCodes.h"
#include "kit/ui/form.h"

class QLabel;
class QPushButton;
class QTreeWidget;

class TfrmSelPointCode : public kit::ui::Form {
    Q_OBJECT
public:
    explicit TfrmSelPointCode(QWidget* parent = nullptr);

    void setHeading(const QString& text);
    QString heading() const;
    // Appends a row: "Наименование" = text, "Код" = code.
    void AddPoint(const QString& text, const QString& code);
    // The "Код" of the selected row; empty when none is selected.
    QString selectedCode() const;

    QTreeWidget* LVPoints;
    QPushButton* okButton() const { return m_ok; }

private:
    QLabel* m_heading;
    QPushButton* m_ok;
};

// The picker of the settings window and the distributor settings, shown modally.
class DialogPointCodePicker : public IPointCodePicker {
public:
    explicit DialogPointCodePicker(QWidget* parent = nullptr) : m_parent(parent) {}
    std::optional<QString> pick(const QString& heading, const QVector<PointCodeChoice>& rows) override;

private:
    QWidget* m_parent;
};

// The picker its users create when needed.
extern TfrmSelPointCode* frmSelPointCode;
