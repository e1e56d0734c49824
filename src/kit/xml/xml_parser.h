// The program's own small XML reader and writer.
//
// A document is a tree of TXMLItem, each with a name, a text and a list of name=value
// attributes. Everything is kept as single-byte text (Windows-1251 bytes as they are in the
// file): nothing is converted on the way in or out. The reader is lenient and never validates;
// the writer produces one fixed layout (declaration line, CR LF, two-blank indentation, a fixed
// entity set) that the server and other files of the program rely on byte for byte.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringView>

#include <functional>
#include <stdexcept>
#include <vector>

class QIODevice;
class TECXMLParser;

// What a numeric character entity ("&#1078;", "&#x41;") is decoded into: the document's own
// bytes, Windows-1251 or UTF-8.
enum class XmlCharset { Windows1251, Utf8 };

// Reader failure, worded "<message> (строка <n>)": it may reach the clerk.
class EXMLParserError : public std::runtime_error {
public:
    EXMLParserError(const QString& message, int line);
    // The whole text as given (a reading error of a named file).
    explicit EXMLParserError(const QString& text);
};

// The largest document the reader takes (bytes). The program's own documents and the server's
// are a few megabytes at most; anything much larger is refused before it is read.
inline constexpr qint64 MaxXmlBytes = qint64(256) * 1024 * 1024;

// A document over MaxXmlBytes, worded in Russian with the file (when known) and the limit.
class EXMLTooLarge : public std::runtime_error {
public:
    explicit EXMLTooLarge(const QString& fileName);
};

// Ordered name=value lines: the attributes of one element.
class TXMLParams {
public:
    struct Line {
        QByteArray name;
        QByteArray value;
        bool operator==(const Line&) const = default;
    };

    int Count() const { return int(m_lines.size()); }
    QByteArray Names(int index) const { return m_lines.at(size_t(index)).name; }
    QByteArray ValueFromIndex(int index) const { return m_lines.at(size_t(index)).value; }
    // Index of the first line whose name matches without regard to case; -1 when none.
    int IndexOfName(const QByteArray& name) const;
    // Value of the first line of that name (without regard to case); empty when none.
    QByteArray Values(const QByteArray& name) const;
    // Replaces the value of the first line of that name, or appends a new line.
    void SetValue(const QByteArray& name, const QByteArray& value);
    void Add(const QByteArray& name, const QByteArray& value) { m_lines.push_back({name, value}); }
    void Clear() { m_lines.clear(); }

    bool operator==(const TXMLParams&) const = default;

private:
    std::vector<Line> m_lines;
};

// One element of a document. An item owns its children; an item without a parent belongs to
// whoever created it (the parser for its root item).
class TXMLItem {
public:
    explicit TXMLItem(TECXMLParser* parser = nullptr);
    ~TXMLItem();
    TXMLItem(const TXMLItem&) = delete;
    TXMLItem& operator=(const TXMLItem&) = delete;

    const QByteArray& Name() const { return m_name; }
    void SetName(const QByteArray& name);
    const QByteArray& Text() const { return m_text; }
    void SetText(const QByteArray& text);

    // The attributes. Changing them through this reference sends no change notification;
    // SetParams copies a whole list and does.
    TXMLParams& Params() { return m_params; }
    const TXMLParams& Params() const { return m_params; }
    void SetParams(const TXMLParams& params);

    int Count() const { return int(m_items.size()); }
    int SubItemCount() const { return Count(); }
    TXMLItem* Items(int index) const; // 0-based; throws std::out_of_range

    TXMLItem* Parent() const { return m_parent; }
    // Detaches the item from its old parent (when different) and appends it to the new
    // parent's list; the new parent then owns it. With nullptr the caller takes ownership.
    void SetParent(TXMLItem* parent);
    TECXMLParser* Parser() const { return m_parser; }

    // Line breaks and indentation when written; the writer copies it from parent to child.
    bool CrLf() const { return m_crLf; }
    void SetCrLf(bool on) { m_crLf = on; }
    // Change notifications reach the parser's XMLItemChanged only while this is on.
    bool NotifyChanges() const { return m_notify; }
    void SetNotifyChanges(bool on) { m_notify = on; }
    int Tag() const { return m_tag; }
    void SetTag(int tag) { m_tag = tag; }

    // Frees every child, empties the attributes, the name and the text (without notifications).
    void Clear();
    // Appends a new empty child and returns it.
    TXMLItem* New();
    // Frees the child at the index.
    void Delete(int index);
    // Moves the given child to a new position.
    void Move(TXMLItem* item, int newIndex);
    int IndexOf(const TXMLItem* item) const;
    // First child from start on whose name equals the given one without regard to case
    // (Latin and Cyrillic letters of Windows-1251); -1 when none.
    int IndexOfName(const QByteArray& name, int start = 0) const;
    // The same with a Unicode name, converted to Windows-1251 for the comparison.
    int IndexOfName(QStringView name, int start = 0) const;
    // First child of that name (without regard to case), or a new child of that name.
    TXMLItem* ItemByName(const QByteArray& name);
    TXMLItem* ItemByName(QStringView name);

    // The subtree as written by the writer, starting at the given indentation depth.
    QByteArray AsString(int depth = 0);

    // Moves the children (detached) to the end of `into`; used to free a tree level by level.
    void releaseChildren(std::vector<TXMLItem*>& into);

private:
    friend class TECXMLParser;
    void changed();
    void setParserRecursive(TECXMLParser* parser);
    void renderTo(QByteArray& out, int depth);

    QByteArray m_name;
    QByteArray m_text;
    TXMLParams m_params;
    std::vector<TXMLItem*> m_items;
    TXMLItem* m_parent = nullptr;
    TECXMLParser* m_parser = nullptr;
    bool m_crLf = true;
    bool m_notify = true;
    int m_tag = 0;
};

// A document: its root item (the document element itself), the stylesheet reference and the
// events around clearing, loading and saving.
class TECXMLParser : public QObject {
    Q_OBJECT
public:
    explicit TECXMLParser(QObject* owner = nullptr);
    ~TECXMLParser() override;

    TXMLItem* RootItem() const { return m_root; }
    const QByteArray& StyleSheet() const { return m_styleSheet; }
    void SetStyleSheet(const QByteArray& fileName) { m_styleSheet = fileName; }
    bool CrLfInAsString() const { return m_root->CrLf(); }
    void SetCrLfInAsString(bool on) { m_root->SetCrLf(on); }

    // Events. A "before" handler may set allow to false to cancel the operation.
    std::function<void(TECXMLParser* sender, bool& allow)> BeforeClear;
    std::function<void(TECXMLParser* sender, bool& allow)> BeforeLoad;
    std::function<void(TECXMLParser* sender, bool& allow)> BeforeSave;
    std::function<void(TECXMLParser* sender)> OnCleared;
    std::function<void(TECXMLParser* sender)> OnLoaded;
    std::function<void(TECXMLParser* sender)> OnSaved;
    // After a change of any item of the tree while that item's notify flag is on.
    std::function<void(TXMLItem* item)> XMLItemChanged;

    void Clear();
    // Reads the stream from its current position into the root item. A stream of known size
    // over MaxXmlBytes is refused (EXMLTooLarge) before anything is read or cleared.
    void LoadFromStream(QIODevice& stream);
    // Opening errors (a missing file) reach the caller.
    void LoadFromFile(const QString& fileName);
    void LoadFromBytes(const QByteArray& data);

    void SaveToStream(QIODevice& stream, bool suppressStyleSheet = false);
    // Creates or replaces the file; no stylesheet line for a file named *.xsl (any case).
    void SaveToFile(const QString& fileName);
    QByteArray SaveToBytes(bool suppressStyleSheet = false);

    // The bytes numeric entities are decoded into: the encoding the document's declaration
    // names (UTF-8, else Windows-1251), or this default when it names none (Windows-1251
    // unless the caller reads the document as UTF-8).
    void SetDefaultEntityCharset(XmlCharset charset) { m_defaultEntityCharset = charset; }
    XmlCharset EntityCharset() const { return m_entityCharset; }
    // Elements the last load left open: a file cut short leaves its root (and maybe more)
    // open. The tree still holds what was read; a caller that must have the whole document
    // refuses it.
    int UnclosedElements() const { return m_unclosed; }

    // Where an error met while one token is handled is reported (with the token's text);
    // reading then goes on with the next token. The default writes a warning to the log;
    // the application installs one that shows a message box.
    using TokenErrorReporter = std::function<void(const QString& message, const QByteArray& token)>;
    static void SetTokenErrorReporter(TokenErrorReporter reporter);

    // Bytes of the reader's window (the memory it keeps of a stream); a longer token grows it.
    static constexpr qint64 WindowSize = 100000;
    // The deepest nesting of elements a document may have; a deeper one is a parse error.
    static constexpr int MaxDepth = 1000;

private:
    void loadWithWindow(QIODevice& stream, qint64 window);

    TXMLItem* m_root;
    QByteArray m_styleSheet;
    XmlCharset m_defaultEntityCharset = XmlCharset::Windows1251;
    XmlCharset m_entityCharset = XmlCharset::Windows1251;
    int m_unclosed = 0;
};

// Entity encoding of texts and attribute values: the writer's fixed set, ampersand first; a
// line break (CR LF, or LF CR) is written "&#10;&#13;", the bytes the server and the program's
// other files have always had.
QByteArray xmlEncodeEntities(const QByteArray& text);
// Decoding in one pass: the five named entities of XML, numeric ones ("&#1078;", "&#x41;") into
// the given bytes (a character Windows-1251 lacks stays as written), and the writer's
// "&#10;&#13;" back into the CR LF it was written for. Anything else stays as written.
QByteArray xmlDecodeEntities(const QByteArray& text, XmlCharset charset = XmlCharset::Windows1251);
