// A report template as the designer edits it: the XML tree of the .fr3 file, every element and
// attribute kept in its order, including what the engine does not read (data pages, styles,
// objects outside its subset, attributes of other tools), so saving writes back everything
// that was read and changes only what was edited.
//
// Pages, bands and objects are the elements the engine reads (FORMAT.md), in file order; their
// numbers match the pages, bands and objects of the engine's template (toTemplate()).
#pragma once

#include "kit/report/report_model.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <memory>
#include <vector>

namespace kit::report {

struct XmlNode {
    QString name;
    QList<QPair<QString, QString>> attributes;
    std::vector<std::shared_ptr<XmlNode>> children;
    QString text;   // character data (templates hold none; kept if present)

    XmlNode() = default;
    XmlNode(const XmlNode&) = default;
    XmlNode& operator=(const XmlNode&) = default;
    ~XmlNode();

    QString attribute(const QString& key, const QString& def = QString()) const;
    bool hasAttribute(const QString& key) const;
    // Sets (or adds at the end) the attribute.
    void setAttribute(const QString& key, const QString& value);
    void removeAttribute(const QString& key);
    std::shared_ptr<XmlNode> clone() const;
};

class TemplateDocument {
public:
    // A new document: an empty one-page A4 template (with a master data band on the dataset
    // when one is named).
    TemplateDocument();
    // Reads template XML (Windows-1251 under a UTF-8 declaration too). Throws ReportError.
    static TemplateDocument fromXml(const QByteArray& xml, const QString& source = QString());
    static TemplateDocument fromFile(const QString& fileName);

    // The XML to save: UTF-8, the elements and attributes in their order.
    QByteArray toXml() const;
    // Writes the file whole or not at all. Throws ReportError.
    void save(const QString& fileName) const;
    // The template the engine reads from this document. Throws ReportError.
    ReportTemplate toTemplate() const;

    XmlNode& root() { return *m_root; }
    const XmlNode& root() const { return *m_root; }

    // The engine's elements.
    std::vector<XmlNode*> pages() const;
    static std::vector<XmlNode*> bands(const XmlNode& page);
    static std::vector<XmlNode*> objects(const XmlNode& band);
    static bool isBandClass(const QString& cls);
    static bool isObjectClass(const QString& cls);

    // A name no element of the document has yet: prefix + the first free number.
    QString freeName(const QString& prefix) const;
    // Whether an element of the document has that name (without regard to case).
    bool hasName(const QString& name) const;

    // Adds a band of the class at the bottom of the page's bands; returns it.
    XmlNode* addBand(XmlNode& page, const QString& cls);
    // Adds an object of the class to the band at the place (pixels); returns it.
    XmlNode* addObject(XmlNode& band, const QString& cls, double left, double top);
    // Removes a band (with its objects) or an object.
    bool remove(const XmlNode* node);
    // The element that holds the node (null for the root or a node not in the document).
    XmlNode* parentOf(const XmlNode* node) const;

private:
    std::shared_ptr<XmlNode> m_root;
};

// Lengths as the template file writes them: pixels with up to five decimals.
QString pixelsText(double pixels);

}  // namespace kit::report
