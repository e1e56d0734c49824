// Two workplaces on the same rows: a stock line another workplace holds, a document another
// workplace has posted, an invoice another workplace is writing. The program waits and writes
// again while the other one finishes, tells the clerk in Russian when it does not, and never
// undoes the other workplace's work with an older copy of the document.
#include "backoffice/InvoiceDocument.h"
#include "backoffice/StockDocuments.h"
#include "core/LockConflicts.h"
#include "db/db_invariants.h"
#include "db/proc_fixture.h"

#include <chrono>
#include <thread>

using namespace backoffice;
using proctest::dec;
using kit::Decimal;

namespace {

class LockConflicts : public proctest::DbTest {
protected:
    void SetUp() override
    {
        DbTest::SetUp();
        saved = core::lockRetryPolicy();
        other.attach({path});
    }
    void TearDown() override
    {
        core::lockRetryPolicy() = saved;
        holder.reset();
        other.detach();
        DbTest::TearDown();
    }
    void commit() { tr->commit(); tr->start(); }

    // A posted invoice of point 1 with one stock line.
    std::int64_t stockLine(const char* qnt)
    {
        const auto line = addStockLine(addDocument(3), qnt);
        commit();
        return line;
    }
    // Another workplace changes the stock line and keeps its transaction open.
    void holdStockLine(std::int64_t line)
    {
        holder = std::make_unique<kit::fb::Transaction>(other);
        kit::fb::execute(*holder, QStringLiteral("UPDATE TBL_PRIHOD_DOC_LINES SET SERTIF = 'другое место' WHERE ID = :ID"),
                         {{QStringLiteral("ID"), line}});
    }
    // The other workplace finishes after `ms`, on a thread of its own, while this one waits.
    std::thread releaseAfter(int ms)
    {
        return std::thread([this, ms] {
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            holder->commit();
        });
    }
    int stateOf(int docId)
    {
        commit();
        return value(QStringLiteral("SELECT COALESCE(STATE_CHECK, 1) FROM TBL_CHECK WHERE ID = :ID"), {{QStringLiteral("ID"), docId}})
            .asInt();
    }
    void expectSoundStock()
    {
        commit();
        EXPECT_EQ(dbtest::stockViolations(*tr), QStringList{});
    }

    kit::fb::Database other;
    std::unique_ptr<kit::fb::Transaction> holder;
    core::LockRetryPolicy saved;
};

TEST_F(LockConflicts, PostingWaitsWhileAnotherWorkplaceHoldsTheStockLine)
{
    const auto line = stockLine("10");
    const int id = CreateOutgoingDocument(*tr, 3, 1, 1);
    commit();
    OutgoingDocument doc(db, id);
    doc.Load();
    doc.AddPicked(line, dec("2"), dec("15"));

    holdStockLine(line);
    std::thread release = releaseAfter(700);
    EXPECT_NO_THROW(doc.Post(1, {}));
    release.join();
    EXPECT_EQ(stateOf(id), 3);
    EXPECT_EQ(value(QStringLiteral("SELECT QNT_BALANCE FROM TBL_PRIHOD_DOC_LINES WHERE ID = :ID"), {{QStringLiteral("ID"), line}})
                  .asDecimal(),
              dec("8"));
    // The other workplace's change is kept too.
    EXPECT_EQ(value(QStringLiteral("SELECT SERTIF FROM TBL_PRIHOD_DOC_LINES WHERE ID = :ID"), {{QStringLiteral("ID"), line}})
                  .asString(),
              QStringLiteral("другое место"));
    expectSoundStock();
}

// Held longer than the program waits: every command on the line is refused in Russian with what
// to do, and changes nothing.
TEST_F(LockConflicts, AStockLineHeldTooLongIsToldInRussianAndChangesNothing)
{
    core::lockRetryPolicy() = {1, 0};
    const auto line = stockLine("10");
    const int id = CreateOutgoingDocument(*tr, 3, 1, 1);
    commit();
    OutgoingDocument doc(db, id);
    doc.Load();
    doc.AddPicked(line, dec("2"), dec("15"));

    struct Case {
        const char* what;
        std::function<void(OutgoingDocument&)> command;
        const char* words;
    } cases[] = {
        {"post", [](OutgoingDocument& d) { d.Post(1, {}); }, "документ не проведен"},
        {"pick more", [line](OutgoingDocument& d) { d.AddPicked(line, dec("1"), dec("15")); }, "документ не сохранен"},
        {"delete the line", [](OutgoingDocument& d) { d.DeleteLine(0); }, "строка не удалена"},
    };
    holdStockLine(line);
    const long toldBefore = core::lockConflictCounts().told;
    for (const Case& c : cases) {
        try {
            c.command(doc);
            ADD_FAILURE() << c.what << ": not refused";
        } catch (const core::LockBusyError& e) {
            const QString text = QString::fromUtf8(e.what());
            EXPECT_TRUE(text.contains(QString::fromUtf8(c.words))) << c.what << ": " << e.what();
            EXPECT_TRUE(text.contains(QStringLiteral("другом рабочем месте"))) << c.what;
            EXPECT_TRUE(text.contains(QStringLiteral("Повторите"))) << c.what;
        }
    }
    EXPECT_EQ(core::lockConflictCounts().told - toldBefore, long(std::size(cases)));
    holder->commit();
    EXPECT_EQ(stateOf(id), 2);
    EXPECT_EQ(value(QStringLiteral("SELECT SUM(QNT_SALE) FROM TBL_CHECK_LINES WHERE CHECK_ID = :ID"), {{QStringLiteral("ID"), id}})
                  .asDecimal(),
              dec("2"));
    expectSoundStock();
    // Once the other workplace is done the same document posts.
    doc.Load();
    doc.Post(1, {});
    EXPECT_EQ(stateOf(id), 3);
    expectSoundStock();
}

// Two workplaces with one document open: the second one's older copy neither takes the posting
// back nor posts it a second time with its own quantities.
TEST_F(LockConflicts, ADocumentPostedOnAnotherWorkplaceIsNotUndoneByAnOlderCopy)
{
    const auto line = stockLine("10");
    const int id = CreateOutgoingDocument(*tr, 3, 1, 1);
    commit();
    struct Case {
        const char* what;
        std::function<void(OutgoingDocument&)> command;
    } cases[] = {
        {"save", [](OutgoingDocument& d) { d.Save(); }},
        {"post", [](OutgoingDocument& d) { d.Post(1, {}); }},
        {"pick", [line](OutgoingDocument& d) { d.AddPicked(line, dec("5"), dec("15")); }},
    };
    OutgoingDocument first(db, id);
    first.Load();
    first.AddPicked(line, dec("2"), dec("15"));
    OutgoingDocument second(other, id);
    second.Load();
    first.Post(1, {});
    for (const Case& c : cases) {
        try {
            c.command(second);
            ADD_FAILURE() << c.what << ": not refused";
        } catch (const std::runtime_error& e) {
            EXPECT_TRUE(QString::fromUtf8(e.what()).contains(QStringLiteral("проведен на другом рабочем месте")))
                << c.what << ": " << e.what();
        }
        EXPECT_EQ(stateOf(id), 3) << c.what;
        EXPECT_EQ(value(QStringLiteral("SELECT SUM(QNT_SALE) FROM TBL_CHECK_LINES WHERE CHECK_ID = :ID"), {{QStringLiteral("ID"), id}})
                      .asDecimal(),
                  dec("2"))
            << c.what;
    }
    expectSoundStock();
}

// An invoice whose header another workplace is writing: posting waits for it, or is refused in
// Russian with the document's own work kept for the next try.
TEST_F(LockConflicts, AnInvoiceAnotherWorkplaceWritesPostsAfterItOrIsToldInRussian)
{
    exec(QStringLiteral("EXECUTE BLOCK AS DECLARE X BIGINT; BEGIN X = GEN_ID(GEN_MAX_ID_FROM_SERVER, 100000); END"));
    commit();
    InvoiceDocumentHooks hooks;
    hooks.nextInvoiceNumber = [] { return QStringLiteral("П-1"); };
    hooks.userId = [] { return 1; };
    InvoiceDocument doc(db, hooks);
    doc.Open(0);
    const int row = doc.AddLine(1);
    doc.lines().setValue(row, u"QNT", dec("4"));
    doc.lines().setValue(row, u"PRICE_DISTR", dec("10"));
    doc.lines().setValue(row, u"PRICE_ROZN", dec("12.5"));
    doc.PostLine(row);
    doc.Save();

    auto holdHeader = [&] {
        holder = std::make_unique<kit::fb::Transaction>(other);
        kit::fb::execute(*holder, QStringLiteral("UPDATE TBL_PRIHOD_DOC SET BILLNUM = 'другое место' WHERE ID = :ID"),
                         {{QStringLiteral("ID"), doc.id()}});
    };
    core::lockRetryPolicy() = {1, 0};
    holdHeader();
    try {
        doc.Post();
        ADD_FAILURE() << "not refused";
    } catch (const core::LockBusyError& e) {
        EXPECT_TRUE(QString::fromUtf8(e.what()).contains(QStringLiteral("накладная не проведена"))) << e.what();
    }
    EXPECT_NE(doc.state(), StatePosted);
    holder->commit();

    core::lockRetryPolicy() = saved;
    holdHeader();
    std::thread release = releaseAfter(700);
    EXPECT_NO_THROW(doc.Post());
    release.join();
    EXPECT_EQ(doc.state(), StatePosted);
    commit();
    EXPECT_EQ(value(QStringLiteral("SELECT STATUS_NAKLAD FROM TBL_PRIHOD_DOC WHERE ID = :ID"), {{QStringLiteral("ID"), doc.id()}})
                  .asInt(),
              3);
    EXPECT_EQ(value(QStringLiteral("SELECT SUM(QNT) FROM TBL_PRIHOD_DOC_LINES WHERE PRIHOD_DOC_ID = :ID"),
                    {{QStringLiteral("ID"), doc.id()}})
                  .asDecimal(),
              dec("4"));
    expectSoundStock();
}

}  // namespace

namespace {

// A write waiting for another workplace that removes the row and commits meets "cannot update
// erased record": a conflict like the others, so the write runs again on the rows as they are
// now (here it finds the row gone and puts it back) instead of showing the engine's text.
TEST_F(LockConflicts, ARowRemovedWhileTheWriteWaitsIsAConflictAndTheWriteRunsAgain)
{
    const auto id = addCheck(2);
    commit();
    holder = std::make_unique<kit::fb::Transaction>(other);
    kit::fb::execute(*holder, QStringLiteral("DELETE FROM TBL_CHECK WHERE ID = :ID"), {{QStringLiteral("ID"), id}});
    auto release = releaseAfter(300);
    int attempts = 0;
    std::string error;   // what reached the caller
    try {
        core::RetryOnLockConflict(
            [&] {
                ++attempts;
                kit::fb::Transaction t(db, core::WaitingWrite());
                try {
                    kit::fb::execute(t, QStringLiteral("UPDATE OR INSERT INTO TBL_CHECK (ID, STORAGE_ID, STATE_CHECK, SUM_CHECK) "
                                                       "VALUES (:ID, 1, 2, 5) MATCHING (ID)"),
                                     {{QStringLiteral("ID"), id}});
                    t.commit();
                } catch (...) {
                    t.rollback();
                    throw;
                }
            },
            QStringLiteral("занято"));
    } catch (const std::exception& e) {
        error = e.what();
    }
    release.join();
    EXPECT_EQ(error, "");
    EXPECT_EQ(attempts, 2);
    commit();
    EXPECT_EQ(value(QStringLiteral("SELECT SUM_CHECK FROM TBL_CHECK WHERE ID = :ID"), {{QStringLiteral("ID"), id}}).asDecimal(),
              dec("5"));
}

}  // namespace
