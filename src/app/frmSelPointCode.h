// The point-code picker "Выбор кода точки": a heading set by the caller and a list of rows
// ("Наименование", "Код"). "ОК" is enabled exactly while a row is selected.
#pragma once

#include "app/PointCodes.h"

#include <QDialog>

class QLabel;
class QPushButton;
class QTreeWidget;

class TfrmSelPointCode : public QDialog {
    Q_OBJECT
public:
    explicit TfrmSelPointCode(QWidget* parent = nullptr);

    void setHeading(const QString& text);
    QString heading() const;
    // Appends a row whose "Наименование" is the text and whose "Код" is the code.
    void AddPoint(const QString& text, const QString& code);
    // The "Код" of the selected row; empty when none is selected.
    QString selectedCode() const;

    QTreeWidget* LVPoints() const { return m_list; }
    QPushButton* okButton() const { return m_ok; }

private:
    QLabel* m_heading;
    QTreeWidget* m_list;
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
