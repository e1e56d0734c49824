// The runtime routines of the dialect's standard units: each routine with the values scripts
// give it, what it returns, and the errors of values it cannot take.
#include "kit/script/script.h"
#include "print_runner.h"

#include <gtest/gtest.h>

using namespace kit::script;
using kit::script::testing::runPrinting;

namespace {

// One row of the table is one script with the exact text it must print. The fields are bare
// pointers to string literals, which last for the whole run, so a row can be copied freely, as the
// parameter machinery does, without owning anything. A row that expects a refusal looks like the
// others, because a run-time error ends up in the same output string as printed lines.
struct Case {
    // Shown only when the comparison fails. It selects nothing, so it may be a routine's name, a
    // list of names or a short sentence such as "Ln refuses 0", and changing it alters no result.
    const char* routine;
    // This is the complete source handed to the compiler, so it carries its own var section, begin
    // and closing "end.". The comparison is exact, so a program with varying results must reduce
    // them to something fixed. The Random row makes 500 passes and prints one Boolean, plus
    // Random(0), which has to be 0.
    const char* program;   // the statements between begin and end
    // Holds one field for each Print call, joined with '|', so an empty printed line still leaves
    // its separator: NameCase('') is the reason one row ends in '|'. A printed '|' looks just like
    // a separator. In the MidStr row the last two lines are "ab" and "|", which join to "ab||". An
    // uncaught run-time error adds a last field "error: ..." after whatever was printed before it,
    // and a compile error replaces the whole text.
    const char* output;
};

// 29.02.2024 was a Thursday; 03.03.2024 a Sunday.
const Case kCases[] = {
    {"DecodeDate", "var y, m, d: Word; begin DecodeDate(StrToDate('29.02.2024'), y, m, d); Print(y); Print(m); Print(d); end.",
     "2024|2|29"},
    {"DecodeTime", "var h, n, s, z: Word; begin DecodeTime(StrToDateTime('01.03.2024 13:05:09'), h, n, s, z); Print(h); Print(n); Print(s); Print(z); end.",
     "13|5|9|0"},
    {"EncodeTime", "begin Print(TimeToStr(EncodeTime(7, 30, 5, 0))); Print(FormatDateTime('hh:nn:ss.zzz', EncodeTime(23, 59, 59, 999))); end.",
     "07:30:05|23:59:59.999"},
    {"EncodeTime refuses an hour of 24", "begin Print(EncodeTime(24, 0, 0, 0)); end.", "error: Неверное время"},
    {"EncodeDateTime and DecodeDateTime",
     "var y, m, d, h, n, s, z: Word; begin DecodeDateTime(EncodeDateTime(2023, 12, 31, 22, 15, 1, 250), y, m, d, h, n, s, z);\n"
     "Print(Format('%d.%d.%d %d:%d:%d.%d', [d, m, y, h, n, s, z])); end.",
     "31.12.2023 22:15:1.250"},
    {"DayOfWeek counts Sunday as 1",
     "begin Print(DayOfWeek(StrToDate('03.03.2024'))); Print(DayOfWeek(StrToDate('04.03.2024'))); Print(DayOfWeek(StrToDate('09.03.2024'))); end.",
     "1|2|7"},
    {"DayOfTheWeek counts Monday as 1", "begin Print(DayOfTheWeek(StrToDate('03.03.2024'))); Print(DayOfTheWeek(StrToDate('04.03.2024'))); end.",
     "7|1"},
    {"IncMonth keeps the day or takes the month's last",
     "begin Print(DateToStr(IncMonth(StrToDate('31.01.2024')))); Print(DateToStr(IncMonth(StrToDate('31.01.2023'), 1)));\n"
     "Print(DateToStr(IncMonth(StrToDate('15.03.2024'), -3))); Print(DateTimeToStr(IncMonth(StrToDateTime('10.01.2024 08:30:00'), 12))); end.",
     "29.02.2024|28.02.2023|15.12.2023|10.01.2025 08:30:00"},
    {"IncDay, IncYear, IncHour, IncMinute",
     "begin Print(DateToStr(IncDay(StrToDate('28.02.2024'), 2))); Print(DateToStr(IncYear(StrToDate('29.02.2024'))));\n"
     "Print(DateTimeToStr(IncHour(StrToDateTime('01.01.2024 23:00'), 2))); Print(TimeToStr(IncMinute(EncodeTime(10, 0, 0, 0), -90))); end.",
     "01.03.2024|28.02.2025|02.01.2024 01:00:00|08:30:00"},
    {"IsLeapYear",
     "begin Print(IsLeapYear(2024)); Print(IsLeapYear(1900)); Print(IsLeapYear(2000)); Print(IsLeapYear(2023)); end.",
     "True|False|True|False"},
    {"DaysInMonth of a date, DaysInAMonth of a year and month",
     "begin Print(DaysInMonth(StrToDate('10.02.2024'))); Print(DaysInMonth(StrToDate('10.02.2023'))); Print(DaysInAMonth(2024, 4));\n"
     "Print(DaysInMonth(2023, 12)); Print(DaysInYear(StrToDate('01.06.2024'))); end.",
     "29|28|30|31|366"},
    {"DaysInAMonth refuses month 13", "begin Print(DaysInAMonth(2024, 13)); end.", "error: Неверный месяц: 13"},
    {"YearOf .. SecondOf, DateOf, TimeOf",
     "var d: TDateTime; begin d := StrToDateTime('05.07.2024 14:25:36'); Print(YearOf(d)); Print(MonthOf(d)); Print(DayOf(d));\n"
     "Print(HourOf(d)); Print(MinuteOf(d)); Print(SecondOf(d)); Print(DateTimeToStr(DateOf(d))); Print(TimeToStr(TimeOf(d))); end.",
     "2024|7|5|14|25|36|05.07.2024|14:25:36"},
    {"DaysBetween, StartOfTheMonth, EndOfTheMonth",
     "begin Print(DaysBetween(StrToDate('01.01.2024'), StrToDate('01.03.2024'))); Print(DaysBetween(StrToDateTime('02.01.2024 12:00'), StrToDate('01.01.2024')));\n"
     "Print(DateToStr(StartOfTheMonth(StrToDate('17.02.2024')))); Print(DateTimeToStr(EndOfTheMonth(StrToDate('17.02.2024')))); end.",
     "60|1|01.02.2024|29.02.2024 23:59:59"},
    {"TimeToStr", "begin Print(TimeToStr(StrToDateTime('01.01.2024 09:05:03'))); Print(TimeToStr(0)); end.", "09:05:03|00:00:00"},
    {"StrToTime", "begin Print(TimeToStr(StrToTime('9:05'))); Print(TimeToStr(StrToTime('18:40:15'))); end.", "09:05:00|18:40:15"},
    {"StrToTime refuses 25:00", "begin Print(StrToTime('25:00')); end.", "error: '25:00' не является временем"},
    {"StrToDateTime reads a date, a date and time, a time",
     "begin Print(DateTimeToStr(StrToDateTime('15.08.2024'))); Print(DateTimeToStr(StrToDateTime('15.08.2024 7:08')));\n"
     "Print(DateTimeToStr(StrToDateTime('15.08.2024 07:08:09'))); Print(TimeToStr(StrToDateTime('12:30'))); end.",
     "15.08.2024|15.08.2024 07:08:00|15.08.2024 07:08:09|12:30:00"},
    {"StrToDateTime refuses letters", "begin Print(StrToDateTime('завтра')); end.", "error: 'завтра' не является датой и временем"},
    {"StrToDateDef, StrToDateTimeDef, TryStrToDate",
     "var d: TDateTime; begin Print(DateToStr(StrToDateDef('31.02.2024', StrToDate('01.01.2000')))); Print(DateToStr(StrToDateTimeDef('x', 0)));\n"
     "Print(TryStrToDate('01.05.2024', d)); Print(DateToStr(d)); Print(TryStrToDate('abc', d)); end.",
     "01.01.2000|30.12.1899|True|01.05.2024|False"},
    {"CompareText ignores the case of Latin letters only",
     "begin Print(CompareText('abc', 'ABC') = 0); Print(CompareText('a', 'b') < 0); Print(CompareText('b', 'A') > 0); Print(CompareText('ab', 'abc') < 0);\n"
     "Print(CompareText('я', 'Я') = 0); end.",
     "True|True|True|True|False"},
    {"CompareStr, AnsiCompareText, AnsiCompareStr, SameText, AnsiSameText",
     "begin Print(CompareStr('a', 'A') > 0); Print(AnsiCompareText('ёж', 'ЁЖ')); Print(AnsiCompareStr('б', 'а')); Print(SameText('Abc', 'aBC'));\n"
     "Print(AnsiSameText('Привет', 'пРИВЕТ')); end.",
     "True|0|1|True|True"},
    {"NameCase", "begin Print(NameCase('иВАНОВ иван иванович')); Print(NameCase('петров-водкин к.с.')); Print(NameCase('')); end.",
     "Иванов Иван Иванович|Петров-Водкин К.С.|"},
    {"AnsiPos, PosEx", "begin Print(AnsiPos('ок', 'молоко')); Print(PosEx('о', 'молоко', 3)); Print(PosEx('о', 'молоко', 7)); Print(PosEx('я', 'молоко')); end.",
     "4|4|0|0"},
    {"LeftStr, RightStr, MidStr",
     "begin Print(LeftStr('Аптека', 3)); Print(RightStr('Аптека', 2)); Print(MidStr('Аптека', 2, 3)); Print(LeftStr('ab', 5)); Print(MidStr('ab', 5, 1) + '|'); end.",
     "Апт|ка|пте|ab||"},
    {"DupeString, StringOfChar, ReverseString",
     "begin Print(DupeString('ab', 3)); Print(StringOfChar('-', 4)); Print(ReverseString('абв')); Print(DupeString('x', 0) + '.'); end.",
     "ababab|----|вба|."},
    {"AnsiReplaceStr, AnsiContainsText, AnsiStartsText, AnsiEndsText, UpCase",
     "begin Print(AnsiReplaceStr('a.b.c', '.', ', ')); Print(AnsiContainsText('Парацетамол', 'ЦЕТ')); Print(AnsiStartsText('пара', 'Парацетамол'));\n"
     "Print(AnsiEndsText('МОЛ', 'Парацетамол')); Print(UpCase('я')); end.",
     "a, b, c|True|True|True|Я"},
    {"ValidInt, ValidFloat, ValidDate",
     "begin Print(ValidInt(' 12 ')); Print(ValidInt('1.5')); Print(ValidFloat('1,5')); Print(ValidFloat('abc')); Print(ValidDate('31.12.2024')); Print(ValidDate('32.12.2024')); end.",
     "True|False|True|False|True|False"},
    {"FloatToStrF ffFixed rounds to the precision first",
     "begin Print(FloatToStrF(1234.5678, ffFixed, 15, 2)); Print(FloatToStrF(1234.5678, ffFixed, 4, 2)); Print(FloatToStrF(-0.004, ffFixed, 15, 2));\n"
     "Print(FloatToStrF(2.5, ffFixed, 15, 0)); Print(FloatToStrF(123456, ffFixed, 3, 2)); end.",
     "1234,57|1235,00|0,00|3|1,23E+5"},
    {"FloatToStrF ffNumber and ffCurrency group thousands",
     "begin Print(FloatToStrF(1234567.891, ffNumber, 15, 2)); Print(FloatToStrF(-1500, ffCurrency, 15, 2)); end.",
     "1\u00A0234\u00A0567,89|-1\u00A0500,00 р."},
    {"FloatToStrF ffGeneral and ffExponent",
     "begin Print(FloatToStrF(12.5, ffGeneral, 15, 0)); Print(FloatToStrF(1/3, ffGeneral, 4, 0)); Print(FloatToStrF(0.000001234, ffGeneral, 15, 2));\n"
     "Print(FloatToStrF(1234.5, ffExponent, 4, 2)); Print(FloatToStrF(0, ffGeneral, 15, 0)); end.",
     "12,5|0,3333|1,234E-06|1,235E+03|0"},
    {"FormatCurr", "begin Print(FormatCurr('0.00', 12.345)); end.", "12,35"},
    {"Random stays in its range",
     "var i, n: Integer; r: Double; ok: Boolean; begin ok := True; for i := 1 to 500 do begin n := Random(6); r := Random;\n"
     "if (n < 0) or (n > 5) or (r < 0) or (r >= 1) then ok := False; n := RandomRange(10, 12); if (n < 10) or (n > 11) then ok := False; end;\n"
     "Randomize; Print(ok); Print(Random(0)); end.",
     "True|0"},
    {"Ceil, Floor, Power, IntPower, Max, Min",
     "begin Print(Ceil(1.2)); Print(Ceil(-1.2)); Print(Floor(-1.2)); Print(Power(2, 0.5) > 1.414); Print(IntPower(2, 10)); Print(Max(3, 7)); Print(Min(2.5, 1)); end.",
     "2|-1|-2|True|1024|7|1"},
    {"RoundTo halves to even, SimpleRoundTo halves up",
     "begin Print(RoundTo(1.235, -2)); Print(RoundTo(1.245, -2)); Print(RoundTo(1250, 2)); Print(SimpleRoundTo(1.245)); Print(SimpleRoundTo(1.005, -2)); end.",
     "1,24|1,24|1200|1,25|1,01"},
    {"Exp, Ln, Pi, Odd", "begin Print(Round(Exp(Ln(10)))); Print(Round(Pi * 100)); Print(Odd(3)); Print(Odd(-4)); end.", "10|314|True|False"},
    {"Ln refuses 0", "begin Print(Ln(0)); end.", "error: Неверная операция с плавающей точкой"},
    {"BoolToStr, StrToBool, TryStrToInt, TryStrToFloat",
     "var i: Integer; f: Double; begin Print(BoolToStr(True)); Print(BoolToStr(False, True)); Print(StrToBool('true')); Print(StrToBool('0'));\n"
     "Print(TryStrToInt('42', i)); Print(i); Print(TryStrToInt('4x', i)); Print(TryStrToFloat('2,5', f)); Print(f); end.",
     "-1|False|True|False|True|42|False|True|2,5"},
    {"StrToBool refuses other texts", "begin Print(StrToBool('да')); end.", "error: 'да' не является логическим значением"},
};

// The fixture adds nothing to TestWithParam, so rows hand no state to one another through it. What
// they do share is the static unit inside runPrinting, where Print is registered on the first call
// and then reused. Each row still gets a new Script and a new list of lines, so rows may run alone
// or in another order.
class Runtime : public ::testing::TestWithParam<Case> {};

// Each row runs as a test of its own, so one wrong routine does not hide the results of the rest.
// Take the row for FloatToStrF with ffFixed: 1234.5678 at precision 4 first becomes 1235 and then
// gets two decimals, "1235,00". At precision 3 the number 123456 has more whole digits than the
// precision allows, and the expected text changes to "1,23E+5". The program's five calls give five
// lines, which are compared as one joined string.
TEST_P(Runtime, RoutineGivesTheDialectsResult)
{
    // GetParam returns a reference to the parameter that the framework keeps for the running test,
    // so holding it by reference to the end of the body is enough.
    const Case& c = GetParam();
    // Both sides are decoded from UTF-8 because the scripts and the expected texts contain
    // Cyrillic, which would be garbled if the bytes were read as Latin-1. Equality is then exact
    // down to single characters: a decimal comma is not a point, and the thousands separator in
    // the ffNumber row is the no-break space U+00A0, not an ordinary space. A script that does not
    // compile fails here too, with the compiler's message and position shown as the actual value.
    EXPECT_EQ(runPrinting(QString::fromUtf8(c.program)), QString::fromUtf8(c.output)) << c.routine;
}

// This line turns the table into tests, and without it the parameterized body would have no rows
// to run on. ValuesIn takes the length from the array, so a new row needs no count changed
// elsewhere. The generated test names end in the row's index, counted from 0, so inserting a row
// in the middle renumbers those after it, and a filter that picks a row by number then picks
// another one.
INSTANTIATE_TEST_SUITE_P(Routines, Runtime, ::testing::ValuesIn(kCases));

} // namespace
