// The incoming invoice over a real database: a new header, saving, posting and taking back,
// previous prices, sending, exact sums, and the first opening of a loaded invoice.
#include "../db/db_fixture.h"

#include "backoffice/InvoiceDocument.h"
#include "backoffice/PricingScript.h"
#include "kit/ui/prompt.h"

#include <gtest/gtest.h>

using backoffice::InvoiceDocument;
using kit::Decimal;
using kit::fb::Value;

namespace {

// Fixture shared by the tests below. Each test works on a database file of its own, filled with a
// known point, supplier and two goods items. The helpers write and read through transactions
// separate from the document's, so a check with value() or stateOf() shows what has been
// committed, not what the document still holds in memory.
class InvoiceDocumentTest : public ::testing::Test {
protected:
    // The order matters: the file must be in place before the attach, and the point, supplier and
    // goods must exist before a test calls header() or line(), which refer to them by fixed
    // numbers.
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The test's name is part of the file name, so two tests do not share a database file.
        path = dbtest::tempDir().filePath(QStringLiteral("invoice_%1.fdb").arg(QString::fromLatin1(info->name())));
        // QFile::copy does not overwrite, so a file left by an earlier run would make the copy
        // fail and stop the test in SetUp.
        QFile::remove(path);
        ASSERT_TRUE(QFile::copy(dbtest::fullDatabase(), path));
        // QFile::copy carries the permissions of the source over to the copy. A read-only source
        // would otherwise give a database that cannot be written.
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
        db.attach({path});
        // Points that came with the copied database are removed, so the one inserted next is the
        // sole candidate when a new invoice needs a receiving storage.
        exec(QStringLiteral("DELETE FROM TBL_TORG_POINTS"));
        exec(QStringLiteral("INSERT INTO TBL_TORG_POINTS (ID, NAME_POINT, VISIBLE_POINT, ACTIVE_POINT, DEFAULT_STORAGE) "
                            "VALUES (1, 'Центральная', 1, 1, 1)"));
        // Supplier 7 is the one header() writes into DISTRIB_ID of its invoices.
        exec(QStringLiteral("INSERT INTO TBL_DISTRIBS (ID, DISTRIB_CODE, NAME_DISTRIB, CITY_DISTRIB, SERVER_ID) "
                            "VALUES (7, 'D7', 'Фармкомплект', 'Тверь', 7)"));
        // Goods 5 and 6 are the items the tests pass to line() and AddLine(). Their names "Товар
        // 5" and "Товар 6" are compared literally, both in a loaded row and in refusal messages.
        for (int id : {5, 6})
            exec(QStringLiteral("INSERT INTO TBL_TRADE_NAME (ID, SERVER_ID, TRADE_NAME) VALUES (:ID, :ID, :N)"),
                 {{QStringLiteral("ID"), id}, {QStringLiteral("N"), QStringLiteral("Товар %1").arg(id)}});
        // A block of reserved chain-wide ids.
        exec(QStringLiteral("EXECUTE BLOCK AS DECLARE X BIGINT; BEGIN X = GEN_ID(GEN_MAX_ID_FROM_SERVER, 100000); END"));
        // Counting up before use makes the first number "П-1". The counter stays in the fixture,
        // so a test can also tell how many numbers were taken.
        hooks.nextInvoiceNumber = [this] { return QStringLiteral("П-%1").arg(++numbers); };
        hooks.userId = [] { return 1; };
        // Stands in for the real export: it notes the id, ignores both flags and reports success,
        // so a test sees whether and for which invoice sending got this far.
        hooks.exportDocument = [this](int id, bool, bool) {
            exported.push_back(id);
            return true;
        };
    }
    void TearDown() override
    {
        // The documents are locals of the test bodies and are already destroyed when this runs, so
        // none of them is still working on the connection being closed.
        db.detach();
    }

    // Runs one statement in its own transaction and commits at once, so a document opened
    // afterwards can read the result.
    void exec(const QString& sql, const kit::fb::Params& params = {})
    {
        kit::fb::Transaction tr(db);
        kit::fb::execute(tr, sql, params);
        tr.commit();
    }
    // Opens a new read transaction for each call. Changes a document has made but not committed
    // are invisible here, which is what lets the tests tell "edited" from "saved".
    Value value(const QString& sql, const kit::fb::Params& params = {})
    {
        kit::fb::Transaction tr(db, kit::fb::Transaction::Read);
        return kit::fb::queryValue(tr, sql, params);
    }
    // Inserts an invoice directly, past InvoiceDocument, so a test can start from whatever state
    // it needs. Ids run 1001, 1002 and so on within a test, and the number of the invoice is its
    // id as text.
    int header(int status, const QDate& date = QDate::currentDate(), int storage = 1)
    {
        const int id = 1000 + ++headers;
        exec(QStringLiteral("INSERT INTO TBL_PRIHOD_DOC (ID, NUM_DOC, DATA_DOC, DISTRIB_ID, STORAGE_ID, STATUS_NAKLAD, "
                            "SERVER_NAKLAD_ID, INVOICE_TYPE_ID) VALUES (:ID, :N, :D, 7, :S, :ST, 0, 1)"),
             {{QStringLiteral("ID"), id}, {QStringLiteral("N"), QString::number(id)}, {QStringLiteral("D"), date},
              {QStringLiteral("S"), storage}, {QStringLiteral("ST"), status}});
        return id;
    }
    // Inserts a stock line and returns the id the database gave it. The amounts are text so that
    // no binary floating point comes in between; they must be valid decimals, as the parse result
    // is dereferenced unchecked. The price before VAT is set equal to the supplier price, so a
    // test that needs a real difference has to update it itself.
    qint64 line(int doc, int trade, const char* qnt, const char* distr, const char* rozn = "0", const char* max = "0",
                int nds = 10)
    {
        // Does not go through exec(), because the generated id has to be read from the statement's
        // RETURNING column.
        kit::fb::Transaction tr(db);
        kit::fb::Statement st(tr, QStringLiteral(
            "INSERT INTO TBL_PRIHOD_DOC_LINES (PRIHOD_DOC_ID, TRADE_NAME_ID, FABR_NAME_ID, QNT, NDS, PRICE_DISTR, "
            "PRICE_DISTR_NO_NDS, PRICE_ROZN, PRICE_MAX, GNVLS) VALUES (:D, :T, 1, :Q, :NDS, :P, :PN, :R, :M, 0) RETURNING ID"));
        st.set({{QStringLiteral("D"), doc}, {QStringLiteral("T"), trade},
                {QStringLiteral("Q"), *Decimal::tryParse(QString::fromLatin1(qnt))},
                {QStringLiteral("NDS"), nds},
                {QStringLiteral("P"), *Decimal::tryParse(QString::fromLatin1(distr))},
                {QStringLiteral("PN"), *Decimal::tryParse(QString::fromLatin1(distr))},
                {QStringLiteral("R"), *Decimal::tryParse(QString::fromLatin1(rozn))},
                {QStringLiteral("M"), *Decimal::tryParse(QString::fromLatin1(max))}});
        st.execute();
        const qint64 id = st.out(0).asInt64();
        tr.commit();
        return id;
    }
    // The committed state of an invoice, which may differ from doc.state() while a document has
    // work pending or another workplace has changed it.
    int stateOf(int id)
    {
        return value(QStringLiteral("SELECT STATUS_NAKLAD FROM TBL_PRIHOD_DOC WHERE ID = :ID"), {{QStringLiteral("ID"), id}})
            .asInt();
    }

    QString path;
    kit::fb::Database db;
    // The lambdas in here capture the fixture's this pointer; they are handed to each document the
    // tests create.
    backoffice::InvoiceDocumentHooks hooks;
    // Invoice numbers given out so far, raised by the nextInvoiceNumber hook.
    int numbers = 0;
    // Invoices inserted by header(), used to build the next id.
    int headers = 0;
    // Ids passed to the export hook, in the order of the calls.
    std::vector<int> exported;
};

}  // namespace

TEST_F(InvoiceDocumentTest, ANewInvoiceShownTwiceHasOneHeaderWithTheNextNumber)
{
    // The copied database may already hold invoices, so the check compares with the count before
    // instead of expecting 1.
    const qint64 before = value(QStringLiteral("SELECT COUNT(*) FROM TBL_PRIHOD_DOC")).asInt64();
    InvoiceDocument doc(db, hooks);
    // Id 0 asks for a new invoice: the header is created during the opening and the document takes
    // its id.
    doc.Open(0);
    const int id = doc.id();
    // Stops the test on failure, because opening with an id of 0 a second time would ask for
    // another new invoice and make the later checks meaningless.
    ASSERT_GT(id, 0);
    doc.Open(doc.id());   // the window shown again
    EXPECT_EQ(doc.id(), id);
    // The count is read in another transaction and the document has not been saved, so this also
    // shows that the new header is committed by the opening itself.
    EXPECT_EQ(value(QStringLiteral("SELECT COUNT(*) FROM TBL_PRIHOD_DOC")).asInt64(), before + 1);
    EXPECT_EQ(doc.header(QStringLiteral("NUM_DOC")).asString(), QStringLiteral("П-1"));
    EXPECT_EQ(doc.state(), backoffice::StateCreating);
    EXPECT_EQ(doc.header(QStringLiteral("STORAGE_ID")).asInt(), 1);
    EXPECT_EQ(doc.header(QStringLiteral("INVOICE_TYPE_ID")).asInt(), 1);
    EXPECT_EQ(doc.header(QStringLiteral("SERVER_NAKLAD_ID")).asInt(), 0);
    // The second opening found the existing header and did not use up another number.
    EXPECT_EQ(numbers, 1);
}

TEST_F(InvoiceDocumentTest, SavingRaisesStateOneToTwoAndLeavesFourAlone)
{
    // State 1 goes up to 2, 2 stays 2, and 4 must not be pulled down to 2 by a save.
    struct Case {
        int from;
        int to;
    } cases[] = {{1, 2}, {2, 2}, {4, 4}};
    for (const Case& c : cases) {
        const int id = header(c.from);
        line(id, 5, "3", "19.99", "25.50");
        InvoiceDocument doc(db, hooks);
        doc.Open(id);
        doc.Save();
        EXPECT_EQ(stateOf(id), c.to) << c.from;
        EXPECT_FALSE(doc.modified());
        // The retail sum is written with the save: 3 x 25.50.
        EXPECT_EQ(value(QStringLiteral("SELECT SUM_ROZN FROM TBL_PRIHOD_DOC WHERE ID = :ID"), {{QStringLiteral("ID"), id}})
                      .asDecimal()
                      .toString(),
                  QStringLiteral("76.50"));
    }
}

TEST_F(InvoiceDocumentTest, PostingClosesTheInvoiceAndTakingBackIsRefusedOnceSomethingWasSold)
{
    const int id = header(2);
    // The id of the stock line is kept, because a sale refers to the line and not to the invoice.
    const qint64 stock = line(id, 5, "2", "10.00", "13.50");
    InvoiceDocument doc(db, hooks);
    doc.Open(id);
    doc.Post();
    EXPECT_EQ(stateOf(id), backoffice::StatePosted);
    EXPECT_TRUE(doc.readOnly());

    // One piece of the two is sold. exec() commits it, so the sale is already visible when the
    // document tries to take the posting back.
    exec(QStringLiteral("INSERT INTO TBL_CHECK_LINES (PRIHOD_DOC_TOVAR, PRICE_SALE, QNT_SALE) VALUES (:L, 13.50, 1)"),
         {{QStringLiteral("L"), stock}});
    // A finished sale is an ordinary answer, false, and not an exception. The invoice stays posted
    // and closed for editing.
    EXPECT_FALSE(doc.TakeBack());
    EXPECT_EQ(stateOf(id), backoffice::StatePosted);
    EXPECT_TRUE(doc.readOnly());

    // With the sale gone nothing refers to the stock line any more, and the same call now succeeds
    // and brings the invoice back to the saved state.
    exec(QStringLiteral("DELETE FROM TBL_CHECK_LINES"));
    EXPECT_TRUE(doc.TakeBack());
    EXPECT_EQ(stateOf(id), backoffice::StateSaved);
    EXPECT_FALSE(doc.readOnly());
}

// Two workplaces with the same invoice open: whatever the second does from the state it read
// is refused in Russian once the first has posted or taken back, and the stock is there once.
TEST_F(InvoiceDocumentTest, TwoWorkplacesPostingAndTakingBackOneInvoiceBookItOnce)
{
    const int id = header(2);
    const qint64 stockLine = line(id, 5, "6", "10.00", "12.00");
    // Turns a refusal into its text. A step that goes through gives an empty string, so comparing
    // with the expected message also fails when the step was wrongly accepted.
    const auto refusal = [](const std::function<void()>& step) {
        try {
            step();
        } catch (const std::runtime_error& e) {
            return QString::fromUtf8(e.what());
        }
        return QString();
    };
    // Sums the stock of every posted invoice in the database, so a double booking would show as 12
    // instead of 6. When no invoice is posted the SUM is NULL, which reads as a plain "0" without
    // the four decimals.
    const auto balance = [&] {
        return value(QStringLiteral("SELECT SUM(L.QNT_BALANCE) FROM TBL_PRIHOD_DOC_LINES L JOIN TBL_PRIHOD_DOC D "
                                    "ON D.ID = L.PRIHOD_DOC_ID WHERE D.STATUS_NAKLAD = 3"))
            .asDecimal()
            .toString();
    };
    // A second connection to the same file plays the second workplace.
    kit::fb::Database other;
    other.attach({path});
    {
        // Both documents live in an inner scope, so the one using the second connection is
        // destroyed before that connection is detached below.
        InvoiceDocument here(db, hooks);
        InvoiceDocument there(other, hooks);
        here.Open(id);
        // Both have now read state 2, and the second keeps that view while the first posts.
        there.Open(id);

        here.Post();
        // The message names the state the invoice really has now, not the one the second workplace
        // still shows.
        const QString posted = backoffice::invoice_doc_msg::ChangedElsewhere.arg(QStringLiteral("Проведена"));
        EXPECT_EQ(refusal([&] { there.Post(); }), posted);
        // An edit from the old state would have written the invoice back to "saved".
        EXPECT_EQ(refusal([&] { there.EditHeader(QStringLiteral("BILLNUM"), QStringLiteral("С-1")); }), posted);
        // Sixty instead of six is typed into the second window's row only. Were any of the next
        // steps to write it, the balance of 6.0000 checked below would change.
        there.lines().setValue(0, QStringLiteral("QNT"), Decimal::fromInt(60));
        EXPECT_EQ(refusal([&] { there.PostLine(0); }), posted);
        EXPECT_EQ(refusal([&] { there.DeleteLine(0); }), posted);
        EXPECT_EQ(stateOf(id), backoffice::StatePosted);
        EXPECT_EQ(balance(), QStringLiteral("6.0000"));

        // Taken back here, then taken back there from the posted state it still shows.
        there.Open(id);
        // The second document has just been reopened and so read the posted state. This step makes
        // its view out of date again, now in the other direction.
        EXPECT_TRUE(here.TakeBack());
        EXPECT_EQ(refusal([&] { there.TakeBack(); }),
                  backoffice::invoice_doc_msg::ChangedElsewhere.arg(QStringLiteral("Расценена")));
        EXPECT_EQ(stateOf(id), backoffice::StateSaved);
        EXPECT_EQ(balance(), QStringLiteral("0"));

        // A sale the cash desk has not finished holds the stock line: taking back waits for it.
        here.Post();
        {
            // Left open on purpose: until the commit below the sale exists on the second
            // connection but is not visible to the first.
            kit::fb::Transaction sale(other);
            kit::fb::Statement check(sale, QStringLiteral("INSERT INTO TBL_CHECK (STORAGE_ID, DT_CHECK, STATE_CHECK, TYPE_PAY) "
                                                          "VALUES (1, CURRENT_TIMESTAMP, 1, 1) RETURNING ID"));
            check.execute();
            kit::fb::execute(sale, QStringLiteral("INSERT INTO TBL_CHECK_LINES (CHECK_ID, PRIHOD_DOC_TOVAR, PRICE_SALE, QNT_SALE) "
                                                  "VALUES (:C, :L, 12.00, 1)"),
                             {{QStringLiteral("C"), check.out(0)}, {QStringLiteral("L"), stockLine}});
            // Neither "sold" nor "not sold" can be decided while the sale is open, so this is an
            // exception with its own message, unlike the false returned for a finished sale.
            EXPECT_EQ(refusal([&] { here.TakeBack(); }), backoffice::invoice_doc_msg::BusyElsewhere);
            EXPECT_EQ(stateOf(id), backoffice::StatePosted);
            // From here on the sale is visible to the first workplace, and the refusal changes
            // from "busy" to a plain false.
            sale.commit();
        }
        // Once it is finished, the sale stands and the posting stays.
        EXPECT_FALSE(here.TakeBack());
        EXPECT_EQ(stateOf(id), backoffice::StatePosted);
        // 6 received less 1 sold. The test does not write QNT_BALANCE itself, so the balance
        // follows from storing the sale line.
        EXPECT_EQ(balance(), QStringLiteral("5.0000"));
    }
    other.detach();
}

TEST_F(InvoiceDocumentTest, AFailedSaveKeepsStateAndModifiedFlag)
{
    const int id = header(1);
    InvoiceDocument doc(db, hooks);
    doc.Open(id);
    // A negative sum is refused before anything is written, in the user's words.
    doc.setHeader(QStringLiteral("SUM_BY_DISTRIB"), Decimal::fromInt(-1));
    // setHeader takes the bad value into memory and marks the document as modified; the check
    // comes later, at Save or Post. EditHeader, used in other tests, refuses at once.
    ASSERT_TRUE(doc.modified());
    const QString negative = QStringLiteral("Сумма поставщика не может быть отрицательной.");
    // Gives the text of the refusal, or an empty string when the step was accepted.
    const auto refusal = [](const std::function<void()>& step) {
        try {
            step();
        } catch (const std::runtime_error& e) {
            return QString::fromUtf8(e.what());
        }
        return QString();
    };
    EXPECT_EQ(refusal([&] { doc.Save(); }), negative);
    EXPECT_EQ(doc.state(), backoffice::StateCreating);
    EXPECT_TRUE(doc.modified());
    // Posting makes the same check as saving, and the failure must not leave the invoice halfway
    // at the saved or posted state.
    EXPECT_EQ(refusal([&] { doc.Post(); }), negative);
    EXPECT_EQ(doc.state(), backoffice::StateCreating);
    // The stored state is checked as well as the one in memory, since the two could part company
    // after a failed step.
    EXPECT_EQ(stateOf(id), backoffice::StateCreating);
    // Mended, the same transaction saves.
    doc.setHeader(QStringLiteral("SUM_BY_DISTRIB"), Decimal::fromInt(5));
    doc.Save();
    EXPECT_EQ(stateOf(id), backoffice::StateSaved);
}

// Two posted invoices, 30 and 10 days old, hold the same item at 11.11 and 12.34; the later one
// has to win. The text for the window is the retail price, a line break and the date of that
// invoice.
TEST_F(InvoiceDocumentTest, ThePreviousPriceComesFromTheNewestEarlierInvoice)
{
    const QDate today = QDate::currentDate();
    const int older = header(3, today.addDays(-30));
    line(older, 5, "1", "10.00", "11.11");
    const int old = header(3, today.addDays(-10));
    line(old, 5, "1", "10.00", "12.34");
    const int id = header(1, today);
    // Becomes row 0 of the document, and the next line row 1, which is how the checks below
    // address them.
    line(id, 5, "1", "10.00");
    line(id, 6, "1", "10.00");   // never bought before
    InvoiceDocument doc(db, hooks);
    doc.Open(id);
    doc.LoadPreviousPrices();
    // The price with the comma of every other number of the window.
    EXPECT_EQ(doc.previousDocText(0), QStringLiteral("12,34\n") + today.addDays(-10).toString(QStringLiteral("dd.MM.yyyy")));
    // Without an earlier purchase both parts are empty but the line break stays, so the text keeps
    // its two-line form.
    EXPECT_EQ(doc.previousDocText(1), QStringLiteral("\n"));
    // The same text is also put into the row's PriorDoc column, not just returned by the method.
    EXPECT_EQ(doc.lines().value(1, QStringLiteral("PriorDoc")).asString(), QStringLiteral("\n"));
}

TEST_F(InvoiceDocumentTest, SendingWithoutAReceivingPointSavesAndSendsNothing)
{
    // Storage 0 means that no receiving point has been chosen.
    const int id = header(1, QDate::currentDate(), 0);
    InvoiceDocument doc(db, hooks);
    doc.Open(id);
    EXPECT_EQ(doc.Send(true, false), InvoiceDocument::SendResult::NoReceiver);
    EXPECT_TRUE(exported.empty());
    // Still 1: the missing receiver is noticed before the save that sending would otherwise do.
    EXPECT_EQ(stateOf(id), backoffice::StateCreating);

    doc.setHeader(QStringLiteral("STORAGE_ID"), 1);
    // The changed header has not been saved by the test, so reaching state 2 below shows that
    // sending saves the invoice itself.
    EXPECT_EQ(doc.Send(true, false), InvoiceDocument::SendResult::Sent);
    EXPECT_EQ(exported, std::vector<int>{id});
    EXPECT_EQ(stateOf(id), backoffice::StateSaved);
}

TEST_F(InvoiceDocumentTest, LinesAreStoredExactlyAndSupplierPriceZeroBecomesOne)
{
    const int id = header(1);
    line(id, 5, "3", "19.99");
    line(id, 6, "1.5", "0.37");
    InvoiceDocument doc(db, hooks);
    doc.Open(id);
    // A zero supplier price is replaced by 1.00 when the line is posted, not when the value is
    // set.
    doc.lines().setValue(1, QStringLiteral("PRICE_DISTR"), Decimal());
    doc.PostLine(1);
    EXPECT_EQ(doc.lines().value(1, QStringLiteral("PRICE_DISTR")).asDecimal().toString(), QStringLiteral("1.00"));
    EXPECT_TRUE(doc.modified());
    // Showing the window again keeps the unsaved line and the question on closing.
    doc.Open(id);
    EXPECT_TRUE(doc.modified());
    EXPECT_EQ(doc.lines().value(1, QStringLiteral("PRICE_DISTR")).asDecimal().toString(), QStringLiteral("1.00"));
    // 2699 with two decimals is 26.99, built from whole numbers so that the sums below are exact.
    doc.lines().setValue(0, QStringLiteral("PRICE_ROZN"), Decimal::fromScaled(2699, 2));
    doc.PostLine(0);
    // In state 1 every line post recomputes the supplier sums: 3 x 19.99 + 1.5 x 1.00.
    EXPECT_EQ(doc.header(QStringLiteral("SUM_BY_DISTRIB")).asDecimal().toString(), QStringLiteral("61.47"));
    // 3 x 26.99 = 80.97; the second line has no retail price and adds nothing.
    EXPECT_EQ(doc.RetailSum().toString(), QStringLiteral("80.97"));
    // The markup on the supplier price: (26.99 - 19.99) / 19.99 = 35.0175 %, kept as 35.02.
    EXPECT_EQ(doc.lines().value(0, QStringLiteral("NACENKA")).asDecimal().toString(), QStringLiteral("35.02"));
    doc.Save();
    // The highest id belongs to the line inserted last, the one whose zero price was replaced.
    EXPECT_EQ(value(QStringLiteral("SELECT PRICE_DISTR FROM TBL_PRIHOD_DOC_LINES WHERE PRIHOD_DOC_ID = :ID ORDER BY ID DESC ROWS 1"),
                    {{QStringLiteral("ID"), id}})
                  .asDecimal()
                  .toString(),
              QStringLiteral("1.00"));
    EXPECT_EQ(value(QStringLiteral("SELECT SUM_ROZN FROM TBL_PRIHOD_DOC WHERE ID = :ID"), {{QStringLiteral("ID"), id}})
                  .asDecimal()
                  .toString(),
              QStringLiteral("80.97"));
}

// The pass runs the script for each line and takes the result as the new highest price. A result
// that cannot be used must leave that line as it was and must not stop the lines after it.
TEST_F(InvoiceDocumentTest, TheFirstOpeningTakesNumbersFromTheScriptAndGoesOnPastOtherResults)
{
    kit::ui::ScriptedPrompt prompts;
    const int id = header(1);
    line(id, 5, "1", "10.00", "0", "50.00");
    line(id, 6, "1", "20.00", "0", "60.00");
    InvoiceDocument doc(db, hooks);
    doc.Open(id);
    backoffice::PricingScript::Environment env;
    // The script works directly on the document's table through this pointer, so the document has
    // to outlive the script. Declaring it first ensures that, as locals are destroyed in reverse
    // order.
    env.lines = &doc.lines();
    // Lets the script resolve names such as TRADE_NAME_ID against the row the document is handling
    // at that moment, which is why the script below can tell the two lines apart.
    env.currentRow = [&doc] { return doc.currentRow(); };
    backoffice::PricingScript script(env);
    // The first line gets a text that is no number, the second a new highest price.
    script.SetText(QStringLiteral("function ChangePRICE_DISTR(F: String): String;\n"
                                  "begin if TRADE_NAME_ID = 5 then Result := 'нет' else Result := '66,6'; end;\n"
                                  "begin end."));
    ASSERT_TRUE(script.hasText());
    std::vector<qint64> named;
    std::vector<int> progress;
    // The first callback gets the id of a line, the second its position counted from 1.
    doc.FirstOpeningPass(&script, [&](qint64 lineId) { named.push_back(lineId); },
                         [&](int position, int) { progress.push_back(position); });
    // The line with the unusable result is reported as well, so the pass did not break off at it.
    EXPECT_EQ(named.size(), 2u);
    EXPECT_EQ(progress, (std::vector<int>{1, 2}));
    // "нет" is no number, so the price loaded from the database stays.
    EXPECT_EQ(doc.lines().value(0, QStringLiteral("PRICE_MAX")).asDecimal().toString(), QStringLiteral("50.00"));
    // The comma is accepted as the decimal separator: "66,6" becomes 66.60 and replaces 60.00.
    EXPECT_EQ(doc.lines().value(1, QStringLiteral("PRICE_MAX")).asDecimal().toString(), QStringLiteral("66.60"));
}

TEST_F(InvoiceDocumentTest, PricingWritesEveryPricedLineAndTheChangeHookSkipsAFailingField)
{
    kit::ui::ScriptedPrompt prompts;
    const int id = header(1);
    line(id, 5, "2", "100.00", "0", "200.00");
    InvoiceDocument doc(db, hooks);
    doc.Open(id);
    backoffice::PricingMarkups m;
    m.nds10 = Decimal::fromInt(35);
    m.roundIndex = backoffice::RoundTenKopecks;
    // No script is passed, so the price comes from the markup alone; an empty result means there
    // was nothing to report.
    EXPECT_TRUE(doc.PriceLines(m, nullptr, 0).isEmpty());
    doc.Save();
    EXPECT_EQ(value(QStringLiteral("SELECT PRICE_ROZN FROM TBL_PRIHOD_DOC_LINES WHERE PRIHOD_DOC_ID = :ID"),
                    {{QStringLiteral("ID"), id}})
                  .asDecimal()
                  .toString(),
              QStringLiteral("135.00"));

    backoffice::PricingScript::Environment env;
    env.lines = &doc.lines();
    env.currentRow = [&doc] { return doc.currentRow(); };
    backoffice::PricingScript script(env);
    // Leaving the quantity: the series is set, the shelf raises (skipped), the rest unchanged.
    script.SetText(QStringLiteral(
        "function ChangeQNT(F: String): String;\n"
        "begin Result := ''; if F = 'SERIES_TOVAR' then Result := 'S-' + FloatToStr(QNT);\n"
        "  if F = 'SHELF_NAME' then Result := IntToStr(StrToInt('x')); end;\n"
        "begin end."));
    ASSERT_TRUE(script.hasText());
    // The hook looks for a function named Change plus the edited field and calls it with the names
    // of the fields it may fill. An empty result leaves a field alone, and the error raised for
    // SHELF_NAME costs just that field, so the run still counts as done.
    EXPECT_TRUE(doc.RunChangeHook(0, QStringLiteral("QNT"), &script));
    // The quantity of 2 is read from the current row and gives "S-2".
    EXPECT_EQ(doc.lines().value(0, QStringLiteral("SERIES_TOVAR")).asString(), QStringLiteral("S-2"));
    // The script has no ChangeNDS function, so there is nothing to run and the answer is false.
    EXPECT_FALSE(doc.RunChangeHook(0, QStringLiteral("NDS"), &script));
}

// A row whose id is not one of this document's lines (another document's stock line) is never
// written: the post is refused and the other line keeps every value.
TEST_F(InvoiceDocumentTest, APostWritesOnlyALineOfItsOwnDocument)
{
    // The other document is posted, so its line is real stock that a stray write would falsify.
    const int posted = header(3);
    const qint64 foreign = line(posted, 6, "4", "10.00", "12.00", "15.00");
    const int id = header(1);
    const qint64 own = line(id, 5, "1", "100.00");
    InvoiceDocument doc(db, hooks);
    doc.Open(id);
    ASSERT_EQ(doc.lines().rowCount(), 1);
    // Joins the owning document, quantity and price into one string. The document id is included
    // so that a line moved to another invoice would be noticed too.
    const auto foreignRow = [&] {
        return value(QStringLiteral("SELECT PRIHOD_DOC_ID || '/' || QNT || '/' || PRICE_DISTR FROM TBL_PRIHOD_DOC_LINES "
                                    "WHERE ID = :ID"),
                     {{QStringLiteral("ID"), foreign}})
            .asString();
    };
    const QString before = foreignRow();
    // Puts the foreign id on the document's own row, which is what a post would use to find the
    // line to update.
    doc.lines().setValue(0, QStringLiteral("ID"), foreign);
    doc.lines().setValue(0, QStringLiteral("QNT"), Decimal::fromInt(9));
    try {
        doc.PostLine(0);
        // ADD_FAILURE marks the test as failed but lets it go on, so the stored rows are still
        // compared below.
        ADD_FAILURE() << "another document's line was written";
    } catch (const std::runtime_error& e) {
        EXPECT_TRUE(QString::fromUtf8(e.what()).startsWith(QStringLiteral("Строка накладной не найдена"))) << e.what();
    }
    // Saving after the refusal makes sure that no part of the refused post was left waiting to be
    // committed.
    doc.Save();
    EXPECT_EQ(foreignRow(), before);
    EXPECT_EQ(value(QStringLiteral("SELECT COUNT(*) FROM TBL_PRIHOD_DOC_LINES WHERE PRIHOD_DOC_ID = :ID"),
                    {{QStringLiteral("ID"), id}})
                  .asInt64(),
              1);
    // The typed quantity of 9 reached neither line; the own one still has its 1.
    EXPECT_EQ(value(QStringLiteral("SELECT QNT FROM TBL_PRIHOD_DOC_LINES WHERE ID = :ID"), {{QStringLiteral("ID"), own}})
                  .asDecimal(),
              Decimal::fromInt(1));
}

// The change hook computes values only: the keys, the document and the goods item stay, and
// values the line may not hold are all dropped with the user's message, the typed value kept.
TEST_F(InvoiceDocumentTest, TheChangeHookKeepsTheKeysAndDropsValuesTheLineMayNotHold)
{
    kit::ui::ScriptedPrompt prompts;
    const int id = header(1);
    line(id, 5, "2", "100.00");
    InvoiceDocument doc(db, hooks);
    doc.Open(id);
    backoffice::PricingScript::Environment env;
    env.lines = &doc.lines();
    env.currentRow = [&doc] { return doc.currentRow(); };
    backoffice::PricingScript script(env);
    // The five identifying columns of the row as text, for comparison before and after each script
    // run.
    const auto keys = [&] {
        return QStringList{doc.lines().value(0, QStringLiteral("ID")).asString(),
                           doc.lines().value(0, QStringLiteral("PRIHOD_DOC_ID")).asString(),
                           doc.lines().value(0, QStringLiteral("PARTY_ID")).asString(),
                           doc.lines().value(0, QStringLiteral("TRADE_NAME_ID")).asString(),
                           doc.lines().value(0, QStringLiteral("FABR_NAME_ID")).asString()};
    };
    const QStringList before = keys();
    // The script answers "7" for two ordinary values and five keys. Goods item 5 and manufacturer
    // 1 both differ from 7, so a key that was overwritten would show.
    script.SetText(QStringLiteral(
        "function ChangePRICE_DISTR(F: String): String; begin Result := '';\n"
        "  if (F = 'QNT') or (F = 'NDS') or (F = 'ID') or (F = 'PRIHOD_DOC_ID') or (F = 'PARTY_ID')\n"
        "     or (F = 'TRADE_NAME_ID') or (F = 'FABR_NAME_ID') then Result := '7'; end; begin end."));
    ASSERT_TRUE(script.hasText());
    QString refused;
    // Results for keys are ignored silently: the run succeeds and no refusal text is given.
    EXPECT_TRUE(doc.RunChangeHook(0, QStringLiteral("PRICE_DISTR"), &script, &refused));
    EXPECT_TRUE(refused.isEmpty()) << refused.toStdString();
    EXPECT_EQ(keys(), before);
    EXPECT_EQ(doc.lines().value(0, QStringLiteral("QNT")).asDecimal(), Decimal::fromInt(7));
    EXPECT_EQ(doc.lines().value(0, QStringLiteral("NDS")).asInt(), 7);

    // 500 % VAT: nothing of the script's is kept, the typed price stays on the line.
    script.SetText(QStringLiteral(
        "function ChangePRICE_DISTR(F: String): String; begin Result := '';\n"
        "  if F = 'NDS' then Result := '500'; if F = 'QNT' then Result := '3'; end; begin end."));
    // 33333 with two decimals is 333.33, the price the user typed before leaving the field.
    doc.lines().setValue(0, QStringLiteral("PRICE_DISTR"), Decimal::fromScaled(33333, 2));
    EXPECT_FALSE(doc.RunChangeHook(0, QStringLiteral("PRICE_DISTR"), &script, &refused));
    EXPECT_TRUE(refused.contains(QStringLiteral("Ставка НДС"))) << refused.toStdString();
    EXPECT_EQ(keys(), before);
    EXPECT_EQ(doc.lines().value(0, QStringLiteral("NDS")).asInt(), 7);
    // A quantity of 3 would be valid by itself, but it is dropped together with the bad rate. The
    // 7 left by the first run stays, so the results are taken all together or not at all.
    EXPECT_EQ(doc.lines().value(0, QStringLiteral("QNT")).asDecimal(), Decimal::fromInt(7));
    EXPECT_EQ(doc.lines().value(0, QStringLiteral("PRICE_DISTR")).asDecimal().toString(), QStringLiteral("333.33"));
    // The refusal leaves a row that can still be posted and saved, now with the typed price.
    doc.PostLine(0);
    doc.Save();
    EXPECT_EQ(value(QStringLiteral("SELECT PRICE_DISTR || '/' || NDS || '/' || PRIHOD_DOC_ID FROM TBL_PRIHOD_DOC_LINES "
                                   "WHERE TRADE_NAME_ID = 5"))
                  .asString(),
              QStringLiteral("333.33/7/%1").arg(id));
}

TEST_F(InvoiceDocumentTest, RetailFromTheHighestPriceCutsToTenKopecksAndRefusesALineWithoutOne)
{
    const int id = header(1);
    line(id, 5, "1", "100.00", "0", "123.45");
    line(id, 6, "1", "100.00", "135.00", "0");
    InvoiceDocument doc(db, hooks);
    doc.Open(id);
    // Finds the row of item 5 by its goods id, so the test does not depend on the order in which
    // the lines are loaded.
    const int withMax = doc.lines().value(0, QStringLiteral("TRADE_NAME_ID")).asInt() == 5 ? 0 : 1;
    // 123.45 becomes 123.40. The price is cut down, not rounded, because 123.50 would lie above
    // the allowed maximum.
    doc.RetailFromMax(withMax);
    // A PRICE_MAX of 0 is no maximum: the retail price stays, and the user is told why.
    try {
        doc.RetailFromMax(1 - withMax);
        ADD_FAILURE() << "a line without a highest price was priced from it";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(QString::fromUtf8(e.what()),
                  QStringLiteral("У товара не задана максимальная розничная цена: розничная цена не изменена."));
    }
    // There is no PostLine before this save, so setting the price from the maximum has to write
    // the line by itself.
    doc.Save();
    const auto stored = [&](int trade) {
        return value(QStringLiteral("SELECT PRICE_ROZN FROM TBL_PRIHOD_DOC_LINES WHERE PRIHOD_DOC_ID = :ID AND TRADE_NAME_ID = :T"),
                     {{QStringLiteral("ID"), id}, {QStringLiteral("T"), trade}})
            .asDecimal()
            .toString();
    };
    EXPECT_EQ(stored(5), QStringLiteral("123.40"));
    EXPECT_EQ(stored(6), QStringLiteral("135.00"));
}

TEST_F(InvoiceDocumentTest, AHeaderEditTheDatabaseRefusesKeepsTheOldValue)
{
    const int id = header(2);
    InvoiceDocument doc(db, hooks);
    doc.Open(id);
    // An accepted edit is kept in the document's open work until Save; the refused one that
    // follows must not take it along.
    doc.EditHeader(QStringLiteral("DISTRIB_NUM_DOC"), QStringLiteral("РН-77"));
    EXPECT_TRUE(doc.modified());
    try {
        doc.EditHeader(QStringLiteral("SUM_NDS_DISTRIB"), Decimal::fromInt(-3));
        ADD_FAILURE() << "a negative VAT sum was taken";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(QString::fromUtf8(e.what()), QStringLiteral("Сумма НДС не может быть отрицательной."));
    }
    // header() did not fill this sum, so the value to fall back to reads as zero.
    EXPECT_EQ(doc.header(QStringLiteral("SUM_NDS_DISTRIB")).asDecimal(), Decimal());
    // The refused edit leaves the document usable, and the supplier's number entered before it is
    // stored.
    doc.Save();
    EXPECT_EQ(value(QStringLiteral("SELECT DISTRIB_NUM_DOC FROM TBL_PRIHOD_DOC WHERE ID = :ID"), {{QStringLiteral("ID"), id}})
                  .asString(),
              QStringLiteral("РН-77"));
}

TEST_F(InvoiceDocumentTest, AnAddedLineIsStoredWithItsPartyAndADeletedOneIsGone)
{
    const int id = header(1);
    line(id, 5, "1", "10.00");
    InvoiceDocument doc(db, hooks);
    doc.Open(id);
    // Returns the index of the new row, 1 here because the loaded line is row 0. The checks below
    // use it, hence the ASSERT.
    const int row = doc.AddLine(6);
    ASSERT_EQ(row, 1);
    EXPECT_EQ(doc.lines().value(row, QStringLiteral("TRADE_NAME")).asString(), QStringLiteral("Товар 6"));
    // The party is assigned when the line is added, not at the save.
    EXPECT_FALSE(doc.lines().value(row, QStringLiteral("PARTY_ID")).isNull());
    // Removes the loaded line, so the added one is all that should be left after saving.
    doc.DeleteLine(0);
    doc.Save();
    EXPECT_EQ(value(QStringLiteral("SELECT COUNT(*) FROM TBL_PRIHOD_DOC_LINES WHERE PRIHOD_DOC_ID = :ID"), {{QStringLiteral("ID"), id}})
                  .asInt64(),
              1);
    EXPECT_EQ(value(QStringLiteral("SELECT TRADE_NAME_ID FROM TBL_PRIHOD_DOC_LINES WHERE PRIHOD_DOC_ID = :ID"),
                    {{QStringLiteral("ID"), id}})
                  .asInt(),
              6);
}

// "В т.ч. НДС": a line with its price before VAT gives the difference; a line without it (0, a
// new line or a transfer's receiving invoice) gives the VAT part of its rate, never the whole sum.
TEST_F(InvoiceDocumentTest, VatPartComesFromTheRateWhenThePriceBeforeVatIsMissing)
{
    // With a price before VAT: 2 x (110 - 100) = 20. Without it the rate is taken out of the full
    // sum: 220 x 10 / 110 = 20, 360 x 20 / 120 = 60, and 10 x 10 / 110 = 0.909, rounded to 0.91. A
    // rate of 0 gives 0.
    const struct {
        const char* qnt;
        const char* distr;
        const char* net;   // nullptr: stored as 0
        int nds;
        const char* vat;
    } cases[] = {{"2", "110.00", "100.00", 10, "20.00"},
                 {"2", "110.00", nullptr, 10, "20.00"},
                 {"3", "120.00", nullptr, 20, "60.00"},
                 {"1", "50.00", nullptr, 0, "0.00"},
                 {"1", "10.00", nullptr, 10, "0.91"}};
    for (const auto& c : cases) {
        const int id = header(1);
        const qint64 l = line(id, 6, c.qnt, c.distr, "0", "0", c.nds);
        // line() has stored the supplier price here as well, so it is overwritten with the case's
        // own value or 0. This must happen before Open, which loads the lines.
        exec(QStringLiteral("UPDATE TBL_PRIHOD_DOC_LINES SET PRICE_DISTR_NO_NDS = :N WHERE ID = :L"),
             {{QStringLiteral("N"), c.net ? *Decimal::tryParse(QString::fromLatin1(c.net)) : Decimal()},
              {QStringLiteral("L"), l}});
        InvoiceDocument doc(db, hooks);
        doc.Open(id);
        // Called directly because no line is posted here, and it is the posting of a line that
        // recomputes the sums in state 1.
        doc.RecalcSupplierSums();
        doc.Save();
        EXPECT_EQ(value(QStringLiteral("SELECT SUM_NDS_DISTRIB FROM TBL_PRIHOD_DOC WHERE ID = :ID"), {{QStringLiteral("ID"), id}})
                      .asDecimal(),
                  *Decimal::tryParse(QString::fromLatin1(c.vat)))
            << c.distr << " " << (c.net ? c.net : "0") << " " << c.nds;
    }
}

namespace {

// A quantity that is not above 0, or a price below 0, is refused with the line named before the
// database sees it: the line keeps its stored values, the sums stay, nothing is posted - with one
// line (before, an English engine error and a crash) and with several (before, saved and posted,
// leaving a stock line of -5).
TEST_F(InvoiceDocumentTest, BadQuantitiesAndPricesAreRefusedWithTheLineNamed)
{
    // Each case breaks one limit: sign, zero, size, or the number of decimals, four for a quantity
    // and two for a price. The last column is a part of the message, written for the bad line
    // being the second.
    const struct {
        const char* field;
        const char* value;
        const char* says;
    } cases[] = {{"QNT", "-5", "Количество не может быть отрицательным: строка 2 «Товар 6»"},
                 {"QNT", "0", "Количество должно быть больше нуля: строка 2 «Товар 6»"},
                 {"QNT", "5000000", "Количество слишком велико"},
                 {"QNT", "0.00001", "точнее четырех знаков"},
                 {"PRICE_DISTR", "-1", "Цена поставщика с НДС не может быть отрицательной: строка 2"},
                 {"PRICE_ROZN", "99999999", "Цена розничная слишком велика"},
                 {"PRICE_ROZN", "1.001", "Цена розничная задана точнее копейки"}};
    for (const auto& c : cases) {
        for (const int lines : {1, 2}) {
            const int id = header(1);
            if (lines == 2)
                line(id, 5, "1", "10.00");
            line(id, 6, "5", "970.90", "1000.00", "1100.00");
            InvoiceDocument doc(db, hooks);
            doc.Open(id);
            // The sums are computed and saved while the line is still good. That gives the stored
            // sum to compare with and brings the invoice to state 2, which must survive the
            // refused posting.
            doc.RecalcSupplierSums();
            doc.Save();
            const Value sumBefore = value(QStringLiteral("SELECT SUM_BY_DISTRIB FROM TBL_PRIHOD_DOC WHERE ID = :ID"),
                                          {{QStringLiteral("ID"), id}});
            const int row = doc.lines().rowCount() - 1;
            doc.lines().setValue(row, QLatin1String(c.field), *Decimal::tryParse(QString::fromLatin1(c.value)));
            QString refusal;
            try {
                doc.PostLine(row);
            } catch (const std::runtime_error& e) {
                refusal = QString::fromUtf8(e.what());
            }
            // With one line the message has to say "строка 1". Cases whose expected text names no
            // line pass through the replacement unchanged.
            const QString expected = QString::fromUtf8(c.says).replace(QStringLiteral("строка 2"),
                                                                       QStringLiteral("строка %1").arg(row + 1));
            EXPECT_TRUE(refusal.contains(expected)) << c.field << "=" << c.value << ": " << refusal.toStdString();
            // The line has its stored values back; the document posts as it was.
            EXPECT_EQ(doc.lines().value(row, QStringLiteral("QNT")).asDecimal(), Decimal::fromInt(5));
            // The refusal restored the row, so the bad value is typed again and this time not
            // posted as a line. Post has to find it in the row by itself.
            doc.lines().setValue(row, QLatin1String(c.field), *Decimal::tryParse(QString::fromLatin1(c.value)));
            EXPECT_THROW(doc.Post(), std::runtime_error) << c.field << "=" << c.value;
            EXPECT_EQ(stateOf(id), backoffice::StateSaved);
            EXPECT_EQ(value(QStringLiteral("SELECT SUM_BY_DISTRIB FROM TBL_PRIHOD_DOC WHERE ID = :ID"),
                            {{QStringLiteral("ID"), id}}),
                      sumBefore);
            // The good line costs 1000.00 at retail, so a higher price in the database could come
            // only from the refused values.
            EXPECT_EQ(value(QStringLiteral("SELECT COUNT(*) FROM TBL_PRIHOD_DOC_LINES WHERE PRIHOD_DOC_ID = :ID AND "
                                           "(QNT <= 0 OR PRICE_DISTR < 0 OR PRICE_ROZN > 1000)"),
                            {{QStringLiteral("ID"), id}})
                          .asInt(),
                      0);
            doc.Revert();
        }
    }
}

// A negative sum or a too long number typed in the header is refused in Russian; a posted
// invoice is not edited until its posting is taken back.
TEST_F(InvoiceDocumentTest, HeaderValuesAreCheckedAndAPostedInvoiceIsNotEdited)
{
    const int id = header(1);
    line(id, 5, "2", "10.00");
    InvoiceDocument doc(db, hooks);
    doc.Open(id);
    try {
        doc.EditHeader(QStringLiteral("SUM_PAYED"), Decimal::fromInt(-10));
        ADD_FAILURE() << "a negative paid sum was taken";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(QString::fromUtf8(e.what()), QStringLiteral("Оплаченная сумма не может быть отрицательной."));
    }
    // 31 characters is more than the field takes. Here it is enough that the edit throws; the text
    // is not compared.
    EXPECT_THROW(doc.EditHeader(QStringLiteral("DISTRIB_NUM_DOC"), QString(31, QLatin1Char('7'))), std::runtime_error);
    doc.Post();
    // Setting a value in memory still works on a posted invoice. The refusal comes from the steps
    // that would write it: PostLine, DeleteLine, AddLine and EditHeader.
    doc.lines().setValue(0, QStringLiteral("QNT"), Decimal::fromInt(9));
    EXPECT_THROW(doc.PostLine(0), std::runtime_error);
    EXPECT_THROW(doc.DeleteLine(0), std::runtime_error);
    EXPECT_THROW(doc.AddLine(6), std::runtime_error);
    EXPECT_THROW(doc.EditHeader(QStringLiteral("STORAGE_ID"), 2), std::runtime_error);
    // The 9 typed after the posting did not reach the database, and the line is still there with
    // its 2.
    EXPECT_EQ(value(QStringLiteral("SELECT QNT FROM TBL_PRIHOD_DOC_LINES WHERE PRIHOD_DOC_ID = :ID"), {{QStringLiteral("ID"), id}})
                  .asDecimal(),
              Decimal::fromInt(2));
}

}  // namespace
