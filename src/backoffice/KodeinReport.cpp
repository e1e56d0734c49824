/*
 * Loads and saves the bought and sold quantities of a fixed list of drugs, and writes them out as
 * an XML report. The drug name in a loaded row is also what SaveKodeinQuantities builds the
 * settings keys from, so it must come back unchanged. KodeinXml works from the rows it is given
 * and does not touch the store, so edited quantities need not be saved first.
 */
#include "backoffice/KodeinReport.h"

#include "kit/xml/xml_parser.h"
#include "exchange/Utils.h"

#include <algorithm>

namespace backoffice {

// Each name is part of a settings key: if a spelling changes, the quantities stored under the old
// one are no longer found and read as 0.
QStringList KodeinDrugs()
{
    return {QStringLiteral("Пенталгин Плюс"), QStringLiteral("Нурофен Плюс"), QStringLiteral("Тетралгин"),
            QStringLiteral("Седал"),          QStringLiteral("Седальгин"),    QStringLiteral("Пенталгин"),
            QStringLiteral("Пиралгин"),       QStringLiteral("Пиралгин Н"),   QStringLiteral("Терпинкод"),
            QStringLiteral("Кодтерпин"),      QStringLiteral("Солпадеин"),    QStringLiteral("Каффетин")};
}

QString KodeinSection(int pointServerId) { return QStringLiteral("Отчет_по_кодеинам") + QString::number(pointServerId); }

std::vector<KodeinRow> LoadKodeinQuantities(ISettingsStore& store, int pointServerId)
{
    QStringList names = KodeinDrugs();
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) { return a.localeAwareCompare(b) < 0; });
    const QString section = KodeinSection(pointServerId);
    std::vector<KodeinRow> rows;
    for (const QString& name : names) {
        KodeinRow r;
        r.tradeName = name;
        // The two suffixes must stay paired with the fields as in SaveKodeinQuantities, or
        // purchases and sales would change places at the next load.
        r.qntIn = kit::Decimal::parseOrZero(store.getParam(section, name + QStringLiteral("_Out"), QStringLiteral("0")));
        r.qntOut = kit::Decimal::parseOrZero(store.getParam(section, name + QStringLiteral("_In"), QStringLiteral("0")));
        rows.push_back(r);
    }
    return rows;
}

void SaveKodeinQuantities(ISettingsStore& store, int pointServerId, const std::vector<KodeinRow>& rows)
{
    const QString section = KodeinSection(pointServerId);
    for (const KodeinRow& r : rows) {
        store.saveParam(section, r.tradeName + QStringLiteral("_Out"), r.qntIn.toShortString());
        store.saveParam(section, r.tradeName + QStringLiteral("_In"), r.qntOut.toShortString());
    }
}

QByteArray KodeinXml(const std::vector<KodeinRow>& rows, const QString& period, const QString& orgName)
{
    TECXMLParser doc;
    TXMLItem* root = doc.RootItem();
    root->SetName("KodeinOtch");
    root->Params().Add("Period", EncodeCp1251(period));
    root->Params().Add("UserName", EncodeCp1251(orgName));
    int n = 0;
    for (const KodeinRow& r : rows) {
        TXMLItem* item = root->New();
        // The element name is the row's position counted from 1, so the order of the rows passed
        // in decides the numbering.
        item->SetName(QByteArray::number(++n));
        const std::pair<const char*, QString> fields[] = {{"TradeName", r.tradeName},
                                                          {"QNT_IN", r.qntIn.toShortString()},
                                                          {"QNT_OUT", r.qntOut.toShortString()}};
        for (const auto& [name, text] : fields) {
            TXMLItem* f = item->New();
            f->SetName(name);
            f->SetText(EncodeCp1251(text));
        }
    }
    return doc.SaveToBytes();
}

} // namespace backoffice
