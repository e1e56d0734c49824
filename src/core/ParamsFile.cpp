/*
 * Reads one switch from an XML file at program start and falls back to "1" whenever it can't be
 * found or read. singleInstanceRequired then compares the untrimmed text, so " 0 " with blanks
 * around it still allows several copies.
 */
#include "core/ParamsFile.h"

#include "kit/xml/xml_parser.h"

#include <QDir>
#include <QStringDecoder>

#include <algorithm>
#include <exception>

QString readSingleInstanceSwitch(const QString& programDir, const QString& paramsName)
{
    const QString fileName = paramsName.isEmpty() ? QStringLiteral("params.xml") : paramsName + QStringLiteral(".xml");
    const QString defaultValue = QStringLiteral("1");
    try {
        TECXMLParser doc;
        doc.LoadFromFile(QDir(programDir).filePath(fileName));
        const TXMLItem* root = doc.RootItem();
        const int section = root->IndexOfName(QByteArray("Params"));
        if (section < 0)
            return defaultValue;
        const TXMLItem* params = root->Items(section);
        const int element = params->IndexOfName(u"Разрешить_запускать_больше_одной_копии_программы");
        if (element < 0)
            return defaultValue;
        // These are still single bytes. The blank test casts each to uchar because Cyrillic
        // letters in windows-1251 lie above 127 and would be negative as signed char, thus passing
        // for blanks.
        const QByteArray text = params->Items(element)->Text();
        // Trimming drops every character up to code 32, as the reader does.
        const bool blank = std::all_of(text.begin(), text.end(), [](char c) { return uchar(c) <= 32; });
        return blank ? defaultValue : QStringDecoder("windows-1251").decode(text);
    } catch (const std::exception&) {
        // Any failure to read the file leaves several copies allowed.
        return defaultValue;
    }
}

bool singleInstanceRequired(const QString& switchValue)
{
    return switchValue == QLatin1String("0");
}
