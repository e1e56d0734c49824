/*
 * Asks for a quantity, counted in packs or in loose units, against the balance of one stock row.
 * Edits of the text, the radio buttons and the setters all lead to recompute(), which hands the
 * current state to backoffice::ComputeQnt and shows its answer: the quantity, what remains, the
 * reason for a refusal and whether OK is enabled. The caller sets pack size, balance and text
 * before showing the dialog and reads the quantity after OK.
 */
#include "backoffice/frmSelectQnt.h"

#include "backoffice/StockDocuments.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

// Optional shared dialog; while it is null, the stock picker makes its own for each question.
TfrmSelectQnt* frmSelectQnt = nullptr;

namespace {
QString u(const char* text) { return QString::fromUtf8(text); }
}

TfrmSelectQnt::TfrmSelectQnt(QWidget* parent) : kit::ui::Form(parent)
{
    setCaption(u("Ввод количества"));
    auto* layout = new QVBoxLayout(this);
    m_entry = new QLineEdit(this);
    m_entry->installEventFilter(this);
    layout->addWidget(m_entry);
    auto* grid = new QGridLayout;
    m_packs = new QRadioButton(u("Кол-во упаковок"), this);
    m_units = new QRadioButton(u("Кол-во расфасованного"), this);
    grid->addWidget(m_packs, 0, 0);
    grid->addWidget(m_units, 1, 0);
    m_before = new QLabel(this);
    m_after = new QLabel(this);
    grid->addWidget(new QLabel(u("Остаток:"), this), 2, 0);
    grid->addWidget(m_before, 2, 1);
    grid->addWidget(new QLabel(u("Останется:"), this), 3, 0);
    grid->addWidget(m_after, 3, 1);
    layout->addLayout(grid);
    m_result = new QLabel(this);
    layout->addWidget(m_result);
    // Why the typed text is refused, in red, while it is.
    m_problem = new QLabel(this);
    m_problem->setObjectName(QStringLiteral("LabelProblem"));
    m_problem->setWordWrap(true);
    QPalette red = m_problem->palette();
    red.setColor(QPalette::WindowText, QColor(Qt::red));
    m_problem->setPalette(red);
    layout->addWidget(m_problem);
    auto* buttons = new QHBoxLayout;
    m_ok = new QPushButton(u("OK"), this);
    auto* cancel = new QPushButton(u("Отмена"), this);
    buttons->addStretch(1);
    buttons->addWidget(m_ok);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    m_ok->setDefault(true);
    connect(m_ok, &QPushButton::clicked, this, [this] {
        if (m_ok->isEnabled())
            accept();
    });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_entry, &QLineEdit::textChanged, this, [this] { recompute(); });
    connect(m_packs, &QRadioButton::toggled, this, [this] { recompute(); });
    connect(m_units, &QRadioButton::toggled, this, [this] { recompute(); });
    // Has to come last, since it writes to the labels and buttons made above.
    layoutChoices();
}

void TfrmSelectQnt::setFasovka(int packSize)
{
    // A pack size of 0 or less counts as 1; a size of 10 stays 10.
    m_pack = std::max(packSize, 1);
    layoutChoices();
}

void TfrmSelectQnt::setBalance(const kit::Decimal& balance)
{
    m_balance = balance;
    layoutChoices();
}

void TfrmSelectQnt::setText(const QString& text) { m_entry->setText(text); }

void TfrmSelectQnt::layoutChoices()
{
    // The text is left empty because only the balance and the two enabled flags are used here.
    const backoffice::QntView v = backoffice::ComputeQnt(m_balance, m_pack, false, QString());
    m_packs->setEnabled(v.packsEnabled);
    m_units->setEnabled(v.unitsEnabled);
    // The choice is set anew for each row: packs when they are offered, else units, so what the
    // clerk chose for the previous row does not carry over.
    if (!v.packsEnabled)
        m_units->setChecked(true);
    else
        m_packs->setChecked(true);
    m_before->setText(u("%1 уп. / %2 шт.").arg(v.balancePacks).arg(v.balanceUnits));
    // setChecked emits toggled only on a change, so a new balance with the same choice would
    // otherwise leave the old figures on screen.
    recompute();
}

void TfrmSelectQnt::recompute()
{
    const backoffice::QntView v = backoffice::ComputeQnt(m_balance, m_pack, m_units->isChecked(), m_entry->text());
    m_quantity = v.quantity;
    m_after->setText(u("%1 уп. / %2 шт.").arg(v.afterPacks).arg(v.afterUnits));
    m_result->setText(v.resultText);
    QPalette p = m_result->palette();
    // The normal colour comes from the form, since the label's own palette may still be red from
    // the last refusal.
    p.setColor(QPalette::WindowText, v.okEnabled ? palette().color(QPalette::WindowText) : QColor(Qt::red));
    m_result->setPalette(p);
    m_ok->setEnabled(v.okEnabled);
    m_problem->setText(v.problem);
}

void TfrmSelectQnt::onShow()
{
    m_entry->setFocus();
    // The preset text is selected so that the first digit typed replaces it: 5 typed over "1"
    // gives 5, not 15.
    m_entry->selectAll();
}

bool TfrmSelectQnt::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_entry && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            // Enter is consumed even when OK is disabled; the beep signals the refusal and the
            // dialog stays open with the reason shown.
            if (m_ok->isEnabled())
                accept();
            else
                QApplication::beep();
            return true;
        }
        if (key->key() == Qt::Key_Escape) {
            reject();
            return true;
        }
        // Every other key edits the text as usual: the text is read whole (recompute), so a
        // refused character stays visible with its reason instead of vanishing.
    }
    return kit::ui::Form::eventFilter(watched, event);
}
