/*
 * Turns an XML reply about points and their codes into rows that a picker can show. parseTree
 * builds an element tree from text that need not be well formed; parsePointList and
 * parsePointCodes each take the first element as the root and read one section below it, giving an
 * empty list when it is missing. pointCodeChoices runs both over the same text and joins them by
 * point id, while choosePointCode fetches the lines, parses the point list and leaves the choice
 * to the picker.
 */
#include "core/PointCodes.h"

#include <QRegularExpression>

#include <memory>
#include <vector>

namespace {

// A parent owns its children through unique_ptr, so an element keeps its address while the vector
// holding it grows. That lets parent and the parser's open pointer be plain pointers, valid as
// long as the document element lives.
struct Element {
    QString name;
    QString text;
    std::vector<std::pair<QString, QString>> attributes;
    std::vector<std::unique_ptr<Element>> children;
    Element* parent = nullptr;
};

// Replaces the five named XML entities and numeric references. Anything else that starts with an
// ampersand is kept literally: the ampersand is copied and scanning goes on with the next
// character, so "a & b" comes out unchanged.
QString decodeEntities(QStringView raw)
{
    QString out;
    out.reserve(raw.size());
    for (qsizetype i = 0; i < raw.size(); ++i) {
        if (raw[i] != QLatin1Char('&')) {
            out.append(raw[i]);
            continue;
        }
        const qsizetype semi = raw.indexOf(QLatin1Char(';'), i);
        // The semicolon must come at most 10 characters after the ampersand, so a stray ampersand
        // does not pair with a distant one. For "&#1040;" the distance is 6.
        if (semi < 0 || semi - i > 10) {
            out.append(raw[i]);
            continue;
        }
        const QStringView name = raw.mid(i + 1, semi - i - 1);
        char16_t c = 0;
        if (name == u"lt")
            c = u'<';
        else if (name == u"gt")
            c = u'>';
        else if (name == u"amp")
            c = u'&';
        else if (name == u"quot")
            c = u'"';
        else if (name == u"apos")
            c = u'\'';
        else if (name.startsWith(u'#')) {
            bool ok = false;
            const uint code = name.startsWith(u"#x") || name.startsWith(u"#X") ? name.mid(2).toUInt(&ok, 16)
                                                                                : name.mid(1).toUInt(&ok, 10);
            // A number that fails to parse, is 0 or exceeds the Unicode maximum leaves c at 0, so
            // its ampersand is copied as plain text below.
            if (ok && code > 0 && code <= 0x10FFFF) {
                out.append(QString::fromUcs4(reinterpret_cast<const char32_t*>(&code), 1));
                i = semi;
                continue;
            }
        }
        if (c) {
            out.append(QChar(c));
            // Stops on the semicolon; the loop's own increment then steps past it.
            i = semi;
        } else {
            out.append(raw[i]);
        }
    }
    return out;
}

// A small tolerant XML reader: elements, texts, CDATA; declarations, comments and
// processing instructions are skipped; an end tag closes the nearest open element of its name.
std::unique_ptr<Element> parseTree(const QString& xml)
{
    // A nameless element stands above the root. Having no parent, it ends the upward search for an
    // end tag, and it collects text outside the root.
    auto document = std::make_unique<Element>();
    Element* open = document.get();
    qsizetype i = 0;
    const qsizetype n = xml.size();
    while (i < n) {
        const qsizetype lt = xml.indexOf(QLatin1Char('<'), i);
        const qsizetype textEnd = lt < 0 ? n : lt;
        if (textEnd > i)
            open->text += decodeEntities(QStringView(xml).mid(i, textEnd - i));
        if (lt < 0)
            break;
        if (xml.mid(lt, 9) == QLatin1String("<![CDATA[")) {
            const qsizetype end = xml.indexOf(QLatin1String("]]>"), lt + 9);
            // CDATA content is taken as it stands, without entity decoding; an unterminated
            // section runs to the end of the input.
            open->text += xml.mid(lt + 9, (end < 0 ? n : end) - lt - 9);
            i = end < 0 ? n : end + 3;
            continue;
        }
        if (xml.mid(lt, 4) == QLatin1String("<!--")) {
            const qsizetype end = xml.indexOf(QLatin1String("-->"), lt + 4);
            i = end < 0 ? n : end + 3;
            continue;
        }
        // Find the end of the tag, skipping quoted attribute values.
        qsizetype gt = lt + 1;
        // A null quote means the scan is outside an attribute value. While it is set, a '>'
        // belongs to the value and does not end the tag.
        QChar quote;
        for (; gt < n; ++gt) {
            const QChar c = xml[gt];
            if (!quote.isNull()) {
                if (c == quote)
                    quote = QChar();
            } else if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
                quote = c;
            } else if (c == QLatin1Char('>')) {
                break;
            }
        }
        const QString tag = xml.mid(lt + 1, gt - lt - 1);
        i = gt < n ? gt + 1 : n;
        if (tag.startsWith(QLatin1Char('?')) || tag.startsWith(QLatin1Char('!')))
            continue;
        if (tag.startsWith(QLatin1Char('/'))) {
            const QString name = tag.mid(1).trimmed();
            // Closing an outer element also closes those left open inside it: with a, b and c
            // nested, an end tag for a moves open to a's parent. An end tag that matches no open
            // element changes nothing.
            for (Element* e = open; e && e->parent; e = e->parent) {
                if (e->name == name) {
                    open = e->parent;
                    break;
                }
            }
            continue;
        }
        const bool selfClosing = tag.endsWith(QLatin1Char('/'));
        const QString body = selfClosing ? tag.chopped(1) : tag;
        qsizetype nameEnd = 0;
        while (nameEnd < body.size() && !body[nameEnd].isSpace())
            ++nameEnd;
        auto child = std::make_unique<Element>();
        child->name = body.left(nameEnd);
        static const QRegularExpression attribute(
            QStringLiteral("([^\\s=]+)\\s*=\\s*(?:\"([^\"]*)\"|'([^']*)')"));
        for (auto it = attribute.globalMatch(body, nameEnd); it.hasNext();) {
            const auto m = it.next();
            // capturedStart(2) is -1 when the double-quoted group took no part in the match, which
            // tells an empty double-quoted value from a single-quoted one.
            const QString value = m.capturedStart(2) >= 0 ? m.captured(2) : m.captured(3);
            child->attributes.emplace_back(m.captured(1), decodeEntities(value));
        }
        child->parent = open;
        // The raw pointer is taken before the move, which leaves child null.
        Element* raw = child.get();
        open->children.push_back(std::move(child));
        if (!selfClosing)
            open = raw;
    }
    return document;
}

} // namespace

QVector<PointCodeChoice> parsePointList(const QString& xml)
{
    QVector<PointCodeChoice> rows;
    const auto document = parseTree(xml);
    if (document->children.empty())
        return rows;
    const Element& root = *document->children.front();
    for (const auto& list : root.children) {
        if (list->name.compare(QLatin1String("PointList"), Qt::CaseInsensitive) != 0)
            continue;
        for (const auto& point : list->children) {
            // The children are read by position, whatever their names; a missing one counts as
            // empty, so a point without children still gives a row with the text ", ".
            const QString first = point->children.size() > 0 ? point->children[0]->text : QString();
            const QString second = point->children.size() > 1 ? point->children[1]->text : QString();
            rows.append({first + QStringLiteral(", ") + second, point->name});
        }
        break;
    }
    return rows;
}

std::optional<QString> choosePointCode(IPointCodeSource& source, IPointCodePicker& picker, const QString& heading)
{
    const QStringList lines = source.fetchPointList();
    const QString reply = lines.join(QStringLiteral("\r\n"));
    // Only a blank reply ends here. A reply without a point list still opens the picker, with no
    // rows.
    if (reply.trimmed().isEmpty())
        return std::nullopt;
    return picker.pick(heading, parsePointList(reply));
}

QVector<PointCodeEntry> parsePointCodes(const QString& xml)
{
    QVector<PointCodeEntry> codes;
    const auto document = parseTree(xml);
    if (document->children.empty())
        return codes;
    const Element& root = *document->children.front();
    for (const auto& list : root.children) {
        if (list->name.compare(QLatin1String("PointCodes"), Qt::CaseInsensitive) != 0)
            continue;
        for (const auto& code : list->children) {
            if (code->text.trimmed().isEmpty())
                continue;
            PointCodeEntry entry;
            entry.code = code->text;
            for (const auto& [name, value] : code->attributes)
                if (name == QLatin1String("point_id"))
                    entry.pointId = value;
            codes.append(entry);
        }
        break;
    }
    return codes;
}

std::optional<QString> clientCodeOf(const QVector<PointCodeEntry>& codes)
{
    std::optional<QString> client;
    for (const PointCodeEntry& c : codes)
        if (c.pointId == QLatin1String("0"))
            client = c.code;
    return client;
}

// Joins the two sections: the element name of a point is compared with the point_id of a code. If
// point 7 has children reading "Shop" and "Main St" and code A1 has point_id 7, the row is "Shop,
// Main St" with code A1. The client code, point_id "0", is left out, and a code whose point is not
// listed shows its point_id.
QVector<PointCodeChoice> pointCodeChoices(const QString& xml)
{
    QVector<PointCodeChoice> choices;
    const QVector<PointCodeChoice> points = parsePointList(xml);
    for (const PointCodeEntry& c : parsePointCodes(xml)) {
        if (c.pointId == QLatin1String("0"))
            continue;
        QString text = c.pointId;
        for (const PointCodeChoice& p : points)
            if (p.code == c.pointId)
                text = p.text;
        choices.append({text, c.code});
    }
    return choices;
}
