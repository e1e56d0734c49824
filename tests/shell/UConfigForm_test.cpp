/*
 * Exercises the settings window, the parser of the point list and the point-code dialog, with
 * replacements held in memory for the store, the points table, the code source and the picker. A
 * fixture hands the addresses of those replacements to the window; a test then acts through the
 * controls or through the settings object and reads the outcome from the store, the committed rows
 * or the collected errors. Live settings, stored values and committed rows are separate places,
 * and much of the checking is about which of them has changed so far. The connection log is one
 * instance shared by the tests, so those that use it clear it first.
 */
#include "test_paths.h"
#include "shell/UConfigForm.h"
#include "exchange/ConnectionLog.h"
#include "core/frmSelPointCode.h"

#include "core/InMemorySettingsStore.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableView>
#include <QTreeWidget>
#include <QAbstractItemView>
#include <QCoreApplication>
#include <QKeyEvent>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// The literals hold Cyrillic text as UTF-8 bytes; reading them as Latin-1 would turn each byte
// into a character of its own.
QString u(const char* utf8) { return QString::fromUtf8(utf8); }

// Types the text into a widget as key presses, the way a user does.
void typeInto(QWidget* w, const QString& text)
{
    // sendEvent delivers at once, so the widget has handled one character before the next is sent,
    // and the caller can check the result right after the loop.
    for (const QChar c : text) {
        // The key code can be 0 because a line edit inserts the text of the event; Cyrillic
        // letters therefore need no key constant.
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QCoreApplication::sendEvent(w, &press);
    }
}

// Fixed values keep the defaults the same on every machine that runs the tests. The mail host
// given here is the entry that the mail host list starts with in the Delete key test.
SettingsEnvironment testEnvironment()
{
    SettingsEnvironment env;
    env.programDir = u("/opt/velmora");
    env.computerName = u("KASSA");
    env.serverHosts = {u("web.host")};
    env.mailHost = u("mail.host");
    // The comma is what makes the expected texts read "25,00" and "14,50".
    env.decimalSeparator = u(",");
    return env;
}

// TBL_TORG_POINTS with a transaction: reads and writes go to a working copy that a commit
// makes permanent and a rollback throws away.
class InMemoryPointsTable : public IPointsTable {
public:
    // The permanent rows, in the order they were put in. A test fills them before it makes the
    // window and reads them afterwards to see what was really committed.
    QVector<PointOfSale> committed;
    // Raised before use, so the first new id is 101, well away from the ids 1 and 2 that the tests
    // put in.
    int generator = 100;
    bool isConnected = true;

    bool connected() const override { return isConnected; }
    QVector<PointOfSale> selectAll() override
    {
        // Reading opens the transaction as well, and begin copies the rows only once, so a later
        // select still sees edits that are not committed.
        begin();
        QVector<PointOfSale> rows = m_working;
        // Sorts the returned copy by name, not by id, and leaves the working rows in their own
        // order. Row numbers in the window can therefore differ from positions in committed.
        std::stable_sort(rows.begin(), rows.end(),
                         [](const PointOfSale& a, const PointOfSale& b) { return a.namePoint < b.namePoint; });
        return rows;
    }
    int nextId() override { return ++generator; }
    void insert(const PointOfSale& row) override
    {
        begin();
        m_working.append(row);
    }
    void update(const PointOfSale& row) override
    {
        begin();
        // An id that is not in the table changes nothing.
        for (PointOfSale& p : m_working)
            if (p.id == row.id)
                p = row;
    }
    void remove(int id) override
    {
        begin();
        m_working.erase(std::remove_if(m_working.begin(), m_working.end(),
                                       [id](const PointOfSale& p) { return p.id == id; }),
                        m_working.end());
    }
    bool inTransaction() const override { return m_active; }
    // The transaction stays open after this: m_active is left set and later edits go on from the
    // same working copy. A read or write must have come first, since m_working is copied whatever
    // m_active says.
    void commitRetaining() override { committed = m_working; }
    // Clearing the flag is enough, because the next begin overwrites the old working rows with the
    // committed ones.
    void rollback() override { m_active = false; }

private:
    // Does nothing inside an open transaction; copying again there would lose the edits made so
    // far.
    void begin()
    {
        if (!m_active) {
            m_working = committed;
            m_active = true;
        }
    }
    QVector<PointOfSale> m_working;
    bool m_active = false;
};

class FakePointCodeSource : public IPointCodeSource {
public:
    // The answer as a list of text lines; an empty list plays a server that sent nothing.
    QStringList reply;
    int calls = 0;
    QStringList fetchPointList() override
    {
        ++calls;
        return reply;
    }
};

// Plays the user in front of the list of points: it keeps the heading and rows it was offered and
// answers with the row chosen beforehand.
class FakePicker : public IPointCodePicker {
public:
    int choose = 0;   // row to choose, -1 cancels
    QString heading;
    QVector<PointCodeChoice> rows;
    int calls = 0;
    std::optional<QString> pick(const QString& h, const QVector<PointCodeChoice>& r) override
    {
        ++calls;
        heading = h;
        rows = r;
        // A row number past the end counts as a cancel too, so an empty list is never indexed.
        if (choose < 0 || choose >= r.size())
            return std::nullopt;
        return r[choose].code;
    }
};

// Makes a visible and active point; the fields not set here, the address among them, keep the
// defaults of PointOfSale.
PointOfSale point(int id, const char* name, int defaultStorage = 0)
{
    PointOfSale p;
    p.id = id;
    p.namePoint = u(name);
    p.visiblePoint = 1;
    p.activePoint = 1;
    p.defaultStorage = defaultStorage;
    return p;
}

// The window gets pointers to these members and callbacks that capture the fixture, so it must not
// outlive them. Holding the window in a local variable of the test body ensures that, as the
// fixture is destroyed later.
struct ConfigFixture : ::testing::Test {
    InMemorySettingsStore store;
    InMemoryPointsTable points;
    FakePointCodeSource source;
    FakePicker picker;
    ProgramSettings settings{testEnvironment()};
    // Filled by the callback given to the window; 0 means that no storage has been reported.
    int defaultStorageId = 0;
    // Messages the window would show to the user, in order, so that a test can check their number
    // and text.
    QStringList errors;

    // The window works on the settings member itself, which is why tests can read edits from it
    // and push changes into it.
    std::unique_ptr<TfrmConfig> makeWindow()
    {
        ConfigServices services;
        services.store = &store;
        services.points = &points;
        services.pointCodes = &source;
        services.pointCodePicker = &picker;
        services.invoiceTypes = [] { return QVector<InvoiceTypeItem>{{1, u("Приходная накладная")}, {4, u("Возврат")}}; };
        services.setDefaultStorageId = [this](int id) { defaultStorageId = id; };
        services.showError = [this](const QString& e) { errors << e; };
        return std::make_unique<TfrmConfig>(settings, services);
    }

    // Returns the control of a key as the wanted widget type, or null when there is no control or
    // it has another type. The check is an EXPECT because ASSERT can be used only in functions
    // that return void.
    template <class W>
    static W* find(TfrmConfig& w, const char* section, const char* key)
    {
        auto* c = qobject_cast<W*>(w.control(u(section), u(key)));
        EXPECT_NE(c, nullptr) << section << "/" << key;
        return c;
    }
};

// The names of the inner elements are the point codes. XML does not let a name begin with a digit,
// so a strict parser would refuse this text.
const char* const PointListXml =
    "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n"
    "<Root>\n"
    " <pointlist>\n"
    "  <105><Name>Аптека №1</Name><Address>ул. Ленина, 1</Address></105>\n"
    "  <207><Name>Аптека &quot;Центр&quot;</Name><Address>пр. Мира, 5</Address></207>\n"
    " </pointlist>\n"
    " <PointCodes><Code point_id=\"0\">C1</Code></PointCodes>\n"
    "</Root>";

} // namespace

TEST_F(ConfigFixture, CreationLoadsSettingsAndShowsPagesInOrder)
{
    auto w = makeWindow();
    EXPECT_EQ(w->windowTitle(), u("Параметры программы"));
    QStringList titles;
    for (int i = 0; i < w->pages()->count(); ++i)
        titles << w->pages()->tabText(i);
    // The blank before "Интернет" belongs to the expected title.
    EXPECT_EQ(titles, (QStringList{u("Общие"), u("Реквизиты"), u(" Интернет"), u("Почта"), u("Склады"),
                                   u("Ценообразование"), u("Временные интервалы"), u("Автоматизации"), u("Печать")}));
    EXPECT_EQ(w->currentPage(), SettingPage::General);
    EXPECT_EQ(w->saveButton()->text(), u("Сохранить параметры"));
    EXPECT_EQ(w->cancelButton()->text(), u("Отмена"));

    // Creating the window stored every default.
    EXPECT_EQ(store.raw(u("Params"), u("DelayFindTime")), std::optional<QString>(u("2000")));
    // The store keeps the bare number 6, while the combo box below shows it as "6 месяцев".
    EXPECT_EQ(store.raw(u("Params"), u("ExpireDate")), std::optional<QString>(u("6")));
    // Every shown key has its control, holding the live value.
    for (const SettingKey& k : ProgramSettings::settingKeys()) {
        // Hidden keys and constants have no control to look for.
        if (k.hidden || k.kind == SettingKind::Constant)
            continue;
        EXPECT_NE(w->control(k.section, k.key), nullptr) << k.key.toStdString();
    }
    EXPECT_EQ(find<QLineEdit>(*w, "Params", "UserCode")->text(), u("KRAVLOMUSE"));
    EXPECT_EQ(find<QComboBox>(*w, "Params", "ExpireDate")->currentText(), u("6 месяцев"));
    EXPECT_EQ(find<QSpinBox>(*w, "Params", "MoveFromRecycled")->value(), 30);
    EXPECT_EQ(find<QLineEdit>(*w, "Params", "RoznNac")->text(), u("25,00"));
    EXPECT_EQ(find<QComboBox>(*w, "Params", "InvoiceTypeForImport")->currentText(), u("Приходная накладная"));
    EXPECT_EQ(find<QLineEdit>(*w, "Params", "EMailPassword")->echoMode(), QLineEdit::Password);
}

TEST_F(ConfigFixture, EditsAreLiveCancelRestoresThemSaveWritesThem)
{
    auto w = makeWindow();
    w->show();
    const int expire = find<QComboBox>(*w, "Params", "ExpireDate")->currentIndex();
    const int delay = settings.delayFindTime();
    const QString name = settings.nameApt();
    // If the default were 700 already, neither the edit nor its restoring would prove anything.
    ASSERT_NE(delay, 700);
    typeInto(find<QLineEdit>(*w, "Params", "ProxyAddress"), u("proxy.local"));
    find<QSpinBox>(*w, "Params", "DelayFindTime")->setValue(700);
    // Picks an index that surely differs from the present one: 0 becomes 1, anything else becomes
    // 0.
    find<QComboBox>(*w, "Params", "ExpireDate")->setCurrentIndex(expire == 0 ? 1 : 0);
    typeInto(find<QLineEdit>(*w, "Params", "NameApt"), u("Аптека на углу"));
    EXPECT_EQ(settings.proxyAddress(), u("proxy.local"));   // readers see it at once
    EXPECT_EQ(settings.delayFindTime(), 700);
    // Only a difference is checked, since the typed text joins whatever name the field already
    // held.
    EXPECT_NE(settings.nameApt(), name);

    // "Отмена" puts back what was there when the window opened, in the settings and the controls.
    w->cancelButton()->click();
    EXPECT_FALSE(w->isVisible());
    EXPECT_EQ(settings.proxyAddress(), u(""));
    EXPECT_EQ(settings.delayFindTime(), delay);
    EXPECT_EQ(settings.nameApt(), name);
    // Creating the window stored the empty default, and the typed address never got past the live
    // settings.
    EXPECT_EQ(store.raw(u("Params"), u("ProxyAddress")), std::optional<QString>(u("")));

    // The same window object is shown again, so its controls must have followed the restored
    // settings.
    w->show();
    EXPECT_EQ(find<QLineEdit>(*w, "Params", "ProxyAddress")->text(), u(""));
    EXPECT_EQ(find<QComboBox>(*w, "Params", "ExpireDate")->currentIndex(), expire);
    // Closing by Esc is a cancel too.
    typeInto(find<QLineEdit>(*w, "Params", "ProxyAddress"), u("proxy.esc"));
    // QDialog calls reject when Esc is pressed, so this takes the path of the key.
    w->reject();
    EXPECT_EQ(settings.proxyAddress(), u(""));

    w->show();
    typeInto(find<QLineEdit>(*w, "Params", "ProxyAddress"), u("proxy.local"));
    find<QSpinBox>(*w, "Params", "DelayFindTime")->setValue(700);
    w->saveButton()->click();
    EXPECT_FALSE(w->isVisible());
    EXPECT_EQ(store.raw(u("Params"), u("ProxyAddress")), std::optional<QString>(u("proxy.local")));
    EXPECT_EQ(store.raw(u("Params"), u("DelayFindTime")), std::optional<QString>(u("700")));
}

// No text field takes more than the settings store keeps; a longer value (from a folder choice or
// code) is refused on "Сохранить параметры" with the field named, and nothing is written.
TEST_F(ConfigFixture, AValueLongerThanTheStoreKeepsIsRefusedNamingItsField)
{
    auto w = makeWindow();
    w->show();
    auto* org = find<QLineEdit>(*w, "Params", "OrgName");
    EXPECT_EQ(org->maxLength(), kSettingValueMaxLength);
    // Types five characters more than the limit; the field drops them, and the live setting below
    // holds the shortened text too.
    typeInto(org, QString(kSettingValueMaxLength + 5, QChar(u'Я')));
    EXPECT_EQ(org->text().size(), kSettingValueMaxLength);
    EXPECT_EQ(settings.value(u("Params"), u("OrgName")).size(), kSettingValueMaxLength);
    // A value set by code does not pass through the length limit of a line edit, so 1200
    // characters reach the settings and only saving can refuse them.
    settings.setValue(u("Params"), u("Каталог экспорта накладных"), QString(1200, QChar(u'п')));
    // A second, valid change: if saving wrote keys before it had checked them all, this address
    // would turn up in the store.
    settings.setValue(u("Params"), u("OrgAddress"), u("ул. Ленина, 1"));
    w->saveButton()->click();
    // The window stays open with the edits still live, so the value can be corrected and saved
    // without typing the rest again.
    EXPECT_TRUE(w->isVisible());
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].startsWith(u("Значение поля «Каталог экспорта накладных» длиннее 1000 символов"))) << errors[0].toStdString();
    EXPECT_NE(store.raw(u("Params"), u("OrgAddress")), std::optional<QString>(u("ул. Ленина, 1")));
    settings.setValue(u("Params"), u("Каталог экспорта накладных"), u("C:/Экспорт"));
    w->saveButton()->click();
    EXPECT_FALSE(w->isVisible());
    EXPECT_EQ(store.raw(u("Params"), u("OrgAddress")), std::optional<QString>(u("ул. Ленина, 1")));
    EXPECT_EQ(store.raw(u("Params"), u("OrgName"))->size(), kSettingValueMaxLength);
}

TEST_F(ConfigFixture, AProxyPortOutsideTheTcpRangeIsRefusedAndNothingIsWritten)
{
    auto w = makeWindow();
    w->show();
    // Covers a number above 65535, the limit just under 1, a negative one, digits followed by a
    // letter and digits split by a blank. The last two catch a reader that stops at the first
    // character that is not a digit.
    for (const char* bad : {"99999", "0", "-5", "80a", "   1 2"}) {
        // Each turn expects exactly one message of its own.
        errors.clear();
        settings.setValue(u("Params"), u("ProxyPort"), QString::fromLatin1(bad));
        settings.setValue(u("Params"), u("OrgAddress"), u("ул. Мира, 2"));
        w->saveButton()->click();
        EXPECT_TRUE(w->isVisible()) << bad;
        ASSERT_EQ(errors.size(), 1) << bad;
        EXPECT_EQ(errors[0], u("Порт proxy-сервера должен быть числом от 1 до 65535. Параметры не сохранены."));
        EXPECT_NE(store.raw(u("Params"), u("OrgAddress")), std::optional<QString>(u("ул. Мира, 2"))) << bad;
    }
    settings.setValue(u("Params"), u("ProxyPort"), u("3128"));
    w->saveButton()->click();
    EXPECT_FALSE(w->isVisible());
    EXPECT_EQ(store.raw(u("Params"), u("ProxyPort")), std::optional<QString>(u("3128")));
}

TEST_F(ConfigFixture, ControlsFollowChangesMadeByCode)
{
    auto w = makeWindow();
    settings.setValue(u("Params"), u("NameApt"), u("Аптека 5"));
    settings.setInteger(u("Params"), u("ExpireDate"), 12);
    EXPECT_EQ(find<QLineEdit>(*w, "Params", "NameApt")->text(), u("Аптека 5"));
    // The stored number selects the caption: 12 shows as "1 года", where 6 shows as "6 месяцев".
    EXPECT_EQ(find<QComboBox>(*w, "Params", "ExpireDate")->currentText(), u("1 года"));
}

TEST_F(ConfigFixture, SwitchesShowAndHideTheirFields)
{
    auto w = makeWindow();
    auto* proxyAddress = find<QLineEdit>(*w, "Params", "ProxyAddress");
    // The window is not shown in this test, so isVisible would be false for each control; isHidden
    // tells whether the control itself was hidden.
    EXPECT_TRUE(proxyAddress->isHidden());
    find<QCheckBox>(*w, "Params", "UseProxy")->click();
    EXPECT_FALSE(proxyAddress->isHidden());
    EXPECT_TRUE(settings.useProxy());

    auto* onlySelf = find<QCheckBox>(*w, "Params", "InvoiceOnlySelf");
    EXPECT_FALSE(onlySelf->isHidden());
    // This key has no single input: its control is a plain container with two radio buttons.
    auto* group = find<QWidget>(*w, "Params", "InvoiceFromDistr");
    auto radios = group->findChildren<QRadioButton*>();
    ASSERT_EQ(radios.size(), 2);
    radios[1]->click();   // "от центрального офиса"
    EXPECT_TRUE(onlySelf->isHidden());
    EXPECT_FALSE(settings.invoiceFromDistr());
}

TEST_F(ConfigFixture, RegionChoiceAppliesPresetsAndLocksTheBandFields)
{
    auto w = makeWindow();
    auto* region = find<QComboBox>(*w, "Региональные_настройки", "Выбранный_регион");
    auto* band = find<QLineEdit>(*w, "Региональные_настройки", "Оптовая_наценка_50_500");
    EXPECT_FALSE(band->isReadOnly());

    region->setCurrentIndex(2);
    // setCurrentIndex does not emit activated, which Qt keeps for a choice by the user, so the
    // test emits it by hand.
    emit region->activated(2);   // "34 - Волгоградская область"
    EXPECT_EQ(w->RegionID(), 34);
    EXPECT_EQ(band->text(), u("14,50"));
    EXPECT_TRUE(band->isReadOnly());
    EXPECT_EQ(find<QLineEdit>(*w, "Региональные_настройки", "Розничная_наценка_свыше_500 наркотика")->text(),
              u("11,80"));

    region->setCurrentIndex(0);
    emit region->activated(0);
    EXPECT_EQ(w->RegionID(), 0);
    // Going back to the entry with region 0 only unlocks the field; the preset 14,50 stays as its
    // value.
    EXPECT_EQ(band->text(), u("14,50"));
    EXPECT_FALSE(band->isReadOnly());
}

TEST_F(ConfigFixture, PointsEditsAreSavedWithTheSettingsAndDiscardedOtherwise)
{
    points.committed = {point(1, "Основной склад")};
    auto w = makeWindow();
    w->show();
    ASSERT_EQ(w->points().count(), 1);
    // With one point the delivery-point choice shows it.
    EXPECT_EQ(settings.deliveryPoint(), u("Основной склад"));

    // The model is taken once and used again after the window was hidden and shown, so it has to
    // stay the same object.
    auto* model = w->pointsGrid()->model();
    model->setData(model->index(0, PointsOfSaleList::AddressPoint), u("ул. Садовая, 3"));
    w->cancelButton()->click();
    EXPECT_EQ(points.committed.at(0).addressPoint, u(""));

    w->show();
    // The edit is made a second time because the cancel threw the first one away.
    model->setData(model->index(0, PointsOfSaleList::AddressPoint), u("ул. Садовая, 3"));
    w->saveButton()->click();
    EXPECT_EQ(points.committed.at(0).addressPoint, u("ул. Садовая, 3"));
}

TEST_F(ConfigFixture, DefaultStorageFlagIsCommittedAtOnce)
{
    points.committed = {point(1, "Основной склад"), point(2, "Филиал")};
    auto w = makeWindow();
    w->show();
    // Rows are in name order, so row 1 is "Филиал" with id 2.
    w->points().setCurrent(1);
    EXPECT_FALSE(w->defaultStorageBox()->isChecked());
    w->defaultStorageBox()->setChecked(true);
    // Calls the handler directly; the commit happens here, before any saving of the settings.
    w->DefaultStorageExit();
    EXPECT_EQ(defaultStorageId, 2);
    EXPECT_EQ(points.committed.at(1).defaultStorage, 1);

    w->cancelButton()->click();   // the flag stays
    EXPECT_EQ(points.committed.at(1).defaultStorage, 1);
    EXPECT_TRUE(errors.isEmpty());
}

TEST_F(ConfigFixture, PointCodeChoiceForThePharmacyAndForAPoint)
{
    points.committed = {point(1, "Основной склад")};
    source.reply = u(PointListXml).split(u("\n"));
    auto w = makeWindow();
    w->show();

    picker.choose = 1;
    w->choosePharmacyPointCode();
    EXPECT_EQ(picker.heading, u("Основной склад"));
    // The caption joins the texts inside a point with a comma, the element name becomes the code,
    // and &quot; is turned into a quotation mark.
    EXPECT_EQ(picker.rows, (QVector<PointCodeChoice>{{u("Аптека №1, ул. Ленина, 1"), u("105")},
                                                     {u("Аптека \"Центр\", пр. Мира, 5"), u("207")}}));
    EXPECT_EQ(settings.pointCode(), u("207"));
    EXPECT_EQ(find<QLineEdit>(*w, "Params", "PointCode")->text(), u("207"));

    picker.choose = 0;
    w->choosePointOfSaleCode();
    // For a point the chosen code becomes a number in its row, not text in the settings, and
    // reaches the committed rows only with the save that follows.
    EXPECT_EQ(w->points().rows().at(0).serverPointId, std::optional<int>(105));
    w->saveButton()->click();
    EXPECT_EQ(points.committed.at(0).serverPointId, std::optional<int>(105));

    // A cancelled picker changes nothing; an empty reply opens no picker.
    picker.choose = -1;
    w->choosePharmacyPointCode();
    EXPECT_EQ(settings.pointCode(), u("207"));
    source.reply.clear();
    // Counted beforehand, because the earlier choices have already opened the picker several
    // times.
    const int calls = picker.calls;
    w->choosePharmacyPointCode();
    EXPECT_EQ(picker.calls, calls);
}

TEST(PointCodes, PointListIsReadLeniently)
{
    struct Case {
        const char* xml;
        QVector<PointCodeChoice> rows;
    };
    // The list element is found in any letter case, and the first two inner texts are joined with
    // ", ". A text that is not there counts as empty, so <8/> gives ", " with code 8. CDATA is
    // taken as it stands, &#1040; becomes "А", and points under another parent are ignored.
    const Case cases[] = {
        {"<R><PointList><_12><a>A</a><b>B</b></_12></PointList></R>", {{u("A, B"), u("_12")}}},
        {"<R><POINTLIST><7><a>Only</a></7><8/></POINTLIST></R>", {{u("Only, "), u("7")}, {u(", "), u("8")}}},
        {"<R><Other><1><a>x</a></1></Other></R>", {}},
        {"<R><PointList><3><a><![CDATA[A & B]]></a><b>&#1040;</b></3></PointList></R>", {{u("A & B, А"), u("3")}}},
        {"", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parsePointList(u(c.xml)), c.rows) << c.xml;
}

TEST_F(ConfigFixture, ConnectionLogHidesPasswords)
{
    ConnectionLog::instance().clear();
    auto w = makeWindow();
    // The second log line below has the password as a loose word, which can be masked only by
    // comparing with this setting.
    settings.setValue(u("Params"), u("EMailPassword"), u("Secret77"));
    w->AddInetLog(u("Get http://h/get_naklad.php?auth_name=box&auth_pass=Secret77&id=3"));
    w->appendLogLine(u("[12:00:00]: Err(401) Secret77"));
    const QStringList lines = w->logLines();
    ASSERT_EQ(lines.size(), 2);
    for (const QString& line : lines)
        EXPECT_FALSE(line.contains(u("Secret77"))) << line.toStdString();
    EXPECT_TRUE(lines[0].startsWith(u("[")));
    // Only the value of auth_pass is replaced; the parameters around it stay readable.
    EXPECT_TRUE(lines[0].endsWith(u("]:Get http://h/get_naklad.php?auth_name=box&auth_pass=***&id=3")));
}

TEST_F(ConfigFixture, ConnectionLogListMirrorsTheProgramLog)
{
    ConnectionLog& log = ConnectionLog::instance();
    log.clear();
    log.append(u("[09:00:00]: Get http://h/a"));
    auto w = makeWindow();
    // Lines of the transport reach the window, which shows the lines written before it existed.
    log.append(u("[09:00:01]: Get http://h/b?auth_pass=Top5ecret"));
    // A line added through the window also goes to the program log, hence the count of 3 there.
    w->AddInetLog(u("Start: StartWork(11)"));
    QStringList lines = w->logLines();
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0], u("[09:00:00]: Get http://h/a"));
    EXPECT_FALSE(lines[1].contains(u("Top5ecret")));
    EXPECT_TRUE(lines[2].endsWith(u("]:Start: StartWork(11)")));
    EXPECT_EQ(log.count(), 3);

    // The window keeps no more lines than the log does.
    const int capacity = log.capacity();
    // With room for two, the fourth line pushes out the two oldest, leaving the StartWork line and
    // the new one.
    log.setCapacity(2);
    log.append(u("[09:00:02]: ."));
    lines = w->logLines();
    // The capacity is put back before the ASSERT, which leaves the test when it fails; the log is
    // shared with later tests.
    log.setCapacity(capacity);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].endsWith(u("]:Start: StartWork(11)")));
    EXPECT_EQ(lines[1], u("[09:00:02]: ."));
    log.clear();
}

TEST_F(ConfigFixture, ScriptNamesUseTheStoredHostsAndTheLiveCode)
{
    // Nobody listens at the look-up server: the default host of the store is used.
    store.put(u("Params"), u("LookupServer"), u("127.0.0.1:1"));
    store.put(u("Params"), u("DefaultServerHost"), u("fallback.host"));
    auto w = makeWindow();
    // The code is set but not saved, and the address below already has it.
    settings.setValue(u("Params"), u("UserCode"), u("123"));
    EXPECT_EQ(w->GetHostName(), u("fallback.host"));
    EXPECT_EQ(w->GetScriptName(u("conf")),
              u("http://fallback.host/client_scripts/version12/get_conf_spr.php?operation=conf&user_code=123&reg_code=-1"));
}

TEST_F(ConfigFixture, HidingReturnsToTheFirstPage)
{
    auto w = makeWindow();
    w->show();
    w->showPage(SettingPage::Mail);
    EXPECT_EQ(w->currentPage(), SettingPage::Mail);
    w->cancelButton()->click();
    EXPECT_EQ(w->currentPage(), SettingPage::General);
}

TEST_F(ConfigFixture, ScreenshotOfTheFirstPage)
{
    auto w = makeWindow();
    w->resize(820, 560);
    w->show();
    // Lets the pending layout and paint events run, so the picture shows the finished window.
    QCoreApplication::processEvents();
    const QString dir = testpaths::binaryDir() + QStringLiteral("/artifacts");
    QDir().mkpath(dir);
    const QString file = dir + QStringLiteral("/config_window_general.png");
    EXPECT_TRUE(w->grab().save(file));
}

TEST(SelPointCode, OkOnlyWhileARowIsSelected)
{
    TfrmSelPointCode dialog;
    EXPECT_EQ(dialog.windowTitle(), u("Выбор кода точки"));
    EXPECT_FALSE(dialog.okButton()->isEnabled());   // no rows
    dialog.setHeading(u("Основной склад"));
    dialog.AddPoint(u("Аптека №1, ул. Ленина, 1"), u("105"));
    dialog.AddPoint(u("Аптека №2, пр. Мира, 5"), u("207"));
    EXPECT_FALSE(dialog.okButton()->isEnabled());
    dialog.LVPoints->setCurrentItem(dialog.LVPoints->topLevelItem(1));
    EXPECT_TRUE(dialog.okButton()->isEnabled());
    EXPECT_EQ(dialog.selectedCode(), u("207"));
    // This keeps the current item and drops only the selection, so the button has to follow the
    // selection.
    dialog.LVPoints->clearSelection();
    EXPECT_FALSE(dialog.okButton()->isEnabled());
}

TEST_F(ConfigFixture, DeleteKeyRemovesAMailHostFromTheList)
{
    auto w = makeWindow();
    settings.addMailHost(u("a.host"));
    settings.addMailHost(u("b.host"));
    auto* box = find<QComboBox>(*w, "Params", "EMailServerAddress");
    // The host from the environment and the two just added.
    ASSERT_EQ(box->count(), 3);
    box->view()->setCurrentIndex(box->model()->index(1, 0));
    QKeyEvent del(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
    // The key goes to the list view of the combo box, whose current row, 1, is "a.host".
    QCoreApplication::sendEvent(box->view(), &del);
    EXPECT_EQ(settings.mailHosts(), (QStringList{u("mail.host"), u("b.host")}));
    EXPECT_EQ(box->count(), 2);
}
