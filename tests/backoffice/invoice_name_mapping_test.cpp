// The names of an invoice's lines against the platform simulator: "К стандарту" keeps ids the
// server does not map and loads only the names the dictionaries lack; the first opening maps
// only with the setting on and stores looked-up names.
#include "../ordering/dm_fixture.h"

#include "backoffice/InvoiceNameMapping.h"
#include "program_stock.h"
#include "exchange/Utils.h"
#include "platform-sim/simulator.h"

#include <QDir>
#include <QFile>

namespace {

using platform_sim::Reply;

const QString MappingPath = QStringLiteral("/client_scripts/version12/convert_to_standart.php");

class NameMappingTest : public dmtest::DmTest {
protected:
    void SetUp() override
    {
        DmTest::SetUp();
        ASSERT_TRUE(sim.start());
        TransportSettings settings;
        settings.httpTimeoutMs = 3000;
        TransportHooks hooks;
        hooks.settings = [settings] { return settings; };
        hooks.log = [](const QString&) {};
        hooks.sleep = [](int) {};
        SetTransportHooks(hooks);
        // The server maps by the trade-name id the line carries.
        sim.route(MappingPath, QStringLiteral("convert_to_standart"), [this](const platform_sim::RecordedRequest& r) {
            return Reply::text(replies.value(r.queryValue(QStringLiteral("trade_name"))));
        });
        const QString base = sim.baseUrl();
        hooks_.scriptUrl = [base](const QString& key) {
            return base + QStringLiteral("/client_scripts/version12/") + key + QStringLiteral(".php?operation=") + key;
        };
        hooks_.loadTradeName = [this](qint64 id) { loaded << QStringLiteral("tn%1").arg(id); };
        hooks_.loadProducerName = [this](qint64 id) { loaded << QStringLiteral("fn%1").arg(id); };
        hooks_.tradeNameById = [this](qint64 id) {
            looked << QStringLiteral("tn%1").arg(id);
            return QStringLiteral("%1;Аспирин; таб").arg(id);
        };
        hooks_.producerById = [this](qint64 id) {
            looked << QStringLiteral("fn%1").arg(id);
            return QString();
        };
        hooks_.autoMatch = [this] { return autoMatch; };
        hooks_.progress = [this](const QString& text, int pos, int max) {
            if (pos == max)
                progressTexts << QStringLiteral("%1 %2").arg(text).arg(max);
        };
        hooks_.finished = [this] { progressTexts << QStringLiteral("done"); };
        addNames(10, QStringLiteral("Анальгин"), 3, QStringLiteral("Фармстандарт"));
        dm->Tr->commitRetaining();
        // An invoice of three lines typed in the invoice window and saved: trade names 11, 12
        // and 13, producer 3.
        stocktest::InvoiceEntry invoice;
        invoice.number = QStringLiteral("1");
        invoice.state = 2;
        for (int i = 1; i <= 3; ++i) {
            stocktest::StockLineEntry l;
            l.key = i;
            l.trade = 10 + i;
            l.fabr = 3;
            l.qnt = kit::Decimal::fromInt(1);
            invoice.lines.push_back(l);
        }
        stocktest::ProgramStock writer(dm->DBVelmora);
        doc = writer.write(invoice);
        firstLine = writer.lineIds.at(1);
        secondLine = writer.lineIds.at(2);
        writerLines = writer.lineIds;
    }
    // The whole database: the invoice document's lines take their ids from its triggers.
    QString databaseTemplate() const override { return dbtest::fullDatabase(); }
    void TearDown() override
    {
        SetTransportHooks({});
        sim.stop();
        DmTest::TearDown();
    }
    QStringList lineIds()
    {
        dm->Tr->commitRetaining();
        auto ds = dm->OpenQuery(QStringLiteral("SELECT TRADE_NAME_ID, FABR_NAME_ID FROM TBL_PRIHOD_DOC_LINES ORDER BY ID"));
        QStringList out;
        while (ds->next())
            out << ds->field(0).asString() + QLatin1Char('/') + ds->field(1).asString();
        return out;
    }

    platform_sim::Simulator sim;
    int doc = 0;
    qint64 firstLine = 0, secondLine = 0;
    decltype(stocktest::ProgramStock::lineIds) writerLines;
    NameMappingHooks hooks_;
    QHash<QString, QString> replies;   // trade_name asked -> reply
    bool autoMatch = false;
    QStringList loaded, looked, progressTexts;
};

TEST_F(NameMappingTest, ToStandardTakesOnlyPositiveIdsAndLoadsOnlyMissingNames)
{
    replies[QStringLiteral("11")] = QStringLiteral("0\r\n1234\r\n");   // producer only
    replies[QStringLiteral("12")] = QString();                       // nothing: both kept
    replies[QStringLiteral("13")] = QStringLiteral("abc\r\n10\r\n"); // unreadable trade name, producer 10
    {
        kit::fb::Transaction tr(dm->DBVelmora);
        InvoiceNameMapping(tr, hooks_).ToStandard(doc);
        EXPECT_TRUE(tr.isActive());   // committed and kept open
        tr.commit();
    }
    EXPECT_EQ(lineIds(), (QStringList{QStringLiteral("11/1234"), QStringLiteral("12/3"), QStringLiteral("13/10")}));
    // Producer 3 is known; trade name 10 is never asked for since no line carries it.
    EXPECT_EQ(loaded, (QStringList{QStringLiteral("tn11"), QStringLiteral("fn1234"), QStringLiteral("tn12"),
                                   QStringLiteral("tn13"), QStringLiteral("fn10")}));
    EXPECT_EQ(progressTexts, (QStringList{name_mapping_msg::Mapping + QStringLiteral(" 3"),
                                          name_mapping_msg::Updating + QStringLiteral(" 3"), QStringLiteral("done")}));
}

TEST_F(NameMappingTest, FirstOpeningMapsOnlyWithTheSettingAndStoresLookedUpNames)
{
    replies[QStringLiteral("11")] = QStringLiteral("10\r\n77\r\n");
    kit::fb::Transaction tr(dm->DBVelmora);
    InvoiceNameMapping mapping(tr, hooks_);
    mapping.FirstOpeningLine(firstLine);
    mapping.CommitNames();
    EXPECT_EQ(sim.requestCount(MappingPath), 0);
    // Trade name 11 is missing: looked up and stored as the text after the first ';'.
    EXPECT_EQ(looked, QStringList{QStringLiteral("tn11")});
    EXPECT_EQ(value(QStringLiteral("SELECT TRADE_NAME FROM TBL_TRADE_NAME WHERE SERVER_ID = 11")).asString(),
              QStringLiteral("Аспирин; таб"));

    looked.clear();
    autoMatch = true;
    mapping.FirstOpeningLine(firstLine);
    tr.commit();
    EXPECT_EQ(sim.requestCount(MappingPath), 1);
    // The trade name is mapped to 10, which is known; the producer line of the reply is unused.
    EXPECT_EQ(lineIds().first(), QStringLiteral("10/3"));
    EXPECT_TRUE(looked.isEmpty());
}

// The names of a whole pass are committed together, apart from the invoice: a name missing on
// two lines is asked for once, and it stays when the invoice's own work is rolled back.
TEST_F(NameMappingTest, FirstOpeningAsksForAMissingNameOnceAndKeepsItWhateverBecomesOfTheInvoice)
{
    const QString nameOf11 = QStringLiteral("SELECT TRADE_NAME FROM TBL_TRADE_NAME WHERE SERVER_ID = 11");
    {
        kit::fb::Transaction tr(dm->DBVelmora);
        kit::fb::execute(tr, QStringLiteral("UPDATE TBL_PRIHOD_DOC_LINES SET TRADE_NAME_ID = 11 WHERE ID = :ID"),
                         {{QStringLiteral("ID"), secondLine}});
        InvoiceNameMapping mapping(tr, hooks_);
        mapping.FirstOpeningLine(firstLine);
        mapping.FirstOpeningLine(secondLine);
        EXPECT_EQ(looked, QStringList{QStringLiteral("tn11")});
        EXPECT_TRUE(value(nameOf11).isNull());   // not committed before the pass ends
        mapping.CommitNames();
        EXPECT_EQ(value(nameOf11).asString(), QStringLiteral("Аспирин; таб"));
        // The third line's name is stored by a pass that never reached its end.
        looked.clear();
        mapping.FirstOpeningLine(writerLines.at(3));
        EXPECT_EQ(looked, QStringList{QStringLiteral("tn13")});
        tr.rollback();
    }
    EXPECT_EQ(value(nameOf11).asString(), QStringLiteral("Аспирин; таб"));
    EXPECT_EQ(value(QStringLiteral("SELECT TRADE_NAME FROM TBL_TRADE_NAME WHERE SERVER_ID = 13")).asString(),
              QStringLiteral("Аспирин; таб"));
    EXPECT_EQ(lineIds(), (QStringList{QStringLiteral("11/3"), QStringLiteral("12/3"), QStringLiteral("13/3")}));
}

TEST_F(NameMappingTest, NameRepliesAreReadUpToTheFirstSemicolon)
{
    using R = std::optional<std::pair<qint64, QString>>;
    EXPECT_EQ(InvoiceNameMapping::ParseNameReply(QStringLiteral("12;Аспирин; таб")), R({12, QStringLiteral("Аспирин; таб")}));
    EXPECT_EQ(InvoiceNameMapping::ParseNameReply(QStringLiteral(" 7 ; Но-шпа ")), R({7, QStringLiteral("Но-шпа")}));
    for (const char* bad : {"", "0;", "12", "x;Имя", "5;  "})
        EXPECT_EQ(InvoiceNameMapping::ParseNameReply(QString::fromUtf8(bad)), R()) << bad;
}

}  // namespace
