#include "kit/xml/xml_parser.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QtGlobal>

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <utility>

namespace {

// ---- Windows-1251 case folding ---------------------------------------------------------------

// Upper case of every Windows-1251 byte: Latin a-z, Russian а-я and ё, and the other Cyrillic
// letters of the code page (Ukrainian, Belarusian, Serbian, Macedonian).
constexpr std::array<unsigned char, 256> makeUpperTable()
{
    std::array<unsigned char, 256> t{};
    for (int i = 0; i < 256; ++i)
        t[size_t(i)] = static_cast<unsigned char>(i);
    for (int c = 'a'; c <= 'z'; ++c)
        t[size_t(c)] = static_cast<unsigned char>(c - 32);
    for (int c = 0xE0; c <= 0xFF; ++c)
        t[size_t(c)] = static_cast<unsigned char>(c - 32);
    const std::pair<int, int> pairs[] = {
        {0x90, 0x80}, {0x83, 0x81}, {0x9A, 0x8A}, {0x9C, 0x8C}, {0x9D, 0x8D}, {0x9E, 0x8E},
        {0x9F, 0x8F}, {0xA2, 0xA1}, {0xBC, 0xA3}, {0xB4, 0xA5}, {0xB8, 0xA8}, {0xBA, 0xAA},
        {0xBF, 0xAF}, {0xB3, 0xB2}, {0xBE, 0xBD}};
    for (const auto& [lower, upper] : pairs)
        t[size_t(lower)] = static_cast<unsigned char>(upper);
    return t;
}
constexpr std::array<unsigned char, 256> kUpper = makeUpperTable();

QByteArray upper1251(const QByteArray& s)
{
    QByteArray r(s);
    for (char& c : r)
        c = static_cast<char>(kUpper[static_cast<unsigned char>(c)]);
    return r;
}

bool sameText1251(const QByteArray& a, const QByteArray& b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i)
        if (kUpper[static_cast<unsigned char>(a[i])] != kUpper[static_cast<unsigned char>(b[i])])
            return false;
    return true;
}

QByteArray to1251(QStringView s)
{
    QStringEncoder enc("windows-1251");
    return enc.encode(s);
}

// ---- small text helpers ----------------------------------------------------------------------

bool isBlankByte(char c) { return static_cast<unsigned char>(c) <= 32; }

// Trims every character up to code 32 at both ends.
QByteArray trimmed(const QByteArray& s)
{
    qsizetype b = 0, e = s.size();
    while (b < e && isBlankByte(s[b]))
        ++b;
    while (e > b && isBlankByte(s[e - 1]))
        --e;
    return s.mid(b, e - b);
}

bool isTrimmedEmpty(const QByteArray& s)
{
    return std::all_of(s.begin(), s.end(), isBlankByte);
}

// Reduces every run of blanks to one blank.
QByteArray collapseBlanks(const QByteArray& s)
{
    QByteArray r;
    r.reserve(s.size());
    for (char c : s)
        if (!(c == ' ' && !r.isEmpty() && r.back() == ' '))
            r.append(c);
    return r;
}

// ---- tokenizer -------------------------------------------------------------------------------

enum class TokenKind { Declaration, Comment, EmptyElement, EndTag, StartTag, Text, End };

// Reads tokens from a stream through a window of bytes. A token that does not fit the window
// (a very long line, a long text) grows the window until it is whole, so no input is refused.
class Tokenizer {
public:
    Tokenizer(QIODevice& stream, qint64 window) : m_stream(stream), m_window(std::max<qint64>(window, 1)) {}

    // Moves the stream back by the unread part of the window, so that it stands just after
    // the last token taken.
    ~Tokenizer()
    {
        const qsizetype unread = m_buf.size() - m_pos;
        if (unread > 0 && !m_stream.isSequential())
            m_stream.seek(m_stream.pos() - unread);
    }

    TokenKind next()
    {
        // Blanks, tabs, CR and LF between tokens.
        for (;;) {
            if (m_pos >= m_buf.size() && !fill())
                return m_kind = TokenKind::End;
            if (!isBlankByte(m_buf[m_pos]))
                break;
            if (m_buf[m_pos] == '\n')
                ++m_line;
            ++m_pos;
        }
        if (m_buf[m_pos] == '<') {
            const qsizetype len = scanTo('>', true);
            m_raw = m_buf.mid(m_pos, len);
            advance(len);
            m_kind = classify(tagText());
        } else {
            const qsizetype len = scanTo('<', false);
            m_raw = m_buf.mid(m_pos, len);
            advance(len);
            qsizetype e = m_raw.size();
            while (e > 0 && isBlankByte(m_raw[e - 1]))
                --e;
            m_raw.truncate(e);
            m_kind = TokenKind::Text;
        }
        return m_kind;
    }

    // The token as the loader sees it. Inside a tag every character up to code 32 counts as a
    // blank (so tags broken over LF-only lines read like any other); in a text the CR LF and
    // LF CR pairs are removed. Runs of blanks become one blank.
    QByteArray text() const { return m_kind == TokenKind::Text ? textText() : tagText(); }
    const QByteArray& raw() const { return m_raw; }
    int line() const { return m_line; }

private:
    QByteArray tagText() const
    {
        QByteArray s(m_raw);
        for (char& c : s)
            if (isBlankByte(c))
                c = ' ';
        return collapseBlanks(s);
    }

    QByteArray textText() const
    {
        QByteArray s(m_raw);
        s.replace("\r\n", "");
        s.replace("\n\r", "");
        return collapseBlanks(s);
    }

    static TokenKind classify(const QByteArray& tag)
    {
        if (tag.size() >= 5 && upper1251(tag.left(5)) == "<?XML")
            return TokenKind::Declaration;
        if (tag.startsWith("<!--"))
            return TokenKind::Comment;
        if (tag.endsWith("/>"))
            return TokenKind::EmptyElement;
        if (tag.startsWith("</"))
            return TokenKind::EndTag;
        return TokenKind::StartTag;
    }

    // Length of the token at m_pos: up to and including the stop byte when inclusive, up to
    // (not including) it otherwise, or to the end of the data. Reads more of the stream while
    // the stop byte is not in the window.
    qsizetype scanTo(char stop, bool inclusive)
    {
        qsizetype from = m_pos + 1;
        for (;;) {
            const qsizetype at = m_buf.indexOf(stop, from);
            if (at >= 0)
                return at - m_pos + (inclusive ? 1 : 0);
            const qsizetype offset = m_buf.size() - m_pos;
            if (!fill())
                return m_buf.size() - m_pos;
            from = m_pos + offset;
        }
    }

    void advance(qsizetype len)
    {
        m_line += int(std::count(m_buf.constBegin() + m_pos, m_buf.constBegin() + m_pos + len, '\n'));
        m_pos += len;
    }

    // Drops the consumed part of the window and appends more of the stream: up to the
    // window's size, or as much again as is held when the window is already full.
    bool fill()
    {
        if (m_pos > 0) {
            m_buf.remove(0, m_pos);
            m_pos = 0;
        }
        qint64 want = m_window - m_buf.size();
        if (want <= 0)
            want = m_buf.size();
        const qsizetype old = m_buf.size();
        m_buf.resize(old + qsizetype(want));
        const qint64 got = m_stream.read(m_buf.data() + old, want);
        if (got < 0) {
            m_buf.truncate(old);
            throw EXMLParserError(QStringLiteral("Ошибка чтения документа XML"), m_line);
        }
        m_buf.truncate(old + qsizetype(got));
        return got > 0;
    }

    QIODevice& m_stream;
    qint64 m_window;
    QByteArray m_buf;
    qsizetype m_pos = 0;
    int m_line = 1;
    TokenKind m_kind = TokenKind::End;
    QByteArray m_raw;
};

// ---- tag contents ----------------------------------------------------------------------------

QByteArray tagName(const QByteArray& tag)
{
    qsizetype end = tag.indexOf(' ');
    if (end < 0)
        end = tag.indexOf('/');
    if (end < 0)
        end = tag.size() - 1;
    return end > 1 ? tag.mid(1, end - 1) : QByteArray();
}

TXMLParams tagParams(const QByteArray& tag, XmlCharset charset)
{
    TXMLParams params;
    const qsizetype blank = tag.indexOf(' ');
    if (blank < 0)
        return params;
    qsizetype end = tag.size();
    if (tag.endsWith("/>"))
        end -= 2;
    else if (tag.endsWith('>'))
        end -= 1;
    QByteArray s = tag.mid(blank + 1, std::max<qsizetype>(end - blank - 1, 0));
    while (s.contains("= "))
        s.replace("= ", "=");

    // Blanks outside quotes separate the lines. A double quote opens or closes a quoted part
    // wherever it stands; a single quote opens one only as the first character of a value
    // (an apostrophe inside a word is a letter) and is closed by the next single quote.
    std::vector<QByteArray> lines;
    QByteArray current;
    char quote = 0;
    for (char c : s) {
        if (quote) {
            if (c == quote)
                quote = 0;
            current.append(c);
            continue;
        }
        if (c == '"' || (c == '\'' && current.endsWith('='))) {
            quote = c;
            current.append(c);
            continue;
        }
        if (c == ' ') {
            lines.push_back(current);
            current.clear();
        } else {
            current.append(c);
        }
    }
    lines.push_back(current);

    for (const QByteArray& line : lines) {
        if (line.isEmpty())
            continue;
        const qsizetype eq = line.indexOf('=');
        const QByteArray name = eq < 0 ? line : line.left(eq);
        QByteArray value = eq < 0 ? QByteArray() : trimmed(line.mid(eq + 1));
        if (value == "\"\"" || value == "''") {
            value.clear();
        } else if (value.size() > 2 && value.startsWith('\'') && value.endsWith('\'')) {
            value = value.mid(1, value.size() - 2);
        } else if (value.size() > 2) {
            if (value.startsWith('"'))
                value.remove(0, 1);
            if (value.endsWith('"'))
                value.chop(1);
        }
        params.Add(name, xmlDecodeEntities(value, charset));
    }
    return params;
}

void readTag(TXMLItem* item, const QByteArray& tag, XmlCharset charset)
{
    item->SetName(tagName(tag));
    item->SetParams(tagParams(tag, charset));
}

// The encoding a declaration names: UTF-8, another one, or none.
std::optional<XmlCharset> declaredCharset(const QByteArray& declaration)
{
    const QByteArray up = upper1251(declaration);
    const qsizetype at = up.indexOf("ENCODING=");
    if (at < 0)
        return std::nullopt;
    qsizetype from = at + 9;
    while (from < up.size() && (up[from] == '"' || up[from] == '\'' || up[from] == ' '))
        ++from;
    qsizetype to = from;
    while (to < up.size() && up[to] != '"' && up[to] != '\'' && up[to] != ' ' && up[to] != '?')
        ++to;
    const QByteArray name = up.mid(from, to - from);
    if (name.isEmpty())
        return std::nullopt;
    return name == "UTF-8" || name == "UTF8" ? XmlCharset::Utf8 : XmlCharset::Windows1251;
}

QByteArray styleSheetOf(const QByteArray& declaration)
{
    const qsizetype at = upper1251(declaration).indexOf("HREF=\"");
    if (at < 0)
        return {};
    const qsizetype from = at + 6;
    qsizetype to = declaration.indexOf('"', from);
    if (to < 0)
        to = declaration.size();
    return declaration.mid(from, to - from);
}

TECXMLParser::TokenErrorReporter& tokenErrorReporter()
{
    static TECXMLParser::TokenErrorReporter reporter = [](const QString& message, const QByteArray& token) {
        qWarning("XML: %s: %s", qPrintable(message), token.constData());
    };
    return reporter;
}

} // namespace

// ---- entities --------------------------------------------------------------------------------

QByteArray xmlEncodeEntities(const QByteArray& text)
{
    QByteArray s(text);
    s.replace("&", "&amp;");
    s.replace(" ", "&#32;");
    s.replace("<", "&lt;");
    s.replace(">", "&gt;");
    s.replace("\"", "&quot;");
    s.replace("\t", "&#9;");
    s.replace("(", "&#40;");
    s.replace(")", "&#41;");
    s.replace("\r\n", "&#10;&#13;");
    s.replace("\n\r", "&#10;&#13;");
    return s;
}

namespace {

// The Windows-1251 byte of a character, or -1 when the code page has none.
int byte1251(char32_t cp)
{
    if (cp < 0x80)
        return int(cp);
    static const std::array<char16_t, 128> upper = [] {
        std::array<char16_t, 128> t{};
        QStringDecoder dec("windows-1251");
        for (int b = 0x80; b < 0x100; ++b) {
            const char byte = char(b);
            const QString ch = dec.decode(QByteArrayView(&byte, 1));
            t[size_t(b - 0x80)] = ch.size() == 1 && ch.at(0) != QChar::ReplacementCharacter ? ch.at(0).unicode() : 0;
        }
        return t;
    }();
    for (size_t i = 0; i < upper.size(); ++i)
        if (upper[i] != 0 && upper[i] == cp)
            return int(0x80 + i);
    return -1;
}

// The code point of a numeric entity's body ("#1078", "#x41"); nullopt when it is none.
std::optional<char32_t> numericEntity(QByteArrayView body)
{
    if (body.size() < 2 || body[0] != '#')
        return std::nullopt;
    const bool hex = body[1] == 'x' || body[1] == 'X';
    const QByteArrayView digits = body.sliced(hex ? 2 : 1);
    if (digits.isEmpty() || digits.size() > 8)
        return std::nullopt;
    bool ok = false;
    const qulonglong v = QByteArray(digits.data(), digits.size()).toULongLong(&ok, hex ? 16 : 10);
    if (!ok || v == 0 || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF))
        return std::nullopt;
    return char32_t(v);
}

} // namespace

QByteArray xmlDecodeEntities(const QByteArray& text, XmlCharset charset)
{
    // One pass from left to right, so that a decoded "&" never starts another entity
    // ("&amp;#32;" is the text "&#32;").
    if (!text.contains('&'))
        return text;
    QByteArray out;
    out.reserve(text.size());
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
        const char c = text[i];
        if (c != '&') {
            out += c;
            ++i;
            continue;
        }
        const qsizetype semi = text.indexOf(';', i + 1);
        if (semi < 0 || semi - i > 12) {
            out += c;
            ++i;
            continue;
        }
        const QByteArrayView body = QByteArrayView(text).sliced(i + 1, semi - i - 1);
        const qsizetype next = semi + 1;
        if (body == "amp") {
            out += '&';
        } else if (body == "lt") {
            out += '<';
        } else if (body == "gt") {
            out += '>';
        } else if (body == "quot") {
            out += '"';
        } else if (body == "apos") {
            out += '\'';
        } else if (const std::optional<char32_t> cp = numericEntity(body)) {
            // The writer puts a line break down as "&#10;&#13;": that pair reads back as the
            // CR LF it was written for.
            if (*cp == 10 && QByteArrayView(text).sliced(next).startsWith("&#13;")) {
                out += "\r\n";
                i = next + 5;
                continue;
            }
            if (charset == XmlCharset::Utf8) {
                out += QString::fromUcs4(&*cp, 1).toUtf8();
            } else {
                const int b = byte1251(*cp);
                if (b < 0) {
                    // A character the code page lacks stays as written.
                    out += QByteArrayView(text).sliced(i, next - i);
                } else {
                    out += char(b);
                }
            }
        } else {
            // Not an entity: the ampersand stays, and reading goes on right after it.
            out += c;
            ++i;
            continue;
        }
        i = next;
    }
    return out;
}

// ---- EXMLParserError -------------------------------------------------------------------------

EXMLParserError::EXMLParserError(const QString& message, int line)
    : std::runtime_error(QStringLiteral("%1 (строка %2)").arg(message).arg(line).toStdString())
{
}

EXMLParserError::EXMLParserError(const QString& text) : std::runtime_error(text.toStdString()) {}

// ---- TXMLParams ------------------------------------------------------------------------------

int TXMLParams::IndexOfName(const QByteArray& name) const
{
    for (size_t i = 0; i < m_lines.size(); ++i)
        if (sameText1251(m_lines[i].name, name))
            return int(i);
    return -1;
}

QByteArray TXMLParams::Values(const QByteArray& name) const
{
    const int i = IndexOfName(name);
    return i < 0 ? QByteArray() : m_lines[size_t(i)].value;
}

void TXMLParams::SetValue(const QByteArray& name, const QByteArray& value)
{
    const int i = IndexOfName(name);
    if (i < 0)
        Add(name, value);
    else
        m_lines[size_t(i)].value = value;
}

// ---- TXMLItem --------------------------------------------------------------------------------

TXMLItem::TXMLItem(TECXMLParser* parser) : m_parser(parser) {}

namespace {

// Frees the items and all their descendants without recursion: a document nested a hundred
// thousand levels deep must not exhaust the stack.
void freeSubtrees(std::vector<TXMLItem*>&& items)
{
    std::vector<TXMLItem*> pending = std::move(items);
    while (!pending.empty()) {
        TXMLItem* item = pending.back();
        pending.pop_back();
        item->releaseChildren(pending);
        delete item;
    }
}

} // namespace

void TXMLItem::releaseChildren(std::vector<TXMLItem*>& into)
{
    for (TXMLItem* child : m_items) {
        child->m_parent = nullptr;
        into.push_back(child);
    }
    m_items.clear();
}

TXMLItem::~TXMLItem()
{
    std::vector<TXMLItem*> children;
    releaseChildren(children);
    freeSubtrees(std::move(children));
}

void TXMLItem::changed()
{
    if (m_notify && m_parser && m_parser->XMLItemChanged)
        m_parser->XMLItemChanged(this);
}

void TXMLItem::SetName(const QByteArray& name)
{
    m_name = name;
    changed();
}

void TXMLItem::SetText(const QByteArray& text)
{
    m_text = text;
    changed();
}

void TXMLItem::SetParams(const TXMLParams& params)
{
    m_params = params;
    changed();
}

TXMLItem* TXMLItem::Items(int index) const
{
    if (index < 0 || index >= Count())
        throw std::out_of_range("TXMLItem::Items: index out of range");
    return m_items[size_t(index)];
}

void TXMLItem::setParserRecursive(TECXMLParser* parser)
{
    m_parser = parser;
    for (TXMLItem* child : m_items)
        child->setParserRecursive(parser);
}

void TXMLItem::SetParent(TXMLItem* parent)
{
    if (parent == m_parent)
        return;
    if (m_parser && m_parser->RootItem() == this)
        throw std::invalid_argument("TXMLItem::SetParent: the root item belongs to its parser");
    for (const TXMLItem* p = parent; p; p = p->m_parent)
        if (p == this)
            throw std::invalid_argument("TXMLItem::SetParent: an item cannot become its own descendant");
    if (m_parent) {
        auto& list = m_parent->m_items;
        list.erase(std::find(list.begin(), list.end(), this));
    }
    m_parent = parent;
    if (parent) {
        parent->m_items.push_back(this);
        setParserRecursive(parent->m_parser);
    }
}

void TXMLItem::Clear()
{
    const bool notify = m_notify;
    m_notify = false;
    std::vector<TXMLItem*> children;
    releaseChildren(children);
    freeSubtrees(std::move(children));
    m_params.Clear();
    SetName({});
    SetText({});
    m_notify = notify;
}

TXMLItem* TXMLItem::New()
{
    auto* child = new TXMLItem(m_parser);
    child->m_parent = this;
    m_items.push_back(child);
    changed();
    return child;
}

void TXMLItem::Delete(int index)
{
    TXMLItem* child = Items(index);
    m_items.erase(m_items.begin() + index);
    child->m_parent = nullptr;
    delete child;
    changed();
}

void TXMLItem::Move(TXMLItem* item, int newIndex)
{
    const int from = IndexOf(item);
    if (from < 0 || newIndex < 0 || newIndex >= Count())
        throw std::out_of_range("TXMLItem::Move: index out of range");
    m_items.erase(m_items.begin() + from);
    m_items.insert(m_items.begin() + newIndex, item);
}

int TXMLItem::IndexOf(const TXMLItem* item) const
{
    const auto it = std::find(m_items.begin(), m_items.end(), item);
    return it == m_items.end() ? -1 : int(it - m_items.begin());
}

int TXMLItem::IndexOfName(const QByteArray& name, int start) const
{
    for (int i = std::max(start, 0); i < Count(); ++i)
        if (sameText1251(m_items[size_t(i)]->m_name, name))
            return i;
    return -1;
}

int TXMLItem::IndexOfName(QStringView name, int start) const
{
    return IndexOfName(to1251(name), start);
}

TXMLItem* TXMLItem::ItemByName(const QByteArray& name)
{
    const int i = IndexOfName(name);
    if (i >= 0)
        return m_items[size_t(i)];
    TXMLItem* child = New();
    child->SetName(name);
    return child;
}

TXMLItem* TXMLItem::ItemByName(QStringView name)
{
    return ItemByName(to1251(name));
}

QByteArray TXMLItem::AsString(int depth)
{
    QByteArray out;
    renderTo(out, depth);
    return out;
}

void TXMLItem::renderTo(QByteArray& out, int depth)
{
    const QByteArray eol = m_crLf ? QByteArray("\r\n") : QByteArray();
    const int step = m_crLf ? 1 : 0;
    const QByteArray indent(depth, ' ');
    const bool hasContent = m_params.Count() > 0 || !m_items.empty();

    QByteArray head = m_name;
    for (int i = 0; i < m_params.Count(); ++i)
        head += ' ' + m_params.Names(i) + "=\"" + xmlEncodeEntities(m_params.ValueFromIndex(i)) + '"';

    const bool noText = isTrimmedEmpty(m_text);
    if (noText && m_items.empty()) {
        out += indent + '<' + head + "/>" + eol;
        return;
    }
    out += indent + '<' + head + '>';
    if (hasContent)
        out += "\r\n";
    if (!noText) {
        if (hasContent && m_crLf)
            out += QByteArray(depth + step + 1, ' ') + xmlEncodeEntities(m_text) + eol;
        else
            out += xmlEncodeEntities(m_text);
    }
    for (TXMLItem* child : m_items) {
        child->m_crLf = m_crLf;
        child->renderTo(out, depth + step + 1);
    }
    if (hasContent && m_crLf)
        out += indent;
    out += "</" + m_name + ">\r\n";
}

// ---- TECXMLParser ----------------------------------------------------------------------------

TECXMLParser::TECXMLParser(QObject* owner) : QObject(owner), m_root(new TXMLItem(this)) {}

TECXMLParser::~TECXMLParser()
{
    delete m_root;
}

void TECXMLParser::SetTokenErrorReporter(TokenErrorReporter reporter)
{
    tokenErrorReporter() = std::move(reporter);
}

void TECXMLParser::Clear()
{
    bool allow = true;
    if (BeforeClear)
        BeforeClear(this, allow);
    if (!allow)
        return;
    m_root->Clear();
    if (OnCleared)
        OnCleared(this);
}

EXMLTooLarge::EXMLTooLarge(const QString& fileName)
    : std::runtime_error((fileName.isEmpty()
                              ? QStringLiteral("Документ XML не прочитан: он больше %2 МБ.")
                              : QStringLiteral("Файл «%1» не прочитан: он больше %2 МБ.").arg(fileName))
                             .arg(MaxXmlBytes / (1024 * 1024))
                             .toStdString())
{
}

namespace {

// Refuses a stream whose remaining size is known and over the limit.
void checkXmlSize(QIODevice& stream)
{
    if (stream.isSequential() || stream.size() - stream.pos() <= MaxXmlBytes)
        return;
    const auto* file = qobject_cast<QFile*>(&stream);
    throw EXMLTooLarge(file ? QFileInfo(file->fileName()).fileName() : QString());
}

} // namespace

void TECXMLParser::LoadFromStream(QIODevice& stream)
{
    checkXmlSize(stream);
    loadWithWindow(stream, WindowSize);
}

void TECXMLParser::loadWithWindow(QIODevice& stream, qint64 window)
{
    bool allow = true;
    if (BeforeLoad)
        BeforeLoad(this, allow);
    if (!allow)
        return;

    // No change notifications while the tree is rebuilt; the handler comes back in any case.
    struct HandlerPause {
        TECXMLParser* parser;
        std::function<void(TXMLItem*)> saved;
        explicit HandlerPause(TECXMLParser* p) : parser(p), saved(std::exchange(p->XMLItemChanged, nullptr)) {}
        ~HandlerPause() { parser->XMLItemChanged = std::move(saved); }
    } pause(this);

    m_root->Clear();
    m_root->SetName({});
    m_entityCharset = m_defaultEntityCharset;
    TXMLItem* current = m_root;
    m_unclosed = 0;

    Tokenizer tokens(stream, window);
    int depth = 0;
    for (TokenKind kind = tokens.next(); kind != TokenKind::End; kind = tokens.next()) {
        // Deeper documents are not data of this program; reading stops with a parse error.
        if (kind == TokenKind::StartTag && !isTrimmedEmpty(current->Name()) && depth >= MaxDepth)
            throw EXMLParserError(QStringLiteral("Слишком глубокая вложенность элементов (больше %1)").arg(MaxDepth),
                                  tokens.line());
        try {
            switch (kind) {
            case TokenKind::Declaration: {
                const QByteArray decl = tokens.text();
                if (upper1251(decl).contains("XML-STYLESHEET"))
                    m_styleSheet = styleSheetOf(decl);
                else if (const std::optional<XmlCharset> named = declaredCharset(decl))
                    m_entityCharset = *named;
                break;
            }
            case TokenKind::Text: {
                // A text split by a comment or a child is joined with CR LF; only the new part
                // is decoded (the held text is decoded already).
                const QByteArray part = xmlDecodeEntities(tokens.text(), m_entityCharset);
                if (!isTrimmedEmpty(current->Text()))
                    current->SetText(current->Text() + "\r\n" + part);
                else
                    current->SetText(part);
                break;
            }
            case TokenKind::StartTag:
                if (!isTrimmedEmpty(current->Name())) {
                    current = current->New();
                    ++depth;
                }
                readTag(current, tokens.text(), m_entityCharset);
                ++m_unclosed;
                break;
            case TokenKind::EmptyElement:
                // A document made of one self-closed element: that element is the root.
                if (current == m_root && isTrimmedEmpty(m_root->Name()))
                    readTag(m_root, tokens.text(), m_entityCharset);
                else
                    readTag(current->New(), tokens.text(), m_entityCharset);
                break;
            case TokenKind::EndTag:
                m_unclosed = std::max(0, m_unclosed - 1);
                // An extra end tag stays at the root, so whatever follows is still kept.
                if (current->Parent()) {
                    current = current->Parent();
                    --depth;
                }
                break;
            case TokenKind::Comment:
            case TokenKind::End:
                break;
            }
        } catch (const std::exception& e) {
            tokenErrorReporter()(QString::fromLocal8Bit(e.what()), tokens.raw());
        }
    }

    if (OnLoaded)
        OnLoaded(this);
}

void TECXMLParser::LoadFromFile(const QString& fileName)
{
    // The person who chose the file is told in Russian which file could not be read.
    QFile file(fileName);
    const QString name = QFileInfo(fileName).fileName();
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error(QStringLiteral("Файл «%1» не удалось открыть для чтения.").arg(name).toStdString());
    try {
        try {
            LoadFromStream(file);
        } catch (const EXMLParserError&) {
            // Read the whole file at once and try again.
            if (!file.seek(0))
                throw;
            loadWithWindow(file, std::max<qint64>(file.size(), 1));
        }
    } catch (const EXMLParserError& e) {
        throw EXMLParserError(QStringLiteral("Файл «%1» не прочитан: %2").arg(name, QString::fromUtf8(e.what())));
    }
}

void TECXMLParser::LoadFromBytes(const QByteArray& data)
{
    if (data.size() > MaxXmlBytes)
        throw EXMLTooLarge(QString());
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    LoadFromStream(buffer);
}

void TECXMLParser::SaveToStream(QIODevice& stream, bool suppressStyleSheet)
{
    bool allow = true;
    if (BeforeSave)
        BeforeSave(this, allow);
    if (!allow)
        return;
    QByteArray out = "<?xml version=\"1.0\" encoding=\"Windows-1251\" ?>\r\n";
    if (!suppressStyleSheet && !isTrimmedEmpty(m_styleSheet))
        out += "<?xml-stylesheet type=\"text/xsl\" href=\"" + m_styleSheet + "\"?>\r\n";
    m_root->renderTo(out, 0);
    if (stream.write(out) != out.size())
        throw std::runtime_error(QStringLiteral("Write error: %1").arg(stream.errorString()).toStdString());
    if (OnSaved)
        OnSaved(this);
}

void TECXMLParser::SaveToFile(const QString& fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw std::runtime_error(
            QStringLiteral("Cannot create file \"%1\". %2").arg(fileName, file.errorString()).toStdString());
    const bool xsl = ('.' + QFileInfo(fileName).suffix()).toUpper() == QLatin1String(".XSL");
    SaveToStream(file, xsl);
    file.close();
    if (file.error() != QFileDevice::NoError)
        throw std::runtime_error(
            QStringLiteral("Cannot write file \"%1\". %2").arg(fileName, file.errorString()).toStdString());
}

QByteArray TECXMLParser::SaveToBytes(bool suppressStyleSheet)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    SaveToStream(buffer, suppressStyleSheet);
    return buffer.data();
}
