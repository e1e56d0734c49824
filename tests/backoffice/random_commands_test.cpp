// Seeded random sequences of back-office commands through the same plain classes the windows
// call: incoming invoices (lines, pricing, save, post, take back, post and delete from the list),
// outgoing documents, transfers and write-offs (pick, edit, save, post, take back, delete),
// inventory sheets (create, count, copy rows, whole-sheet commands, close), the production list.
// Every command gets good and bad input - negative, zero, huge, too precise, letters, another
// document's line, a posted document, a closed sheet. After every command nothing crashed, every
// refusal was the user's message (never an engine text), and the database is sound: every stock
// line's QNT = balance + reserve + sold, every reserve = its open check lines, no negative
// balance, document sums = their lines, RECALC_BALANCE changes nothing.
//
// A few seeds run in CI; VELMORA_RANDOM_SEEDS=n runs n more, VELMORA_RANDOM_SEED=s runs only s,
// VELMORA_RANDOM_STEPS sets the number of commands per seed. A failure prints the seed and the
// commands so far, to replay.
#include "../db/db_fixture.h"
#include "../db/db_invariants.h"

#include "backoffice/Directories.h"
#include "backoffice/InventoryClosing.h"
#include "backoffice/InventoryCounting.h"
#include "backoffice/InventorySheet.h"
#include "backoffice/InvoiceDocument.h"
#include "backoffice/RetailPricing.h"
#include "backoffice/StockDocuments.h"
#include "kit/fb/fb.h"

#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <random>
#include <sstream>

using kit::Decimal;
using kit::fb::Value;

namespace {

// Inputs a person types where a quantity or a price goes: good ones and bad ones.
const char* const kQuantities[] = {"1", "2", "3", "0.5", "2.125", "10", "-5", "0", "-0.001", "99999999999",
                                   "1.00001", "abc", "", " ", "1,5", "3O"};
// An invoice line uses one of these texts for both of its prices after parsing it. Goods found in
// a count get them as raw text, so there the called class meets "xyz" and the empty string itself.
const char* const kPrices[] = {"10", "12.34", "0", "100.5", "-1", "99999999999", "1.005", "xyz", ""};

// Holds the working database and the random generator for one seed at a time. Every choice within
// a sequence has to be drawn from this generator: a draw from elsewhere, or one more or one less,
// changes all later steps of a seed and makes its log useless for replay.
class RandomCommands : public ::testing::Test {
protected:
    void run(unsigned seed, int steps);

    // Each call is a transaction of its own and is committed at once, so the set-up rows are
    // visible to the commands, which open their own transactions.
    void exec(const QString& sql, const kit::fb::Params& params = {})
    {
        kit::fb::Transaction tr(*db);
        kit::fb::execute(tr, sql, params);
        tr.commit();
    }
    Value value(const QString& sql, const kit::fb::Params& params = {})
    {
        kit::fb::Transaction tr(*db, kit::fb::Transaction::Read);
        return kit::fb::queryValue(tr, sql, params);
    }
    // Reads the whole column into memory before returning, so no cursor or transaction is open
    // when a command starts to write. The callers that pick from a table sort by ID, which ties a
    // drawn position to the same row on replay.
    std::vector<std::int64_t> ids(const QString& sql)
    {
        kit::fb::Transaction tr(*db, kit::fb::Transaction::Read);
        auto ds = kit::fb::query(tr, sql);
        std::vector<std::int64_t> out;
        while (ds->next())
            out.push_back(ds->field(0).asInt64());
        return out;
    }

    std::unique_ptr<kit::fb::Database> db;
    std::mt19937 random;
    // Gives 0 to n - 1, so pick(4) gives 0, 1, 2 or 3. For n of 1 or less it returns 0 without
    // drawing, so the length of a list also decides how far the generator moves. The standard
    // leaves the algorithm of uniform_int_distribution open, so a seed repeats its sequence only
    // with the same standard library.
    int pick(int n) { return n <= 1 ? 0 : int(std::uniform_int_distribution<int>(0, n - 1)(random)); }
    template <typename T, size_t N>
    const T& pickOf(const T (&items)[N]) { return items[pick(int(N))]; }
    // An empty list gives 0, which the commands take as "nothing to work on" and answer with an
    // empty text.
    std::int64_t pickOf(const std::vector<std::int64_t>& v) { return v.empty() ? 0 : v[size_t(pick(int(v.size())))]; }
};

// What a window does with a typed number: the text parsed as the window parses it (a comma is a
// point); nothing when it is no number - the window refuses it before any class sees it.
std::optional<Decimal> typed(const char* text)
{
    // For example "1,5" becomes 1.5 and a single blank becomes an empty text. Negative, zero and
    // huge numbers do parse, so it is left to the document classes to refuse them.
    return Decimal::tryParse(QString::fromUtf8(text).trimmed().replace(QLatin1Char(','), QLatin1Char('.')));
}

// A refusal is the user's message: Russian words, and never the engine's own error.
QString badRefusal(const std::exception& e)
{
    // The type is checked before the text, because an engine error counts as a failure even when
    // its message happens to contain Russian words.
    if (dynamic_cast<const kit::fb::Error*>(&e))
        return QStringLiteral("an engine error reached the user: ") + QString::fromUtf8(e.what());
    const QString text = QString::fromUtf8(e.what());
    static const QRegularExpression cyrillic(QStringLiteral("[А-Яа-яЁё]"));
    if (!text.contains(cyrillic))
        return QStringLiteral("a refusal without Russian words: ") + text;
    // Catches engine wording that was wrapped into a Russian sentence and so passed the check
    // above. The match ignores case and works on parts of words, so a legitimate message with a
    // Latin word such as "table" in it would fail too.
    static const QRegularExpression engine(
        QStringLiteral("validation error|violation|arithmetic|overflow|SQL|Dynamic|column|table|exception"),
        QRegularExpression::CaseInsensitiveOption);
    if (text.contains(engine))
        return QStringLiteral("an engine text in a refusal: ") + text;
    // An empty result means that the refusal is acceptable.
    return {};
}

// Copies the prepared database, adds the reference rows, then runs the steps and checks the stock
// after each one. It returns at the first failure, so a later command never runs on data already
// known to be wrong. The return type must stay void for ASSERT_TRUE to compile, and the caller has
// to ask HasFailure, since an assertion only leaves this function.
void RandomCommands::run(unsigned seed, int steps)
{
    random.seed(seed);
    const QString path = dbtest::tempDir().filePath(QStringLiteral("random_commands_%1.fdb").arg(seed));
    // QFile::copy does not overwrite, so a file left from an earlier run with the same seed would
    // make the copy fail.
    QFile::remove(path);
    ASSERT_TRUE(QFile::copy(dbtest::fullDatabase(), path));
    // QFile::copy carries the permissions of the source over, so a read-only original would leave
    // a database that cannot be written.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    db = std::make_unique<kit::fb::Database>();
    db->attach({path});

    // Two points, a distributor, trade names, a write-off and a transfer, a reason.
    exec(QStringLiteral("DELETE FROM TBL_TORG_POINTS"));
    exec(QStringLiteral("INSERT INTO TBL_TORG_POINTS (ID, NAME_POINT, VISIBLE_POINT, ACTIVE_POINT, DEFAULT_STORAGE) "
                        "VALUES (1, 'Центральная', 1, 1, 1)"));
    exec(QStringLiteral("INSERT INTO TBL_TORG_POINTS (ID, NAME_POINT, VISIBLE_POINT, ACTIVE_POINT, DEFAULT_STORAGE) "
                        "VALUES (2, 'Северная', 1, 1, 0)"));
    // Id 7 is the distributor that new outgoing documents may name as their recipient.
    exec(QStringLiteral("INSERT INTO TBL_DISTRIBS (ID, DISTRIB_CODE, NAME_DISTRIB, SERVER_ID) VALUES (7, 'D7', 'Поставщик', 7)"));
    // Ids 70 and 71 are used as literals by the commands below. They differ in MAKE_INVOICE, which
    // is 0 for the write-off and 1 for the transfer. Closing a sheet uses 70.
    exec(QStringLiteral("INSERT INTO TBL_TYPES_PAY (ID, NAME_PAY, USE_KKM, MAKE_INVOICE) VALUES (70, 'Списание', 0, 0)"));
    exec(QStringLiteral("INSERT INTO TBL_TYPES_PAY (ID, NAME_PAY, USE_KKM, MAKE_INVOICE) VALUES (71, 'Перемещение', 0, 1)"));
    // The commands choose a trade name as 1 + pick(4), so the ids have to run from 1 to 4 without
    // a gap.
    for (int t = 1; t <= 4; ++t)
        exec(QStringLiteral("INSERT INTO TBL_TRADE_NAME (ID, SERVER_ID, TRADE_NAME) VALUES (:ID, :ID, :N)"),
             {{QStringLiteral("ID"), t}, {QStringLiteral("N"), QStringLiteral("Товар %1").arg(t)}});
    // Rows inserted with explicit ids do not move a generator. It is advanced by 1000000 here, so
    // ids drawn from it later lie far above the small ones chosen by hand.
    exec(QStringLiteral("EXECUTE BLOCK AS DECLARE X BIGINT; BEGIN X = GEN_ID(GEN_MAX_ID_FROM_SERVER, 1000000); END"));

    backoffice::InvoiceDocumentHooks hooks;
    int numbers = 0;
    // Gives П-1, П-2 and so on. The counter is held by reference and lives as long as this
    // function, so numbers do not repeat within a seed even though each command builds its own
    // document object.
    hooks.nextInvoiceNumber = [&numbers] { return QStringLiteral("П-%1").arg(++numbers); };
    hooks.userId = [] { return 1; };

    std::vector<std::string> log;
    // These lists are read anew at each call, because every command may have added or deleted rows
    // since the last one.
    auto invoices = [&] { return ids(QStringLiteral("SELECT ID FROM TBL_PRIHOD_DOC ORDER BY ID")); };
    auto checks = [&] { return ids(QStringLiteral("SELECT ID FROM TBL_CHECK ORDER BY ID")); };
    auto stockLines = [&] { return ids(QStringLiteral("SELECT ID FROM TBL_PRIHOD_DOC_LINES ORDER BY ID")); };
    auto sheets = [&] { return ids(QStringLiteral("SELECT ID FROM TBL_INVENTARIZATION_LIST ORDER BY ID")); };
    auto sheetRows = [&] { return ids(QStringLiteral("SELECT ID FROM TBL_INVENTARIZATION ORDER BY ID")); };

    // The way a command ends decides what happens to the run. A returned text is logged, a
    // runtime_error is a refusal whose wording is then checked, and a logic_error stops the run as
    // a failure.
    struct Command {
        const char* name;
        std::function<QString()> run;   // what it did, for the replay log
    };
    // The position in this list is what the generator draws, so adding, removing or moving a
    // command changes what every seed does. The first entry must go on creating invoices, because
    // the opening steps use it by index.
    const std::vector<Command> commands = {
        {"new incoming invoice with lines", [&] {
             backoffice::InvoiceDocument doc(*db, hooks);
             doc.Open(0);
             QString what = QStringLiteral("invoice %1:").arg(doc.id());
             const int n = 1 + pick(3);
             for (int i = 0; i < n; ++i) {
                 // The row exists from here on, even if its texts turn out to be no numbers. It
                 // then stays in the document without a quantity or price, and Save has to cope
                 // with it.
                 const int row = doc.AddLine(1 + pick(4));
                 const char* q = pickOf(kQuantities);
                 const char* p = pickOf(kPrices);
                 what += QStringLiteral(" line qnt '%1' price '%2'").arg(QString::fromUtf8(q), QString::fromUtf8(p));
                 const auto qv = typed(q);
                 const auto pv = typed(p);
                 if (!qv || !pv)
                     continue;   // the grid refuses letters and empty cells before the document
                 doc.lines().setValue(row, QStringLiteral("QNT"), *qv);
                 doc.lines().setValue(row, QStringLiteral("PRICE_DISTR"), *pv);
                 doc.lines().setValue(row, QStringLiteral("PRICE_ROZN"), *pv);
                 // A refusal is caught for each line, so the remaining lines and the choice
                 // between saving and dropping still happen. A badly worded refusal is rethrown as
                 // logic_error, which the outer loop treats as a failure and not as a refusal.
                 try {
                     doc.PostLine(row);
                 } catch (const std::runtime_error& e) {
                     if (const QString bad = badRefusal(e); !bad.isEmpty())
                         throw std::logic_error(bad.toStdString());
                     what += QStringLiteral(" (refused)");
                 }
             }
             if (pick(2) == 0) {
                 doc.Save();
                 what += QStringLiteral(" saved");
             } else {
                 // Half of the new invoices are dropped, so the checks also see what is left
                 // behind by a document that was never saved.
                 doc.Revert();
                 what += QStringLiteral(" dropped");
             }
             return what;
         }},
        {"edit an incoming line", [&] {
             const std::int64_t id = pickOf(invoices());
             if (!id)
                 return QString();
             backoffice::InvoiceDocument doc(*db, hooks);
             doc.Open(int(id));
             if (doc.lines().rowCount() == 0)
                 return QStringLiteral("invoice %1 has no lines").arg(id);
             // The draw goes one past the last row and wraps round, so the index stays valid and
             // row 0 comes up twice as often. With three rows, pick(4) gives 0 to 3, and 3 % 3 is
             // 0 again.
             const int row = pick(doc.lines().rowCount() + 1) % doc.lines().rowCount();
             const char* q = pickOf(kQuantities);
             const auto qv = typed(q);
             QString what = QStringLiteral("invoice %1 row %2 qnt '%3'").arg(id).arg(row).arg(QString::fromUtf8(q));
             if (qv) {
                 doc.lines().setValue(row, QStringLiteral("QNT"), *qv);
                 doc.PostLine(row);   // a posted invoice or a bad quantity is refused
                 doc.Save();
             }
             return what;
         }},
        {"price an incoming invoice", [&] {
             const std::int64_t id = pickOf(invoices());
             if (!id)
                 return QString();
             backoffice::InvoiceDocument doc(*db, hooks);
             doc.Open(int(id));
             backoffice::PricingMarkups m;
             // The markup is a whole number from 0 to 39, and the rounding choice below is an
             // index from 0 to 4.
             m.vital = Decimal::fromInt(pick(40));
             m.roundIndex = pick(5);
             doc.PriceLines(m, nullptr, 0);
             doc.Save();
             return QStringLiteral("invoice %1 priced").arg(id);
         }},
        {"post an incoming invoice", [&] {
             const std::int64_t id = pickOf(invoices());
             if (!id)
                 return QString();
             backoffice::InvoiceDocument doc(*db, hooks);
             doc.Open(int(id));
             doc.Post();
             return QStringLiteral("invoice %1 posted").arg(id);
         }},
        {"post an incoming invoice from the list", [&] {
             const std::int64_t id = pickOf(invoices());
             if (!id)
                 return QString();
             kit::fb::Transaction tr(*db);
             backoffice::PostIncomingFromList(tr, int(id));
             // Reached only if the posting did not throw, so a refused posting is never committed.
             // The same order holds for the deletion from the list.
             tr.commit();
             return QStringLiteral("invoice %1 posted from the list").arg(id);
         }},
        {"take an incoming invoice's posting back", [&] {
             const std::int64_t id = pickOf(invoices());
             if (!id)
                 return QString();
             backoffice::InvoiceDocument doc(*db, hooks);
             doc.Open(int(id));
             const bool done = doc.TakeBack();
             return QStringLiteral("invoice %1 taken back: %2").arg(id).arg(done);
         }},
        {"delete a document from the list", [&] {
             // One command serves both kinds of document, told apart by the last argument of
             // DeleteDocument: 1 for an incoming invoice and 2 for a check. Only the list of the
             // chosen kind is read.
             const bool incoming = pick(2) == 0;
             const std::int64_t id = pickOf(incoming ? invoices() : checks());
             if (!id)
                 return QString();
             kit::fb::Transaction tr(*db);
             const QString answer = backoffice::DeleteDocument(tr, int(id), incoming ? 1 : 2);
             tr.commit();
             return QStringLiteral("%1 %2: %3").arg(incoming ? "invoice" : "check").arg(id).arg(answer);
         }},
        {"new outgoing document", [&] {
             const int pay = pick(2) == 0 ? 70 : 71;
             kit::fb::Transaction tr(*db);
             const int id = backoffice::CreateOutgoingDocument(tr, pay, 1, 1);
             // Committed before the document is loaded by its id. If the later Save is refused,
             // the new document therefore remains in the database, and other commands can pick it
             // while it is still empty.
             tr.commit();
             backoffice::OutgoingDocument doc(*db, id);
             doc.Load();
             const int recipients[] = {-2, -1, 7};
             doc.header.agentId = pickOf(recipients);
             doc.Save();
             return QStringLiteral("outgoing %1 pay %2 to %3").arg(id).arg(pay).arg(doc.header.agentId);
         }},
        {"pick a stock line into an outgoing document", [&] {
             const std::int64_t id = pickOf(checks());
             // One time in ten the fixed id 987654 is used in place of one read from the stock
             // list, which tests a pick of a line that the list did not offer.
             const std::int64_t line = pick(10) == 0 ? 987654 : pickOf(stockLines());
             if (!id || !line)
                 return QString();
             backoffice::OutgoingDocument doc(*db, int(id));
             doc.Load();
             const char* q = pickOf(kQuantities);
             const QString what = QStringLiteral("outgoing %1 pick line %2 qnt '%3'").arg(id).arg(line).arg(QString::fromUtf8(q));
             // Text that is no number never reaches the document, as in the window, but the
             // attempt is still logged with what was typed.
             if (const auto qv = typed(q))
                 doc.AddPicked(line, *qv, Decimal::fromInt(15));
             return what;
         }},
        {"edit an outgoing quantity", [&] {
             const std::int64_t id = pickOf(checks());
             if (!id)
                 return QString();
             backoffice::OutgoingDocument doc(*db, int(id));
             doc.Load();
             if (doc.lines.rowCount() == 0)
                 return QStringLiteral("outgoing %1 has no lines").arg(id);
             const int row = pick(doc.lines.rowCount());
             const char* q = pickOf(kQuantities);
             const QString what = QStringLiteral("outgoing %1 row %2 qnt '%3'").arg(id).arg(row).arg(QString::fromUtf8(q));
             // The new value goes only into the loaded rows, and it is Save that has to accept or
             // refuse it. A posted document can be drawn here as well.
             if (const auto qv = typed(q)) {
                 doc.lines.setValue(row, u"QNT", *qv);
                 doc.Save();
             }
             return what;
         }},
        {"add the whole stock to an outgoing document", [&] {
             const std::int64_t id = pickOf(checks());
             if (!id)
                 return QString();
             backoffice::OutgoingDocument doc(*db, int(id));
             doc.Load();
             // The stock is first collected in memory, and the inner block ends the cursor and the
             // read transaction before AddWholeList starts to write.
             std::vector<backoffice::OutgoingDocument::WholeListRow> rows;
             {
                 kit::fb::Transaction rd(*db, kit::fb::Transaction::Read);
                 auto ds = backoffice::OpenStockPicker(rd, {});
                 while (ds->next())
                     rows.push_back({ds->field(u"ID").asInt64(), ds->field(u"QNT_BALANCE").asDecimal(),
                                     ds->field(u"PRICE_ROZN").asDecimal()});
             }
             doc.AddWholeList(rows);
             return QStringLiteral("outgoing %1 whole list of %2").arg(id).arg(rows.size());
         }},
        {"delete an outgoing line", [&] {
             const std::int64_t id = pickOf(checks());
             if (!id)
                 return QString();
             backoffice::OutgoingDocument doc(*db, int(id));
             doc.Load();
             if (doc.lines.rowCount() == 0)
                 return QStringLiteral("outgoing %1 has no lines").arg(id);
             const int row = pick(doc.lines.rowCount());
             // Now and then the row names a check line of another document: that one stays.
             const std::int64_t foreign = pick(4) == 0 ? pickOf(ids(QStringLiteral(
                                                              "SELECT ID FROM TBL_CHECK_LINES WHERE CHECK_ID <> %1").arg(id)))
                                                       : 0;
             // Counts the lines of all documents except this one, so the number must be the same
             // before and after whichever line was named.
             auto linesOf = [&] {
                 return value(QStringLiteral("SELECT COUNT(*) FROM TBL_CHECK_LINES WHERE CHECK_ID <> :C"),
                              {{QStringLiteral("C"), qlonglong(id)}})
                     .asInt();
             };
             const int others = linesOf();
             // Puts the other document's line id into the loaded row. A deletion that went by line
             // id alone, without looking at the document, would now remove the wrong line.
             if (foreign)
                 doc.lines.setValue(row, u"ID", qlonglong(foreign));
             doc.DeleteLine(row);
             if (linesOf() != others)
                 throw std::logic_error("deleting a line of one document deleted a line of another");
             return QStringLiteral("outgoing %1 line deleted%2").arg(id).arg(foreign ? QStringLiteral(" (named %1 of another)").arg(foreign) : QString());
         }},
        {"post an outgoing document", [&] {
             const std::int64_t id = pickOf(checks());
             if (!id)
                 return QString();
             backoffice::OutgoingDocument doc(*db, int(id));
             doc.Load();
             // Each posting offers the same invoice number, so a transfer posted after another one
             // meets a number already in use.
             const backoffice::MadeInvoice made = doc.Post(1, [] { return QStringLiteral("Т-1"); });
             return QStringLiteral("outgoing %1 posted, invoice %2").arg(id).arg(made.invoiceId);
         }},
        {"take an outgoing posting back", [&] {
             const std::int64_t id = pickOf(checks());
             if (!id)
                 return QString();
             backoffice::OutgoingDocument doc(*db, int(id));
             doc.Load();
             doc.TakeBack();
             return QStringLiteral("outgoing %1 taken back").arg(id);
         }},
        {"new inventory sheet", [&] {
             backoffice::inventory::CreateSheetOptions o;
             // Either of the two points set up above. With the two switches below there are eight
             // kinds of sheet.
             o.storageId = 1 + pick(2);
             o.userId = 1;
             o.countedEqualsBook = pick(2) == 0;
             o.addExhausted = pick(2) == 0;
             const int sheet = backoffice::inventory::CreateInventorySheet(*db, o);
             return QStringLiteral("sheet %1 of point %2").arg(sheet).arg(o.storageId);
         }},
        {"count a sheet row", [&] {
             const std::int64_t row = pickOf(sheetRows());
             if (!row)
                 return QString();
             const char* q = pickOf(kQuantities);
             const QString what = QStringLiteral("row %1 counted '%2'").arg(row).arg(QString::fromUtf8(q));
             const auto qv = typed(q);
             // The quantity is drawn before the action is chosen, so it is logged and uses up its
             // draw even when adding one or copying the row ignores it.
             switch (pick(3)) {
             case 0:
                 backoffice::inventory::AddOneCounted(*db, row);
                 return what + QStringLiteral(" (+1)");
             case 1:
                 backoffice::inventory::AddCopyOfRow(*db, row);
                 return what + QStringLiteral(" (copy)");
             default:
                 // Without a number nothing is saved and the row keeps its count, but the typed
                 // text still goes into the log.
                 if (qv)
                     backoffice::inventory::SaveCounted(*db, row, *qv);
                 return what;
             }
         }},
        {"count goods the sheet does not list", [&] {
             const std::int64_t sheet = pickOf(sheets());
             if (!sheet)
                 return QString();
             backoffice::inventory::FoundGoods g;
             g.tradeNameId = 1 + pick(4);
             g.fabrNameId = 1;
             const auto qv = typed(pickOf(kQuantities));
             // Text that is no number becomes a default Decimal here instead of ending the
             // command, so the call is made in every case.
             g.quantity = qv ? *qv : Decimal();
             // The prices are handed over exactly as typed, without the parsing used for
             // quantities, so AddFoundGoodsRow has to deal with a comma, letters or an empty text
             // itself.
             g.priceRozn = QString::fromUtf8(pickOf(kPrices));
             g.priceDistrib = QString::fromUtf8(pickOf(kPrices));
             backoffice::inventory::AddFoundGoodsRow(*db, int(sheet), g);
             return QStringLiteral("sheet %1 found goods %2 qnt %3").arg(sheet).arg(g.tradeNameId).arg(g.quantity.toString());
         }},
        {"set a whole sheet", [&] {
             const std::int64_t sheet = pickOf(sheets());
             if (!sheet)
                 return QString();
             if (pick(2) == 0)
                 backoffice::inventory::SetCountedToBook(*db, int(sheet));
             else
                 backoffice::inventory::SetCountedToZero(*db, int(sheet));
             return QStringLiteral("sheet %1 set").arg(sheet);
         }},
        {"close a sheet", [&] {
             const std::int64_t sheet = pickOf(sheets());
             if (!sheet)
                 return QString();
             backoffice::inventory::CloseSheetOptions o;
             // The invoice and the check are each asked for three times out of four and
             // independently, so sheets are also closed with only one of them or with neither.
             o.makeInvoice = pick(4) != 0;
             o.reasonId = 1;
             o.makeCheck = pick(4) != 0;
             o.payTypeId = 70;
             o.userId = 1;
             // Draws the id in a transaction of its own. A generator is not rolled back, so a
             // closing that fails after this call leaves a gap in the ids and does not hand the
             // same one out again.
             o.nextInvoiceId = [this] {
                 kit::fb::Transaction t(*db);
                 const auto id = kit::fb::nextValue(t, QStringLiteral("GEN_CUR_ID_FROM_SERVER"));
                 t.commit();
                 return id;
             };
             const auto r = backoffice::inventory::CloseInventorySheet(*db, int(sheet), o);
             return QStringLiteral("sheet %1 closed: invoice %2, check %3").arg(sheet).arg(r.invoiceId).arg(r.checkId);
         }},
        {"read the production list", [&] {
             kit::fb::Transaction tr(*db, kit::fb::Transaction::Read);
             auto ds = kit::fb::query(tr, backoffice::MakingListSql());
             int n = 0;
             // Reading to the last row also brings out errors that arise only while rows are
             // fetched. The command changes nothing, so any exception from the query ends the run
             // as a failure or must pass the check of refusals.
             while (ds->next())
                 ++n;
             return QStringLiteral("production list of %1").arg(n);
         }},
    };

    // Prints the log as it stands, so callers push the current command before calling this.
    // ADD_FAILURE does not leave the function, which is why each call is followed by a return.
    auto fail = [&](const QString& why) {
        std::ostringstream replay;
        replay << "seed " << seed << " (VELMORA_RANDOM_SEED=" << seed << "), after " << log.size() << " commands:\n";
        for (size_t i = 0; i < log.size(); ++i)
            replay << "  " << i << ": " << log[i] << "\n";
        ADD_FAILURE() << why.toStdString() << "\n" << replay.str();
    };

    // Steps 0 to 2 all create invoices and only later steps are drawn. With 150 steps that makes
    // 147 random commands.
    for (int step = 0; step < steps; ++step) {
        // Posting and stock come first so that the later commands find something to work on.
        const Command& c = step < 3 ? commands[0] : commands[size_t(pick(int(commands.size())))];
        QString what;
        // The two specific handlers have to come before std::exception, which would otherwise take
        // both. Standard errors such as std::out_of_range derive from logic_error, so an index
        // mistake inside a called class is a failure too and is never taken for a refusal.
        try {
            what = c.run();
        } catch (const std::logic_error& e) {
            log.push_back(std::string(c.name) + ": " + e.what());
            fail(QString::fromUtf8(e.what()));
            return;
        } catch (const std::runtime_error& e) {
            // An acceptable refusal does not end the step. It goes on to the stock checks below,
            // so a command that refused after writing half of its changes is found out.
            what = QStringLiteral("refused: ") + QString::fromUtf8(e.what());
            if (const QString bad = badRefusal(e); !bad.isEmpty()) {
                log.push_back(std::string(c.name) + ": " + what.toStdString());
                fail(bad);
                return;
            }
        } catch (const std::exception& e) {
            log.push_back(std::string(c.name) + ": " + e.what());
            fail(QStringLiteral("an unexpected exception: ") + QString::fromUtf8(e.what()));
            return;
        }
        log.push_back(std::string(c.name) + ": " + what.toStdString());

        // The invariants, and RECALC_BALANCE changes nothing.
        QStringList violations;
        {
            // Checked before the recalculation, which could otherwise put a wrong balance right
            // and hide the mistake of the command.
            kit::fb::Transaction tr(*db, kit::fb::Transaction::Read);
            violations << dbtest::stockViolations(tr) << dbtest::documentSumViolations(tr);
        }
        // One text for each stock line, made of id, balance and reserve. The fixed order by ID
        // lets the two lists be compared position by position.
        QStringList before;
        {
            kit::fb::Transaction tr(*db, kit::fb::Transaction::Read);
            auto ds = kit::fb::query(tr, QStringLiteral("SELECT ID, QNT_BALANCE, QNT_RESERVED FROM TBL_PRIHOD_DOC_LINES ORDER BY ID"));
            while (ds->next())
                before << ds->field(0).asString() + QLatin1Char('|') + ds->field(1).asDecimal().toString() + QLatin1Char('|')
                              + ds->field(2).asDecimal().toString();
        }
        {
            // This transaction may write and is committed, so the second snapshot, read in a new
            // transaction, would show any change made by the procedure.
            kit::fb::Transaction tr(*db);
            auto ds = kit::fb::query(tr, QStringLiteral("SELECT COUNT(*) FROM RECALC_BALANCE"));
            ds->close();
            tr.commit();
        }
        QStringList after;
        {
            kit::fb::Transaction tr(*db, kit::fb::Transaction::Read);
            auto ds = kit::fb::query(tr, QStringLiteral("SELECT ID, QNT_BALANCE, QNT_RESERVED FROM TBL_PRIHOD_DOC_LINES ORDER BY ID"));
            while (ds->next())
                after << ds->field(0).asString() + QLatin1Char('|') + ds->field(1).asDecimal().toString() + QLatin1Char('|')
                             + ds->field(2).asDecimal().toString();
        }
        // Whole lists are compared, so a line that appeared or vanished counts as a change just as
        // a different balance or reserve does.
        if (before != after)
            violations << QStringLiteral("RECALC_BALANCE changed the stock");
        // Collected up to here and not reported one by one, so a single failure names every rule
        // that the last command broke.
        if (!violations.isEmpty()) {
            fail(violations.join(QLatin1Char('\n')));
            return;
        }
    }
    // Reached only by a seed that passed, because a failing run returns earlier and prints its log
    // through fail.
    if (qEnvironmentVariableIsSet("VELMORA_RANDOM_VERBOSE")) {
        std::ostringstream all;
        for (size_t i = 0; i < log.size(); ++i)
            all << "  " << i << ": " << log[i] << "\n";
        std::printf("seed %u:\n%s", seed, all.str().c_str());
    }
    // The connection is closed before the next seed attaches its own copy. On an early return the
    // object stays in the fixture until the fixture is destroyed.
    db->detach();
    db.reset();
}

// Gives the fallback both when the variable is missing and when it holds no integer, so
// VELMORA_RANDOM_STEPS=abc means 150 steps. A value of 0 is accepted as it is and runs no steps at
// all.
int envInt(const char* name, int fallback)
{
    bool ok = false;
    const int v = qEnvironmentVariableIntValue(name, &ok);
    return ok ? v : fallback;
}

TEST_F(RandomCommands, BackOfficeKeepsStockAndMoneyTrue)
{
    const int steps = envInt("VELMORA_RANDOM_STEPS", 150);
    std::vector<unsigned> seeds;
    // A single seed takes precedence: the fixed list and VELMORA_RANDOM_SEEDS are then both
    // ignored.
    if (qEnvironmentVariableIsSet("VELMORA_RANDOM_SEED")) {
        seeds.push_back(unsigned(envInt("VELMORA_RANDOM_SEED", 1)));
    } else {
        // These four run each time and give the same sequences. The additional ones come from
        // random_device and differ between runs, so the seed printed with a failure is the only
        // record of them.
        seeds = {11, 42, 1703, 20260101};
        const int more = envInt("VELMORA_RANDOM_SEEDS", 0);
        std::random_device device;
        for (int i = 0; i < more; ++i)
            seeds.push_back(device());
    }
    for (unsigned seed : seeds) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        run(seed, steps);
        // run reports its failures without throwing, so they have to be asked for here. Stopping
        // at the first bad seed keeps its command log at the end of the output.
        if (HasFailure())
            return;
    }
}

}  // namespace
