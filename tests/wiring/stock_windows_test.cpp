// The stock windows of the running program on the demonstration database, as a clerk meets them:
// the quantity asked by the stock picker of an outgoing document, and an inventory sheet counted,
// summed and closed. Every step is read back from the database.
#include "demo_program.h"

#include "shell/ProgramRoot.h"
#include "shell/UMainForm.h"
#include "core/UnitDM.h"
#include "backoffice/FormInventoryEnd.h"
#include "backoffice/FormInventoryFoundGoods.h"
#include "backoffice/FormInventoryList.h"
#include "backoffice/InventorySheet.h"
#include "backoffice/frmAnalizSales.h"
#include "backoffice/frmInventarization.h"
#include "backoffice/frmKodein.h"
#include "backoffice/frmTovarList.h"
#include "backoffice/frmNakladList.h"
#include "backoffice/frmRashodNaklad.h"
#include "backoffice/frmSelectFromSklad.h"
#include "backoffice/frmSelectQnt.h"
#include "kit/fb/fb.h"
#include "kit/ui/actions.h"
#include "kit/ui/data_grid.h"
#include "kit/ui/prompt.h"
#include "kit/report/preview.h"
#include "platform-sim/simulator.h"

#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDateEdit>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

using kit::Decimal;

Decimal dec(const char* t) { return *Decimal::tryParse(QString::fromLatin1(t)); }

// Key presses as a keyboard sends them: the widget's filters and handlers see each one.
void press(QWidget* w, int key, const QString& text = QString())
{
    QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier, text);
    QCoreApplication::sendEvent(w, &down);
    QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QCoreApplication::sendEvent(w, &up);
    QCoreApplication::processEvents();
}

void typeKeys(QWidget* w, const QString& text)
{
    // One key event per character, a character beyond the basic plane (an emoji) included.
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < text.size()) {
            press(w, Qt::Key_unknown, text.mid(i, 2));
            ++i;
            continue;
        }
        const int key = c.isDigit() ? Qt::Key_0 + c.digitValue()
                                    : (c.isLetter() && c.unicode() < 128 ? int(c.toUpper().unicode()) : int(c.unicode()));
        press(w, key, QString(c));
    }
}

// Opens the cell's editor, types the text and presses Enter in it.
void typeIntoCell(kit::ui::DataGrid* grid, int modelRow, const QString& field, const QString& text)
{
    const int column = grid->findColumn(field);
    ASSERT_GE(column, 0) << field.toStdString();
    const QModelIndex index = grid->model()->index(grid->viewRow(modelRow), column);
    grid->setFocus();
    grid->setCurrentIndex(index);
    grid->edit(index);
    QCoreApplication::processEvents();
    auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    if (!editor)
        editor = grid->viewport()->findChild<QLineEdit*>();
    ASSERT_NE(editor, nullptr) << field.toStdString();
    editor->setText(text);
    press(editor, Qt::Key_Return);
    QCoreApplication::processEvents();
}

// English words in a message, what the clerk typed (quoted in «») left out.
bool hasLatinWord(const QString& text)
{
    static const QRegularExpression typed(QStringLiteral("«[^»]*»"));
    static const QRegularExpression latin(QStringLiteral("[A-Za-z]{3,}"));
    return latin.match(QString(text).remove(typed)).hasMatch();
}

class StockWindowsInProgram : public DemoProgramTest {
protected:
    void SetUp() override
    {
        // Nothing leaves this machine: without a simulator the server look-ups fail at once.
        layOutDemo(Network::None);
        ASSERT_FALSE(HasFatalFailure());
        startProgram(copyForThisTest(QStringLiteral("stock_windows_")));
    }

    kit::fb::Value value(const QString& sql, const kit::fb::Params& params = {})
    {
        root->dm().Tr->commitRetaining();
        return root->dm().QueryValue(sql, params);
    }
    // "Инвентаризация" -> "Создать инвентаризационную ведомость" of the main point, then "ОК".
    bool createSheetOfMainPoint()
    {
        TDM& dm = root->dm();
        kit::ui::ScriptedPrompt script(true);
        script.drive([&dm](QDialog& d) {
            auto& sheets = dynamic_cast<TFormInventoryList&>(d);
            sheets.setCreateDialog([&dm] {
                backoffice::inventory::CreateSheetOptions o;
                o.storageId = dm.DefaultStorageID;
                return std::optional<backoffice::inventory::CreateSheetOptions>(o);
            });
            sheets.CreateSheet();
            sheets.accept();
        });
        return main->action(QStringLiteral("ActInventory"))->execute();
    }
    // Every message the clerk was shown, checked for English on the way.
    QStringList messages(const kit::ui::ScriptedPrompt& prompt)
    {
        QStringList texts;
        for (const kit::ui::ShownPrompt& p : prompt.log())
            if (p.kind == kit::ui::PromptKind::Message) {
                EXPECT_FALSE(hasLatinWord(p.text)) << p.text.toStdString();
                texts << p.text;
            }
        return texts;
    }

};

}  // namespace

// "Ввод количества" of the stock picker: what the clerk types stays as typed; a fraction, a sign,
// an exponent or letters are refused with the reason and OK (button and Enter) stays shut. Before,
// the dialog dropped the characters it did not take: "0,5" and "0.5" became 5, "1e9" 19, "-1" 1,
// and OK took them. A whole number then reaches the document and the stock line's reserve.
TEST_F(StockWindowsInProgram, TheQuantityDialogTakesOnlyWholeNumbersAsTyped)
{
    TDM& dm = root->dm();
    const int typePay = value(QStringLiteral("SELECT MIN(ID) FROM TBL_TYPES_PAY WHERE COALESCE(USE_KKM, 0) = 0")).asInt();
    main->action(QStringLiteral("ActDocs"))->trigger();
    auto* list = qobject_cast<TfrmNakladList*>(main->FindFormTab(QStringLiteral("TfrmNakladList"), false, 0));
    ASSERT_NE(list, nullptr);
    const int id = list->CreateOutgoing(typePay);
    auto* doc = qobject_cast<TfrmRashodNaklad*>(main->FindFormTab(QStringLiteral("TfrmRashodNaklad"), false, id));
    ASSERT_NE(doc, nullptr);

    std::int64_t picked = 0;
    Decimal balanceBefore, reserveBefore;
    auto stockOf = [&](const char* field) {
        return value(QStringLiteral("SELECT %1 FROM TBL_PRIHOD_DOC_LINES WHERE ID = :ID").arg(QLatin1String(field)),
                     {{QStringLiteral("ID"), qlonglong(picked)}})
            .asDecimal();
    };
    {
        kit::ui::ScriptedPrompt script(true);
        script.drive([&](QDialog& d) {
            auto& picker = dynamic_cast<TfrmSelectFromSklad&>(d);
            picker.Reload();
            // A line of at least five packs, split into units.
            const auto rows = picker.listedRows();
            int at = -1;
            for (int r = 0; r < int(rows.size()) && at < 0; ++r)
                if (rows[r].balance >= dec("5"))
                    at = r;
            ASSERT_GE(at, 0) << "the demonstration stock has no line of five packs";
            picker.grid()->setCurrentIndex(picker.grid()->model()->index(picker.grid()->viewRow(at), 0));
            picked = rows[at].stockLineId;
            balanceBefore = stockOf("QNT_BALANCE");
            reserveBefore = stockOf("QNT_RESERVED");
            picker.PickCurrent();
        });
        script.drive([&](QDialog& d) {
            auto& qnt = dynamic_cast<TfrmSelectQnt&>(d);
            ASSERT_TRUE(qnt.packs()->isChecked());
            for (const char* typed : {"0,5", "0.5", "1e9", "-1", "2x", "99999999999999"}) {
                SCOPED_TRACE(typed);
                qnt.entry()->selectAll();
                press(qnt.entry(), Qt::Key_Backspace);
                typeKeys(qnt.entry(), QString::fromUtf8(typed));
                EXPECT_EQ(qnt.entry()->text(), QString::fromUtf8(typed)) << "the text was changed while typed";
                EXPECT_FALSE(qnt.okButton()->isEnabled());
                EXPECT_FALSE(qnt.problemLabel()->text().isEmpty());
                EXPECT_FALSE(hasLatinWord(qnt.problemLabel()->text())) << qnt.problemLabel()->text().toStdString();
                press(qnt.entry(), Qt::Key_Return);
                EXPECT_TRUE(qnt.isVisible()) << "Enter took a refused quantity";
            }
            EXPECT_EQ(qnt.problemLabel()->text(), QStringLiteral("Количество больше остатка."));
            // An emoji is no quantity and the database could not keep it: the editor drops it as
            // it is typed, and OK waits for a number.
            qnt.entry()->selectAll();
            press(qnt.entry(), Qt::Key_Backspace);
            typeKeys(qnt.entry(), QStringLiteral("😀"));
            EXPECT_TRUE(qnt.entry()->text().isEmpty());
            EXPECT_FALSE(qnt.okButton()->isEnabled());
            qnt.entry()->selectAll();
            press(qnt.entry(), Qt::Key_Backspace);
            typeKeys(qnt.entry(), QStringLiteral("2"));
            EXPECT_TRUE(qnt.okButton()->isEnabled());
            EXPECT_TRUE(qnt.problemLabel()->text().isEmpty());
            press(qnt.entry(), Qt::Key_Return);
            EXPECT_FALSE(qnt.isVisible());
        });
        script.drive([](QDialog& d) { d.done(TfrmSelectFromSklad::ResultFinish); });
        doc->AddFromPicker();
        EXPECT_EQ(script.pending(), 0);
        EXPECT_TRUE(messages(script).isEmpty()) << messages(script).join(u'|').toStdString();
    }
    ASSERT_NE(picked, 0);
    // What the clerk took is stored: one line of 2 packs, reserved on the stock line.
    EXPECT_EQ(value(QStringLiteral("SELECT COUNT(*) FROM TBL_CHECK_LINES WHERE CHECK_ID = :C"), {{QStringLiteral("C"), id}}).asInt(), 1);
    EXPECT_EQ(value(QStringLiteral("SELECT QNT_SALE FROM TBL_CHECK_LINES WHERE CHECK_ID = :C AND PRIHOD_DOC_TOVAR = :L"),
                    {{QStringLiteral("C"), id}, {QStringLiteral("L"), qlonglong(picked)}})
                  .asDecimal(),
              dec("2"));
    EXPECT_EQ(stockOf("QNT_BALANCE"), balanceBefore - dec("2"));
    EXPECT_EQ(stockOf("QNT_RESERVED"), reserveBefore + dec("2"));
    (void)dm;
}

// An inventory sheet of the demonstration stock, counted in its window and closed:
// - the surplus invoice is numbered as a new invoice is and never takes the number of an invoice
//   typed by hand the same day (before, it took the sheet's number: "1", as the hand-typed one);
// - "Сумма расхождения" is what the closing books (before, it counted goods held in reserve for
//   the demonstration's open documents, which the closing rightly leaves);
// - a counted quantity beyond the stock's bound, a negative one, letters or an emoji are refused
//   with a Russian message naming the bound or the fault, and the row keeps its value (before,
//   999999999999 was dropped without a word).
TEST_F(StockWindowsInProgram, AnInventorySheetIsCountedSummedAndClosedAsItSays)
{
    // An invoice typed by hand today, through "Документы" -> "Создать" -> "Приходную накладную".
    const std::int64_t lastInvoice = value(QStringLiteral("SELECT MAX(ID) FROM TBL_PRIHOD_DOC")).asInt64();
    main->action(QStringLiteral("ActDocs"))->trigger();
    auto* list = qobject_cast<TfrmNakladList*>(main->FindFormTab(QStringLiteral("TfrmNakladList"), false, 0));
    ASSERT_NE(list, nullptr);
    list->CreateIncoming();
    QCoreApplication::processEvents();
    const QString handNumber =
        value(QStringLiteral("SELECT NUM_DOC FROM TBL_PRIHOD_DOC WHERE ID > :L AND DATA_DOC = CURRENT_DATE"),
              {{QStringLiteral("L"), qlonglong(lastInvoice)}})
            .asString();
    ASSERT_FALSE(handNumber.isEmpty());

    // "Инвентаризация" -> "Создать инвентаризационную ведомость" of the main point.
    ASSERT_TRUE(createSheetOfMainPoint());
    const int sheetId = value(QStringLiteral("SELECT MAX(ID) FROM TBL_INVENTARIZATION_LIST")).asInt();
    auto* sheet = qobject_cast<TfrmInventarization*>(main->FindFormTab(QStringLiteral("TfrmInventarization"), false, sheetId));
    ASSERT_NE(sheet, nullptr);
    // The demonstration's open documents hold goods in reserve: lines whose whole stock is reserved.
    const int reservedOnly =
        value(QStringLiteral("SELECT COUNT(*) FROM TBL_INVENTARIZATION I JOIN TBL_PRIHOD_DOC_LINES L ON L.ID = I.PRIHOD_DOC_TOVAR "
                             "WHERE I.INV_ID = :S AND L.QNT_BALANCE = 0 AND L.QNT_RESERVED >= 1"),
              {{QStringLiteral("S"), sheetId}})
            .asInt();
    ASSERT_GT(reservedOnly, 0) << "the demonstration stock has no goods held only in reserve";

    // "Действия" -> "Прировнять остатки к нулю": nothing counted yet.
    {
        kit::ui::ScriptedPrompt script(true);
        script.answer(kit::ui::Button::Yes).answer(kit::ui::Button::No);
        sheet->EqualiseToZero();
        EXPECT_EQ(script.pending(), 0);
    }
    EXPECT_EQ(value(QStringLiteral("SELECT COUNT(*) FROM TBL_INVENTARIZATION WHERE INV_ID = :S AND REAL_BALANCE <> 0"),
                    {{QStringLiteral("S"), sheetId}})
                  .asInt(),
              0);

    // Counting in the sheet list: good values stored as typed, bad ones refused and told.
    const kit::fb::MemTable& rows = sheet->rows();
    ASSERT_GT(rows.rowCount(), 2);
    const std::int64_t firstRow = rows.value(0, u"ID").asInt64();
    const std::int64_t secondRow = rows.value(1, u"ID").asInt64();
    auto countedOf = [&](std::int64_t rowId) {
        return value(QStringLiteral("SELECT REAL_BALANCE FROM TBL_INVENTARIZATION WHERE ID = :ID"), {{QStringLiteral("ID"), qlonglong(rowId)}})
            .asDecimal();
    };
    {
        kit::ui::ScriptedPrompt script(true);
        typeIntoCell(sheet->grid(), rows.locate(u"ID", kit::fb::Value(qlonglong(firstRow))), QStringLiteral("REAL_BALANCE"),
                     QStringLiteral("3"));
        EXPECT_EQ(countedOf(firstRow), dec("3"));
        EXPECT_TRUE(messages(script).isEmpty()) << messages(script).join(u'|').toStdString();
        typeIntoCell(sheet->grid(), rows.locate(u"ID", kit::fb::Value(qlonglong(secondRow))), QStringLiteral("REAL_BALANCE"),
                     QStringLiteral("250"));
        EXPECT_EQ(countedOf(secondRow), dec("250"));
    }
    const Decimal priceBefore =
        value(QStringLiteral("SELECT PRICE_ROZN FROM TBL_INVENTARIZATION WHERE ID = :ID"), {{QStringLiteral("ID"), qlonglong(firstRow)}})
            .asDecimal();
    const struct {
        const char* field;
        const char* typed;
        const char* says;
    } bad[] = {{"REAL_BALANCE", "999999999999", "слишком велико (больше 1000000)"},
               {"REAL_BALANCE", "1000000,5", "слишком велико (больше 1000000)"},
               {"REAL_BALANCE", "-1", "не может быть отрицательным"},
               {"REAL_BALANCE", "0,00001", "точнее четырех знаков"},
               {"REAL_BALANCE", "abc", "«abc»"},
               {"REAL_BALANCE", "😀", "«😀»"},
               {"PRICE_ROZN", "99999999", "Цена розн. «99999999» слишком велика (больше 10000000)"},
               {"PRICE_ROZN", "-5", "не может быть отрицательной"},
               {"PRICE_ROZN", "1,005", "точнее копейки"}};
    for (const auto& b : bad) {
        SCOPED_TRACE(b.typed);
        kit::ui::ScriptedPrompt script(true);
        typeIntoCell(sheet->grid(), rows.locate(u"ID", kit::fb::Value(qlonglong(firstRow))), QString::fromLatin1(b.field),
                     QString::fromUtf8(b.typed));
        QCoreApplication::processEvents();
        const QStringList told = messages(script);
        ASSERT_EQ(told.size(), 1) << told.join(u'|').toStdString();
        EXPECT_TRUE(told[0].contains(QString::fromUtf8(b.says))) << told[0].toStdString();
        EXPECT_TRUE(told[0].contains(QStringLiteral("Строка не изменена"))) << told[0].toStdString();
        EXPECT_EQ(countedOf(firstRow), dec("3"));
        EXPECT_EQ(value(QStringLiteral("SELECT PRICE_ROZN FROM TBL_INVENTARIZATION WHERE ID = :ID"),
                        {{QStringLiteral("ID"), qlonglong(firstRow)}})
                      .asDecimal(),
                  priceBefore);
        const int at = sheet->rows().locate(u"ID", kit::fb::Value(qlonglong(firstRow)));
        EXPECT_EQ(sheet->rows().value(at, u"REAL_BALANCE").asDecimal(), dec("3")) << "the window shows another value";
    }

    // What the footer says is what the closing books.
    sheet->RefreshList();
    const QString shownDifference = sheet->differenceLabel()->text();
    {
        kit::ui::ScriptedPrompt script(true);
        script.answer(kit::ui::Button::Yes);
        script.drive([](QDialog& d) {
            auto& end = dynamic_cast<TFormInventoryEnd&>(d);
            EXPECT_TRUE(end.invoiceBox()->isChecked());
            EXPECT_TRUE(end.checkBox()->isChecked());
            end.accept();
        });
        sheet->FinishSheet();
        EXPECT_EQ(script.pending(), 0);
        const QStringList told = messages(script);
        ASSERT_FALSE(told.isEmpty());
        EXPECT_EQ(told.back(), QStringLiteral("Инвентаризационная ведомость закрыта, по завершению созданы накладные."));
    }
    const int invoiceId = value(QStringLiteral("SELECT INVOICE_ID FROM TBL_INVENTARIZATION_LIST WHERE ID = :S"), {{QStringLiteral("S"), sheetId}}).asInt();
    const int checkId = value(QStringLiteral("SELECT SALE_INVOICE_ID FROM TBL_INVENTARIZATION_LIST WHERE ID = :S"), {{QStringLiteral("S"), sheetId}}).asInt();
    ASSERT_GT(invoiceId, 0);
    ASSERT_GT(checkId, 0);
    const Decimal booked =
        value(QStringLiteral("SELECT (SELECT SUM_CHECK FROM TBL_CHECK WHERE ID = :C) - (SELECT SUM_ROZN FROM TBL_PRIHOD_DOC WHERE ID = :I) "
                             "FROM RDB$DATABASE"),
              {{QStringLiteral("C"), checkId}, {QStringLiteral("I"), invoiceId}})
            .asDecimal();
    EXPECT_EQ(shownDifference, backoffice::inventory::SheetTotals::money(booked));
    // The closed sheet still shows it.
    EXPECT_EQ(sheet->differenceLabel()->text(), shownDifference);
    // No reserved quantity was written off: the check takes only the lines' free balance.
    EXPECT_EQ(value(QStringLiteral("SELECT COUNT(*) FROM TBL_CHECK_LINES CL JOIN TBL_INVENTARIZATION I ON I.PRIHOD_DOC_TOVAR = "
                                   "CL.PRIHOD_DOC_TOVAR AND I.INV_ID = :S WHERE CL.CHECK_ID = :C AND CL.QNT_SALE > I.CUR_BALANCE"),
                    {{QStringLiteral("S"), sheetId}, {QStringLiteral("C"), checkId}})
                  .asInt(),
              0);

    // The surplus invoice is the next number after the hand-typed one, held by no other invoice.
    const QString surplusNumber =
        value(QStringLiteral("SELECT NUM_DOC FROM TBL_PRIHOD_DOC WHERE ID = :I"), {{QStringLiteral("I"), invoiceId}}).asString();
    EXPECT_EQ(surplusNumber, QString::number(handNumber.toLongLong() + 1)) << "hand-typed: " << handNumber.toStdString();
    EXPECT_EQ(value(QStringLiteral("SELECT COUNT(*) FROM TBL_PRIHOD_DOC WHERE NUM_DOC = :N AND DATA_DOC = CURRENT_DATE"),
                    {{QStringLiteral("N"), surplusNumber}})
                  .asInt(),
              1);
}

// Goods counted without a name (a barcode found nowhere, a typed name never looked up) stay on
// the sheet, but closing would put them into stock as nameless invoice lines. "Закончить" refuses
// with the rows named and writes nothing; once the clerk zeroes those rows the sheet closes.
TEST_F(StockWindowsInProgram, ASheetWithNamelessGoodsCountedIsNotClosedUntilTheyAreZeroed)
{
    ASSERT_TRUE(createSheetOfMainPoint());
    const int sheetId = value(QStringLiteral("SELECT MAX(ID) FROM TBL_INVENTARIZATION_LIST")).asInt();
    auto* sheet = qobject_cast<TfrmInventarization*>(main->FindFormTab(QStringLiteral("TfrmInventarization"), false, sheetId));
    ASSERT_NE(sheet, nullptr);
    const kit::fb::Params ofSheet{{QStringLiteral("S"), sheetId}};

    // Two unknown barcodes and a typed name, each added through the found-goods dialog: each is
    // a row of its own (two nameless goods are not the same goods).
    const struct {
        const char* typed;
        const char* price;
        const char* whole;
    } found[] = {{"4607000000007", "10", "3"}, {"Новый товар", "25,50", "2"}, {"4607000000014", "12", "1"}};
    for (const auto& f : found) {
        SCOPED_TRACE(f.typed);
        kit::ui::ScriptedPrompt script(true);
        script.drive([&f](QDialog& d) {
            auto& goods = dynamic_cast<TFormInventoryFoundGoods&>(d);
            goods.priceRozn()->setText(QString::fromUtf8(f.price));
            goods.whole()->setText(QString::fromUtf8(f.whole));
            goods.addButton()->click();
        });
        sheet->searchBox()->setFocus();
        sheet->searchBox()->clear();
        typeKeys(sheet->searchBox(), QString::fromUtf8(f.typed));
        press(sheet->searchBox(), Qt::Key_Return);
        EXPECT_EQ(script.pending(), 0);
    }
    ASSERT_EQ(value(QStringLiteral("SELECT COUNT(*) FROM TBL_INVENTARIZATION WHERE INV_ID = :S AND PRIHOD_DOC_TOVAR < 0 "
                                   "AND REAL_BALANCE > 0 AND COALESCE(TRADE_NAME_ID, 0) <= 0"),
                    ofSheet)
                  .asInt(),
              3);

    const QString documents = QStringLiteral("SELECT (SELECT COUNT(*) FROM TBL_PRIHOD_DOC) || '/' || (SELECT COUNT(*) FROM "
                                             "TBL_PRIHOD_DOC_LINES) || '/' || (SELECT COUNT(*) FROM TBL_CHECK) FROM RDB$DATABASE");
    const QString before = value(documents).asString();
    {
        kit::ui::ScriptedPrompt script(true);
        script.answer(kit::ui::Button::Yes);   // no closing dialog may follow
        sheet->FinishSheet();
        EXPECT_EQ(script.pending(), 0);
        const QStringList told = messages(script);
        ASSERT_EQ(told.size(), 2) << told.join(u'|').toStdString();
        EXPECT_TRUE(told[1].startsWith(QStringLiteral("Ведомость нельзя закрыть: в ней подсчитан товар без наименования")))
            << told[1].toStdString();
        EXPECT_TRUE(told[1].contains(QStringLiteral("штрих-код 4607000000007, подсчитано 3, цена розн. 10,00")))
            << told[1].toStdString();
        EXPECT_TRUE(told[1].contains(QStringLiteral("без штрих-кода, подсчитано 2, цена розн. 25,50"))) << told[1].toStdString();
        EXPECT_TRUE(told[1].contains(QStringLiteral("штрих-код 4607000000014, подсчитано 1, цена розн. 12,00")))
            << told[1].toStdString();
    }
    EXPECT_EQ(value(documents).asString(), before);
    EXPECT_TRUE(value(QStringLiteral("SELECT END_DATE FROM TBL_INVENTARIZATION_LIST WHERE ID = :S"), ofSheet).isNull());
    EXPECT_TRUE(sheet->finishAction()->isEnabled());

    // The clerk zeroes those rows in the sheet list; the sheet then has nothing to book. (The
    // found-goods dialog was the active window last: the main window takes the keys again.)
    main->activateWindow();
    QCoreApplication::processEvents();
    sheet->searchBox()->setFocus();
    press(sheet->searchBox(), Qt::Key_Escape);
    sheet->RefreshList();
    auto nameless = kit::fb::query(*root->dm().Tr,
                                   QStringLiteral("SELECT ID FROM TBL_INVENTARIZATION WHERE INV_ID = :S AND PRIHOD_DOC_TOVAR < 0"),
                                   ofSheet);
    std::vector<std::int64_t> ids;
    while (nameless->next())
        ids.push_back(nameless->field(0).asInt64());
    nameless->close();
    ASSERT_EQ(ids.size(), 3u);
    for (std::int64_t id : ids) {
        kit::ui::ScriptedPrompt script(true);
        const int at = sheet->rows().locate(u"ID", kit::fb::Value(qlonglong(id)));
        ASSERT_GE(at, 0);
        typeIntoCell(sheet->grid(), at, QStringLiteral("REAL_BALANCE"), QStringLiteral("0"));
        EXPECT_TRUE(messages(script).isEmpty()) << messages(script).join(u'|').toStdString();
        EXPECT_EQ(value(QStringLiteral("SELECT REAL_BALANCE FROM TBL_INVENTARIZATION WHERE ID = :ID"), {{QStringLiteral("ID"), qlonglong(id)}})
                      .asDecimal(),
                  dec("0"));
    }
    {
        kit::ui::ScriptedPrompt script(true);
        script.answer(kit::ui::Button::Yes);
        sheet->FinishSheet();
        EXPECT_EQ(script.pending(), 0);
        const QStringList told = messages(script);
        ASSERT_FALSE(told.isEmpty());
        EXPECT_EQ(told.back(), QStringLiteral("Операция выполнена успешно.")) << told.back().toStdString();
    }
    EXPECT_FALSE(value(QStringLiteral("SELECT END_DATE FROM TBL_INVENTARIZATION_LIST WHERE ID = :S"), ofSheet).isNull());
    EXPECT_EQ(value(documents).asString(), before);
    EXPECT_EQ(value(QStringLiteral("SELECT COUNT(*) FROM TBL_PRIHOD_DOC_LINES WHERE COALESCE(TRADE_NAME_ID, 0) <= 0")).asInt(), 0);
}

// The document list's totals row ("Сумма|Прихода", "|НДС", "|Розничная") in the program's own
// tab: a strip of its own between the rows and the grid's horizontal scroll bar, readable at
// every window size, with or without the bar.
TEST_F(StockWindowsInProgram, TheDocumentListTotalsStayAboveTheScrollBar)
{
    auto settle = [] {
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        }
    };
    main->action(QStringLiteral("ActDocs"))->trigger();
    auto* list = qobject_cast<TfrmNakladList*>(main->FindFormTab(QStringLiteral("TfrmNakladList"), false, 0));
    ASSERT_NE(list, nullptr);
    kit::ui::DataGrid* grid = list->grid();
    for (QSize size : {QSize(850, 480), QSize(1600, 1000), QSize(1280, 900)}) {
        SCOPED_TRACE(size.width());
        window->resize(size);
        settle();
        auto* footer = grid->findChild<QWidget*>(QStringLiteral("gridFooter"));
        ASSERT_NE(footer, nullptr);
        EXPECT_TRUE(footer->isVisible());
        EXPECT_GT(footer->height(), 10);
        EXPECT_EQ(footer->geometry().top(), grid->viewport()->geometry().bottom() + 1);
        const QScrollBar* bar = grid->horizontalScrollBar();
        if (bar->isVisible())
            EXPECT_LE(footer->geometry().bottom(), bar->mapTo(grid, QPoint(0, 0)).y() - 1);
        EXPECT_LE(footer->geometry().bottom(), grid->height());
        EXPECT_FALSE(grid->footerText(grid->findColumn(QStringLiteral("SUM_ROZN"))).isEmpty());
    }
}

// "Анализ продаж" -> "Сформировать дефектуру проданного товара" with a period that ends before it
// begins: a Russian warning, and no shortage list is stored or placed (before, an empty list was
// stored and placed into the current order as the sold goods of no day).
TEST_F(StockWindowsInProgram, SalesAnalysisRefusesToMakeAShortageListForAReversedPeriod)
{
    main->action(QStringLiteral("ActAnalizeSales"))->trigger();
    QCoreApplication::processEvents();
    auto* sales = qobject_cast<TfrmAnalizSales*>(main->FindFormTab(QStringLiteral("TfrmAnalizSales"), false, 1));
    ASSERT_NE(sales, nullptr);
    QPushButton* make = nullptr;
    for (QPushButton* b : sales->findChildren<QPushButton*>())
        if (b->text() == QStringLiteral("Сформировать дефектуру проданного товара"))
            make = b;
    ASSERT_NE(make, nullptr);
    const auto count = [this](const char* table) {
        return value(QStringLiteral("SELECT COUNT(*) FROM %1").arg(QLatin1String(table))).asInt64();
    };
    const qint64 headers = count("TBL_DEFEC_HEADER");
    const qint64 lines = count("TBL_DEFECTURE");
    const qint64 ordered = count("TBL_ZAKAZ_TOVARS");
    sales->dateFrom()->setDate(sales->dateTo()->date().addDays(1));
    QCoreApplication::processEvents();
    kit::ui::ScriptedPrompt prompt(true);
    make->click();
    QCoreApplication::processEvents();
    EXPECT_EQ(messages(prompt),
              QStringList{QStringLiteral("Дата «с» позже даты «по»: исправьте период, дефектура не сформирована.")});
    EXPECT_EQ(count("TBL_DEFEC_HEADER"), headers);
    EXPECT_EQ(count("TBL_DEFECTURE"), lines);
    EXPECT_EQ(count("TBL_ZAKAZ_TOVARS"), ordered);
}

namespace {

class ReportsInProgram : public DemoProgramTest {
protected:
    kit::fb::Value value(const QString& sql)
    {
        root->dm().Tr->commitRetaining();
        return root->dm().QueryValue(sql, {});
    }
    void SetUp() override
    {
        layOutDemo(Network::Simulator);
        ASSERT_FALSE(HasFatalFailure());
        startProgram(copyForThisTest(QStringLiteral("reports_")));
    }
    // Runs the print menu item `caption` of `window` as the clerk would and gives the first page
    // of the preview it opened (closed then); any box shown on the way is a failure.
    static QString printedFirstPage(QWidget* window, const QString& caption)
    {
        QAction* report = nullptr;
        for (QMenu* menu : window->findChildren<QMenu*>())
            for (QAction* a : menu->actions())
                if (a->text() == caption)
                    report = a;
        if (!report) {
            ADD_FAILURE() << "no print item " << caption.toStdString();
            return QString();
        }
        kit::ui::ScriptedPrompt script(true);
        report->trigger();
        QCoreApplication::processEvents();
        QString page;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* p = qobject_cast<kit::report::ReportPreview*>(w); p && p->isVisible()) {
                page = p->report().pageText(0);
                p->close();
            }
        for (const kit::ui::ShownPrompt& p : script.log())
            ADD_FAILURE() << "told: " << p.text.toStdString();
        return page;
    }
};

}  // namespace

// "Отчет по кодеинсодержащим" with the sample template the catalogue offers: the report shows the
// typed quantities for the chosen period, and running it uploads the same figures to the server.
TEST_F(ReportsInProgram, TheCodeineReportPrintsTheTypedQuantitiesAndUploadsThem)
{
    const QString templateName = QStringLiteral("Отчет по кодеин-содержащим_Отчет.fr3");
    const QDir forms(QDir(programDir.path()).filePath(QStringLiteral("Forms")));
    ASSERT_TRUE(forms.mkpath(QStringLiteral(".")));
    ASSERT_TRUE(QFile::copy(testpaths::dataDir() + QStringLiteral("/reports/") + templateName, forms.filePath(templateName)));

    ASSERT_TRUE(main->action(QStringLiteral("ActReportKdn"))->execute());
    QCoreApplication::processEvents();
    auto* kodein = qobject_cast<TfrmKodein*>(main->FindFormTab(QStringLiteral("TfrmKodein"), false, -1));
    ASSERT_NE(kodein, nullptr);
    kodein->setPeriod(QStringLiteral("01.11.2026-30.11.2026"));
    const std::vector<backoffice::KodeinRow> rows = kodein->shownRows();
    int codterpin = -1;
    for (size_t r = 0; r < rows.size(); ++r)
        if (rows[r].tradeName == QStringLiteral("Кодтерпин"))
            codterpin = int(r);
    ASSERT_GE(codterpin, 0);
    kodein->setQuantity(codterpin, true, dec("3"));
    kodein->setQuantity(codterpin, false, dec("2"));

    // "Печать" -> "Отчет": the window's print menu holds the template.
    const QString page = printedFirstPage(kodein, QStringLiteral("Отчет"));
    EXPECT_TRUE(page.contains(QStringLiteral("Период: 01.11.2026-30.11.2026"))) << page.toStdString();
    EXPECT_TRUE(page.contains(QStringLiteral("Кодтерпин"))) << page.toStdString();

    const platform_sim::RecordedRequest* upload = nullptr;
    const QList<platform_sim::RecordedRequest> journal = sim.journal();
    for (const platform_sim::RecordedRequest& r : journal)
        if (r.path.endsWith(QStringLiteral("save_otch.php")))
            upload = &r;
    ASSERT_NE(upload, nullptr) << "no report upload";
    EXPECT_EQ(upload->queryValue(QStringLiteral("type_otch")), QStringLiteral("2"));
    EXPECT_EQ(upload->queryValue(QStringLiteral("point_id")), QString::number(kodein->selectedPoint()));
    EXPECT_EQ(upload->queryValue(QStringLiteral("period")), QStringLiteral("01.11.2026_30.11.2026"));
    const platform_sim::Part* data = upload->part(QStringLiteral("OtchData"));
    ASSERT_NE(data, nullptr);
    EXPECT_TRUE(data->bytes.contains("KodeinOtch")) << data->bytes.left(300).toStdString();
    EXPECT_TRUE(data->bytes.contains("<QNT_IN>3</QNT_IN>")) << data->bytes.toStdString();
    EXPECT_TRUE(data->bytes.contains("<QNT_OUT>2</QNT_OUT>")) << data->bytes.toStdString();
}

// "Закупы по товарам" -> "Печать отчета" -> "Список закупок" (the sample template the catalogue
// offers): the purchases of the window's period, the period in the title.
TEST_F(ReportsInProgram, ThePurchasesReportPrintsTheListedLinesAndThePeriod)
{
    const QString templateName = QStringLiteral("Закупы по товарам_Список закупок.fr3");
    const QDir forms(QDir(programDir.path()).filePath(QStringLiteral("Forms")));
    ASSERT_TRUE(forms.mkpath(QStringLiteral(".")));
    ASSERT_TRUE(QFile::copy(testpaths::dataDir() + QStringLiteral("/reports/") + templateName, forms.filePath(templateName)));
    ASSERT_TRUE(main->action(QStringLiteral("ActPurchase"))->execute());
    QCoreApplication::processEvents();
    auto* purchases = qobject_cast<TfrmTovarList*>(main->FindFormTab(QStringLiteral("TfrmTovarList"), false, -1));
    ASSERT_NE(purchases, nullptr);
    const QString firstName =
        value(QStringLiteral("SELECT FIRST 1 T.TRADE_NAME FROM TBL_PRIHOD_DOC D JOIN TBL_PRIHOD_DOC_LINES L ON L.PRIHOD_DOC_ID = D.ID "
                             "JOIN TBL_TRADE_NAME T ON T.SERVER_ID = L.TRADE_NAME_ID "
                             "WHERE D.DATA_DOC BETWEEN CURRENT_DATE - 7 AND CURRENT_DATE ORDER BY T.TRADE_NAME"))
            .asString();
    ASSERT_FALSE(firstName.isEmpty()) << "the demonstration has no purchases in the last week";
    const QString page = printedFirstPage(purchases, QStringLiteral("Список закупок"));
    const QDate today = QDate::currentDate();
    EXPECT_TRUE(page.contains(QStringLiteral("с %1 по %2")
                                  .arg(today.addDays(-7).toString(QStringLiteral("dd.MM.yyyy")),
                                       today.toString(QStringLiteral("dd.MM.yyyy")))))
        << page.toStdString();
    EXPECT_TRUE(page.contains(firstName)) << page.toStdString();
}
