/*
 * Converts the main window's stored settings, server XML and menu file to and from plain lists,
 * touching no window or database. The toolbar setting is stored bottom item first; toolBarSetting
 * writes it and two readers reverse it, starting from opposite ends, so they agree on well-formed
 * text and differ on damaged text. The menu layout pair shares one binary form, which the decoder
 * accepts whole or not at all.
 */
#include "shell/MainFormLogic.h"

#include "kit/xml/xml_parser.h"
#include "kit/text/codepage.h"

#include <QDataStream>
#include <QHash>
#include <QIODevice>

namespace {

// Token k (from 1) of the setting as a number; 0 when empty or not a number.
int token(const QStringList& parts, int k)
{
    if (k < 1 || k > parts.size())
        return 0;
    bool ok = false;
    const int v = parts[k - 1].trimmed().toInt(&ok);
    return ok ? v : 0;
}

QString text(const QByteArray& bytes)
{
    return kit::fromCp1251(bytes);
}

constexpr quint32 MenuLayoutMagic = 0x564D5442;  // "VMTB"
constexpr quint16 MenuLayoutVersion = 1;

} // namespace

QList<int> toolBarTags(const QString& setting)
{
    const QStringList parts = setting.split(QLatin1Char(';'));
    // Counts separators, not parts, so text after the last ";" is ignored: "5;7;" gives 7, 5, but
    // "5;7" gives only 5.
    const int n = static_cast<int>(setting.count(QLatin1Char(';')));
    QList<int> out;
    for (int k = n; k >= 1; --k) {
        const int t = token(parts, k);
        // Stops instead of skipping: "5;x;7;" gives only 7 here and only 5 in toolBarDialogTags.
        if (t == 0)
            break;
        out << t;
    }
    return out;
}

QList<int> toolBarDialogTags(const QString& setting)
{
    const QStringList parts = setting.split(QLatin1Char(';'));
    QList<int> out;
    // The empty part after a final ";" reads as 0 and ends the loop. Here an unterminated last
    // token counts, so "5;7" gives 7, 5.
    for (int k = 1; k <= parts.size(); ++k) {
        const int t = token(parts, k);
        if (t == 0)
            break;
        out.prepend(t);
    }
    return out;
}

QString toolBarSetting(const QList<int>& topDown)
{
    QString s;
    // Writing backwards lets the readers restore the order: 7, 5 becomes "5;7;". The last value
    // needs its ";" too, or toolBarTags would drop it. A 0 in the list would cut it short on
    // reading.
    for (auto it = topDown.crbegin(); it != topDown.crend(); ++it)
        s += QString::number(*it) + QLatin1Char(';');
    return s;
}

QStringList pointCodesListing(const QByteArray& xml, const std::function<QString(const QString& code)>& distribName)
{
    TECXMLParser parser;
    parser.LoadFromBytes(xml);
    TXMLItem* root = parser.RootItem();
    QStringList lines;
    QHash<QByteArray, QString> pointNames;
    const int pointList = root->IndexOfName(QStringView(u"PointList"));
    if (pointList >= 0) {
        lines << QStringLiteral("Список аптек:");
        TXMLItem* list = root->Items(pointList);
        for (int i = 0; i < list->Count(); ++i) {
            TXMLItem* point = list->Items(i);
            const QString name = point->Count() > 0 ? text(point->Items(0)->Text()) : QString();
            // The element's name serves as the point's id, which point_id refers to below; the
            // text of its first child is the name shown. A point without children gives an empty
            // line.
            pointNames.insert(point->Name(), name);
            lines << name;
        }
    }
    const int pointCodes = root->IndexOfName(QStringView(u"PointCodes"));
    if (pointCodes >= 0) {
        lines << QString() << QStringLiteral("Список кодов аптек:");
        TXMLItem* list = root->Items(pointCodes);
        for (int i = 0; i < list->Count(); ++i) {
            TXMLItem* item = list->Items(i);
            const QString code = text(item->Text()).trimmed();
            if (code.isEmpty())
                continue;
            const QString distrib = distribName ? distribName(text(item->Name())) : QString();
            const QByteArray pointId = item->Params().Values("point_id");
            // "0" stands for a code of the client as a whole, not of one point. An id that is not
            // in pointNames is still listed, with an empty name between the quotes.
            if (pointId != "0") {
                lines << QStringLiteral("Код точки \"") + pointNames.value(pointId) + QStringLiteral("\" по поставщику ")
                             + distrib + QStringLiteral(" - ") + code;
            } else {
                lines << QStringLiteral("Код клиента по поставщику ") + distrib + QStringLiteral(" - ") + code;
            }
        }
    }
    lines << QString()
          << QStringLiteral("Настроить список аптек можно в меню - \"Настройки системы\" - \"Данные аптеки\"")
          << QString()
          << QStringLiteral("Установить коды можно в разделе \"Настройки системы\" - \"Параметры поставщиков\"");
    return lines;
}

int daysSetting(const QString& value, int def)
{
    bool ok = false;
    const int v = value.trimmed().toInt(&ok);
    // Only unreadable text gives def; "0" and "-3" are returned as they are, so callers must check
    // the range.
    return ok ? v : def;
}

QByteArray encodeMenuLayout(const MenuLayout& layout)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    // Fixes how strings and lists are encoded, whichever Qt 6 release runs. decodeMenuLayout must
    // set the same value, and a change to the fields written needs a new MenuLayoutVersion.
    out.setVersion(QDataStream::Qt_6_0);
    out << MenuLayoutMagic << MenuLayoutVersion << static_cast<qint32>(layout.menus.size());
    for (const MenuLayout::Menu& m : layout.menus)
        out << m.caption << m.items;
    return bytes;
}

std::optional<MenuLayout> decodeMenuLayout(const QByteArray& bytes)
{
    QDataStream in(bytes);
    in.setVersion(QDataStream::Qt_6_0);
    quint32 magic = 0;
    quint16 version = 0;
    qint32 count = 0;
    in >> magic >> version >> count;
    // The status is tested as well, because a short file fails during the reads. A count of 1000
    // passes and 1001 is refused before the loop starts.
    if (in.status() != QDataStream::Ok || magic != MenuLayoutMagic || version != MenuLayoutVersion || count < 0
        || count > 1000)
        return std::nullopt;
    MenuLayout layout;
    for (qint32 i = 0; i < count; ++i) {
        MenuLayout::Menu m;
        in >> m.caption >> m.items;
        if (in.status() != QDataStream::Ok)
            return std::nullopt;
        layout.menus << m;
    }
    // Bytes left after the last menu also refuse the file, so a layout is returned only when the
    // counted menus fill it exactly.
    if (!in.atEnd())
        return std::nullopt;
    return layout;
}
