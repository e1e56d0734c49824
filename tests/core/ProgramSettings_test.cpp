/*
 * Checks how program settings are read, normalised, changed and stored, using a store in memory
 * and a fixed environment. Loading goes both ways: it reads the stored texts, replaces what is not
 * allowed and writes the result back, so many checks look at the store after a load. Setters
 * change only the settings object until save is called. Script files and invoice types are
 * consulted while loading, so the tests prepare them first, whereas delivery points are handed
 * over afterwards. The last test covers the masking of passwords in log lines.
 */
#include "core/ProgramSettings.h"
#include "core/CommandLine.h"

#include "InMemorySettingsStore.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

QString u(const char* utf8) { return QString::fromUtf8(utf8); }

// Spelled with underscores, as the table holds it, because raw() looks names up without replacing
// blanks.
const QString Regional = u("Региональные_настройки");

// The computer name contains a blank to show that it becomes "_" in section names. The decimal
// comma decides how markups are written, as in "25,00", and the first server host is the default
// one.
SettingsEnvironment testEnvironment(const QString& programDir = u("/opt/velmora"))
{
    SettingsEnvironment env;
    env.programDir = programDir;
    env.computerName = u("KASSA 1");
    env.serverHosts = {u("web.host"), u("test.host")};
    env.mailHost = u("mail.host");
    env.decimalSeparator = u(",");
    return env;
}

struct StoredCase {
    const char* section;   // as the table holds it (blanks already "_")
    const char* key;
    const char* value;
};

} // namespace

// With no rows at all, each value found afterwards was written by the load itself.
TEST(ProgramSettings, LoadOnEmptyStoreWritesEveryDefault)
{
    InMemorySettingsStore store;
    ProgramSettings s(testEnvironment());
    s.load(store);

    // A selection of defaults, among them some taken from the environment: "Params_KASSA_1" comes
    // from the computer name, the hosts from their lists and the folder of the forms from the
    // program directory plus "Forms/".
    const StoredCase cases[] = {
        {"Params", "UserCode", "KRAVLOMUSE"},
        {"Params", "NameApt", "Тестовый клиент"},
        {"Params", "PointCode", ""},
        {"Params", "AutoupdateEXE", "1"},
        {"Params", "AutoupdateFormAndScripts", "2"},
        {"Params", "ExpireDate", "6"},
        {"Params", "Всегда_показывать_иконку_в_трее", "0"},
        {"Params", "При_удалении_заказа_сохранять_его_в_архиве", "1"},
        {"Params", "InternetConnection", "Постоянное подключение"},
        {"Params", "ServerAddress", "web.host"},
        {"Params", "UseProxy", "0"},
        {"Params", "ProxyPort", ""},
        {"Params", "EMailServerAddress", "mail.host"},
        {"Params", "EMailPasswordCoded", "0"},
        {"Email", "PopTLS", "0"},
        {"Email", "POPHost_1", "none"},
        {"Params", "DelMailOldest", "10"},
        {"Params", "MoveFromRecycled", "30"},
        {"Params", "RoznNac", "25,00"},
        {"Params", "RoznNac18P", "35,00"},
        {"Scripts", "CalcNaklad", ""},
        {"Scripts", "RoundPriceTo", "1"},
        {"Params", "Перенумерация_накладных", "1"},
        {"Params", "Формат_номера_накладной", "XXXXXX"},
        {"Региональные_настройки", "Выбранный_регион", "Произвольные настройки"},
        {"Региональные_настройки", "Делать_наценку_от_цены_изготовителя_с_НДС", "0"},
        {"Региональные_настройки", "Розничная_наценка_свыше_500_наркотика", "0,00"},
        {"Params", "DelayFindTime", "2000"},
        {"Params", "SizePricePacket", "1000"},
        {"Params", "Время_неактивности_пользователя", "2"},
        {"Params", "Проверять_дефектуру_во_время_ожидания", "1"},
        {"Params", "InvoiceFromDistr", "1"},
        {"Params", "InvoiceTypeForImport", "1"},
        {"Params", "OrderToDistr", "1"},
        {"Params_KASSA_1", "Каталог_печатных_форм", "/opt/velmora/Forms/"},
        {"Params_KASSA_1", "Принтер_для_печати", ""},
        {"Params", "Предварительный_просмотр_этикетки", "0"},
    };
    for (const StoredCase& c : cases) {
        SCOPED_TRACE(std::string(c.section) + "/" + c.key);
        // The optional also tells a missing row from an empty text, so PointCode must be there and
        // be empty.
        EXPECT_EQ(store.raw(u(c.section), u(c.key)), std::optional<QString>(u(c.value)));
    }

    // Every key of the table is in the store, under its stored section.
    for (const SettingKey& k : ProgramSettings::settingKeys()) {
        SCOPED_TRACE(k.key.toStdString());
        // The section has to be resolved first, since "Params_" is completed with the computer
        // name; the blanks are replaced after that, as the store does it.
        EXPECT_TRUE(store.raw(InMemorySettingsStore::blanksToUnderscores(s.storedSection(k)),
                              InMemorySettingsStore::blanksToUnderscores(k.key)));
    }
    // Keys of other owners are not written by the window.
    EXPECT_FALSE(store.raw(u("Params"), u("HTTPTimeout")));
    EXPECT_TRUE(s.packDatabaseOnExit());
    EXPECT_FALSE(s.onlyMatchedPositions());
}

// Each case loads a fresh store with a single prepared row, so no case can influence another.
TEST(ProgramSettings, LoadNormalisesStoredValues)
{
    struct Case {
        const char* section;
        const char* key;
        const char* stored;
        const char* expected;   // in the store after the load
    };
    // The rules differ from key to key. ExpireDate outside 1 to 12 goes back to its default 6,
    // while DelayFindTime is moved to the nearer limit, 50 to 100 and 20000 to 10000.
    // DelMailOldest does both: 150 becomes 100, but 40000 gives the default 10. UseProxy counts
    // anything except "0" as set, even an empty text, whereas AutoupdateEXE accepts only 1.
    // Markups take a point or a comma and are stored with two decimals, so 12.345 becomes 12,35.
    const Case cases[] = {
        {"Params", "ExpireDate", "0", "6"},
        {"Params", "ExpireDate", "13", "6"},
        {"Params", "ExpireDate", "12", "12"},
        {"Params", "ExpireDate", "полгода", "6"},
        {"Params", "UseProxy", "2", "1"},
        {"Params", "UseProxy", "True", "1"},
        {"Params", "UseProxy", "", "1"},
        {"Params", "UseProxy", "0", "0"},
        {"Params", "AutoupdateEXE", "True", "0"},
        {"Params", "AutoupdateEXE", " 1", "1"},
        {"Params", "AutoupdateEXE", "2", "0"},
        {"Params", "При удалении заказа сохранять его в архиве", "True", "0"},
        {"Params", "DelayFindTime", "50", "100"},
        {"Params", "DelayFindTime", "20000", "10000"},
        {"Params", "DelayFindTime", "12a", "2000"},
        {"Params", "SizePricePacket", "100000", "90000"},
        {"Params", "Время неактивности пользователя", "0", "1"},
        {"Params", "DelMailOldest", "150", "100"},
        {"Params", "DelMailOldest", "-5", "0"},
        {"Params", "DelMailOldest", "40000", "10"},
        {"Params", "MoveFromRecycled", "много", "30"},
        {"Scripts", "RoundPriceTo", "7", "1"},
        {"Scripts", "RoundPriceTo", "-1", "1"},
        {"Scripts", "RoundPriceTo", "4", "4"},
        {"Params", "Перенумерация накладных", "3", "0"},
        {"Params", "Перенумерация накладных", "2", "2"},
        {"Params", "AutoupdateFormAndScripts", "9", "2"},
        {"Params", "RoznNac", "12.345", "12,35"},
        {"Params", "RoznNac", "18,5", "18,50"},
        {"Params", "RoznNac", "двадцать", "25,00"},
        {"Params", "RoznNac10P", "", "35,00"},
        {"Params", "InternetConnection", "ISDN", "Постоянное подключение"},
        {"Params", "InternetConnection", "DialUp", "DialUp"},
        {"Params", "ServerAddress", "other.host", "web.host"},
        {"Params", "ServerAddress", "test.host", "test.host"},
        {"Params", "EMailServerAddress", "unknown.host", "mail.host"},
        {"Scripts", "CalcNaklad", "gone.pas", ""},
        {"Региональные_настройки", "Выбранный_регион", "99 - Нет такого", "Произвольные настройки"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " = '" + c.stored + "'");
        InMemorySettingsStore store;
        // put() replaces blanks, so the table above may spell its keys with blanks or with
        // underscores.
        store.put(u(c.section), u(c.key), u(c.stored));
        ProgramSettings s(testEnvironment());
        s.load(store);
        // raw() replaces nothing, so the names are converted here to reach the same row.
        EXPECT_EQ(store.raw(InMemorySettingsStore::blanksToUnderscores(u(c.section)),
                            InMemorySettingsStore::blanksToUnderscores(u(c.key))),
                  std::optional<QString>(u(c.expected)));
    }
}

TEST(ProgramSettings, TypedAccessorsGiveNormalisedValues)
{
    InMemorySettingsStore store;
    // Written with a point although the environment uses a comma; both are read, here as 1999
    // hundredths.
    store.put(u("Params"), u("RoznNac0"), u("19.99"));
    store.put(u("Params"), u("ExpireDate"), u("3"));
    store.put(u("Params"), u("UseProxy"), u("2"));
    store.put(u("Params"), u("ProxyAddress"), u("10.0.0.1"));
    store.put(u("Params"), u("HTTPTimeout"), u("15000"));
    ProgramSettings s(testEnvironment());
    s.load(store);

    EXPECT_EQ(s.roznNac0(), kit::Decimal::fromScaled(1999, 2));
    // This key was not stored and gives its default; the neighbouring key with the stored 19.99
    // does not affect it.
    EXPECT_EQ(s.roznNac(), kit::Decimal::fromInt(25));
    EXPECT_EQ(s.expireDateMonths(), 3);
    EXPECT_TRUE(s.useProxy());
    EXPECT_EQ(s.proxyAddress(), u("10.0.0.1"));
    EXPECT_EQ(s.userCode(), u("KRAVLOMUSE"));
    EXPECT_EQ(s.roundPriceTo(), 1);
    EXPECT_EQ(s.delayFindTime(), 2000);
    EXPECT_TRUE(s.keepDeletedOrderInArchive());
    EXPECT_EQ(s.formsFolder(), u("/opt/velmora/Forms/"));

    // HTTPTimeout is not a key of the window: it is read from the store at every call.
    EXPECT_EQ(s.httpTimeout(), 15000);
    // Changed in the store after the load and seen at once; a text that is no number gives the
    // default of 300000.
    store.put(u("Params"), u("HTTPTimeout"), u("abc"));
    EXPECT_EQ(s.httpTimeout(), 300000);
}

TEST(ProgramSettings, ChangesAreLiveButReachTheStoreOnlyWhenSaved)
{
    InMemorySettingsStore store;
    ProgramSettings s(testEnvironment());
    s.load(store);

    s.setValue(u("Params"), u("ProxyAddress"), u("proxy.local"));
    EXPECT_EQ(s.proxyAddress(), u("proxy.local"));
    // The empty text is the default written by the load, so the change has not reached the store.
    EXPECT_EQ(store.raw(u("Params"), u("ProxyAddress")), std::optional<QString>(u("")));

    // The next start uses what was saved.
    ProgramSettings next(testEnvironment());
    // A second object over the same store stands for the next start of the program.
    next.load(store);
    EXPECT_EQ(next.proxyAddress(), u(""));

    s.save(store);
    EXPECT_EQ(store.raw(u("Params"), u("ProxyAddress")), std::optional<QString>(u("proxy.local")));
}

TEST(ProgramSettings, SaveThenLoadGivesTheSameValues)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The files must be there before the load, because a CalcNaklad that names a missing script is
    // reset to an empty text. Their content does not matter, so they stay empty.
    QDir(dir.path()).mkpath(u("Scripts"));
    for (const char* name : {"price.pas", "stock.pas"}) {
        QFile f(QDir(dir.path()).filePath(u("Scripts/") + u(name)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }

    InMemorySettingsStore store;
    ProgramSettings s(testEnvironment(dir.path()));
    // Set before the load: with a list of types known, a stored type outside that list would be
    // replaced.
    s.setInvoiceTypes({{3, u("Приход")}, {5, u("Возврат")}});
    s.load(store);

    // The limited values are picked from what a load accepts, such as 11 months, a delay of 700
    // and a host from the list. Anything else would be normalised and would not come back as it
    // was set.
    s.setValue(u("Params"), u("UserCode"), u("ABC123"));
    s.setValue(u("Params"), u("NameApt"), u("Аптека \"Здоровье\""));
    s.setCheck(u("Params"), u("UseProxy"), true);
    s.setValue(u("Params"), u("ProxyPassword"), u("p@ss word"));
    s.setInteger(u("Params"), u("ExpireDate"), 11);
    s.setInteger(u("Params"), u("DelayFindTime"), 700);
    s.setValue(u("Params"), u("RoznNac10"), u("12,5"));
    s.setValue(u("Params"), u("InternetConnection"), u("DialUp"));
    s.setValue(u("Params"), u("ServerAddress"), u("test.host"));
    s.setValue(u("Scripts"), u("CalcNaklad"), u("stock.pas"));
    s.setInteger(u("Scripts"), u("RoundPriceTo"), 3);
    s.setValue(u("Params"), u("InvoiceTypeForImport"), u("5"));
    s.setCheck(u("Params"), u("InvoiceFromDistr"), false);
    s.setValue(u("Params"), u("Каталог экспорта накладных"), u("/srv/export"));
    s.setValue(u("Params"), u("Отправлять копии заказов на e-mail"), u("a@b.ru,c@d.ru"));
    // "Params_" is only the beginning of the section; the computer name is added when it is
    // stored, so each computer has its own printer.
    s.setValue(u("Params_"), u("Принтер для печати"), u("HP LaserJet"));
    s.save(store);

    ProgramSettings again(testEnvironment(dir.path()));
    // The list of types is not stored with the settings, so the second object needs it as well.
    again.setInvoiceTypes({{3, u("Приход")}, {5, u("Возврат")}});
    again.load(store);
    for (const SettingKey& k : ProgramSettings::settingKeys()) {
        SCOPED_TRACE(k.key.toStdString());
        // Compares texts and not just numbers: "12,5" is stored with two decimals, so after the
        // save the first object must hold that form too.
        EXPECT_EQ(again.value(k.section, k.key), s.value(k.section, k.key));
    }
    EXPECT_EQ(again.userCode(), u("ABC123"));
    EXPECT_EQ(again.roznNac10(), kit::Decimal::fromScaled(125, 1));
    EXPECT_EQ(again.calcNaklad(), u("stock.pas"));
    EXPECT_EQ(again.scriptFiles(), (QStringList{u("price.pas"), u("stock.pas")}));
    EXPECT_EQ(again.invoiceTypeForImport(), 5);
    EXPECT_EQ(again.printer(), u("HP LaserJet"));
    EXPECT_TRUE(again.dialUp());
}

TEST(ProgramSettings, InvoiceTypeFollowsTheListOfTypes)
{
    struct Case {
        const char* stored;
        bool withList;
        int expected;
    };
    // With a list, an unknown type or a text falls back to the first entry, 3. Without one there
    // is nothing to compare with, so the number 7 stands and only the text falls back, to 1.
    const Case cases[] = {{"5", true, 5}, {"7", true, 3}, {"x", true, 3}, {"7", false, 7}, {"x", false, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        InMemorySettingsStore store;
        store.put(u("Params"), u("InvoiceTypeForImport"), u(c.stored));
        ProgramSettings s(testEnvironment());
        if (c.withList)
            s.setInvoiceTypes({{3, u("Приход")}, {5, u("Возврат")}});
        s.load(store);
        EXPECT_EQ(s.invoiceTypeForImport(), c.expected);
    }
}

TEST(ProgramSettings, MailHostsAddedAndRemovedPersist)
{
    InMemorySettingsStore store;
    ProgramSettings s(testEnvironment());
    s.load(store);
    s.addMailHost(u("a.host"));
    s.setValue(u("Params"), u("EMailServerAddress"), u("b.host"));   // typed in: joins the list on save
    s.save(store);
    // Only added hosts are stored, numbered from 1, and a row "none" closes the list. The
    // platform's host is not among them.
    EXPECT_EQ(store.raw(u("Email"), u("POPHost_1")), std::optional<QString>(u("a.host")));
    EXPECT_EQ(store.raw(u("Email"), u("POPHost_2")), std::optional<QString>(u("b.host")));
    EXPECT_EQ(store.raw(u("Email"), u("POPHost_3")), std::optional<QString>(u("none")));

    {
        ProgramSettings next(testEnvironment());
        next.load(store);
        // The platform's host is put in front again when the list is loaded.
        EXPECT_EQ(next.mailHosts(), (QStringList{u("mail.host"), u("a.host"), u("b.host")}));
        EXPECT_EQ(next.eMailServerAddress(), u("b.host"));
    }

    // Removing the chosen host chooses the platform's one; the removal survives a restart.
    s.removeMailHost(u("b.host"));
    s.removeMailHost(u("mail.host"));   // the platform's host stays
    EXPECT_EQ(s.eMailServerAddress(), u("mail.host"));
    s.save(store);
    ProgramSettings next(testEnvironment());
    next.load(store);
    EXPECT_EQ(next.mailHosts(), (QStringList{u("mail.host"), u("a.host")}));
    EXPECT_EQ(next.eMailServerAddress(), u("mail.host"));
}

TEST(ProgramSettings, MailHostListStopsAtFirstNoneAndSkipsDuplicates)
{
    InMemorySettingsStore store;
    // Row 2 repeats the platform's host and row 3 repeats row 1, so both are skipped. Row 5 ends
    // the list, and row 6 is not read although it holds a host.
    store.put(u("Email"), u("POPHost_1"), u("a.host"));
    store.put(u("Email"), u("POPHost_2"), u("mail.host"));
    store.put(u("Email"), u("POPHost_3"), u("a.host"));
    store.put(u("Email"), u("POPHost_4"), u("c.host"));
    store.put(u("Email"), u("POPHost_5"), u("none"));
    store.put(u("Email"), u("POPHost_6"), u("d.host"));
    ProgramSettings s(testEnvironment());
    s.load(store);
    EXPECT_EQ(s.mailHosts(), (QStringList{u("mail.host"), u("a.host"), u("c.host")}));
    // The load writes the list back without gaps: a.host and c.host take rows 1 and 2, so the end
    // mark moves up from row 5 to row 3.
    EXPECT_EQ(store.raw(u("Email"), u("POPHost_3")), std::optional<QString>(u("none")));
}

TEST(ProgramSettings, RegionPresets)
{
    InMemorySettingsStore store;
    ProgramSettings s(testEnvironment());
    s.load(store);
    // An empty store means the free settings, whose region number is 0.
    EXPECT_TRUE(s.bandMarkupsEditable());
    EXPECT_EQ(s.regionID(), 0);

    // Switched on first, so that the check below shows the region switching it off.
    s.setCheck(Regional, u("Делать_наценку_от_цены_изготовителя_с_НДС"), true);
    s.chooseRegion(u("34 - Волгоградская область"));
    BandMarkups volgograd;
    // Hundredths of a per cent for the three price bands: 1600 stands for 16.00 and 1277 for
    // 12.77.
    const int w[3] = {1600, 1450, 1277};
    const int r[3] = {2900, 2500, 1180};
    for (int b = 0; b < 3; ++b) {
        volgograd.wholesale[b] = kit::Decimal::fromScaled(w[b], 2);
        volgograd.retail[b] = kit::Decimal::fromScaled(r[b], 2);
    }
    EXPECT_EQ(s.drugMarkups(), volgograd);
    // This region uses the same markups for narcotics as for other drugs.
    EXPECT_EQ(s.narcoticMarkups(), volgograd);
    EXPECT_FALSE(s.markupFromManufacturerPriceWithVat());
    EXPECT_FALSE(s.bandMarkupsEditable());
    // The same number as at the front of the region's name.
    EXPECT_EQ(s.regionID(), 34);

    // The free settings keep what the fields hold and make them editable.
    s.chooseRegion(u("Произвольные настройки"));
    // Choosing the free settings changes no markup; the values of the last region become the
    // starting point for editing.
    EXPECT_EQ(s.drugMarkups(), volgograd);
    EXPECT_TRUE(s.bandMarkupsEditable());
    EXPECT_EQ(s.regionID(), 0);

    s.chooseRegion(u("30 - Астраханская область"));
    EXPECT_EQ(s.regionID(), 30);
    EXPECT_EQ(s.narcoticMarkups().retail[2], kit::Decimal::fromInt(41));
    EXPECT_EQ(s.drugMarkups().wholesale[0], kit::Decimal::fromScaled(1173, 2));
}

TEST(ProgramSettings, StoredBandMarkupsAreReadForFreeSettingsAndSaratovOnly)
{
    struct Case {
        const char* region;
        bool storedValuesWin;
    };
    const Case cases[] = {{"Произвольные настройки", true},
                          {"64 - Саратовская область", true},
                          {"58 - Пензенская область", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.region);
        InMemorySettingsStore store;
        // The stored region decides whether the stored markups below count at all.
        store.put(Regional, u("Выбранный_регион"), u(c.region));
        store.put(Regional, u("Оптовая_наценка_до_50"), u("1,25"));
        store.put(Regional, u("Оптовая_наценка_до_50 наркотика"), u("7,5"));
        ProgramSettings s(testEnvironment());
        s.load(store);
        if (c.storedValuesWin) {
            EXPECT_EQ(s.drugMarkups().wholesale[0], kit::Decimal::fromScaled(125, 2));
            EXPECT_EQ(s.narcoticMarkups().wholesale[0], kit::Decimal::fromScaled(75, 1));
        } else {
            // The region's preset wins over the stored 1,25, and the load also overwrites the row,
            // so the old value is not kept for a later change of region.
            EXPECT_EQ(s.drugMarkups().wholesale[0], kit::Decimal::fromInt(20));
            EXPECT_EQ(store.raw(Regional, u("Оптовая_наценка_до_50")), std::optional<QString>(u("20,00")));
        }
    }
}

TEST(ProgramSettings, FormsFolderGetsDelimiterAndFormsInsideItBecomeBareNames)
{
    InMemorySettingsStore store;
    ProgramSettings s(testEnvironment());
    s.load(store);
    // Given without the closing slash; the save has to add it and then compare the forms with
    // "/apt/Forms/". The label form lies inside and keeps only its file name, the price tag form
    // lies elsewhere and keeps its path.
    s.setValue(u("Params_"), u("Каталог печатных форм"), u("/apt/Forms"));
    s.setValue(u("Params"), u("Печатная форма этикеток"), u("/apt/Forms/label.fr3"));
    s.setValue(u("Params"), u("Печатная форма ценников"), u("/other/price.fr3"));
    s.save(store);
    EXPECT_EQ(store.raw(u("Params_KASSA_1"), u("Каталог_печатных_форм")), std::optional<QString>(u("/apt/Forms/")));
    EXPECT_EQ(store.raw(u("Params"), u("Печатная_форма_этикеток")), std::optional<QString>(u("label.fr3")));
    EXPECT_EQ(store.raw(u("Params"), u("Печатная_форма_ценников")), std::optional<QString>(u("/other/price.fr3")));
    // The save changes the object as well as the store, so both hold the shortened name.
    EXPECT_EQ(s.labelForm(), u("label.fr3"));

    // An empty folder stays empty and strips nothing.
    s.setValue(u("Params_"), u("Каталог печатных форм"), u(""));
    s.setValue(u("Params"), u("Печатная форма ценников"), u("/other/price.fr3"));
    // With an empty folder no slash is added. A lone "/" would be a different folder and the
    // beginning of every absolute path.
    s.save(store);
    EXPECT_EQ(store.raw(u("Params_KASSA_1"), u("Каталог_печатных_форм")), std::optional<QString>(u("")));
    EXPECT_EQ(s.priceTagForm(), u("/other/price.fr3"));
}

TEST(ProgramSettings, DeliveryPointChoice)
{
    InMemorySettingsStore store;
    // Stored before the list of points is known: the load has to keep the text, so that it can be
    // chosen when the list arrives.
    store.put(u("Params"), u("Точка_доставки_в_накладных"), u("Склад 2"));
    ProgramSettings s(testEnvironment());
    s.load(store);
    s.setDeliveryPoints({u("Склад 1"), u("Склад 2")});
    EXPECT_EQ(s.deliveryPoint(), u("Склад 2"));
    // The entry for choosing by hand comes first in the list, in front of the points handed in.
    EXPECT_EQ(s.listItems(SettingList::DeliveryPoint),
              (QStringList{u("<Подбирать вручную>"), u("Склад 1"), u("Склад 2")}));
    s.setDeliveryPoints({u("Единственная")});
    // The former choice is not in the new list, and the only point there is gets chosen.
    EXPECT_EQ(s.deliveryPoint(), u("Единственная"));
}

TEST(ProgramSettings, PasswordsNeverReachALog)
{
    InMemorySettingsStore store;
    ProgramSettings s(testEnvironment());
    s.load(store);
    // Contains a character that is written differently inside a URL, so the plain and the
    // percent-encoded form must both be masked.
    s.setValue(u("Params"), u("EMailPassword"), u("Secret#1"));
    s.setValue(u("Params"), u("ProxyPassword"), u("prox pass"));
    // Registers a password that is not one of the settings.
    s.addSecret(u("plumtiger"));

    struct Case {
        const char* line;
        const char* expected;
    };
    // Two ways of masking are covered. Known passwords are found by their text, even without a
    // keyword in front, as in the proxy line. The PASSWORD '...' and PASS lines hold values that
    // were never registered and are caught by the keyword. The rest of a line stays as it is, such
    // as the date parameter after the password and the quotes around it, and a line without a
    // password is unchanged.
    const Case cases[] = {
        {"[10:00:00]: Get http://h/get_naklad_list.php?&auth_name=u&auth_pass=Secret#1&on_date=2026-01-01",
         "[10:00:00]: Get http://h/get_naklad_list.php?&auth_name=u&auth_pass=***&on_date=2026-01-01"},
        {"auth_pass=Secret%231&id=5", "auth_pass=***&id=5"},
        {"proxy user:prox pass", "proxy user:***"},
        {"user_name=SYSDBA password=plumtiger", "user_name=SYSDBA password=***"},
        {"USER 'SYSDBA' PASSWORD 'other'", "USER 'SYSDBA' PASSWORD '***'"},
        {"PASS hunter2", "PASS ***"},
        {"Result Size: 120", "Result Size: 120"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(s.redactSecrets(u(c.line)), u(c.expected)) << c.line;
}
