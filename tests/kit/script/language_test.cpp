// The language: programs and what they print, compile errors and their positions.
#include "kit/script/script.h"
#include "print_runner.h"

#include <gtest/gtest.h>

using namespace kit::script;
using kit::script::testing::runPrinting;

namespace {

// A program and its expected pieces, joined with '|'. The unnamed namespace keeps this type apart
// from the Case of other test sources linked into the same binary.
struct Case {
    const char* name;
    const char* program;
    // A run-time error that the script does not catch ends the output as "error: " and the
    // message, as in the string index row. A caught one shows only what the handler prints.
    const char* output;
};

// The sums behind the less obvious rows: the downto loop skips 8 and stops at 3, so 10+9+7+6+5+4
// gives 41. Division truncates toward zero and mod takes the sign of the dividend, hence -3 and -1
// for -7 and 2, but 1 for 7 mod -2. Round sends 2.5 to 2 and 3.5 to 4, the even neighbours, while
// FormatFloat turns 2.345 into 2,35. In "x||7" the first bar is printed by the script itself and
// the second is the separator.
const Case kCases[] = {
    {"string indices and assignment",
     "var s: string; begin s := 'abc'; Print(s[1]); s[2] := 'X'; Print(s); Print(Length(s)); end.", "a|aXc|3"},
    {"string index out of range is an error", "var s: string; begin s := 'ab'; Print(s[3]); end.",
     "error: Индекс 3 вне границ строки"},
    {"div and mod of negatives truncate", "begin Print(-7 div 2); Print(-7 mod 2); Print(7 mod -2); end.", "-3|-1|1"},
    {"case with ranges, lists and else",
     "var i: Integer; begin for i := 0 to 6 do case i of 1..2: Print('a'); 3, 5: Print('b'); else Print('-'); end; end.",
     "-|a|a|b|-|b|-"},
    {"try-finally inside try-except runs both",
     "begin try try raise Exception.Create('boom'); finally Print('fin'); end; except on E: Exception do Print(E.Message); end; Print('after'); end.",
     "fin|boom|after"},
    {"run-time errors are catchable exceptions",
     "var a: Integer; begin a := 0; try Print(1 div a); except on E: Exception do Print(E.Message); end; end.",
     "Деление на ноль"},
    {"var parameters change the caller's variable",
     "procedure Twice(var X: Integer; Y: Integer); begin X := X * 2; Y := 0; end;\n"
     "var a, b: Integer; begin a := 21; b := 5; Twice(a, b); Print(a); Print(b); end.",
     "42|5"},
    {"currency is exact", "var c: Currency; begin c := 0.1; c := c + 0.2; Print(c = 0.3); Print(c); end.", "True|0,3"},
    {"Round rounds halves to even", "begin Print(Round(2.5)); Print(Round(3.5)); Print(Round(-2.5)); Print(Round(2.6)); end.",
     "2|4|-2|3"},
    {"reals print as their short text",
     "begin Print(FloatToStr(19.99)); Print(FloatToStr(0.1 + 0.2)); Print(FloatToStr(1E20)); Print(2.5); end.",
     "19,99|0,3|1E20|2,5"},
    {"functions, Result, Exit and recursion",
     "function F(N: Integer): Integer; begin if N <= 1 then begin Result := 1; Exit; end; Result := N * F(N - 1); end;\n"
     "begin Print(F(10)); end.",
     "3628800"},
    {"loops with break and continue",
     "var i, s: Integer; begin s := 0; for i := 10 downto 1 do begin if i = 8 then continue; if i = 3 then break; s := s + i; end; Print(s);\n"
     "i := 0; while True do begin Inc(i); if i > 4 then Break; end; Print(i); repeat Dec(i) until i = 0; Print(i); end.",
     "41|5|0"},
    {"static and dynamic arrays",
     "var a: array[1..3] of Integer; d: array of string; i: Integer; begin for i := Low(a) to High(a) do a[i] := i * i; Print(a[3]);\n"
     "SetLength(d, 2); d[0] := 'x'; d[1] := 'y'; Print(High(d)); Print(d[0] + d[1]); end.",
     "9|1|xy"},
    {"sets, hex and character codes",
     "var c: Char; begin c := 'b'; Print(c in ['a'..'c']); Print(5 in [1, 3]); Print($FF); Print(Length('a'#13#10'b')); Print(Ord(#200)); end.",
     "True|False|255|4|200"},
    {"comments and case-insensitive names",
     "{ one } (* two *) // three\nVAR Abc: integer; BEGIN abc := 2; PRINT(ABC shl 3); end.", "16"},
    {"string routines",
     "begin Print(Copy('Привет', 2, 3)); Print(Pos('ив', 'Привет')); Print(AnsiUpperCase('привет')); Print(UpperCase('abcя'));\n"
     "Print(StringReplace('a-b-c', '-', '+', [rfReplaceAll])); Print(Trim('  x  ') + '|'); Print(IntToStr(StrToIntDef('z', 7))); end.",
     "рив|3|ПРИВЕТ|ABCя|a+b+c|x||7"},
    {"numbers to and from text",
     "begin Print(StrToFloat('1.5') + StrToFloat('2,25')); Print(FormatFloat('0.00', 2.345)); Print(FormatFloat('#,##0.00', 1234567.891));\n"
     "Print(Format('%d шт. по %.2f = %s', [3, 1.5, 'x'])); Print(StrToFloatDef('abc', -1)); end.",
     "3,75|2,35|1 234 567,89|3 шт. по 1,50 = x|-1"},
    {"dates", "var d: TDateTime; begin d := StrToDate('05.03.2024'); Print(DateToStr(d + 1)); Print(FormatDateTime('yyyy-mm-dd hh:nn', d)); end.",
     "06.03.2024|2024-03-05 00:00"},
    {"string lists",
     "var L: TStringList; begin L := TStringList.Create; try L.Add('b'); L.Add('a=1'); L.Add('c'); L.Sort; Print(L.CommaText);\n"
     "Print(L.Values['a']); Print(L.Names[0]); Print(L.IndexOf('c')); L.Delete(0); Print(L.Count); Print(L[0]); finally L.Free; end; end.",
     "a=1,b,c|1|a|2|2|b"},
    {"with statement reaches members",
     "var L: TStringList; begin L := TStringList.Create; with L do begin Add('x'); Add('y'); Print(Count); end; L.Free; end.", "2"},
    {"freeing twice is safe, use after free is an error",
     "var L: TStringList; begin L := TStringList.Create; L.Free; L.Free; try L.Add('x'); except on E: Exception do Print(E.Message); end; end.",
     "Объект уже освобожден"},
    {"const and initialised var, optional program header",
     "program P; const K = 10; S = 'x'; var V: Integer = 5; begin Print(K + V); Print(S); end.", "15|x"},
    {"raise inside routine reaches the caller's handler; bare raise re-raises",
     "procedure P; begin raise Exception.Create('inner'); end;\n"
     "begin try try P; except Print('first'); raise; end; except on E: Exception do Print(E.Message); end; end.",
     "first|inner"},
};

// An empty fixture that ties the rows to the test body below.
class Language : public ::testing::TestWithParam<Case> {};

TEST_P(Language, PrintsExpectedOutput)
{
    const Case& c = GetParam();
    // The expected text is typed with plain spaces, while FormatFloat separates thousands with
    // U+00A0. The pattern covers both separators of 1 234 567,89 at once and leaves spaces such as
    // those in "3 шт. по 1,50" alone. A number with other digits in a new row would need a
    // replacement of its own.
    EXPECT_EQ(runPrinting(QString::fromUtf8(c.program)), QString::fromUtf8(c.output).replace(QStringLiteral(" 234 567"), QStringLiteral("\u00A0234\u00A0567")))
        << c.name;
}

// Each row becomes a separate test numbered by its position, so the number in a failure report is
// the index into the table.
INSTANTIATE_TEST_SUITE_P(Programs, Language, ::testing::ValuesIn(kCases));

// A program that must not compile, with the error it must give.
struct ErrorCase {
    const char* name;
    // Line breaks and leading spaces are part of the test, since moving a token changes the
    // position expected for it.
    const char* program;
    const char* message;   // start of the message
    // Line and column joined by a colon, both counted from one.
    const char* position;
};

const ErrorCase kErrors[] = {
    {"unknown name", "begin\n  Foo := 1;\nend.", "Неизвестный идентификатор 'Foo'", "2:3"},
    {"missing semicolon", "var a: Integer;\nbegin\n  a := 1\n  a := 2;\nend.", "Ожидается ';'", "3:9"},
    {"type mismatch", "var a: Integer;\nbegin\n  a := 'x';\nend.", "Несовместимые типы", "3:8"},
    {"open string", "begin\n  ShowMessage('abc);\nend.", "Незакрытая строка", "2:15"},
    {"break outside a loop", "begin break; end.", "'break' вне цикла", "1:7"},
};

// Checks the error text and its place together, because the right message at the wrong spot would
// mislead whoever edits the script.
TEST(LanguageErrors, CompileErrorsGiveMessageAndPosition)
{
    // The rows share one test, so the checks are EXPECT and not ASSERT: a wrong row is reported by
    // name and the loop goes on to the next.
    for (const ErrorCase& c : kErrors) {
        // A new Script for each row, so an error left by the previous program cannot satisfy the
        // checks of this one.
        Script s;
        EXPECT_FALSE(s.compile(QString::fromUtf8(c.program))) << c.name;
        // The table holds only the start of the message, which leaves room for details after it,
        // such as the types in a mismatch.
        EXPECT_TRUE(s.errorMessage().startsWith(QString::fromUtf8(c.message))) << c.name << ": " << s.errorMessage().toStdString();
        // Latin-1 is enough here, as a position consists of digits and a colon.
        EXPECT_EQ(s.errorPosition(), QString::fromLatin1(c.position)) << c.name;
    }
}

} // namespace
