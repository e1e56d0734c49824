// The markup dialog: Enter walks the markups to "Запустить пересчет", the switches say what
// they do, and the controls give the markups the pricing reads.
#include "backoffice/FormSetRoznNac.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QKeyEvent>
#include <QToolButton>
#include <gtest/gtest.h>

using backoffice::TfrmSetRoznNac;

// Drives the markup dialog as a user would: it loads settings, sends Enter through the fields,
// clicks a switch and reads back what the dialog hands to pricing. The steps share one dialog, so
// each expectation rests on the state left by those before it. The second load at the end shows
// that a switch turned off does not outlive new settings.
TEST(MarkupDialog, EnterWalksTheMarkupsAndTheSwitchesToggleTheirCaptions)
{
    TfrmSetRoznNac dialog;
    // The third markup is 355 with one decimal place, so 35.5 must come back as nds10 without
    // rounding. The last argument is the rounding index: 2 selects "50 копеек".
    dialog.SetFromSettings(kit::Decimal::fromInt(25), kit::Decimal::fromInt(20), kit::Decimal::fromScaled(355, 1),
                           kit::Decimal::fromInt(30), 2);
    dialog.show();
    QApplication::setActiveWindow(&dialog);
    QCoreApplication::processEvents();
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Розничная наценка"));
    EXPECT_EQ(QApplication::focusWidget(), dialog.edtLive);

    const QList<QWidget*> order = {dialog.edt0, dialog.edt10, dialog.edt18, dialog.btnApply};
    QWidget* from = dialog.edtLive;
    for (QWidget* next : order) {
        // The key goes straight to the widget expected to hold focus; the events are then
        // processed so that the focus change has settled before it is checked.
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QCoreApplication::sendEvent(from, &press);
        QCoreApplication::processEvents();
        EXPECT_EQ(QApplication::focusWidget(), next) << next->objectName().toStdString();
        from = next;
    }
    EXPECT_TRUE(dialog.isVisible());   // Enter in a markup never closes the dialog

    for (QToolButton* b : {dialog.sbRecalcLive, dialog.sbRecalc0, dialog.sbRecalc10, dialog.sbRecalc18})
        EXPECT_EQ(b->text(), QStringLiteral("Пересчитывать"));
    dialog.sbRecalc10->click();
    EXPECT_EQ(dialog.sbRecalc10->text(), QStringLiteral("Не пересчитывать"));
    const backoffice::PricingMarkups m = dialog.markups();
    EXPECT_FALSE(m.recalc10);
    EXPECT_TRUE(m.recalcVital && m.recalc0 && m.recalc18);
    EXPECT_EQ(m.nds10.toString(), QStringLiteral("35.5"));
    EXPECT_EQ(m.roundIndex, 2);
    EXPECT_EQ(dialog.cbRoundPriceTo->currentText(), QStringLiteral("50 копеек"));

    // Each invoice shown sets every switch down again.
    dialog.SetFromSettings(kit::Decimal::fromInt(25), kit::Decimal::fromInt(20), kit::Decimal::fromInt(35),
                           kit::Decimal::fromInt(30), 0);
    EXPECT_TRUE(dialog.markups().recalc10);
    EXPECT_EQ(dialog.sbRecalc10->text(), QStringLiteral("Пересчитывать"));
}
