// Shared data-module services: the text routines as tables, the look-ups, invoice numbers and
// script sources against a real database, the page cutter, the shared grid handlers and the
// print menu.
#include "core/DMServices.h"

#include "../db/proc_fixture.h"
#include "kit/xml/xml_parser.h"
#include "core/UnitDM.h"
#include "kit/fb/sql_text.h"
#include "kit/text/codepage.h"
#include "kit/ui/form.h"
#include "kit/ui/prompt.h"

#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QMenu>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

QString u(const char* s) { return QString::fromUtf8(s); }

// --- text routines -------------------------------------------------------------------------

TEST(TextRoutines, TradeNameToSearchText)
{
    // The first word is the head and later words are kept if they are pure numbers: "Аспирин-500
    // таб 20" splits at the hyphen, loses "таб" and keeps 500 and 20. In "1 2 3 x" the head runs
    // up to "x", and 2 and 3 are then added once more.
    const struct {
        const char* name;
        const char* expected;
    } cases[] = {
        {"Аспирин-500 таб 20", "Аспирин 500 20"},
        {"10 мл раствор", "10 мл"},
        {"Аспирин таб. 500мг №20", "Аспирин 20"}, // "500мг" is no number
        {"Но-шпа", "Но"},                         // the second word is no number: head only
        {"Нурофен 200 мг 12 24 36", "Нурофен 200 12"}, // at most two numbers
        {"1 2 3 x", "1 2 3 x 2 3"},               // leading numbers stay in the head
        {"  (Витамин С)  ", "Витамин"},
        {"", ""},
        {"20", "20 "}, // a number heads the name: the (empty) word after it is taken too
    };
    for (const auto& c : cases)
        EXPECT_EQ(TradeNameToSearchText(u(c.name)), u(c.expected)) << c.name;
}

TEST(TextRoutines, CleanSearchText)
{
    // Quotes, slashes and hyphens turn into blanks and runs of blanks shrink to one. Outer blanks
    // are trimmed, but the blank left by a closing quote stays, hence the trailing one in "O Brien
    // X ".
    const struct {
        const char* text;
        const char* expected;
    } cases[] = {
        {"  анальгин  ", "анальгин"},
        {"O'Brien \"X\"", "O Brien X "},
        {"a/b\\c-d", "a b c d"},
        {"но -  шпа", "но шпа"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CleanSearchText(u(c.text)), u(c.expected)) << c.text;
}

TEST(TextRoutines, BuildContainsFilter)
{
    // Each word gives one condition, and two separators in a row give an empty word between them.
    // Nothing is added for the end of the text, so three blanks make three conditions, not four.
    // Apostrophes are doubled to keep the word inside its SQL literal.
    const struct {
        const char* text;
        const char* expected;
    } cases[] = {
        {"ab  cd", " AND NAME CONTAINING 'ab'  AND NAME CONTAINING ''  AND NAME CONTAINING 'cd' "},
        {"ab", " AND NAME CONTAINING 'ab' "},
        {"O'Brien", " AND NAME CONTAINING 'O''Brien' "},
        {"x' OR 1=1 --", " AND NAME CONTAINING 'x''' "
                         " AND NAME CONTAINING 'OR'  AND NAME CONTAINING '1=1'  AND NAME CONTAINING '--' "},
        {"", ""},
        {"   ", " AND NAME CONTAINING ''  AND NAME CONTAINING ''  AND NAME CONTAINING '' "},
    };
    for (const auto& c : cases)
        EXPECT_EQ(BuildContainsFilter(QStringLiteral("NAME"), u(c.text), QLatin1Char(' ')), u(c.expected)) << c.text;
}

TEST(TextRoutines, XmlChildValueDefFindsChildWithoutRegardToCase)
{
    TECXMLParser doc;
    // The bytes are Windows-1251 and carry no XML declaration, so the parser has to read the
    // Cyrillic names in that code page without being told.
    doc.LoadFromBytes(kit::toCp1251(u("<r><Имя>Аптека</Имя><code>7</code></r>")));
    const TXMLItem* root = doc.RootItem();
    EXPECT_EQ(XmlChildValueDef(root, u("ИМЯ"), u("-")), u("Аптека"));
    EXPECT_EQ(XmlChildValueDef(root, u("CODE"), u("-")), u("7"));
    EXPECT_EQ(XmlChildValueDef(root, u("нет"), u("-")), u("-"));
    // Leaving out the default gives an empty string for a missing child.
    EXPECT_EQ(XmlChildValueDef(root, u("нет")), QString());
}

TEST(ListPage, CutsTheListIntoPages)
{
    QStringList list;
    for (int i = 0; i < 650; ++i) list << QStringLiteral("line %1").arg(i);
    // The buffer has to be handed over at position 0, ready to read. Lines end in CR LF, so
    // splitting at LF leaves the "\r" on each line and an empty piece after the last one, which is
    // dropped.
    auto linesOf = [](QBuffer& b) {
        EXPECT_EQ(b.pos(), 0);
        QList<QByteArray> l = b.data().split('\n');
        if (!l.isEmpty() && l.last().isEmpty()) l.removeLast();
        return l;
    };
    // Pages count from 1. With 300 lines a page, page 2 covers indexes 300 to 599 and page 3 holds
    // the 50 left of 650.
    const struct {
        int page, count;
        const char* first;
        const char* last;
    } pages[] = {{1, 300, "line 0\r", "line 299\r"}, {2, 300, "line 300\r", "line 599\r"}, {3, 50, "line 600\r", "line 649\r"}};
    for (const auto& p : pages) {
        auto b = GetListPage(list, p.page, 300);
        const auto l = linesOf(*b);
        ASSERT_EQ(l.size(), p.count) << p.page;
        EXPECT_EQ(l.first(), QByteArray(p.first));
        EXPECT_EQ(l.last(), QByteArray(p.last));
    }
    // A page past the end, or a page of an empty list, is an empty buffer and not an error.
    EXPECT_TRUE(GetListPage(list, 4, 300)->data().isEmpty());
    EXPECT_TRUE(GetListPage({}, 1, 300)->data().isEmpty());
    EXPECT_EQ(GetListPage({u("Аптека")}, 1, 10)->data(), kit::toCp1251(u("Аптека")) + "\r\n");
    // Page 0 does not exist in a count from 1 and is refused with an exception.
    EXPECT_THROW(GetListPage(list, 0, 300), std::invalid_argument);
    // The Greek letter has no code in Windows-1251; the conversion must throw instead of writing a
    // substitute.
    EXPECT_THROW(GetListPage({u("Ω")}, 1, 10), kit::CodepageError);
}

TEST(InvoiceNumbers, PeriodFollowsTheRenumberingChoice)
{
    // Both ends belong to the period. Choice 0 uses one fixed span for all these dates, 1 the
    // calendar year and 2 the month, which ends on the 28th because 2026 is no leap year.
    const QDate today(2026, 2, 14);
    EXPECT_EQ(InvoiceNumberPeriod(0, today), std::make_pair(QDate(2000, 1, 1), QDate(2999, 12, 31)));
    EXPECT_EQ(InvoiceNumberPeriod(1, today), std::make_pair(QDate(2026, 1, 1), QDate(2026, 12, 31)));
    EXPECT_EQ(InvoiceNumberPeriod(2, today), std::make_pair(QDate(2026, 2, 1), QDate(2026, 2, 28)));
}

// --- against the database --------------------------------------------------------------------

class DMServicesDb : public proctest::DbTest {
protected:
    // The base fixture runs first because path and tr are used right after it. Its transaction is
    // committed before the data module connects to the same database, and the computer name is set
    // before connecting.
    void SetUp() override
    {
        proctest::DbTest::SetUp();
        tr->commit();
        cmd = std::make_unique<CommandLineList>(QStringList{QStringLiteral("DBName=") + path});
        dm = std::make_unique<TDM>(*cmd, programDir.path());
        dm->ComputerName = QStringLiteral("PC1");
        dm->connect();
    }
    // The data module goes first, so that it no longer exists when the base fixture takes down its
    // part.
    void TearDown() override
    {
        dm.reset();
        proctest::DbTest::TearDown();
    }

    // Members are destroyed in reverse order, so the program directory outlasts the data module
    // that was given its path.
    QTemporaryDir programDir;
    std::unique_ptr<CommandLineList> cmd;
    std::unique_ptr<TDM> dm;
};

TEST_F(DMServicesDb, NextInvoiceNumberSkipsTextsThatAreNoNumbers)
{
    const QDate today(2026, 5, 20);
    // Invoices created as the invoice window creates them, numbered by hand.
    const auto invoice = [this](const QString& number, const QDate& day) {
        // Work pending in the module's own transaction is committed first. The invoice is then
        // written in a separate transaction and committed, because Firebird does not show
        // uncommitted rows to other transactions.
        dm->Tr->commitRetaining();
        kit::fb::Transaction t(dm->DBVelmora);
        invoicerows::createHeader(t, number, day);
        t.commit();
    };
    // Without any invoice the numbering starts at 1.
    EXPECT_EQ(NextInvoiceNumber(*dm, 0, today), QStringLiteral("1"));
    for (const char* num : {"A-7", "", "Б/Н"})
        invoice(u(num), today);
    EXPECT_EQ(NextInvoiceNumber(*dm, 0, today), QStringLiteral("1"));
    for (const char* num : {"12", "0012", "5", "99999999999999999999"})
        invoice(u(num), today);
    // "12" and "0012" both count as 12, the highest value, so 13 follows. The twenty nines do not
    // fit a 64-bit integer and are passed over.
    EXPECT_EQ(NextInvoiceNumber(*dm, 0, today), QStringLiteral("13"));

    // An earlier month counts for the year, not for the month.
    invoice(QStringLiteral("40"), QDate(2026, 4, 30));
    EXPECT_EQ(NextInvoiceNumber(*dm, 1, today), QStringLiteral("41"));
    EXPECT_EQ(NextInvoiceNumber(*dm, 2, today), QStringLiteral("13"));
    // June has no invoices yet, so its numbering starts again at 1.
    EXPECT_EQ(NextInvoiceNumber(*dm, 2, QDate(2026, 6, 1)), QStringLiteral("1"));
}

TEST_F(DMServicesDb, NextServerIdTakesTheNextReservedId)
{
    // Puts the sequence at a known value, so the ids can be predicted: the first call gives 5001
    // and the second moves on by one.
    dm->ExecSQL(QStringLiteral("ALTER SEQUENCE GEN_CUR_ID_FROM_SERVER RESTART WITH 5000"));
    EXPECT_EQ(NextServerId(*dm), 5001);
    EXPECT_EQ(NextServerId(*dm), 5002);
}

TEST_F(DMServicesDb, LookUpsGiveEmptyTextWithoutARow)
{
    // Rows exist for point 3 and distributor 8; the ids 4, 9 and 12345 are the misses, which must
    // give empty text instead of an error.
    dm->ExecSQL(QStringLiteral("INSERT INTO TBL_TORG_POINTS (ID, NAME_POINT) VALUES (3, 'Аптека №1')"));
    dm->ExecSQL(QStringLiteral("INSERT INTO TBL_DISTRIBS (ID, SEND_ZAKAZ_PARAMS) VALUES (8, 'port=5;mode=x')"));
    EXPECT_EQ(GetPointName(*dm, QStringLiteral("3")), u("Аптека №1"));
    EXPECT_EQ(GetPointName(*dm, QStringLiteral("4")), QString());
    EXPECT_EQ(GetDistribSendParams(*dm, 8), QStringLiteral("port=5;mode=x"));
    EXPECT_EQ(GetDistribSendParams(*dm, 9), QString());
    EXPECT_EQ(GetScriptSource(*dm, 12345), QString());
}

TEST_F(DMServicesDb, ScriptSourceOfAnyLengthRoundTrips)
{
    dm->ExecSQL(QStringLiteral("INSERT INTO TBL_SCRIPTS (ID, NAME) VALUES (21, 'Long')"));
    QString source;
    // The lines mix Cyrillic, doubled apostrophes and CR LF, so a change in encoding, quoting or
    // line ends would show up in the comparison.
    for (int i = 0; source.size() < 100000; ++i)
        source += QStringLiteral("  ShowMessage('Строка %1 ''в кавычках''');\r\n").arg(i);
    // One Firebird blob segment holds at most 65535 bytes. The check makes sure the text is
    // longer, since a shorter one would say nothing about sources beyond that size.
    ASSERT_GT(source.toUtf8().size(), 65536);
    SaveScriptSource(*dm, 21, source);
    EXPECT_EQ(GetScriptSource(*dm, 21), source);
    // Saving an empty text has to clear the long one stored before.
    SaveScriptSource(*dm, 21, QString());
    EXPECT_EQ(GetScriptSource(*dm, 21), QString());
}

TEST_F(DMServicesDb, ContainsFilterWithAnApostropheRunsAsSql)
{
    dm->ExecSQL(QStringLiteral("INSERT INTO TBL_TORG_POINTS (ID, NAME_POINT) VALUES (101, 'O''Brien pharmacy')"));
    dm->ExecSQL(QStringLiteral("INSERT INTO TBL_TORG_POINTS (ID, NAME_POINT) VALUES (102, 'Other')"));
    // The filter begins with AND, so a condition must stand before it. Restricting the ids to the
    // two rows inserted here keeps other points out of the count.
    auto count = [this](const QString& text) {
        return dm->QueryValue(QStringLiteral("SELECT COUNT(*) FROM TBL_TORG_POINTS WHERE ID IN (101, 102)")
                              + BuildContainsFilter(QStringLiteral("NAME_POINT"), text))
            .asInt();
    };
    // CONTAINING ignores case, so the lower-case text still finds "O'Brien pharmacy".
    EXPECT_EQ(count(QStringLiteral("o'brien")), 1);
    // If the apostrophe ended the literal, OR 1=1 would let rows through. Taken as plain text, the
    // words match neither name.
    EXPECT_EQ(count(QStringLiteral("x' OR 1=1 --")), 0);
    EXPECT_EQ(count(QStringLiteral("pharm  brien")), 1); // the empty word matches every row
    // An empty text adds no condition, so both rows are counted.
    EXPECT_EQ(count(QString()), 2);
}

// --- print menu ------------------------------------------------------------------------------

QStringList captions(const QMenu& m)
{
    QStringList out;
    // Separators are written as "-", so that a comparison also covers where they stand.
    for (QAction* a : m.actions()) out << (a->isSeparator() ? QStringLiteral("-") : a->text());
    return out;
}

TEST_F(DMServicesDb, PrintMenuWithoutTemplatesHasTheFixedItems)
{
    kit::ui::Form form;
    form.setCaption(u("Накладная"));
    QMenu popup(&form);
    // This entry must be gone afterwards: the menu is rebuilt, not extended.
    popup.addAction(QStringLiteral("old"));
    BuildPrintMenu(*dm, &form, &popup);
    EXPECT_EQ(captions(popup), (QStringList{u("-"), u("Формы готовые к загрузке"), u("Открыть список форм для загрузки"),
                                            u("-"), u("Редактор отчетов")}));
    // The submenu of forms ready for download is disabled, as the catalogue offers none for this
    // caption.
    EXPECT_FALSE(popup.actions()[1]->isEnabled());
}

TEST_F(DMServicesDb, PrintMenuListsLocalAndCatalogueTemplates)
{
    kit::ui::Form form;
    // The caption selects the templates: files named "Накладная_..." belong to this form, and the
    // part after the underscore becomes the menu text. "Другое_Счет.fr3" has another prefix and is
    // left out.
    form.setCaption(u("Накладная"));
    QDir(programDir.path()).mkpath(QStringLiteral("Forms"));
    for (const char* f : {"Накладная_Счет.fr3", "Накладная_Акт приемки.fr3", "Другое_Счет.fr3"}) {
        QFile file(QDir(programDir.path()).filePath(u("Forms/") + u(f)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    dm->ExecSQL(u("INSERT INTO TBL_FORMS_SCRIPTS (ID, TYPE_FORM, NAME_FS) VALUES (71, 1, 'Накладная_ТТН')"));
    // This row has a matching prefix but type 2, and so must not appear among the print forms.
    dm->ExecSQL(u("INSERT INTO TBL_FORMS_SCRIPTS (ID, TYPE_FORM, NAME_FS) VALUES (72, 2, 'Накладная_Скрипт')"));
    QMenu popup(&form);
    BuildPrintMenu(*dm, &form, &popup);
    EXPECT_EQ(captions(popup), (QStringList{u("Акт приемки"), u("Счет"), u("-"), u("Формы готовые к загрузке"),
                                            u("Открыть список форм для загрузки"), u("-"), u("Редактор отчетов")}));
    // Index 3 comes after the two local templates and a separator.
    QAction* ready = popup.actions()[3];
    ASSERT_TRUE(ready->menu());
    EXPECT_TRUE(ready->isEnabled());
    ASSERT_EQ(ready->menu()->actions().size(), 1);
    EXPECT_EQ(ready->menu()->actions()[0]->text(), u("ТТН"));
    // The entry carries the ID of its catalogue row, which is what the download is later called
    // with.
    EXPECT_EQ(ready->menu()->actions()[0]->data().toLongLong(), 71);

    // Without the report engine the commands say so.
    kit::ui::ScriptedPrompt prompt(true);
    // Index 1 is the local template "Счет" and the last action is the report editor; they leave
    // one message each in the log.
    popup.actions()[1]->trigger();
    popup.actions().last()->trigger();
    ASSERT_EQ(prompt.log().size(), 2);
    EXPECT_EQ(prompt.log()[0].text, reportEngineUnavailableText());

    // A download over an existing file asks first; No leaves everything as it was.
    QFile(QDir(programDir.path()).filePath(u("Forms/Накладная_ТТН.fr3"))).open(QIODevice::WriteOnly);
    int downloads = 0;
    PrintMenuServices s;
    // Takes the place of the real download and counts its calls. It reports success for 71 alone,
    // so the success message below also shows that the right id was passed.
    s.downloadPrintForm = [&downloads](std::int64_t id, const QString&) -> std::optional<bool> {
        ++downloads;
        return id == 71;
    };
    SetPrintMenuServices(s);
    // Drops the two earlier messages, so that the question about overwriting is the first entry.
    prompt.clearLog();
    prompt.answer(kit::ui::Button::No);
    ready->menu()->actions()[0]->trigger();
    EXPECT_EQ(downloads, 0);
    ASSERT_EQ(prompt.log().size(), 1);
    EXPECT_EQ(prompt.log()[0].text, u("Отчет с таким именем уже существует. Перезаписать?"));
    prompt.answer(kit::ui::Button::Yes);
    ready->menu()->actions()[0]->trigger();
    EXPECT_EQ(downloads, 1);
    EXPECT_EQ(prompt.log().last().text, u("Файл с отчетом успешно загружен"));
    // The services are set outside this form and menu, and the callback refers to the local
    // counter. They have to be cleared before that counter goes out of scope.
    SetPrintMenuServices({});
}

// --- grid handlers -------------------------------------------------------------------------------

std::unique_ptr<QStandardItemModel> model(const QStringList& fields, const QList<QVariantList>& rows)
{
    // Field names are stored in the header under Qt::UserRole, and the columns made by col refer
    // to them by name. Values keep their own type, so numbers can sort as numbers. A row needs a
    // value for every field, because the inner loop indexes it by field.
    auto m = std::make_unique<QStandardItemModel>(int(rows.size()), int(fields.size()));
    for (int c = 0; c < fields.size(); ++c) m->setHeaderData(c, Qt::Horizontal, fields[c], Qt::UserRole);
    for (int r = 0; r < rows.size(); ++r)
        for (int c = 0; c < fields.size(); ++c) m->setData(m->index(r, c), rows[r][c], Qt::EditRole);
    return m;
}

// The field name is read as Latin-1 and the title as UTF-8, so Cyrillic belongs in the title
// alone.
kit::ui::GridColumn col(const char* field, const char* title = "")
{
    kit::ui::GridColumn c;
    c.fieldName = QString::fromLatin1(field);
    c.title = QString::fromUtf8(title);
    return c;
}

TEST(GridHandlers, TitleSortTurnsAscendingDescendingAscending)
{
    // The columns run against each other: N ascending is c, b, a in S. Sorting by S ascending
    // therefore shows N as 3, 2, 1.
    auto m = model({QStringLiteral("N"), QStringLiteral("S")}, {{2, u("b")}, {3, u("a")}, {1, u("c")}});
    kit::ui::DataGrid grid;
    grid.setModel(m.get());
    grid.addColumn(col("N"));
    grid.addColumn(col("S"));
    InstallGridTitleSort(&grid);
    // Reads N through the grid, in the order shown, and not from the model, whose rows may lie in
    // another order.
    auto shown = [&grid] {
        QList<int> v;
        for (int r = 0; r < grid.rowCount(); ++r) v << grid.value(r, 0).toInt();
        return v;
    };
    grid.clickTitle(0);
    EXPECT_EQ(shown(), (QList<int>{1, 2, 3}));
    EXPECT_EQ(grid.sortMarker(0), kit::ui::SortMarker::Ascending);
    grid.clickTitle(0);
    EXPECT_EQ(shown(), (QList<int>{3, 2, 1}));
    grid.clickTitle(0);
    // A third click goes back to ascending; there is no unsorted step in between.
    EXPECT_EQ(shown(), (QList<int>{1, 2, 3}));
    // Another column, also with Ctrl, sorts alone.
    grid.clickTitle(1, Qt::ControlModifier);
    // N descending would show the same 3, 2, 1, so the markers are needed to tell which column is
    // sorting.
    EXPECT_EQ(grid.sortMarker(0), kit::ui::SortMarker::None);
    EXPECT_EQ(grid.sortMarker(1), kit::ui::SortMarker::Ascending);
    EXPECT_EQ(shown(), (QList<int>{3, 2, 1}));
}

// Stands for a window that does its own sorting: it just records the requests, so the test can see
// what the title click passes on and that the grid leaves its rows alone.
class SortingWindow : public QWidget, public IGridSortOrderOwner {
public:
    void SetSortOrder(const QString& field, kit::ui::SortMarker before, bool reopen) override
    {
        calls << std::make_tuple(field, before, reopen);
    }
    QList<std::tuple<QString, kit::ui::SortMarker, bool>> calls;
};

TEST(GridHandlers, TitleSortOfAWindowThatSortsItselfGoesToIt)
{
    auto m = model({QStringLiteral("N")}, {{2}, {1}});
    SortingWindow w;
    // The window owns the grid and deletes it. The model is declared before the window and so
    // outlives both.
    auto* grid = new kit::ui::DataGrid(&w);
    grid->setModel(m.get());
    grid->addColumn(col("N"));
    InstallGridTitleSort(grid);
    grid->clickTitle(0);
    ASSERT_EQ(w.calls.size(), 1);
    EXPECT_EQ(std::get<0>(w.calls[0]), QStringLiteral("N"));
    // The window receives the marker as it was before the click and works out the next direction
    // itself.
    EXPECT_EQ(std::get<1>(w.calls[0]), kit::ui::SortMarker::None);
    EXPECT_TRUE(std::get<2>(w.calls[0]));
    EXPECT_EQ(grid->value(0, 0).toInt(), 2); // the grid itself did not sort
}

TEST(GridHandlers, PaintGridCellMarksCurrentRowPicturesAndSeparators)
{
    QPixmap pm(16, 16);
    pm.fill(Qt::red);
    // The pictures are shared by the grids, not set on this one. Their look does not matter, since
    // the checks ask just whether a cell has an icon.
    SetGridImages({QIcon(pm), QIcon(pm)});
    // Row 0 has the vital-drug mark and DELIM 1, row 1 has "Ж" and DELIM 2, and row 2 has neither
    // and DELIM 0, so it serves as the plain case.
    auto m = model({QStringLiteral("TRADE_NAME"), QStringLiteral("IS_GNVLS"), QStringLiteral("DOP_INFO"),
                    QStringLiteral("PRICE"), QStringLiteral("DELIM")},
                   {{u("А"), 1, u(""), 10, 1}, {u("Б"), 0, u("Ж"), 11, 2}, {u("В"), 0, u(""), 12, 0}});
    kit::ui::DataGrid grid;
    grid.setObjectName(QStringLiteral("GridPrice"));
    grid.setModel(m.get());
    grid.addColumn(col("TRADE_NAME"));
    grid.addColumn(col("IS_GNVLS"));
    grid.addColumn(col("DOP_INFO", "Доп. инфо"));
    grid.addColumn(col("PRICE"));
    InstallPaintGridCell(&grid);
    EXPECT_TRUE(grid.isEnabled());
    // Makes PRICE in row 0 the current cell, so that it can be told from the other cells of the
    // current row.
    grid.setCurrentIndex(grid.model()->index(0, 3));

    auto s = PaintGridCell(&grid, 0, 0);
    // Cells of the current row get a pale background and an underlined font; the current cell
    // itself has a stronger colour, and other rows get none.
    EXPECT_EQ(s.background, QColor(206, 219, 235));
    ASSERT_TRUE(s.font);
    EXPECT_TRUE(s.font->underline());
    EXPECT_EQ(PaintGridCell(&grid, 0, 3).background, QColor(0, 147, 221));
    EXPECT_FALSE(PaintGridCell(&grid, 1, 0).background.has_value());
    // Vital-drug picture only where the row is marked; additional information for "Ж".
    EXPECT_FALSE(PaintGridCell(&grid, 0, 1).icon.isNull());
    EXPECT_TRUE(PaintGridCell(&grid, 1, 1).icon.isNull());
    EXPECT_FALSE(PaintGridCell(&grid, 1, 2).icon.isNull());
    EXPECT_TRUE(PaintGridCell(&grid, 2, 2).icon.isNull());
    // Separator lines: red on every column, blue except the name, mark and information columns.
    EXPECT_EQ(PaintGridCell(&grid, 0, 0).bottomLine, QColor(215, 21, 12));
    // DELIM 2 draws blue under PRICE but not under TRADE_NAME, and DELIM 0 draws nothing.
    EXPECT_EQ(PaintGridCell(&grid, 1, 3).bottomLine, QColor(0, 0, 255));
    EXPECT_FALSE(PaintGridCell(&grid, 1, 0).bottomLine.has_value());
    EXPECT_FALSE(PaintGridCell(&grid, 2, 3).bottomLine.has_value());
    // Separator lines depend on the grid's object name: with the row's DELIM still 1, the line is
    // gone once the grid is no longer "GridPrice".
    grid.setObjectName(QStringLiteral("GridOther"));
    EXPECT_FALSE(PaintGridCell(&grid, 0, 3).bottomLine.has_value());

    // An empty dataset disables the grid and hides its titles.
    m->removeRows(0, 3);
    EXPECT_FALSE(grid.isEnabled());
    // Shown first, so that the next check is about the header and not about a window that was
    // never opened.
    grid.show();
    EXPECT_TRUE(grid.horizontalHeader()->isHidden());
    // Clears the shared pictures, so that later tests do not start with them.
    SetGridImages({});
}

} // namespace
