// The language's built-in routines and classes, as a Russian Windows system runs them:
// decimal ',', dates dd.mm.yyyy, text files in Windows-1251.
#include "kit/script/host.h"
#include "kit/script/interpreter.h"
#include "kit/text/codepage.h"
#include "kit/text/letter_case.h"

#include <QDateTime>
#include <QFile>
#include <QStringDecoder>
#include <QFileInfo>
#include <QRegularExpression>
#include <cmath>

namespace kit::script {

namespace {

// Set by registerClasses and read by makeException, so the classes must be registered before an
// exception is made. It is shared by all units: registering another unit makes it point at that
// unit's class. It is a bare pointer, good only while the unit keeps that ClassInfo in place.
const ClassInfo* g_exceptionClass = nullptr;

// Carries the state of the script's Exception class. The script constructor, the Message property
// and makeException all work on the one field.
struct ExceptionObject : Object {
    using Object::Object;
    QString message;
};

// State behind TStrings and its descendant TStringList. While sorted is on, Add and Find rely on
// binary search, so items must stay in compareNoCase order; code that changes the items of a
// sorted list has to keep or restore that order.
struct StringListObject : Object {
    using Object::Object;
    QStringList items;
    QList<Value> objects;
    // Switching it on sorts the items once; from then on Add puts a new string at its place and
    // Insert throws.
    bool sorted = false;
    // Looked at only by Add on a sorted list; an unsorted list takes equal strings whatever the
    // value.
    int duplicates = 0;   // dupIgnore 0, dupAccept 1, dupError 2
    QChar delimiter = QLatin1Char(',');
    // A null character here turns quoting off, both when the delimited text is built and when it
    // is read.
    QChar quoteChar = QLatin1Char('"');
    bool strictDelimiter = false;

    // Binary search of a sorted list (case-insensitive): the index of the string, or where it
    // would go.
    bool find(const QString& s, qsizetype& index) const
    {
        // For an empty list hi starts at -1, the loop does not run and index becomes 0, which is
        // the right place for a first item.
        qsizetype lo = 0, hi = items.size() - 1;
        bool found = false;
        while (lo <= hi) {
            const qsizetype mid = (lo + hi) / 2;
            const int c = kit::compareNoCase(items[mid], s);
            if (c < 0) {
                lo = mid + 1;
            } else {
                // The search goes on to the left even after a match, so lo ends on the first equal
                // item. In a, B, b, c the search for b hits B at 1, then a at 0, and ends with
                // index 1.
                hi = mid - 1;
                if (c == 0)
                    found = true;   // the first of equal strings
            }
        }
        index = lo;
        return found;
    }
    void sort()
    {
        // Uses the same comparison as find, which the binary search depends on. Being stable, it
        // keeps equal strings in their former order: b, A, a becomes A, a, b.
        std::stable_sort(items.begin(), items.end(),
                         [](const QString& x, const QString& y) { return kit::compareNoCase(x, y) < 0; });
    }
};

// Holds the whole content in memory. A file stream reads its file once in the constructor and
// touches it again only in release.
struct StreamObject : Object {
    using Object::Object;
    QByteArray data;
    // The Position setter keeps it within 0 and the data size; LoadFromFile and Clear set it back
    // to 0.
    qint64 position = 0;
    QString fileName;     // a file stream writes its data back here when freed
    // Set only by the TFileStream constructor, for the create and write modes. A memory stream
    // keeps it false, so release does nothing for it.
    bool writeBack = false;
    // Rewrites the whole file from data. The flag is then cleared, so an explicit release followed
    // by the destructor writes once, and changes made to data after a release are not saved. It
    // must not throw, because the destructor calls it.
    void release() override
    {
        if (writeBack && !fileName.isEmpty()) {
            QFile f(fileName);
            if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
                f.write(data);
            writeBack = false;
        }
    }
    // Covers a stream the script never frees: the data is written when the last shared owner lets
    // the object go.
    ~StreamObject() override { release(); }
};

// An unchecked downcast: the caller must already know that the object really is a T, since a
// mismatch is undefined behaviour.
template <class T>
T& as(Object& o)
{
    return static_cast<T&>(o);
}

// Null when the call carries no interpreter. The dialog routines test for that and then go on
// without asking the host.
RunEnvironment* environmentOf(Args& a)
{
    return a.interpreter() ? &a.interpreter()->script().environment() : nullptr;
}

// Ord of a character as the Windows-1251 code page numbers it.
std::int64_t charCode(QChar c)
{
    // The first 128 codes are the same in Unicode and Windows-1251, so they need no table.
    if (c.unicode() < 128)
        return c.unicode();
    // The Cyrillic capital А, U+0410, gives 192. A negative result means that the code page lacks
    // the character; its Unicode number is returned then.
    const int b = kit::encodeChar(kit::Codepage::Windows1251, c.unicode());
    return b >= 0 ? b : c.unicode();
}

// The way back from charCode for the upper half of the code page: 192 gives the Cyrillic А. Other
// codes are taken as UTF-16 units and cut to 16 bits, so 65601 gives the same character as 65.
QChar charOfCode(std::int64_t code)
{
    if (code >= 128 && code < 256)
        return QChar(kit::decodeByte(kit::Codepage::Windows1251, static_cast<unsigned char>(code)));
    return QChar(static_cast<char16_t>(code));
}

// Shifts only a to z, by 32, and leaves Cyrillic letters alone; this is what sets UpperCase apart
// from AnsiUpperCase, which goes through kit::toUpper.
QString asciiUpper(QString s)
{
    for (QChar& c : s)
        if (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
            c = QChar(c.unicode() - 32);
    return s;
}

// The mirror of asciiUpper for LowerCase: only A to Z change, while AnsiLowerCase handles other
// letters through kit::toLower.
QString asciiLower(QString s)
{
    for (QChar& c : s)
        if (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
            c = QChar(c.unicode() + 32);
    return s;
}

// Gives 2 for 2.5, 4 for 3.5 and -2 for -2.5. The result follows the thread's floating-point
// rounding mode, so code that changes the mode changes the script's Round too.
double roundHalfEven(double v)
{
    return std::nearbyint(v);   // the default rounding mode rounds halves to even
}

// QString::number writes a point whatever the locale and adds no group separators, so replacing
// the point is enough: 1234.5 with 2 decimals gives 1234,50.
QString fixed(double v, int decimals)
{
    QString s = QString::number(v, 'f', decimals);
    s.replace(QLatin1Char('.'), QLatin1Char(','));
    return s;
}

QString formatText(const QString& format, const std::vector<Value>& args)
{
    QString out;
    std::size_t next = 0;
    for (int i = 0; i < format.size(); ++i) {
        const QChar c = format[i];
        if (c != QLatin1Char('%')) {
            out += c;
            continue;
        }
        // A lone percent sign at the very end has no type letter to follow it and is rejected.
        if (++i >= format.size())
            throw ScriptError(QStringLiteral("Неверный формат '%1'").arg(format));
        if (format[i] == QLatin1Char('%')) {
            out += QLatin1Char('%');
            continue;
        }
        // %[index:][-][width][.prec]type
        int j = i;
        // Digits here may be an argument index or a width, and only a colon after them tells
        // which. The look-ahead moves j alone, so without a colon the same digits are read again
        // as the width.
        while (j < format.size() && format[j].isDigit())
            ++j;
        if (j < format.size() && format[j] == QLatin1Char(':') && j > i) {
            // The index counts from 0 and also moves the running position: "%1:s %s" takes
            // argument 1 and then argument 2.
            next = static_cast<std::size_t>(format.mid(i, j - i).toInt());
            i = j + 1;
        }
        bool left = false;
        if (i < format.size() && format[i] == QLatin1Char('-')) {
            left = true;
            ++i;
        }
        int width = 0;
        while (i < format.size() && format[i].isDigit())
            width = width * 10 + format[i++].digitValue();
        // -1 stands for no precision, which is not the same as 0: "%f" prints two decimals, while
        // "%.0f" and "%.f" print none.
        int prec = -1;
        if (i < format.size() && format[i] == QLatin1Char('.')) {
            ++i;
            prec = 0;
            while (i < format.size() && format[i].isDigit())
                prec = prec * 10 + format[i++].digitValue();
        }
        if (i >= format.size())
            throw ScriptError(QStringLiteral("Неверный формат '%1'").arg(format));
        // Catches both too few arguments and an explicit index beyond the list, before the list is
        // accessed.
        if (next >= args.size())
            throw ScriptError(QStringLiteral("Неверный формат '%1'").arg(format));
        const Value& v = args[next++];
        QString piece;
        switch (format[i].toLower().unicode()) {
        case 'd':
            // A real number is refused here even when it is whole; only Int and Null pass.
            if (v.type() != Type::Int && v.type() != Type::Null)
                throw ScriptError(QStringLiteral("Неверный формат '%1'").arg(format));
            piece = QString::number(v.toInt());
            if (prec > 0 && piece.size() < prec)
                piece = piece.rightJustified(prec, QLatin1Char('0'));
            break;
        // A negative number shows as its unsigned 64-bit pattern: -1 gives 18446744073709551615.
        case 'u': piece = QString::number(static_cast<std::uint64_t>(v.toInt())); break;
        // For text the precision is a maximum length: "%.3s" turns abcdef into abc.
        case 's': piece = v.toString(); if (prec >= 0) piece = piece.left(prec); break;
        case 'f': piece = fixed(v.toReal(), prec < 0 ? 2 : prec); break;
        case 'n': {
            // The sign is set aside first, so that the grouping below counts digits only; with it,
            // -123 would get a separator right after the minus.
            piece = fixed(std::fabs(v.toReal()), prec < 0 ? 2 : prec);
            const int comma = piece.indexOf(QLatin1Char(','));
            // Separators go in from right to left, so the positions still to come stay valid.
            // 1234567,50 has its comma at 7, so no-break spaces are inserted at 4 and then at 1,
            // giving 1 234 567,50.
            for (int k = (comma < 0 ? piece.size() : comma) - 3; k > 0; k -= 3)
                piece.insert(k, QChar(0x00A0));
            if (v.toReal() < 0)
                piece.prepend(QLatin1Char('-'));
            break;
        }
        case 'm': piece = fixed(v.toReal(), prec < 0 ? 2 : prec) + QStringLiteral(" р."); break;
        case 'e': {
            // The precision counts significant digits, while QString::number counts those after
            // the point, hence one less: "%.3e" of 1234.5 gives 1,23E+03. Without a precision
            // there are 15 significant digits.
            piece = QString::number(v.toReal(), 'E', prec < 0 ? 14 : std::max(0, prec - 1));
            piece.replace(QLatin1Char('.'), QLatin1Char(','));
            break;
        }
        case 'g': piece = floatToStr(v.toReal()); break;
        // Negative numbers appear in 64-bit two's complement, so -1 gives sixteen letters F.
        case 'x': piece = QString::number(static_cast<qulonglong>(v.toInt()), 16).toUpper(); break;
        default: throw ScriptError(QStringLiteral("Неверный формат '%1'").arg(format));
        }
        // The width is a minimum: shorter pieces are padded with blanks, longer ones are kept
        // whole.
        if (piece.size() < width)
            piece = left ? piece.leftJustified(width) : piece.rightJustified(width);
        out += piece;
    }
    return out;
}

// Lets a single value stand for a list of one, so Format('%d', 5) works like Format('%d', [5]).
// StringReplace reads its flags and MessageDlg its buttons the same way.
std::vector<Value> openArray(const Value& v)
{
    if (v.type() == Type::Array)
        return v.toArray()->items;
    return {v};
}

// The delimited text of a string list: items joined by the delimiter, an item quoted (quotes
// doubled) when it is empty or holds the delimiter, the quote or - unless the delimiter is
// strict - a blank or a control character.
QString delimitedText(const QStringList& items, QChar delimiter, QChar quote, bool strict)
{
    QStringList parts;
    for (const QString& s : items) {
        // An empty item must be quoted, or a list of one empty string would give the same text as
        // an empty list.
        bool needsQuote = s.isEmpty() || s.contains(delimiter) || s.contains(quote);
        if (!strict)
            for (const QChar c : s)
                if (c.unicode() <= ' ')
                    needsQuote = true;
        // Without a quote character the items go in bare, so an item that holds the delimiter
        // reads back as two.
        if (needsQuote && !quote.isNull()) {
            QString q = s;
            // An item a"b is written as "a""b", which parseDelimitedText turns back into a"b.
            q.replace(quote, QString(2, quote));
            parts << quote + q + quote;
        } else {
            parts << s;
        }
    }
    return parts.join(delimiter);
}

// Works with the comma and the double quote whatever Delimiter, QuoteChar and StrictDelimiter the
// list has.
QString commaText(const QStringList& items)
{
    return delimitedText(items, QLatin1Char(','), QLatin1Char('"'), false);
}

// Reads a delimited text: items end at the delimiter and - unless it is strict - at blanks;
// a quoted item may hold both, with the quote doubled inside.
QStringList parseDelimitedText(const QString& text, QChar delimiter, QChar quote, bool strict)
{
    QStringList out;
    qsizetype i = 0;
    const qsizetype n = text.size();
    auto isBreak = [&](QChar c) { return c == delimiter || (!strict && c.unicode() <= ' '); };
    // Stops at a delimiter that is itself a blank. With a tab as delimiter, two tabs in a row must
    // give an empty item between them; skipping the second tab would lose it.
    auto skipBlanks = [&]() {
        if (!strict)
            while (i < n && text[i].unicode() <= ' ' && text[i] != delimiter)
                ++i;
    };
    skipBlanks();
    // Each turn reads one item and then the delimiter after it. With commas, the text a, "b c",,d
    // gives a, then b c, then an empty item, then d. An item is left empty at a delimiter, which
    // is consumed below, so the loop moves on.
    while (i < n) {
        QString item;
        if (!quote.isNull() && text[i] == quote) {
            ++i;
            while (i < n) {
                if (text[i] == quote) {
                    // Two quotes in a row stand for one inside the item; a single one closes it.
                    // If none closes it, the item runs to the end of the text.
                    if (i + 1 < n && text[i + 1] == quote) {
                        item += quote;
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                item += text[i++];
            }
            // Text right after the closing quote belongs to the same item.
            while (i < n && !isBreak(text[i]))
                item += text[i++];
        } else {
            while (i < n && !isBreak(text[i]))
                item += text[i++];
        }
        out << item;
        skipBlanks();
        if (i < n && text[i] == delimiter) {
            ++i;
            skipBlanks();
            // The loop would stop here without seeing the last item, so it is added by hand: "a,"
            // gives a and an empty string, not a alone.
            if (i >= n)
                out << QString();   // a trailing delimiter ends with an empty item
        }
    }
    return out;
}

// Reads what commaText writes, with the same fixed comma, double quote and blank handling.
QStringList parseCommaText(const QString& text)
{
    return parseDelimitedText(text, QLatin1Char(','), QLatin1Char('"'), false);
}

QStringList splitLines(const QString& text)
{
    // No text means no lines, whereas a text of one line break gives one empty line.
    if (text.isEmpty())
        return {};
    QString t = text;
    // The pairs must be replaced first; otherwise the next step would turn each \r\n into two
    // breaks and add empty lines.
    t.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    t.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    // One final break only ends the last line: "a\r\n" gives a single line, while "a\n\n" gives a
    // and an empty line.
    if (t.endsWith(QLatin1Char('\n')))
        t.chop(1);
    return t.split(QLatin1Char('\n'));
}

// Each routine is registered with its least and greatest argument count, its result type and a
// handler. The optional list of flags at the end marks the arguments that the handler writes back
// to the caller's variable, as Inc does with its first.
void registerRoutines(GlobalUnit& u)
{
    using T = Type;
    // --- constants ---
    u.addConstant(QStringLiteral("True"), Value(true));
    u.addConstant(QStringLiteral("False"), Value(false));
    u.addConstant(QStringLiteral("Null"), Value());
    u.addConstant(QStringLiteral("Unassigned"), Value());
    // The position in the list is the constant's value, and MessageDlg hands it to the host as it
    // is. Reordering the names changes what the host receives.
    const char* mt[] = {"mtWarning", "mtError", "mtInformation", "mtConfirmation", "mtCustom"};
    for (int i = 0; i < 5; ++i)
        u.addConstant(QString::fromLatin1(mt[i]), Value(i));
    // These positions become bit numbers in MessageDlg's button mask, and the ready-made sets
    // below are built from the same numbers.
    const char* mb[] = {"mbYes", "mbNo", "mbOK", "mbCancel", "mbAbort", "mbRetry", "mbIgnore", "mbAll"};
    for (int i = 0; i < 8; ++i)
        u.addConstant(QString::fromLatin1(mb[i]), Value(i));
    // A set is held as an array of its members' numbers, which openArray can read like a list
    // written in the script.
    auto set = [](std::initializer_list<int> items) {
        auto a = std::make_shared<ArrayData>();
        for (int i : items)
            a->items.push_back(Value(i));
        return Value::fromArray(a);
    };
    u.addConstant(QStringLiteral("mbYesNoCancel"), set({0, 1, 3}));
    u.addConstant(QStringLiteral("mbYesNo"), set({0, 1}));
    u.addConstant(QStringLiteral("mbOKCancel"), set({2, 3}));
    u.addConstant(QStringLiteral("mbAbortRetryIgnore"), set({4, 5, 6}));
    // Numbered by position as well, so mrNone is 0, the value MessageDlg returns when no host
    // answers.
    const char* mr[] = {"mrNone", "mrOk", "mrCancel", "mrAbort", "mrRetry", "mrIgnore", "mrYes", "mrNo", "mrAll"};
    for (int i = 0; i < 9; ++i)
        u.addConstant(QString::fromLatin1(mr[i]), Value(i));
    // The values that StringListObject::duplicates holds and Add tests; they have to change
    // together.
    u.addConstant(QStringLiteral("dupIgnore"), Value(0));
    u.addConstant(QStringLiteral("dupAccept"), Value(1));
    u.addConstant(QStringLiteral("dupError"), Value(2));
    u.addConstant(QStringLiteral("MaxInt"), Value(2147483647));
    u.addConstant(QStringLiteral("MaxLongInt"), Value(2147483647));
    // StringReplace compares its flags with 0 and 1 directly, so these two values are fixed by
    // that code.
    u.addConstant(QStringLiteral("rfReplaceAll"), Value(0));
    u.addConstant(QStringLiteral("rfIgnoreCase"), Value(1));
    // The TFileStream constructor tests these as bits: the high byte for creating, the lowest two
    // bits for writing. fmShareDenyNone touches neither, so adding it to a mode does not change
    // how the file is opened.
    u.addConstant(QStringLiteral("fmCreate"), Value(0xFF00));
    u.addConstant(QStringLiteral("fmOpenRead"), Value(0));
    u.addConstant(QStringLiteral("fmOpenWrite"), Value(1));
    u.addConstant(QStringLiteral("fmOpenReadWrite"), Value(2));
    u.addConstant(QStringLiteral("fmShareDenyNone"), Value(0x40));

    // --- numbers and texts ---
    u.addIntrinsic(QStringLiteral("IntToStr"), 1, 1, T::String, [](Args& a) { return Value(QString::number(a.integer(0))); });
    // StrToInt reads a 32-bit Integer, as scripts of the dialect expect; StrToInt64 the rest.
    u.addIntrinsic(QStringLiteral("StrToInt"), 1, 1, T::Int, [](Args& a) {
        // The text is converted in 64 bits first and the range is checked after, so 2147483648 is
        // refused here instead of wrapping to a negative number.
        const qlonglong v = Value(a.str(0)).toInt();
        if (v < INT32_MIN || v > INT32_MAX)
            throw ScriptError(QStringLiteral("'%1' не является целым числом").arg(a.str(0)));
        return Value(v);
    });
    u.addIntrinsic(QStringLiteral("StrToInt64"), 1, 1, T::Int, [](Args& a) { return Value(static_cast<long long>(Value(a.str(0)).toInt())); });
    u.addIntrinsic(QStringLiteral("StrToIntDef"), 2, 2, T::Int, [](Args& a) {
        bool ok = false;
        const qlonglong v = a.str(0).trimmed().toLongLong(&ok);
        // Text that is no number and a number beyond 32 bits both lead to the default: 'x' and
        // '3000000000' do, while ' 42 ' gives 42. The default itself is not range-checked.
        return ok && v >= INT32_MIN && v <= INT32_MAX ? Value(v) : Value(static_cast<long long>(a.integer(1)));
    });
    u.addIntrinsic(QStringLiteral("StrToInt64Def"), 2, 2, T::Int, [](Args& a) {
        bool ok = false;
        const qlonglong v = a.str(0).trimmed().toLongLong(&ok);
        return ok ? Value(v) : Value(static_cast<long long>(a.integer(1)));
    });
    u.addIntrinsic(QStringLiteral("IntToHex"), 2, 2, T::String, [](Args& a) {
        // The second argument is the least number of digits: 255 with 4 gives 00FF. A longer
        // number is not cut, and -1 gives all sixteen digits.
        return Value(QString::number(static_cast<qulonglong>(a.integer(0)), 16).toUpper().rightJustified(static_cast<int>(a.integer(1)), QLatin1Char('0')));
    });
    u.addIntrinsic(QStringLiteral("FloatToStr"), 1, 1, T::String, [](Args& a) {
        // Currency is written from its whole units, so it does not pass through a double on the
        // way to text.
        return Value(a[0].type() == Type::Currency ? currencyToStr(a[0].rawInt()) : floatToStr(a.real(0)));
    });
    u.addIntrinsic(QStringLiteral("CurrToStr"), 1, 1, T::String, [](Args& a) { return Value(currencyToStr(a[0].toCurrencyUnits())); });
    u.addIntrinsic(QStringLiteral("StrToFloat"), 1, 1, T::Real, [](Args& a) {
        if (auto d = strToFloat(a.str(0)))
            return Value(*d);
        throw ScriptError(QStringLiteral("'%1' не является числом").arg(a.str(0)));
    });
    u.addIntrinsic(QStringLiteral("StrToFloatDef"), 2, 2, T::Real, [](Args& a) { return Value(strToFloat(a.str(0)).value_or(a.real(1))); });
    u.addIntrinsic(QStringLiteral("StrToCurr"), 1, 1, T::Currency, [](Args& a) {
        if (auto d = strToFloat(a.str(0)))
            return Value::fromCurrencyUnits(Value(*d).toCurrencyUnits());
        throw ScriptError(QStringLiteral("'%1' не является числом").arg(a.str(0)));
    });
    u.addIntrinsic(QStringLiteral("FormatFloat"), 2, 2, T::String, [](Args& a) { return Value(formatFloat(a.str(0), a.real(1))); });
    u.addIntrinsic(QStringLiteral("Format"), 2, 2, T::String, [](Args& a) { return Value(formatText(a.str(0), openArray(a[1]))); });
    u.addIntrinsic(QStringLiteral("Copy"), 2, 3, T::String, [](Args& a) {
        const QString s = a.str(0);
        std::int64_t from = a.integer(1);
        std::int64_t count = a.count() > 2 ? a.integer(2) : s.size();
        // A start before the text moves to the first character without shortening the count:
        // Copy('abcdef', -1, 3) gives abc.
        if (from < 1)
            from = 1;
        if (count < 0 || from > s.size())
            return Value(QString());
        // Script positions count from 1, QString's from 0. The count is capped at the text size
        // before it is narrowed, so a huge count simply means up to the end.
        return Value(s.mid(static_cast<qsizetype>(from - 1), static_cast<qsizetype>(std::min<std::int64_t>(count, s.size()))));
    });
    u.addIntrinsic(QStringLiteral("Pos"), 2, 2, T::Int, [](Args& a) {
        // indexOf gives -1 for no match, so adding 1 yields both the position counted from 1 and 0
        // for not found. The text sought is the first argument.
        return Value(static_cast<long long>(a.str(1).indexOf(a.str(0)) + 1));
    });
    u.addIntrinsic(QStringLiteral("Length"), 1, 1, T::Int, [](Args& a) {
        if (a[0].type() == Type::Array)
            return Value(static_cast<long long>(a[0].toArray()->items.size()));
        return Value(static_cast<long long>(a.str(0).size()));
    });
    u.addIntrinsic(QStringLiteral("Delete"), 3, 3, T::Void, [](Args& a) {
        QString s = a.str(0);
        const std::int64_t from = a.integer(1), count = a.integer(2);
        // A start outside the text or a count below 1 leaves the text as it is; a count past the
        // end removes the rest, so Delete at 2 with 100 turns abcd into a.
        if (from >= 1 && from <= s.size() && count > 0)
            s.remove(static_cast<qsizetype>(from - 1), static_cast<qsizetype>(std::min<std::int64_t>(count, s.size())));
        // The handler worked on a copy; this assignment, with the by-reference flag below, is what
        // changes the caller's variable.
        a[0] = Value(s);
        return Value();
    }, {true});
    u.addIntrinsic(QStringLiteral("Insert"), 3, 3, T::Void, [](Args& a) {
        QString s = a.str(1);
        std::int64_t at = a.integer(2);
        // Positions outside the text are moved to its nearer end: 0 inserts at the start and 100
        // appends. The upper limit is one more than the size, so that appending is possible.
        at = std::clamp<std::int64_t>(at, 1, s.size() + 1);
        s.insert(static_cast<qsizetype>(at - 1), a.str(0));
        a[1] = Value(s);
        return Value();
    }, {false, true});
    u.addIntrinsic(QStringLiteral("StringReplace"), 4, 4, T::String, [](Args& a) {
        bool all = false, ignoreCase = false;
        // Flags may come as a set or as a single value; other numbers are ignored.
        for (const Value& f : openArray(a[3])) {
            if (f.toInt() == 0)
                all = true;
            else if (f.toInt() == 1)
                ignoreCase = true;
        }
        QString s = a.str(0);
        const QString from = a.str(1), to = a.str(2);
        // An empty search text would match between all characters, so the text is returned
        // unchanged.
        if (from.isEmpty())
            return Value(s);
        const Qt::CaseSensitivity cs = ignoreCase ? Qt::CaseInsensitive : Qt::CaseSensitive;
        if (all)
            return Value(s.replace(from, to, cs));
        const int i = s.indexOf(from, 0, cs);
        if (i >= 0)
            s.replace(i, from.size(), to);
        return Value(s);
    });
    // Takes in tabs, line breaks and other control characters, but not the no-break space, whose
    // code is 160.
    auto isBlank = [](QChar c) { return c.unicode() <= 32; };
    u.addIntrinsic(QStringLiteral("Trim"), 1, 1, T::String, [isBlank](Args& a) {
        const QString s = a.str(0);
        int b = 0, e = s.size();
        while (b < e && isBlank(s[b]))
            ++b;
        // The lower bound b matters for a text of blanks only: the first loop has brought b up to
        // e, so nothing is left and the result is empty.
        while (e > b && isBlank(s[e - 1]))
            --e;
        return Value(s.mid(b, e - b));
    });
    u.addIntrinsic(QStringLiteral("TrimLeft"), 1, 1, T::String, [isBlank](Args& a) {
        const QString s = a.str(0);
        int b = 0;
        while (b < s.size() && isBlank(s[b]))
            ++b;
        return Value(s.mid(b));
    });
    u.addIntrinsic(QStringLiteral("TrimRight"), 1, 1, T::String, [isBlank](Args& a) {
        const QString s = a.str(0);
        int e = s.size();
        while (e > 0 && isBlank(s[e - 1]))
            --e;
        return Value(s.left(e));
    });
    u.addIntrinsic(QStringLiteral("UpperCase"), 1, 1, T::String, [](Args& a) { return Value(asciiUpper(a.str(0))); });
    u.addIntrinsic(QStringLiteral("LowerCase"), 1, 1, T::String, [](Args& a) { return Value(asciiLower(a.str(0))); });
    u.addIntrinsic(QStringLiteral("AnsiUpperCase"), 1, 1, T::String, [](Args& a) { return Value(kit::toUpper(a.str(0))); });
    u.addIntrinsic(QStringLiteral("AnsiLowerCase"), 1, 1, T::String, [](Args& a) { return Value(kit::toLower(a.str(0))); });
    u.addIntrinsic(QStringLiteral("QuotedStr"), 1, 1, T::String, [](Args& a) {
        QString s = a.str(0);
        // Inner quotes are doubled before the outer ones are put on, so it's becomes 'it''s'.
        s.replace(QLatin1String("'"), QLatin1String("''"));
        return Value(QLatin1Char('\'') + s + QLatin1Char('\''));
    });
    u.addIntrinsic(QStringLiteral("Round"), 1, 1, T::Int, [](Args& a) {
        // These two are converted by Value itself without a detour through a double; the rest
        // round halves to the even neighbour, so 2.5 gives 2.
        if (a[0].type() == Type::Currency || a[0].type() == Type::Int)
            return Value(static_cast<long long>(a[0].toInt()));
        return Value(static_cast<long long>(roundHalfEven(a.real(0))));
    });
    u.addIntrinsic(QStringLiteral("Trunc"), 1, 1, T::Int, [](Args& a) {
        // Currency counts ten-thousandths, and integer division drops the fraction towards zero:
        // -12.75 is held as -127500 and gives -12.
        if (a[0].type() == Type::Currency)
            return Value(static_cast<long long>(a[0].rawInt() / 10000));
        return Value(static_cast<long long>(std::trunc(a.real(0))));
    });
    u.addIntrinsic(QStringLiteral("Frac"), 1, 1, T::Real, [](Args& a) {
        const double d = a.real(0);
        // The fraction keeps the sign of the number: -1.25 gives -0.25.
        return Value(d - std::trunc(d));
    });
    u.addIntrinsic(QStringLiteral("Int"), 1, 1, T::Real, [](Args& a) { return Value(std::trunc(a.real(0))); });
    // Integer and Currency arguments keep their type, which is why the result is declared as
    // Variant.
    u.addIntrinsic(QStringLiteral("Abs"), 1, 1, T::Variant, [](Args& a) {
        switch (a[0].type()) {
        case Type::Int: return Value(static_cast<long long>(std::llabs(a[0].rawInt())));
        case Type::Currency: return Value::fromCurrencyUnits(std::llabs(a[0].rawInt()));
        default: return Value(std::fabs(a.real(0)));
        }
    });
    u.addIntrinsic(QStringLiteral("Sqr"), 1, 1, T::Variant, [](Args& a) {
        if (a[0].type() == Type::Int)
            return Value(static_cast<long long>(a[0].rawInt() * a[0].rawInt()));
        return Value(a.real(0) * a.real(0));
    });
    u.addIntrinsic(QStringLiteral("Sqrt"), 1, 1, T::Real, [](Args& a) {
        if (a.real(0) < 0)
            throw ScriptError(QStringLiteral("Неверная операция с плавающей точкой"));
        return Value(std::sqrt(a.real(0)));
    });
    u.addIntrinsic(QStringLiteral("SameValue"), 2, 3, T::Bool, [](Args& a) {
        // The default tolerance is 1e-12 times the larger magnitude. For 1000 it is 1e-9, so
        // 1000.0000000001 counts as the same and 1000.0000001 does not. An epsilon of 0 is treated
        // as not given.
        const double x = a.real(0), y = a.real(1);
        // Without an epsilon: a relative one of about 15 significant digits.
        const double eps = a.count() > 2 && a.real(2) != 0 ? std::fabs(a.real(2))
                                                          : std::max(std::fabs(x), std::fabs(y)) * 1e-12;
        // The direct comparison is needed for two equal infinities, whose difference is not a
        // number and would fail the tolerance test.
        return Value(x == y || std::fabs(x - y) <= eps);
    });
    // Shared by Inc and Dec, which differ only in the sign. It changes the caller's variable and
    // returns nothing; characters move along their UTF-16 codes.
    auto step = [](Args& a, int sign) {
        const std::int64_t by = (a.count() > 1 ? a.integer(1) : 1) * sign;
        if (a[0].type() == Type::Char)
            a[0] = Value::fromChar(QChar(static_cast<char16_t>(a[0].rawString()[0].unicode() + by)));
        else
            a[0] = Value(static_cast<long long>(a[0].toInt() + by));
        return Value();
    };
    // Returns the neighbour and leaves the argument alone. Characters go through their
    // Windows-1251 numbers, so the one after Ё, 168, is ©, 169.
    auto successor = [](Args& a, int by) {
        if (a[0].type() == Type::Char)
            return Value::fromChar(charOfCode(charCode(a[0].rawString()[0]) + by));
        // With only two values, a step in either direction is the other one.
        if (a[0].type() == Type::Bool)
            return Value(!a[0].rawBool());
        return Value(static_cast<long long>(a[0].toInt() + by));
    };
    u.addIntrinsic(QStringLiteral("Succ"), 1, 1, T::Variant, [successor](Args& a) { return successor(a, 1); });
    u.addIntrinsic(QStringLiteral("Pred"), 1, 1, T::Variant, [successor](Args& a) { return successor(a, -1); });
    u.addIntrinsic(QStringLiteral("Inc"), 1, 2, T::Void, [step](Args& a) { return step(a, 1); }, {true});
    u.addIntrinsic(QStringLiteral("Dec"), 1, 2, T::Void, [step](Args& a) { return step(a, -1); }, {true});
    u.addIntrinsic(QStringLiteral("Chr"), 1, 1, T::Char, [](Args& a) { return Value::fromChar(charOfCode(a.integer(0))); });
    u.addIntrinsic(QStringLiteral("Ord"), 1, 1, T::Int, [](Args& a) {
        if (a[0].isText()) {
            const QString s = a[0].rawString();
            // Only the first character of a longer text counts, and an empty text gives 0 instead
            // of reading past its end.
            return Value(static_cast<long long>(s.isEmpty() ? 0 : charCode(s[0])));
        }
        return Value(static_cast<long long>(a[0].toInt()));
    });
    u.addIntrinsic(QStringLiteral("SetLength"), 2, 2, T::Void, [](Args& a) {
        const std::int64_t n = std::max<std::int64_t>(0, a.integer(1));
        if (a[0].type() == Type::Array) {
            // The array is resized in place through the shared ArrayData, so nothing is assigned
            // back to the argument, unlike the text below. New elements start with the initial
            // value of the element type.
            const auto& arr = a[0].toArray();
            SlotInit e;
            e.type = arr->elementType;
            arr->items.resize(static_cast<std::size_t>(n), initialValue(e));
        } else {
            QString s = a.str(0);
            s.resize(static_cast<qsizetype>(n), QLatin1Char(' '));
            a[0] = Value(s);
        }
        return Value();
    }, {true});
    u.addIntrinsic(QStringLiteral("High"), 1, 1, T::Int, [](Args& a) {
        if (a[0].type() == Type::Array) {
            const auto& arr = a[0].toArray();
            // An array from 0 with three items gives 2. An empty one gives one less than its low
            // bound, so a loop from Low to High does not run.
            return Value(static_cast<long long>(arr->low + static_cast<std::int64_t>(arr->items.size()) - 1));
        }
        return Value(static_cast<long long>(a.str(0).size()));
    });
    u.addIntrinsic(QStringLiteral("Low"), 1, 1, T::Int, [](Args& a) {
        if (a[0].type() == Type::Array)
            return Value(static_cast<long long>(a[0].toArray()->low));
        return Value(1);
    });
    u.addIntrinsic(QStringLiteral("Assigned"), 1, 1, T::Bool, [](Args& a) {
        // An object value can hold a null pointer, so its pointer is what counts; other values are
        // assigned unless they are Null.
        return Value(a[0].type() == Type::Object ? a[0].toObject() != nullptr : !a[0].isNull());
    });
    u.addIntrinsic(QStringLiteral("VarToStr"), 1, 1, T::String, [](Args& a) { return Value(a[0].toString()); });
    u.addIntrinsic(QStringLiteral("VarIsNull"), 1, 1, T::Bool, [](Args& a) { return Value(a[0].isNull()); });

    // --- dates ---
    u.addIntrinsic(QStringLiteral("Now"), 0, 0, T::DateTime, [](Args&) {
        return Value::fromDateTime(dateTimeToDays(QDateTime::currentDateTime()));
    });
    // A date-time is a number of days whose fraction is the time of day. Date keeps the whole part
    // and Time, below, the fraction, so noon is 0.5.
    u.addIntrinsic(QStringLiteral("Date"), 0, 0, T::DateTime, [](Args&) {
        return Value::fromDateTime(std::floor(dateTimeToDays(QDateTime::currentDateTime())));
    });
    u.addIntrinsic(QStringLiteral("Time"), 0, 0, T::DateTime, [](Args&) {
        const double d = dateTimeToDays(QDateTime::currentDateTime());
        return Value::fromDateTime(d - std::floor(d));
    });
    u.addIntrinsic(QStringLiteral("FormatDateTime"), 2, 2, T::String, [](Args& a) { return Value(formatDateTime(a.str(0), a.real(1))); });
    u.addIntrinsic(QStringLiteral("DateToStr"), 1, 1, T::String, [](Args& a) { return Value(dateToStr(a.real(0))); });
    // The number is first wrapped as a DateTime, so that a plain real is written as a date and not
    // as a number.
    u.addIntrinsic(QStringLiteral("DateTimeToStr"), 1, 1, T::String, [](Args& a) { return Value(Value::fromDateTime(a.real(0)).toString()); });
    u.addIntrinsic(QStringLiteral("StrToDate"), 1, 1, T::DateTime, [](Args& a) {
        if (auto d = strToDate(a.str(0)))
            return Value::fromDateTime(*d);
        throw ScriptError(QStringLiteral("'%1' не является датой").arg(a.str(0)));
    });
    u.addIntrinsic(QStringLiteral("EncodeDate"), 3, 3, T::DateTime, [](Args& a) {
        const QDate d(static_cast<int>(a.integer(0)), static_cast<int>(a.integer(1)), static_cast<int>(a.integer(2)));
        // Only real calendar days pass: 29 February 2023 throws instead of moving on to March.
        if (!d.isValid())
            throw ScriptError(QStringLiteral("Неверная дата"));
        return Value::fromDateTime(dateTimeToDays(QDateTime(d, QTime(0, 0))));
    });

    // --- files ---
    u.addIntrinsic(QStringLiteral("FileExists"), 1, 1, T::Bool, [](Args& a) { return Value(QFileInfo(a.str(0)).isFile()); });
    u.addIntrinsic(QStringLiteral("ExtractFileName"), 1, 1, T::String, [](Args& a) {
        const QString s = a.str(0);
        // Both slashes and the drive colon end the path. Without any of them i is -1, and mid(0)
        // returns the whole text.
        const int i = std::max(s.lastIndexOf(QLatin1Char('/')), std::max(s.lastIndexOf(QLatin1Char('\\')), s.lastIndexOf(QLatin1Char(':'))));
        return Value(s.mid(i + 1));
    });
    u.addIntrinsic(QStringLiteral("ExtractFilePath"), 1, 1, T::String, [](Args& a) {
        const QString s = a.str(0);
        const int i = std::max(s.lastIndexOf(QLatin1Char('/')), std::max(s.lastIndexOf(QLatin1Char('\\')), s.lastIndexOf(QLatin1Char(':'))));
        return Value(s.left(i + 1));
    });
    u.addIntrinsic(QStringLiteral("ExtractFileExt"), 1, 1, T::String, [](Args& a) {
        const QString s = a.str(0);
        const int sep = std::max(s.lastIndexOf(QLatin1Char('/')), std::max(s.lastIndexOf(QLatin1Char('\\')), s.lastIndexOf(QLatin1Char(':'))));
        const int dot = s.lastIndexOf(QLatin1Char('.'));
        // A dot counts only after the last separator, so C:\v1.2\readme has no extension. With
        // neither dot nor separator both are -1 and the result is empty. The dot is part of the
        // result.
        return Value(dot > sep ? s.mid(dot) : QString());
    });
    u.addIntrinsic(QStringLiteral("LastDelimiter"), 2, 2, T::Int, [](Args& a) {
        // The first argument is a set of single characters, not a word to find: with \: as
        // delimiters, C:\a gives 3, counted from 1.
        const QString delimiters = a.str(0), s = a.str(1);
        for (qsizetype i = s.size() - 1; i >= 0; --i)
            if (delimiters.contains(s[i]))
                return Value(static_cast<long long>(i + 1));
        return Value(0);
    });
    // UTF-8 texts are strings of single bytes in the dialect: each byte is the Windows-1251
    // character of that code, so that saving the string writes the UTF-8 bytes.
    u.addIntrinsic(QStringLiteral("UTF8Encode"), 1, 1, T::String, [](Args& a) {
        // Ж is the bytes D0 96 in UTF-8, so the result has two characters: Р for D0 and an en dash
        // for 96.
        return Value(kit::fromCp1251(a.str(0).toUtf8()));
    });
    u.addIntrinsic(QStringLiteral("UTF8Decode"), 1, 1, T::String, [](Args& a) {
        const QString s = a.str(0);
        const kit::LenientEncoding bytes = kit::encodeLenient(kit::Codepage::Windows1251, s);
        // In stateless mode a sequence cut off at the end counts as an error rather than waiting
        // for more bytes, so such a text is returned unchanged below.
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString decoded = utf8.decode(bytes.bytes);
        return Value(utf8.hasError() ? s : decoded);
    });
    u.addIntrinsic(QStringLiteral("ChangeFileExt"), 2, 2, T::String, [](Args& a) {
        const QString s = a.str(0);
        const int sep = std::max(s.lastIndexOf(QLatin1Char('/')), s.lastIndexOf(QLatin1Char('\\')));
        const int dot = s.lastIndexOf(QLatin1Char('.'));
        // The new extension must bring its own dot. A name without an extension just gets it
        // appended, and a dot in a folder name is left alone.
        return Value((dot > sep ? s.left(dot) : s) + a.str(1));
    });

    // --- dialogs (the host answers) ---
    u.addIntrinsic(QStringLiteral("ShowMessage"), 1, 1, T::Void, [](Args& a) {
        // Both the environment and the callback may be absent; the message is then dropped and the
        // script goes on.
        if (RunEnvironment* env = environmentOf(a); env && env->showMessage)
            env->showMessage(a.str(0));
        return Value();
    });
    u.addIntrinsic(QStringLiteral("MessageDlg"), 3, 4, T::Int, [](Args& a) {
        int buttons = 0;
        // Each button number sets the bit of that number: mbYesNoCancel holds 0, 1 and 3 and gives
        // 1 + 2 + 8 = 11.
        for (const Value& b : openArray(a[2]))
            buttons |= 1 << b.toInt();
        if (RunEnvironment* env = environmentOf(a); env && env->messageDlg)
            return Value(env->messageDlg(a.str(0), static_cast<int>(a.integer(1)), buttons));
        return Value(0);
    });
}

// A constructor handler makes the C++ object for a script class and passes on the ClassInfo it was
// given. The methods and properties get the object as a plain Object and cast it, so the type made
// by the constructor and the type the accessors expect must agree.
void registerClasses(GlobalUnit& u)
{
    using T = Type;
    ClassInfo& obj = u.addClass(QStringLiteral("TObject"), QString());
    obj.setConstructor([](const ClassInfo& c, Args&) { return std::make_shared<Object>(&c); });
    ClassInfo& comp = u.addClass(QStringLiteral("TComponent"), QStringLiteral("TObject"));
    (void)comp;

    ClassInfo& exc = u.addClass(QStringLiteral("Exception"), QStringLiteral("TObject"));
    exc.setConstructor([](const ClassInfo& c, Args& a) {
        auto e = std::make_shared<ExceptionObject>(&c);
        // The message is optional; without an argument it stays empty.
        if (a.count() > 0)
            e->message = a.str(0);
        return e;
    });
    exc.addProperty(QStringLiteral("Message"), T::String,
                    [](Object& o, Args&) { return Value(as<ExceptionObject>(o).message); },
                    [](Object& o, Args&, const Value& v) { as<ExceptionObject>(o).message = v.toString(); });
    g_exceptionClass = &exc;

    ClassInfo& strings = u.addClass(QStringLiteral("TStrings"), QStringLiteral("TObject"));
    strings.setConstructor([](const ClassInfo& c, Args&) { return std::make_shared<StringListObject>(&c); });
    // Returns a reference, so assigning to it replaces the object's own items.
    auto list = [](Object& o) -> QStringList& { return as<StringListObject>(o).items; };
    // Turns a script index into a checked one. QStringList does not report a bad index as an error
    // the script can handle, so the accessors by index call this first.
    auto checkIndex = [](const QStringList& l, std::int64_t i) {
        if (i < 0 || i >= l.size())
            throw ScriptError(QStringLiteral("Индекс списка вне границ (%1)").arg(i));
        return static_cast<qsizetype>(i);
    };
    auto sl = [](Object& o) -> StringListObject& { return as<StringListObject>(o); };
    strings.addMethod(QStringLiteral("function Add(const S: string): Integer"), [sl](Object& o, Args& a) {
        StringListObject& l = sl(o);
        const QString s = a.str(0);
        if (!l.sorted) {
            l.items.append(s);
            return Value(static_cast<long long>(l.items.size() - 1));
        }
        // The place found keeps the order when the string is new. Adding B to a, b, c finds b at
        // 1: duplicates 0 returns 1 and adds nothing, 2 throws, and 1 steps past b and inserts at
        // 2.
        qsizetype at = 0;
        if (l.find(s, at)) {
            if (l.duplicates == 0)
                return Value(static_cast<long long>(at));
            if (l.duplicates == 2)
                throw ScriptError(QStringLiteral("Список не допускает повторяющихся строк"));
            // Accepted duplicates go after the equal ones, as a stable sort would put them.
            while (at < l.items.size() && kit::compareNoCase(l.items[at], s) == 0)
                ++at;
        }
        l.items.insert(at, s);
        return Value(static_cast<long long>(at));
    });
    strings.addMethod(QStringLiteral("procedure Insert(Index: Integer; const S: string)"), [sl](Object& o, Args& a) {
        // A freely chosen place could break the order that the binary search needs.
        if (sl(o).sorted)
            throw ScriptError(QStringLiteral("Нельзя вставлять строки в отсортированный список"));
        // The index is clamped, not checked: 99 in a list of three appends and a negative one puts
        // the string first.
        sl(o).items.insert(static_cast<qsizetype>(std::clamp<std::int64_t>(a.integer(0), 0, sl(o).items.size())), a.str(1));
        return Value();
    });
    strings.addMethod(QStringLiteral("function Find(const S: string; var Index: Integer): Boolean"), [sl](Object& o, Args& a) {
        StringListObject& l = sl(o);
        qsizetype at = 0;
        bool found = false;
        if (l.sorted) {
            found = l.find(a.str(0), at);
        } else {
            // An unsorted list is searched from the start; Index is where the string stands.
            at = l.items.size();
            for (qsizetype i = 0; i < l.items.size(); ++i)
                if (kit::equalsNoCase(l.items[i], a.str(0))) {
                    at = i;
                    found = true;
                    break;
                }
        }
        // Index is written even when the result is False: in a sorted list it is then the place
        // where the string belongs, in an unsorted one the item count.
        a[1] = Value(static_cast<long long>(at));
        return Value(found);
    });
    strings.addProperty(
        QStringLiteral("Sorted"), T::Bool, [sl](Object& o, Args&) { return Value(sl(o).sorted); },
        [sl](Object& o, Args&, const Value& v) {
            // Sorting follows at once, since the next Add or Find already relies on the order.
            // Switching it off leaves the items as they stand.
            sl(o).sorted = v.toBool();
            if (sl(o).sorted)
                sl(o).sort();
        });
    // Values outside 0 to 2 are clamped, so Add meets only the three known cases. Equal strings
    // already in the list stay.
    strings.addProperty(
        QStringLiteral("Duplicates"), T::Int, [sl](Object& o, Args&) { return Value(sl(o).duplicates); },
        [sl](Object& o, Args&, const Value& v) { sl(o).duplicates = static_cast<int>(std::clamp<std::int64_t>(v.toInt(), 0, 2)); });
    strings.addProperty(
        QStringLiteral("Delimiter"), T::Char, [sl](Object& o, Args&) { return Value::fromChar(sl(o).delimiter); },
        [sl](Object& o, Args&, const Value& v) {
            // Only the first character of the value counts; an empty value is stored as the null
            // character. QuoteChar below does the same, and there the null character turns quoting
            // off.
            const QString t = v.toString();
            sl(o).delimiter = t.isEmpty() ? QChar(0) : t[0];
        });
    strings.addProperty(
        QStringLiteral("QuoteChar"), T::Char, [sl](Object& o, Args&) { return Value::fromChar(sl(o).quoteChar); },
        [sl](Object& o, Args&, const Value& v) {
            const QString t = v.toString();
            sl(o).quoteChar = t.isEmpty() ? QChar(0) : t[0];
        });
    strings.addProperty(
        QStringLiteral("StrictDelimiter"), T::Bool, [sl](Object& o, Args&) { return Value(sl(o).strictDelimiter); },
        [sl](Object& o, Args&, const Value& v) { sl(o).strictDelimiter = v.toBool(); });
    strings.addProperty(
        QStringLiteral("DelimitedText"), T::String,
        [sl](Object& o, Args&) {
            const StringListObject& l = sl(o);
            return Value(delimitedText(l.items, l.delimiter, l.quoteChar, l.strictDelimiter));
        },
        [sl](Object& o, Args&, const Value& v) {
            StringListObject& l = sl(o);
            // Replaces the whole list with the parsed items; they come in text order, so a sorted
            // list is sorted again.
            l.items = parseDelimitedText(v.toString(), l.delimiter, l.quoteChar, l.strictDelimiter);
            if (l.sorted)
                l.sort();
        });
    strings.addMethod(QStringLiteral("procedure Delete(Index: Integer)"), [list, checkIndex](Object& o, Args& a) {
        list(o).removeAt(checkIndex(list(o), a.integer(0)));
        return Value();
    });
    strings.addMethod(QStringLiteral("procedure Clear"), [list](Object& o, Args&) {
        list(o).clear();
        return Value();
    });
    strings.addMethod(QStringLiteral("procedure Sort"), [sl](Object& o, Args&) {
        // Sorts this once and leaves the Sorted setting alone, so on an unsorted list later
        // additions still go to the end.
        sl(o).sort();
        return Value();
    });
    strings.addMethod(QStringLiteral("function IndexOf(const S: string): Integer"), [list](Object& o, Args& a) {
        const QString s = a.str(0);
        // Goes through the items one by one, so it needs no order and gives the first match,
        // ignoring case.
        for (qsizetype i = 0; i < list(o).size(); ++i)
            if (kit::equalsNoCase(list(o)[i], s))
                return Value(static_cast<long long>(i));
        return Value(-1);
    });
    strings.addMethod(QStringLiteral("function IndexOfName(const Name: string): Integer"), [list](Object& o, Args& a) {
        const QString s = a.str(0);
        for (qsizetype i = 0; i < list(o).size(); ++i) {
            const int eq = list(o)[i].indexOf(QLatin1Char('='));
            // The name ends at the first equals sign, and items without one are passed over: b=2
            // is found as B.
            if (eq >= 0 && kit::equalsNoCase(list(o)[i].left(eq), s))
                return Value(static_cast<long long>(i));
        }
        return Value(-1);
    });
    strings.addMethod(QStringLiteral("procedure LoadFromFile(const FileName: string)"), [list](Object& o, Args& a) {
        QFile f(a.str(0));
        if (!f.open(QIODevice::ReadOnly))
            throw ScriptError(QStringLiteral("Не удается открыть файл \"%1\"").arg(a.str(0)));
        // Reached only after the file has opened, so a failed load leaves the old items in place.
        list(o) = splitLines(kit::fromCp1251(f.readAll()));
        return Value();
    });
    strings.addMethod(QStringLiteral("procedure SaveToFile(const FileName: string)"), [list](Object& o, Args& a) {
        QFile f(a.str(0));
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            throw ScriptError(QStringLiteral("Не удается создать файл \"%1\"").arg(a.str(0)));
        // The last line gets its break too; splitLines drops exactly that one on loading, so no
        // empty line is added.
        QString text;
        for (const QString& s : list(o))
            text += s + QStringLiteral("\r\n");
        f.write(kit::encodeLenient(kit::Codepage::Windows1251, text).bytes);
        return Value();
    });
    strings.addProperty(QStringLiteral("Count"), T::Int, [list](Object& o, Args&) { return Value(static_cast<long long>(list(o).size())); });
    strings.addProperty(
        QStringLiteral("Strings"), T::String,
        [list, checkIndex](Object& o, Args& a) { return Value(list(o)[checkIndex(list(o), a.integer(0))]); },
        [list, checkIndex](Object& o, Args& a, const Value& v) { list(o)[checkIndex(list(o), a.integer(0))] = v.toString(); },
        1, true);
    strings.addProperty(
        QStringLiteral("Text"), T::String,
        [list](Object& o, Args&) {
            QString text;
            for (const QString& s : list(o))
                text += s + QStringLiteral("\r\n");
            return Value(text);
        },
        [list](Object& o, Args&, const Value& v) { list(o) = splitLines(v.toString()); });
    strings.addProperty(
        QStringLiteral("CommaText"), T::String, [list](Object& o, Args&) { return Value(commaText(list(o))); },
        [list](Object& o, Args&, const Value& v) { list(o) = parseCommaText(v.toString()); });
    strings.addProperty(
        QStringLiteral("Names"), T::String,
        [list, checkIndex](Object& o, Args& a) {
            const QString& s = list(o)[checkIndex(list(o), a.integer(0))];
            const int eq = s.indexOf(QLatin1Char('='));
            // An item without an equals sign has no name and gives an empty text, not the whole
            // item.
            return Value(eq < 0 ? QString() : s.left(eq));
        },
        {}, 1);
    // The search of IndexOfName, shared by reading and writing Values: the first item with that
    // name wins.
    auto findName = [](const QStringList& l, const QString& name) -> qsizetype {
        for (qsizetype i = 0; i < l.size(); ++i) {
            const int eq = l[i].indexOf(QLatin1Char('='));
            if (eq >= 0 && kit::equalsNoCase(l[i].left(eq), name))
                return i;
        }
        return -1;
    };
    strings.addProperty(
        QStringLiteral("Values"), T::String,
        [list, findName](Object& o, Args& a) {
            const qsizetype i = findName(list(o), a.str(0));
            // The value starts after the first equals sign, so a=b=c gives b=c. A missing name
            // gives an empty text rather than an error.
            return Value(i < 0 ? QString() : list(o)[i].mid(list(o)[i].indexOf(QLatin1Char('=')) + 1));
        },
        [list, findName](Object& o, Args& a, const Value& v) {
            const qsizetype i = findName(list(o), a.str(0));
            const QString value = v.toString();
            // Setting an empty value removes the entry, and for an unknown name does nothing.
            if (value.isEmpty()) {
                if (i >= 0)
                    list(o).removeAt(i);
            } else if (i >= 0) {
                // The item is rebuilt with the name as the script wrote it now, so its letter case
                // may change.
                list(o)[i] = a.str(0) + QLatin1Char('=') + value;
            } else {
                list(o).append(a.str(0) + QLatin1Char('=') + value);
            }
        },
        1);
    u.addClass(QStringLiteral("TStringList"), QStringLiteral("TStrings"));

    // Carries what memory and file streams share. Its accessors expect a StreamObject, which the
    // constructors of both descendants make.
    ClassInfo& stream = u.addClass(QStringLiteral("TStream"), QStringLiteral("TObject"));
    auto st = [](Object& o) -> StreamObject& { return as<StreamObject>(o); };
    stream.addProperty(QStringLiteral("Size"), T::Int, [st](Object& o, Args&) { return Value(static_cast<long long>(st(o).data.size())); });
    stream.addProperty(
        QStringLiteral("Position"), T::Int, [st](Object& o, Args&) { return Value(static_cast<long long>(st(o).position)); },
        [st](Object& o, Args&, const Value& v) { st(o).position = std::clamp<qint64>(v.toInt(), 0, st(o).data.size()); });
    stream.addMethod(QStringLiteral("procedure SaveToFile(const FileName: string)"), [st](Object& o, Args& a) {
        QFile f(a.str(0));
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            throw ScriptError(QStringLiteral("Не удается создать файл \"%1\"").arg(a.str(0)));
        // Writes all the data whatever the position, and leaves the stream's own file name alone.
        f.write(st(o).data);
        return Value();
    });
    stream.addMethod(QStringLiteral("procedure LoadFromFile(const FileName: string)"), [st](Object& o, Args& a) {
        QFile f(a.str(0));
        if (!f.open(QIODevice::ReadOnly))
            throw ScriptError(QStringLiteral("Не удается открыть файл \"%1\"").arg(a.str(0)));
        // On a file stream open for writing, the loaded data also goes to the stream's own file at
        // release.
        st(o).data = f.readAll();
        st(o).position = 0;
        return Value();
    });
    stream.addMethod(QStringLiteral("procedure Clear"), [st](Object& o, Args&) {
        st(o).data.clear();
        // With the data gone, an old position would lie past the end.
        st(o).position = 0;
        return Value();
    });
    ClassInfo& mem = u.addClass(QStringLiteral("TMemoryStream"), QStringLiteral("TStream"));
    mem.setConstructor([](const ClassInfo& c, Args&) { return std::make_shared<StreamObject>(&c); });
    ClassInfo& file = u.addClass(QStringLiteral("TFileStream"), QStringLiteral("TStream"));
    file.setConstructor([](const ClassInfo& c, Args& a) {
        // The constructor checks the count itself, before it reads the file name and the mode.
        if (a.count() < 2)
            throw ScriptError(QStringLiteral("Недостаточно параметров для 'Create'"));
        auto s = std::make_shared<StreamObject>(&c);
        s->fileName = a.str(0);
        const std::int64_t mode = a.integer(1);
        // Creating empties the file at once, so a bad path throws here; release, which writes the
        // data later, reports nothing. The local QFile is closed at the end of the block, before
        // release opens the file again.
        if ((mode & 0xFF00) == 0xFF00) {
            QFile f(s->fileName);
            if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
                throw ScriptError(QStringLiteral("Не удается создать файл \"%1\"").arg(s->fileName));
            s->writeBack = true;
        } else {
            QFile f(s->fileName);
            if (!f.open(QIODevice::ReadOnly))
                throw ScriptError(QStringLiteral("Не удается открыть файл \"%1\"").arg(s->fileName));
            s->data = f.readAll();
            // Of the modes, 0 only reads, while 1 and 2 also write back at release. Share flags do
            // not disturb the test: 0x42 still gives 2.
            s->writeBack = (mode & 3) != 0;
        }
        return s;
    });
    u.addClass(QStringLiteral("TXLSFile"), QStringLiteral("TObject"));
}

} // namespace

// Builds the object from C++ without the script constructor; registerClasses must have run, as the
// class comes from g_exceptionClass.
Value makeException(const QString& message, const QString& className)
{
    (void)className;
    auto e = std::make_shared<ExceptionObject>(g_exceptionClass);
    e->message = message;
    return Value(std::shared_ptr<Object>(e));
}

// Asks the object's class for its message property instead of casting, so it works for an object
// of any class: one without the property gives its class name. A value that is no object, or a
// null one, gives an empty text.
QString exceptionMessage(const Value& exception)
{
    if (exception.type() != Type::Object || !exception.toObject())
        return QString();
    Object& o = *exception.toObject();
    if (const PropertyInfo* p = o.classInfo()->findProperty(QStringLiteral("message"))) {
        // The getter takes an argument list even though Message has no index, so it gets an empty
        // one.
        std::vector<Value> none;
        Args a(none);
        return p->get(o, a).toString();
    }
    return o.classInfo()->name;
}

void registerRuntimeRoutines(GlobalUnit& unit);   // stdlib_runtime.cpp

// Fills the unit with the built-in classes and routines. It has to run before makeException is
// used, because registerClasses sets the class that exceptions are built on.
void registerStandardLibrary(GlobalUnit& unit)
{
    registerClasses(unit);
    registerRoutines(unit);
    registerRuntimeRoutines(unit);
}

} // namespace kit::script
