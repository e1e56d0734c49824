/*
 * Works out the highest wholesale and retail prices allowed for a registered price, checks
 * substances against two fixed lists, and builds the registry list's SELECT. In
 * ComputeRegistryPrices the price picks a band, the substance picks the drug or the narcotic
 * markups, and the markups found at that band drive the amounts. Amounts stay unrounded until the
 * text functions format them. Nothing is kept between calls, and the query is only built here, not
 * run.
 */
#include "backoffice/RegistryPrices.h"

#include <algorithm>

namespace backoffice {

namespace {

// Entries must already be in the form NormalizeMnn yields, with a semicolon on both sides, the
// first and last included; otherwise inList cannot find them.
const QString NarcoticList = QStringLiteral(";кетамин;морфин;натрия оксибутират;тримеперидин;фентанил;тианептин;");

const QString PotentList = QStringLiteral(
    ";19-норандростенедиол;19-норандростенедион;1-тестостерон;4-гидрокситестостерон;алпразолам;андростанолон;"
    "андростенедиол;андростенедион;барбитал;барбитал натрия;бенактизин;амизил;бензобарбитал;боластерон;болденон;"
    "болдион;бромазепам;бромизовал;бротизолам;гаммабутиролактон;гексобарбитал;гестринон;даназол;"
    "дегидрохлорметилтестостерон;дезоксиметилтестостерон;диазепам;дростанолон;золпидем;зопиклон;калустерон;"
    "клоназепам;клонидин;клофелин;клостебол;левомепромазин;лоразепам;медазепам;мезокарб;сиднокарб;мепробамат;"
    "местанолон;местеролон;метандиенон;мметандростенолон;метандриол;метастерон;метенолон;метил-1-тестостерон;"
    "метилдиенолон;метилнортестостерон;метилтестостерон;метилтриенолон;n-метилэфедрин;миболерон;мидазолам;"
    "нандролон;нитразепам;норболетон;норклостебол;норэтандролон;оксаболон;оксазепам;оксандролон;оксиместерон;"
    "оксиметолон;орто-хлорбензилиденмалонодинитрил;перец опьяняющий;кава-кава;пропилгекседрин;простанозол;"
    "псевдоэфедрин;сибутрамин;спорынья;станозолол;стенболон;темазепам;тетрагидрогестринон;тетразепам;"
    "тиопентал натрия;трава эфедры;трамадол;трамал;тренболон;тригексифенидил;циклодол;фенобарбитал;фепрозиднин;"
    "сиднофен;флунитразепам;флуоксиместерон;флуразепам;формеболон;фуразабол;хинболон;квиноболон;"
    "хлордиазепоксид;хлороформ;цефедрин;эрготал;эстазолам;этилхлорид;хлорэтил;этилэстренол;эфедрин;");

bool inList(const QString& list, const QString& mnn)
{
    const QString name = NormalizeMnn(mnn);
    if (name.isEmpty())
        return false;
    // The semicolons around the name force a whole-entry match: "морфин" is found, "морф" is not.
    return list.contains(QLatin1Char(';') + name + QLatin1Char(';'));
}

const kit::Decimal Hundredth = kit::Decimal::fromScaled(1, 2);   // "/ 100"
const kit::Decimal Vat = kit::Decimal::fromScaled(11, 1);        // 1.1: 10 % VAT on top
const kit::Decimal One = kit::Decimal::fromInt(1);

} // namespace

int RegistryPriceBand(const kit::Decimal& price)
{
    // The bands are tested upwards, so zero and negative prices also land in band 0. The result
    // indexes the markup arrays and must stay within 0..2.
    if (price <= kit::Decimal::fromInt(50))
        return 0;
    if (price <= kit::Decimal::fromInt(500))
        return 1;
    return 2;
}

QString NormalizeMnn(const QString& mnn)
{
    QString s = mnn.trimmed().toLower();
    // One pass only shortens a run: four blanks become two, and the next pass leaves one. Tabs
    // inside the name are not touched.
    while (s.contains(QStringLiteral("  ")))
        s.replace(QStringLiteral("  "), QStringLiteral(" "));
    return s;
}

bool IsNarcoticMnn(const QString& mnn) { return inList(NarcoticList, mnn); }
bool IsPotentMnn(const QString& mnn) { return inList(PotentList, mnn); }

RegistryPriceValues ComputeRegistryPrices(const kit::Decimal& price, const QString& mnn, const RegistryMarkups& m)
{
    RegistryPriceValues v;
    // The band comes from the price before VAT: 480 stays in band 1 although it is 528 with VAT.
    v.band = RegistryPriceBand(price);
    v.narcotic = IsNarcoticMnn(mnn);
    const BandMarkups& bands = v.narcotic ? m.narcotic : m.drug;
    const kit::Decimal w = bands.wholesale[v.band];
    const kit::Decimal r = bands.retail[v.band];
    const kit::Decimal withVat = price * Vat;
    // The switch affects only maxRoznNac and maxRoznPrice. For price 100 with markups 20 and 30,
    // maxOptPrice is 132; maxRoznPrice is 162 with the switch off and 165 with it on, while
    // maxRoznPriceNDS is 165 either way.
    const kit::Decimal base = m.fromPriceWithVat ? withVat : price;
    v.procOptNac = w;
    v.procRoznNac = r;
    v.maxOptNac = withVat * w * Hundredth;
    v.maxOptPrice = withVat * (One + w * Hundredth);
    v.maxRoznNac = base * r * Hundredth;
    v.maxRoznPrice = v.maxOptPrice + v.maxRoznNac;
    v.maxRoznPriceNDS = v.maxOptPrice + withVat * r * Hundredth;
    return v;
}

// Money and percentages as the clerk reads them everywhere else: two kopecks and a decimal comma.
QString RegistryMoneyText(const kit::Decimal& value)
{
    // The scale is never raised here, so only digits past the second are rounded away: 12.347
    // gives 12,35.
    return value.withScaleRounded(std::min(value.scale(), 2)).toString(QLatin1Char(','), 2);
}

QString RegistryPercentText(const kit::Decimal& value) { return RegistryMoneyText(value) + QLatin1Char('%'); }

RegistryQuery RegistryListQuery(const RegistryFilter& f)
{
    RegistryQuery q;
    q.sql = QStringLiteral(
        "SELECT ID, EAN13, REG_PRICE, TRADE_NAME, FABR_NAME, MNN_NAME, REG_DATA, VALUTA_NAME, NUM_PRIKAZ "
        "FROM TBL_REESTR WHERE REG_DATA BETWEEN :DATE_FROM AND :DATE_TO");
    // An invalid date opens its side of the period through a far-off bound, so both parameters are
    // always bound. A row with a NULL REG_DATA fails BETWEEN even then.
    q.params = {{QStringLiteral("DATE_FROM"), f.from.isValid() ? f.from : QDate(1899, 12, 31)},
                {QStringLiteral("DATE_TO"), f.to.isValid() ? f.to : QDate(2999, 12, 31)}};
    const QString barcode = f.barcode.trimmed();
    if (!barcode.isEmpty()) {
        // Each optional condition is added together with its parameter; one without the other
        // would leave the statement and the bound values out of step.
        q.sql += QStringLiteral(" AND EAN13 STARTING WITH :EAN");
        q.params.push_back({QStringLiteral("EAN"), barcode});
    }
    const QString name = f.name.trimmed();
    if (!name.isEmpty()) {
        q.sql += QStringLiteral(" AND TRADE_NAME CONTAINING :NAME");
        q.params.push_back({QStringLiteral("NAME"), name});
    }
    q.sql += QStringLiteral(" ORDER BY TRADE_NAME");
    return q;
}

} // namespace backoffice
