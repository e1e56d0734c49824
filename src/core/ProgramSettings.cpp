/*
 * Holds the program's parameters in memory as normalised text and moves them between the settings
 * store and the rest of the program. One table describes the keys with their section, kind,
 * default and limits, and load(), save() and the length check walk it. Setters pass a value
 * through normalise() to store(), which emits changed only for a real difference. normalise()
 * consults the current lists, so load() fills the scripts and mail hosts before the keys that
 * depend on them. The region comes last, since its presets overwrite markups, and load() ends by
 * saving. Passwords in texts are masked by redactSecrets().
 */
#include "core/ProgramSettings.h"

#include <stdexcept>

#include "core/SettingsStore.h"

#include <QDir>
#include <QLocale>
#include <QRegularExpression>
#include <QUrl>

#include <algorithm>
#include <limits>
#include <optional>
#include <vector>

namespace {

QString u(const char* utf8) { return QString::fromUtf8(utf8); }

// These names must equal the literals in buildTable() letter for letter: load() and
// applyFormsFolderRule() dereference what findKey() returns for some of them without testing it
// for null.
const QString KeyRegion = QStringLiteral("Выбранный_регион");
const QString KeyVatSwitch = QStringLiteral("Делать_наценку_от_цены_изготовителя_с_НДС");
const QString KeyMailServer = QStringLiteral("EMailServerAddress");
const QString KeyDeliveryPoint = QStringLiteral("Точка_доставки_в_накладных");
const QString KeyFormsFolder = QStringLiteral("Каталог печатных форм");
// User hosts are numbered from 1, and the value "none" marks the end of the list.
const QString MailHostKey = QStringLiteral("POPHost_%1");
const QString MailHostEnd = QStringLiteral("none");
// A list of user mail hosts longer than this is not a list the user made.
constexpr int MaxMailHosts = 1000;

// Parts of the stored key names, in the order of the bands in BandMarkups and in the presets.
// Changing a text here would leave values stored under the old name unread.
const char* const BandNames[3] = {"до_50", "50_500", "свыше_500"};

QStringList expireItems()
{
    // Twelve entries whose position plus one is the number of months, the last being a year.
    return {u("1 месяца"), u("2 месяцев"), u("3 месяцев"), u("4 месяцев"), u("5 месяцев"), u("6 месяцев"),
            u("7 месяцев"), u("8 месяцев"), u("9 месяцев"), u("10 месяцев"), u("11 месяцев"), u("1 года")};
}

// Builders of the table entries.
SettingKey text(SettingPage page, QString section, const char* key, const char* def, const char* caption,
                int maxLength = 0)
{
    SettingKey k;
    k.section = std::move(section);
    k.key = u(key);
    k.defaultValue = u(def);
    k.kind = SettingKind::Text;
    k.page = page;
    k.caption = u(caption);
    // Only recorded in the entry: normalise() returns text unshortened, and checkStorable()
    // measures every value against kSettingValueMaxLength instead.
    k.maxLength = maxLength;
    return k;
}

SettingKey check(SettingPage page, QString section, const char* key, const char* def, const char* caption)
{
    SettingKey k = text(page, std::move(section), key, def, caption);
    k.kind = SettingKind::Check;
    return k;
}

// Takes no section: integer keys made here belong to settings::Params. Values outside min..max are
// clamped by normalise().
SettingKey integer(SettingPage page, const char* key, int def, const char* caption, int min, int max, int step = 1)
{
    SettingKey k = text(page, settings::Params, key, "", caption);
    k.defaultValue = QString::number(def);
    k.kind = SettingKind::Integer;
    k.min = min;
    k.max = max;
    k.step = step;
    return k;
}

SettingKey markup(SettingPage page, QString section, const QString& key, const char* def, const char* caption)
{
    // The band keys are put together at run time, so the key comes as a QString and replaces the
    // empty one given to text().
    SettingKey k = text(page, std::move(section), "", def, caption);
    k.key = key;
    k.kind = SettingKind::Decimal;
    return k;
}

SettingKey index(SettingPage page, QString section, const char* key, int def, const char* caption,
                 QStringList items, int fallback)
{
    SettingKey k = text(page, std::move(section), key, "", caption);
    k.defaultValue = QString::number(def);
    k.kind = SettingKind::Index;
    k.items = std::move(items);
    // The number of items is the exclusive upper limit: three items allow 0, 1 and 2.
    k.max = static_cast<int>(k.items.size());
    // Used for a number outside the list, while defaultValue serves a missing or unreadable one;
    // the two may differ.
    k.fallback = fallback;
    return k;
}

SettingKey choice(SettingPage page, QString section, const char* key, const char* caption, SettingKind kind,
                  SettingList list)
{
    // The default is empty. For a TextChoice with a filled list normalise() turns that into the
    // first item.
    SettingKey k = text(page, std::move(section), key, "", caption);
    k.kind = kind;
    k.list = list;
    return k;
}

// The order of the entries is the order in which load() reads and save() writes them. A new key
// needs only an entry here to be loaded, normalised and saved, unless its value depends on a list
// filled later.
std::vector<SettingKey> buildTable()
{
    using P = SettingPage;
    const QString& Params = settings::Params;
    std::vector<SettingKey> t;

    // Общие
    t.push_back(text(P::General, Params, "UserCode", "KRAVLOMUSE", "Код клиента"));
    t.push_back(text(P::General, Params, "NameApt", "Тестовый клиент", "Наименование клиента"));
    t.push_back(text(P::General, Params, "PointCode", "", "Код аптечного пункта"));
    t.push_back(check(P::General, Params, "AutoupdateEXE", "1", "Автообновление программы"));
    t.push_back(index(P::General, Params, "AutoupdateFormAndScripts", 2, "Обновление печатных форм и скриптов",
                      {u("Не обновлять формы"), u("Обновлять по запросу"), u("Обновлять автоматически")}, 2));
    t.push_back(check(P::General, Params, "Всегда показывать иконку в трее", "0",
                      "Всегда показывать иконку программы в Tray (где часики)"));
    t.push_back(check(P::General, Params, "Сворачивать программу в трей", "0",
                      "Сворачивать программу в Tray (где часики)"));
    t.push_back(check(P::General, Params, "Удалять автозаявку вместе с заказом", "0",
                      "Удалять автозаявку при удалении текущего заказа"));
    t.push_back(check(P::General, Params, "При удалении заказа сохранять его в архиве", "1",
                      "При удалении заказа сохранять его в архиве"));
    t.push_back(check(P::General, Params, "При расчете цен учитывать упаковки товаров", "0",
                      "При расчете цен учитывать упаковки товаров"));
    t.push_back(check(P::General, Params, "Разрешить запускать больше одной копии программы", "0",
                      "Разрешить запускать больше одной копии программы"));
    {
        // Built as an index and then changed to Months, which counts from 1: "12" is the last
        // item, while "0" and "13" fall back to 6.
        SettingKey k = index(P::General, Params, "ExpireDate", 6, "Истекающие сроки годности более", expireItems(), 6);
        k.kind = SettingKind::Months;
        t.push_back(k);
    }
    t.push_back(check(P::General, Params, "Автомат. сопостав. позиций в накл. при откр.", "0",
                      "Автоматическое сопоставление позиций в накладной при открытии"));

    // Реквизиты
    t.push_back(text(P::Requisites, Params, "OrgName", "", "Юр. наименование  "));
    t.push_back(text(P::Requisites, Params, "OrgAddress", "", "Юр. адрес   "));
    t.push_back(text(P::Requisites, Params, "OrgINN", "", "ИНН  "));
    t.push_back(text(P::Requisites, Params, "OrgKPP", "", "КПП  "));
    t.push_back(text(P::Requisites, Params, "OrgPhone", "", "Тел. / факс.  "));
    t.push_back(text(P::Requisites, Params, "OrgDirector", "", "Директор (ФИО)  "));
    t.push_back(text(P::Requisites, Params, "OrgBankRS", "", "Расч. счет  ", 20));
    t.push_back(text(P::Requisites, Params, "OrgBankName", "", "Наим. банка  "));
    t.push_back(text(P::Requisites, Params, "OrgBankBIK", "", "БИК банка  "));
    t.push_back(text(P::Requisites, Params, "OrgBankKS", "", "Корр. счет  ", 20));

    // Интернет
    t.push_back(choice(P::Internet, Params, "InternetConnection", "Метод подключения к интернету",
                       SettingKind::TextChoice, SettingList::Connection));
    t.push_back(choice(P::Internet, Params, "ServerAddress", "Адрес используемого сервера", SettingKind::TextChoice,
                       SettingList::Server));
    {
        SettingKey k = check(P::Internet, Params, "UseProxy", "0", "Использовать proxy-сервер");
        // Any stored text except "0" switches the proxy on, unlike a plain Check, which accepts
        // only 1.
        k.kind = SettingKind::CheckNonZero;
        t.push_back(k);
    }
    t.push_back(text(P::Internet, Params, "ProxyAddress", "", "Адрес proxy-сервера"));
    t.push_back(text(P::Internet, Params, "ProxyPort", "", "Порт proxy-сервера"));
    t.push_back(text(P::Internet, Params, "ProxyUser", "", "Пользователь proxy"));
    {
        SettingKey k = text(P::Internet, Params, "ProxyPassword", "", "Пароль proxy");
        // The flag does not by itself mask the value in messages: redactSecrets() calls the two
        // password accessors by name, so a further password has to be added there or through
        // addSecret().
        k.secret = true;
        t.push_back(k);
    }

    // Почта
    // Any text may be typed into it; a host not in the list joins the list when saved.
    t.push_back(choice(P::Mail, Params, "EMailServerAddress", "Адрес почтового сервера:", SettingKind::FreeChoice,
                       SettingList::MailHost));
    t.push_back(text(P::Mail, Params, "EMailUser", "", "Имя пользователя:"));
    {
        SettingKey k = text(P::Mail, Params, "EMailPassword", "", "Пароль:");
        k.secret = true;
        t.push_back(k);
    }
    {
        SettingKey k = text(P::None, Params, "EMailPasswordCoded", "0", "");
        // Whatever the store holds, normalise() and save() put "0" here.
        k.kind = SettingKind::Constant;
        t.push_back(k);
    }
    t.push_back(check(P::Mail, settings::Email, "PopTLS", "0", "Безопасное подключение(TLS)"));
    t.push_back(check(P::Mail, settings::Email, "NoDeleteEml", "0", "Оставлять письма на сервере"));
    for (auto [key, def, caption] : {std::tuple{"DelMailOldest", 10, "Удалять с сервера письма старше (дней)"},
                                     std::tuple{"MoveToRecycled", 10, "Перемещать письма в корзину старше (дней)"},
                                     std::tuple{"MoveFromRecycled", 30,
                                                "Удалять при выходе письма из корзины старше (дней)"}}) {
        SettingKey k = integer(P::Mail, key, def, caption, 0, 100);
        // A number that does not fit in 16 bits gives the default instead of being clamped.
        k.shortRange = true;
        t.push_back(k);
    }

    // Ценообразование: розничные наценки (column "накладные", then column "прайс-лист")
    t.push_back(markup(P::Pricing, Params, u("RoznNac"), "25", "Розничная наценка ЖНВЛС  (%)"));
    t.push_back(markup(P::Pricing, Params, u("RoznNac0"), "35", "Розничная наценка на 0% НДС (%)"));
    t.push_back(markup(P::Pricing, Params, u("RoznNac10"), "35", "Розничная наценка на 10% НДС (%)"));
    t.push_back(markup(P::Pricing, Params, u("RoznNac18"), "35", "Розничная наценка на 18% НДС (%)"));
    t.push_back(markup(P::Pricing, Params, u("RoznNacP"), "25", "Розничная наценка ЖНВЛС  (%)"));
    t.push_back(markup(P::Pricing, Params, u("RoznNac0P"), "35", "Розничная наценка на 0% НДС (%)"));
    t.push_back(markup(P::Pricing, Params, u("RoznNac10P"), "35", "Розничная наценка на 10% НДС (%)"));
    t.push_back(markup(P::Pricing, Params, u("RoznNac18P"), "35", "Розничная наценка на 18% НДС (%)"));
    t.push_back(choice(P::Pricing, settings::Scripts, "CalcNaklad", "Скрипт расчет накладных",
                       SettingKind::ScriptChoice, SettingList::Scripts));
    // The value is a position in the list, not an amount: 1 means "10 копеек" and 3 means "1
    // рубля".
    t.push_back(index(P::Pricing, settings::Scripts, "RoundPriceTo", 1, "Округление розничной цены до  ",
                      {u("1 копейки"), u("10 копеек"), u("50 копеек"), u("1 рубля"), u("10 рублей")}, 1));
    t.push_back(choice(P::Pricing, Params, "Точка_доставки_в_накладных", "Точка доставки по умолчанию",
                       SettingKind::FreeChoice, SettingList::DeliveryPoint));
    // Default and fallback differ here: a missing value or "abc" gives 1, once a year, but a
    // stored 7 is outside 0..2 and gives 0, the whole period.
    t.push_back(index(P::Pricing, Params, "Перенумерация накладных", 1, "Перенумерация накладных",
                      {u("За весь период работы"), u("Раз в год"), u("Раз в месяц")}, 0));
    {
        SettingKey k = text(P::Pricing, Params, "Формат номера накладной", "XXXXXX", "Формат номера накладной");
        k.hidden = true;
        t.push_back(k);
    }

    // Ценообразование: наценки реестра ЖНВЛС
    t.push_back(choice(P::RegistryMarkups, settings::Regional, "Выбранный_регион", "Ваш регион",
                       SettingKind::TextChoice, SettingList::Region));
    t.push_back(check(P::RegistryMarkups, settings::Regional, "Делать_наценку_от_цены_изготовителя_с_НДС", "0",
                      "Делать наценку от цены изготовителя с НДС"));
    const char* const bandCaptions[3] = {"до 50 рублей", "от 50 до 500 рублей", "свыше 500 рублей"};
    // Twelve keys: ordinary and narcotic drugs, wholesale and retail, three bands each. The names
    // come from bandKey(), which bandMarkups() and setBandMarkups() use as well, so they cannot
    // drift apart.
    for (bool narcotic : {false, true})
        for (bool retail : {false, true})
            for (int band = 0; band < 3; ++band)
                t.push_back(markup(P::RegistryMarkups, settings::Regional,
                                   ProgramSettings::bandKey(retail, band, narcotic), "0", bandCaptions[band]));

    // Временные интервалы
    t.push_back(integer(P::Intervals, "DelayFindTime", 2000, "Задержка перед поиском (мс)", 100, 10000, 100));
    {
        SettingKey k = integer(P::Intervals, "SizePricePacket", 1000, "Размер пакета прайс-листа", 500, 90000, 100);
        k.hidden = true;
        t.push_back(k);
    }
    t.push_back(integer(P::Intervals, "Время неактивности пользователя", 2,
                        "Время ожидания неактивности пользователя (мин)", 1, 10000, 60));
    t.push_back(check(P::Intervals, Params, "Проверять дефектуру во время ожидания", "1",
                      "Проверять наличие дефектуры во время ожидания"));
    t.push_back(check(P::Intervals, Params, "Проверять почту во время ожидания", "0",
                      "Проверять входящую почту во время ожидания"));

    // Автоматизации
    t.push_back(choice(P::Automation, settings::Scripts, "OstatkiLoadScript", "Скрипт загрузки остатков",
                       SettingKind::ScriptChoice, SettingList::Scripts));
    t.push_back(choice(P::Automation, settings::Scripts, "SalesLoadScript", "Скрипт загрузки продаж",
                       SettingKind::ScriptChoice, SettingList::Scripts));
    t.push_back(choice(P::Automation, settings::Scripts, "DefecturaLoadScript", "Скрипт загрузки дефектуры",
                       SettingKind::ScriptChoice, SettingList::Scripts));
    t.push_back(text(P::Automation, Params, "Каталог экспорта накладных", "", "Каталог экспорта накладных", 255));
    t.push_back(check(P::Automation, Params, "Автоэкспорт накладной при сохранении", "0",
                      "Автоматический экспорт накладной при ее сохранении"));
    t.push_back(check(P::Automation, Params, "Экспортировать на сервер", "0", "Экспортировать на сервер"));
    t.push_back(check(P::Automation, Params, "Экспортировать в файл", "0", "Экспортировать в файл"));
    t.push_back(text(P::Automation, Params, "Отправлять копии заказов на e-mail", "",
                     "Отправлять заказ в центральную базу на e-mail"));
    t.push_back(check(P::Automation, Params, "InvoiceFromDistr", "1", "Прием накладных"));
    t.push_back(check(P::Automation, Params, "InvoiceOnlySelf", "0", "Получать накладные только на данную точку"));
    {
        SettingKey k = text(P::Automation, Params, "InvoiceTypeForImport", "1", "Основание импортируемых накладных:");
        k.kind = SettingKind::InvoiceType;
        k.list = SettingList::InvoiceType;
        t.push_back(k);
    }
    t.push_back(check(P::Automation, Params, "OrderToDistr", "1", "Отправлять заказы"));
    t.push_back(check(P::Automation, Params, "Проверять остатки на брак", "0", "Проверять остатки на брак"));

    // Печать
    {
        // The section here is only a prefix. In memory the key is found under the prefix alone;
        // storedSection() adds the computer's name when the store is read or written.
        SettingKey k = text(P::Printing, settings::PerComputerPrefix, "Каталог печатных форм", "",
                            "Каталог печатных форм");
        k.perComputer = true;   // default: the program folder + "Forms/" (see normalise)
        t.push_back(k);
        SettingKey p = text(P::Printing, settings::PerComputerPrefix, "Принтер для печати", "", "Принтер для печати");
        p.perComputer = true;
        t.push_back(p);
    }
    t.push_back(text(P::Printing, Params, "Печатная форма ценников", "", "Печатная форма ценников"));
    t.push_back(check(P::Printing, Params, "Предварительный просмотр ценников", "0", "Предпросмотр"));
    t.push_back(text(P::Printing, Params, "Печатная форма этикеток", "", "Печатная форма этикеток"));
    t.push_back(check(P::Printing, Params, "Предварительный просмотр этикетки", "0", "Предпросмотр"));
    t.push_back(text(P::Printing, Params, "Печатная форма стелажек", "", "Печатная форма стелажек"));
    t.push_back(check(P::Printing, Params, "Предварительный просмотр стелажек", "0", "Предпросмотр"));
    return t;
}

const std::vector<SettingKey>& table()
{
    // Built on the first call and unchanged afterwards, so pointers from findKey() and the span
    // from settingKeys() stay valid while the program runs.
    static const std::vector<SettingKey> t = buildTable();
    return t;
}

// Region presets: wholesale up to 50 / 50 to 500 / over 500, then retail in the same bands.
struct RegionPreset {
    // The number that stands before the dash in the region's text; applyRegionPresets() compares
    // it.
    int region;
    const char* drugs[6];
    const char* narcotic[6];
};

// Region 64 is special: load() applies its preset and then lets the stored markups replace it. For
// the other regions listed here the preset wins over what was stored.
const RegionPreset Presets[] = {
    {30, {"11.73", "12", "11.75", "24.6", "24.9", "24.3"}, {"35", "35", "35", "49", "49", "41"}},
    {34, {"16", "14.5", "12.77", "29", "25", "11.8"}, {"16", "14.5", "12.77", "29", "25", "11.8"}},
    {58, {"20", "15", "12", "20", "19.5", "19"}, {"20", "15", "12", "20", "19.5", "19"}},
    {64, {"17", "14", "10", "37", "30", "18"}, {"25", "25", "25", "45", "45", "45"}},
    {68, {"16", "13", "10", "25", "20", "15"}, {"0", "0", "0", "0", "0", "0"}},
};

// For region 30 the first three values, 11.73, 12 and 11.75, become wholesale, and 24.6, 24.9 and
// 24.3 become retail. The array must hold six values.
BandMarkups presetBands(const char* const values[6])
{
    BandMarkups m;
    for (int b = 0; b < 3; ++b) {
        m.wholesale[b] = kit::Decimal::parseOrZero(QString::fromLatin1(values[b]));
        m.retail[b] = kit::Decimal::parseOrZero(QString::fromLatin1(values[3 + b]));
    }
    return m;
}

// Empty text, other characters and a number too large for int all give nullopt, so each caller
// picks its own substitute.
std::optional<int> parseInt(const QString& text)
{
    bool ok = false;
    const int v = text.trimmed().toInt(&ok);
    if (!ok)
        return std::nullopt;
    return v;
}

// In memory decimals are kept with a point and rounded to two places, whatever the computer's
// locale; save() puts in the local separator.
QString decimalText(const kit::Decimal& d) { return d.withScaleRounded(2).toString(QLatin1Char('.'), 2); }

} // namespace

const QString ProgramSettings::ManualDeliveryPoint = QStringLiteral("<Подбирать вручную>");

std::span<const SettingKey> ProgramSettings::settingKeys() { return table(); }

// Returns null for an unknown pair. For a per-computer key pass the bare prefix as the section,
// not the one with the computer's name.
const SettingKey* ProgramSettings::findKey(const QString& section, const QString& key)
{
    for (const SettingKey& k : table())
        if (k.section == section && k.key == key)
            return &k;
    return nullptr;
}

QStringList ProgramSettings::connectionItems() { return {u("Постоянное подключение"), u("DialUp")}; }

QStringList ProgramSettings::regionItems()
{
    // Positions matter: load() treats item 0 as the free settings and item 4 as region 64. The
    // number before the dash must match a preset's region for that preset to be applied.
    return {u("Произвольные настройки"), u("30 - Астраханская область"), u("34 - Волгоградская область"),
            u("58 - Пензенская область"), u("64 - Саратовская область"), u("68 - Тамбовская область")};
}

// The band must be 0, 1 or 2. bandKey(true, 1, true) gives "Розничная_наценка_50_500 наркотика".
QString ProgramSettings::bandKey(bool retail, int band, bool narcotic)
{
    QString k = (retail ? u("Розничная_наценка_") : u("Оптовая_наценка_")) + u(BandNames[band]);
    if (narcotic)
        k += u(" наркотика");
    return k;
}

ProgramSettings::ProgramSettings(SettingsEnvironment env, QObject* parent)
    : QObject(parent)
    , m_env(std::move(env))
{
    // Without a separator from the caller the system locale's is taken; save() writes decimals
    // with it.
    if (m_env.decimalSeparator.isEmpty())
        m_env.decimalSeparator = QLocale::system().decimalPoint();
    // The lists come before the values because normalise() looks into them. The first host is the
    // built-in one, which is not removed and not stored in the numbered list.
    m_mailHosts = {m_env.mailHost};
    m_deliveryItems = {ManualDeliveryPoint};
    // Until the first load every key holds its default.
    for (const SettingKey& k : table())
        m_values.insert(id(k.section, k.key), normalise(k, defaultFor(k)));
}

// The control character between the parts keeps pairs such as "ab" + "c" and "a" + "bc" from
// sharing one id.
QString ProgramSettings::id(const QString& section, const QString& key) { return section + QChar(0x1F) + key; }

QString ProgramSettings::storedSection(const SettingKey& k) const
{
    return k.perComputer ? settings::PerComputerPrefix + m_env.computerName : k.section;
}

// Returns copies of the current lists. An empty result makes normalise() accept any text for a
// TextChoice.
QStringList ProgramSettings::listItems(SettingList list) const
{
    switch (list) {
    case SettingList::Connection: return connectionItems();
    case SettingList::Server: return m_env.serverHosts;
    case SettingList::MailHost: return m_mailHosts;
    case SettingList::Scripts: return m_scriptFiles;
    case SettingList::Region: return regionItems();
    case SettingList::DeliveryPoint: return m_deliveryItems;
    case SettingList::InvoiceType: {
        QStringList names;
        for (const InvoiceTypeItem& t : m_invoiceTypes)
            names.append(t.name);
        return names;
    }
    case SettingList::None: break;
    }
    return {};
}

// Changes nothing itself, but its result depends on the lists at the time of the call: a value
// normalised before its list is filled may come out differently afterwards.
QString ProgramSettings::normalise(const SettingKey& k, const QString& raw) const
{
    switch (k.kind) {
    case SettingKind::Text:
    case SettingKind::FreeChoice:
        return raw;
    case SettingKind::Check:
        // " 1 " is on; "2", "yes" and an empty text are off.
        return parseInt(raw).value_or(0) == 1 ? QStringLiteral("1") : QStringLiteral("0");
    case SettingKind::CheckNonZero:
        // An exact comparison without trimming: "-1" and even an empty text count as on.
        return raw == QLatin1String("0") ? QStringLiteral("0") : QStringLiteral("1");
    case SettingKind::Integer: {
        const int def = k.defaultValue.toInt();
        // With a default of 10 and limits of 0 to 100, "500" is clamped to 100, whereas "40000"
        // under shortRange is beyond 32767 and becomes 10.
        int v = parseInt(raw).value_or(def);
        if (k.shortRange && (v < std::numeric_limits<qint16>::min() || v > std::numeric_limits<qint16>::max()))
            v = def;   // the up-down control refuses it and keeps what it had
        return QString::number(std::clamp(v, k.min, k.max));
    }
    case SettingKind::Decimal: {
        // Three steps: the given text, then the key's default, then zero.
        auto d = kit::Decimal::tryParse(raw);
        if (!d)
            d = kit::Decimal::tryParse(k.defaultValue);
        return decimalText(d.value_or(kit::Decimal()));
    }
    case SettingKind::Index: {
        const int v = parseInt(raw).value_or(k.defaultValue.toInt());
        return QString::number(v >= 0 && v < k.max ? v : k.fallback);
    }
    case SettingKind::Months: {
        const int v = parseInt(raw).value_or(k.defaultValue.toInt());
        // Unlike an Index, the count itself is allowed: with twelve items 12 is valid and 0 is
        // not.
        return QString::number(v >= 1 && v <= k.max ? v : k.fallback);
    }
    case SettingKind::InvoiceType: {
        const int v = parseInt(raw).value_or(k.defaultValue.toInt());
        if (m_invoiceTypes.isEmpty())
            return QString::number(v);   // no list yet: keep what was stored
        for (const InvoiceTypeItem& t : m_invoiceTypes)
            if (t.id == v)
                return QString::number(v);
        // An id that is no longer in the list gives way to the first type.
        return QString::number(m_invoiceTypes.first().id);
    }
    case SettingKind::TextChoice: {
        // The comparison is exact. Without a list there is nothing to compare with, so the text
        // stays; otherwise unknown text becomes the first item.
        const QStringList items = listItems(k.list);
        if (items.isEmpty() || items.contains(raw))
            return raw;
        return items.first();
    }
    case SettingKind::ScriptChoice:
        // A script missing from the folder becomes empty. As load() ends with save(), its name is
        // then cleared in the store as well.
        return m_scriptFiles.contains(raw) ? raw : QString();
    case SettingKind::Constant:
        return k.defaultValue;
    }
    return raw;
}

// Expects text already normalised for this key and does not check it again.
void ProgramSettings::store(const SettingKey& k, const QString& normalised)
{
    const QString i = id(k.section, k.key);
    auto it = m_values.find(i);
    // An equal value ends here, so writing the same value twice emits changed once at most.
    if (it != m_values.end() && *it == normalised)
        return;
    m_values.insert(i, normalised);
    // The region number is brought up to date before the signal, so that whoever handles changed
    // sees text and number in agreement.
    if (k.section == settings::Regional && k.key == KeyRegion)
        updateRegionId();
    emit changed(k.section, k.key);
}

QString ProgramSettings::defaultFor(const SettingKey& k) const
{
    if (k.perComputer && k.key == KeyFormsFolder) {
        // The default forms folder: "Forms/" in the program folder.
        QString dir = m_env.programDir;
        // "/opt/app" and "/opt/app/" both give "/opt/app/Forms/". An empty program folder gives
        // the relative "Forms/", not one at the root.
        if (!dir.isEmpty() && !dir.endsWith(QLatin1Char('/')))
            dir += QLatin1Char('/');
        return dir + QStringLiteral("Forms/");
    }
    return k.defaultValue;
}

QString ProgramSettings::readKey(ISettingsStore& store, const SettingKey& k) const
{
    return store.getParamStr(storedSection(k), k.key, defaultFor(k));
}

// A pair that is not in the table gives an empty string, not an error.
QString ProgramSettings::value(const QString& section, const QString& key) const
{
    return m_values.value(id(section, key));
}

void ProgramSettings::setValue(const QString& section, const QString& key, const QString& value)
{
    // An unknown key is ignored without notice. A known one is normalised first, so reading it
    // back may give other text than was passed in.
    if (const SettingKey* k = findKey(section, key))
        store(*k, normalise(*k, value));
}

bool ProgramSettings::check(const QString& section, const QString& key) const
{
    // Works for Check and CheckNonZero alike, because normalise() reduces both to "0" or "1".
    return value(section, key) == QLatin1String("1");
}

void ProgramSettings::setCheck(const QString& section, const QString& key, bool on)
{
    setValue(section, key, on ? QStringLiteral("1") : QStringLiteral("0"));
}

int ProgramSettings::integer(const QString& section, const QString& key) const
{
    // Gives 0 for an unknown key or a value that is not a number.
    return value(section, key).toInt();
}

void ProgramSettings::setInteger(const QString& section, const QString& key, int v)
{
    setValue(section, key, QString::number(v));
}

kit::Decimal ProgramSettings::decimal(const QString& section, const QString& key) const
{
    return kit::Decimal::parseOrZero(value(section, key));
}

void ProgramSettings::setDecimal(const QString& section, const QString& key, const kit::Decimal& v)
{
    // The number passes as text through normalise(), which rounds it to two places.
    setValue(section, key, v.toString());
}

// --- load and save -----------------------------------------------------------------------

void ProgramSettings::load(ISettingsStore& store)
{
    // Only the address is kept, and httpTimeout() reads through it later: the store must live as
    // long as this object or until another one is passed to load() or save().
    m_store = &store;
    m_packDatabaseOnExit = true;
    // Must precede the loop: the script keys are checked against the files found here, and an old
    // or empty list would clear them.
    rescanScripts();
    for (const SettingKey& k : table()) {
        if (k.section == settings::Regional || k.key == KeyMailServer)
            continue;   // read below, after their lists
        // The parameter `store` hides the method of the same name, hence `this->`.
        this->store(k, normalise(k, readKey(store, k)));
    }

    loadMailHosts(store);
    const SettingKey* mailServer = findKey(settings::Params, KeyMailServer);
    const QString mailHost = readKey(store, *mailServer);
    // As a FreeChoice this key would pass normalise() with any text, so the list is checked here.
    // A host not in it gives way to the built-in one.
    this->store(*mailServer, m_mailHosts.contains(mailHost) ? mailHost : m_mailHosts.first());

    // The region: choose it, apply its presets, then read the switch and, for the free settings
    // and for "64 - Саратовская область", the stored band markups.
    const SettingKey* region = findKey(settings::Regional, KeyRegion);
    this->store(*region, normalise(*region, readKey(store, *region)));
    // Comes before the switch is read, because a preset turns the switch off; the stored state
    // then replaces that.
    applyRegionPresets();
    const SettingKey* vat = findKey(settings::Regional, KeyVatSwitch);
    this->store(*vat, normalise(*vat, readKey(store, *vat)));
    const int regionIndex = static_cast<int>(regionItems().indexOf(value(settings::Regional, KeyRegion)));
    // Example: with region 34 chosen and "99" stored for a band, the band is not read and keeps
    // the preset. With the free settings the stored "99" is taken.
    if (regionIndex == 0 || regionIndex == 4) {
        for (const SettingKey& k : table())
            if (k.section == settings::Regional && k.kind == SettingKind::Decimal)
                this->store(k, normalise(k, readKey(store, k)));
    }
    // store() updates the number only when the text changes, and the stored region may equal the
    // one already held.
    updateRegionId();
    emit regionChanged();

    // Writes the normalised values back, so loading also changes the store. It throws when a value
    // is too long, and by then the values in memory are already the new ones.
    save(store);
}

// Stops with std::runtime_error at the first value that is too long. The length is that of the
// QString, in UTF-16 units, not in bytes.
void ProgramSettings::checkStorable() const
{
    // A value the store cannot keep is refused before anything is written, naming its field:
    // the window must never show a value that is silently not stored.
    for (const SettingKey& k : table()) {
        const QString v = value(k.section, k.key);
        if (v.size() > kSettingValueMaxLength) {
            // A key without a caption, such as EMailPasswordCoded, is named by the key itself.
            // Trimming removes the blanks that end captions like "ИНН  ".
            const QString caption = k.caption.trimmed().isEmpty() ? k.key : k.caption.trimmed();
            throw std::runtime_error(QStringLiteral("Значение поля «%1» длиннее %2 символов (%3): сократите его. "
                                                    "Параметры не сохранены.")
                                         .arg(caption)
                                         .arg(kSettingValueMaxLength)
                                         .arg(v.size())
                                         .toStdString());
        }
    }
}

void ProgramSettings::save(ISettingsStore& store)
{
    checkStorable();
    m_store = &store;
    applyFormsFolderRule();
    for (const SettingKey& k : table()) {
        // A copy: the separator is changed only in what is written, while the value in memory
        // keeps its point.
        QString v = value(k.section, k.key);
        if (k.kind == SettingKind::Decimal)
            v.replace(QLatin1Char('.'), m_env.decimalSeparator);
        else if (k.kind == SettingKind::Constant)
            v = k.defaultValue;
        // For per-computer keys the computer's name joins the section here, so each computer keeps
        // its own folder and printer.
        store.saveParamStr(storedSection(k), k.key, v);
    }
    saveMailHosts(store);
}

// Makes form paths relative to the forms folder. With "/opt/app/Forms" the folder gains a final
// slash and "/opt/app/Forms/tag" becomes "tag"; a form elsewhere keeps its full path.
void ProgramSettings::applyFormsFolderRule()
{
    const SettingKey* folderKey = findKey(settings::PerComputerPrefix, KeyFormsFolder);
    QString folder = value(folderKey->section, folderKey->key);
    // An empty folder stays empty: a bare "/" would turn every absolute form path into a
    // relative one below it.
    if (folder.isEmpty())
        return;
    // The slash also guards the comparison below: without it "/opt/app/FormsOld/tag" would count
    // as lying in "/opt/app/Forms".
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    store(*folderKey, folder);
    for (const char* formKey : {"Печатная форма ценников", "Печатная форма этикеток", "Печатная форма стелажек"}) {
        const QString key = u(formKey);
        const QString form = value(settings::Params, key);
        if (form.startsWith(folder))
            setValue(settings::Params, key, form.mid(folder.size()));
    }
}

void ProgramSettings::loadMailHosts(ISettingsStore& store)
{
    m_mailHosts = {m_env.mailHost};
    for (int i = 1; i <= MaxMailHosts; ++i) {
        // A missing number reads as "none", so a gap ends the list: with hosts 1, 2 and 4 stored,
        // the fourth is not reached.
        const QString host = store.getParamStr(settings::Email, MailHostKey.arg(i), MailHostEnd);
        if (host == MailHostEnd)
            break;
        // Blank or repeated hosts are passed over without ending the list; the next save() numbers
        // the rest without gaps.
        if (!host.trimmed().isEmpty() && !m_mailHosts.contains(host))
            m_mailHosts.append(host);
    }
    emit listChanged(SettingList::MailHost);
}

void ProgramSettings::saveMailHosts(ISettingsStore& store)
{
    // A server that was typed in joins the list here, so the next load() finds it there and keeps
    // it.
    addMailHost(eMailServerAddress());
    // Item 0 is the built-in host and is not written. A list of built-in, A and B stores A as
    // number 1, B as 2 and "none" as 3.
    for (int i = 1; i < m_mailHosts.size(); ++i)
        store.saveParamStr(settings::Email, MailHostKey.arg(i), m_mailHosts.at(i));
    // The end marker after the last host: a host removed from the list must not come back
    // from a number left over from a longer list.
    store.saveParamStr(settings::Email, MailHostKey.arg(m_mailHosts.size()), MailHostEnd);
}

// --- lists -------------------------------------------------------------------------------

void ProgramSettings::addMailHost(const QString& host)
{
    // The text "none" is refused because it would be read back as the end of the list and cut off
    // the hosts after it.
    if (host.trimmed().isEmpty() || host == MailHostEnd || m_mailHosts.contains(host))
        return;
    m_mailHosts.append(host);
    emit listChanged(SettingList::MailHost);
}

void ProgramSettings::removeMailHost(const QString& host)
{
    const qsizetype i = m_mailHosts.indexOf(host);
    // -1 means the host is not in the list, 0 is the built-in one. Neither is removed, so first()
    // below has an item to return.
    if (i <= 0)
        return;
    m_mailHosts.removeAt(i);
    emit listChanged(SettingList::MailHost);
    // If the removed host stayed selected, the next save() would add it to the list again.
    if (eMailServerAddress() == host)
        setValue(settings::Params, KeyMailServer, m_mailHosts.first());
}

void ProgramSettings::rescanScripts()
{
    QDir dir(QDir(m_env.programDir).filePath(QStringLiteral("Scripts")));
    // File names without a path, sorted by name; no folder gives an empty list. Scripts already
    // chosen are not checked against the new list here.
    m_scriptFiles = dir.exists() ? dir.entryList({QStringLiteral("*.pas")}, QDir::Files, QDir::Name) : QStringList();
    emit listChanged(SettingList::Scripts);
}

void ProgramSettings::setInvoiceTypes(QVector<InvoiceTypeItem> types)
{
    m_invoiceTypes = std::move(types);
    emit listChanged(SettingList::InvoiceType);
    // Setting the value to itself runs it through normalise() with the new list: a stored 5 with
    // types 1 and 2, in that order, becomes 1.
    setValue(settings::Params, QStringLiteral("InvoiceTypeForImport"),
             value(settings::Params, QStringLiteral("InvoiceTypeForImport")));
}

void ProgramSettings::setDeliveryPoints(const QStringList& pointNames)
{
    m_deliveryItems = QStringList{ManualDeliveryPoint} + pointNames;
    emit listChanged(SettingList::DeliveryPoint);
    // A single point leaves nothing to choose and replaces the current value. With none or several
    // the value stays, even if the list does not contain it.
    if (pointNames.size() == 1)
        setValue(settings::Params, KeyDeliveryPoint, pointNames.first());
}

// --- regions -----------------------------------------------------------------------------

void ProgramSettings::updateRegionId()
{
    const QString text = value(settings::Regional, KeyRegion);
    const qsizetype dash = text.indexOf(QLatin1Char('-'));
    // "34 - Волгоградская область" gives 34, as parseInt() trims the blank before the dash. The
    // free settings have no dash and give 0.
    m_regionId = dash < 0 ? 0 : parseInt(text.left(dash)).value_or(0);
}

void ProgramSettings::chooseRegion(const QString& regionText)
{
    // Text that is not among the region items is normalised to the first one, the free settings,
    // for which no preset exists, so the markups then stay as they are.
    setValue(settings::Regional, KeyRegion, regionText);
    applyRegionPresets();
    emit regionChanged();
}

void ProgramSettings::applyRegionPresets()
{
    const QString text = value(settings::Regional, KeyRegion);
    int region = 0;
    // The free settings leave region at 0, which matches no preset: the switch and the markups are
    // not touched.
    if (regionItems().indexOf(text) != 0) {
        const qsizetype dash = text.indexOf(QLatin1Char('-'));
        region = parseInt(dash < 0 ? text : text.left(dash)).value_or(0);
    }
    for (const RegionPreset& p : Presets) {
        if (p.region != region)
            continue;
        // The switch and all twelve markups are set through the setters, so changed is emitted for
        // each one that differs.
        setCheck(settings::Regional, KeyVatSwitch, false);
        setBandMarkups(false, presetBands(p.drugs));
        setBandMarkups(true, presetBands(p.narcotic));
    }
}

bool ProgramSettings::bandMarkupsEditable() const
{
    // Compares with the first item, so a region that has a number gives false, 64 included.
    return value(settings::Regional, KeyRegion) == regionItems().first();
}

bool ProgramSettings::markupFromManufacturerPriceWithVat() const { return check(settings::Regional, KeyVatSwitch); }

// Gathers six separate keys into one structure; setBandMarkups() is its counterpart and uses the
// same key names.
BandMarkups ProgramSettings::bandMarkups(bool narcotic) const
{
    BandMarkups m;
    for (int b = 0; b < 3; ++b) {
        m.wholesale[b] = decimal(settings::Regional, bandKey(false, b, narcotic));
        m.retail[b] = decimal(settings::Regional, bandKey(true, b, narcotic));
    }
    return m;
}

void ProgramSettings::setBandMarkups(bool narcotic, const BandMarkups& m)
{
    for (int b = 0; b < 3; ++b) {
        setDecimal(settings::Regional, bandKey(false, b, narcotic), m.wholesale[b]);
        setDecimal(settings::Regional, bandKey(true, b, narcotic), m.retail[b]);
    }
}

// --- passwords ---------------------------------------------------------------------------

void ProgramSettings::addSecret(const QString& secret)
{
    // Empty texts and repeats are left out. The list adds to the two current passwords that
    // redactSecrets() looks up itself.
    if (!secret.isEmpty() && !m_secrets.contains(secret))
        m_secrets.append(secret);
}

QString ProgramSettings::redactSecrets(const QString& text) const
{
    // Works on a copy, so the current passwords are not added to m_secrets with every call.
    QStringList secrets = m_secrets;
    secrets << eMailPassword() << proxyPassword();
    return redactPasswords(text, secrets);
}

// Works in two passes: first the known secrets wherever they stand, then the words that usually
// come before a password, which also catches values not in the list.
QString redactPasswords(const QString& text, const QStringList& secrets)
{
    static const QRegularExpression queryWord(
        QStringLiteral("\\b(auth_pass|password|passwd|pwd|userpass|proxypassword|emailpassword)=[^&\\s;]*"),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression quotedWord(QStringLiteral("\\b(password)\\s+'[^']*'"),
                                               QRegularExpression::CaseInsensitiveOption);
    // Case matters here, unlike in the two patterns above: the mail command "PASS abc" is masked,
    // while an ordinary "pass through" stays readable.
    static const QRegularExpression passCommand(QStringLiteral("\\b(PASS)\\s+\\S+"));
    QString out = text;
    for (const QString& s : secrets) {
        // Replacing one or two characters everywhere would make the text unreadable, so such short
        // secrets are left to the patterns.
        if (s.size() < 3)
            continue;
        out.replace(s, QStringLiteral("***"));
        // In an address the secret may stand encoded: "a b&c" appears as "a%20b%26c". Case is
        // ignored because the hex digits may be written either way.
        const QString encoded = QString::fromLatin1(QUrl::toPercentEncoding(s));
        if (encoded != s)
            out.replace(encoded, QStringLiteral("***"), Qt::CaseInsensitive);
    }
    // The word itself stays, so the message still shows what was there: "pwd=abc&x=1" becomes
    // "pwd=***&x=1".
    out.replace(queryWord, QStringLiteral("\\1=***"));
    out.replace(quotedWord, QStringLiteral("\\1 '***'"));
    out.replace(passCommand, QStringLiteral("\\1 ***"));
    return out;
}

// --- accessors of keys with Russian names ------------------------------------------------

#define PARAMS_CHECK(name, key) \
    bool ProgramSettings::name() const { return check(settings::Params, u(key)); }
#define PARAMS_TEXT(name, key) \
    QString ProgramSettings::name() const { return value(settings::Params, u(key)); }

// Each key must match its table entry exactly. A misspelt one still compiles, but the check then
// gives false and the text is empty.
PARAMS_CHECK(trayIconAlways, "Всегда показывать иконку в трее")
PARAMS_CHECK(minimizeToTray, "Сворачивать программу в трей")
PARAMS_CHECK(deleteAutoOrderWithOrder, "Удалять автозаявку вместе с заказом")
PARAMS_CHECK(keepDeletedOrderInArchive, "При удалении заказа сохранять его в архиве")
PARAMS_CHECK(priceCalcWithPackages, "При расчете цен учитывать упаковки товаров")
PARAMS_CHECK(allowSeveralCopies, "Разрешить запускать больше одной копии программы")
PARAMS_CHECK(autoMatchInvoiceLines, "Автомат. сопостав. позиций в накл. при откр.")
PARAMS_TEXT(deliveryPoint, "Точка_доставки_в_накладных")
PARAMS_TEXT(invoiceNumberFormat, "Формат номера накладной")
PARAMS_CHECK(idleCheckDefectura, "Проверять дефектуру во время ожидания")
PARAMS_CHECK(idleCheckMail, "Проверять почту во время ожидания")
PARAMS_TEXT(invoiceExportFolder, "Каталог экспорта накладных")
PARAMS_CHECK(autoExportInvoiceOnSave, "Автоэкспорт накладной при сохранении")
PARAMS_CHECK(exportInvoiceToServer, "Экспортировать на сервер")
PARAMS_CHECK(exportInvoiceToFile, "Экспортировать в файл")
PARAMS_TEXT(orderCopyEmails, "Отправлять копии заказов на e-mail")
PARAMS_CHECK(checkStockForBrak, "Проверять остатки на брак")
PARAMS_TEXT(priceTagForm, "Печатная форма ценников")
PARAMS_CHECK(priceTagPreview, "Предварительный просмотр ценников")
PARAMS_TEXT(labelForm, "Печатная форма этикеток")
PARAMS_CHECK(labelPreview, "Предварительный просмотр этикетки")
PARAMS_TEXT(shelfTagForm, "Печатная форма стелажек")
PARAMS_CHECK(shelfTagPreview, "Предварительный просмотр стелажек")

#undef PARAMS_CHECK
#undef PARAMS_TEXT

int ProgramSettings::invoiceRenumbering() const { return integer(settings::Params, u("Перенумерация накладных")); }
int ProgramSettings::userIdleMinutes() const { return integer(settings::Params, u("Время неактивности пользователя")); }
// The bare prefix is right here, since values in memory do not carry the computer's name.
QString ProgramSettings::formsFolder() const { return value(settings::PerComputerPrefix, KeyFormsFolder); }
QString ProgramSettings::printer() const { return value(settings::PerComputerPrefix, u("Принтер для печати")); }

int ProgramSettings::httpTimeout() const
{
    constexpr int DefaultTimeout = 300000;
    // HTTPTimeout is not in the table: it is read from the store at every call and save() does not
    // write it. Before the first load() or save() there is no store, and the default of 300000
    // applies.
    return m_store ? m_store->getParamInt(settings::Params, QStringLiteral("HTTPTimeout"), DefaultTimeout)
                   : DefaultTimeout;
}

// Not a table key: load() and save() do not touch it, and no signal is emitted. The same holds for
// the setter below.
void ProgramSettings::setOnlyMatchedPositions(bool on) { m_onlyMatchedPositions = on; }

void ProgramSettings::setConnectionLogShown(bool on) { m_connectionLogShown = on; }
