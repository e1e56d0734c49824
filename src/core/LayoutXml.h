// Small readers and writers of the grid-layout XML: child element values and attributes of a
// column element, kept as Windows-1251 bytes in the tree and as QString here.
#pragma once

#include "kit/xml/xml_parser.h"
#include "kit/text/codepage.h"

#include <QString>
#include <optional>

namespace layout_xml {

inline QByteArray cp(const QString& s) { return kit::encodeLenient(kit::Codepage::Windows1251, s).bytes; }
inline QByteArray cp(const char* utf8) { return cp(QString::fromUtf8(utf8)); }
inline QString text(const QByteArray& b) { return kit::fromCp1251(b); }

// A child element's text; nullopt when the child is missing.
inline std::optional<QString> childValue(const TXMLItem* item, const char* name)
{
    const int i = item->IndexOfName(QStringView(QString::fromUtf8(name)));
    if (i < 0) return std::nullopt;
    return text(item->Items(i)->Text());
}

inline QString childOr(const TXMLItem* item, const char* name, const QString& def)
{
    return childValue(item, name).value_or(def);
}

inline bool childTruth(const TXMLItem* item, const char* name, bool def)
{
    const auto v = childValue(item, name);
    return v ? *v == QStringLiteral("1") : def;
}

inline int childInt(const TXMLItem* item, const char* name, int def)
{
    const auto v = childValue(item, name);
    if (!v) return def;
    bool ok = false;
    const int n = v->trimmed().toInt(&ok);
    return ok ? n : def;
}

inline std::optional<QString> attribute(const TXMLItem* item, const char* name)
{
    const int i = item->Params().IndexOfName(cp(name));
    if (i < 0) return std::nullopt;
    return text(item->Params().ValueFromIndex(i));
}

inline qint64 attributeNumber(const TXMLItem* item, const char* name, qint64 def)
{
    const auto v = attribute(item, name);
    if (!v) return def;
    bool ok = false;
    const qint64 n = v->trimmed().toLongLong(&ok);
    return ok ? n : def;
}

inline void addChild(TXMLItem* parent, const char* name, const QString& value)
{
    TXMLItem* c = parent->New();
    c->SetName(cp(name));
    c->SetText(cp(value));
}

} // namespace layout_xml
