// The XML reader and writer: exact output bytes, lenient reading, the item tree and events.
#include "kit/xml/xml_parser.h"

#include <QBuffer>
#include <QFile>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QtEndian>

#include <functional>

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>

namespace {

// Windows-1251 bytes of a UTF-8 source text.
QByteArray cp1251(const char* utf8)
{
    // The parser holds names, texts and values as raw bytes, so Cyrillic test data has to be in
    // the code page already: "Да" becomes the two bytes C4 E0.
    QStringEncoder enc("windows-1251");
    return enc.encode(QString::fromUtf8(utf8));
}

// Compact picture of a subtree: name(attr=value;...)"text"{children}.
std::string dump(const TXMLItem* item)
{
    // Empty parts are left out, so a bare "r" means no attributes, text or children, and an
    // unnamed empty root gives "". The function calls itself once a level and suits shallow trees
    // only; the deep nesting test walks down with a loop instead.
    std::string s = item->Name().toStdString();
    const TXMLParams& p = item->Params();
    if (p.Count() > 0) {
        s += '(';
        for (int i = 0; i < p.Count(); ++i)
            s += (i ? ";" : "") + p.Names(i).toStdString() + '=' + p.ValueFromIndex(i).toStdString();
        s += ')';
    }
    if (!item->Text().isEmpty())
        s += '"' + item->Text().toStdString() + '"';
    if (item->Count() > 0) {
        s += '{';
        for (int i = 0; i < item->Count(); ++i)
            s += (i ? " " : "") + dump(item->Items(i));
        s += '}';
    }
    return s;
}

// The line SaveToBytes puts before the root, including the blank before "?>" and the CR LF.
// Outputs are compared byte for byte, so a change to the declaration shows in every test that uses
// it.
const QByteArray kDecl = "<?xml version=\"1.0\" encoding=\"Windows-1251\" ?>\r\n";

// ---- writer --------------------------------------------------------------------------------

TEST(XmlWriter, OrderWithHeaderLeafAndAttribute)
{
    TECXMLParser doc;
    TXMLItem* root = doc.RootItem();
    root->SetName("Order");
    TXMLItem* header = root->New();
    header->SetName("Header");
    header->SetText("A B");
    header->Params().SetValue("n", "1 2");

    // Each level is indented by two blanks. Header has an attribute as well as a text, so its text
    // gets a line of its own, one level deeper. A blank inside a text is written as &#32;, which
    // keeps it apart from the layout blanks the reader trims and collapses.
    EXPECT_EQ(doc.SaveToBytes(), kDecl + "<Order>\r\n"
                                          "  <Header n=\"1&#32;2\">\r\n"
                                          "    A&#32;B\r\n"
                                          "  </Header>\r\n"
                                          "</Order>\r\n");
}

TEST(XmlWriter, SelfClosedElementCyrillicAndLeafLines)
{
    TECXMLParser doc;
    TXMLItem* root = doc.RootItem();
    root->SetName("Doc");
    root->Params().SetValue("ver", "3");
    TXMLItem* item = root->New();
    item->SetName("Item");
    item->Params().SetValue("code", "12");
    item->Params().SetValue("name", cp1251("Аспирин (таб.)"));
    TXMLItem* note = root->New();
    note->SetName("Note");
    note->SetText(cp1251("Да"));

    // Cyrillic goes out as raw Windows-1251 bytes, as the declaration says, while blanks and round
    // brackets become entities. An element without text and children closes itself even when it
    // has attributes; one with nothing but a text stays on a single line.
    const QByteArray body = "  <Item code=\"12\" name=\"\xC0\xF1\xEF\xE8\xF0\xE8\xED&#32;&#40;\xF2\xE0\xE1.&#41;\"/>\r\n"
                            "  <Note>\xC4\xE0</Note>\r\n";
    EXPECT_EQ(doc.SaveToBytes(), kDecl + "<Doc ver=\"3\">\r\n" + body + "</Doc>\r\n");

    // Without line breaks children follow each other on one line, one blank deeper.
    doc.SetCrLfInAsString(false);
    // Only the children are joined: the root's start tag and end tag keep lines of their own.
    EXPECT_EQ(doc.SaveToBytes(), kDecl + "<Doc ver=\"3\">\r\n"
                                         " <Item code=\"12\" name=\"\xC0\xF1\xEF\xE8\xF0\xE8\xED&#32;&#40;\xF2\xE0\xE1.&#41;\"/>"
                                         " <Note>\xC4\xE0</Note>\r\n"
                                         "</Doc>\r\n");
}

TEST(XmlWriter, NestedIndentationAndAttributeWithText)
{
    TECXMLParser doc;
    TXMLItem* root = doc.RootItem();
    root->SetName("R");
    TXMLItem* a = root->New();
    a->SetName("A");
    a->SetText("t");
    TXMLItem* b = a->New();
    b->SetName("B");
    b->SetText("u");
    TXMLItem* empty = root->New();
    empty->SetName("E");

    // AsString writes the subtree without the XML declaration. A has both a text and a child, so
    // the text comes first, indented like the child; B has a text alone and stays on one line.
    EXPECT_EQ(root->AsString(), "<R>\r\n"
                                "  <A>\r\n"
                                "    t\r\n"
                                "    <B>u</B>\r\n"
                                "  </A>\r\n"
                                "  <E/>\r\n"
                                "</R>\r\n");
}

TEST(XmlWriter, EntitiesInTableOrder)
{
    // The ampersand has to be handled before the other characters or together with them, or the
    // "&" of a fresh "&lt;" would be encoded again. CR LF and LF CR both come out as "&#10;&#13;",
    // so after reading back either one is a CR LF.
    EXPECT_EQ(xmlEncodeEntities("a&b <c>\"d\"\t(e)\r\nf\n\rg"),
              "a&amp;b&#32;&lt;c&gt;&quot;d&quot;&#9;&#40;e&#41;&#10;&#13;f&#10;&#13;g");
}

// Reading: one pass, so a decoded "&" starts nothing; the writer's "&#10;&#13;" is the CR LF it
// was written for; numeric entities in decimal and hex, into Windows-1251 or UTF-8 bytes; what
// is not an entity, or a character the code page lacks, stays as written.
TEST(XmlReader, EntitiesDecodedInOnePass)
{
    const struct {
        const char* what;
        QByteArray in;
        // The same input is decoded for two targets. ASCII results agree; &#1078; (ж) is the
        // single byte E6 in Windows-1251 and the pair D0 B6 in UTF-8. &#945; (α) has no place in
        // the code page, so only the UTF-8 result replaces it.
        QByteArray win;
        QByteArray utf8;
    } cases[] = {
        {"ampersand last", "&amp;lt;&amp;#32;", "&lt;&#32;", "&lt;&#32;"},
        {"writer's line break", "a&#10;&#13;b", "a\r\nb", "a\r\nb"},
        {"standard line break", "a&#13;&#10;b", "a\r\nb", "a\r\nb"},
        {"lone LF and CR", "&#10;x&#13;", "\nx\r", "\nx\r"},
        {"the writer's set", "&#32;&#9;&#40;&#41;&lt;&gt;&quot;", " \t()<>\"", " \t()<>\""},
        {"apostrophe", "&apos;", "'", "'"},
        {"decimal and hex", "&#65;&#x41;&#X42;", "AAB", "AAB"},
        {"Cyrillic", "&#1078;&#x401;&#8470;", cp1251("жЁ№"), QStringLiteral("жЁ№").toUtf8()},
        {"not in the code page", "&#945;", "&#945;", QStringLiteral("α").toUtf8()},
        {"unknown, unfinished, zero, too large", "&nbsp;&#65&#0;&#x110000;&#;",
         "&nbsp;&#65&#0;&#x110000;&#;", "&nbsp;&#65&#0;&#x110000;&#;"},
        {"an entity after a lone ampersand", "R&D &amp; Co", "R&D & Co", "R&D & Co"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(xmlDecodeEntities(c.in), c.win) << c.what;
        EXPECT_EQ(xmlDecodeEntities(c.in, XmlCharset::Utf8), c.utf8) << c.what;
    }
}

TEST(XmlWriter, StyleSheetLineAndXslSuppression)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    TECXMLParser doc;
    doc.RootItem()->SetName("r");
    doc.SetStyleSheet("Style.xsl");
    // The style sheet line stands between the declaration and the root. SaveToBytes(true) leaves
    // it out, and SaveToFile does the same by itself when the file name ends in ".xsl", in upper
    // or lower case.
    const QByteArray withLine = kDecl + "<?xml-stylesheet type=\"text/xsl\" href=\"Style.xsl\"?>\r\n<r/>\r\n";
    EXPECT_EQ(doc.SaveToBytes(), withLine);
    EXPECT_EQ(doc.SaveToBytes(true), kDecl + "<r/>\r\n");

    struct Row { const char* file; QByteArray expected; };
    const Row rows[] = {{"a.xml", withLine}, {"b.XsL", kDecl + "<r/>\r\n"}, {"c.xsl", kDecl + "<r/>\r\n"}};
    for (const Row& row : rows) {
        const QString path = dir.filePath(QString::fromLatin1(row.file));
        QFile old(path); // an existing file is replaced
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        // The old content is longer than any of the expected outputs, so a file that was
        // overwritten but not cut to its new length would show a tail of 'z'.
        old.write(QByteArray(500, 'z'));
        old.close();
        doc.SaveToFile(path);
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), row.expected) << row.file;
    }
}

// ---- reader --------------------------------------------------------------------------------

struct ReadCase {
    const char* what;
    QByteArray input;
    // The whole expected tree in the notation of dump().
    std::string tree;
};

// Text is cleaned in steps that can be followed on one row: from "\r\n  one \r\n two   three \r\n"
// the CR LF pairs go first, then runs of blanks shrink to one and the ends are trimmed, leaving
// "one two three". A line break written as an entity survives this. Pieces of text parted by a
// comment or a child are joined with CR LF.
TEST(XmlReader, CasesTable)
{
    const QByteArray cyr = cp1251("<Товар Цена=\"1\">Анальгин</Товар>");
    // An end tag closes the innermost open element whatever its name. In
    // "<a><b><c>1</b><d/></a>text" the </b> ends c, so d becomes a child of b; </a> then ends b,
    // and the text falls to a. At the root a further end tag changes nothing, which is why c and d
    // after the surplus </a> still become children of a.
    const ReadCase cases[] = {
        {"declaration, attributes, leaf", kDecl + "<a x=\"1\" y=\"2\"><b>t</b></a>", "a(x=1;y=2){b\"t\"}"},
        {"blank after = dropped, blank before it splits, empty quoted value",
         "<a x = \"1\" y=\"\">z</a>", "a(x=;=1;y=)\"z\""},
        {"text split by a comment is joined with CR LF", "<a>one<!-- c -->two</a>", "a\"one\r\ntwo\""},
        {"joined text is decoded once", "<a>&amp;lt;<!--c-->&amp;gt;</a>", "a\"&lt;\r\n&gt;\""},
        {"text around a child is joined", "<a>t1<b/>t2</a>", "a\"t1\r\nt2\"{b}"},
        {"extra end tag stays at the root; the rest is kept", "<a><b/></a></a></a><c>x</c><d/>",
         "a{b c\"x\" d}"},
        {"end tag names are not compared; a missing one leaves the reader deeper",
         "<a><b><c>1</b><d/></a>text", "a\"text\"{b{c\"1\" d}}"},
        {"LF-only line ends inside tags", "<a\nx=\"1\"\ny=\"2\">\n  <b>t</b>\n  <c\n/>\n</a>\n",
         "a(x=1;y=2){b\"t\" c}"},
        {"CR LF and tab inside a tag", "<a\r\n\tx=\"1\"\r\n><b\tv=\"2\"/></a>", "a(x=1){b(v=2)}"},
        {"CR LF pairs removed from text, blanks collapsed, ends trimmed", "<a>\r\n  one \r\n two   three \r\n</a>",
         "a\"one two three\""},
        {"a lone LF inside a text stays", "<a>x\ny</a>", "a\"x\ny\""},
        {"entities decoded in text and attributes",
         "<a v=\"1&#32;&quot;2&quot;\">&lt;b&gt;&#9;&#40;x&#41;&#10;&#13;</a>", "a(v=1 \"2\")\"<b>\t(x)\r\n\""},
        {"numeric entities decoded, unknown ones stay", "<a>&#65;&apos;&nbsp;&#1078;</a>", "a\"A'&nbsp;\xE6\""},
        {"single-quoted values", "<a v='1 2' w='say \"hi\"' e='' x=\"it's\"/>", "a(v=1 2;w=say \"hi\";e=;x=it's)"},
        {"an apostrophe inside an unquoted value", "<a v=D'Art w=1/>", "a(v=D'Art;w=1)"},
        {"numeric entities of a UTF-8 document", "<?xml version=\"1.0\" encoding=\"utf-8\"?><a v='&#1078;'>&#x416;</a>",
         "a(v=\xD0\xB6)\"\xD0\x96\""},
        {"one self-closed element is the document", kDecl + "<Result code=\"5\"/>", "Result(code=5)"},
        {"numeric element names", "<r><1>a</1><2/></r>", "r{1\"a\" 2}"},
        {"comments and other declarations ignored", "<?xml version=\"1.0\"?><!-- x --><r><!--y--></r>", "r"},
        {"name ends at '/' when there is no blank", "<r><b/></r>", "r{b}"},
        {"Cyrillic bytes kept as they are", cyr, cp1251("Товар(Цена=1)\"Анальгин\"").toStdString()},
        {"empty input", "", ""},
    };
    for (const ReadCase& c : cases) {
        TECXMLParser doc;
        // The declared encoding decides the bytes of a numeric entity: &#1078; becomes E6 in the
        // row without a declaration and D0 B6 in the row declared as utf-8.
        doc.LoadFromBytes(c.input);
        EXPECT_EQ(dump(doc.RootItem()), c.tree) << c.what;
    }
}

TEST(XmlReader, StyleSheetHrefKeepsCase)
{
    TECXMLParser doc;
    // The declaration and its attribute are recognised in any case, but the value must come
    // through unchanged, since file names can be case-sensitive.
    doc.LoadFromBytes(kDecl + "<?XML-STYLESHEET type=\"text/xsl\" HrEf=\"Style.xsl\"?>\r\n<r/>");
    EXPECT_EQ(doc.StyleSheet(), "Style.xsl");
    EXPECT_EQ(doc.RootItem()->Name(), "r");
}

TEST(XmlReader, LinesAndTagsLongerThanTheWindowAreReadWhole)
{
    const qint64 w = TECXMLParser::WindowSize;
    // The text spans more than two windows and the value more than one, so neither can be taken
    // from a single window; the reader has to gather them piece by piece.
    const QByteArray longText(2 * w + 17, 'x');
    const QByteArray longValue(w + 5, 'v');
    // The tag <c ...> starts a few bytes before the first window's edge and ends after it.
    QByteArray input = "<a><b>" + longText + "</b>";
    // The input so far is 2 * w + 27 bytes, so the padding is w - 30 blanks and the tag starts at
    // 3 * w - 3: "<c " fills the last bytes before a multiple of the window size, and the value
    // runs on past the next multiple. This needs a window of more than 30 bytes. The blanks are
    // trimmed as text of the root.
    QByteArray pad(w * 3 - input.size() - 3, ' ');
    input += pad + "<c v=\"" + longValue + "\">t</c></a>";

    QBuffer stream;
    stream.setData(input);
    ASSERT_TRUE(stream.open(QIODevice::ReadOnly));
    TECXMLParser doc;
    doc.LoadFromStream(stream);
    TXMLItem* root = doc.RootItem();
    ASSERT_EQ(root->Count(), 2);
    EXPECT_EQ(root->Items(0)->Text(), longText);
    EXPECT_EQ(root->Items(1)->Params().Values("v"), longValue);
    EXPECT_EQ(root->Items(1)->Text(), "t");
    EXPECT_EQ(stream.pos(), input.size());
}

// Nesting up to the limit reads, writes and frees; one level more is a parse error, and a
// hostile document of 300,000 open tags is refused without exhausting the stack. A deep tree
// built in code is freed without recursion as well.
TEST(XmlReader, DeepNestingIsBoundedAndFreedWithoutRecursion)
{
    const int limit = TECXMLParser::MaxDepth;
    // Builds one chain of elements, with "t" as the text of the innermost. The argument counts
    // elements including the root, while MaxDepth counts the levels below it, so limit + 1 is the
    // deepest document that is accepted.
    auto nested = [](int levels) {
        QByteArray open, close;
        for (int i = 0; i < levels; ++i) {
            open += "<a>";
            close += "</a>";
        }
        return open + "t" + close;
    };
    {
        TECXMLParser doc;
        doc.LoadFromBytes(nested(limit + 1));   // the root and `limit` levels below it
        const TXMLItem* item = doc.RootItem();
        int depth = 0;
        // A loop, since a recursive walk such as dump() would use stack for each level.
        while (item->Count() > 0) {
            item = item->Items(0);
            ++depth;
        }
        EXPECT_EQ(depth, limit);
        EXPECT_EQ(item->Text(), "t");
        EXPECT_TRUE(doc.SaveToBytes().endsWith("</a>\r\n"));
    }
    // limit + 2 is the smallest chain that is refused: its innermost element would lie limit + 1
    // levels below the root.
    for (int levels : {limit + 2, 300000}) {
        TECXMLParser doc;
        try {
            doc.LoadFromBytes(nested(levels));
            ADD_FAILURE() << levels << " levels were read";
        } catch (const EXMLParserError& e) {
            EXPECT_TRUE(QString::fromUtf8(e.what()).contains(QStringLiteral("вложенность"))) << e.what();
        }
    }
    {
        auto root = std::make_unique<TXMLItem>();
        // Only a cursor that moves down with each New(). The whole chain is owned from root, so
        // after the reset below this pointer must not be used.
        TXMLItem* item = root.get();
        for (int i = 0; i < 200000; ++i)
            item = item->New();
        root.reset();   // must not overflow the stack
    }
}

TEST(XmlReader, RoundTripKeepsBytes)
{
    TECXMLParser doc;
    TXMLItem* root = doc.RootItem();
    root->SetName(cp1251("Заказ"));
    root->Params().SetValue("id", "7");
    for (int i = 0; i < 3; ++i) {
        TXMLItem* line = root->New();
        line->SetName("Line");
        line->Params().SetValue("q", QByteArray::number(i) + " & <more>");
        // ItemByName adds a child when none has that name, so this call and the next create NAME
        // and EMPTY. EMPTY gets no text and covers the self-closed form in the round trip.
        line->ItemByName("NAME")->SetText(cp1251("Но-шпа (таб.) \"40\"\tшт"));
        line->ItemByName("EMPTY");
    }
    doc.SetStyleSheet("s.xsl");
    const QByteArray first = doc.SaveToBytes();

    TECXMLParser again;
    again.LoadFromBytes(first);
    EXPECT_EQ(dump(again.RootItem()), dump(root));
    EXPECT_EQ(again.StyleSheet(), "s.xsl");
    // Equal trees are not enough: writing the tree that was read must give the same bytes again,
    // style sheet line, entities and indentation included.
    EXPECT_EQ(again.SaveToBytes(), first);

    // A line break in a text or an attribute is written as always ("&#10;&#13;") and comes
    // back as the CR LF it was.
    root->Items(0)->SetText("a\r\nb\r\n\r\nc");
    root->Items(1)->Params().SetValue("note", "x\r\ny");
    const QByteArray withBreaks = doc.SaveToBytes();
    EXPECT_TRUE(withBreaks.contains("a&#10;&#13;b&#10;&#13;&#10;&#13;c"));
    EXPECT_TRUE(withBreaks.contains("note=\"x&#10;&#13;y\""));
    // The same parser is used a second time; a load replaces the tree that was there instead of
    // adding to it.
    again.LoadFromBytes(withBreaks);
    EXPECT_EQ(again.RootItem()->Items(0)->Text(), "a\r\nb\r\n\r\nc");
    EXPECT_EQ(again.RootItem()->Items(1)->Params().Values("note"), "x\r\ny");
    EXPECT_EQ(again.SaveToBytes(), withBreaks);
}

TEST(XmlReader, LoadFromFileAndMissingFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    TECXMLParser doc;
    // A missing file is reported by an exception, not by an empty tree.
    EXPECT_THROW(doc.LoadFromFile(dir.filePath("none.xml")), std::runtime_error);

    QFile f(dir.filePath("in.xml"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("<r><a>1</a></r>");
    // Closing flushes the buffered bytes, so the parser finds the whole document on disk.
    f.close();
    doc.LoadFromFile(f.fileName());
    EXPECT_EQ(dump(doc.RootItem()), "r{a\"1\"}");
}

// ---- item tree -----------------------------------------------------------------------------

TEST(XmlItem, NameLookUpIgnoresLatinAndCyrillicCase)
{
    TECXMLParser doc;
    TXMLItem* root = doc.RootItem();
    root->New()->SetName("Head");
    root->New()->SetName(cp1251("Ёлка_Параметры"));
    root->New()->SetName("head");

    EXPECT_EQ(root->IndexOfName(QByteArray("HEAD")), 0);
    // The second argument is the index where the search starts. From 1 it passes over "Head" and
    // finds "head" at 2; from 3, which equals Count(), nothing is left to search and the result is
    // -1.
    EXPECT_EQ(root->IndexOfName(QByteArray("HEAD"), 1), 2);
    EXPECT_EQ(root->IndexOfName(QByteArray("HEAD"), 3), -1);
    EXPECT_EQ(root->IndexOfName(u"ёЛКА_пАРАМЕТРЫ"), 1);
    // Only upper and lower case are treated alike. Ё and Е are different letters, so this spelling
    // is not found.
    EXPECT_EQ(root->IndexOfName(u"Елка_Параметры"), -1);

    EXPECT_EQ(root->ItemByName(u"ЁЛКА_ПАРАМЕТРЫ"), root->Items(1));
    // No child is called "Tail", so a new one is added at the end, named as asked and tied to the
    // same parser as its siblings.
    TXMLItem* made = root->ItemByName(QByteArray("Tail"));
    EXPECT_EQ(root->Count(), 4);
    EXPECT_EQ(root->Items(3), made);
    EXPECT_EQ(made->Name(), "Tail");
    EXPECT_EQ(made->Parser(), &doc);

    TXMLParams p;
    p.SetValue(cp1251("Код"), "1");
    EXPECT_EQ(p.Values(cp1251("КОД")), "1");
    // A missing parameter gives an empty value and no error, so this call alone cannot tell
    // "absent" from "empty".
    EXPECT_EQ(p.Values("x"), "");
}

TEST(XmlItem, ParentDeleteMoveAndNotifications)
{
    TECXMLParser doc;
    std::vector<const TXMLItem*> changes;
    doc.XMLItemChanged = [&](TXMLItem* item) { changes.push_back(item); };
    TXMLItem* root = doc.RootItem();
    TXMLItem* a = root->New();
    TXMLItem* b = root->New();
    TXMLItem* c = root->New();
    // New() and SetName() each send one notification, so three children give 3 calls here and 6
    // once they are named.
    EXPECT_EQ(changes.size(), 3u);
    a->SetName("a");
    b->SetName("b");
    c->SetName("c");
    EXPECT_EQ(changes.size(), 6u);
    EXPECT_EQ(changes.back(), c);
    // Silences changes to c: the SetText that follows takes effect, but the count stays at 6.
    c->SetNotifyChanges(false);
    c->SetText("quiet");
    EXPECT_EQ(changes.size(), 6u);

    root->Move(c, 0);
    EXPECT_EQ(dump(root), "{c\"quiet\" a b}");
    c->SetParent(a);
    EXPECT_EQ(dump(root), "{a{c\"quiet\"} b}");
    // c is already inside a, so this move would close a ring. The root cannot be put under another
    // item either; both are refused with an exception.
    EXPECT_THROW(a->SetParent(c), std::invalid_argument);
    EXPECT_THROW(root->SetParent(b), std::invalid_argument);

    // An item that belongs to no parser, and neither do its children. Moving x under b hands it
    // over: loose no longer holds it, so it is not freed together with loose, and its parser
    // becomes doc.
    TXMLItem loose;
    loose.New()->SetName("x");
    EXPECT_EQ(loose.Items(0)->Parser(), nullptr);
    TXMLItem* x = loose.Items(0);
    x->SetParent(b);
    EXPECT_EQ(loose.Count(), 0);
    EXPECT_EQ(x->Parser(), &doc);

    // Deletes a together with c, which was moved into it, so neither pointer may be used from here
    // on.
    root->Delete(0);
    EXPECT_EQ(dump(root), "{b{x}}");
    EXPECT_THROW(root->Items(5), std::out_of_range);

    // Loading sends no notifications and puts the handler back.
    changes.clear();
    doc.LoadFromBytes("<r><s>t</s></r>");
    EXPECT_TRUE(changes.empty());
    ASSERT_TRUE(doc.XMLItemChanged);
    doc.RootItem()->SetText("now");
    EXPECT_EQ(changes.size(), 1u);
}

TEST(XmlParser, BeforeEventsMayCancel)
{
    TECXMLParser doc;
    // Loaded before the handlers are set, so there is a tree that the cancelled calls have to
    // leave alone.
    doc.LoadFromBytes("<r><s/></r>");
    // The three handlers capture this flag by reference, so changing it once switches all of them
    // from refusing to allowing.
    bool allow = false;
    std::vector<std::string> fired;
    doc.BeforeClear = [&](TECXMLParser*, bool& ok) { ok = allow; };
    doc.BeforeLoad = [&](TECXMLParser*, bool& ok) { ok = allow; };
    doc.BeforeSave = [&](TECXMLParser*, bool& ok) { ok = allow; };
    doc.OnCleared = [&](TECXMLParser*) { fired.push_back("cleared"); };
    doc.OnLoaded = [&](TECXMLParser*) { fired.push_back("loaded"); };
    doc.OnSaved = [&](TECXMLParser*) { fired.push_back("saved"); };

    // A handler that sets ok to false makes the call end quietly: nothing is thrown, the tree
    // stays, a save gives no bytes and the matching "after" event is not fired.
    doc.Clear();
    doc.LoadFromBytes("<other/>");
    EXPECT_TRUE(doc.SaveToBytes().isEmpty());
    EXPECT_EQ(dump(doc.RootItem()), "r{s}");
    EXPECT_TRUE(fired.empty());

    allow = true;
    doc.LoadFromBytes("<other/>");
    EXPECT_EQ(doc.SaveToBytes(), kDecl + "<other/>\r\n");
    doc.Clear();
    // The root item is still there after Clear(), but it has lost its name and children.
    EXPECT_EQ(dump(doc.RootItem()), "");
    // The load replaces the old tree without firing OnCleared: "cleared" appears once, and last,
    // from the explicit Clear().
    EXPECT_EQ(fired, (std::vector<std::string>{"loaded", "saved", "cleared"}));
}

} // namespace

namespace {

// A document over the size limit (a sparse file, nothing written) is refused before a byte is
// read, whichever way it is given: the message names the file and the limit, and the tree read
// before stays as it was.
TEST(XmlSizeLimit, ADocumentOverTheLimitIsRefusedAndTheTreeKept)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString name = QStringLiteral("накладная 😀.xml");
    QFile big(dir.filePath(name));
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    // One byte over the limit, the smallest size that must be refused.
    ASSERT_TRUE(big.resize(MaxXmlBytes + 1));
    big.close();

    const std::vector<std::pair<const char*, std::function<void(TECXMLParser&)>>> ways = {
        {"file", [&](TECXMLParser& p) { p.LoadFromFile(big.fileName()); }},
        {"stream", [&](TECXMLParser& p) {
             QFile f(big.fileName());
             // A failed ASSERT_TRUE returns from this lambda only, not from the test; the loop
             // below then goes on to "not refused".
             ASSERT_TRUE(f.open(QIODevice::ReadOnly));
             p.LoadFromStream(f);
         }},
    };
    for (const auto& [way, load] : ways) {
        SCOPED_TRACE(way);
        TECXMLParser parser;
        // Gives the parser a small tree first, so the checks after the refusal can tell a kept
        // tree from an emptied one.
        parser.LoadFromBytes("<a><b>1</b></a>");
        try {
            load(parser);
            ADD_FAILURE() << "not refused";
        } catch (const EXMLTooLarge& e) {
            const QString text = QString::fromStdString(e.what());
            // The stream way passes no name of its own, so the message has to take it from the
            // file behind the stream.
            EXPECT_TRUE(text.contains(name)) << e.what();
            EXPECT_TRUE(text.contains(QStringLiteral("256 МБ"))) << e.what();
        }
        ASSERT_EQ(parser.RootItem()->Count(), 1);
        EXPECT_EQ(parser.RootItem()->Name(), QByteArray("a"));
    }
}

} // namespace

namespace {

// The reader keeps what a cut document holds, and tells how many of its elements stay open, so
// that a caller needing the whole document can refuse a cut one.
TEST(XmlReader, CountsTheElementsACutDocumentLeavesOpen)
{
    const struct {
        const char* xml;
        // How many elements are still open when the input ends. In "<ROOT><A>1</A><B>" these are B
        // and ROOT, so 2. A surplus end tag does not push the count below 0.
        int unclosed;
    } cases[] = {
        {"", 0},
        {"<ROOT/>", 0},
        {"<?xml version=\"1.0\"?><ROOT><A>1</A><B/></ROOT>", 0},
        {"<ROOT><A>1</A></ROOT></ROOT>", 0},
        {"<ROOT><A>1</A>", 1},
        {"<ROOT><A>1</A><B>", 2},
        {"<ROOT><A>1</", 1},  // a cut end tag still ends its element
    };
    for (const auto& c : cases) {
        TECXMLParser parser;
        parser.LoadFromBytes(c.xml);
        EXPECT_EQ(parser.UnclosedElements(), c.unclosed) << c.xml;
    }
    // A second load starts the count again.
    TECXMLParser parser;
    parser.LoadFromBytes("<ROOT><A>");
    parser.LoadFromBytes("<ROOT/>");
    EXPECT_EQ(parser.UnclosedElements(), 0);
}

} // namespace

namespace {

// Files a person picks, under a name with an emoji: an empty file reads as an empty document, a
// cut one keeps what it holds and tells the elements left open, random bytes never crash, and a
// file that cannot be read or parsed is told in Russian with its name.
TEST(XmlReaderFiles, EmptyCutRandomMissingAndTooDeepFiles)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    auto write = [&dir](const QString& name, const QByteArray& bytes) {
        // The file is closed when f goes out of scope, so its bytes are on disk before the caller
        // loads the returned path. EXPECT_TRUE is used since ASSERT_TRUE cannot stand in a lambda
        // that returns a value.
        QFile f(dir.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return f.fileName();
    };
    TECXMLParser writer;
    TXMLItem* line = writer.RootItem()->New();
    writer.RootItem()->SetName("ROOT");
    line->SetName("LINE");
    line->SetText(cp1251("Анальгин"));
    writer.RootItem()->New()->SetName("END");
    const QByteArray whole = writer.SaveToBytes();

    {
        TECXMLParser p;
        p.LoadFromFile(write(QStringLiteral("пустой 😀.xml"), {}));
        EXPECT_EQ(p.RootItem()->Count(), 0);
        EXPECT_EQ(p.UnclosedElements(), 0);
    }
    {
        TECXMLParser p;
        // The 7 is the length of "</LINE>", so the cut falls right after that tag. LINE is
        // complete, END is lost and only ROOT stays open: one child and one unclosed element.
        p.LoadFromFile(write(QStringLiteral("обрезан 😀.xml"), whole.left(whole.indexOf("</LINE>") + 7)));
        EXPECT_EQ(p.RootItem()->Count(), 1);
        EXPECT_EQ(p.UnclosedElements(), 1);
    }
    {
        // 50 MB of random bytes: read or refused, never a crash; a refusal names the file.
        std::mt19937_64 random(57);
        // The size is a multiple of 8, so the loop below, which writes eight bytes at a time,
        // leaves no zero tail. With the fixed seed and the little-endian store the noise is the
        // same on every run and machine.
        QByteArray noise(50 * 1024 * 1024, '\0');
        for (qsizetype i = 0; i + 8 <= noise.size(); i += 8)
            qToLittleEndian<quint64>(random(), noise.data() + i);
        TECXMLParser p;
        try {
            p.LoadFromFile(write(QStringLiteral("шум 😀.xml"), noise));
        } catch (const std::exception& e) {
            EXPECT_TRUE(QString::fromUtf8(e.what()).contains(QStringLiteral("«шум 😀.xml»"))) << e.what();
        }
    }
    QByteArray deep;
    // The loop runs from 0 to MaxDepth + 1 inclusive and so writes MaxDepth + 2 tags, one level
    // too many. End tags are not needed, since the refusal comes on the way down.
    for (int i = 0; i <= TECXMLParser::MaxDepth + 1; ++i)
        deep += "<A>";
    const struct {
        QString path;
        // Compared as the start of the message only, so more text may follow it. In the second
        // case the parser's own error comes after the file name, which tells the user which file
        // was at fault.
        const char* message;
    } refused[] = {
        {dir.filePath(QStringLiteral("нет 😀.xml")), "Файл «нет 😀.xml» не удалось открыть для чтения."},
        {write(QStringLiteral("глубокий 😀.xml"), deep), "Файл «глубокий 😀.xml» не прочитан: Слишком глубокая вложенность"},
    };
    for (const auto& c : refused) {
        TECXMLParser p;
        try {
            p.LoadFromFile(c.path);
            ADD_FAILURE() << c.message;
        } catch (const std::exception& e) {
            EXPECT_TRUE(QString::fromUtf8(e.what()).startsWith(QString::fromUtf8(c.message))) << e.what();
        }
    }
}

} // namespace
