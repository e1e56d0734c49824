// The label dialog, the print list and the quantity dialog as the user works them (offscreen,
// with scripted prompts).
#include "backoffice/LabelCode.h"
#include "backoffice/frmSelectQnt.h"
#include "backoffice/frmSelectToEtiketka.h"
#include "kit/report/data.h"
#include "core/DMServices.h"
#include "kit/report/report.h"
#include "kit/ui/prompt.h"

#include <QCoreApplication>
#include <QFile>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QToolButton>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStandardItemModel>
#include <gtest/gtest.h>

namespace {

QString u(const char* text) { return QString::fromUtf8(text); }

// Copies each cell in field order, so a column found with fieldIndex() also indexes the copied
// row.
std::vector<QVector<QVariant>> rowsOf(const kit::report::TableSource& t)
{
    std::vector<QVector<QVariant>> rows;
    for (int r = 0; r < t.rowCount(); ++r) {
        QVector<QVariant> row;
        for (int c = 0; c < t.fieldNames().size(); ++c)
            row << t.value(r, c);
        rows.push_back(row);
    }
    return rows;
}

TEST(LabelDialog, PrintsWholeLabelCountsWithTheInternalCode)
{
    // The quantities are passed as text, and the three lines cover a fraction, zero and one. The
    // first line has a manufacturer's EAN13, yet its label still gets an internal code made from
    // the ID.
    auto lines = std::make_shared<kit::report::TableSource>(
        u("Строки"), QStringList{u("ID"), u("TRADE_NAME"), u("FABR_NAME"), u("PRICE_ROZN"), u("EAN13"), u("QNT")});
    lines->appendRow({12345, u("Йод"), u("Татхимфарм"), 45.0, u("4600000000015"), u("2.7")});
    lines->appendRow({-7, u("Бинт"), u("Навтекс"), 30.0, QString(), u("0")});
    lines->appendRow({8, u("Вата"), u("Навтекс"), 20.0, QString(), u("1")});
    backoffice::InvoiceLabels labels;
    labels.lines = lines;
    labels.supplierName = u("Альфа");
    TfrmSelectToEtiketka dialog;
    dialog.setLabels(labels);
    // Column 4 of the dialog's model shows the internal code; the negative ID gives the 21 prefix.
    EXPECT_EQ(dialog.model()->index(1, 4).data().toString(), u("2100000000074"));

    dialog.buildPrintSet();
    auto printed = rowsOf(*dialog.printSet());
    ASSERT_EQ(printed.size(), 3u);   // 2.7 -> 2 labels, 0 -> none, 1 -> 1
    const int code = dialog.printSet()->fieldIndex(u("EAN_INTERNAL"));
    EXPECT_EQ(printed[0][code].toString(), u("2000000123455"));
    EXPECT_EQ(printed[2][code].toString(), backoffice::MakeLabelCode(8));
    EXPECT_EQ(dialog.ReportVariable(u("Поставщик")).value().toString(), u("Альфа"));

    // setAll replaces the counts taken from the invoice and addOne raises each by one: 3 lines
    // with 2 labels make 6 rows. The print set is a snapshot, so buildPrintSet has to run again
    // after a change of counts.
    dialog.setAll(1);
    dialog.addOne();
    dialog.buildPrintSet();
    EXPECT_EQ(dialog.printSet()->rowCount(), 6);
    dialog.setAll(0);
    dialog.buildPrintSet();
    EXPECT_EQ(dialog.printSet()->rowCount(), 0);
}

// The balance is parsed with parseOrZero, so unreadable text would quietly become 0 instead of
// failing the test.
backoffice::PrintListRow row(qint64 id, const char* balance, int copies)
{
    backoffice::PrintListRow r;
    r.stockLineId = id;
    r.tradeName = u("Йод");
    r.balance = kit::Decimal::parseOrZero(QString::fromLatin1(balance));
    r.copies = copies;
    return r;
}

TEST(PrintList, BalanceCopiesAndTheClosingQuestion)
{
    TfrmListToPrint list;
    list.appendRows({row(12345, "2.3", 1), row(5, "0", 0)});
    // Overwrites the copies given to appendRows, 1 and 0, with counts from the balance. Rounding
    // goes up here, whereas the label dialog above cuts 2.7 down to 2.
    list.setToBalance();
    list.buildPrintSet();
    auto printed = rowsOf(*list.printSet());
    ASSERT_EQ(printed.size(), 3u);   // 2.3 rounds up to 3 copies, a balance of 0 to none
    EXPECT_EQ(printed[0][list.printSet()->fieldIndex(u("EAN_INTERNAL"))].toString(), u("2000000123455"));

    kit::ui::ScriptedPrompt script;
    // The answers are used up in this order, one for each canClose() call below. The question
    // comes up because the list has rows and nothing has been printed.
    script.answer(kit::ui::Button::Cancel).answer(kit::ui::Button::No).answer(kit::ui::Button::Yes);
    EXPECT_FALSE(list.canClose());   // Cancel keeps the window open
    EXPECT_EQ(list.rowCount(), 2);
    EXPECT_TRUE(list.canClose());    // No closes keeping the list
    EXPECT_EQ(list.rowCount(), 2);
    EXPECT_TRUE(list.canClose());    // Yes closes and empties it
    EXPECT_EQ(list.rowCount(), 0);
    ASSERT_EQ(script.log().size(), 3);
    EXPECT_EQ(script.log()[0].text, u("Вы еще не печатали этикетки/ценники. Очистить список?"));
    EXPECT_EQ(script.log()[0].caption, u("Подтверждение"));
}

TEST(PrintList, AMissingTemplateIsSaidAndNothingCountsAsPrinted)
{
    TfrmListToPrint list;
    list.appendRows({row(1, "1", 1)});
    // Points every kind at a path that does not exist, so print() has to stop before any output,
    // return false and leave printed() unset.
    list.templateFile = [](TfrmListToPrint::Kind) { return u("/nonexistent/Этикетка.fr3"); };
    kit::ui::ScriptedPrompt script(true);
    EXPECT_FALSE(list.print(TfrmListToPrint::Kind::Labels));
    ASSERT_EQ(script.log().size(), 1);
    EXPECT_EQ(script.log()[0].text, u("Печатная форма не найдена. Обратитесь в службу поддержки"));
    EXPECT_EQ(script.log()[0].icon, kit::ui::Icon::Warning);
    EXPECT_FALSE(list.printed());
}

// Ctrl and a right click on a print button open that kind's template in the report designer,
// with the print set built; a plain right click does not, and a missing template is said.
TEST(PrintList, CtrlRightClickOnAPrintButtonOpensItsTemplateInTheDesigner)
{
    QTemporaryDir dir;
    const QString tags = dir.filePath(u("Ценник.fr3"));
    {
        QFile f(tags);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("<TfrxReport><TfrxReportPage Name=\"P\"/></TfrxReport>");
    }
    TfrmListToPrint list;
    list.appendRows({row(1, "1", 2)});
    // Just the price tags have a template on disk; the other kinds get a missing path, which the
    // last click relies on.
    list.templateFile = [&](TfrmListToPrint::Kind k) { return k == TfrmListToPrint::Kind::PriceTags ? tags : u("/нет/Этикетка.fr3"); };
    // The services are shared by the whole program, so the old set is kept and put back at the end
    // for the tests that follow.
    const PrintMenuServices saved = printMenuServices();
    PrintMenuServices services = saved;
    QStringList designed;
    // Stays -1 if the designer is not called or the report has no data set, which tells both apart
    // from an empty print set.
    int printSetRows = -1;
    // Stands in for the designer: it notes the file and asks the form for its data sets, as a
    // report would. The cast holds because the form handed over is the print list itself.
    services.designTemplate = [&](QWidget* form, const QString& file) {
        designed << file;
        kit::report::Report r;
        static_cast<TfrmListToPrint*>(form)->AddReportDataSets(r);
        printSetRows = r.firstDataSet() ? r.firstDataSet()->rowCount() : -1;
    };
    SetPrintMenuServices(services);
    // The print buttons are recognised by their printKind property, which keeps other tool buttons
    // out. The clicks below depend on the order found: index 1 is the price tags, index 0 a kind
    // whose template is missing.
    QList<QToolButton*> buttons;
    for (QToolButton* b : list.findChildren<QToolButton*>())
        if (b->property("printKind").isValid()) buttons << b;
    ASSERT_EQ(buttons.size(), 3);
    // sendEvent delivers the press at once, so its effects can be checked on the next line without
    // running an event loop.
    auto click = [](QWidget* w, Qt::KeyboardModifiers m) {
        QMouseEvent e(QEvent::MouseButtonPress, QPointF(5, 5), w->mapToGlobal(QPointF(5, 5)), Qt::RightButton, Qt::RightButton, m);
        QCoreApplication::sendEvent(w, &e);
    };
    click(buttons[1], Qt::NoModifier);
    EXPECT_TRUE(designed.isEmpty());
    click(buttons[1], Qt::ControlModifier);
    EXPECT_EQ(designed, QStringList{tags});
    EXPECT_EQ(printSetRows, 2);   // two copies of the one row
    // Opening the designer builds the print set but does not count as printing, so the closing
    // question would still be asked.
    EXPECT_FALSE(list.printed());
    kit::ui::ScriptedPrompt script(true);
    click(buttons[0], Qt::ControlModifier);
    // Still the one file from before: the missing template leads to the message and the designer
    // is not called.
    EXPECT_EQ(designed.size(), 1);
    ASSERT_EQ(script.log().size(), 1);
    EXPECT_EQ(script.log()[0].text, u("Печатная форма не найдена. Обратитесь в службу поддержки"));
    SetPrintMenuServices(saved);
}

TEST(QuantityDialog, KeepsWhatWasTypedAndComputesUnitsAsDecimals)
{
    TfrmSelectQnt dialog;
    // Ten units to a pack, so the balance of 2.5 packs below is 25 units.
    dialog.setFasovka(10);
    dialog.setBalance(kit::Decimal::parseOrZero(u("2.5")));
    dialog.setText(QString());
    for (QChar c : u("7a,")) {
        // The typed character travels in the event's text; the comma goes out with Key_A as well,
        // as the key code is not what ends up in the entry.
        QKeyEvent press(QEvent::KeyPress, c.isDigit() ? Qt::Key_7 : Qt::Key_A, Qt::NoModifier, QString(c));
        QCoreApplication::sendEvent(dialog.entry(), &press);
    }
    // What was typed stays as typed (no character is dropped); it is no quantity, so OK waits.
    EXPECT_EQ(dialog.entry()->text(), u("7a,"));
    EXPECT_FALSE(dialog.okButton()->isEnabled());
    dialog.setText(u("7"));
    EXPECT_TRUE(dialog.packs()->isChecked());
    dialog.units()->setChecked(true);
    // quantity() is in packs whichever button is chosen: 7 units of a 10-unit pack are 0.7. That
    // leaves 2.5 - 0.7 = 1.8 packs, which the label shows as 2 packs or 18 units.
    EXPECT_EQ(dialog.quantity(), kit::Decimal::parseOrZero(u("0.7")));
    EXPECT_TRUE(dialog.okButton()->isEnabled());
    EXPECT_EQ(dialog.afterLabel()->text(), u("2 уп. / 18 шт."));
    dialog.packs()->setChecked(true);
    dialog.setText(u("3"));
    // 3 packs are more than the 2.5 in stock, so OK is disabled although the text is a valid
    // number.
    EXPECT_FALSE(dialog.okButton()->isEnabled());

    // Under one pack left: only units can be chosen.
    dialog.setBalance(kit::Decimal::parseOrZero(u("0.5")));
    EXPECT_FALSE(dialog.packs()->isEnabled());
    EXPECT_TRUE(dialog.units()->isChecked());
}

}  // namespace
