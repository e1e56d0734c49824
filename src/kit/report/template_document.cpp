/*
 * Loads an XML report template into a tree of XmlNode, lets it be edited in place and writes it
 * back. readTree() builds the tree that TemplateDocument holds through m_root; pages(), bands()
 * and objects() hand out plain pointers into it, so edits go straight to the nodes. toXml()
 * serialises that tree, and both save() and toTemplate() go through it, so the engine parses the
 * same bytes that would be saved. A node pointer is usable only while the tree or another shared
 * pointer still holds the node.
 */
#include "kit/report/template_document.h"

#include "kit/report/fr3_reader.h"

#include <QBuffer>
#include <QFile>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSet>
#include <QStringDecoder>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <functional>

namespace kit::report {

// The search is case-sensitive and stops at the first match. def stands in only for a missing key:
// an attribute present with an empty value returns the empty string, and hasAttribute() tells the
// two cases apart.
QString XmlNode::attribute(const QString& key, const QString& def) const
{
    for (const auto& [k, v] : attributes)
        if (k == key) return v;
    return def;
}

bool XmlNode::hasAttribute(const QString& key) const
{
    for (const auto& a : attributes)
        if (a.first == key) return true;
    return false;
}

void XmlNode::setAttribute(const QString& key, const QString& value)
{
    // An existing key is overwritten where it stands, so its place in the saved element does not
    // move.
    for (auto& a : attributes)
        if (a.first == key) {
            a.second = value;
            return;
        }
    attributes.append({key, value});
}

void XmlNode::removeAttribute(const QString& key)
{
    for (qsizetype i = 0; i < attributes.size(); ++i)
        if (attributes[i].first == key) {
            // The removal shifts the later positions, so the loop ends here; an absent key leaves
            // the list untouched.
            attributes.removeAt(i);
            return;
        }
}

// Unlike the defaulted copy constructor, which leaves both copies sharing the same child nodes,
// this makes new nodes all the way down, so edits to the clone do not reach the source.
std::shared_ptr<XmlNode> XmlNode::clone() const
{
    // Without recursion, as every walk of the tree: a template may nest thousands deep.
    auto copyOf = [](const XmlNode& from) {
        auto n = std::make_shared<XmlNode>();
        n->name = from.name;
        n->attributes = from.attributes;
        n->text = from.text;
        return n;
    };
    auto root = copyOf(*this);
    std::vector<std::pair<const XmlNode*, XmlNode*>> pending{{this, root.get()}};
    while (!pending.empty()) {
        // Copied out before pop_back(), since the pushes below reuse or move the storage of
        // pending.
        const auto [from, to] = pending.back();
        pending.pop_back();
        for (const auto& c : from->children) {
            // A node's children are appended in one pass, so their order matches the source even
            // though pending is worked from its end. The raw pointers in pending stay valid as the
            // child lists grow, because the lists hold shared pointers, not the nodes themselves.
            to->children.push_back(copyOf(*c));
            pending.emplace_back(c.get(), to->children.back().get());
        }
    }
    return root;
}

XmlNode::~XmlNode()
{
    // The descendants are let go one at a time, so a deep tree never unwinds as deep a chain of
    // destructors.
    std::vector<std::shared_ptr<XmlNode>> pending = std::move(children);
    while (!pending.empty()) {
        std::shared_ptr<XmlNode> n = std::move(pending.back());
        pending.pop_back();
        // A count of 1 means this loop has the last reference, so the children can be moved out
        // and the node dies with an empty list. If someone else still holds the node, it lives on
        // and must keep its children.
        if (n.use_count() == 1)
            for (auto& c : n->children) pending.push_back(std::move(c));
    }
}

QString pixelsText(double pixels)
{
    // Trailing zeros and then a bare point are cut off: 37.50000 becomes 37.5 and 20.00000 becomes
    // 20. The test for a point is what stops the loop there, or 20 would shrink to 2.
    QString s = QString::number(pixels, 'f', 5);
    while (s.contains(QLatin1Char('.')) && (s.endsWith(QLatin1Char('0')) || s.endsWith(QLatin1Char('.')))) s.chop(1);
    // A tiny negative such as -0.000001 is formatted as -0.00000 and trimmed to -0.
    return s == QLatin1String("-0") ? QStringLiteral("0") : s;
}

namespace {

std::shared_ptr<XmlNode> readTree(const QByteArray& xml)
{
    QXmlStreamReader r(xml);
    std::shared_ptr<XmlNode> root;
    // The open elements from the root down. Raw pointers are enough, as each node is already owned
    // by root or by its parent's children.
    std::vector<XmlNode*> stack;
    while (!r.atEnd()) {
        r.readNext();
        if (r.isStartElement()) {
            auto n = std::make_shared<XmlNode>();
            n->name = r.qualifiedName().toString();
            for (const QXmlStreamAttribute& a : r.attributes()) n->attributes.append({a.qualifiedName().toString(), a.value().toString()});
            if (stack.empty()) {
                if (root) throw ReportError(QStringLiteral("в файле больше одного корневого элемента"));
                root = n;
            } else {
                stack.back()->children.push_back(n);
            }
            stack.push_back(n.get());
        } else if (r.isEndElement()) {
            stack.pop_back();
        } else if (r.isCharacters() && !r.isWhitespace() && !stack.empty()) {
            // Character data can arrive in several pieces, so it is appended. Runs of pure
            // whitespace between elements are dropped, because writeTree() makes its own
            // indentation.
            stack.back()->text += r.text();
        }
    }
    // atEnd() is also true after a parse error, so the loop may stop with a partial tree; this
    // check has to come before root is used.
    if (r.hasError()) throw ReportError(QStringLiteral("ошибка XML в строке %1: %2").arg(r.lineNumber()).arg(r.errorString()));
    if (!root) throw ReportError(QStringLiteral("файл пуст или не является XML"));
    if (root->name != QLatin1String("TfrxReport"))
        throw ReportError(QStringLiteral("это не шаблон отчета (корневой элемент %1)").arg(root->name));
    return root;
}

// Elements down to this depth are written each on a line of its own, indented four blanks a
// level; deeper ones follow each other on the line of their parent. The indentation of a line
// grows with its depth, so indenting every level would make a deeply nested template's file grow
// with the square of its depth; no template the engine reads nests this deep.
constexpr int kIndentedDepth = 16;

void writeIndent(QXmlStreamWriter& w, int depth)
{
    w.writeCharacters(QLatin1Char('\n') + QString(4 * depth, QLatin1Char(' ')));
}

// The element and everything under it, without recursion (a template may nest thousands deep).
void writeTree(QXmlStreamWriter& w, const XmlNode& root)
{
    struct Open {
        const XmlNode* node;
        size_t next;   // the next child to write
    };
    std::vector<Open> open;
    auto start = [&](const XmlNode& n) {
        // The size before the push is the element's depth: 0 for the root, which gets no line
        // break here, and 1 for its children.
        const int depth = int(open.size());
        if (depth > 0 && depth <= kIndentedDepth) writeIndent(w, depth);
        w.writeStartElement(n.name);
        for (const auto& [k, v] : n.attributes) w.writeAttribute(k, v);
        if (!n.text.isEmpty()) w.writeCharacters(n.text);
        open.push_back({&n, 0});
    };
    start(root);
    while (!open.empty()) {
        Open& top = open.back();
        if (top.next < top.node->children.size()) {
            // The index moves on before start() runs, and top is not touched afterwards: the push
            // inside start() may move the storage of open and leave the reference dangling.
            start(*top.node->children[top.next++]);
            continue;
        }
        const int depth = int(open.size()) - 1;
        // The end tag gets its own line only if the children did. At depth 15 the children sit at
        // 16 and the end tag is indented; at depth 16 they sit at 17 and the end tag directly
        // follows the last one.
        if (!top.node->children.empty() && depth + 1 <= kIndentedDepth) writeIndent(w, depth);
        w.writeEndElement();
        open.pop_back();
    }
}

void collectNames(const XmlNode& root, QSet<QString>& names)
{
    std::vector<const XmlNode*> pending{&root};
    while (!pending.empty()) {
        const XmlNode* n = pending.back();
        pending.pop_back();
        const QString name = n->attribute(QStringLiteral("Name"));
        // Stored in lower case, so names that differ only in case count as the same; callers must
        // lower what they look up.
        if (!name.isEmpty()) names.insert(name.toLower());
        for (const auto& c : n->children) pending.push_back(c.get());
    }
}

// Nodes are compared by address, not content, and are looked for only as children, so the root
// itself yields null.
XmlNode* findParent(XmlNode& root, const XmlNode* node)
{
    std::vector<XmlNode*> pending{&root};
    while (!pending.empty()) {
        XmlNode* in = pending.back();
        pending.pop_back();
        for (const auto& c : in->children) {
            if (c.get() == node) return in;
            pending.push_back(c.get());
        }
    }
    return nullptr;
}

}  // namespace

// Even a new document comes from XML, through the same reader and root check as a loaded one.
TemplateDocument::TemplateDocument() : m_root(readTree(emptyFr3())) {}

TemplateDocument TemplateDocument::fromXml(const QByteArray& xml, const QString& source)
{
    const QString file = source.isEmpty() ? QStringLiteral("(шаблон)") : source;
    TemplateDocument d;
    try {
        try {
            d.m_root = readTree(xml);
        } catch (const ReportError&) {
            // Older designers wrote Windows-1251 text under a UTF-8 declaration.
            QStringDecoder utf8(QStringDecoder::Utf8);
            (void)utf8.decode(xml);
            if (!utf8.hasError()) throw;
            QStringDecoder cp("windows-1251");
            QString text = cp.decode(xml);
            text.replace(QRegularExpression(QStringLiteral("encoding=\"[^\"]*\"")), QStringLiteral("encoding=\"utf-8\""));
            d.m_root = readTree(text.toUtf8());
        }
    } catch (const ReportError& e) {
        // Errors from reading are wrapped here, so the message names the file, or the placeholder
        // when source is empty, ahead of the detail.
        throw ReportError(QStringLiteral("Не удалось загрузить отчет \"%1\": %2").arg(file, e.text()));
    }
    return d;
}

TemplateDocument TemplateDocument::fromFile(const QString& fileName)
{
    return fromXml(readTemplateFile(fileName), fileName);
}

QByteArray TemplateDocument::toXml() const
{
    QByteArray out;
    QBuffer buf(&out);
    buf.open(QIODevice::WriteOnly);
    QXmlStreamWriter w(&buf);
    w.writeStartDocument(QStringLiteral("1.0"), false);
    // Goes straight to the buffer, past the writer: writeTree() puts no line break before the
    // root, so this one separates it from the declaration.
    buf.write("\n");
    writeTree(w, *m_root);
    w.writeEndDocument();
    buf.write("\n");
    return out;
}

void TemplateDocument::save(const QString& fileName) const
{
    QSaveFile f(fileName);
    const QByteArray xml = toXml();
    // QSaveFile writes to a temporary file and replaces the target only in commit(). When opening
    // fails or the write falls short, commit() is not reached and the old file stays as it was.
    if (!f.open(QIODevice::WriteOnly) || f.write(xml) != xml.size() || !f.commit())
        throw ReportError(QStringLiteral("Не удалось сохранить отчет \"%1\": %2").arg(fileName, f.errorString()));
}

ReportTemplate TemplateDocument::toTemplate() const
{
    // Each call serialises and parses the whole document, so keep the result rather than calling
    // this repeatedly.
    return parseFr3(toXml());
}

bool TemplateDocument::isBandClass(const QString& cls)
{
    // Matching is exact, including case. The nine classes correspond to the nine values of
    // BandKind; an element of another class is passed over by bands() but stays in the tree and is
    // saved.
    static const QStringList bands = {QStringLiteral("TfrxReportTitle"), QStringLiteral("TfrxPageHeader"), QStringLiteral("TfrxHeader"),
                                      QStringLiteral("TfrxGroupHeader"), QStringLiteral("TfrxMasterData"), QStringLiteral("TfrxGroupFooter"),
                                      QStringLiteral("TfrxFooter"),      QStringLiteral("TfrxPageFooter"), QStringLiteral("TfrxReportSummary")};
    return bands.contains(cls);
}

bool TemplateDocument::isObjectClass(const QString& cls)
{
    static const QStringList objects = {QStringLiteral("TfrxMemoView"), QStringLiteral("TfrxSysMemoView"), QStringLiteral("TfrxPictureView"),
                                        QStringLiteral("TfrxLineView"), QStringLiteral("TfrxBarCodeView")};
    return objects.contains(cls);
}

std::vector<XmlNode*> TemplateDocument::pages() const
{
    // Only direct children of the root count. The method is const, yet the nodes it returns can be
    // edited, because constness does not pass through the shared pointers.
    std::vector<XmlNode*> out;
    for (const auto& c : m_root->children)
        if (c->name == QLatin1String("TfrxReportPage")) out.push_back(c.get());
    return out;
}

std::vector<XmlNode*> TemplateDocument::bands(const XmlNode& page)
{
    std::vector<XmlNode*> out;
    for (const auto& c : page.children)
        if (isBandClass(c->name)) out.push_back(c.get());
    return out;
}

std::vector<XmlNode*> TemplateDocument::objects(const XmlNode& band)
{
    std::vector<XmlNode*> out;
    for (const auto& c : band.children)
        if (isObjectClass(c->name)) out.push_back(c.get());
    return out;
}

QString TemplateDocument::freeName(const QString& prefix) const
{
    QSet<QString> names;
    collectNames(*m_root, names);
    // Counting from 1 fills gaps: with Memo1 and Memo3 taken, the prefix Memo gives Memo2.
    for (int i = 1;; ++i) {
        const QString n = prefix + QString::number(i);
        if (!names.contains(n.toLower())) return n;
    }
}

bool TemplateDocument::hasName(const QString& name) const
{
    QSet<QString> names;
    collectNames(*m_root, names);
    return names.contains(name.toLower());
}

XmlNode* TemplateDocument::addBand(XmlNode& page, const QString& cls)
{
    // The lowest edge is the largest Top + Height, whatever order the bands are in. A band at 100
    // with height 30 gives 130, so the new one goes to 150; on a page without bands it goes to 20.
    double bottom = 0;
    for (XmlNode* b : bands(page))
        bottom = std::max(bottom, b->attribute(QStringLiteral("Top"), QStringLiteral("0")).toDouble() +
                                      b->attribute(QStringLiteral("Height"), QStringLiteral("0")).toDouble());
    // The page's sizes are in millimetres while band attributes are in pixels, hence the factor.
    // With the default values the width is 210 - 10 - 10 = 190 mm.
    const double width = (page.attribute(QStringLiteral("PaperWidth"), QStringLiteral("210")).toDouble() -
                          page.attribute(QStringLiteral("LeftMargin"), QStringLiteral("10")).toDouble() -
                          page.attribute(QStringLiteral("RightMargin"), QStringLiteral("10")).toDouble()) *
                         kPixelsPerMm;
    auto n = std::make_shared<XmlNode>();
    n->name = cls;
    // Dropping the first four characters, Tfrx, turns TfrxPageHeader into PageHeader1 or the next
    // free number.
    n->setAttribute(QStringLiteral("Name"), freeName(cls.mid(4)));
    n->setAttribute(QStringLiteral("Height"), pixelsText(5 * kPixelsPerMm * 1.5));
    n->setAttribute(QStringLiteral("Top"), pixelsText(bottom + 20));
    n->setAttribute(QStringLiteral("Width"), pixelsText(width));
    // Bands after the last band, before anything else the page holds after them.
    page.children.push_back(n);
    return n.get();
}

XmlNode* TemplateDocument::addObject(XmlNode& band, const QString& cls, double left, double top)
{
    auto n = std::make_shared<XmlNode>();
    n->name = cls;
    const QString prefix = cls == QLatin1String("TfrxMemoView")      ? QStringLiteral("Memo")
                           : cls == QLatin1String("TfrxPictureView") ? QStringLiteral("Picture")
                           : cls == QLatin1String("TfrxLineView")    ? QStringLiteral("Line")
                                                                     : QStringLiteral("BarCode");
    n->setAttribute(QStringLiteral("Name"), freeName(prefix));
    n->setAttribute(QStringLiteral("Left"), pixelsText(left));
    n->setAttribute(QStringLiteral("Top"), pixelsText(top));
    const bool line = cls == QLatin1String("TfrxLineView");
    const bool barcode = cls == QLatin1String("TfrxBarCodeView");
    // Starting sizes in millimetres: 40 by 15 for a barcode, 50 by 0 for a line, which makes it
    // horizontal, and 30 by 5 otherwise.
    n->setAttribute(QStringLiteral("Width"), pixelsText(barcode ? 40 * kPixelsPerMm : line ? 50 * kPixelsPerMm : 30 * kPixelsPerMm));
    n->setAttribute(QStringLiteral("Height"), pixelsText(barcode ? 15 * kPixelsPerMm : line ? 0 : 5 * kPixelsPerMm));
    if (cls == QLatin1String("TfrxMemoView")) {
        n->setAttribute(QStringLiteral("Font.Name"), QStringLiteral("Arial"));
        n->setAttribute(QStringLiteral("Font.Height"), QStringLiteral("-13"));
        n->setAttribute(QStringLiteral("Font.Style"), QStringLiteral("0"));
        // An empty value is still stored and written out, unlike a missing attribute.
        n->setAttribute(QStringLiteral("Text"), QString());
    } else if (barcode) {
        n->setAttribute(QStringLiteral("BarType"), QStringLiteral("bcCodeEAN13"));
        n->setAttribute(QStringLiteral("Expression"), QString());
        n->setAttribute(QStringLiteral("ShowText"), QStringLiteral("True"));
    } else if (line) {
        n->setAttribute(QStringLiteral("Frame.Width"), QStringLiteral("1"));
    }
    band.children.push_back(n);
    return n.get();
}

XmlNode* TemplateDocument::parentOf(const XmlNode* node) const
{
    return node ? findParent(*m_root, node) : nullptr;
}

bool TemplateDocument::remove(const XmlNode* node)
{
    XmlNode* parent = parentOf(node);
    if (!parent) return false;
    for (auto it = parent->children.begin(); it != parent->children.end(); ++it)
        if (it->get() == node) {
            // Drops the tree's reference, and with it the whole subtree unless another shared
            // pointer holds it; the caller must not use node after this.
            parent->children.erase(it);
            return true;
        }
    return false;
}

}  // namespace kit::report
