/*
 * A dialog for the retail markups, the price rounding step and the categories to recalculate. The
 * constructor builds the controls and fills them with starting values; SetFromSettings overwrites
 * those with the stored ones, and markups() turns what the controls hold into a PricingMarkups.
 * The controls themselves are the state, so there is no second copy to keep in step. The apply
 * button closes the dialog with ModalOk after CheckMarkups finds no bad field, and Enter walks
 * through the fields through eventFilter. frmSetRoznNac() hands out one shared instance.
 */
#include "backoffice/FormSetRoznNac.h"

#include "kit/ui/prompt.h"

#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace backoffice {

// Used by the constructor, the toggled handler and SetFromSettings, so the text of a switch
// follows its state in the same words everywhere.
QString TfrmSetRoznNac::SwitchCaption(bool down)
{
    return down ? QStringLiteral("Пересчитывать") : QStringLiteral("Не пересчитывать");
}

TfrmSetRoznNac::TfrmSetRoznNac(QWidget* parent) : kit::ui::Form(parent)
{
    setCaption(QStringLiteral("Розничная наценка"));
    setObjectName(QStringLiteral("frmSetRoznNac"));
    auto* layout = new QVBoxLayout(this);
    auto* grid = new QGridLayout;
    auto makeSwitch = [this](const QString& name) {
        auto* b = new QToolButton(this);
        b->setObjectName(name);
        b->setCheckable(true);
        b->setChecked(true);
        b->setText(SwitchCaption(true));
        b->setMinimumWidth(130);
        // The button is its own context object, so the handler goes away together with the button
        // it captures.
        connect(b, &QToolButton::toggled, b, [b](bool on) { b->setText(SwitchCaption(on)); });
        return b;
    };
    auto makeEdit = [this](const QString& name) {
        auto* e = new QLineEdit(this);
        e->setObjectName(name);
        e->setMaximumWidth(90);
        // The filter brings the key and focus events of the field to eventFilter, where Enter
        // moves on to the next field.
        e->installEventFilter(this);
        return e;
    };
    edtLive = makeEdit(QStringLiteral("edtLive"));
    edt0 = makeEdit(QStringLiteral("edt0"));
    edt10 = makeEdit(QStringLiteral("edt10"));
    edt18 = makeEdit(QStringLiteral("edt18"));
    sbRecalcLive = makeSwitch(QStringLiteral("sbRecalcLive"));
    sbRecalc0 = makeSwitch(QStringLiteral("sbRecalc0"));
    sbRecalc10 = makeSwitch(QStringLiteral("sbRecalc10"));
    sbRecalc18 = makeSwitch(QStringLiteral("sbRecalc18"));

    grid->addWidget(new QLabel(QStringLiteral("На ЖНВЛС (%)"), this), 0, 0);
    grid->addWidget(edtLive, 0, 1);
    grid->addWidget(sbRecalcLive, 0, 2);
    auto* others = new QLabel(QStringLiteral("Не жизненно необходимые препараты"), this);
    QFont bold = others->font();
    bold.setBold(true);
    others->setFont(bold);
    grid->addWidget(others, 1, 0, 1, 3);
    grid->addWidget(new QLabel(QStringLiteral("На НДС 0% (%)"), this), 2, 0);
    grid->addWidget(edt0, 2, 1);
    grid->addWidget(sbRecalc0, 2, 2);
    grid->addWidget(new QLabel(QStringLiteral("На НДС 10% (%)"), this), 3, 0);
    grid->addWidget(edt10, 3, 1);
    grid->addWidget(sbRecalc10, 3, 2);
    grid->addWidget(new QLabel(QStringLiteral("На НДС 18% (%)"), this), 4, 0);
    grid->addWidget(edt18, 4, 1);
    grid->addWidget(sbRecalc18, 4, 2);
    grid->addWidget(new QLabel(QStringLiteral("Округление розничной цены до"), this), 5, 0);
    cbRoundPriceTo = new QComboBox(this);
    cbRoundPriceTo->setObjectName(QStringLiteral("cbRoundPriceTo"));
    cbRoundPriceTo->addItems({QStringLiteral("1 копейки"), QStringLiteral("10 копеек"), QStringLiteral("50 копеек"),
                              QStringLiteral("1 рубля"), QStringLiteral("10 рублей")});
    grid->addWidget(cbRoundPriceTo, 5, 1, 1, 2);
    layout->addLayout(grid);

    auto* buttons = new QHBoxLayout;
    btnApply = new QPushButton(QStringLiteral("Запустить пересчет"), this);
    btnApply->setObjectName(QStringLiteral("btnApply"));
    btnClose = new QPushButton(QStringLiteral("Не пересчитывать"), this);
    btnClose->setObjectName(QStringLiteral("btnClose"));
    // An auto-default button in a dialog is pressed by Enter. It is off for both buttons, so that
    // Enter in a field serves to move the focus.
    btnApply->setAutoDefault(false);
    btnClose->setAutoDefault(false);
    setMainButton(btnApply);
    buttons->addStretch();
    buttons->addWidget(btnApply);
    buttons->addWidget(btnClose);
    layout->addLayout(buttons);
    connect(btnApply, &QPushButton::clicked, this, [this] {
        // A markup that is no number would price every line at the supplier price: refused
        // before anything is recalculated, and the field that holds it takes the focus.
        if (const MarkupCheck bad = CheckMarkups(); bad.field) {
            kit::ui::showWarning(bad.message, this);
            bad.field->setFocus();
            bad.field->selectAll();
            return;
        }
        done(kit::ui::ModalOk);
    });
    // Cancelling skips CheckMarkups, so a field with a bad markup does not keep the user in the
    // dialog.
    connect(btnClose, &QPushButton::clicked, this, [this] { done(kit::ui::ModalCancel); });
    // Starting values until a caller sets its own: 25 for the vital goods, 35 for the three
    // others, and the first rounding step. This must stay after the creation of the controls,
    // because SetFromSettings writes to them directly.
    SetFromSettings(kit::Decimal::fromInt(25), kit::Decimal::fromInt(35), kit::Decimal::fromInt(35),
                    kit::Decimal::fromInt(35), 0);
}

void TfrmSetRoznNac::SetFromSettings(const kit::Decimal& vital, const kit::Decimal& nds0, const kit::Decimal& nds10,
                                     const kit::Decimal& nds18, int roundIndex)
{
    edtLive->setText(vital.toShortString(QLatin1Char(',')));
    edt0->setText(nds0.toShortString(QLatin1Char(',')));
    edt10->setText(nds10.toShortString(QLatin1Char(',')));
    edt18->setText(nds18.toShortString(QLatin1Char(',')));
    // The list has five steps, 0 to 4. Any other stored index, 7 for example, clears the
    // selection, and markups() then reports roundIndex as -1.
    cbRoundPriceTo->setCurrentIndex(roundIndex >= 0 && roundIndex <= 4 ? roundIndex : -1);
    for (QToolButton* b : {sbRecalcLive, sbRecalc0, sbRecalc10, sbRecalc18}) {
        b->setChecked(true);
        // toggled is emitted on a change alone, so a switch that was already down gets its caption
        // here.
        b->setText(SwitchCaption(true));
    }
}

TfrmSetRoznNac::MarkupCheck TfrmSetRoznNac::CheckMarkups() const
{
    // The order is that of the fields on the form, so the message concerns the topmost bad field.
    // The captions are plain char literals and are read as UTF-8 below.
    const std::pair<QLineEdit*, const char*> fields[] = {
        {edtLive, "На ЖНВЛС"}, {edt0, "На НДС 0%"}, {edt10, "На НДС 10%"}, {edt18, "На НДС 18%"}};
    for (const auto& [edit, caption] : fields) {
        const QString text = edit->text().trimmed();
        const auto value = kit::Decimal::tryParse(text);
        QString problem;
        // The order of the tests matters: the value is dereferenced after the test that it exists.
        // 1000 itself passes and 1000,01 does not; 12,345 changes when rounded to two decimals and
        // is refused. At most 30 characters of the typed text are quoted, to keep the message
        // short.
        if (text.isEmpty())
            problem = QStringLiteral("не указана");
        else if (!value)
            problem = QStringLiteral("«%1» не является числом").arg(text.left(30));
        else if (value->isNegative())
            problem = QStringLiteral("не может быть отрицательной");
        else if (*value > kit::Decimal::fromInt(1000))
            problem = QStringLiteral("больше 1000 %");
        else if (value->withScaleRounded(2) != *value)
            problem = QStringLiteral("задана точнее сотых долей процента");
        // arg() with two strings fills both places in one pass, so a typed "%2" inside the quoted
        // text stays text.
        if (!problem.isEmpty())
            return {edit, QStringLiteral("Наценка «%1» %2. Укажите наценку в процентах, например 25 или 12,5.")
                              .arg(QString::fromUtf8(caption), problem)};
    }
    return {};
}

// Reads the controls without any check of the range. The values are known to have passed
// CheckMarkups when the dialog has just ended with ModalOk; read at another moment, they may still
// be negative or above 1000.
PricingMarkups TfrmSetRoznNac::markups() const
{
    PricingMarkups m;
    m.vital = kit::Decimal::parseOrZero(edtLive->text());
    m.nds0 = kit::Decimal::parseOrZero(edt0->text());
    m.nds10 = kit::Decimal::parseOrZero(edt10->text());
    m.nds18 = kit::Decimal::parseOrZero(edt18->text());
    m.roundIndex = cbRoundPriceTo->currentIndex();
    m.recalcVital = sbRecalcLive->isChecked();
    m.recalc0 = sbRecalc0->isChecked();
    m.recalc10 = sbRecalc10->isChecked();
    m.recalc18 = sbRecalc18->isChecked();
    return m;
}

void TfrmSetRoznNac::onShow()
{
    edtLive->setFocus();
    // With the old value selected, the first typed digit replaces it.
    edtLive->selectAll();
}

bool TfrmSetRoznNac::eventFilter(QObject* watched, QEvent* event)
{
    // A mouse press is handled after the focus change and would clear the selection, so the
    // selection waits for the next turn of the event loop. The field is the timer's context: if it
    // is deleted first, nothing runs.
    if (event->type() == QEvent::FocusIn && watched == edtLive)
        QTimer::singleShot(0, edtLive, [e = edtLive] { e->selectAll(); });
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Key_Return is the main key and Key_Enter the one on the keypad; both have to be tested.
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            // From the last field Enter moves to btnApply without pressing it, so the
            // recalculation takes one more deliberate step.
            QWidget* next = watched == edtLive ? static_cast<QWidget*>(edt0)
                            : watched == edt0  ? static_cast<QWidget*>(edt10)
                            : watched == edt10 ? static_cast<QWidget*>(edt18)
                            : watched == edt18 ? static_cast<QWidget*>(btnApply)
                                               : nullptr;
            if (next) {
                next->setFocus();
                // The key is used up here, so neither the field nor the dialog handles the same
                // Enter again.
                return true;
            }
        }
    }
    return kit::ui::Form::eventFilter(watched, event);
}

TfrmSetRoznNac& frmSetRoznNac()
{
    // Owned by the main window; made again when that is gone (tests, a new main window).
    static QPointer<TfrmSetRoznNac> dialog;
    // QPointer turns null when the dialog is destroyed along with its parent. Callers should
    // therefore ask for the dialog each time and not keep the reference beyond the life of the
    // main window.
    if (!dialog)
        dialog = new TfrmSetRoznNac(kit::ui::mainWindow());
    return *dialog;
}

}  // namespace backoffice
