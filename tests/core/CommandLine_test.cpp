/*
 * Pins how command line arguments become name=value lines and how those lines are looked up and
 * changed. The tests build a CommandLineList from plain UTF-8 strings, mostly through args, and
 * compare what it gives back with literals. Two views of the same input are kept apart: the lines,
 * whose names are lower-cased, and the arguments exactly as given.
 */
#include "core/CommandLine.h"

#include <gtest/gtest.h>

namespace {

QString u(const char* utf8) { return QString::fromUtf8(utf8); }

QStringList args(std::initializer_list<const char*> list)
{
    QStringList out;
    for (const char* a : list)
        out.append(u(a));
    return out;
}

} // namespace

TEST(CommandLineList, NamesLowerCasedValuesKeepTheirCase)
{
    struct Case {
        std::initializer_list<const char*> arguments;
        std::initializer_list<const char*> lines;
    };
    // The name ends at the first "=", so "a=b=c" has the value "b=c". A bare word gets the value
    // 1, while "UserCode=" stays empty. Repeated names remain separate lines.
    const Case cases[] = {
        {{"DBName=/Data/X.fdb", "test"}, {"dbname=/Data/X.fdb", "test=1"}},
        {{"a=b=c"}, {"a=b=c"}},
        {{"UserPass=MasterKey", "UserCode="}, {"userpass=MasterKey", "usercode="}},
        {{"TEST", "Пароль=Ёлка"}, {"test=1", "пароль=Ёлка"}},
        {{"SelectDB=/Home/Bases/", "SELECTDB=1"}, {"selectdb=/Home/Bases/", "selectdb=1"}},
        {{}, {}},
    };
    for (const auto& c : cases) {
        const CommandLineList list(args(c.arguments));
        EXPECT_EQ(list.lines(), args(c.lines));
        EXPECT_EQ(list.arguments(), args(c.arguments));
    }
}

TEST(CommandLineList, LooksNamesUpWithoutRegardToCase)
{
    const CommandLineList list(args({"DBName=/Data/X.fdb", "test", "a=b=c", "UserCode=",
                                     "UserName=First", "username=Second", "Пароль=Ёлка"}));
    struct Case { const char* name; bool has; const char* value; };
    const Case cases[] = {
        {"DBName", true, "/Data/X.fdb"}, {"dbname", true, "/Data/X.fdb"}, {"DBNAME", true, "/Data/X.fdb"},
        {"Test", true, "1"}, {"a", true, "b=c"}, {"a=b", false, ""},
        {"UserCode", true, ""},           // present but empty
        {"UserName", true, "First"},      // the first of two wins
        {"ПАРОЛЬ", true, "Ёлка"},
        {"UserPass", false, ""}, {"", false, ""}, {"DBName ", false, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(list.has(u(c.name)), c.has) << c.name;
        EXPECT_EQ(list.value(u(c.name)), u(c.value)) << c.name;
    }
    // hasArgument compares whole arguments, ignoring case: "TEST" finds "test", but neither
    // "DBName=/Data/X.fdb" nor "test=1" counts as the bare word.
    EXPECT_TRUE(list.hasArgument(u("TEST")));
    EXPECT_FALSE(list.hasArgument(u("dbname")));
    EXPECT_FALSE(CommandLineList(args({"test=1"})).hasArgument(u("test")));
}

TEST(CommandLineList, SetValueReplacesOrAdds)
{
    CommandLineList list(args({"SelectDB=1", "DBName=/Data/X.fdb", "dbname=/Data/Y.fdb"}));
    // Two lines carry this name. The first, which value() reads, is replaced and the second is
    // left alone; an unknown name is appended at the end.
    list.setValue(u("DBNAME"), u("/Home/Pharmacy/Base Two.fdb"));
    EXPECT_EQ(list.value(u("DBName")), u("/Home/Pharmacy/Base Two.fdb"));
    list.setValue(u("UserName"), u("SYSDBA"));
    EXPECT_EQ(list.lines(), args({"selectdb=1", "dbname=/Home/Pharmacy/Base Two.fdb", "dbname=/Data/Y.fdb",
                                  "username=SYSDBA"}));
    EXPECT_TRUE(list.has(u("username")));
    // The arguments as given stay as they were.
    EXPECT_EQ(list.arguments(), args({"SelectDB=1", "DBName=/Data/X.fdb", "dbname=/Data/Y.fdb"}));
}

TEST(CommandLineList, BuildsFromArgvWithoutTheProgram)
{
    // The count of 3 includes the program path in argv[0], which must not turn into a line.
    const char* argv[] = {"/opt/velmora/velmora", "DBName=/Data/Ёлка.fdb", "test"};
    const auto list = CommandLineList::fromArgv(3, argv);
    EXPECT_EQ(list.lines(), args({"dbname=/Data/Ёлка.fdb", "test=1"}));
}
