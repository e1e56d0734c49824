// The back office's writes of several steps under SIGKILL: posting a transfer that makes the
// receiving point's invoice, closing an inventory sheet into its documents, posting an incoming
// invoice. A child process (this program re-run for one test) is killed at seeded random
// moments of the command; the database is then found as before the command or as after it,
// never between, and its stock bookkeeping and document sums hold.
#include "../db/db_fixture.h"
#include "../db/db_invariants.h"
#include "../kill_harness.h"

#include "backoffice/InventoryClosing.h"
#include "backoffice/InventoryCounting.h"
#include "backoffice/InventorySheet.h"
#include "backoffice/InvoiceDocument.h"
#include "backoffice/StockDocuments.h"
#include "kit/fb/fb.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using kit::Decimal;
using kit::fb::Value;

namespace {

// The expected counts in the checks are computed from this, so it can be changed alone, but not
// below 4. The first line counted over in the inventory sheet is index 3, and without one the
// closing has no surplus to put on an invoice.
constexpr int kLines = 1500;   // a transfer of a whole storage's worth of lines

QString path(const QString& name) { return dbtest::tempDir().filePath(name); }

void exec(kit::fb::Database& db, const QString& sql, const kit::fb::Params& params = {})
{
    kit::fb::Transaction tr(db);
    kit::fb::execute(tr, sql, params);
    tr.commit();
}

// Each call reads in a transaction of its own, so it sees committed work only. Two calls are two
// separate reads, which holds together only while nobody else writes to the database.
Value value(kit::fb::Database& db, const QString& sql, const kit::fb::Params& params = {})
{
    kit::fb::Transaction tr(db, kit::fb::Transaction::Read);
    return kit::fb::queryValue(tr, sql, params);
}

// A copy of the created database with two points, a transfer pay type and one posted invoice of
// point 1 holding `lines` stock lines of 5 each, made through the invoice editor.
void makeStock(kit::fb::Database& db, int lines)
{
    // The template database may bring its own points. They go first so that ids 1 and 2 are free
    // and mean the same in every test here.
    exec(db, QStringLiteral("DELETE FROM TBL_TORG_POINTS"));
    exec(db, QStringLiteral("INSERT INTO TBL_TORG_POINTS (ID, NAME_POINT, VISIBLE_POINT, ACTIVE_POINT, DEFAULT_STORAGE) "
                            "VALUES (1, 'Центральная', 1, 1, 1)"));
    exec(db, QStringLiteral("INSERT INTO TBL_TORG_POINTS (ID, NAME_POINT, VISIBLE_POINT, ACTIVE_POINT, DEFAULT_STORAGE) "
                            "VALUES (2, 'Северная', 1, 1, 0)"));
    // Type 71 is shared: the transfer is created with it, and the sheet's loss check names it as
    // its pay type. The id has to stay the same here, in the transfer's SetUp and in the child
    // that closes the sheet.
    exec(db, QStringLiteral("INSERT INTO TBL_TYPES_PAY (ID, NAME_PAY, USE_KKM, MAKE_INVOICE) VALUES (71, 'Перемещение', 0, 1)"));
    exec(db, QStringLiteral("INSERT INTO TBL_TRADE_NAME (ID, SERVER_ID, TRADE_NAME) VALUES (1, 1, 'Аспирин')"));
    // GEN_ID adds to the generator's present value rather than setting it, so the limit ends a
    // million above whatever the template holds. The block is there because the call returns a
    // value that nobody needs.
    exec(db, QStringLiteral("EXECUTE BLOCK AS DECLARE X BIGINT; BEGIN X = GEN_ID(GEN_MAX_ID_FROM_SERVER, 1000000); END"));
    backoffice::InvoiceDocumentHooks hooks;
    hooks.nextInvoiceNumber = [] { return QStringLiteral("П-1"); };
    backoffice::InvoiceDocument doc(db, hooks);
    // Zero starts a new document; a real id loads a saved one, as the invoice child does.
    doc.Open(0);
    // The lines of one trade name, written as the editor writes a line, in the editor's
    // transaction; then posted.
    for (int i = 0; i < lines; ++i) {
        const int row = doc.lines().appendRow();
        doc.lines().setValue(row, QStringLiteral("TRADE_NAME_ID"), 1);
        doc.lines().setValue(row, QStringLiteral("FABR_NAME_ID"), 1);
        doc.lines().setValue(row, QStringLiteral("QNT"), Decimal::fromInt(5));
        doc.lines().setValue(row, QStringLiteral("NDS"), 10);
        doc.lines().setValue(row, QStringLiteral("PRICE_DISTR"), Decimal::fromScaled(1000 + i, 2));
        doc.lines().setValue(row, QStringLiteral("PRICE_ROZN"), Decimal::fromScaled(1300 + i, 2));
        doc.lines().setValue(row, QStringLiteral("GNVLS"), 0);
        doc.PostLine(row);
    }
    doc.RecalcSupplierSums();
    doc.Post();
}

// Violations are added as failures without stopping, so one broken database reports its whole
// list, each entry marked with the run it came from. The order matters: the state the kill left is
// examined first, because the recalculation that follows may alter it.
void expectSound(kit::fb::Database& db, const std::string& what)
{
    kit::fb::Transaction tr(db, kit::fb::Transaction::Read);
    for (const QString& v : dbtest::stockViolations(tr))
        ADD_FAILURE() << what << ": " << v.toStdString();
    for (const QString& v : dbtest::documentSumViolations(tr))
        ADD_FAILURE() << what << ": " << v.toStdString();
    tr.commit();
    // The recalculation runs after a killed one and finds nothing to change.
    kit::fb::Transaction rc(db);
    // COUNT(*) has to consume each row the procedure yields, so the recalculation cannot stop at
    // its first row. The cursor is closed before the commit that keeps its work.
    auto ds = kit::fb::query(rc, QStringLiteral("SELECT COUNT(*) FROM RECALC_BALANCE"));
    ds->close();
    rc.commit();
    // A new transaction is opened so that the second look includes what the recalculation has just
    // committed.
    kit::fb::Transaction after(db, kit::fb::Transaction::Read);
    for (const QString& v : dbtest::stockViolations(after))
        ADD_FAILURE() << what << " after RECALC_BALANCE: " << v.toStdString();
    // Firebird generators stand outside transaction control: a rollback does not put them back.
    // This mark is therefore checked by itself, as a sound set of tables would not show that it
    // was left raised.
    EXPECT_EQ(kit::fb::currentValue(after, QStringLiteral("RECALC_IN_PROCESS")), 0) << what;
}

// --- posting a transfer ---------------------------------------------------------------------------

class KillTransfer : public ::testing::Test {
protected:
    void SetUp() override
    {
        templatePath = path(QStringLiteral("kill_transfer_template.fdb"));
        // QFile::copy refuses to overwrite, so a file left from an earlier run would make the copy
        // fail.
        QFile::remove(templatePath);
        ASSERT_TRUE(QFile::copy(dbtest::fullDatabase(), templatePath));
        // QFile::copy carries the permissions of the source over. Owner write access is set
        // explicitly because the copy is about to be changed, even if the source is read-only.
        QFile::setPermissions(templatePath, QFile::ReadOwner | QFile::WriteOwner);
        kit::fb::Database db;
        db.attach({templatePath});
        makeStock(db, kLines);
        // The transfer of every line to point 2, saved (reserved) and ready to post.
        kit::fb::Transaction tr(db);
        // The new document is committed before OutgoingDocument loads it: that object works
        // through the database and not through this transaction, and would not see an uncommitted
        // row.
        docId = backoffice::CreateOutgoingDocument(tr, 71, 1, 1);
        tr.commit();
        backoffice::OutgoingDocument doc(db, docId);
        doc.Load();
        // The agent -2 stands for point 2. The check later looks for the receiving invoice under
        // STORAGE_ID 2, so the two numbers have to agree.
        doc.header.agentId = -2;
        // The picker is read to its end and its transaction closed before anything is added. Each
        // line gives 3 of its 5 pieces at its own retail price, which reserves 3 * 1500 = 4500 in
        // all and leaves stock behind on every line.
        std::vector<backoffice::OutgoingDocument::WholeListRow> rows;
        {
            kit::fb::Transaction rd(db, kit::fb::Transaction::Read);
            auto ds = backoffice::OpenStockPicker(rd, {});
            while (ds->next())
                rows.push_back({ds->field(u"ID").asInt64(), Decimal::fromInt(3), ds->field(u"PRICE_ROZN").asDecimal()});
        }
        ASSERT_EQ(rows.size(), size_t(kLines));
        doc.AddWholeList(rows);
        // The template is copied as a plain file for the runs, so the connection is ended here,
        // once everything is written.
        db.detach();
    }

    QString templatePath;
    int docId = 0;
};

TEST_F(KillTransfer, PostingAndItsReceivingInvoiceAreOneStep)
{
    const QString work = path(QStringLiteral("kill_transfer.fdb"));
    // The harness gets the child's test name, a step that prepares the database, a check of what
    // is found afterwards, and the working path. The name must match the TEST below to the letter.
    // An ASSERT inside either lambda leaves only that lambda, not the whole test.
    killtest::killAtRandomMoments(
        QStringLiteral("KillChild.PostsTheTransfer"),
        [this](const QString& p) {
            // The working file is replaced from the template, since an earlier run may have left
            // it posted.
            QFile::remove(p);
            ASSERT_TRUE(QFile::copy(templatePath, p));
            QFile::setPermissions(p, QFile::ReadOwner | QFile::WriteOwner);
            QFile::remove(p + QStringLiteral(".doc"));
            QFile f(p + QStringLiteral(".doc"));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            // The child is another process and knows only the database path, so the document id
            // travels in a file beside it. The text is flushed when f is destroyed at the end of
            // the lambda.
            f.write(QByteArray::number(docId));
        },
        [this](const QString& p, bool finished, const std::string& what) {
            kit::fb::Database db;
            db.attach({p});
            const int state = value(db, QStringLiteral("SELECT STATE_CHECK FROM TBL_CHECK WHERE ID = :ID"),
                                    {{QStringLiteral("ID"), docId}})
                                  .asInt();
            const int invoices = value(db, QStringLiteral("SELECT COUNT(*) FROM TBL_PRIHOD_DOC WHERE DISTRIB_NUM_DOC = :N "
                                                          "AND STORAGE_ID = 2"),
                                       {{QStringLiteral("N"), QString::number(docId)}})
                                     .asInt();
            // Lines are counted over all invoices of storage 2, whatever number they carry, so a
            // partly made invoice shows up even if its header does not match the query above.
            const int invoiceLines = value(db, QStringLiteral("SELECT COUNT(*) FROM TBL_PRIHOD_DOC_LINES L JOIN TBL_PRIHOD_DOC D "
                                                              "ON D.ID = L.PRIHOD_DOC_ID WHERE D.STORAGE_ID = 2"))
                                         .asInt();
            const Decimal reserved = value(db, QStringLiteral("SELECT SUM(QNT_RESERVED) FROM TBL_PRIHOD_DOC_LINES "
                                                              "WHERE PRIHOD_DOC_ID IN (SELECT ID FROM TBL_PRIHOD_DOC WHERE STORAGE_ID = 1)"))
                                         .asDecimal();
            // Only one direction holds: a finished command must have posted, but an unfinished one
            // may have too, when the kill came after the commit. The state found therefore decides
            // which set of expectations applies.
            if (finished) {
                EXPECT_EQ(state, 3) << what;
            }
            if (state == 3) {
                EXPECT_EQ(invoices, 1) << what << ": posted without its receiving invoice";
                EXPECT_EQ(invoiceLines, kLines) << what;
                // Posting turns the reservation into an actual outflow, so nothing stays reserved.
                // In the unposted branch the full 4500 must still be there.
                EXPECT_EQ(reserved, Decimal()) << what;
            } else {
                EXPECT_EQ(state, 2) << what;
                EXPECT_EQ(invoices, 0) << what << ": a receiving invoice of an unposted transfer";
                EXPECT_EQ(invoiceLines, 0) << what;
                EXPECT_EQ(reserved, Decimal::fromInt(3 * kLines)) << what;
            }
            expectSound(db, what);
            db.detach();
        },
        work);
}

// In an ordinary run of the test program there is no child database and the test skips itself. It
// does its work only when the harness starts it.
TEST(KillChild, PostsTheTransfer)
{
    const QString p = killtest::childDatabase();
    if (p.isEmpty())
        GTEST_SKIP() << "run by KillTransfer.PostingAndItsReceivingInvoiceAreOneStep";
    QFile f(p + QStringLiteral(".doc"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const int id = f.readAll().toInt();
    kit::fb::Database db;
    db.attach({p});
    backoffice::OutgoingDocument doc(db, id);
    doc.Load();
    // Attaching and loading come before this signal, so the stretch between ready and done holds
    // nothing but the posting.
    killtest::ready();
    // Posting also makes the receiving invoice, which needs a number of its own; this one differs
    // from the stock invoice's.
    doc.Post(1, [] { return QStringLiteral("П-2"); });
    killtest::done();
}

// --- closing an inventory sheet -------------------------------------------------------------------

class KillInventory : public ::testing::Test {
protected:
    void SetUp() override
    {
        templatePath = path(QStringLiteral("kill_inventory_template.fdb"));
        QFile::remove(templatePath);
        ASSERT_TRUE(QFile::copy(dbtest::fullDatabase(), templatePath));
        QFile::setPermissions(templatePath, QFile::ReadOwner | QFile::WriteOwner);
        kit::fb::Database db;
        db.attach({templatePath});
        makeStock(db, kLines);
        backoffice::inventory::CreateSheetOptions o;
        o.storageId = 1;
        o.userId = 1;
        sheet = backoffice::inventory::CreateInventorySheet(db, o);
        // Every other line counted short, every third counted over.
        std::vector<std::int64_t> rows;
        {
            kit::fb::Transaction rd(db, kit::fb::Transaction::Read);
            auto ds = kit::fb::query(rd, QStringLiteral("SELECT ID FROM TBL_INVENTARIZATION WHERE INV_ID = :I ORDER BY ID"),
                                     {{QStringLiteral("I"), sheet}});
            while (ds->next())
                rows.push_back(ds->field(0).asInt64());
        }
        // The first branch wins, so a multiple of six is counted short. Of 1500 lines, the 750
        // even indexes are counted as 2 instead of 5, the 250 odd multiples of three (3, 9, 15 and
        // so on) as 7, and the other 500 are left uncounted.
        for (size_t i = 0; i < rows.size(); ++i) {
            if (i % 2 == 0)
                backoffice::inventory::SaveCounted(db, rows[i], Decimal::fromInt(2));
            else if (i % 3 == 0)
                backoffice::inventory::SaveCounted(db, rows[i], Decimal::fromInt(7));
        }
        db.detach();
    }

    QString templatePath;
    int sheet = 0;
};

TEST_F(KillInventory, ClosingMakesBothDocumentsAndStampsTheSheetInOneStep)
{
    const QString work = path(QStringLiteral("kill_inventory.fdb"));
    killtest::killAtRandomMoments(
        QStringLiteral("KillChild.ClosesTheSheet"),
        [this](const QString& p) {
            QFile::remove(p);
            ASSERT_TRUE(QFile::copy(templatePath, p));
            QFile::setPermissions(p, QFile::ReadOwner | QFile::WriteOwner);
            QFile::remove(p + QStringLiteral(".doc"));
            QFile f(p + QStringLiteral(".doc"));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(QByteArray::number(sheet));
        },
        [this](const QString& p, bool finished, const std::string& what) {
            kit::fb::Database db;
            db.attach({p});
            // The end date serves as the sign of a closed sheet, and both documents are then
            // expected to exist exactly when it is set.
            const bool closed = !value(db, QStringLiteral("SELECT END_DATE FROM TBL_INVENTARIZATION_LIST WHERE ID = :ID"),
                                       {{QStringLiteral("ID"), sheet}})
                                     .isNull();
            // The surplus invoice carries the sheet's id as its number. The stock invoice is
            // numbered with a letter prefix and cannot be taken for it.
            const int invoices = value(db, QStringLiteral("SELECT COUNT(*) FROM TBL_PRIHOD_DOC WHERE NUM_DOC = :N"),
                                       {{QStringLiteral("N"), QString::number(sheet)}})
                                     .asInt();
            const int checks = value(db, QStringLiteral("SELECT COUNT(*) FROM TBL_CHECK")).asInt();
            if (finished) {
                EXPECT_TRUE(closed) << what;
            }
            if (closed) {
                EXPECT_EQ(invoices, 1) << what;
                EXPECT_EQ(checks, 1) << what;
                // Index 0 is counted short, so an odd number of lines rounds up: 1500 gives 750,
                // 1501 would give 751.
                EXPECT_EQ(value(db, QStringLiteral("SELECT COUNT(*) FROM TBL_CHECK_LINES")).asInt(), (kLines + 1) / 2) << what;
                // Each short line lacks 5 - 2 = 3 pieces, so the loss check holds 3 * 750 = 2250
                // in reserve. It is left reserving its goods, unlike the posted transfer above.
                EXPECT_EQ(value(db, QStringLiteral("SELECT SUM(QNT_RESERVED) FROM TBL_PRIHOD_DOC_LINES")).asDecimal(),
                          Decimal::fromInt(3 * ((kLines + 1) / 2)))
                    << what;
            } else {
                EXPECT_EQ(invoices, 0) << what << ": a surplus invoice of an open sheet";
                EXPECT_EQ(checks, 0) << what << ": a loss check of an open sheet";
                EXPECT_EQ(value(db, QStringLiteral("SELECT SUM(QNT_RESERVED) FROM TBL_PRIHOD_DOC_LINES")).asDecimal(),
                          Decimal())
                    << what;
            }
            expectSound(db, what);
            db.detach();
        },
        work);
}

TEST(KillChild, ClosesTheSheet)
{
    const QString p = killtest::childDatabase();
    if (p.isEmpty())
        GTEST_SKIP() << "run by KillInventory.ClosingMakesBothDocumentsAndStampsTheSheetInOneStep";
    QFile f(p + QStringLiteral(".doc"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const int sheet = f.readAll().toInt();
    kit::fb::Database db;
    db.attach({p});
    backoffice::inventory::CloseSheetOptions o;
    o.makeInvoice = true;
    o.reasonId = 1;
    o.makeCheck = true;
    o.payTypeId = 71;
    o.userId = 1;
    // The id is drawn in a transaction of its own, apart from the closing. A generator value is
    // not given back, so a kill after this point costs at most a gap in the numbers.
    o.nextInvoiceId = [&db] {
        kit::fb::Transaction t(db);
        const auto id = kit::fb::nextValue(t, QStringLiteral("GEN_CUR_ID_FROM_SERVER"));
        t.commit();
        return id;
    };
    killtest::ready();
    backoffice::inventory::CloseInventorySheet(db, sheet, o);
    killtest::done();
}

// --- posting an incoming invoice ------------------------------------------------------------------

class KillInvoice : public ::testing::Test {
protected:
    void SetUp() override
    {
        templatePath = path(QStringLiteral("kill_invoice_template.fdb"));
        QFile::remove(templatePath);
        ASSERT_TRUE(QFile::copy(dbtest::fullDatabase(), templatePath));
        QFile::setPermissions(templatePath, QFile::ReadOwner | QFile::WriteOwner);
        kit::fb::Database db;
        db.attach({templatePath});
        // One stock line is enough here; the call is needed mainly for the points and the trade
        // name that the second invoice refers to.
        makeStock(db, 1);
        {
            // A second invoice of many lines, saved and waiting to be posted.
            backoffice::InvoiceDocument doc(db, {});
            doc.Open(0);
            for (int i = 0; i < kLines; ++i) {
                const int row = doc.lines().appendRow();
                doc.lines().setValue(row, QStringLiteral("TRADE_NAME_ID"), 1);
                doc.lines().setValue(row, QStringLiteral("QNT"), Decimal::fromInt(2));
                doc.lines().setValue(row, QStringLiteral("PRICE_DISTR"), Decimal::fromInt(10));
                doc.lines().setValue(row, QStringLiteral("PRICE_ROZN"), Decimal::fromInt(13));
                doc.PostLine(row);
            }
            // Saving leaves the invoice in state 2, the "before" state of the check. The id is
            // read only after this.
            doc.Save();
            invoiceId = doc.id();
        }
        db.detach();
    }

    QString templatePath;
    int invoiceId = 0;
};

TEST_F(KillInvoice, PostingIsOneStep)
{
    const QString work = path(QStringLiteral("kill_invoice.fdb"));
    killtest::killAtRandomMoments(
        QStringLiteral("KillChild.PostsTheInvoice"),
        [this](const QString& p) {
            QFile::remove(p);
            ASSERT_TRUE(QFile::copy(templatePath, p));
            QFile::setPermissions(p, QFile::ReadOwner | QFile::WriteOwner);
            QFile::remove(p + QStringLiteral(".doc"));
            QFile f(p + QStringLiteral(".doc"));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(QByteArray::number(invoiceId));
        },
        [this](const QString& p, bool finished, const std::string& what) {
            kit::fb::Database db;
            db.attach({p});
            const int state = value(db, QStringLiteral("SELECT STATUS_NAKLAD FROM TBL_PRIHOD_DOC WHERE ID = :ID"),
                                    {{QStringLiteral("ID"), invoiceId}})
                                  .asInt();
            if (finished) {
                EXPECT_EQ(state, 3) << what;
            }
            // The lines were saved before the command began, so their number must be the same in
            // both states. A posting that stopped halfway would show in the stock checks that
            // follow.
            EXPECT_TRUE(state == 2 || state == 3) << what << ": state " << state;
            EXPECT_EQ(value(db, QStringLiteral("SELECT COUNT(*) FROM TBL_PRIHOD_DOC_LINES WHERE PRIHOD_DOC_ID = :ID"),
                            {{QStringLiteral("ID"), invoiceId}})
                          .asInt(),
                      kLines)
                << what;
            expectSound(db, what);
            db.detach();
        },
        work);
}

TEST(KillChild, PostsTheInvoice)
{
    const QString p = killtest::childDatabase();
    if (p.isEmpty())
        GTEST_SKIP() << "run by KillInvoice.PostingIsOneStep";
    QFile f(p + QStringLiteral(".doc"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const int id = f.readAll().toInt();
    kit::fb::Database db;
    db.attach({p});
    backoffice::InvoiceDocument doc(db, {});
    // The saved invoice is opened with all its lines before the signal, which keeps loading out of
    // the time when kills are aimed at the posting.
    doc.Open(id);
    killtest::ready();
    doc.Post();
    killtest::done();
}

}  // namespace
