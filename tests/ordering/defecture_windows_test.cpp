// The shortage-list windows: importing a file from the list window, deleting a list, and the
// lines window's selection by the rules dialog and its ordering into the current order.
#include "dm_fixture.h"

#include "exchange/Utils.h"
#include "platform-sim/simulator.h"
#include "sample-data/sample_data.h"
#include "kit/ui/prompt.h"
#include "ordering/FormDefectBoby.h"
#include "ordering/FormDefecture.h"
#include "ordering/OrderingWindows.h"
#include "ordering/OrderLines.h"
#include "ordering/PriceRowsModel.h"
#include "kit/ui/data_grid.h"
#include "ordering/UnitFormSelectionFromPrice.h"

#include <QCheckBox>
#include <QLineEdit>

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QSplitter>
#include <QTableWidget>
#include <QApplication>
#include <QEventLoop>
#include <QKeyEvent>
#include <QTimer>

using namespace defecture;
using kit::ui::Button;

namespace {

// Source literals here are UTF-8 bytes, and a Cyrillic letter takes two of them. Decoding as
// Latin-1 would give two wrong characters per letter, so Cyrillic text goes through this helper
// before it is compared or typed into a window.
QString u(const char* s) { return QString::fromUtf8(s); }

// Canned answer to a name-matching page. It holds one item, keyed by the trade name Aspirin with
// an empty producer, and gives it the ids 100 and 200. A line with another name finds no entry
// here and stays without ids.
const QByteArray MatchReply = "<?xml version=\"1.0\" encoding=\"windows-1251\"?><ROOT><ITEM>"
                              "<TRADE_NAME>Aspirin</TRADE_NAME><FABR_NAME></FABR_NAME>"
                              "<LUC_TRADE_NAME_ID>100</LUC_TRADE_NAME_ID><LUC_FABR_NAME_ID>200</LUC_FABR_NAME_ID>"
                              "</ITEM></ROOT>";

// Wires the services the windows receive to members that record what was called, so a test can
// check both that a callback ran and in what order. The callbacks capture the fixture itself and
// read its members at call time.
class DefectureWindowTest : public dmtest::DmTest {
protected:
    void SetUp() override
    {
        // The base set-up has to come first, because the next line already dereferences dm and
        // order.
        DmTest::SetUp();
        lines = std::make_unique<TOrderLines>(*dm, *order, prices.get());
        s.dm = dm.get();
        s.lines = lines.get();
        s.openCurrentOrder = [this] { ++currentOrderOpened; };
        // The page arrives as windows-1251 bytes and is decoded before it is kept, so it can be
        // compared with ordinary strings. The reply is read on each call, which lets a test change
        // it after the window has been built.
        s.matchNames = [this](const QByteArray& page) {
            pages << DecodeCp1251(page);
            return reply;
        };
        s.openList = [this](std::int64_t id, LinesKind kind) { opened.emplace_back(id, kind); };
        s.progressPanel = [this](bool on) { panel << on; };
        // Keeps the text of new and failed rows and drops the other kinds of progress, so a test
        // can compare the whole list with the expected step titles.
        s.progress.logProgress = [this](int kind, const QString& text) {
            if (kind == ProgressSink::NewRow || kind == ProgressSink::RowFailed)
                rows << text;
        };
    }
    void TearDown() override
    {
        // The order lines were built on dm, order and prices, so they go before the base class
        // tears its objects down. The raw pointers in s are not used after this point, since the
        // windows are locals of the test bodies.
        lines.reset();
        DmTest::TearDown();
    }
    // Writes the bytes as given, so the caller picks the encoding. The QFile is closed by its
    // destructor on return, and the content is on disk before the window opens the path.
    QString writeFile(const QString& name, const QByteArray& bytes)
    {
        const QString path = QDir(dir.path()).filePath(name);
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
        return path;
    }
    // Runs the import through the menu action, found by its caption, rather than by calling the
    // window's method. If no caption matched, nothing would be triggered, and the checks on the
    // prompt afterwards would show it.
    void clickImport(TFormDefecture& w)
    {
        for (QAction* a : w.createMenu()->actions())
            if (a->text() == u("Загрузить из файла"))
                a->trigger();
    }

    std::unique_ptr<TOrderLines> lines;
    // Holds raw pointers to dm and lines, which the fixture keeps alive for the whole test body.
    DefectureServices s;
    QByteArray reply = MatchReply;
    QStringList pages, rows;
    QList<bool> panel;
    std::vector<std::pair<std::int64_t, LinesKind>> opened;
    int currentOrderOpened = 0;
};

} // namespace

TEST_F(DefectureWindowTest, ImportFromFileMatchesListsAndOpensTheNewList)
{
    TFormDefecture w(s);
    EXPECT_EQ(w.grid()->rowCount(), 0);
    // Without a default storage the list has point 0: it is listed all the same, without a point.
    const QString path = writeFile(QStringLiteral("defect.csv"), EncodeCp1251(u("1;Aspirin;3;0;\n2;Д'Артаньян;1;2;15,50\n")));
    kit::ui::ScriptedPrompt prompt;
    // The answer is queued before the click, because the import asks for the file while the action
    // is being triggered. The 1 given here is the value the last check finds stored as FormatFile.
    prompt.answerFile(path, 1);
    clickImport(w);
    EXPECT_EQ(prompt.pending(), 0);
    ASSERT_EQ(w.grid()->rowCount(), 1);
    EXPECT_EQ(w.grid()->displayText(0, 1), u("Из сторонней программы"));
    EXPECT_EQ(w.grid()->displayText(0, 2), QString());
    EXPECT_EQ(w.grid()->displayText(0, 4), u("defect.csv"));
    ASSERT_EQ(opened.size(), 1u);
    // The id handed to openList must be that of the row the grid now stands on, so the new list is
    // both current and opened.
    EXPECT_EQ(opened[0], std::make_pair(w.currentId(), LinesKind::Lines));
    // Each line goes out as name, empty producer and number, ended by CR LF: the first becomes
    // "Aspirin||1". The apostrophe in the second name must pass through unchanged.
    EXPECT_EQ(pages, QStringList{u("Aspirin||1\r\nД'Артаньян||2\r\n")});
    EXPECT_EQ(rows, (QStringList{u("Подготовка данных"), u("Согласование позиций"), u("Сохранение дефектуры")}));
    // The panel is switched on once and off once, with nothing left showing after the import.
    EXPECT_EQ(panel, (QList<bool>{true, false}));
    // One row out of two: the canned reply knows Aspirin, while the second name has no entry and
    // gets no ids.
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM TBL_DEFECTURE WHERE TRADE_NAME_ID = 100 AND PRODUCER_ID = 200")), 1);
    EXPECT_EQ(dm->getParam(QStringLiteral("Defecture"), QStringLiteral("FormatFile"), QString()), QStringLiteral("1"));
}

TEST_F(DefectureWindowTest, BadFileOrBadReplyStoresNothing)
{
    TFormDefecture w(s);
    {
        // The second line has an empty quantity between its separators. The first line is valid,
        // so the test also shows that one bad line rejects the whole file.
        const QString path = writeFile(QStringLiteral("bad.csv"), "1;A;3;0;\n2;B;;0;\n");
        kit::ui::ScriptedPrompt prompt(true);
        prompt.answerFile(path, 1);
        clickImport(w);
        // Two entries are expected, the choice of the file and then the message, which is why the
        // text is read at index 1.
        ASSERT_EQ(prompt.log().size(), 2);
        EXPECT_TRUE(prompt.log()[1].text.contains(u("Строка 2")));
        EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM TBL_DEFEC_HEADER")), 0);
    }
    {
        // Well-formed XML with no items counts as a bad reply here, not as a list where nothing
        // matched. The window already exists, but the new value is still used because the callback
        // reads the member when called.
        reply = "<?xml version=\"1.0\"?><ROOT/>";
        const QString path = writeFile(QStringLiteral("good.csv"), "1;A;3;0;\n");
        kit::ui::ScriptedPrompt prompt(true);
        prompt.answerFile(path, 1);
        clickImport(w);
        ASSERT_EQ(prompt.log().size(), 2);
        EXPECT_EQ(prompt.log()[1].text, u("Файл «good.csv» не загружен. ") + MsgBadReply);
        EXPECT_EQ(w.grid()->rowCount(), 0);
        EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM TBL_DEFECTURE")), 0);
        EXPECT_TRUE(opened.empty());
        // The record covers both blocks: on and off for the unreadable file, then on and off for
        // the bad reply. The panel is therefore closed after either failure.
        EXPECT_EQ(panel, (QList<bool>{true, false, true, false}));
    }
}

TEST_F(DefectureWindowTest, DeleteAsksAndRemovesTheLinesToo)
{
    // Stored before the window is built, because the window reads the existing lists as it is
    // constructed; the next check expects the row at once.
    StoreImport(*dm, QStringLiteral("a.csv"), ParseTextFile("1;A;3;0;\n"));
    TFormDefecture w(s);
    ASSERT_EQ(w.grid()->rowCount(), 1);
    kit::ui::ScriptedPrompt prompt;
    // Answers are used in the order queued: the first deletion is declined and must leave the row,
    // the second is confirmed.
    prompt.answer(Button::No).answer(Button::Yes);
    w.DeleteCurrent();
    EXPECT_EQ(w.grid()->rowCount(), 1);
    w.DeleteCurrent();
    EXPECT_EQ(prompt.log()[0].text, u("Вы уверены что хотите удалить данную дефектуру?"));
    EXPECT_EQ(w.grid()->rowCount(), 0);
    // Counts the lines, not the headers, so lines left behind by a deleted list would be noticed.
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM TBL_DEFECTURE")), 0);
}

TEST_F(DefectureWindowTest, LinesWindowSelectsByTheRulesAndOrders)
{
    // Each point has a local id and a server id: 3 goes with 30, and 4 with 40. Point 4 is made
    // the default below, so the list's own point and the default one differ throughout the test.
    exec(QStringLiteral("INSERT INTO TBL_TORG_POINTS (ID, NAME_POINT, SERVER_POINT_ID) VALUES (3, 'Садовая', 30)"));
    exec(QStringLiteral("INSERT INTO TBL_TORG_POINTS (ID, NAME_POINT, SERVER_POINT_ID) VALUES (4, 'Бульварная', 40)"));
    dm->DefaultStorageID = 4;
    // Clears the groups already in the database, so that ids 1 and 2 are free and the default
    // group is known.
    exec(QStringLiteral("DELETE FROM TBL_GROUP_PRICES"));
    exec(QStringLiteral("INSERT INTO TBL_GROUP_PRICES (ID, NAME_GROUP, DEFAULT_GROUP) VALUES (1, 'Основная', 1)"));
    exec(QStringLiteral("INSERT INTO TBL_GROUP_PRICES (ID, NAME_GROUP, DEFAULT_GROUP) VALUES (2, 'Другая', 0)"));
    addDistrib(10, QStringLiteral("D10"), u("Поставщик"));
    // The distributor belongs to group 2, not to the default group 1. The selection therefore
    // finds nothing until the dialog switches the source, which is what the change from 0 to 1
    // picked line shows.
    exec(QStringLiteral("INSERT INTO TBL_GROUP_PRICE_CONTENT (ID, DISTRIB_ID, GROUP_ID, INCLUDED) VALUES (1, 10, 2, 1)"));
    addNames(100, u("Аспирин"), 200, u("Байер"));
    addPriceLine(1001, 10, 100, 200, "12.34");
    // Uses the same id as the price line above, so the offer can be followed to the ordered row.
    // Its minimum order of 4 is above the 3 asked for by the list. A balance of 0 does not hold
    // the quantity down: 4 are still ordered at the end.
    exec(QStringLiteral("INSERT INTO TBL_PRICE_CROSS (ID, DISTRIB_ID, DISTRIB_NAME, TRADE_NAME_ID, FABR_NAME_ID, PRICE, "
                        "MIN_ZAKAZ, RATIO_QNT, BALANCE, TRADE_NAME, FABR_NAME) "
                        "VALUES (1001, 10, 'Поставщик', 100, 200, 12.34, 4, 1, 0, 'Аспирин', 'Байер')"));
    // Must be set before the list is stored, since the list takes its point from here. Server id
    // 30 leads to local point 3, while DefaultStorageID stays 4.
    dm->DefaultStorageServerID = 30;
    const std::int64_t h = StoreImport(*dm, QStringLiteral("a.csv"), ParseTextFile("1;A;3;0;\n2;B;1;0;\n"));
    // Gives line A its ids directly, without a matching request. Line B keeps none, so at best one
    // of the two lines can be picked.
    exec(QStringLiteral("UPDATE TBL_DEFECTURE SET TRADE_NAME_ID = 100, PRODUCER_ID = 200 WHERE TRANDE_NAME = 'A'"));

    TFormDefectBoby w(s, h);
    // The list's point is preselected; the default storage comes first, marked.
    EXPECT_EQ(w.storage()->itemText(0), u("Бульварная (Основной)"));
    EXPECT_EQ(w.storage()->currentText(), u("Садовая"));
    EXPECT_EQ(w.countLabel()->text(), u("Подобрано 0 из 2"));
    auto* pick = w.findChild<QPushButton*>(QStringLiteral("btnPick"));
    EXPECT_FALSE(pick->isEnabled());
    EXPECT_EQ(pick->toolTip(), MsgNotBuilt);
    // The lines' "Удалить" deletes nothing, so it is offered greyed with the reason.
    QAction* removeLine = nullptr;
    for (auto* menu : w.findChildren<QMenu*>())
        for (QAction* a : menu->actions())
            if (a->text() == u("Удалить"))
                removeLine = a;
    ASSERT_NE(removeLine, nullptr);
    EXPECT_FALSE(removeLine->isEnabled());
    EXPECT_EQ(removeLine->toolTip(), MsgNotBuilt);

    // The rules dialog: the group holding the offer, minimum order raised to the offer's.
    kit::ui::ScriptedPrompt prompt(true);
    // The script stands in for the user while EditParams shows its dialog, and the cast relies on
    // that dialog being the rules one. The group is found by its id 2, not by its position in the
    // box.
    prompt.drive([](QDialog& d) {
        auto& dialog = static_cast<TFormParamSearchInPrice&>(d);
        EXPECT_EQ(dialog.source()->currentText(), u("Основная"));
        dialog.source()->setCurrentIndex(dialog.source()->findData(2));
        // This rule is the one read back below as SelectParam_MinOrder with the value 1.
        dialog.rule(1, Adjust)->setChecked(true);
        dialog.Save();
        dialog.accept();
    });
    w.EditParams();
    EXPECT_EQ(dm->getParam(RulesSection, QStringLiteral("DefSource"), QString()), QStringLiteral("2"));
    EXPECT_EQ(dm->getParam(RulesSection, QStringLiteral("SelectParam_MinOrder"), QString()), QStringLiteral("1"));
    // No separate call starts the selection: saving the rules through EditParams is enough to run
    // it again and refresh the count.
    EXPECT_EQ(w.countLabel()->text(), u("Подобрано 1 из 2"));
    // Entry 1 of the filter leaves the picked lines, so one row remains of the two.
    w.lineFilter()->setCurrentIndex(1);
    ASSERT_EQ(w.grid()->rowCount(), 1);
    EXPECT_EQ(w.grid()->displayText(0, 0), u("Аспирин"));
    // The list asked for 3, and the rule raised it to the offer's minimum order of 4.
    EXPECT_EQ(w.grid()->displayText(0, 2), QStringLiteral("4"));
    EXPECT_EQ(w.grid()->displayText(0, 4), QStringLiteral("12.34"));
    EXPECT_EQ(w.grid()->displayText(0, 5), TxtSelected);

    w.OrderSelectedLines();
    EXPECT_EQ(currentOrderOpened, 1);
    // Firebird's retaining commit makes the ordered rows permanent but keeps the transaction
    // usable for what follows.
    dm->Tr->commitRetaining();
    // The quantity lands on point 3, the list's own, and not on the default point 4.
    EXPECT_EQ(count(QStringLiteral("SELECT SUM(COUNT_ZAKAZ) FROM TBL_ZAKAZ_TOVARS WHERE ID_IN_PRICE_LIST = 1001 AND POINT_ID = 3")), 4);
    // With lines in the current order the window refuses and opens the order instead.
    prompt.clearLog();
    w.OrderSelectedLines();
    ASSERT_EQ(prompt.log().size(), 1);
    EXPECT_EQ(prompt.log()[0].text, u("Существует не отправленный заказ. Закончите работу с текущим заказом и повторите попытку."));
    EXPECT_EQ(currentOrderOpened, 2);
    // Sums over all points and offers: had the refused second call added anything, the total would
    // be above 4.
    EXPECT_EQ(count(QStringLiteral("SELECT SUM(COUNT_ZAKAZ) FROM TBL_ZAKAZ_TOVARS")), 4);

    // Expected goods: every line left without an offer, once.
    prompt.clearLog();
    // Line B is the one without an offer, so the first call adds one entry. The second adds none,
    // because the goods are already there.
    EXPECT_EQ(AddUnselectedToFeatured(*dm, h), 1);
    EXPECT_EQ(AddUnselectedToFeatured(*dm, h), 0);
}

// The demo's sample files, imported through the window and matched by the loopback server with
// the demo's route, over the real transport.
TEST_F(DefectureWindowTest, SampleFilesImportAndMatchThroughTheSimulator)
{
    QTemporaryDir data;
    // The generated data is kept small so the test stays quick; the line counts expected below
    // belong to these options.
    sample_data::Options o;
    o.linesPerList = 10;
    o.brakRecords = 10;
    o.brakWithdrawals = 1;
    o.brakAdditions = 1;
    o.cataloguePacket = 10;
    QString why;
    ASSERT_TRUE(sample_data::WriteSimulatorFolder(data.path(), o, &why)) << why.toStdString();
    platform_sim::Simulator sim;
    ASSERT_TRUE(sim.loadRoutes(data.path(), &why)) << why.toStdString();
    ASSERT_TRUE(sim.start());
    TransportHooks hooks;
    hooks.log = [](const QString&) {};
    // A wait requested through this hook returns at once, so the transport does not slow the test
    // down.
    hooks.sleep = [](int) {};
    SetTransportHooks(hooks);
    // Replaces the canned reply with a real multipart post to the loopback server. The simulator
    // is captured by reference, so it has to outlive the imports made through this callback.
    s.matchNames = [&sim](const QByteArray& page) {
        QByteArray r;
        HttpPostMultipart(sim.baseUrl() + QStringLiteral("/client_scripts/version12/get_def_names.php?operation=get_def_names"),
                          QStringLiteral("DefData"), QStringLiteral("DefData"), false, r, nullptr, page);
        return r;
    };
    TFormDefecture w(s);
    // One file per supported format, with the number of lines each must yield. The XML sample is
    // shorter than the other two, so the counts are kept per file.
    const struct {
        const char* file;
        FileFormat format;
        int lines;
    } files[] = {{"defect.csv", FileFormat::Text, 8}, {"defect.dbf", FileFormat::Dbf, 8}, {"defect.xml", FileFormat::Xml, 6}};
    for (const auto& f : files) {
        SCOPED_TRACE(f.file);
        const std::int64_t id = w.ImportFile(QDir(data.path()).filePath(QStringLiteral("defecture/") + QLatin1String(f.file)),
                                             f.format);
        // The lists pile up in the same table, so the counts are limited to the header just
        // returned by the import.
        const kit::fb::Params h{{QStringLiteral("H"), qlonglong(id)}};
        EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM TBL_DEFECTURE WHERE HEADER_ID = :H"), h), f.lines);
        // The same number is expected as above, which means every line of the file came back with
        // both a trade name id and a producer id.
        EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM TBL_DEFECTURE WHERE HEADER_ID = :H AND TRADE_NAME_ID > 0 "
                                       "AND PRODUCER_ID > 0"), h),
                  f.lines);
    }
    const auto journal = sim.journal();
    // Stops the test here when nothing was recorded, since taking the last element of an empty
    // journal is undefined.
    ASSERT_FALSE(journal.isEmpty());
    const platform_sim::Part* part = journal.back().part(QStringLiteral("DefData"));
    ASSERT_NE(part, nullptr);
    EXPECT_EQ(part->fileName, QStringLiteral("DefData"));
    // The hooks were installed by a free function and not in the fixture, so they are put back to
    // empty ones for the tests that run after this.
    SetTransportHooks({});
    sim.stop();
}

TEST_F(DefectureWindowTest, ManualPickWalksTheUnselectedLinesWithTheSearchTextAndStopsOnCancel)
{
    // The manual pick opens the selection window, which works from its own set of services; these
    // are filled here as the fixture does not do it.
    s.ordering.dm = dm.get();
    s.ordering.prices = prices.get();
    s.ordering.lines = lines.get();
    // The first name carries a form, a unit and a number sign, so that the search text has
    // something to drop: "Аспирин-С табл. 500мг №10" must become "Аспирин 500 10". The second name
    // has nothing to strip.
    const std::int64_t h = StoreImport(*dm, QStringLiteral("a.csv"),
                                       ParseTextFile(EncodeCp1251(u("1;Аспирин-С табл. 500мг №10;3;0;\n2;Бром;1;0;\n"))));
    TFormDefectBoby w(s, h);
    QStringList searches;
    QList<bool> allLists;
    kit::ui::ScriptedPrompt prompt;
    // The first line is skipped with "Во всех прайс листах" ticked; the second dialog sees the box
    // ticked and is cancelled.
    prompt.drive([&](QDialog& d) {
        auto& dialog = static_cast<TFormSelectionFromPrice&>(d);
        searches << dialog.searchBox()->text();
        allLists << dialog.allListsBox()->isChecked();
        dialog.allListsBox()->setChecked(true);
        // This result skips the line and lets the walk go on to the next one, unlike reject in the
        // second script, which ends it.
        d.done(SelectionResultEsc);
    });
    prompt.drive([&](QDialog& d) {
        auto& dialog = static_cast<TFormSelectionFromPrice&>(d);
        searches << dialog.searchBox()->text();
        allLists << dialog.allListsBox()->isChecked();
        dialog.reject();
    });
    EXPECT_FALSE(w.PickLinesManually());
    EXPECT_EQ(searches, (QStringList{u("Аспирин 500 10"), u("Бром")}));
    // The first dialog starts unticked and the second already ticked: the state set in one dialog
    // is carried over to the next.
    EXPECT_EQ(allLists, (QList<bool>{false, true}));
    // The walk has switched the filter to the lines without an offer, and it stays there after the
    // cancel.
    EXPECT_EQ(w.lineFilter()->currentText(), u("Не найдены"));
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM TBL_DEFECTURE WHERE PRICE_ID > 0")), 0);
}

// The offers panel of the lines window: the line's offers in the group, "Во всех прайс листах",
// the search with names beginning with the text first, a pick with its two questions, the
// colours of a line without an offer and of the chosen offer, and the layouts kept at close.
TEST_F(DefectureWindowTest, OffersPanelSearchesAndPicksAnOfferForTheLine)
{
    // Gives a grid layout row that arrives without an id one from the generator, so the layouts
    // written when the windows close can be stored.
    exec(QStringLiteral("CREATE OR ALTER TRIGGER TBL_GRID_PARAMS_BI FOR TBL_GRID_PARAMS ACTIVE BEFORE INSERT POSITION 0 AS "
                        "BEGIN IF (NEW.ID IS NULL) THEN NEW.ID = GEN_ID(GEN_TBL_GRID_PARAMS_ID, 1); END"));
    // Firebird puts a definition change into effect at commit, so the trigger has to be committed
    // before a window saves its layout.
    dm->Tr->commitRetaining();
    exec(QStringLiteral("DELETE FROM TBL_GROUP_PRICES"));
    exec(QStringLiteral("INSERT INTO TBL_GROUP_PRICES (ID, NAME_GROUP, DEFAULT_GROUP) VALUES (1, 'Основная', 1)"));
    addDistrib(10, QStringLiteral("D10"), u("В группе"));
    addDistrib(11, QStringLiteral("D11"), u("Вне группы"));
    exec(QStringLiteral("INSERT INTO TBL_GROUP_PRICE_CONTENT (ID, DISTRIB_ID, GROUP_ID, INCLUDED) VALUES (1, 10, 1, 1)"));
    addNames(100, u("Аспирин"), 200, u("Байер"));
    // Adds one offer of producer 200 with a ratio of 1. The price comes as text and is parsed to a
    // decimal, so 12.34 is stored exactly; the text must be a valid number, as the parsed value is
    // dereferenced at once.
    auto offer = [this](int id, int distrib, int trade, const char* name, const char* price, int minOrder, int balance) {
        exec(QStringLiteral("INSERT INTO TBL_PRICE_CROSS (ID, DISTRIB_ID, DISTRIB_NAME, TRADE_NAME_ID, FABR_NAME_ID, PRICE, "
                            "MIN_ZAKAZ, RATIO_QNT, BALANCE, TRADE_NAME, FABR_NAME) "
                            "VALUES (:ID, :D, 'П', :T, 200, :P, :M, 1, :B, :N, 'Байер')"),
             {{QStringLiteral("ID"), id}, {QStringLiteral("D"), distrib}, {QStringLiteral("T"), trade},
              {QStringLiteral("P"), *kit::Decimal::tryParse(QString::fromLatin1(price))}, {QStringLiteral("M"), minOrder},
              {QStringLiteral("B"), balance}, {QStringLiteral("N"), u(name)}});
    };
    // The four offers each serve one case: 1001 is in the group with a minimum order above its
    // stock, 1002 is cheaper but outside the group, 1003 has the search text inside its name, and
    // 1004 does not contain it.
    offer(1001, 10, 100, "Аспирин", "12.34", 5, 3);
    offer(1002, 11, 100, "Аспирин", "10.00", 0, 0);
    offer(1003, 10, 300, "Аналог аспирина", "5.00", 0, 0);
    offer(1004, 10, 301, "Бромгексин", "7.00", 0, 0);
    const std::int64_t h = StoreImport(*dm, QStringLiteral("a.csv"), ParseTextFile(EncodeCp1251(u("1;Аспирин;2;0;\n2;Но-шпа таб.;1;0;\n"))));
    exec(QStringLiteral("UPDATE TBL_DEFECTURE SET TRADE_NAME_ID = 100, PRODUCER_ID = 200 WHERE TRANDE_NAME = :N"),
         {{QStringLiteral("N"), u("Аспирин")}});
    dm->Tr->commitRetaining();

    // Collects the ids in the order the grid shows them. A shown row is first turned into a model
    // row, so the comparisons check the visible order as well as the content.
    auto offerIds = [](TFormDefectBoby& w) {
        QList<qlonglong> ids;
        for (int r = 0; r < w.offersGrid()->rowCount(); ++r)
            ids << w.offersModel()->value(w.offersGrid()->modelRow(r), u"ID").asInt64();
        return ids;
    };
    {
        TFormDefectBoby w(s, h);
        ASSERT_EQ(w.lines().size(), 2u);
        ASSERT_EQ(w.lines()[0].name, u("Аспирин"));
        // A line without an offer is salmon; its offers: the group's only.
        EXPECT_EQ(w.grid()->cellStyle(0, 0).background, std::optional<QColor>(ColorFromNumber(7704053)));
        EXPECT_EQ(offerIds(w), (QList<qlonglong>{1001}));
        w.allListsBox()->setChecked(true);
        // The offer from outside the group joins and comes first, being cheaper: 10.00 against
        // 12.34.
        EXPECT_EQ(offerIds(w), (QList<qlonglong>{1002, 1001}));

        // Typing waits 350 ms; names beginning with the text come first.
        w.searchBox()->setText(u("асп"));
        // Setting the text from code does not emit textEdited in Qt, only typing does, so the
        // signal is sent by hand to start the timer.
        emit w.searchBox()->textEdited(w.searchBox()->text());
        EXPECT_TRUE(w.searchTimer()->isActive());
        EXPECT_EQ(w.searchTimer()->interval(), 350);
        {
            // A running event loop is needed for the timer to fire at all; 450 ms leaves a margin
            // over its 350.
            QEventLoop wait;
            QTimer::singleShot(450, &wait, &QEventLoop::quit);
            wait.exec();
        }
        // Offer 1003 costs 5.00 and would lead by price alone, yet it comes last because its name
        // merely contains the text. The match ignores case, as the lower-case text finds
        // "Аспирин".
        EXPECT_EQ(offerIds(w), (QList<qlonglong>{1002, 1001, 1003}));
        w.allListsBox()->setChecked(false);
        EXPECT_EQ(offerIds(w), (QList<qlonglong>{1001, 1003}));

        // The pick raises 2 to the minimum order 5, then lowers it to the stock 3.
        kit::ui::ScriptedPrompt prompt;
        prompt.answer(Button::Yes).answer(Button::Yes);
        // PickOffer takes a model row, so the shown row 0, which is offer 1001 here, is converted
        // first.
        w.PickOffer(w.offersGrid()->modelRow(0));
        ASSERT_EQ(prompt.log().size(), 2);
        EXPECT_EQ(prompt.log()[0].text, AskRaiseToMinOrder);
        EXPECT_EQ(prompt.log()[1].text, AskLowerToBalance);
        auto ds = dm->OpenQuery(QStringLiteral("SELECT PRICE_ID, PRICE, QUANTITY, DESCRIPTION FROM TBL_DEFECTURE WHERE HEADER_ID = :H "
                                               "AND TRADE_NAME_ID = 100"),
                                false, {{QStringLiteral("H"), qlonglong(h)}});
        ASSERT_TRUE(ds->next());
        EXPECT_EQ(ds->field(u"PRICE_ID").asInt64(), 1001);
        EXPECT_EQ(ds->field(u"PRICE").asDecimal(), *kit::Decimal::tryParse(QStringLiteral("12.34")));
        // The quantity went from 2 to 5 and then to 3, so the stock has the last word even though
        // the result is below the minimum order.
        EXPECT_EQ(ds->field(u"QUANTITY").asDecimal().scaledTruncated(0), 3);
        EXPECT_EQ(ds->field(u"DESCRIPTION").asString(), TxtSelectedByHand);
        EXPECT_EQ(w.countLabel()->text(), u("Подобрано 1 из 2"));
        EXPECT_EQ(w.grid()->displayText(0, 3), u("П"));
        EXPECT_NE(w.grid()->cellStyle(0, 0).background, std::optional<QColor>(ColorFromNumber(7704053)));
        EXPECT_EQ(w.offersGrid()->cellStyle(0, 0).background, std::optional<QColor>(ColorFromNumber(7913848)));
        // Shown row 1 is offer 1003, which was not picked, so the colour must mark the chosen
        // offer alone.
        EXPECT_NE(w.offersGrid()->cellStyle(1, 0).background, std::optional<QColor>(ColorFromNumber(7913848)));

        // A digit on a line goes to its quantity cell; a typed quantity is stored, a bad one refused.
        w.grid()->setCurrentIndex(w.grid()->model()->index(0, 0));
        // The key goes to the grid while the current cell is in column 0, so the move to the
        // quantity column is the grid's own doing.
        QKeyEvent digit(QEvent::KeyPress, Qt::Key_7, Qt::NoModifier, QStringLiteral("7"));
        QApplication::sendEvent(w.grid(), &digit);
        EXPECT_EQ(w.grid()->currentIndex().column(), w.grid()->findColumn(QStringLiteral("QUANTITY")));
        EXPECT_TRUE(GridIsEditing(w.grid()));
        w.grid()->setFocus();
        // Resetting the view closes the editor opened by the digit, so it cannot write its own
        // value over the ones set next.
        w.grid()->reset();
        // Through the grid as an edit writes it, and straight for the values it must refuse.
        const int quantityColumn = w.grid()->findColumn(QStringLiteral("QUANTITY"));
        EXPECT_TRUE(w.grid()->setValue(0, quantityColumn, QStringLiteral("7")));
        EXPECT_FALSE(w.grid()->setValue(0, quantityColumn, QStringLiteral("-3")));
        for (const char* bad : {"-1", "2,5", "abc"})
            EXPECT_FALSE(w.SetLineQuantity(w.grid()->modelRow(0), QString::fromLatin1(bad))) << bad;
        // The count helper returns the number in the first column, so here it reads the quantity
        // itself. It is still 7, which shows that none of the refused values reached the table.
        EXPECT_EQ(count(QStringLiteral("SELECT QUANTITY FROM TBL_DEFECTURE WHERE TRADE_NAME_ID = 100")), 7);
        EXPECT_EQ(w.grid()->displayText(0, 2), QStringLiteral("7"));

        // Another line clears the search; without offers a double click searches by its name.
        w.grid()->setCurrentIndex(w.grid()->model()->index(1, 0));
        EXPECT_EQ(w.searchBox()->text(), QString());
        EXPECT_TRUE(offerIds(w).isEmpty());
        w.LineActivated();
        // The search text is again derived from the name: in "Но-шпа таб." the hyphen becomes a
        // space and the form is dropped.
        EXPECT_EQ(w.searchBox()->text(), u("Но шпа"));
        // Gives the splitter a definite position before the window goes out of scope and its
        // layout is saved.
        w.splitter()->setSizes({300, 150});
    }
    { TFormDefecture list(s); }
    // Both windows have been destroyed by now, and destruction is when the layouts are written:
    // two grids of the lines window and one of the list window make 3.
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM TBL_GRID_PARAMS WHERE GRID_NAME IN ('TFormDefectBoby_gridLines', "
                                   "'TFormDefectBoby_gridOffersPrice', 'TFormDefecture_gridDefecture')")),
              3);
    EXPECT_FALSE(dm->getParam(QStringLiteral("VisualConfig"), QStringLiteral("DefBodyPrice"), QString()).isEmpty());
}

TEST(DefectureListDates, TheDateColumnAlwaysSaysTheDay)
{
    // The day is fixed and passed to DateText, so the result does not depend on when the test
    // runs.
    const QDate today(2026, 12, 12);
    const QTime t(10, 15, 0);
    // Covers both sides of the limit: two days back still gets a word, while three days back, 12
    // minus 3, is written out as 09.12.2026. A null date gives an empty text rather than a made-up
    // day.
    const struct {
        QDateTime created;
        const char* text;
    } cases[] = {
        {QDateTime(today, t), "Сегодня в 10:15:00"},
        {QDateTime(today.addDays(-1), t), "Вчера в 10:15:00"},
        {QDateTime(today.addDays(-2), t), "Позавчера в 10:15:00"},
        {QDateTime(today.addDays(-3), t), "09.12.2026 10:15:00"},
        {QDateTime(), ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(defecture::DateText(c.created, today), QString::fromUtf8(c.text)) << c.text;
}
