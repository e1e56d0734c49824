// The live settings of the program.
//
// One object holds the current value of every setting that the settings window shows. Other
// code reads a setting here at the moment it needs it; the settings window edits the same
// object, so a change made in the window takes effect at once, whether or not it is saved.
// Only save() writes the values to the settings store, and "Отмена" in the window does not
// revert them: an unsaved change lives until the program ends.
//
// Every key is described once in settingKeys() (section, key, default, kind). load() and
// save() walk that table, and the window builds its controls from the same entries.
//
// Values are kept in their stored text form, already normalised:
//   check box        "1" / "0" (read as checked only for "1"; UseProxy: anything but "0")
//   whole number     decimal text, kept within the control's range
//   markup (percent) exact decimal with two places; written "%.2f" with the decimal separator
//   index choice     the item index; ExpireDate holds months (index + 1)
//   invoice type     the id of the chosen TBL_NAKLAD_TYPES row
//   text choice      the shown text (connection, server, mail host, scripts, region, point)
//   text             as typed
#pragma once

#include "kit/text/decimal.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVector>

#include <span>

class ISettingsStore;

namespace settings {

inline const QString Params = QStringLiteral("Params");
inline const QString Email = QStringLiteral("Email");
inline const QString Scripts = QStringLiteral("Scripts");
// Per-computer settings live in "Params_" followed by the computer name.
inline const QString PerComputerPrefix = QStringLiteral("Params_");
inline const QString Regional = QStringLiteral("Региональные_настройки");

} // namespace settings

enum class SettingKind {
    Text,          // as typed
    Check,         // "1" checked, anything else unchecked
    CheckNonZero,  // anything but "0" checked (UseProxy)
    Integer,       // whole number within [min, max]
    Decimal,       // percent markup, two decimals
    Index,         // item index within [0, count); `fallback` when outside
    Months,        // ExpireDate: 1..12 months; `fallback` when outside
    InvoiceType,   // id of an invoice type of the list; the first item when not in the list
    TextChoice,    // one of a list of texts; the first item when not in the list
    ScriptChoice,  // a file name of "Scripts/*.pas"; empty when not in the list
    FreeChoice,    // a list with free text (the delivery point)
    Constant,      // no control; always written as the default
};

// Pages of the settings window, in order.
enum class SettingPage { General, Requisites, Internet, Mail, Storages, Pricing, RegistryMarkups, Intervals,
                         Automation, Printing, None };

// The lists of the text choices.
enum class SettingList { None, Connection, Server, MailHost, Scripts, Region, DeliveryPoint, InvoiceType };

struct SettingKey {
    QString section;        // for per-computer keys: settings::PerComputerPrefix
    QString key;
    QString defaultValue;   // the default in stored form
    SettingKind kind = SettingKind::Text;
    SettingPage page = SettingPage::None;
    QString caption;        // the control's caption in the window
    int min = 0;            // Integer: range; Index: item count in `max`
    int max = 0;
    int step = 1;           // Integer: spin step
    int fallback = 0;       // Index / Months: value for a stored index outside the list
    int maxLength = 0;      // Text: longest typed text (0 = no limit)
    bool perComputer = false;
    bool secret = false;    // a password: shown masked, never written to a log
    bool hidden = false;    // kept and saved, but the window does not show it
    bool shortRange = false;// Integer: a stored number outside -32768..32767 is refused (default kept)
    QStringList items;      // Index / Months: the captions of the items
    SettingList list = SettingList::None;
};

// An invoice type offered for imported invoices (rows of TBL_NAKLAD_TYPES with IN_PRIHOD = 1).
struct InvoiceTypeItem {
    int id = 0;
    QString name;
};

// The twelve band markups of the registry, in percent: wholesale and retail for the price bands
// "до 50 рублей", "от 50 до 500 рублей", "свыше 500 рублей", for drugs and narcotic drugs.
struct BandMarkups {
    kit::Decimal wholesale[3];
    kit::Decimal retail[3];
    friend bool operator==(const BandMarkups&, const BandMarkups&) = default;
};

// Where the settings object finds the program and the platform.
struct SettingsEnvironment {
    QString programDir;          // the program folder (Scripts/ and Forms/ below it)
    QString computerName;        // names the per-computer section
    QStringList serverHosts;     // the platform's web host, and in test mode its test host
    QString mailHost;            // the platform's mail host, the first item of the mail host list
    QString decimalSeparator;    // written into markups; empty: the system's separator
};

class ProgramSettings : public QObject {
    Q_OBJECT
public:
    // Keys of the settings this object holds (the window shows them in this order).
    static std::span<const SettingKey> settingKeys();
    // The entry of (section, key), or null. Per-computer keys are found with the prefix alone.
    static const SettingKey* findKey(const QString& section, const QString& key);

    // Captions of the fixed choices.
    static QStringList connectionItems();   // "Постоянное подключение", "DialUp"
    static QStringList regionItems();       // "Произвольные настройки", "30 - ...", ...
    static const QString ManualDeliveryPoint; // "<Подбирать вручную>"

    explicit ProgramSettings(SettingsEnvironment env, QObject* parent = nullptr);

    const SettingsEnvironment& environment() const { return m_env; }
    // The section a key is stored in ("Params_" + computer name for per-computer keys).
    QString storedSection(const SettingKey& k) const;

    // Reads every key from the store, normalises it, and writes every value back, so that the
    // store then holds each key with its default or its normalised value.
    void load(ISettingsStore& store);
    // Throws the user's message naming the first field whose value is longer than the store
    // keeps (kSettingValueMaxLength); save() checks it before writing anything.
    void checkStorable() const;
    // Writes every key of the table.
    void save(ISettingsStore& store);

    // --- generic access ------------------------------------------------------------------
    // The value in stored form. A key that is not in the table gives an empty text.
    QString value(const QString& section, const QString& key) const;
    // Sets a value, normalised by its kind (a check box takes "1"/"0", a markup any decimal
    // text, a text choice the shown text). Emits changed() when the value changes.
    void setValue(const QString& section, const QString& key, const QString& value);
    bool check(const QString& section, const QString& key) const;
    void setCheck(const QString& section, const QString& key, bool on);
    int integer(const QString& section, const QString& key) const;
    void setInteger(const QString& section, const QString& key, int v);
    kit::Decimal decimal(const QString& section, const QString& key) const;
    void setDecimal(const QString& section, const QString& key, const kit::Decimal& v);

    // --- lists of the text choices --------------------------------------------------------
    QStringList listItems(SettingList list) const;
    // The mail hosts: the platform's host first, then the hosts added by the user.
    QStringList mailHosts() const { return m_mailHosts; }
    // Adds a host at the end when it is not in the list yet (blank text is ignored).
    void addMailHost(const QString& host);
    // Removes a host the user added; the platform's host cannot be removed. When the removed
    // host was chosen, the platform's host is chosen instead.
    void removeMailHost(const QString& host);
    QStringList scriptFiles() const { return m_scriptFiles; }
    // Re-reads the names of "Scripts/*.pas" in the program folder.
    void rescanScripts();
    const QVector<InvoiceTypeItem>& invoiceTypes() const { return m_invoiceTypes; }
    // The invoice types from the database; the chosen id is kept when the list holds it,
    // otherwise the first item is chosen.
    void setInvoiceTypes(QVector<InvoiceTypeItem> types);
    // The delivery-point choice: "<Подбирать вручную>" and every point name in list order.
    // With exactly one point, that point becomes the chosen one.
    void setDeliveryPoints(const QStringList& pointNames);

    // --- regional markups ----------------------------------------------------------------
    // The number in front of "-" in the chosen region, 0 for the free settings.
    int regionID() const { return m_regionId; }
    // Chooses a region by its shown text and applies its presets (a text that is not in the
    // list chooses the free settings).
    void chooseRegion(const QString& regionText);
    // Applies the presets of the chosen region: with a known region the VAT switch is cleared
    // and the twelve band markups take the region's values; the free settings change nothing.
    void applyRegionPresets();
    // The band markups are editable only with the free settings.
    bool bandMarkupsEditable() const;
    BandMarkups drugMarkups() const { return bandMarkups(false); }
    BandMarkups narcoticMarkups() const { return bandMarkups(true); }
    bool markupFromManufacturerPriceWithVat() const;
    // The keys of the band markups: wholesale/retail x band, with " наркотика" for narcotics.
    static QString bandKey(bool retail, int band, bool narcotic);

    // --- passwords in logs ---------------------------------------------------------------
    // An extra secret to hide from logs (the database password).
    void addSecret(const QString& secret);
    // The text with every password hidden: the mail and proxy passwords and the added
    // secrets, and the values of password-like query and command words.
    QString redactSecrets(const QString& text) const;

    // --- typed accessors, named after the keys --------------------------------------------
    // Общие
    QString userCode() const { return value(settings::Params, QStringLiteral("UserCode")); }
    QString nameApt() const { return value(settings::Params, QStringLiteral("NameApt")); }
    QString pointCode() const { return value(settings::Params, QStringLiteral("PointCode")); }
    void setPointCode(const QString& code) { setValue(settings::Params, QStringLiteral("PointCode"), code); }
    bool autoupdateExe() const { return check(settings::Params, QStringLiteral("AutoupdateEXE")); }
    int autoupdateFormAndScripts() const { return integer(settings::Params, QStringLiteral("AutoupdateFormAndScripts")); }
    bool trayIconAlways() const;
    bool minimizeToTray() const;
    bool deleteAutoOrderWithOrder() const;
    bool keepDeletedOrderInArchive() const;
    bool priceCalcWithPackages() const;
    bool allowSeveralCopies() const;
    int expireDateMonths() const { return integer(settings::Params, QStringLiteral("ExpireDate")); }
    bool autoMatchInvoiceLines() const;
    // Not stored: unchecked at every start.
    bool onlyMatchedPositions() const { return m_onlyMatchedPositions; }
    void setOnlyMatchedPositions(bool on);
    // Not stored: set at load, read by nobody.
    bool packDatabaseOnExit() const { return m_packDatabaseOnExit; }

    // Реквизиты
    QString orgName() const { return value(settings::Params, QStringLiteral("OrgName")); }
    QString orgAddress() const { return value(settings::Params, QStringLiteral("OrgAddress")); }
    QString orgINN() const { return value(settings::Params, QStringLiteral("OrgINN")); }
    QString orgKPP() const { return value(settings::Params, QStringLiteral("OrgKPP")); }
    QString orgPhone() const { return value(settings::Params, QStringLiteral("OrgPhone")); }
    QString orgDirector() const { return value(settings::Params, QStringLiteral("OrgDirector")); }
    QString orgBankRS() const { return value(settings::Params, QStringLiteral("OrgBankRS")); }
    QString orgBankName() const { return value(settings::Params, QStringLiteral("OrgBankName")); }
    QString orgBankBIK() const { return value(settings::Params, QStringLiteral("OrgBankBIK")); }
    QString orgBankKS() const { return value(settings::Params, QStringLiteral("OrgBankKS")); }

    // Интернет
    QString internetConnection() const { return value(settings::Params, QStringLiteral("InternetConnection")); }
    bool dialUp() const { return internetConnection() == connectionItems().at(1); }
    QString serverAddress() const { return value(settings::Params, QStringLiteral("ServerAddress")); }
    bool useProxy() const { return check(settings::Params, QStringLiteral("UseProxy")); }
    QString proxyAddress() const { return value(settings::Params, QStringLiteral("ProxyAddress")); }
    QString proxyPort() const { return value(settings::Params, QStringLiteral("ProxyPort")); }
    QString proxyUser() const { return value(settings::Params, QStringLiteral("ProxyUser")); }
    QString proxyPassword() const { return value(settings::Params, QStringLiteral("ProxyPassword")); }
    // Params/HTTPTimeout is not shown by the window: read from the store at each call
    // (milliseconds, 300000 by default). Without a store (before load) the default.
    int httpTimeout() const;
    // The connection-log switch "Вести протоколирование" (not stored).
    bool connectionLogShown() const { return m_connectionLogShown; }
    void setConnectionLogShown(bool on);

    // Почта
    QString eMailServerAddress() const { return value(settings::Params, QStringLiteral("EMailServerAddress")); }
    QString eMailUser() const { return value(settings::Params, QStringLiteral("EMailUser")); }
    QString eMailPassword() const { return value(settings::Params, QStringLiteral("EMailPassword")); }
    bool popTLS() const { return check(settings::Email, QStringLiteral("PopTLS")); }
    bool noDeleteEml() const { return check(settings::Email, QStringLiteral("NoDeleteEml")); }
    int delMailOldest() const { return integer(settings::Params, QStringLiteral("DelMailOldest")); }
    int moveToRecycled() const { return integer(settings::Params, QStringLiteral("MoveToRecycled")); }
    int moveFromRecycled() const { return integer(settings::Params, QStringLiteral("MoveFromRecycled")); }

    // Ценообразование
    kit::Decimal roznNac() const { return decimal(settings::Params, QStringLiteral("RoznNac")); }
    kit::Decimal roznNac0() const { return decimal(settings::Params, QStringLiteral("RoznNac0")); }
    kit::Decimal roznNac10() const { return decimal(settings::Params, QStringLiteral("RoznNac10")); }
    kit::Decimal roznNac18() const { return decimal(settings::Params, QStringLiteral("RoznNac18")); }
    kit::Decimal roznNacP() const { return decimal(settings::Params, QStringLiteral("RoznNacP")); }
    kit::Decimal roznNac0P() const { return decimal(settings::Params, QStringLiteral("RoznNac0P")); }
    kit::Decimal roznNac10P() const { return decimal(settings::Params, QStringLiteral("RoznNac10P")); }
    kit::Decimal roznNac18P() const { return decimal(settings::Params, QStringLiteral("RoznNac18P")); }
    QString calcNaklad() const { return value(settings::Scripts, QStringLiteral("CalcNaklad")); }
    // 0 "1 копейки", 1 "10 копеек", 2 "50 копеек", 3 "1 рубля", 4 "10 рублей".
    int roundPriceTo() const { return integer(settings::Scripts, QStringLiteral("RoundPriceTo")); }
    // Params/"Точка_доставки_в_накладных": the shown text of the delivery-point choice.
    QString deliveryPoint() const;
    // Params/"Перенумерация накладных": 0 whole period, 1 yearly, 2 monthly.
    int invoiceRenumbering() const;
    QString invoiceNumberFormat() const;

    // Временные интервалы
    int delayFindTime() const { return integer(settings::Params, QStringLiteral("DelayFindTime")); }
    int sizePricePacket() const { return integer(settings::Params, QStringLiteral("SizePricePacket")); }
    int userIdleMinutes() const;
    bool idleCheckDefectura() const;
    bool idleCheckMail() const;

    // Автоматизации
    QString ostatkiLoadScript() const { return value(settings::Scripts, QStringLiteral("OstatkiLoadScript")); }
    QString salesLoadScript() const { return value(settings::Scripts, QStringLiteral("SalesLoadScript")); }
    QString defecturaLoadScript() const { return value(settings::Scripts, QStringLiteral("DefecturaLoadScript")); }
    QString invoiceExportFolder() const;
    bool autoExportInvoiceOnSave() const;
    bool exportInvoiceToServer() const;
    bool exportInvoiceToFile() const;
    QString orderCopyEmails() const;
    bool invoiceFromDistr() const { return check(settings::Params, QStringLiteral("InvoiceFromDistr")); }
    bool invoiceOnlySelf() const { return check(settings::Params, QStringLiteral("InvoiceOnlySelf")); }
    int invoiceTypeForImport() const { return integer(settings::Params, QStringLiteral("InvoiceTypeForImport")); }
    bool orderToDistr() const { return check(settings::Params, QStringLiteral("OrderToDistr")); }
    bool checkStockForBrak() const;

    // Печать
    QString formsFolder() const;
    QString printer() const;
    QString priceTagForm() const;
    bool priceTagPreview() const;
    QString labelForm() const;
    bool labelPreview() const;
    QString shelfTagForm() const;
    bool shelfTagPreview() const;

signals:
    // A value changed (by the window, by code or by load()).
    void changed(const QString& section, const QString& key);
    // A list of a text choice changed.
    void listChanged(SettingList list);
    void regionChanged();

private:
    QString normalise(const SettingKey& k, const QString& raw) const;
    void store(const SettingKey& k, const QString& normalised);
    QString readKey(ISettingsStore& store, const SettingKey& k) const;
    QString defaultFor(const SettingKey& k) const;
    BandMarkups bandMarkups(bool narcotic) const;
    void setBandMarkups(bool narcotic, const BandMarkups& m);
    void updateRegionId();
    void loadMailHosts(ISettingsStore& store);
    void saveMailHosts(ISettingsStore& store);
    void applyFormsFolderRule();
    static QString id(const QString& section, const QString& key);

    SettingsEnvironment m_env;
    QHash<QString, QString> m_values;   // id(section, key) -> value in stored form
    QStringList m_mailHosts;
    QStringList m_scriptFiles;
    QStringList m_deliveryItems;
    QVector<InvoiceTypeItem> m_invoiceTypes;
    QStringList m_secrets;
    ISettingsStore* m_store = nullptr;  // the store of the last load, for keys read at each call
    int m_regionId = 0;
    bool m_onlyMatchedPositions = false;
    bool m_packDatabaseOnExit = false;
    bool m_connectionLogShown = false;
};

// Hides passwords in a text bound for a log: the value of every query or command word that
// carries a password (auth_pass=, password=, passwd=, pwd=, "PASS ...") and every occurrence of
// the given secrets (those of three characters or more; shorter ones would blot out ordinary
// text, and the word rules already cover the places where they travel) becomes "***".
QString redactPasswords(const QString& text, const QStringList& secrets);
