// What scripts written for the dialect rely on: number formats with sections, the string
// list's sorted and delimited forms, the routines and constants of its units, integer ranges
// and the errors of impossible arithmetic, routines nested in routines.
#include "kit/script/script.h"
#include "print_runner.h"

#include <gtest/gtest.h>

using namespace kit::script;
using kit::script::testing::runPrinting;

namespace {

// One script and the text it must print. The outputs suggest how to read a row: the pieces that
// separate Print calls produce are joined with '|', so an empty piece shows as two bars in a row,
// as in ".PDF||7|0" where a name without an extension gives an empty string.
struct Case {
    // Appears only in the failure message. The test itself is numbered by its row, so this text is
    // what leads from a red test back to the script.
    const char* name;
    // UTF-8 text of a whole program. The line breaks and doubled backslashes are C++ escapes, so
    // the script sees 'C:\a\b.txt' with single ones, and LastDelimiter finds the dot at its
    // one-based position 7.
    const char* program;
    // Pieces are compared as text, so decimals need a comma and booleans read True or False. A
    // thousands separator is typed here as a plain space and exchanged in the test body.
    const char* output;
};

// Some rows hinge on one value. -0.001 becomes zero at two decimals, so the zero section '-' is
// used, and without sections the result is 0,00 with no minus. -2.25 under '0.0' gives -2,3, the
// half going away from zero. In the list а,б,в a search for 'аа' returns False but still sets i to
// 1, the place where it would be inserted. In the nested Sum(4), Twice yields 2, 4, 6 and 8, which
// AddOne gathers in the outer Total as 20. A refused assignment leaves the old value, hence the
// last 255 of the Byte row.
const Case kCases[] = {
    // FormatFloat: positive;negative;zero sections, quoted text.
    {"negative section replaces the sign",
     "begin Print(FormatFloat('0.00;(0.00)', -3.456)); Print(FormatFloat('0.00;(0.00)', 3.456)); end.", "(3,46)|3,46"},
    {"zero section",
     "begin Print(FormatFloat('#,##0.00;-#,##0.00;ноль', 0)); Print(FormatFloat('#,##0.00;-#,##0.00;ноль', -1234.5)); end.",
     "ноль|-1 234,50"},
    {"a value that rounds to zero takes the zero section",
     "begin Print(FormatFloat('0.00;(0.00);-', -0.001)); Print(FormatFloat('0.00', -0.001)); end.", "-|0,00"},
    {"empty negative section falls back to the first with a sign",
     "begin Print(FormatFloat('0.0;;нет', -2.25)); Print(FormatFloat('0.0;;нет', 0)); end.", "-2,3|нет"},
    {"quoted text and semicolons inside quotes",
     "begin Print(FormatFloat('0.00 \"р.;\"', 5)); Print(FormatFloat('''Итого: ''0', 7)); end.", "5,00 р.;|Итого: 7"},
    // TStringList: sorted, duplicates, delimited text, find.
    {"sorted list keeps its order and ignores duplicates when asked",
     "var L: TStringList; i: Integer; begin L := TStringList.Create; L.Sorted := True; L.Duplicates := dupIgnore;\n"
     "L.Add('в'); L.Add('а'); Print(L.Add('б')); L.Add('а'); Print(L.CommaText); Print(L.Find('б', i)); Print(i);\n"
     "Print(L.Find('аа', i)); Print(i); Print(L.IndexOf('в')); L.Free; end.",
     "1|а,б,в|True|1|False|1|2"},
    {"duplicates refused as an error",
     "var L: TStringList; begin L := TStringList.Create; L.Sorted := True; L.Duplicates := dupError; L.Add('x');\n"
     "try L.Add('X'); except on E: Exception do Print(E.Message); end; Print(L.Count); L.Free; end.",
     "Список не допускает повторяющихся строк|1"},
    {"setting Sorted sorts; duplicates accepted by default",
     "var L: TStringList; begin L := TStringList.Create; L.CommaText := 'c,a,b,a'; L.Sorted := True; Print(L.CommaText);\n"
     "try L.Insert(0, 'z'); except on E: Exception do Print(E.Message); end; L.Free; end.",
     "a,a,b,c|Нельзя вставлять строки в отсортированный список"},
    {"delimited text with a delimiter, quotes and spaces",
     "var L: TStringList; begin L := TStringList.Create; L.Delimiter := ';'; L.DelimitedText := 'a;\"b;c\";d e';\n"
     "Print(L.Count); Print(L[1]); Print(L[3]); L.Clear; L.Add('x y'); L.Add('z'); Print(L.DelimitedText);\n"
     "L.StrictDelimiter := True; L.DelimitedText := 'd e;f'; Print(L.Count); Print(L[0]); L.Free; end.",
     "4|b;c|e|\"x y\";z|2|d e"},
    {"names and values",
     "var L: TStringList; begin L := TStringList.Create; L.Add('код=12'); L.Values['имя'] := 'Аспирин'; Print(L.Names[1]);\n"
     "Print(L.Values['КОД']); L.Values['код'] := ''; Print(L.Count); Print(L.Text); L.Free; end.",
     "имя|12|1|имя=Аспирин\r\n"},
    // Routines and constants.
    {"High and Low of types, MaxInt",
     "begin Print(High(Integer)); Print(Low(Integer)); Print(High(Byte)); Print(High(Word)); Print(Low(ShortInt));\n"
     "Print(High(Int64)); Print(MaxInt); Print(High(Boolean)); Print(Ord(High(Char))); end.",
     "2147483647|-2147483648|255|65535|-128|9223372036854775807|2147483647|True|255"},
    {"Succ and Pred",
     "var c: Char; begin Print(Succ(4)); Print(Pred(4)); c := Succ('a'); Print(c); Print(Pred('b')); end.", "5|3|b|a"},
    {"file names and delimiters",
     "begin Print(ExtractFileExt('C:\\Отчеты\\итог.v2.PDF')); Print(ExtractFileExt('без_расширения'));\n"
     "Print(LastDelimiter('\\.', 'C:\\a\\b.txt')); Print(LastDelimiter(';', 'abc')); end.",
     ".PDF||7|0"},
    {"SameValue with and without an epsilon",
     "begin Print(SameValue(0.1 + 0.2, 0.3)); Print(SameValue(1.0, 1.05)); Print(SameValue(1.0, 1.05, 0.1)); end.",
     "True|False|True"},
    {"UTF8Encode and UTF8Decode round trip",
     "var s: string; begin s := UTF8Encode('Аб'); Print(Length(s)); Print(UTF8Decode(s)); Print(UTF8Decode('abc')); end.",
     "4|Аб|abc"},
    {"Free inside with",
     "begin with TStringList.Create do begin Add('x'); Print(Count); Free; end; Print('ok'); end.", "1|ok"},
    // Integers and arithmetic errors.
    {"Integer holds 32 bits, Int64 more",
     "var i: Integer; j: Int64; begin j := 2147483647; j := j + 1; Print(j); i := 2147483647;\n"
     "try i := i + 1; except on E: Exception do Print(E.Message); end; Print(i); end.",
     "2147483648|Значение 2147483648 вне диапазона типа Integer|2147483647"},
    {"narrow integer types are range checked",
     "var b: Byte; w: Word; begin b := 255; try b := b + 1; except on E: Exception do Print(E.Message); end;\n"
     "try w := -1; except on E: Exception do Print(E.Message); end; Print(b); end.",
     "Значение 256 вне диапазона типа Byte|Значение -1 вне диапазона типа Word|255"},
    {"a routine's Integer parameter and result are range checked",
     "function F(N: Integer): Integer; begin Result := N * 2; end;\n"
     "begin try Print(F(1500000000)); except on E: Exception do Print(E.Message); end; end.",
     "Значение 3000000000 вне диапазона типа Integer"},
    {"StrToInt is 32-bit, StrToInt64 is not",
     "begin try Print(StrToInt('99999999999')); except on E: Exception do Print(E.Message); end;\n"
     "Print(StrToInt64('99999999999')); Print(StrToIntDef('99999999999', 7)); Print(StrToInt(' -12 ')); end.",
     "'99999999999' не является целым числом|99999999999|7|-12"},
    {"impossible arithmetic raises",
     "begin try Print(Sqrt(-1)); except on E: Exception do Print(E.Message); end;\n"
     "try Print(Ln(0)); except on E: Exception do Print(E.Message); end; Print(Sqrt(2.25)); end.",
     "Неверная операция с плавающей точкой|Неверная операция с плавающей точкой|1,5"},
    // Nested routines.
    {"a routine nested in a routine sees the outer locals and parameters",
     "function Sum(N: Integer): Integer;\n"
     "var Total: Integer;\n"
     "  procedure AddOne(K: Integer); begin Total := Total + K; end;\n"
     "  function Twice(K: Integer): Integer; begin Result := K * 2 + N - N; end;\n"
     "var i: Integer;\n"
     "begin Total := 0; for i := 1 to N do AddOne(Twice(i)); Result := Total; end;\n"
     "begin Print(Sum(4)); end.",
     "20"},
    {"nested routines recurse and reach two levels out",
     "procedure Outer(Prefix: string);\n"
     "var Depth: Integer;\n"
     "  procedure Walk(Level: Integer);\n"
     "    procedure Say; begin Print(Prefix + IntToStr(Level) + '/' + IntToStr(Depth)); end;\n"
     "  begin Depth := Depth + 1; Say; if Level < 3 then Walk(Level + 1); end;\n"
     "begin Depth := 0; Walk(1); end;\n"
     "begin Outer('L'); end.",
     "L1/1|L2/2|L3/3"},
    {"nested routine's own locals are its own in each call",
     "procedure P;\n"
     "  function Fact(K: Integer): Integer; var M: Integer; begin M := K; if K <= 1 then Result := 1 else Result := M * Fact(K - 1); end;\n"
     "begin Print(Fact(5)); end;\n"
     "begin P; end.",
     "120"},
};

// Holds no state; it only gives the test body GetParam and lends its name to the suite.
class Dialect : public ::testing::TestWithParam<Case> {};

// Runs once per row as a test of its own, so a failing program does not keep the others from being
// checked.
TEST_P(Dialect, PrintsExpectedOutput)
{
    // A reference is enough, since the framework keeps the parameter alive while the test runs.
    // The pointers inside it lead to string literals, which live as long as the program.
    const Case& c = GetParam();
    // FormatFloat groups thousands with a no-break space (U+00A0), which looks just like a plain
    // one in the table, so the expected text is patched here. Only a space followed by 234 is
    // exchanged, which fits "-1 234,50" and leaves the ordinary spaces of the messages alone. A
    // new row with other digits after the separator, say 1 500,00, would need its own replacement.
    // Both sides become std::string so that a mismatch is printed as readable text.
    EXPECT_EQ(runPrinting(QString::fromUtf8(c.program)).toStdString(),
              QString::fromUtf8(c.output).replace(QStringLiteral(" 234"), QStringLiteral("\u00A0234")).toStdString())
        << c.name;
}

// ValuesIn copies the rows and numbers the tests by position, from
// Programs/Dialect.PrintsExpectedOutput/0 on. A row inserted in the middle shifts the numbers of
// those after it, which matters to anyone filtering by test name.
INSTANTIATE_TEST_SUITE_P(Programs, Dialect, ::testing::ValuesIn(kCases));

// Q is called twice in the program: inside P, where it is declared, and from the main block. Only
// the second call may be refused, and the position check is what tells the two apart.
TEST(DialectNames, NestedRoutinesAreNotVisibleOutside)
{
    Script s;
    // compile reports failure through its return value and leaves the details in the Script, where
    // the next two checks read them.
    EXPECT_FALSE(s.compile(QStringLiteral("procedure P;\n  procedure Q; begin end;\nbegin Q; end;\nbegin Q; end.")));
    // Only the start is compared, so text following the identifier does not matter.
    EXPECT_TRUE(s.errorMessage().startsWith(QStringLiteral("Неизвестный идентификатор 'Q'"))) << s.errorMessage().toStdString();
    EXPECT_EQ(s.errorPosition(), QStringLiteral("4:7"));
}

// Appending to a string in a loop grows the string in place: two million appends finish well
// within the step budget of a hook. Quadratic copying would take minutes here.
TEST(DialectStrings, AppendingInALoopStaysLinear)
{
    // The first loop appends one character at a time, giving 2000000. The second appends two
    // pieces in one expression, a digit and a semicolon, so 300000 rounds make 600000 characters.
    // Copy then checks the content as well as the length: i mod 10 for 1, 2 and 3 gives "1;2;3;".
    EXPECT_EQ(runPrinting(QStringLiteral(
                  "var s: string; i: Integer; begin s := ''; for i := 1 to 2000000 do s := s + 'x'; Print(Length(s));\n"
                  "s := ''; for i := 1 to 300000 do s := s + IntToStr(i mod 10) + ';'; Print(Length(s)); Print(Copy(s, 1, 6)); end.")),
              QStringLiteral("2000000|600000|1;2;3;"));
}

} // namespace
