// The sheet window driven as a clerk does: scans typed as key clicks ending in Enter into the
// search box and the sheet list, the packing dialog, the found-goods dialog and closing.
#include "../db/db_fixture.h"
#include "program_stock.h"
#include "core/DMServices.h"
#include "core/UnitDM.h"
#include "backoffice/FormInventoryEnd.h"
#include "backoffice/FormInventoryFoundGoods.h"
#include "backoffice/FormInventoryList.h"
#include "backoffice/FormStartInvent.h"
#include "backoffice/InventorySheet.h"
#include "backoffice/LabelCode.h"
#include "backoffice/frmFind.h"
#include "backoffice/frmInventarization.h"
#include "backoffice/frmSetFasovka.h"
#include "kit/ui/data_grid.h"
#include "kit/ui/prompt.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QTabWidget>
#include <QPushButton>
#include <QKeyEvent>
#include <QToolButton>

#include <gtest/gtest.h>

namespace inv = backoffice::inventory;

namespace {

// Key presses and releases as the keyboard (or a barcode scanner) sends them.
void keyClick(QWidget* w, int key, const QString& text = QString())
{
    // sendEvent delivers before it returns, so the event can live on the stack and its effects can
    // be checked right after the call; postEvent would need a heap object and a running event
    // loop.
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QCoreApplication::sendEvent(w, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QCoreApplication::sendEvent(w, &release);
}

void keyClicks(QWidget* w, const QString& text)
{
    for (QChar c : text) {
        // Qt numbers the digit and Latin letter keys by their upper-case characters, so '7'
        // becomes Key_0 + 7 and 'x' becomes the code of 'X'. The character itself travels in the
        // event text, which keeps its case and also carries Cyrillic letters.
        const int key = c.isDigit() ? Qt::Key_0 + c.digitValue() : (c.isLetter() ? int(c.toUpper().unicode()) : int(c.unicode()));
        keyClick(w, key, QString(c));
    }
}

// The parse result is dereferenced unchecked, so pass a well-formed number with a dot, such as
// "2.3".
kit::Decimal dec(const char* t) { return *kit::Decimal::tryParse(QString::fromLatin1(t)); }

// GoogleTest builds a new fixture for each test, so each one works on its own copy of the database
// and starts with one open sheet of two stock lines. Changes made by one test are not seen by the
// next.
class InventoryWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal assertion in SetUp makes GoogleTest skip the test body, so the tests can rely on
        // a connected dm and a created sheet.
        ASSERT_TRUE(dir.isValid());
        const QString path = QDir(dir.path()).filePath(QStringLiteral("velmora.fdb"));
        ASSERT_TRUE(QFile::copy(dbtest::fullDatabase(), path));
        // QFile::copy carries the permissions of the source over, so a read-only template would
        // give a copy that can't be written.
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
        dm = std::make_unique<TDM>(cmd, dir.path());
        dm->connect();
        exec(QStringLiteral("INSERT INTO TBL_TRADE_NAME (ID, SERVER_ID, TRADE_NAME) VALUES (1, 1, 'Аспирин')"));
        exec(QStringLiteral("INSERT INTO TBL_TRADE_NAME (ID, SERVER_ID, TRADE_NAME) VALUES (2, 2, 'Бинт')"));
        // The invoice lines below refer to trade names 1 and 2. Committing first makes these rows
        // visible to work done in other transactions on the same database.
        dm->Tr->commit();
        // The stock the sheet counts: one invoice typed and posted as the invoice window does.
        stocktest::ProgramStock stock(dm->DBVelmora);
        stocktest::InvoiceEntry invoice;
        invoice.key = 500;
        invoice.number = QStringLiteral("1");
        invoice.day = QDate::currentDate();
        // Five unpacked items at 100 and 2.3 packs of ten at 50 make the stock worth 500 + 115 =
        // 615 at retail, the base of the percentage checked in the finishing test. The second line
        // has no maker's barcode, so it is found by its label alone.
        invoice.lines.push_back(line(10, 1, "5", "100", 1, "4601234567893"));
        invoice.lines.push_back(line(11, 2, "2.3", "50", 10, nullptr));
        stock.write(invoice);
        // The keys 10 and 11 exist only in the entry; lineIds gives the database ids that posting
        // assigned, and the labels and queries need those.
        aspirin = stock.lineIds.at(10);
        bandage = stock.lineIds.at(11);
        inv::CreateSheetOptions o;
        o.storageId = 1;
        o.userId = 1;
        // A new sheet starts with its counted quantities equal to the stock, 5 and 2.3, so an
        // untouched sheet has no differences.
        sheet = inv::CreateInventorySheet(dm->DBVelmora, o);
    }
    // Disconnects while the temporary directory still exists. The windows are locals of the test
    // body and are gone by now, so none is left holding the raw dm pointer.
    void TearDown() override { dm.reset(); }

    void exec(const QString& sql, const kit::fb::Params& params = {}) { dm->ExecSQL(sql, params); }
    kit::fb::Value value(const QString& sql, const kit::fb::Params& params = {}) { return dm->QueryValue(sql, params); }
    // Builds one invoice line with a fixed purchase price of 10. A null ean leaves the barcode
    // unset.
    static stocktest::StockLineEntry line(int key, int tn, const char* qnt, const char* rozn, int fasovka, const char* ean)
    {
        stocktest::StockLineEntry l;
        l.key = key;
        l.trade = tn;
        l.qnt = dec(qnt);
        l.priceDistr = dec("10");
        l.priceRozn = dec(rozn);
        l.pack = fasovka;
        if (ean)
            l.ean = QString::fromLatin1(ean);
        return l;
    }
    // Reads the count from the table, not from the window, so a check through it proves that the
    // value was saved. The quantity is in packs: 4.7 with a pack of ten means 47 units.
    kit::Decimal counted(std::int64_t stockLine)
    {
        return value(QStringLiteral("SELECT REAL_BALANCE FROM TBL_INVENTARIZATION WHERE INV_ID = :I AND PRIHOD_DOC_TOVAR = :L"),
                     {{QStringLiteral("I"), sheet}, {QStringLiteral("L"), qlonglong(stockLine)}})
            .asDecimal();
    }
    std::unique_ptr<TfrmInventarization> open(bool addIfFind)
    {
        inv::CountingFlags f;
        f.addIfFind = addIfFind;
        // The flags are stored before the window opens the sheet, because it takes them from the
        // stored sheet on opening.
        inv::SaveCountingFlags(dm->DBVelmora, sheet, f);
        InventoryWindowServices s;
        s.dm = dm.get();
        // Both callbacks capture the fixture, so the window must not outlive the test.
        s.showPrintList = [this](QWidget*, const QList<backoffice::PrintListRow>& rows) { printed = rows; };
        s.nextInvoiceId = [this]() -> std::int64_t {
            // GEN_ID with a step of 1 advances the generator on each call, so repeated calls give
            // different ids. RDB$DATABASE is used because it has exactly one row.
            return value(QStringLiteral("SELECT GEN_ID(GEN_CUR_ID_FROM_SERVER, 1) FROM RDB$DATABASE")).asInt64();
        };
        auto w = std::make_unique<TfrmInventarization>(std::move(s));
        w->OpenInventorySheet(sheet);
        w->resize(1200, 700);
        w->show();
        return w;
    }
    // A scanner: the code typed key by key, then Enter.
    static void scan(QWidget* target, const QString& text)
    {
        keyClicks(target, text);
        // Enter is what ends a code; until then the typed characters only gather in the target.
        keyClick(target, Qt::Key_Return);
    }
    QString currentField(TfrmInventarization& w)
    {
        return w.grid()->column(w.grid()->currentIndex().column()).fieldName;
    }

    // Members are destroyed in reverse order, so dir and cmd, declared ahead of dm, outlive it.
    QTemporaryDir dir;
    CommandLineList cmd{QStringList{}};
    std::unique_ptr<TDM> dm;
    int sheet = 0;
    std::int64_t aspirin = 0;   // the stock lines of the posted invoice
    std::int64_t bandage = 0;
    QList<backoffice::PrintListRow> printed;
};

TEST_F(InventoryWindow, ScansAddOneEachWhenFoundAndDropUnlistedCodes)
{
    auto w = open(true);
    EXPECT_EQ(w->caption(), inv::SheetCaption(*w->header()));
    kit::ui::ScriptedPrompt prompt;   // no dialog may open
    // With addIfFind on, each scan of a listed code adds one without asking: 5 + 3 = 8.
    for (int i = 0; i < 3; ++i)
        scan(w->searchBox(), backoffice::MakeLabelCode(aspirin));
    EXPECT_EQ(counted(aspirin), dec("8"));
    // the maker's barcode finds the same row
    scan(w->searchBox(), QStringLiteral("4601234567893"));
    EXPECT_EQ(counted(aspirin), dec("9"));
    // This code is not on the sheet. With addIfFind on it changes no count and opens no dialog,
    // and it leaves the list filtered down to nothing, hence the zero rows at the end.
    scan(w->searchBox(), QStringLiteral("4600000000000"));
    EXPECT_EQ(counted(aspirin), dec("9"));
    EXPECT_EQ(counted(bandage), dec("2.3"));
    EXPECT_TRUE(prompt.log().isEmpty());
    EXPECT_EQ(w->rows().rowCount(), 0);
}

// A code not on the sheet is added through the found-goods dialog; the database keeps every
// barcode with its check digit completed or corrected. Scanning the same label or barcode again
// finds that row (no second dialog), whether its check digit was right, wrong or missing.
TEST_F(InventoryWindow, ACodeAddedFromTheDialogIsFoundByTheNextScanOfTheSameLabel)
{
    struct Case {
        const char* code;
        const char* stored;
    };
    // The last digit follows the EAN-13 rule: the first twelve digits are weighted 1, 3, 1, 3 and
    // so on, and the check digit brings the sum up to a multiple of ten. For 460700000000 that is
    // 4 + 18 + 21 = 43, so 7; for 200000000099 it is 2 + 9 + 27 = 38, so 2.
    const Case cases[] = {
        {"4607000000007", "4607000000007"},   // a maker's barcode
        {"4607000000001", "4607000000007"},   // the same read with a wrong check digit
        {"460700000000", "4607000000007"},    // twelve digits: the check digit is added
        {"2000000000992", "2000000000992"},   // our label of a stock line not on the sheet
        {"2000000000995", "2000000000992"},   // the same label with a wrong check digit
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        // addIfFind is off here, so an unlisted code leads to the found-goods dialog. Each case
        // opens a new window, so no filter or text is carried over from the case before.
        auto w = open(false);
        kit::ui::ScriptedPrompt prompt;
        // The handler is queued and runs when the next dialog opens. The cast is unchecked: the
        // script relies on that dialog being the found-goods one.
        prompt.drive([](QDialog& d) {
            auto& f = static_cast<TFormInventoryFoundGoods&>(d);
            f.priceRozn()->setText(QStringLiteral("10"));
            f.whole()->setText(QStringLiteral("1"));
            f.addButton()->click();
        });
        scan(w->searchBox(), QString::fromLatin1(c.code));
        // Nothing pending means the dialog did open and used up the handler; without that the
        // checks below would have no row to look at.
        ASSERT_EQ(prompt.pending(), 0);
        const kit::fb::Params p{{QStringLiteral("I"), sheet}};
        // Rows added by hand carry a negative PRIHOD_DOC_TOVAR, which tells them from stock lines.
        // LIST joins all their barcodes with commas, so an extra row with a barcode would also
        // break the comparison.
        EXPECT_EQ(value(QStringLiteral("SELECT LIST(EAN13) FROM TBL_INVENTARIZATION WHERE INV_ID = :I AND PRIHOD_DOC_TOVAR < 0"), p)
                      .asString(),
                  QString::fromLatin1(c.stored));

        int reopened = 0;
        // Should a dialog open after all, it is counted and rejected, so the test fails on the
        // count instead of adding a second row.
        prompt.drive([&reopened](QDialog& d) {
            ++reopened;
            d.reject();
        });
        // Emptied so that the second scan consists of the code alone.
        w->searchBox()->clear();
        scan(w->searchBox(), QString::fromLatin1(c.code));
        EXPECT_EQ(reopened, 0);
        EXPECT_EQ(w->rows().rowCount(), 1);
        EXPECT_EQ(value(QStringLiteral("SELECT COUNT(*) FROM TBL_INVENTARIZATION WHERE INV_ID = :I AND PRIHOD_DOC_TOVAR < 0"), p)
                      .asInt(),
                  1);
        // The window goes before its row is deleted. Deleting the row puts the sheet back to its
        // two stock lines, so the next case again starts with a code that is not listed.
        w.reset();
        exec(QStringLiteral("DELETE FROM TBL_INVENTARIZATION WHERE INV_ID = :I AND PRIHOD_DOC_TOVAR < 0"), p);
        dm->Tr->commitRetaining();
    }
}

// "Разница" shows its numbers as the counted columns do: no four zero places, no dot.
TEST_F(InventoryWindow, TheDifferenceShowsLikeTheCounts)
{
    auto w = open(true);
    const int change = w->grid()->findColumn(QStringLiteral("CHANGE"));
    ASSERT_GE(change, 0);
    ASSERT_GT(w->grid()->rowCount(), 0);
    // On the fresh sheet both differences are zero, so a raw four-place value would appear as
    // 0.0000 and fail both checks.
    for (int r = 0; r < w->grid()->rowCount(); ++r) {
        const QString text = w->grid()->displayText(r, change);
        EXPECT_FALSE(text.contains(QLatin1Char('.'))) << text.toStdString();
        EXPECT_FALSE(text.endsWith(QStringLiteral("0000"))) << text.toStdString();
    }
}

TEST_F(InventoryWindow, AScanFiltersAndTypedCountIsSavedFromTheList)
{
    auto w = open(false);
    kit::ui::ScriptedPrompt prompt;
    // With addIfFind off, a scan narrows the list to the matching row and puts the cursor in the
    // counted column, ready for typing. The count itself stays 5.
    scan(w->searchBox(), backoffice::MakeLabelCode(aspirin));
    ASSERT_EQ(w->rows().rowCount(), 1);
    EXPECT_EQ(counted(aspirin), dec("5"));
    EXPECT_EQ(currentField(*w), QStringLiteral("REAL_BALANCE"));
    // 12 and Enter in the counted column
    scan(w->grid(), QStringLiteral("12"));
    EXPECT_EQ(counted(aspirin), dec("12"));
    // Keys typed into the list collect in scanBuffer until Enter decides whether they are a count
    // or a code. A leftover would be put in front of the next entry.
    EXPECT_TRUE(w->scanBuffer().isEmpty());
    // Focus goes back to the search box for the next scan. A null focus widget is accepted too,
    // since the platform may not activate the test window.
    EXPECT_TRUE(w->searchBox()->hasFocus() || QApplication::focusWidget() == nullptr);
    // nine digits are no code and too big for a count: refused, the old value stays
    scan(w->searchBox(), backoffice::MakeLabelCode(aspirin));
    scan(w->grid(), QStringLiteral("123456789"));
    EXPECT_EQ(counted(aspirin), dec("12"));
    // a code scanned into the list goes through the search box
    w->grid()->setFocus();
    scan(w->grid(), backoffice::MakeLabelCode(bandage));
    // The forwarded code replaces the aspirin filter, so the list now shows the bandage row
    // instead.
    EXPECT_EQ(w->searchBox()->text(), backoffice::MakeLabelCode(bandage));
    ASSERT_EQ(w->rows().rowCount(), 1);
    EXPECT_EQ(w->rows().value(0, u"PRIHOD_DOC_TOVAR").asInt64(), bandage);
    // Esc in the search box clears it and lists everything again
    keyClick(w->searchBox(), Qt::Key_Escape);
    EXPECT_TRUE(w->searchBox()->text().isEmpty());
    EXPECT_EQ(w->rows().rowCount(), 2);
    EXPECT_TRUE(prompt.log().isEmpty());
}

TEST_F(InventoryWindow, PackedQuantityDialog)
{
    auto w = open(false);
    // Narrows the list to the bandage, so F9 acts on that row.
    scan(w->searchBox(), backoffice::MakeLabelCode(bandage));
    ASSERT_EQ(w->rows().rowCount(), 1);
    kit::ui::ScriptedPrompt prompt;
    prompt.drive([](QDialog& d) {
        auto& f = static_cast<TfrmSetFasovka&>(d);
        EXPECT_EQ(f.packLabel()->text(), QStringLiteral("/10"));
        // 2.3 packs of ten are shown as 2 whole packs and 3 loose units, 23 units in all.
        EXPECT_EQ(f.whole()->text(), QStringLiteral("2"));
        EXPECT_EQ(f.part()->text(), QStringLiteral("3"));
        EXPECT_EQ(f.units()->text(), QStringLiteral("23"));
        f.units()->clear();
        // The x is dropped, leaving 47 units, which the dialog splits into 4 packs and 7 units
        // while typing. Accepting stores 4.7.
        keyClicks(f.units(), QStringLiteral("4x7"));   // a letter is not taken
        EXPECT_EQ(f.whole()->text(), QStringLiteral("4"));
        EXPECT_EQ(f.part()->text(), QStringLiteral("7"));
        f.accept();
    });
    w->grid()->setFocus();
    keyClick(w->grid(), Qt::Key_F9);
    EXPECT_EQ(prompt.pending(), 0);
    EXPECT_EQ(counted(bandage), dec("4.7"));
}

TEST_F(InventoryWindow, ATypedNameIsAddedWithUnknownIdsAndRetailZeroCannotAdd)
{
    auto w = open(false);
    kit::ui::ScriptedPrompt prompt;
    prompt.drive([](QDialog& d) {
        auto& f = static_cast<TFormInventoryFoundGoods&>(d);
        // Text that matches nothing becomes the name of the new goods, with one whole pack
        // suggested.
        EXPECT_EQ(f.name()->text(), QStringLiteral("Новый товар"));
        EXPECT_EQ(f.whole()->text(), QStringLiteral("1"));
        // A retail price of zero keeps the add button disabled. The price typed next uses a
        // decimal comma and is stored as 25.50.
        f.priceRozn()->setText(QStringLiteral("0"));
        EXPECT_FALSE(f.addButton()->isEnabled());
        f.priceRozn()->setText(QStringLiteral("25,50"));
        f.whole()->setText(QStringLiteral("2"));
        EXPECT_TRUE(f.addButton()->isEnabled());
        f.addButton()->click();
    });
    scan(w->searchBox(), QStringLiteral("Новый товар"));
    EXPECT_EQ(prompt.pending(), 0);
    // Joining the columns with || gives NULL if one of them is NULL, so this single comparison
    // also proves that all four are filled. Both ids are -1 because a typed name has no known
    // trade name or maker.
    auto row = value(QStringLiteral("SELECT TRADE_NAME_ID || '/' || FABR_NAME_ID || '/' || CAST(REAL_BALANCE AS NUMERIC(9,1)) "
                                    "|| '/' || PRICE_ROZN FROM TBL_INVENTARIZATION WHERE INV_ID = :I AND PRIHOD_DOC_TOVAR < 0"),
                     {{QStringLiteral("I"), sheet}});
    EXPECT_EQ(row.asString(), QStringLiteral("-1/-1/2.0/25.50"));
}

TEST_F(InventoryWindow, ParametersShowTheStoredFlags)
{
    auto w = open(true);
    kit::ui::ScriptedPrompt prompt;
    prompt.drive([](QDialog& d) {
        auto& f = static_cast<TFormStartInvent&>(d);
        EXPECT_TRUE(f.addIfFind()->isChecked());
        f.addIfFind()->setChecked(false);
        f.internet()->setChecked(true);
        f.accept();
    });
    w->Parameters();
    // The header held by the open window changes at once; the sheet need not be opened again.
    EXPECT_FALSE(w->header()->addIfFind);
    EXPECT_TRUE(w->useInternet());
}

TEST_F(InventoryWindow, FinishingMakesTheDocumentsAndTurnsTheSheetReadOnly)
{
    auto w = open(false);
    EXPECT_EQ(PrintMenuCaption(w.get()), QStringLiteral("Инвентаризационная ведомость"));
    // The count is written straight to the database. SaveCounted takes the id of the sheet row,
    // not of the stock line, so the row is first located by its stock line.
    inv::SaveCounted(dm->DBVelmora, w->rows().value(w->rows().locate(u"PRIHOD_DOC_TOVAR", kit::fb::Value(qlonglong(aspirin))), u"ID").asInt64(),
                     dec("7"));
    // The window still holds the old rows, and its percentage comes from them until they are read
    // again.
    w->RefreshList();
    EXPECT_EQ(w->percentLabel()->text(), QStringLiteral("-32,52%"));   // (615 - 815) / 615
    kit::ui::ScriptedPrompt prompt;
    // Replies are used in the order they are queued: Yes to the question, the handler for the
    // closing dialog, then Ok to the final message. That order also gives the three log entries,
    // with the message at index 2.
    prompt.answer(kit::ui::Button::Yes);
    prompt.drive([](QDialog& d) {
        auto& f = static_cast<TFormInventoryEnd&>(d);
        // Counting 7 against 5 gives a surplus and no shortage, so the invoice is offered and the
        // check is not.
        EXPECT_TRUE(f.invoiceBox()->isChecked());
        EXPECT_FALSE(f.checkBox()->isEnabled());
        // Selected by its data value, not by position. The same 5 comes back below as the
        // remembered parameter and as the type of the created invoice.
        f.reasons()->setCurrentIndex(f.reasons()->findData(5));   // "Излишки"
        f.accept();
    });
    prompt.answer(kit::ui::Button::Ok);
    w->FinishSheet();
    EXPECT_EQ(prompt.pending(), 0);
    ASSERT_EQ(prompt.log().size(), 3);
    EXPECT_EQ(prompt.log()[2].text, QStringLiteral("Инвентаризационная ведомость закрыта, по завершению созданы накладные."));
    // Once the sheet is closed the window must stop offering changes: the finish action and the
    // actions button are disabled and the list is read-only.
    EXPECT_FALSE(w->header()->isOpen());
    EXPECT_GT(w->header()->invoiceId, 0);
    EXPECT_FALSE(w->finishAction()->isEnabled());
    EXPECT_FALSE(w->actionsButton()->isEnabled());
    EXPECT_TRUE(w->grid()->isGridReadOnly());
    EXPECT_EQ(dm->getParam(QStringLiteral("Inventory"), QStringLiteral("ReasonInvoice"), QString()), QStringLiteral("5"));
    EXPECT_EQ(value(QStringLiteral("SELECT INVOICE_TYPE_ID || '/' || NUM_DOC FROM TBL_PRIHOD_DOC WHERE ID = :ID"),
                    {{QStringLiteral("ID"), w->header()->invoiceId}})
                  .asString(),
              QStringLiteral("5/2"));   // the next invoice number after the stock's "1", not the sheet's 1
}

TEST_F(InventoryWindow, FinishingWithoutDifferencesOrWithBothDocumentsClearedMakesNone)
{
    {
        auto w = open(false);
        kit::ui::ScriptedPrompt prompt;
        // The counts still equal the stock, so there is nothing to make documents for and the
        // closing dialog is skipped; the log holds just the question and the message.
        prompt.answer(kit::ui::Button::Yes).answer(kit::ui::Button::Ok);   // no dialog in between
        w->FinishSheet();
        EXPECT_EQ(prompt.pending(), 0);
        ASSERT_EQ(prompt.log().size(), 2);
        EXPECT_EQ(prompt.log()[1].text, QStringLiteral("Операция выполнена успешно."));
        EXPECT_FALSE(w->header()->isOpen());
        EXPECT_EQ(w->header()->invoiceId, 0);
        EXPECT_EQ(w->header()->saleInvoiceId, 0);
    }
    inv::CreateSheetOptions o;
    o.storageId = 1;
    // The first sheet is closed now. The fixture's sheet is replaced because open() works on that
    // member.
    sheet = inv::CreateInventorySheet(dm->DBVelmora, o);
    auto w = open(false);
    // 7 against 5 is a surplus and 1 against 2.3 a shortage, so this time the dialog offers both
    // documents.
    inv::SaveCounted(dm->DBVelmora, w->rows().value(w->rows().locate(u"PRIHOD_DOC_TOVAR", kit::fb::Value(qlonglong(aspirin))), u"ID").asInt64(),
                     dec("7"));
    inv::SaveCounted(dm->DBVelmora, w->rows().value(w->rows().locate(u"PRIHOD_DOC_TOVAR", kit::fb::Value(qlonglong(bandage))), u"ID").asInt64(),
                     dec("1"));
    // Both totals are taken as one text such as "1/0" before finishing and compared afterwards,
    // which also catches a document made without its id reaching the header.
    const auto documents = value(QStringLiteral("SELECT (SELECT COUNT(*) FROM TBL_PRIHOD_DOC) || '/' || "
                                                "(SELECT COUNT(*) FROM TBL_CHECK) FROM RDB$DATABASE")).asString();
    kit::ui::ScriptedPrompt prompt;
    prompt.answer(kit::ui::Button::Yes);
    prompt.drive([](QDialog& d) {
        auto& f = static_cast<TFormInventoryEnd&>(d);
        EXPECT_TRUE(f.invoiceBox()->isEnabled());
        EXPECT_TRUE(f.checkBox()->isEnabled());
        f.invoiceBox()->setChecked(false);
        f.checkBox()->setChecked(false);
        // With a document unticked, its own choice, the reason or the payment type, is disabled as
        // well.
        EXPECT_FALSE(f.reasons()->isEnabled());
        EXPECT_FALSE(f.payTypes()->isEnabled());
        f.accept();
    });
    prompt.answer(kit::ui::Button::Ok);
    w->FinishSheet();
    EXPECT_EQ(prompt.pending(), 0);
    EXPECT_EQ(prompt.log().last().text, QStringLiteral("Инвентаризационная ведомость закрыта, по завершению созданы накладные."));
    EXPECT_FALSE(w->header()->isOpen());
    EXPECT_EQ(w->header()->invoiceId, 0);
    EXPECT_EQ(w->header()->saleInvoiceId, 0);
    EXPECT_EQ(value(QStringLiteral("SELECT (SELECT COUNT(*) FROM TBL_PRIHOD_DOC) || '/' || "
                                   "(SELECT COUNT(*) FROM TBL_CHECK) FROM RDB$DATABASE")).asString(),
              documents);
}

TEST_F(InventoryWindow, TheListCreatesASheetAndChoosesIt)
{
    TFormInventoryList list(dm->DBVelmora, 1);
    ASSERT_EQ(list.grid()->rowCount(), 1);
    EXPECT_TRUE(list.okButton()->isEnabled());
    // Stands in for the dialog that asks for the options. It leaves userId alone; the last check
    // shows that the sheet is stored under user 1, the one given to the list.
    list.setCreateDialog([] {
        inv::CreateSheetOptions o;
        o.storageId = 1;
        o.description = QStringLiteral("вторая");
        return std::optional<inv::CreateSheetOptions>(o);
    });
    list.CreateSheet();
    EXPECT_EQ(list.grid()->rowCount(), 2);
    // The new sheet takes the next id and becomes the current one, so it can be chosen straight
    // away.
    EXPECT_EQ(list.currentSheetId(), sheet + 1);
    EXPECT_EQ(value(QStringLiteral("SELECT USER_ID FROM TBL_INVENTARIZATION_LIST WHERE ID = :ID"), {{QStringLiteral("ID"), sheet + 1}})
                  .asInt(),
              1);
}

TEST_F(InventoryWindow, NameSearchLocallyAndOnTheServerOnlyForLongerTexts)
{
    QStringList asked;
    // Replaces the server: it records each requested path and returns a fixed reply. Lines of the
    // form id=name become entries, and the second line, which has no such form, is left out, so
    // one entry is expected.
    TfrmFind find(dm->DBVelmora, [&](const QString& path) {
        asked << path;
        return QStringLiteral("77=Аспирин Экспресс\nмусор\n");
    });
    // Three letters are enough for the local search, which ignores case, but not for the server:
    // its tab stays disabled and SearchServer sends nothing.
    find.setMode(false, QStringLiteral("асп"));
    find.SearchLocal();
    ASSERT_EQ(find.localList()->count(), 1);
    EXPECT_EQ(find.localList()->item(0)->text(), QStringLiteral("Аспирин"));
    EXPECT_FALSE(find.serverTabEnabled());
    find.SearchServer();
    EXPECT_TRUE(asked.isEmpty());
    find.text()->setText(QStringLiteral(" аспи "));
    keyClicks(find.text(), QStringLiteral("р"));
    EXPECT_TRUE(find.serverTabEnabled());
    // Switching to the server tab starts the search by itself, and exactly one request goes out.
    find.tabs()->setCurrentIndex(1);
    ASSERT_EQ(asked.size(), 1);
    // %E0 is the Cyrillic "а" in Windows-1251. Its place right after the equals sign shows that
    // the leading space was trimmed before encoding.
    EXPECT_TRUE(asked[0].startsWith(QStringLiteral("/find_trade_name_list.php?user_code=LEDGERIX&trade_name=%E0")));
    ASSERT_EQ(find.serverList()->count(), 1);
    find.addButton()->click();
    EXPECT_EQ(find.chosenId(), 77);
    EXPECT_EQ(find.chosenName(), QStringLiteral("Аспирин Экспресс"));
}

}  // namespace
