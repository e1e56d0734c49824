/*
 * Converts between a period text and a pair of dates and lets the user edit that pair in a dialog.
 * The Period string carries the data both ways: onShow parses it into the two date editors, and
 * accept writes it back once the dates are in order. The caller therefore sets Period before
 * showing the dialog and reads it after an OK.
 */
#include "core/frmSelPeriod.h"

#include "kit/ui/prompt.h"

#include <QDateEdit>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

TfrmSelPeriod* frmSelPeriod = nullptr;

QDate ParseShortDate(const QString& text)
{
    // The pattern checks the shape alone; the calendar is checked by QDate below. "31.02.2024"
    // matches, but QDate(2024, 2, 31) is invalid, so the result is an invalid date just as for a
    // text that does not match.
    static const QRegularExpression re(QStringLiteral("^(\\d{1,2})\\.(\\d{1,2})\\.(\\d{4})$"));
    const auto m = re.match(text.trimmed());
    if (!m.hasMatch())
        return {};
    return QDate(m.captured(3).toInt(), m.captured(2).toInt(), m.captured(1).toInt());
}

PeriodDates ParsePeriod(const QString& text, const QDate& today)
{
    // Dates are written with points, so the first dash is the separator. Without a dash the whole
    // text is the first date and the last one falls back: "05.03.2024" with today 10.04.2024 gives
    // 05.03.2024 to 30.04.2024.
    const qsizetype dash = text.indexOf(QLatin1Char('-'));
    const QString first = dash < 0 ? text : text.left(dash);
    const QString last = dash < 0 ? QString() : text.mid(dash + 1);
    PeriodDates dates{ParseShortDate(first), ParseShortDate(last)};
    // Each end falls back by itself, and the order of the two is not compared here; accept does
    // that.
    if (!dates.from.isValid())
        dates.from = FirstDayOfMonth(today);
    if (!dates.to.isValid())
        dates.to = LastDayOfMonth(today);
    return dates;
}

QString FormatPeriod(const QDate& from, const QDate& to)
{
    // Two-digit day and month with points is a form that ParseShortDate reads back.
    const QString format = QStringLiteral("dd.MM.yyyy");
    return from.toString(format) + QLatin1Char('-') + to.toString(format);
}

QDate StepMonth(const QDate& date, int months)
{
    // QDate::addMonths keeps the day, cut to the last day of a shorter month.
    return date.addMonths(months);
}

QDate FirstDayOfMonth(const QDate& date)
{
    return QDate(date.year(), date.month(), 1);
}

QDate LastDayOfMonth(const QDate& date)
{
    // daysInMonth takes leap years into account: a day of February 2024 gives 29.02.2024.
    return QDate(date.year(), date.month(), date.daysInMonth());
}

namespace {

QDateEdit* makeDateEdit(QWidget* parent)
{
    auto* edit = new QDateEdit(parent);
    edit->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
    edit->setCalendarPopup(true);
    return edit;
}

QToolButton* makeButton(QWidget* parent, const QString& text, const QString& hint,
                        QStyle::StandardPixmap icon = QStyle::SP_CustomBase)
{
    auto* button = new QToolButton(parent);
    button->setText(text);
    button->setToolTip(hint);
    // SP_CustomBase, the default argument, stands for a button with text alone.
    if (icon != QStyle::SP_CustomBase) {
        button->setIcon(parent->style()->standardIcon(icon));
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    }
    return button;
}

}  // namespace

TfrmSelPeriod::TfrmSelPeriod(QWidget* parent) : kit::ui::Form(parent)
{
    setCaption(QStringLiteral("Выбор периода"));

    m_from = makeDateEdit(this);
    m_to = makeDateEdit(this);
    const QString month = QStringLiteral("месяц");
    m_fromPrev = makeButton(this, month, QStringLiteral("Предыдущий месяц"), QStyle::SP_ArrowLeft);
    m_fromNext = makeButton(this, month, QStringLiteral("Следующий месяц"), QStyle::SP_ArrowRight);
    m_fromStart = makeButton(this, QStringLiteral("нач. месяца"),
                             QStringLiteral("Установить начало месяца"));
    m_toPrev = makeButton(this, month, QStringLiteral("Предыдущий месяц"), QStyle::SP_ArrowLeft);
    m_toNext = makeButton(this, month, QStringLiteral("Следующий месяц"), QStyle::SP_ArrowRight);
    m_toEnd = makeButton(this, QStringLiteral("кон. месяца"),
                         QStringLiteral("Установить конец месяца"));

    // A step back need not undo a step forward: 31.01.2024 goes to 29.02.2024 and from there back
    // to 29.01.2024.
    auto step = [](QDateEdit* edit, int months) { edit->setDate(StepMonth(edit->date(), months)); };
    connect(m_fromNext, &QToolButton::clicked, this, [=, this] { step(m_from, 1); });
    connect(m_fromPrev, &QToolButton::clicked, this, [=, this] { step(m_from, -1); });
    connect(m_toNext, &QToolButton::clicked, this, [=, this] { step(m_to, 1); });
    connect(m_toPrev, &QToolButton::clicked, this, [=, this] { step(m_to, -1); });
    // The current month: the month of today, not of the shown date.
    connect(m_fromStart, &QToolButton::clicked, this,
            [this] { m_from->setDate(FirstDayOfMonth(QDate::currentDate())); });
    connect(m_toEnd, &QToolButton::clicked, this,
            [this] { m_to->setDate(LastDayOfMonth(QDate::currentDate())); });

    auto* grid = new QGridLayout;
    grid->addWidget(new QLabel(QStringLiteral("Период с:"), this), 0, 0);
    grid->addWidget(m_from, 0, 1);
    grid->addWidget(m_fromPrev, 0, 2);
    grid->addWidget(m_fromNext, 0, 3);
    grid->addWidget(m_fromStart, 0, 4);
    grid->addWidget(new QLabel(QStringLiteral("Период по:"), this), 1, 0);
    grid->addWidget(m_to, 1, 1);
    grid->addWidget(m_toPrev, 1, 2);
    grid->addWidget(m_toNext, 1, 3);
    grid->addWidget(m_toEnd, 1, 4);

    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(QStringLiteral("ОК"), QDialogButtonBox::AcceptRole)->setDefault(true);
    buttons->addButton(QStringLiteral("Отмена"), QDialogButtonBox::RejectRole);
    connect(buttons, &QDialogButtonBox::accepted, this, &TfrmSelPeriod::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &TfrmSelPeriod::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addWidget(buttons);

    const QDate today = QDate::currentDate();
    m_from->setDate(FirstDayOfMonth(today));
    m_to->setDate(LastDayOfMonth(today));
}

void TfrmSelPeriod::onShow()
{
    // Reading Period at each showing drops dates left from a cancelled run. An empty Period gives
    // the whole current month, as neither part parses.
    const PeriodDates dates = ParsePeriod(Period, QDate::currentDate());
    m_from->setDate(dates.from);
    m_to->setDate(dates.to);
}

void TfrmSelPeriod::accept()
{
    // A period that ends before it begins would give every caller an empty or inverted
    // selection: the dialog stays open and the period unchanged until the dates are put right.
    if (m_from->date() > m_to->date()) {
        kit::ui::showWarning(MsgPeriodReversed, this);
        return;
    }
    // The dialog changes Period nowhere else, so a cancel leaves the caller's text as it was. It
    // is set before the base accept ends the dialog. Equal dates pass and make a one-day period.
    Period = FormatPeriod(m_from->date(), m_to->date());
    kit::ui::Form::accept();
}
