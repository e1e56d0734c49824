// Point-code lists: reading the client and point codes, and fetching a distributor's list from
// its connector library or else from the server.
#include "ordering_fixture.h"

#include "core/PointCodes.h"
#include "ordering/DistribPointCodes.h"

namespace {

// Follows a point-code list from its XML text to the stored client code and on into the
// distributor settings window. The first test gives XML straight to the parser. The next group
// runs the fetch against the fixture's database and recording library, with a callback in place of
// the server, and the last group puts the same fetch behind the window's buttons. The library is
// tried first and the server only when it has no list, so a test sets the library's script and the
// server's reply before it starts the action.
TEST(PointCodeLists, CodesAndTheClientCodeAreReadFromPointCodes)
{
    // An entry holds the code first and its point_id second, and point_id 0 marks the client code:
    // CL-1 with 0 and K-501 with 501 give the client code CL-1. Codes of spaces only are dropped,
    // yet " LAST " keeps its spaces. The lower-case pointcodes tag is read as well.
    const struct {
        const char* name;
        const char* xml;
        QVector<PointCodeEntry> codes;
        std::optional<QString> client;
    } cases[] = {
        {"no PointList", "<R><PointCodes><C point_id=\"0\">CL-1</C><C point_id=\"501\">K-501</C></PointCodes></R>",
         {{"CL-1", "0"}, {"K-501", "501"}}, QStringLiteral("CL-1")},
        {"no PointCodes", "<R><PointList><P501><N>Аптека</N><A>Тверь</A></P501></PointList></R>", {}, std::nullopt},
        {"blank codes left out", "<R><PointCodes><C point_id=\"0\">  </C><C point_id=\"501\"></C>"
                                 "<C point_id='502'>K-502</C></PointCodes></R>",
         {{"K-502", "502"}}, std::nullopt},
        {"the last client code wins, untrimmed", "<R><pointcodes><C point_id=\"0\">FIRST</C>"
                                                 "<C point_id=\"0\"> LAST </C></pointcodes></R>",
         {{"FIRST", "0"}, {" LAST ", "0"}}, QStringLiteral(" LAST ")},
        {"empty text", "", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        const QVector<PointCodeEntry> codes = parsePointCodes(QString::fromUtf8(c.xml));
        EXPECT_EQ(codes, c.codes) << c.name;
        // The client code is taken from the parsed entries, not from the XML, so a parser error
        // shows in the line above first.
        EXPECT_EQ(clientCodeOf(codes), c.client) << c.name;
    }
    // The picker's rows: the point's description for its codes, the client code left out.
    const QString xml = QStringLiteral("<R><PointList><P501><N>Аптека 1</N><A>Тверь</A></P501></PointList>"
                                       "<PointCodes><C point_id=\"0\">CL</C><C point_id=\"P501\">K-1</C>"
                                       "<C point_id=\"P777\">K-7</C></PointCodes></R>");
    // P501 is found in PointList and becomes "Аптека 1, Тверь", name and address joined. P777 has
    // no entry there, so its id serves as the description.
    EXPECT_EQ(pointCodeChoices(xml), (QVector<PointCodeChoice>{{QStringLiteral("Аптека 1, Тверь"), QStringLiteral("K-1")},
                                                               {QStringLiteral("P777"), QStringLiteral("K-7")}}));
}

// Adds a scripted server to the ordering fixture and keeps a record of the distributor codes it
// was asked for.
class DistribPointCodesTest : public ordertest::OrderingTest {
protected:
    ordering::PointCodeFetch fetch()
    {
        ordering::PointCodeFetch f;
        f.userCode = QStringLiteral("APT-01");
        f.emailUser = QStringLiteral("apt@mail.example");
        // The callback reads serverReply when it is called, so a test can change the reply between
        // two fetches. The question is recorded before the answer, so an attempt without a reply
        // counts too.
        f.server = [this](const QString& code) -> std::optional<QString> {
            asked << code;
            return serverReply;
        };
        return f;
    }
    // Reads the database rather than a window or a return value, so it shows what was really
    // stored.
    QString clientCode(int distrib)
    {
        return value(QStringLiteral("SELECT ID_CLIENT FROM TBL_DISTRIBS WHERE ID = :ID"), {{QStringLiteral("ID"), distrib}})
            .asString();
    }
    QString codesFile() const { return ordering::PointCodesFilePath(programDir); }

    // An empty optional stands for a server that gave no answer; an answer without a client code
    // is a text like any other.
    std::optional<QString> serverReply;
    QStringList asked;
};

TEST_F(DistribPointCodesTest, TheLibrarysListGivesTheClientCodeAndItsFileIsRemoved)
{
    // serverReply stays empty here, so LIB-77 can only have come from the library.
    script("codes <R><PointCodes><C point_id=\"0\">LIB-77</C></PointCodes></R>\n");
    EXPECT_EQ(ordering::FetchClientCode(*dm, 10, fetch()), QStringLiteral("LIB-77"));
    EXPECT_EQ(clientCode(10), QStringLiteral("LIB-77"));
    EXPECT_TRUE(asked.isEmpty());
    EXPECT_FALSE(QFile::exists(codesFile()));
    // The parameters, then the call with the file in the program's Tmp folder.
    const QList<QStringList> c = calls();
    // Guards the indexes below: four parameter calls at 0 to 3 and at least one more call after
    // them.
    ASSERT_GE(c.size(), 5);
    EXPECT_EQ(c[0], (QStringList{QStringLiteral("AddParameter"), QStringLiteral("$CODE_USER$"), QStringLiteral("APT-01")}));
    EXPECT_EQ(c[2], (QStringList{QStringLiteral("AddParameter"), QStringLiteral("$CODE_DISTRIB$"), QStringLiteral("D10")}));
    EXPECT_EQ(c[3], (QStringList{QStringLiteral("AddParameter"), QStringLiteral("$COMP_ID$"), QStringLiteral("4242")}));
    EXPECT_EQ(c.last(), (QStringList{QStringLiteral("GetPointCodes"), codesFile()}));
    EXPECT_TRUE(callNames().contains(QStringLiteral("AddParameter")));
}

TEST_F(DistribPointCodesTest, ALibraryWithoutAListOrNoLibraryLeadsToTheServer)
{
    // Two client codes are sent on purpose: the last one, SRV-2, must win here as it does in the
    // parser.
    serverReply = QStringLiteral("<R><PointCodes><C point_id=\"0\">SRV-1</C><C point_id=\"0\">SRV-2</C></PointCodes></R>");
    // The recording library answers 0: no list.
    script("");
    EXPECT_EQ(ordering::FetchClientCode(*dm, 10, fetch()), QStringLiteral("SRV-2"));
    // The server is asked by the distributor's code, D10, not by its row ID, 10.
    EXPECT_EQ(asked, QStringList{QStringLiteral("D10")});

    // No library at all: neither its own nor the default one.
    ASSERT_TRUE(QFile::remove(QDir(programDir).filePath(QStringLiteral("SendOrder.so"))));
    exec(QStringLiteral("UPDATE TBL_DISTRIBS SET SEND_ORDER_DLL = 'Missing' WHERE ID = 30"));
    EXPECT_EQ(ordering::FetchClientCode(*dm, 30, fetch()), QStringLiteral("SRV-2"));
    // The list still holds D10 from the first fetch, so exactly one question was added for each
    // distributor.
    EXPECT_EQ(asked, (QStringList{QStringLiteral("D10"), QStringLiteral("D30")}));
    EXPECT_EQ(clientCode(30), QStringLiteral("SRV-2"));
}

TEST_F(DistribPointCodesTest, NoConnectionOrAListWithoutClientCodeChangesNothing)
{
    // A stale file of an earlier run is not taken for the library's answer.
    QDir().mkpath(QFileInfo(codesFile()).absolutePath());
    {
        // The inner block destroys the QFile, which closes it and puts the text on disk before the
        // fetch looks for the file.
        QFile stale(codesFile());
        ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
        stale.write("<R><PointCodes><C point_id=\"0\">STALE</C></PointCodes></R>");
    }
    script("");
    serverReply = std::nullopt;
    EXPECT_EQ(ordering::FetchClientCode(*dm, 10, fetch()), std::nullopt);
    // C-7 is the code the row had before. STALE here would mean that the old file was read as an
    // answer.
    EXPECT_EQ(clientCode(10), QStringLiteral("C-7"));
    // The file is gone even though the fetch gave no code.
    EXPECT_FALSE(QFile::exists(codesFile()));

    // A list does arrive this time, but without point_id 0 there is no client code, so the row
    // keeps C-7.
    serverReply = QStringLiteral("<R><PointCodes><C point_id=\"501\">K-501</C></PointCodes></R>");
    EXPECT_EQ(ordering::FetchClientCode(*dm, 10, fetch()), std::nullopt);
    EXPECT_EQ(clientCode(10), QStringLiteral("C-7"));
}

} // namespace

#include "kit/ui/prompt.h"
#include "ordering/frmDistribConfig.h"

#include <QCheckBox>
#include <QPushButton>

namespace {

// Answers in place of the selection dialog: it keeps the offered rows for the test and picks the
// last one. With no rows it returns nothing, since last() needs a non-empty vector.
struct ChosenCode : IPointCodePicker {
    QVector<PointCodeChoice> offered;
    std::optional<QString> pick(const QString&, const QVector<PointCodeChoice>& rows) override
    {
        offered = rows;
        return rows.isEmpty() ? std::nullopt : std::optional<QString>(rows.last().code);
    }
};

class DistribConfigWindowTest : public DistribPointCodesTest {
protected:
    // The trigger numbers grid-parameter rows that are inserted without an ID. Every distributor
    // gets the same city, which is why the names read like "Альфа (Тверь)". The services point
    // into the fixture, so the window must go before the fixture does; the tests hold it in a
    // local pointer.
    std::unique_ptr<TfrmDistribConfig> window()
    {
        exec(QStringLiteral("CREATE OR ALTER TRIGGER TBL_GRID_PARAMS_BI FOR TBL_GRID_PARAMS ACTIVE BEFORE INSERT "
                            "POSITION 0 AS BEGIN IF (NEW.ID IS NULL) THEN NEW.ID = GEN_ID(GEN_TBL_GRID_PARAMS_ID, 1); END"));
        exec(QStringLiteral("UPDATE TBL_DISTRIBS SET CITY_DISTRIB = 'Тверь'"));
        DistribConfigServices s;
        s.dm = dm.get();
        s.pointCodeFetch = [this] { return fetch(); };
        s.picker = &picker;
        return std::make_unique<TfrmDistribConfig>(std::move(s));
    }
    // Searches the table rows by ID and converts the match with viewRow, because the grid's order
    // may differ from the table's. Without a match the current row stays as it was.
    void selectDistrib(TfrmDistribConfig& w, int id)
    {
        for (int r = 0; r < w.distribRows()->rowCount(); ++r)
            if (w.distribRows()->table().value(r, QStringLiteral("ID")).asInt() == id)
                w.distribGrid()->setCurrentIndex(w.distribGrid()->model()->index(w.distribGrid()->viewRow(r), 1));
    }
    ChosenCode picker;
};

TEST_F(DistribConfigWindowTest, ListsEditsAndFetchesTheClientCode)
{
    // Only distributor 20 has a price row, so the filter below must leave Бета alone.
    exec(QStringLiteral("INSERT INTO TBL_PRICE_LISTS (ID, DISTRIB_ID, PRICE) VALUES (1, 20, 10)"));
    auto w = window();
    w->show();
    ASSERT_EQ(w->distribRows()->rowCount(), 3);
    EXPECT_EQ(w->distribGrid()->displayText(0, 0), QStringLiteral("Альфа (Тверь)"));
    w->onlyWithPrices()->setChecked(true);
    ASSERT_EQ(w->distribRows()->rowCount(), 1);
    EXPECT_EQ(w->distribGrid()->displayText(0, 0), QStringLiteral("Бета (Тверь)"));
    w->onlyWithPrices()->setChecked(false);

    // The current distributor's parameters and point codes.
    selectDistrib(*w, 10);
    // The text is compared exactly: the blank line, the second equals sign in PASS=x=y and the
    // line without one are all kept.
    EXPECT_EQ(w->sendParams(), QStringLiteral("LOGIN=apt\r\n\r\nPASS=x=y\r\nnoequals\r\n"));
    ASSERT_EQ(w->pointRows()->rowCount(), 2);

    // An edit is stored at once.
    const int row = w->distribGrid()->currentIndex().row();
    ASSERT_TRUE(w->distribGrid()->setValue(row, w->distribGrid()->findColumn(QStringLiteral("INN_DISTRIB")),
                                           QStringLiteral("7700000001")));
    EXPECT_EQ(value(QStringLiteral("SELECT INN_DISTRIB FROM TBL_DISTRIBS WHERE ID = 10")).asString(),
              QStringLiteral("7700000001"));
    const int codeColumn = w->pointGrid()->findColumn(QStringLiteral("CODE_POINT"));
    ASSERT_TRUE(w->pointGrid()->setValue(1, codeColumn, QStringLiteral("K-2")));
    // A count of 1 shows that the edit reached one point row of this distributor and not its other
    // one.
    EXPECT_EQ(value(QStringLiteral("SELECT COUNT(*) FROM ID_POINTS_BY_DISTRIB WHERE ID_DISTRIB = 10 AND CODE_POINT = 'K-2'"))
                  .asInt(),
              1);

    // "Получить код" from the server (the library has no list).
    script("");
    serverReply = QStringLiteral("<R><PointCodes><C point_id=\"0\">SRV-9</C></PointCodes></R>");
    w->clientCodeButton()->click();
    EXPECT_EQ(clientCode(10), QStringLiteral("SRV-9"));
    // The database alone is not enough: the grid must show the new code without being reopened.
    EXPECT_EQ(w->distribGrid()->displayText(w->distribGrid()->currentIndex().row(),
                                            w->distribGrid()->findColumn(QStringLiteral("ID_CLIENT"))),
              QStringLiteral("SRV-9"));
    w->hide();
}

TEST_F(DistribConfigWindowTest, SumsAndDaysRefuseNegativeHugeAndLetters)
{
    auto w = window();
    w->show();
    selectDistrib(*w, 10);
    // Gives the refused edits a known stored value to be compared with.
    exec(QStringLiteral("UPDATE TBL_DISTRIBS SET SUM_MIN_ZAKAZ = 500 WHERE ID = 10"));
    dm->Tr->commitRetaining();
    kit::ui::DataGrid* g = w->distribGrid();
    const int row = g->currentIndex().row();
    const int column = g->findColumn(QStringLiteral("SUM_MIN_ZAKAZ"));
    kit::ui::ScriptedPrompt prompt(true);
    // One text for each way to fail: below 0, above 2147483647 (the largest signed 32-bit
    // integer), and not a number.
    for (const char* bad : {"-5", "99999999999", "сто"}) {
        // The log is emptied for each text, so a size of 1 means one message for this edit.
        prompt.clearLog();
        g->setValue(row, column, QString::fromUtf8(bad));
        ASSERT_EQ(prompt.log().size(), 1) << bad;
        EXPECT_EQ(prompt.log()[0].text, QStringLiteral("«Сумма минимального заказа»: введите целое число от 0 до 2147483647."));
        EXPECT_EQ(value(QStringLiteral("SELECT SUM_MIN_ZAKAZ FROM TBL_DISTRIBS WHERE ID = 10")).asInt(), 500) << bad;
    }
    prompt.clearLog();
    EXPECT_TRUE(g->setValue(row, column, QStringLiteral("1500")));
    EXPECT_TRUE(prompt.log().isEmpty());
    EXPECT_EQ(value(QStringLiteral("SELECT SUM_MIN_ZAKAZ FROM TBL_DISTRIBS WHERE ID = 10")).asInt(), 1500);
    w->hide();
}

TEST_F(DistribConfigWindowTest, PointCodeButtonOffersThePointsCodesOrSaysThereAreNone)
{
    auto w = window();
    w->show();
    selectDistrib(*w, 10);
    script("");
    // Point 501 has two codes, 502 has one, and point_id 0 is the client code. Two of the four are
    // therefore offered, and the picker takes the last, A-2.
    serverReply = QStringLiteral("<R><PointList><P501><N>Аптека 1</N><A>Тверь</A></P501></PointList>"
                                 "<PointCodes><C point_id=\"0\">CL</C><C point_id=\"501\">A-1</C>"
                                 "<C point_id=\"501\">A-2</C><C point_id=\"502\">B-1</C></PointCodes></R>");
    // The row of Аптека 1 (server point 501) is offered its own codes.
    int row = -1;
    for (int r = 0; r < w->pointRows()->rowCount(); ++r)
        if (w->pointRows()->table().value(r, QStringLiteral("ID_POINT")).asInt() == 1)
            row = r;
    // Stops the test if the point was not found, so that row -1 is never passed to
    // choosePointCode.
    ASSERT_GE(row, 0);
    w->choosePointCode(row);
    EXPECT_EQ(picker.offered.size(), 2);
    EXPECT_EQ(w->pointRows()->table().value(row, QStringLiteral("CODE_POINT")).asString(), QStringLiteral("A-2"));

    // Only the client code is left, and it is not a point's code, so there is nothing to offer and
    // the message appears instead.
    serverReply = QStringLiteral("<R><PointCodes><C point_id=\"0\">CL</C></PointCodes></R>");
    kit::ui::ScriptedPrompt prompt(true);
    w->choosePointCode(row);
    ASSERT_EQ(prompt.log().size(), 1);
    EXPECT_EQ(prompt.log().front().text, QStringLiteral("У данной фирмы коды отсутствуют."));
    w->hide();
}

} // namespace
