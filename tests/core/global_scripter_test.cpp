// The global script module on a real database: start-up's module, the hooks, script text
// runs, script datasets.
#include "test_paths.h"
#include "startup_fixture.h"

#include "core/GlobalScripter.h"
#include "kit/text/codepage.h"

#include <QElapsedTimer>
#include <QFile>

namespace {

using startuptest::DataModuleTest;

// Each test works on a database and a program folder of its own fixture. A test usually writes
// Scripts/Global.pas first and then builds a TGlobalScripter, because the constructor already
// loads and compiles the module. Results come back through messages, or through a file that the
// script writes.
class GlobalScripterTest : public DataModuleTest {
protected:
    // Replaces the whole module file, stored as UTF-8. The ASSERT inside ends just this helper,
    // not the calling test, when the file cannot be opened.
    void writeModule(const QString& text)
    {
        QDir(programDir.path()).mkpath(QStringLiteral("Scripts"));
        QFile f(modulePath());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text.toUtf8());
    }
    QString modulePath() const { return QDir(programDir.path()).filePath(QStringLiteral("Scripts/Global.pas")); }
    QString readFile(const QString& name) const
    {
        QFile f(QDir(programDir.path()).filePath(name));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QStringLiteral("<none>");
    }
    // Writes a procedure's argument and live names to out.txt in the program folder.
    QString recorder(const QString& procedure) const
    {
        // Both values go into one arg call, which fills the two %1 and the %2 in a single pass, so
        // a percent sign in the folder's path is not taken for another placeholder.
        return QStringLiteral("procedure %1(V: Integer); var L: TStringList; begin L := TStringList.Create; "
                              "L.Add('%1 ' + IntToStr(V)); L.SaveToFile('%2'); L.Free; end;\n")
            .arg(procedure, QDir(programDir.path()).filePath(QStringLiteral("out.txt")));
    }
    // Sends script messages to the messages list instead of a window and bounds hooks by a step
    // count, so that an endless hook ends after 200000 steps. The callback keeps a pointer to the
    // fixture, which outlives the scripters that the tests create locally.
    TGlobalScripter::Host quietHost()
    {
        TGlobalScripter::Host h;
        h.showMessage = [this](const QString& t) { messages << t; };
        h.hookStepLimit = 200000;
        return h;
    }
    // Collects texts in the order they were shown, from the module, its hooks and separate script
    // texts alike; tests compare the whole list, so an extra message fails them too.
    QStringList messages;
};

TEST_F(GlobalScripterTest, WithoutModuleFileBothHooksDoNothing)
{
    connect();
    // No module was written, so the path names a file that does not exist. The constructor must
    // accept that and still leave a compiled script behind, on which the hooks find nothing to
    // call.
    TGlobalScripter g(*dm, modulePath(), quietHost());
    EXPECT_NO_THROW(g.RunScriptHook(QStringLiteral("OnSaveOrder"), 0));
    EXPECT_NO_THROW(g.RunScriptHook(QStringLiteral("OnAfterLoadInvoice"), 5));
    EXPECT_TRUE(g.script().compiled());
}

TEST_F(GlobalScripterTest, OnlyTheTwoHooksInTheirExactCaseAreCalled)
{
    connect();
    // The module really contains OnBeforeLoadInvoice, so the missing out.txt shows that the hook
    // call is turned down by name, not for want of a procedure.
    writeModule(recorder(QStringLiteral("OnSaveOrder")) + recorder(QStringLiteral("OnBeforeLoadInvoice")) +
                QStringLiteral("begin end."));
    TGlobalScripter g(*dm, modulePath(), quietHost());
    g.RunScriptHook(QStringLiteral("onsaveorder"), 1);
    g.RunScriptHook(QStringLiteral("OnBeforeLoadInvoice"), 2);
    EXPECT_EQ(readFile(QStringLiteral("out.txt")), QStringLiteral("<none>"));
    // runProcedure calls the procedure directly, which proves that the recorder works and that the
    // earlier silence came from RunScriptHook. SaveToFile ends the line with CR LF.
    g.runProcedure(QStringLiteral("OnSaveOrder"), 7);
    EXPECT_EQ(readFile(QStringLiteral("out.txt")), QStringLiteral("OnSaveOrder 7\r\n"));
}

TEST_F(GlobalScripterTest, CompileErrorOfTheModuleNamesItsPosition)
{
    connect();
    // Foo stands on the second line after two spaces, hence the position 2:3 in the expected text;
    // lines and columns both count from 1.
    writeModule(QStringLiteral("begin\n  Foo;\nend."));
    try {
        TGlobalScripter g(*dm, modulePath(), quietHost());
        FAIL() << "no compile error";
    } catch (const std::exception& e) {
        EXPECT_EQ(QString::fromUtf8(e.what()),
                  QStringLiteral("Ошибка при компилировании глобального модуля: Неизвестный идентификатор 'Foo'\r\nСтрока:2:3"));
    }
}

TEST_F(GlobalScripterTest, HookErrorIsReportedAndTheModuleReloadedWithFreshUserNames)
{
    connect();
    dm->UserID = 3;
    dm->UserName = QStringLiteral("Иванова");
    // The message comes before the loop, so the call with 1 still reports its count before it is
    // stopped. Calls is a variable of the module and keeps its value between hooks until the
    // module is loaded again.
    writeModule(QStringLiteral("var Calls: Integer;\n"
                               "procedure OnSaveOrder(V: Integer); begin Calls := Calls + 1; ShowMessage(UserName + ' ' + IntToStr(UserID) + ' ' + IntToStr(Calls));\n"
                               "  if V = 1 then while True do ; end;\nbegin end."));
    TGlobalScripter g(*dm, modulePath(), quietHost());
    // The three calls show counts 1, 2 and 1: the first two share one loaded module, the second
    // ends in the step limit, and the third runs in the reloaded one.
    g.RunScriptHook(QStringLiteral("OnSaveOrder"), 0);
    try {
        g.RunScriptHook(QStringLiteral("OnSaveOrder"), 1);
        FAIL() << "the endless hook was not stopped";
    } catch (const std::exception& e) {
        EXPECT_TRUE(QString::fromUtf8(e.what()).startsWith(QStringLiteral("Выполнение сценария прервано")));
    }
    // Changed after the failed hook, by which time the module has been prepared again, so the next
    // message still carries the earlier name.
    dm->UserName = QStringLiteral("Петров");
    g.RunScriptHook(QStringLiteral("OnSaveOrder"), 0);
    // The reload after the error started the module's variables anew; the user names are those
    // of that preparation, not read live.
    EXPECT_EQ(messages, (QStringList{QStringLiteral("Иванова 3 1"), QStringLiteral("Иванова 3 2"), QStringLiteral("Иванова 3 1")}));
}

TEST_F(GlobalScripterTest, ScriptTextRunsOnceAndDatasetsAreFreedWhenTheRunEnds)
{
    connect();
    // The doubled quote is SQL's way of writing one, so the stored name is Фарм'опт, and the
    // script must return it with a single quote.
    exec(QStringLiteral("INSERT INTO TBL_DISTRIBS (ID, DISTRIB_CODE, NAME_DISTRIB, SERVER_ID) VALUES (7, 'D7', 'Фарм''опт', 70)"));
    exec(QStringLiteral("INSERT INTO TBL_ZAKAZ_TOVARS (ID, ZAKAZ_ID, DISTRIB_ID, TOVAR_ID, FABR_ID, POINT_ID, COUNT_ZAKAZ, "
                        "PRICE_ZAKAZ) VALUES (1, 0, 7, 1, 1, 1, 3, 19.99)"));
    // The module's main block fills Kept while the scripter is being built. That run is over
    // before any hook starts, so the hook reads a dataset that has already been released.
    writeModule(QStringLiteral("var Kept: TDataSet;\nprocedure OnSaveOrder(V: Integer); begin ShowMessage(IntToStr(Kept.RecordCount)); end;\n"
                               "begin Kept := GetOrderByID(0); end."));
    TGlobalScripter g(*dm, modulePath(), quietHost());
    // Covers reading fields, walking to Eof and a second Free on the same variable, which must do
    // no harm. With the one row, S becomes the name, 3 and 19,99 with a decimal comma, and
    // RecordCount adds the final 1.
    g.RunScriptText(QStringLiteral(
        "var D: TDataSet; S: string; begin D := GetOrderByID(0); while not D.Eof do begin\n"
        "S := S + D.FieldByName('DISTRIB').AsString + ';' + D.FieldByName('QNT').AsString + ';' + FloatToStr(D.FieldByName('PRICE').AsFloat);\n"
        "D.Next; end; ShowMessage(S + ';' + IntToStr(D.RecordCount)); D.Free; D.Free; end."));
    EXPECT_EQ(messages, QStringList{QStringLiteral("Фарм'опт;3;19,99;1")});
    // The module's dataset was asked for by the module's own run, which has ended.
    EXPECT_THROW(g.RunScriptHook(QStringLiteral("OnSaveOrder"), 0), std::exception);
}

TEST_F(GlobalScripterTest, ScriptTextCannotStartWhileAScriptWaitsInAMessageBox)
{
    connect();
    TGlobalScripter::Host h = quietHost();
    // The callback has to exist before the scripter that it calls, so it reaches the scripter
    // through this pointer, which is set before the first script text runs.
    TGlobalScripter* self = nullptr;
    QString nested;
    h.showMessage = [&](const QString& t) {
        messages << t;
        // The user starts another script icon while the message box is open.
        try {
            // The refusal is caught inside the callback. If it escaped, it would pass into the
            // waiting outer script, whose second message, "first!", shows that its variables and
            // its run survived the attempt.
            self->RunScriptText(QStringLiteral("begin ShowMessage('second'); end."));
        } catch (const std::exception& e) {
            nested = QString::fromUtf8(e.what());
        }
    };
    TGlobalScripter g(*dm, modulePath(), h);
    self = &g;
    g.RunScriptText(QStringLiteral("var S: string; begin S := 'first'; ShowMessage(S); ShowMessage(S + '!'); end."));
    EXPECT_EQ(messages, (QStringList{QStringLiteral("first"), QStringLiteral("first!")}));
    EXPECT_EQ(nested, QStringLiteral("Сценарий уже выполняется"));
}

TEST_F(GlobalScripterTest, DemoModuleWritesTheCurrentOrderIntoTmp)
{
    connect();
    exec(QStringLiteral("INSERT INTO TBL_DISTRIBS (ID, DISTRIB_CODE, NAME_DISTRIB, SERVER_ID) VALUES (7, 'D7', 'Фармопт', 70)"));
    // Two order rows that differ only in their key; the file is expected to hold one line for each
    // after its first line.
    for (int id : {1, 2})
        exec(QStringLiteral("INSERT INTO TBL_ZAKAZ_TOVARS (ID, ZAKAZ_ID, DISTRIB_ID, TOVAR_ID, FABR_ID, POINT_ID, COUNT_ZAKAZ, "
                            "PRICE_ZAKAZ) VALUES (:ID, 0, 7, 1, 1, 1, 2, 10.5)"),
             {{QStringLiteral("ID"), kit::fb::Value(id)}});
    QFile demo((testpaths::dataDir() + QStringLiteral("/../../tools/sample-data/demo/Global.pas")));
    ASSERT_TRUE(demo.open(QIODevice::ReadOnly));
    writeModule(QString::fromUtf8(demo.readAll()));
    QDir(programDir.path()).mkpath(QStringLiteral("Tmp"));
    // The module writes into Tmp/ of the current folder: the demonstration runs in the program's.
    const QString saved = QDir::currentPath();
    // The current folder belongs to the whole process. It is put back right after the hook, before
    // the ASSERT checks below, which can leave the test early.
    QDir::setCurrent(programDir.path());
    TGlobalScripter g(*dm, modulePath(), quietHost());
    g.RunScriptHook(QStringLiteral("OnSaveOrder"), 0);
    QDir::setCurrent(saved);
    const QStringList files = QDir(programDir.filePath(QStringLiteral("Tmp"))).entryList(QDir::Files);
    ASSERT_EQ(files.size(), 1);
    QFile out(programDir.filePath(QStringLiteral("Tmp/") + files[0]));
    ASSERT_TRUE(out.open(QIODevice::ReadOnly));
    // The file is in code page 1251 with CR LF line ends; skipping empty parts drops the piece
    // after the last line end, which would otherwise count as a fourth line.
    const QStringList lines = kit::fromCp1251(out.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[1].section(QLatin1Char(';'), 0, 0), QStringLiteral("Фармопт"));
    // A section from field 5 without an end takes everything to the end of the line, so this also
    // checks that the price is the last field. The stored 10.5 is written with two decimals and a
    // comma.
    EXPECT_EQ(lines[1].section(QLatin1Char(';'), 5), QStringLiteral("10,50"));
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].endsWith(QStringLiteral("строк: 2"))) << messages[0].toStdString();
}

TEST_F(GlobalScripterTest, ScriptTextErrorsAreThrownAndTheModuleStillWorks)
{
    connect();
    writeModule(QStringLiteral("procedure OnSaveOrder(V: Integer); begin ShowMessage('ok'); end; begin end."));
    TGlobalScripter g(*dm, modulePath(), quietHost());
    // The first text fails while compiling, on an unknown name, and the second while running, on
    // its own exception. Neither may disturb the module, which the hook below checks.
    EXPECT_THROW(g.RunScriptText(QStringLiteral("begin Undefined; end.")), std::exception);
    EXPECT_THROW(g.RunScriptText(QStringLiteral("begin raise Exception.Create('x'); end.")), std::exception);
    g.RunScriptHook(QStringLiteral("OnSaveOrder"), 0);
    EXPECT_EQ(messages, QStringList{QStringLiteral("ok")});
}

TEST_F(GlobalScripterTest, DbaseClassRegisteredLikeTheWriterIsUsableFromScripts)
{
    // A stand-in with the members the dBase writer registers: constants, methods and RecNo.
    struct Dbf : kit::script::Object {
        using Object::Object;
        QStringList calls;
        // Kept in the script object itself and returned by RecNo. It is 0 until SetFieldData sets
        // it, so the 1 shown at the end proves that both methods received the same object.
        int rec = 0;
    };
    // A static variable can be used in lambdas that capture nothing, as the method bodies below
    // do. It is pointed at calls before any script runs.
    static QStringList* log = nullptr;
    QStringList calls;
    log = &calls;
    kit::script::GlobalUnit unit(&programScriptUnit());
    const char* names[] = {"bfBoolean", "bfDate", "bfFloat", "bfNumber", "bfString", "bfUnkown"};
    // Each constant gets its position as its value, so bfString is 4; that is the 4 in the
    // expected "NAME/4/40/0".
    for (int i = 0; i < 6; ++i)
        unit.addConstant(QString::fromLatin1(names[i]), kit::script::Value(i));
    auto& dbf = unit.addClass(QStringLiteral("TDBF"), QStringLiteral("TComponent"));
    dbf.setConstructor([](const kit::script::ClassInfo& c, kit::script::Args&) { return std::make_shared<Dbf>(&c); });
    // The methods without parameters share one body that records the declaration's text after the
    // first space, so "procedure Append" is logged as Append. Capturing m by value is enough,
    // since it points to a string literal that outlives the loop.
    for (const char* m : {"procedure CreateTable", "procedure Append", "procedure Post", "procedure Open", "procedure Close"})
        dbf.addMethod(QString::fromLatin1(m), [m](kit::script::Object&, kit::script::Args&) {
            log->append(QString::fromLatin1(m).section(QLatin1Char(' '), 1));
            return kit::script::Value(0);
        });
    dbf.addMethod(QStringLiteral("procedure AddFieldDefs(FldName: String; FldType: Integer; FldSize, FldPrecision: Byte)"),
                  [](kit::script::Object&, kit::script::Args& a) {
                      log->append(QStringLiteral("%1/%2/%3/%4").arg(a.str(0)).arg(a.integer(1)).arg(a.integer(2)).arg(a.integer(3)));
                      return kit::script::Value(0);
                  });
    dbf.addMethod(QStringLiteral("procedure SetFieldData(FieldNo: Integer; Data: String)"),
                  [](kit::script::Object& o, kit::script::Args& a) {
                      static_cast<Dbf&>(o).rec = 1;
                      log->append(QStringLiteral("%1=%2").arg(a.integer(0)).arg(a.str(1)));
                      return kit::script::Value(0);
                  });
    dbf.addMethod(QStringLiteral("function RecNo: Integer"),
                  [](kit::script::Object& o, kit::script::Args&) { return kit::script::Value(static_cast<Dbf&>(o).rec); });
    kit::script::Script s(&unit);
    ASSERT_TRUE(s.compile(QStringLiteral(
        "var T: TDBF; begin T := TDBF.Create(nil); T.AddFieldDefs('NAME', bfString, 40, 0); T.CreateTable; T.Open;\n"
        "T.Append; T.SetFieldData(1, 'Аспирин'); T.Post; ShowMessage(IntToStr(T.RecNo)); T.Close; T.Free; end.")))
        << s.errorMessage().toStdString();
    QStringList shown;
    // Set on the script's own environment between compile and run, because no TGlobalScripter and
    // therefore no Host takes part here.
    s.environment().showMessage = [&](const QString& t) { shown << t; };
    s.run();
    // Creating, freeing and RecNo are not logged, so seven entries remain, in the order in which
    // the script made its calls.
    EXPECT_EQ(calls, (QStringList{QStringLiteral("NAME/4/40/0"), QStringLiteral("CreateTable"), QStringLiteral("Open"),
                                  QStringLiteral("Append"), QStringLiteral("1=Аспирин"), QStringLiteral("Post"),
                                  QStringLiteral("Close")}));
    EXPECT_EQ(shown, QStringList{QStringLiteral("1")});
}

} // namespace

// A hook runs on the window's thread: one that does not end is stopped after the seconds of the
// setting Scripts/ScriptTimeLimit (default 5), exception handlers or not, and the module is
// reloaded for the next hook.
TEST_F(GlobalScripterTest, AHookThatDoesNotEndStopsAfterTheSettingsSeconds)
{
    connect();
    EXPECT_EQ(ScriptTimeLimitMs(*dm), 5000);
    // The setting is in seconds and the result in milliseconds. Zero, negative and non-numeric
    // texts fall back to 5 seconds, while 100000 is cut to 600 seconds.
    const struct {
        const char* stored;
        std::int64_t ms;
    } settings[] = {{"1", 1000}, {"0", 5000}, {"-3", 5000}, {"abc", 5000}, {"100000", 600000}};
    for (const auto& s : settings) {
        dm->saveParam(QStringLiteral("Scripts"), QStringLiteral("ScriptTimeLimit"), QString::fromLatin1(s.stored));
        EXPECT_EQ(ScriptTimeLimitMs(*dm), s.ms) << s.stored;
    }
    // The loop left 100000 stored, which would let the endless hook run for ten minutes; one
    // second keeps the test short.
    dm->saveParam(QStringLiteral("Scripts"), QStringLiteral("ScriptTimeLimit"), QStringLiteral("1"));
    // The handler inside the loop swallows every ordinary exception, so the hook ends only if the
    // time limit cannot be caught by the script.
    writeModule(QStringLiteral("var N: Integer;\nprocedure OnSaveOrder(V: Integer);\nbegin\n"
                               "  while True do\n    try N := N + 1; except end;\nend;\nbegin end."));
    TGlobalScripter::Host host = quietHost();
    host.hookStepLimit = 0;   // only the clock stops it
    TGlobalScripter g(*dm, modulePath(), host);
    QElapsedTimer clock;
    clock.start();
    try {
        g.RunScriptHook(QStringLiteral("OnSaveOrder"), 0);
        FAIL() << "the hook was not stopped";
    } catch (const std::exception& e) {
        EXPECT_TRUE(QString::fromUtf8(e.what()).startsWith(kit::script::timeLimitText(1000))) << e.what();
    }
    // A wide margin for slow machines. Which limit applied is settled by the error text for 1000
    // ms, not by this measurement.
    EXPECT_LT(clock.elapsed(), 20000);
    EXPECT_TRUE(g.script().compiled());
}
