// "Задайте период": two dates under a caption that the caller sets.
#pragma once

#include "kit/ui/form.h"

#include <QDate>
#include <QString>

class QDateEdit;
class QLabel;

inline const QString MsgReversedPeriod = QStringLiteral("Дата начала периода позже даты его окончания. Исправьте период.");

class TFormSetPeriod : public kit::ui::Form {
    Q_OBJECT
public:
    // The dates start at the first day of the month of `today` and `today`.
    explicit TFormSetPeriod(const QDate& today = QDate::currentDate(), QWidget* parent = nullptr);

    void setLabel(const QString& text);
    QLabel* label() const { return m_label; }
    QDateEdit* dateFrom() const { return m_from; }
    QDateEdit* dateTo() const { return m_to; }
    QDate from() const;
    QDate to() const;

private:
    QLabel* m_label;
    QDateEdit* m_from;
    QDateEdit* m_to;
};
