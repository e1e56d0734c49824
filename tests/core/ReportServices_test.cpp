// The program's report services on a real database: the shared variables, the report
// functions and the print-menu commands (open, editor, download) with scripted answers.
#include "core/ReportServices.h"

#include "../db/proc_fixture.h"
#include "core/DMServices.h"
#include "core/UnitDM.h"
#include "kit/report/preview.h"
#include "kit/ui/form.h"
#include "kit/ui/prompt.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QTemporaryDir>

#include <QTreeWidget>
#include <gtest/gtest.h>

namespace {

// Decodes a literal as UTF-8; this source must stay saved in UTF-8, or the Cyrillic names stop
// matching file names, data set names and variable names.
QString u(const char* s) { return QString::fromUtf8(s); }

// A window with a main list of goods, as the ordering windows offer theirs.
class GoodsWindow : public kit::ui::Form, public IReportDataOwner {
public:
    // The caption is the prefix that ties template files to this window: Товары_Остатки.fr3
    // appears in its menu as Остатки, so changing the caption detaches the templates used below.
    GoodsWindow() { setCaption(u("Товары")); }
    void AddReportDataSets(kit::report::Report& r) override
    {
        // Each name occurs twice with different prices, and the rows are out of order, so a sort
        // by NAME alone or with PRICE in the wrong direction gives a different result from the
        // expected one.
        auto t = std::make_shared<kit::report::TableSource>(u("Список товаров"),
                                                            QStringList{QStringLiteral("NAME"), QStringLiteral("PRICE")});
        t->appendRow({u("Бинт"), 30.0});
        t->appendRow({u("Аспирин"), 12.0});
        t->appendRow({u("Бинт"), 45.0});
        t->appendRow({u("Аспирин"), 20.0});
        r.addDataSet(t);
    }
    // An empty result passes the name on: Организация is then answered by the shared variables,
    // and a name that nobody knows prints as itself.
    std::optional<QVariant> ReportVariable(const QString& name) override
    {
        if (name == u("Наименование отчета")) return u("Остатки на складе");
        return std::nullopt;
    }
    // Must equal the name of the table source above. It also supplies the name of the template
    // made when the window has none.
    QString ReportMainDataSetName() const override { return u("Список товаров"); }
};

// Puts real report services on top of a connected data module, with the designer and the download
// replaced by recorders. A test writes templates into Forms, builds a menu for a window, triggers
// its actions and then looks at the recorders, the prompt log or the visible preview.
class ReportServicesDb : public proctest::DbTest {
protected:
    void SetUp() override
    {
        proctest::DbTest::SetUp();
        // The data module opens a connection of its own, which sees only committed work, so the
        // fixture's transaction has to be committed before dm connects.
        tr->commit();
        // DBName points the module at the fixture's database; without it the module would look for
        // its database inside programDir, which is empty.
        cmd = std::make_unique<CommandLineList>(QStringList{QStringLiteral("DBName=") + path});
        dm = std::make_unique<TDM>(*cmd, programDir.path());
        dm->ComputerName = QStringLiteral("PC1");
        dm->connect();
        ReportEnvironment env;
        env.dm = dm.get();
        // Stands in for the modal designer, which would wait for a user. It keeps the path of each
        // opened file and only the latest context.
        env.openDesigner = [this](const QString& file, const kit::report::DesignerContext& context) {
            edited << file;
            designed = context;
        };
        // Logs the catalogue ID and the bare file name, such as "71 Товары_Остатки.fr3", then
        // writes a small valid template to the target. The result is true only if the file opened
        // and bytes were written, and the file it leaves is what the rebuilt menu finds.
        env.downloadPrintForm = [this](std::int64_t id, const QString& target) -> std::optional<bool> {
            downloads << QStringLiteral("%1 %2").arg(id).arg(QFileInfo(target).fileName());
            QFile f(target);
            return f.open(QIODevice::WriteOnly) && f.write(templateXml(u("[Наименование отчета]"))) > 0;
        };
        reports = std::make_unique<TReportServices>(env);
        // The menu commands reach the services through this registration, so it must come before a
        // test triggers any action, and TearDown has to withdraw it.
        SetPrintMenuServices(reports->MenuServices());
        // QFile does not create missing folders, so writing a template or a download would fail
        // without this one.
        QDir(programDir.path()).mkpath(QStringLiteral("Forms"));
    }
    void TearDown() override
    {
        // Withdrawn first, because the registered services come from the reports object destroyed
        // below.
        SetPrintMenuServices({});
        // Previews are top-level windows that no fixture member owns. One left over would be found
        // by lastPreview in a later test.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<kit::report::ReportPreview*>(w)) delete w;
        // The services hold a plain pointer to dm in their environment, so they go before it.
        reports.reset();
        dm.reset();
        proctest::DbTest::TearDown();
    }

    // Builds a one-band template. The band is bound to the goods list, so the memo prints once per
    // row, four times for GoodsWindow. Escaping is needed because field references carry double
    // quotes, which would otherwise end the Text attribute: "NAME" becomes &quot;NAME&quot;.
    static QByteArray templateXml(const QString& memoText)
    {
        QString text = memoText.toHtmlEscaped();
        return QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?><TfrxReport><TfrxReportPage Name=\"P\">"
                              "<TfrxMasterData Name=\"MD\" Height=\"20\" DataSet=\"Список товаров\">"
                              "<TfrxMemoView Name=\"M\" Left=\"0\" Top=\"0\" Width=\"400\" Height=\"20\" Text=\"%1\"/>"
                              "</TfrxMasterData></TfrxReportPage></TfrxReport>")
            .arg(text)
            .toUtf8();
    }
    void writeTemplate(const QString& name, const QByteArray& xml)
    {
        // A failed assertion here leaves only this helper; the calling test goes on and fails
        // later for lack of the file.
        QFile f(QDir(programDir.path()).filePath(u("Forms/") + name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(xml);
    }
    // Counts visible previews only, so a closed one that still exists is ignored. With several
    // visible, the last in Qt's list wins; with none, the result is null.
    static kit::report::ReportPreview* lastPreview()
    {
        kit::report::ReportPreview* found = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* p = qobject_cast<kit::report::ReportPreview*>(w); p && p->isVisible()) found = p;
        return found;
    }

    QTemporaryDir programDir;
    std::unique_ptr<CommandLineList> cmd;
    std::unique_ptr<TDM> dm;
    std::unique_ptr<TReportServices> reports;
    QStringList edited, downloads;
    kit::report::DesignerContext designed;
};

// Separators are kept as "-", so a position in this list is also the position in the menu's
// actions().
QStringList captions(const QMenu& m)
{
    QStringList out;
    for (QAction* a : m.actions()) out << (a->isSeparator() ? QStringLiteral("-") : a->text());
    return out;
}

}  // namespace

TEST_F(ReportServicesDb, SharedVariablesFollowTheSettingsAndAnswerOnlyTheirNames)
{
    dm->SaveParam(QStringLiteral("Params"), QStringLiteral("OrgName"), u("ООО «Аптека»"));
    dm->SaveParam(QStringLiteral("Params"), QStringLiteral("OrgINN"), QStringLiteral("7700000000"));
    dm->SaveParam(QStringLiteral("Params"), QStringLiteral("EMailUser"), QStringLiteral("apteka@example.org"));
    // Three names read the one OrgName setting, while TmpDir comes from the program folder and
    // must end in a slash so that a file name can be appended directly.
    const struct {
        const char* name;
        QString expected;
    } cases[] = {
        {"OrgName", u("ООО «Аптека»")},        {"AptName", u("ООО «Аптека»")},
        {"Организация", u("ООО «Аптека»")},    {"ИНН организации", QStringLiteral("7700000000")},
        {"OrgEMail", QStringLiteral("apteka@example.org")},
        {"TmpDir", QDir(programDir.path()).filePath(QStringLiteral("Tmp")) + QLatin1Char('/')},
    };
    // The "?" fallback turns an unanswered name into an ordinary mismatch, so the remaining cases
    // still run.
    for (const auto& c : cases) EXPECT_EQ(reports->GlobalReportGetValue(u(c.name)).value_or(u("?")).toString(), c.expected) << c.name;
    EXPECT_FALSE(reports->GlobalReportGetValue(QStringLiteral("orgname")));  // exact names only
    EXPECT_FALSE(reports->GlobalReportGetValue(u("Поставщик")));
}

TEST_F(ReportServicesDb, ReportFunctions)
{
    dm->ExecSQL(u("INSERT INTO TBL_DISTRIBS (ID, NAME_DISTRIB, DISTRIB_CODE, PHONE_DISTRIB) VALUES (7, 'Альфа', 'A7', '123')"));
    auto call = [this](const char* name, QList<QVariant> args) { return reports->frxPrintMenuUserFunction(u(name), args); };
    // Both the function name and the column name are given in another case here, and both must
    // still be found.
    EXPECT_EQ(call("getdistribdata", {7, QStringLiteral("phone_distrib")})->toString(), QStringLiteral("123"));
    // An unknown column, and below it an unknown ID, yield an empty string. That differs from an
    // unknown function, which yields no value at all.
    EXPECT_EQ(call("GetDistribData", {7, QStringLiteral("NO_SUCH_COLUMN")})->toString(), QString());
    EXPECT_EQ(call("GetDistribData", {8, QStringLiteral("NAME_DISTRIB")})->toString(), QString());
    EXPECT_EQ(call("AnsiToUTF8", {u("Текст")})->toString(), u("Текст"));
    EXPECT_EQ(call("HttpPostFileForm", {})->toString(), QString());
    EXPECT_FALSE(call("NoSuchFunction", {}));

    kit::ui::ScriptedPrompt prompt;
    // The answers are used in order: the first dialog is cancelled and gives back the proposed
    // report.xls, the second returns the chosen path instead of in.txt. The first argument of
    // SelectFile picks saving (true) or opening (false).
    prompt.cancelFile().answerFile(QStringLiteral("/tmp/chosen.txt"));
    EXPECT_EQ(call("SelectFile", {true, QStringLiteral("report.xls")})->toString(), QStringLiteral("report.xls"));
    EXPECT_EQ(call("SelectFile", {false, QStringLiteral("in.txt")})->toString(), QStringLiteral("/tmp/chosen.txt"));
    ASSERT_EQ(prompt.log().size(), 2);
    EXPECT_EQ(prompt.log()[0].caption, u("Выбор для сохранения"));
    EXPECT_EQ(prompt.log()[0].fileKind, kit::ui::FileDialogKind::Save);
    EXPECT_EQ(prompt.log()[1].caption, u("Выбор для открытия"));

    // Without the mail module the mail functions never report success.
    for (const char* f : {"SendMail", "CheckMail"}) {
        try {
            call(f, {true, true});
            ADD_FAILURE() << f << " must refuse";
        } catch (const kit::report::ReportError& e) {
            EXPECT_EQ(e.text(), ReportMailUnavailableText());
        }
    }
}

// Opening a template: the window's data and variables, the shared ones, the name itself for the
// rest; SortByColumns sorts the current report's main list both ways, in memory.
TEST_F(ReportServicesDb, OpenTemplatePreviewsTheWindowsDataAndSortByColumnsActsOnIt)
{
    dm->SaveParam(QStringLiteral("Params"), QStringLiteral("OrgName"), u("Аптека 5"));
    // The memo tries each source of a value in turn: the window, the shared settings, an unknown
    // name, then a function call that prints nothing itself. The signs pair with the columns by
    // position, so '+-' means NAME ascending and PRICE descending, putting Аспирин 20 before
    // Аспирин 12.
    writeTemplate(u("Товары_Остатки.fr3"),
                  templateXml(u("[Наименование отчета]|[Организация]|[Нечто]|[SortByColumns('NAME;PRICE', '+-')]"
                                "[Список товаров.\"NAME\"] [Список товаров.\"PRICE\"]")));
    GoodsWindow w;
    QMenu popup(&w);
    BuildPrintMenu(*dm, &w, &popup);
    ASSERT_EQ(captions(popup).first(), u("Остатки"));
    popup.actions().first()->trigger();
    kit::report::ReportPreview* preview = lastPreview();
    ASSERT_NE(preview, nullptr);
    EXPECT_EQ(preview->title(), u("Товары_Остатки"));
    // The sort runs before the first row's fields print: every row comes sorted, name
    // ascending, then price descending.
    const QString head = u("Остатки на складе|Аптека 5|Нечто|");
    EXPECT_EQ(preview->report().pageText(0).toStdString(),
              QStringList({head + u("Аспирин 20"), head + u("Аспирин 12"), head + u("Бинт 45"), head + u("Бинт 30")})
                  .join(QLatin1Char('\n'))
                  .toStdString());
    ASSERT_NE(reports->CurrentReport(), nullptr);
    // Reads the data set itself as well as the printed page, to show that the rows were really
    // reordered and not merely printed in another order.
    kit::report::DataSource* data = reports->CurrentReport()->firstDataSet();
    QStringList order;
    for (int r = 0; r < data->rowCount(); ++r)
        order << data->value(r, 0).toString() + QLatin1Char(' ') + data->value(r, 1).toString();
    EXPECT_EQ(order, (QStringList{u("Аспирин 20"), u("Аспирин 12"), u("Бинт 45"), u("Бинт 30")}));
}

TEST_F(ReportServicesDb, ATemplateThatFailsShowsWhyAndNoStalePreview)
{
    writeTemplate(u("Товары_Хороший.fr3"), templateXml(u("хороший")));
    writeTemplate(u("Товары_Сломанный.fr3"), "<TfrxReport><broken");
    GoodsWindow w;
    QMenu popup(&w);
    BuildPrintMenu(*dm, &w, &popup);
    // С comes before Х, so the broken template is action 0 although it was written second.
    ASSERT_EQ(captions(popup).mid(0, 2), (QStringList{u("Сломанный"), u("Хороший")}));
    // The good template is opened and closed first, so that there is an earlier preview which a
    // failed load could wrongly bring back.
    popup.actions()[1]->trigger();
    ASSERT_NE(lastPreview(), nullptr);
    lastPreview()->close();
    QApplication::processEvents();
    kit::ui::ScriptedPrompt prompt(true);
    popup.actions()[0]->trigger();
    EXPECT_EQ(lastPreview(), nullptr);
    ASSERT_EQ(prompt.log().size(), 1);
    EXPECT_TRUE(prompt.log()[0].text.contains(u("Товары_Сломанный.fr3"))) << prompt.log()[0].text.toStdString();
    // The failed load still replaces the current report: the object exists but holds no template,
    // rather than the good one from before.
    EXPECT_FALSE(reports->CurrentReport()->isLoaded());
}

TEST_F(ReportServicesDb, EditorGetsAnEmptyTemplateOfTheMainListWhenTheWindowHasNone)
{
    GoodsWindow w;
    QMenu popup(&w);
    BuildPrintMenu(*dm, &w, &popup);
    popup.actions().last()->trigger();   // "Редактор отчетов"
    // The made file is named after the caption and the main data set, joined by an underscore,
    // which is also why the menu later shows it as Список товаров.
    const QString made = QDir(programDir.path()).filePath(u("Forms/Товары_Список товаров.fr3"));
    EXPECT_EQ(edited, QStringList{made});
    // The designer lists the window's data, the shared variables and the report functions.
    ASSERT_EQ(designed.dataSets.size(), 1);
    EXPECT_EQ(designed.dataSets[0].first, u("Список товаров"));
    EXPECT_EQ(designed.dataSets[0].second, (QStringList{QStringLiteral("NAME"), QStringLiteral("PRICE")}));
    EXPECT_TRUE(designed.variables.contains(u("Организация")));
    // The index used below depends on the order of the function list; adding a function means
    // updating this count.
    ASSERT_EQ(designed.functions.size(), 9);
    EXPECT_EQ(designed.functions[2].category, u("Отчеты"));
    EXPECT_EQ(designed.functions[2].description, u("Сортировка набора данных по колонкам"));
    // Loads the made file afresh, to prove that it is a readable template and that its band refers
    // to the goods list.
    kit::report::Report r;
    r.loadFromFile(made);
    EXPECT_TRUE(r.loadWarnings().isEmpty());
    EXPECT_EQ(r.reportTemplate().datasetComponents.value(u("Список товаров")), u("Список товаров"));
    QApplication::processEvents();   // the menu is rebuilt once the click is over
    EXPECT_EQ(captions(popup).first(), u("Список товаров"));
    // With a template present, the editor opens the first one.
    popup.actions().last()->trigger();
    EXPECT_EQ(edited.size(), 2);
    EXPECT_EQ(edited.last(), made);
}

TEST_F(ReportServicesDb, CatalogueDownloadAsksBeforeOverwritingAndRefusesPaths)
{
    dm->ExecSQL(u("INSERT INTO TBL_FORMS_SCRIPTS (ID, TYPE_FORM, NAME_FS) VALUES (71, 1, 'Товары_Остатки')"));
    // The part after the caption prefix climbs out of the Forms folder; it is listed in the menu
    // like the others but must not reach the download.
    dm->ExecSQL(u("INSERT INTO TBL_FORMS_SCRIPTS (ID, TYPE_FORM, NAME_FS) VALUES (72, 1, 'Товары_../../Вне')"));
    GoodsWindow w;
    QMenu popup(&w);
    BuildPrintMenu(*dm, &w, &popup);
    // With no templates on disk the catalogue submenu is action 1. After one download the new
    // template takes the top place and moves it to 2.
    QMenu* ready = popup.actions()[1]->menu();
    ASSERT_NE(ready, nullptr);
    ASSERT_EQ(ready->actions().size(), 2);
    // Captures ready by reference, so the lookups after the menu is rebuilt search the new
    // submenu. The cast gives both returns the same type, which the lambda's deduction requires.
    auto item = [&ready](const QString& text) {
        for (QAction* a : ready->actions())
            if (a->text() == text) return a;
        return static_cast<QAction*>(nullptr);
    };
    ASSERT_NE(item(u("../../Вне")), nullptr);
    kit::ui::ScriptedPrompt prompt(true);
    item(u("../../Вне"))->trigger();   // no file name
    EXPECT_TRUE(downloads.isEmpty());
    EXPECT_EQ(prompt.log().last().text, u("Файл с отчетом не был загружен"));

    item(u("Остатки"))->trigger();
    EXPECT_EQ(downloads, QStringList{u("71 Товары_Остатки.fr3")});
    EXPECT_EQ(prompt.log().last().text, u("Файл с отчетом успешно загружен"));
    QApplication::processEvents();
    EXPECT_EQ(captions(popup).first(), u("Остатки"));

    // The rebuilt menu has a submenu of its own, so the earlier pointer must not be used again.
    ready = popup.actions()[2]->menu();
    // After No the question stays the last message and the count stays at 1; after Yes the same
    // click downloads again and makes it 2.
    prompt.answer(kit::ui::Button::No);
    item(u("Остатки"))->trigger();
    EXPECT_EQ(downloads.size(), 1);
    EXPECT_EQ(prompt.log().last().text, u("Отчет с таким именем уже существует. Перезаписать?"));
    prompt.answer(kit::ui::Button::Yes);
    item(u("Остатки"))->trigger();
    EXPECT_EQ(downloads.size(), 2);
}

// Printing without the preview (labels): the window's start hook runs, the printer dialog comes
// through the prompt service, and a cancelled dialog prints nothing.
TEST_F(ReportServicesDb, PrintingWithoutPreviewRunsTheStartHookAndHonoursTheDialog)
{
    struct Labels : GoodsWindow {
        int starts = 0;
        void ReportStarting(kit::report::Report&) override { ++starts; }
    } w;
    writeTemplate(u("Этикетка_Малая.fr3"), templateXml(u("[Список товаров.\"NAME\"]")));
    const QString file = QDir(programDir.path()).filePath(u("Forms/Этикетка_Малая.fr3"));
    kit::ui::ScriptedPrompt prompt(true);
    bool dialogShown = false;
    // Takes the place of the user in the printer dialog; rejecting it must make OutputTemplate
    // return false.
    prompt.drive([&dialogShown](QDialog& d) {
        dialogShown = true;
        d.reject();
    });
    // The flags turn the preview off and the dialog on. The second call below turns both off and
    // names a printer instead.
    EXPECT_FALSE(reports->OutputTemplate(&w, file, TemplateOutput{false, true, QString()}));
    EXPECT_TRUE(dialogShown);
    EXPECT_EQ(w.starts, 1);
    EXPECT_EQ(lastPreview(), nullptr);
    // A printer the system does not know is named in the error.
    EXPECT_FALSE(reports->OutputTemplate(&w, file, TemplateOutput{false, false, QStringLiteral("Нет такого")}));
    ASSERT_FALSE(prompt.log().isEmpty());
    EXPECT_TRUE(prompt.log().last().text.contains(u("Нет такого"))) << prompt.log().last().text.toStdString();
}


// Without a replacement the designer window itself opens, modal, on the window's template, with
// its data listed.
TEST_F(ReportServicesDb, TheDesignerOpensModalOnTheTemplate)
{
    writeTemplate(u("Товары_Остатки.fr3"), templateXml(u("[Список товаров.\"NAME\"]")));
    // openDesigner is left unset, which makes these services open the built-in designer, unlike
    // those of the fixture.
    ReportEnvironment env;
    env.dm = dm.get();
    TReportServices services(env);
    GoodsWindow w;
    kit::ui::ScriptedPrompt prompt(true);
    QString caption;
    // Starts at -1, so a designer that never opened cannot pass for one with no fields.
    int fields = -1;
    prompt.drive([&](QDialog& d) {
        auto* designer = qobject_cast<kit::report::ReportDesigner*>(&d);
        ASSERT_NE(designer, nullptr);
        caption = designer->windowTitle();
        // Walks from the first root to its first data set, whose children are the fields: NAME and
        // PRICE, hence 2.
        fields = designer->dataTree()->topLevelItem(0)->child(0)->childCount();
        d.reject();
    });
    services.DesignReport(&w);
    // Nothing pending means the scripted step was used, so a dialog really opened.
    EXPECT_EQ(prompt.pending(), 0);
    EXPECT_TRUE(caption.startsWith(u("Редактор отчетов - Товары_Остатки"))) << caption.toStdString();
    EXPECT_EQ(fields, 2);
}
