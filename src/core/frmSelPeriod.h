// The period dialog ("Выбор периода"): one instance for the whole run. The caller puts the
// current period text into Period, shows the dialog modally and on OK reads Period back.
// A period text is "dd.mm.yyyy-dd.mm.yyyy", first and last day included; OK with a first date
// after the second is refused with a message, the dialog staying open.
#pragma once

#include "kit/ui/form.h"

#include <QDate>
#include <QString>

class QDateEdit;
class QToolButton;

// --- period texts, without the window ------------------------------------------------------

struct PeriodDates {
    QDate from;
    QDate to;
    bool operator==(const PeriodDates&) const = default;
};

// A date in the short date format (day, month and four-digit year separated by points;
// one-digit day and month allowed, blanks around ignored); invalid when it is no date.
QDate ParseShortDate(const QString& text);
// The dates of a period text. The part before the first "-" is the first date, the part
// after it the last; a part that is no valid date gives the first (last) day of `today`'s
// month.
PeriodDates ParsePeriod(const QString& text, const QDate& today);
// "dd.mm.yyyy-dd.mm.yyyy"; the dates are not compared.
QString FormatPeriod(const QDate& from, const QDate& to);
// `months` months later (earlier when negative), keeping the day number limited to the
// length of the target month.
QDate StepMonth(const QDate& date, int months);
QDate FirstDayOfMonth(const QDate& date);
QDate LastDayOfMonth(const QDate& date);

// --- the dialog ------------------------------------------------------------------------------

inline const QString MsgPeriodReversed =
    QStringLiteral("Дата начала периода позже даты его окончания. Исправьте период.");

class TfrmSelPeriod : public kit::ui::Form {
    Q_OBJECT
public:
    explicit TfrmSelPeriod(QWidget* parent = nullptr);

    // The period text the dialog shows and, after OK, returns.
    QString Period;

    QDateEdit* dateFrom() const { return m_from; }
    QDateEdit* dateTo() const { return m_to; }
    // The buttons by the first and by the second date.
    QToolButton* fromNextMonth() const { return m_fromNext; }
    QToolButton* fromPrevMonth() const { return m_fromPrev; }
    QToolButton* fromMonthStart() const { return m_fromStart; }
    QToolButton* toNextMonth() const { return m_toNext; }
    QToolButton* toPrevMonth() const { return m_toPrev; }
    QToolButton* toMonthEnd() const { return m_toEnd; }

    void accept() override;

protected:
    void onShow() override;

private:
    QDateEdit* m_from;
    QDateEdit* m_to;
    QToolButton* m_fromNext;
    QToolButton* m_fromPrev;
    QToolButton* m_fromStart;
    QToolButton* m_toNext;
    QToolButton* m_toPrev;
    QToolButton* m_toEnd;
};

// The run's one period dialog; none until start-up creates it.
extern TfrmSelPeriod* frmSelPeriod;
