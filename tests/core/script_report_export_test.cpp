// Scripts export reports: a template of the Forms folder with a dataset of the script, in a
// format the script names; an unknown format or template is an error the script catches.
#include "core/ScriptBindings.h"
#include "core/ScriptReportExport.h"

#include "../db/proc_fixture.h"
#include "../kit/report/fr3_builder.h"
#include "kit/text/codepage.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Runs one script end to end and checks both the file it leaves and the messages it catches. The
// test writes a template into a temporary Forms folder, then offers the script an export function,
// a dataset and a way to report back. The script exports once with success and twice with an
// error, and joins the three outcomes with bars into one string. The C++ side splits that string
// and then compares the exported text. The hooks must be filled before the export function is
// registered with them.
QString u(const char* s) { return QString::fromUtf8(s); }

class ScriptReportExportTest : public proctest::DbTest {};

} // namespace

TEST_F(ScriptReportExportTest, AScriptExportsATemplateWithItsDataSet)
{
    QTemporaryDir dir;
    QDir(dir.path()).mkpath(QStringLiteral("Forms"));
    {
        // The inner block closes the template when f leaves scope, so its bytes are on disk before
        // the script opens it.
        QFile f(QDir(dir.path()).filePath(u("Forms/Остатки.fr3")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // One master band bound to the dataset holds three memos: two dataset fields and one
        // variable. The band repeats for each row, so two rows give two lines of three columns.
        f.write(fr3::report(fr3::band(QStringLiteral("TfrxMasterData"), QStringLiteral("MD"), 0, 10, QStringLiteral("DataSet=\"Товары\""),
                                      fr3::memo(QStringLiteral("N"), 0, 0, 80, 10, u("[Товары.\"NAME\"]")) +
                                          fr3::memo(QStringLiteral("Q"), 80, 0, 20, 10, u("[Товары.\"QNT\"]")) +
                                          fr3::memo(QStringLiteral("A"), 100, 0, 60, 10, u("[Аптека]"))),
                            {u("Товары")}));
    }
    kit::script::GlobalUnit unit(&programScriptUnit());
    ScriptReportExportHooks hooks;
    hooks.formsFolder = [&dir] { return QDir(dir.path()).filePath(QStringLiteral("Forms")); };
    // Answers the one name the template asks for; returning nullopt leaves other names to be
    // resolved elsewhere.
    hooks.bind = [](kit::report::Report& r) {
        r.addVariableHandler([](const QString& name) -> std::optional<QVariant> {
            if (name == u("Аптека")) return u("Аптека №1");
            return std::nullopt;
        });
    };
    RegisterReportExportFunction(unit, hooks);
    // The query sits in a callback, so it runs on the fixture's transaction when the dataset asks
    // for rows. The names are not sorted, so the export must keep the order of the query.
    unit.addFunction(QStringLiteral("function Goods: TDataSet"), [this](kit::script::Args&) {
        return kit::script::Value(std::shared_ptr<kit::script::Object>(makeScriptDataSet([this] {
            return kit::fb::query(*tr, QStringLiteral("SELECT CAST('Йод' AS VARCHAR(20)) AS NAME, 3 AS QNT FROM RDB$DATABASE "
                                                      "UNION ALL SELECT CAST('Бинт' AS VARCHAR(20)), 12 FROM RDB$DATABASE"));
        })));
    });
    QString said;
    unit.addFunction(QStringLiteral("procedure Say(S: string)"), [&said](kit::script::Args& a) {
        said = a.str(0);
        return kit::script::Value();
    });
    const QString out = dir.filePath(QStringLiteral("out.csv"));
    kit::script::Script s(&unit);
    // The first call passes a dataset and its name in the template; the two failing calls leave
    // both out, so those arguments are optional. Each failure has its own try, so the second error
    // does not hide the third.
    ASSERT_TRUE(s.compile(u("var ok: Boolean; msg: string;\n"
                           "begin\n  ok := ExportReport('Остатки.fr3', 'csv', '") + out + u("', Goods, 'Товары');\n"
                           "  if ok then msg := 'ok';\n"
                           "  try ExportReport('Остатки.fr3', 'doc', 'x'); except on E: Exception do msg := msg + '|' + E.Message; end;\n"
                           "  try ExportReport('Нет.fr3', 'pdf', 'x'); except on E: Exception do msg := msg + '|' + E.Message; end;\n"
                           "  Say(msg);\nend.")))
        << s.errorMessage().toStdString();
    s.run();
    const QStringList parts = said.split(QLatin1Char('|'));
    // Must be an assertion: parts[1] and parts[2] are indexed below.
    ASSERT_EQ(parts.size(), 3) << said.toStdString();
    EXPECT_EQ(parts[0], QStringLiteral("ok"));
    EXPECT_EQ(parts[1], u("Неизвестный формат экспорта \"doc\""));
    EXPECT_TRUE(parts[2].contains(u("Нет.fr3"))) << parts[2].toStdString();
    QFile f(out);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The csv is Windows-1251 with semicolons and CRLF after each row, the last one included, and
    // has no heading line.
    EXPECT_EQ(kit::fromCp1251(f.readAll()), u("Йод;3;Аптека №1\r\nБинт;12;Аптека №1\r\n"));
}
