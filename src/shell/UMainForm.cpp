/*
 * Builds the program's main window and runs its commands. The table kActions is turned into a
 * registry of named actions, and menus, toolbar, group bar and tray look commands up there by name
 * or tag, so a right or an enabled state set on an action reaches them all. Whether a command gets
 * a handler depends on what mainWindowServices() holds when the window is constructed. Windows
 * open through OpenFormInTab and its relatives, which keep one tab per class and tag. The
 * constructor's order matters: actions first, then widgets, settings, exchange commands, rights,
 * and last the bars that show the result.
 */
#include "shell/UMainForm.h"

#include "core/EngineErrorText.h"
#include "shell/FormAbout.h"
#include "shell/FormMenuSetting.h"
#include "shell/FormToolBarSetting.h"
#include "shell/FormVisualConfig.h"
#include "shell/FullUpdateLauncher.h"
#include "core/FormUser.h"
#include "core/ProgramFile.h"
#include "shell/ActionPictures.h"
#include "shell/GroupBar.h"
#include "core/ProgramSettings.h"
#include "shell/UConfigForm.h"
#include "exchange/ConnectionLog.h"
#include "exchange/MailExchange.h"
#include "exchange/UDataConnect.h"
#include "kit/ui/busy_guards.h"
#include "kit/ui/prompt.h"
#include "ordering/OrderCommands.h"
#include "ordering/UPriceListGroup.h"

#include <algorithm>
#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QProgressBar>
#include <QSaveFile>
#include <QSplitter>
#include <QStackedWidget>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTabBar>
#include <QTabWidget>
#include <QScopeGuard>
#include <QEventLoop>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QScrollArea>
#include <QVBoxLayout>

// Null until the constructor has nearly finished, so code that finds it set gets a window whose
// settings, commands and bars exist. The destructor clears it again.
TfrmMain* frmMain = nullptr;

// The one set of services for the process, created at the first call. It has to be filled before
// TfrmMain is constructed: createActions and bindWindowActions test its members once to decide
// which commands get a handler, and a member set later leaves its command without one.
MainWindowServices& mainWindowServices()
{
    static MainWindowServices services;
    return services;
}

namespace {

// For captions and messages with Cyrillic letters. The names of actions, classes and groups are
// plain ASCII and go through fromLatin1, which would garble these texts.
QString u(const char* utf8)
{
    return QString::fromUtf8(utf8);
}


// Fixed groups of the group bar.
const char* const grpUsed = "grpUsed";
// These keys find a group in the bar and are not shown. The stored visibility under "VisualConfig"
// goes by the group's caption instead, so changing a caption loses the user's choice for that
// group, while changing a key does not.
const char* const grpPrices = "grpPrices";
const char* const grpOrder = "grpOrder";
const char* const grpStock = "grpStock";
const char* const grpAnalysis = "grpAnalysis";
const char* const grpReports = "grpReports";
const char* const grpMail = "grpMail";
const char* const grpInfo = "grpInfo";
const char* const grpToolbar = "grpToolbar";

// bindWindowActions acts on Window and Modal rows and skips the rest. None and Own rows get their
// handlers by name in createActions or createExchangeCommands, so a None row such as ActSavePrice
// becomes a working command once its service is set.
enum class Kind {
    None,      // the command of another module that is not part of the program yet: disabled
    Window,    // open-or-activate a window in a tab
    Modal,     // a modal window
    Own,       // a command of the main window itself
};

// One row of the command table. Rows are written positionally and leave out the trailing members
// they don't need, so a new member belongs at the end: inserted in the middle it would shift the
// values of the existing rows.
struct ActionRow {
    const char* name;
    // Serves two purposes: the toolbar setting lists its buttons by tag, and countUse counts the
    // runs of commands with a tag above 0. -1 must stay unused here because BuildToolBar reads it
    // as a separator. Several rows share 0, so 0 does not identify a command.
    int tag;
    const char* caption;
    const char* category;
    Kind kind = Kind::None;
    // Key into the services' form factories, compared with the bare class name of an open tab.
    // Window and Modal rows need it.
    const char* formClass = nullptr;
    // Tells tabs of the same class apart. A Window command finds its open tab again by class and
    // this number, so other code looking for that tab has to pass the same value, for example -1
    // for TfrmPriceListGroup.
    int tabTag = 0;
    // Decides whether the factory receives this window as the owner in FormArgs or null.
    bool ownerMain = false;
    // Group of the group bar that is opened before the window, or null to leave the bar as it is.
    const char* openGroup = nullptr;
    const char* shortcut = nullptr;
    bool visible = true;
    bool checkable = false;
};

// Every command of the main window, in the registry's order.
const ActionRow kActions[] = {
    // Файл
    {"ActLoadPrice", -10, "Обновить", "Файл"},
    {"ActLoadPoints", -13, "Загрузить список торговых точек", "Файл", Kind::Own},
    {"ActSavePrice", 0, "Сохранить прайс-лист", "Файл"},
    {"ActionSaveCurrOrder", 0, "Сохранить текущий заказ как...", "Файл"},
    {"ActUpdateExe", -14, "Обновить программу", "Файл"},
    {"ActUpdateBack", -15, "Вернуться к старой версии программы", "Файл"},
    {"ActExit", -16, "Выход", "Файл", Kind::Own, nullptr, 0, false, nullptr, "Alt+X"},
    // Вид
    {"ActGroopTools", -25, "Панель быстрого доступа", "Вид", Kind::Own, nullptr, 0, false, nullptr, "F11", true, true},
    {"ActTools", -26, "Панель инструментов", "Вид", Kind::Own, nullptr, 0, false, nullptr, nullptr, true, true},
    {"ActGroupToolsSetting", -27, "Настройка панели быстрого доступа", "Вид", Kind::Own},
    // Прайс-листы
    {"ActSelectedPrice", 10, "Основной прайс-лист", "Прайс-листы", Kind::Own},
    {"ActShowPriceInfo", 11, "Актуальность", "Прайс-листы", Kind::Window, "TfrmDistribInfo", -1, true},
    {"ActOptions", -44, "Группы прайс-листов", "Прайс-листы", Kind::Modal, "TfrmListPriceGroups"},
    // Электронная почта
    {"ActLoadEMail", 32, "Получить почту", "Электронная почта"},
    {"ActSendEMail", 34, "Отправить почту", "Электронная почта"},
    {"ActRuleConfig", 33, "Правила сообщений", "Электронная почта", Kind::Window, "TfrmRuleList", -1, false},
    // Заказы
    {"ActCurrentZakaz", 1, "Текущий заказ", "Заказы", Kind::Window, "TfrmPriceListGroup", -1, false, "grpOrder"},
    {"ActNewZakaz", 5, "Создать новый заказ", "Заказы", Kind::None, nullptr, 0, false, nullptr, nullptr, false},
    {"ActDistribDefectura", 2, "Отказы поставщиков", "Заказы", Kind::Window, "TfrmDefecturaDistribsByPoint", -1, false,
     "grpOrder"},
    {"ActShowArhive", 3, "Архив заказов", "Заказы", Kind::Window, "TfrmArhiveZakaz", -1, false, "grpOrder"},
    {"ActSendOrder", 4, "Отправить заказ", "Заказы"},
    {"ActClearCurrOrder", 6, "Очистить текущий заказ", "Заказы"},
    {"ActLoadDefectura", 8, "Обновить отказы поставщиков", "Заказы"},
    {"ActSummZakaz", -17, "Сумма заказа", "Заказы"},
    {"ActDefecture", -45, "Дефектура", "Заказы", Kind::Window, "TFormDefecture", -1, false, "grpOrder"},
    {"ActExpectedItems", 0, "Ожидаемый товар", "Заказы", Kind::Window, "TFormFeatured", -1, false},
    // Сервис
    {"ActSettingsMenu", 12, "Настройка меню", "Сервис", Kind::Own},
    {"ActSetting", -28, "Параметры программы", "Сервис", Kind::Own},
    {"ActDBSetting", -29, "База данных", "Сервис", Kind::Modal, "TFormConfigDB"},
    {"RegInfo", 13, "Регистрация в системе обмена", "Сервис", Kind::Modal, "TFormRegistration"},
    {"ActNeedHelp", 14, "Требуется помощь", "Сервис", Kind::Modal, "TFormHelpNeed"},
    {"ActionUsers", -18, "Пользователи", "Сервис", Kind::Modal, "TFormUserList"},
    {"ActManagerReport", -36, "Редактор отчетов", "Сервис", Kind::Window, "TFormManagerReport", 1, false},
    {"ActParamsRegistry", -42, "Реестр параметров", "Сервис", Kind::Modal, "TFormParams"},
    // Справка
    {"ActInfoList", 16, "Посмотреть протокол обмена", "Справка", Kind::Own},
    {"RemoteDesk", 18, "Удаленная помощь", "Справка"},
    {"ActAbout", 19, "О программе...", "Справка", Kind::Own},
    // Склад, отчеты, справочники
    {"ActDocs", -24, "Документы", "Склад", Kind::Window, "TfrmNakladList", 0, true},
    {"ActBalanse", -30, "Остатки", "Склад", Kind::Window, "TfrmAssortimentPoint", 0, true},
    {"ActCheckBrak", -32, "Проверка на брак", "Склад", Kind::Window, "TfrmBrakCheck", -1, true},
    {"ActInventory", -33, "Инвентаризация", "Склад"},
    {"ActAnalizeBalance", -34, "Анализ остатков", "Анализ", Kind::Window, "TfrmAnalizOstatki", -1, false},
    {"ActAnalizeSales", -35, "Анализ продаж", "Анализ", Kind::Window, "TfrmAnalizSales", 1, true},
    {"ActPurchase", 0, "Закупы по товарам", "Анализ", Kind::Window, "TfrmTovarList", -1, false},
    {"ActReportBrak", -37, "Отчет по браку", "Отчеты", Kind::Window, "TfrmOtchRoszdrav", -1, false},
    {"ActReportKdn", -38, "Отчет по кодеинсодержащим", "Отчеты", Kind::Window, "TfrmKodein", -1, false},
    {"ActTrading", -39, "Торговый терминал", "Склад", Kind::Window, "TFormTrading", -1, true},
    {"ActDiscount", -40, "Скидки", "Склад"},
    {"ActCards", -41, "Картотека", "Склад", Kind::Window, "TFormCards", -1, true},
    {"ActSructAssort", -46, "Структура ассортимента", "Склад", Kind::Window, "TFormSructAssort", -1, true},
    {"ActMaking", 0, "Производство", "Склад", Kind::Window, "TFormMakingProduct", 1, false},
    {"ActSales", 0, "Продажи аптек", "Склад", Kind::Window, "TfrmCheckClosed", -1, true},
    {"ActReestrPrices", 20, "Реестр цен", "Справочная информация", Kind::Window, "TfrmCheckGNVLS", -1, false},
    {"ActBrakList", 21, "Список забраковки", "Справочная информация", Kind::Window, "TfrmBrakView", 0, true},
    {"ActViewReklama", 24, "Просмотр рекламной информации", "Справочная информация", Kind::Window, "TfrmReklamaView",
     -1, false},
    {"ActionClients", -22, "Контрагенты ", "Справочники", Kind::Modal, "TFormCustomers"},
    {"ActionReason", -23, "Основания", "Справочники", Kind::Modal, "TFormReason"},
    {"ActionGoods", -20, "Товары", "Справочники"},
    {"ActionGroupsGoods", -21, "Группы товаров", "Справочники"},
};

// A 16-pixel picture: a filled circle of the colour (the activity and protocol marks).
QIcon dot(const QColor& colour)
{
    QPixmap pm(16, 16);
    // A new pixmap holds undefined pixels; without the fill the corners round the circle would
    // show garbage.
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(colour.darker(150));
    p.setBrush(colour);
    // The rectangle runs from 2.5 to 13.5, so the circle is centred at 8 in the 16 pixels, and the
    // half-pixel offset puts the one-pixel outline on whole pixels.
    p.drawEllipse(QRectF(2.5, 2.5, 11, 11));
    return QIcon(pm);
}

// Expects the codes SetDbActivity produces, 0 to 2; another number draws as idle.
QIcon dbStateIcon(int state)
{
    switch (state) {
    case 1:
        return dot(QColor(220, 60, 40));    // writing
    case 2:
        return dot(QColor(60, 170, 60));    // reading
    default:
        return dot(QColor(190, 190, 190));  // idle
    }
}

} // namespace

// --- creation -----------------------------------------------------------------------------

TfrmMain::TfrmMain(TDM& dm, QWidget* parent)
    : QMainWindow(parent), m_dm(dm), m_services(mainWindowServices())
{
    setObjectName(QStringLiteral("frmMain"));
    setMinimumSize(640, 480);
    m_actions = new kit::ui::ActionList(this);
    // Counting hangs on the registry and not on the buttons, so a command is counted alike from
    // the menu, the toolbar or the update launcher.
    m_actions->setBeforeExecute([this](kit::ui::Action& a) { countUse(a); });
    // Has to come before createLayout and createTray: both fetch actions by name and use the
    // pointer without a test.
    createActions();
    createLayout();
    createStatusBar();
    createTray();
    // Installed on the application, so eventFilter sees the events of every widget, which it needs
    // to notice user activity and presses inside the group bar. It has to follow createLayout
    // because the filter reads PageControlForms at each event.
    qApp->installEventFilter(this);

    // The database activity picture and the order total follow the data module.
    m_previousActivity = m_dm.ui().activity;
    // The callback captures this window, so the previous one is kept and the destructor puts it
    // back; otherwise the data module would call into a destroyed window.
    m_dm.ui().activity = [this](DbActivity a) { SetDbActivity(static_cast<int>(a)); };
    m_previousOrderSum = m_dm.ui().orderSumChanged;
    // Must be in place before SumZakaz is called below, or the first total would have no receiver.
    // The handler uses m_status[4], which createStatusBar has made by now.
    m_dm.ui().orderSumChanged = [this](const kit::Decimal& sum) {
        m_status[4]->setText(u("Сумма заказа:") + QLatin1Char(' ') + sum.withScaleRounded(2).toString(QLatin1Char(','), 2));
        // The total is never cut: its panel is as wide as its text, the message panel gives way.
        m_status[4]->setMinimumWidth(std::max(50, m_status[4]->fontMetrics().horizontalAdvance(m_status[4]->text()) + 8));
        // A changed total means the order's lines may have changed, from none to some or back, so
        // the save command is judged again here.
        updateSaveOrderAction();
    };
    // The total of the stored current order shows from the start, not only after a change.
    if (m_dm.connected()) {
        try {
            m_dm.SumZakaz();
        } catch (const std::exception&) {
            // a database without the order tables (kernel editor on a damaged base) shows no total
        }
    }

    buildFixedGroups();
    BuildReportGroup();
    SetStatus(QString(), QString());
    // Asks for the native window handle, which makes Qt create the native window now, before the
    // first showing.
    createSharedMemory();
    TestMode = m_dm.commandLine().hasArgument(u"test");
    for (const char* sub : {"Scripts", "Forms", "Brak", "Tmp"})
        QDir(m_dm.programDir()).mkpath(QString::fromLatin1(sub));
    // The built-in layout is applied first so that a usable menu stands even when the stored file
    // is missing or rejected; a valid file then replaces it.
    m_menuLayout = defaultMenuLayout();
    applyMenuLayout(m_menuLayout);
    loadMenuLayoutFile();

    // The settings window loads every setting.
    SettingsEnvironment env;
    env.programDir = m_dm.programDir();
    env.computerName = m_dm.ComputerName;
    env.serverHosts = m_services.serverHosts;
    env.mailHost = m_services.mailHost;
    // Null until here. Code that can run earlier, such as changeEvent, has to test it, while
    // BuildCaption and updateTray use it without a test.
    m_settings = std::make_unique<ProgramSettings>(env);
    ConfigServices cs;
    cs.store = &m_dm;
    cs.points = m_services.pointsTable;
    cs.pointCodes = m_services.pointCodeSource;
    cs.pointCodePicker = m_services.pointCodePicker;
    // Runs the query anew at each call, so the settings window gets the types as they are in the
    // database at that moment.
    cs.invoiceTypes = [this] {
        QVector<InvoiceTypeItem> types;
        auto ds = m_dm.OpenQuery(QStringLiteral("SELECT ID, NAME_TYPE FROM TBL_NAKLAD_TYPES WHERE IN_PRIHOD = 1 ORDER BY 1"));
        while (ds->next())
            types.append({ds->field(0).asInt(), ds->field(1).asString()});
        return types;
    };
    cs.setDefaultStorageId = [this](int id) { m_dm.DefaultStorageID = id; };
    cs.chooseFolder = [this](const QString& caption, const QString& current) {
        return kit::ui::selectFolder(caption, current, this);
    };
    cs.chooseFile = [this](const QString& caption, const QString& current) {
        return kit::ui::openFile(caption, u("Все файлы|*.*"), 1, current, this).path;
    };
    cs.showError = [this](const QString& text) { kit::ui::showError(text, this); };
    // Wrapped only when the service exists. An unconditional lambda would look set to the settings
    // window and throw when it called the empty function; left empty, the window falls back to its
    // own hosts and identity.
    if (m_services.serverAddress)
        cs.serverAddress = [this] { return m_services.serverAddress(*this); };
    m_config = new TfrmConfig(*m_settings, cs, this);
    // BuildDesktop keeps the existing desktop and renews the caption, which contains the pharmacy
    // name that may just have been edited.
    connect(m_config, &TfrmConfig::closed, this, [this] { BuildDesktop(); });
    // Comes before createExchangeCommands and BuildDesktop because both pass this window to
    // services, which can then read the stored settings and not bare defaults.
    m_config->LoadSettings();
    createExchangeCommands();
    // Run under guarded, so a failed query does not stop the start of the program.
    kit::ui::guarded([this] { LastChanged = m_dm.GetChanged(); }, this);

    // Deletes the .bak file beside the running program. completeBaseName cuts just the last
    // suffix, so program.exe gives program.bak. A missing file makes remove return false, which is
    // ignored.
    QFile::remove(QFileInfo(QCoreApplication::applicationFilePath()).path() + QLatin1Char('/')
                  + QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName() + QStringLiteral(".bak"));

    // The bar shows only when the stored value is exactly 1, which is also the default. closeEvent
    // writes "1" or "0" under the same key.
    m_toolBar->setVisible(m_dm.getParamInt(QStringLiteral("VisualConfig"), QStringLiteral("ToolBar"), 1, false, true) == 1);
    m_groupBar->setCollapsed(
        m_dm.getParamInt(QStringLiteral("VisualConfig"), QStringLiteral("CategoryHotSpot"), 1, false, true) != 1);
    // isHidden is used and not isVisible: the main window is not on screen yet, so isVisible would
    // be false for every child and both marks would start cleared.
    action(QStringLiteral("ActTools"))->setChecked(!m_toolBar->isHidden());
    action(QStringLiteral("ActGroopTools"))->setChecked(!m_groupBar->isCollapsed());

    // Must follow createActions and createExchangeCommands, since it describes as unavailable
    // whatever has no handler at this point.
    markUnbuiltCommands();
    // Reads the "available" marks that createExchangeCommands puts on the update menu, so it can't
    // run before that.
    applyRights();
    BuildDesktop();
    if (m_services.loadShortcuts)
        kit::ui::guarded([this] { m_services.loadShortcuts(*this); }, this);

    m_status[1]->setText(QLatin1Char(' ') + m_dm.UserName);
    m_dbPicture->setToolTip(m_dm.connectionValues().database);

    // The bars come after the rights because their items and buttons show captions, enabled states
    // and refusal reasons.
    BuildGroupBar();
    BuildToolBar();
    frmMain = this;
    kit::ui::setMainWindow(this);
    // May open a warning and the settings window modally, so it runs last, when everything those
    // windows can call back into is ready.
    checkDefaultStorage();
}

// Undoes what the constructor hung on longer-lived objects, the application and the data module.
// Both hold pointers to this window and would otherwise call into it after its end.
TfrmMain::~TfrmMain()
{
    qApp->removeEventFilter(this);
    m_dm.ui().activity = m_previousActivity;
    m_dm.ui().orderSumChanged = m_previousOrderSum;
    // Another window may have taken the global over since; then its pointer is left alone.
    if (frmMain == this)
        frmMain = nullptr;
}

// Installed only when the service updateProgram is set, so the call needs no test. True from the
// service means a new program has been loaded: the user is told to start again and this one
// closes. False leads to a message and then to the main price list.
void TfrmMain::ActUpdateExeExecute()
{
    if (m_services.updateProgram(*this)) {
        kit::ui::message({QStringLiteral("Информация"),
                          QStringLiteral("Обновление программы загружено!\r\nЗапустите программу заново!"),
                          kit::ui::Icon::Information, kit::ui::Button::Ok, kit::ui::Button::None, this});
        close();
        return;
    }
    kit::ui::message({QStringLiteral("Информация"),
                      QStringLiteral("Обновление программы отсутствует.\r\nПовторите попытку завтра!"),
                      kit::ui::Icon::Information, kit::ui::Button::Ok, kit::ui::Button::None, this});
    if (kit::ui::Action* a = action(QStringLiteral("ActSelectedPrice")); a && a->isEnabled())
        a->execute();
}

// Swaps the running program for the kept older one. Both are looked for in the program folder; the
// target is the name of the running executable placed in that folder.
void TfrmMain::ActUpdateBackExecute()
{
    const QString program = QDir(m_dm.programDir()).filePath(QFileInfo(QCoreApplication::applicationFilePath()).fileName());
    // Checked again although createActions offers the command only when the file exists: that
    // check was made at the start, and the file may have gone since.
    if (!QFileInfo::exists(QDir(m_dm.programDir()).filePath(RollbackProgramName))) {
        kit::ui::message({QStringLiteral("Ошибка"), QStringLiteral("Невозможно вернуться к старой версии программы!"),
                          kit::ui::Icon::Warning, kit::ui::Button::Ok, kit::ui::Button::None, this});
        return;
    }
    RollbackProgramFile(program);
    kit::ui::message({QStringLiteral("Информация"),
                      QStringLiteral("Откат к старой версии программы завершен!\r\nЗапустите программу заново!"),
                      kit::ui::Icon::Information, kit::ui::Button::Ok, kit::ui::Button::None, this});
    close();
}

// Returns null for an unknown name. Many callers use the result directly, so a name written in
// this file has to exist in kActions; removing a row means searching for its name first.
kit::ui::Action* TfrmMain::action(const QString& name) const
{
    return m_actions->find(name);
}

// Works in two steps: every row of kActions becomes an action, then the commands that need neither
// the settings nor the exchange get handlers. The rest are wired in createExchangeCommands, once
// those objects exist.
void TfrmMain::createActions()
{
    for (const ActionRow& r : kActions) {
        kit::ui::ActionDef def;
        def.name = QString::fromLatin1(r.name);
        def.tag = r.tag;
        def.caption = u(r.caption);
        def.category = u(r.category);
        // QString::fromLatin1 of null would give an empty key sequence, so rows without a shortcut
        // keep the default of the definition instead.
        if (r.shortcut)
            def.shortcut = QKeySequence(QString::fromLatin1(r.shortcut));
        def.visible = r.visible;
        def.checkable = r.checkable;
        kit::ui::Action* a = m_actions->add(def);
        a->setIcon(shell::PictureOf(def.name));
        addAction(a);  // shortcuts work anywhere in the window
    }

    // Looks the action up and uses it without a test, so the name must be in kActions.
    auto own = [this](const char* name, std::function<void()> handler) {
        action(QString::fromLatin1(name))->setHandler(std::move(handler));
    };
    // "Удаленная помощь": the remote-help tool kept in the program folder, started there with
    // "-startclient". The tool is an outside program the support service puts beside this one;
    // without it the clerk is told whom to ask.
    own("RemoteDesk", [this] {
        const QString folder = m_dm.programDir();
        const QString tool = QDir(folder).filePath(RemoteHelpToolName());
        if (!QFileInfo(tool).isExecutable() || !QProcess::startDetached(tool, {QStringLiteral("-startclient")}, folder))
            kit::ui::showWarning(QStringLiteral("Модуль \"Удаленная помощь\" не найден, для установки модуля, "
                                                "необходимо связаться со специалистом технической поддержки."),
                                 this);
    });
    // "Выход" ends the program even with minimising to the tray on. The windows are asked first:
    // one that refuses (an unsaved document, the clerk pressed "Отмена") keeps the program open and
    // visible, never running on with no window to come back to.
    own("ActExit", [this] {
        // closeEvent reads this flag to skip hiding in the tray. When a tab refuses to close, the
        // flag is taken back, so that a later click on the window's close button again follows the
        // tray setting.
        m_exiting = true;
        if (!close())
            m_exiting = false;
    });
    own("ActGroopTools", [this] {
        // A checkable action flips its own mark when clicked. The mark is therefore set afterwards
        // from the real state of the bar, which keeps the two equal however the command was
        // started.
        m_groupBar->setCollapsed(!m_groupBar->isCollapsed());
        action(QStringLiteral("ActGroopTools"))->setChecked(!m_groupBar->isCollapsed());
    });
    own("ActTools", [this] {
        m_toolBar->setHidden(!m_toolBar->isHidden());
        action(QStringLiteral("ActTools"))->setChecked(!m_toolBar->isHidden());
    });
    own("ActGroupToolsSetting", [this] { showVisualConfig(); });
    own("ActSetting", [this] { showSettings(); });
    own("ActAbout", [this] { showAbout(); });
    own("ActSettingsMenu", [this] { showMenuSetting(); });
    own("ActInfoList", [this] { showExchangeProtocol(); });
    // A missing service leaves the command without a handler; markUnbuiltCommands then finds it
    // and explains it in the hint. The same holds for the conditional commands that follow.
    if (m_services.fetchPointCodes)
        own("ActLoadPoints", [this] { loadPoints(); });
    if (m_services.savePriceList)
        own("ActSavePrice", [this] { m_services.savePriceList(*this); });
    if (m_services.updateProgram)
        own("ActUpdateExe", [this] { ActUpdateExeExecute(); });
    // The rollback is offered only when a previous program was kept at the last update.
    if (QFileInfo::exists(QDir(m_dm.programDir()).filePath(RollbackProgramName)))
        own("ActUpdateBack", [this] { ActUpdateBackExecute(); });
    // Needs both parts: the chooser that yields the sheet's number and the factory of the window
    // that shows the sheet.
    if (m_services.chooseInventorySheet && m_services.forms.contains(QStringLiteral("TfrmInventarization")))
        own("ActInventory", [this] { openInventory(); });
    bindWindowActions();
}

// Wires the commands that work on orders, mail and updates. The order commands depend on their own
// services and work without an exchange; from the null test on, everything needs it. Called once,
// after the settings are loaded and before the rights are applied.
void TfrmMain::createExchangeCommands()
{
    // Null when the program runs without an exchange. The handlers below capture the pointer
    // itself, so the object has to live as long as the commands can be run.
    TmdConnect* exchange = m_services.exchange ? m_services.exchange(*this) : nullptr;
    if (m_services.showSendOrderWindow) {
        action(QStringLiteral("ActSendOrder"))->setHandler([this, exchange] {
            // The hooks are built at each click. The local pointer exchange is captured by value
            // because this function has long returned by then.
            ordering::OrderCommandHooks hooks;
            hooks.reloadOrder = m_services.reloadCurrentOrder;
            hooks.showSendWindow = [this] { return m_services.showSendOrderWindow(*this); };
            // A double click on a distributor shows the current order filtered to it.
            hooks.openCurrentOrder = [this](int distribId) {
                kit::ui::AppStartCursor busy;
                kit::ui::Form* form = OpenFormInTab(QStringLiteral("TfrmPriceListGroup"), -1, {}, false);
                // OpenFormInTab returns null when no factory is registered, and the cast also
                // gives null for a form of another class; in both cases nothing is filtered.
                if (auto* order = dynamic_cast<TfrmPriceListGroup*>(form)) {
                    order->setDistribFilter(distribId);
                    // Called directly to have the list read with the new filter now.
                    order->TimerDelayTimer();
                }
            };
            // A point that orders through its chain's office sends the whole order there.
            if (exchange)
                hooks.sendToOffice = [exchange] { ordering::SendCurrentOrderToOffice(*exchange); };
            ordering::SendCurrentOrder(m_dm, *m_settings, hooks);
        });
    }
    if (m_services.showOrderSums) {
        action(QStringLiteral("ActSummZakaz"))->setHandler([this] {
            // Commits what the transaction holds and keeps it usable, so the sums are computed
            // from saved changes. Without an active transaction there is nothing to commit.
            if (m_dm.Tr && m_dm.Tr->isActive())
                m_dm.Tr->commitRetaining();
            m_services.showOrderSums(*this);
        });
    }
    if (m_services.reloadCurrentOrder)
        action(QStringLiteral("ActNewZakaz"))->setHandler([this] { m_services.reloadCurrentOrder(); });

    if (m_services.runScriptProcedure) {
        action(QStringLiteral("ActionSaveCurrOrder"))->setHandler([this] {
            // An adapter: the order code calls an interface, while the service is a function
            // taking a procedure's name and a number. OnSaveOrder for order 12 becomes
            // run("OnSaveOrder", 12).
            struct ScriptHooks : ordering::IScriptHooks {
                std::function<void(const QString&, int)> run;
                void OnSaveOrder(int orderId) override { run(QStringLiteral("OnSaveOrder"), orderId); }
            } script;
            script.run = m_services.runScriptProcedure;
            ordering::SaveCurrentOrderAs(script);
        });
        // The handler is new, so the command's state is set at once from the stored order. Later
        // changes come through orderSumChanged.
        updateSaveOrderAction();
    }

    if (m_services.chooseClearOrder) {
        action(QStringLiteral("ActClearCurrOrder"))->setHandler([this] {
            m_groupBar->openGroup(QString::fromLatin1(grpOrder));
            // An empty choice means the user backed out, and nothing is deleted.
            const std::optional<ClearOrderChoice> choice = m_services.chooseClearOrder(*this);
            if (!choice)
                return;
            // Two modes are named and the rest falls to Whole, which clears the most. A mode added
            // to ClearOrderChoice has to be added here as well, or it would empty the whole order.
            const ordering::ClearOrderMode mode = choice->mode == ClearOrderChoice::Duplicates
                                                      ? ordering::ClearOrderMode::Duplicates
                                                  : choice->mode == ClearOrderChoice::Distributors
                                                      ? ordering::ClearOrderMode::Distributors
                                                      : ordering::ClearOrderMode::Whole;
            ordering::OrderCommandHooks hooks;
            hooks.reloadOrder = m_services.reloadCurrentOrder;
            // Takes the archive setting at the moment of the click. The distributor codes are
            // passed in every mode.
            ordering::ClearCurrentOrder(m_dm, mode, m_settings->keepDeletedOrderInArchive(), choice->distribCodes,
                                        hooks);
            // An open current order window lists its rows as it read them: read them again, or it
            // keeps showing the cleared lines while its tab stays in front.
            if (auto* order = dynamic_cast<TfrmPriceListGroup*>(FindFormTab(QStringLiteral("TfrmPriceListGroup"), false, -1)))
                order->TimerDelayTimer();
        });
    }

    // Without an exchange the update, refusal and mail commands keep no handler, and the drop-down
    // of "Обновить" stays disabled.
    if (!exchange)
        return;
    // The launcher reaches this window only through these functions, so it needs no knowledge of
    // TfrmMain. They capture this, and the launcher is a child of the window.
    UpdateWindow w;
    w.showProgressPanel = [this] { ShowProgressPanel(); };
    w.hideProgressPanel = [this] { HideProgressPanel(); };
    w.progressPanelShown = [this] { return progressPanelShown(); };
    w.activateDesktop = [this] { PageControlForms->setCurrentIndex(0); };
    w.logProgress = [this](int kind, const QString& text) { LogProgress(text, kind); };
    w.progressBar = [this](int value) { ProgressBar->setValue(value); };
    w.setStatus = [this](const QString& text, const QString& protocolLine) { SetStatus(text, protocolLine); };
    // Commands the program runs itself go through the registry like a click (use counters,
    // their own error message).
    w.runAction = [this](const QString& name) {
        // An unknown name is passed over, unlike in the handlers of this file, because the names
        // come from the launcher. The action runs under guarded, so one failing step does not
        // break off the caller.
        if (kit::ui::Action* a = action(name))
            kit::ui::guarded([a] { a->execute(); }, this);
    };
    w.updateCaption = [this] { setWindowTitle(BuildCaption()); };
    w.showInfo = [this](const QString& text) { ShowInfo(text); };
    w.showWarning = [this](const QString& text) { kit::ui::showWarning(text, this); };
    w.failedRows = [this] { return failedProtocolRows(); };
    // Functions and not values: the launcher asks at the moment of use, so a change in the
    // settings window counts without a restart.
    UpdateSettings s;
    s.checkStockForBrak = [this] { return m_settings->checkStockForBrak(); };
    s.invoiceFromDistr = [this] { return m_settings->invoiceFromDistr(); };
    s.idleMinutes = [this] { return m_settings->userIdleMinutes(); };
    s.idleCheckDefectura = [this] { return m_settings->idleCheckDefectura(); };
    s.idleCheckMail = [this] { return m_settings->idleCheckMail(); };
    m_launcher = new FullUpdateLauncher(*exchange, m_dm, std::move(w), std::move(s), this);
    m_launcher->invoiceListsAvailable = m_services.invoiceListsAvailable;
    // Counts the receipt lines marked with a BRAK_ID, the stock that the rejection check has
    // matched.
    m_launcher->countRejectedStock = [this] {
        return m_dm.QueryValue(QStringLiteral("SELECT COUNT(*) FROM  TBL_PRIHOD_DOC_LINES L WHERE L.BRAK_ID  IS NOT NULL"))
            .asInt64();
    };
    if (m_services.renewFormsAndScripts)
        m_launcher->renewFormsAndScripts = [this] { m_services.renewFormsAndScripts(*this); };
    // eventFilter emits the signal on keys and mouse, which is how the launcher learns that the
    // user is at work.
    connect(this, &TfrmMain::userActive, m_launcher, &FullUpdateLauncher::userActive);

    action(QStringLiteral("ActLoadPrice"))->setHandler([this] { m_launcher->ActLoadPriceExecute(); });
    // "Обновить отказы поставщиков" (also the idle work): without a connection nothing happens
    // and nothing is shown.
    action(QStringLiteral("ActLoadDefectura"))->setHandler([this, exchange] {
        // With false the attempt stays silent, as the idle work calls this command too; compare
        // "Отправить почту", which passes true.
        if (!exchange->Connect(false))
            return;
        try {
            // The line is closed on success and on failure alike. The exception goes on to the
            // caller of the action, so the user still learns of it.
            exchange->LoadSupplierRefusals();
        } catch (...) {
            exchange->Disconnect();
            throw;
        }
        exchange->Disconnect();
        // An open refusals window shows what came.
        if (kit::ui::Form* refusals = FindFormTab(QStringLiteral("TfrmDefecturaDistribsByPoint"), false, -1))
            QMetaObject::invokeMethod(refusals, "reread");
    });
    if (exchange->mail()) {
        // "Получить почту": a receive pass. The mailbox is on the mail server of the settings, not on the
        // platform, so only the line is opened; the platform may be down meanwhile. A mail
        // server out of reach is told below as a mailbox that could not be read.
        action(QStringLiteral("ActLoadEMail"))->setHandler([this, exchange] {
            exchange->OpenLine();
            try {
                // The first argument asks for receiving and the second for sending; the send
                // command below passes them the other way round.
                exchange->MailExchange(true, false);
            } catch (...) {
                exchange->Disconnect();
                throw;
            }
            exchange->Disconnect();
            // The user asked for the mail: a mailbox that could not be read is told, not
            // passed over as "no new letters".
            if (!exchange->mail()->receiveFailure().isEmpty())
                kit::ui::showWarning(mail_msg::NotReceived + exchange->mail()->receiveFailure()
                                         + u(". Подробности - в протоколе обмена (\"Справка\" - \"Посмотреть протокол обмена\")."),
                                     this);
        });
        // "Отправить почту": a send pass under the busy cursor and the progress panel, then a
        // short wait before hanging up; cursor and panel come back also on failure.
        action(QStringLiteral("ActSendEMail"))->setHandler([this, exchange] {
            if (!exchange->Connect(true))
                return;
            kit::ui::AppStartCursor busy;
            // Sending can happen while the panel already shows a larger run. The panel is then
            // left standing, and only one opened here is hidden again.
            const bool panelWasShown = progressPanelShown();
            ShowProgressPanel();
            // Declared after busy, so it runs first on leaving: the line is closed and the panel
            // hidden while the busy cursor is still on. It also covers an exception from
            // MailExchange.
            auto restore = qScopeGuard([this, exchange, panelWasShown] {
                exchange->Disconnect();
                if (!panelWasShown)
                    HideProgressPanel();
            });
            exchange->MailExchange(false, true);
            // A local event loop keeps the window painting during the 1500 milliseconds, where a
            // plain sleep would freeze it. The guard hangs up after the loop has ended.
            QEventLoop wait;
            QTimer::singleShot(1500, &wait, &QEventLoop::quit);
            wait.exec();
        });
    }
    // "available" records that the feature exists, apart from whether the user may use it.
    // applyRights enables an item when both hold, so enabling it without the mark would be undone
    // at the next change of rights.
    m_updateAll->setProperty("available", true);
    m_updateAll->setEnabled(true);
    // The order has to match the items that createLayout puts into "Полное обновление": the loop
    // pairs them by index, so the second item, "Прайс-листы", runs MenuItemReLoadPricesClick. A
    // fifth item without a fifth function here would read past the array.
    const std::function<void(FullUpdateLauncher*)> reloads[] = {
        &FullUpdateLauncher::MenuItemReLoadAllDataClick, &FullUpdateLauncher::MenuItemReLoadPricesClick,
        &FullUpdateLauncher::MenuItemReLoadRegistryClick, &FullUpdateLauncher::MenuItemReLoadNamesAndProducerClick};
    for (int i = 0; i < m_reloadItems.size(); ++i) {
        m_reloadItems[i]->setProperty("available", true);
        m_reloadItems[i]->setEnabled(true);
        // The function is copied into the connection because the array is local. Taking it by
        // reference inside guarded is fine, as that call ends before the slot returns.
        connect(m_reloadItems[i], &QAction::triggered, this, [this, run = reloads[i]] {
            kit::ui::guarded([this, &run] { run(m_launcher); }, this);
        });
    }
    m_updatePrices->setProperty("available", true);
    m_updatePrices->setEnabled(true);
    connect(m_updatePrices, &QAction::triggered, this,
            [this] { kit::ui::guarded([this] { m_launcher->MenuItemLoadPricesClick(); }, this); });
    // Without the service "Накладные" keeps the disabled state from createLayout and has no
    // connection.
    if (m_launcher->invoiceListsAvailable) {
        m_updateInvoices->setProperty("available", true);
        m_updateInvoices->setEnabled(true);
        connect(m_updateInvoices, &QAction::triggered, this,
                [this] { kit::ui::guarded([this] { m_launcher->MenuItemLoadInvoiceClick(); }, this); });
    }
}

QString RemoteHelpToolName()
{
    // A bare file name without a folder; the handler of RemoteDesk joins it to the program folder.
    return QStringLiteral("AMMYY_Admin");
}

// A command whose feature is not part of the program yet stays disabled and says so in its
// hint (tool tip and status line), never a silent button.
void TfrmMain::markUnbuiltCommands()
{
    const QString notBuilt = QStringLiteral("недоступно в этой версии программы");
    for (kit::ui::Action* a : m_actions->actions()) {
        // The test is the handler and not the Kind of the row, so a None command that a service
        // brought to life gets no "unavailable" hint.
        if (a->hasHandler())
            continue;
        if (a->objectName() == QLatin1String("ActionSaveCurrOrder"))
            a->setHint(QStringLiteral("Заказ сохраняет сценарий программы, а сценарии ") + notBuilt);
        else if (a->objectName() == QLatin1String("ActUpdateBack"))
            // Offered only when the last program update kept the older program.
            a->setHint(a->text() + QStringLiteral(": старая версия не сохранена (ее сохраняет обновление программы)"));
        else
            a->setHint(a->text() + QStringLiteral(": ") + notBuilt);
    }
}

// "Сохранить текущий заказ как..." is offered only while the current order has lines.
void TfrmMain::updateSaveOrderAction()
{
    // Without the script service the command has no handler, and its state is left to the
    // registry.
    if (!m_services.runScriptProcedure || !m_actions)
        return;
    kit::ui::Action* save = action(QStringLiteral("ActionSaveCurrOrder"));
    // Stays false when the query fails, so the command is disabled when in doubt.
    bool hasLines = false;
    kit::ui::guarded([&] { hasLines = ordering::CanSaveCurrentOrder(m_dm); }, this);
    save->setEnabled(hasLines);
}

// Gives the Window and Modal rows their handlers and wires "Основной прайс-лист". It runs at the
// end of createActions, so the form factories have to be registered before the window is
// constructed.
void TfrmMain::bindWindowActions()
{
    for (const ActionRow& r : kActions) {
        if (r.kind != Kind::Window && r.kind != Kind::Modal)
            continue;
        const QString cls = QString::fromLatin1(r.formClass);
        kit::ui::Action* a = action(QString::fromLatin1(r.name));
        // The table may name windows that have no factory. An empty handler marks such a command
        // as not available, and markUnbuiltCommands writes the hint.
        if (!m_services.forms.contains(cls)) {
            a->setHandler({});
            continue;
        }
        // Most dialogs need no follow-up. Two classes change what this window shows, so they get a
        // step that runs after the dialog whatever its result.
        if (r.kind == Kind::Modal) {
            if (cls == QLatin1String("TfrmListPriceGroups")) {
                a->setHandler([this, cls] {
                    // Groups added or deleted and the main group chosen are stored at once, so
                    // the bar is built anew also after "Отмена" (only cell ticks are undone).
                    runModalForm(cls, [this](int) { BuildPriceGroupBar(); });
                });
            } else if (cls == QLatin1String("TFormUserList")) {
                // The user may have changed their own rights.
                a->setHandler([this, cls] { runModalForm(cls, [this](int) { applyRights(); }); });
            } else {
                a->setHandler([this, cls] { runModalForm(cls); });
            }
            continue;
        }
        const int tabTag = r.tabTag;
        const bool ownerMain = r.ownerMain;
        const QString group = r.openGroup ? QString::fromLatin1(r.openGroup) : QString();
        // Captures the values of the row and opens the bar's group first, so the user sees where
        // the window belongs. OpenFormInTab then activates the tab if it is already open.
        a->setHandler([this, cls, tabTag, ownerMain, group] {
            if (!group.isEmpty())
                m_groupBar->openGroup(group);
            OpenFormInTab(cls, tabTag, {}, ownerMain);
        });
    }
    const bool priceWindow = m_services.forms.contains(QStringLiteral("TFormPriceList"));
    kit::ui::Action* selected = action(QStringLiteral("ActSelectedPrice"));
    if (priceWindow) {
        // Acts as a click on the item of the price group that is marked as selected.
        // BuildPriceGroupBar sets the mark on the group with DEFAULT_GROUP = 1; without one, or
        // with the groups switched off in the bar, nothing opens.
        selected->setHandler([this] {
            GroupBarGroup* g = m_groupBar->group(QString::fromLatin1(grpPrices));
            if (!g)
                return;
            for (int i = 0; i < g->items.size(); ++i)
                if (g->items[i].selected)
                    m_groupBar->clickItem(QString::fromLatin1(grpPrices), i);
        });
    } else {
        selected->setHandler({});
    }
}

// Stacks two pages in the centre: the working page with group bar and tabs, and the progress panel
// that covers it during an exchange. Needs the actions, whose states and marks it reads and
// connects.
void TfrmMain::createLayout()
{
    m_stack = new QStackedWidget(this);
    setCentralWidget(m_stack);

    m_mainPanel = new QSplitter(Qt::Horizontal, m_stack);
    m_groupBar = new TGroupBar(m_mainPanel);
    PageControlForms = new QTabWidget(m_mainPanel);
    PageControlForms->setObjectName(QStringLiteral("PageControlForms"));
    PageControlForms->setTabsClosable(true);
    PageControlForms->setDocumentMode(true);
    auto* desktopPage = new QWidget(PageControlForms);
    auto* desktopLayout = new QVBoxLayout(desktopPage);
    desktopLayout->setContentsMargins(0, 0, 0, 0);
    PageControlForms->addTab(desktopPage, u("Рабочий стол"));
    // The desktop must not be closed. The style decides on which side close buttons sit, so both
    // sides are cleared.
    PageControlForms->tabBar()->setTabButton(0, QTabBar::RightSide, nullptr);
    PageControlForms->tabBar()->setTabButton(0, QTabBar::LeftSide, nullptr);
    PageControlForms->tabBar()->installEventFilter(this);
    // The tab bar only asks for the close; CloseTab decides, as the form inside may refuse.
    connect(PageControlForms, &QTabWidget::tabCloseRequested, this,
            [this](int index) { kit::ui::guarded([&] { CloseTab(index); }, this); });
    connect(PageControlForms, &QTabWidget::currentChanged, this, [this] { updateCloseButtons(); });
    m_mainPanel->addWidget(m_groupBar);
    m_mainPanel->addWidget(PageControlForms);
    // On a wider window the extra room goes to the tabs, and the group bar keeps its width.
    m_mainPanel->setStretchFactor(1, 1);
    // Keeps the user from dragging the group bar to nothing. It is folded through setCollapsed,
    // which the check mark and the stored setting follow.
    m_mainPanel->setCollapsible(0, false);
    m_stack->addWidget(m_mainPanel);

    m_progressPanel = new QWidget(m_stack);
    auto* pl = new QVBoxLayout(m_progressPanel);
    auto* heading = new QLabel(u("Протокол работы:"), m_progressPanel);
    QFont hf = heading->font();
    hf.setBold(true);
    heading->setFont(hf);
    pl->addWidget(heading);
    m_protocol = new QTreeWidget(m_progressPanel);
    m_protocol->setRootIsDecorated(false);
    m_protocol->setColumnCount(2);
    m_protocol->setHeaderLabels({u("Действие"), u("Статус")});
    m_protocol->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    m_protocol->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    m_protocol->header()->setStretchLastSection(false);
    pl->addWidget(m_protocol, 1);
    m_cancelButton = new QPushButton(u("Отмена"), m_progressPanel);
    m_cancelButton->setObjectName(QStringLiteral("btnCancelProgress"));
    m_cancelButton->hide();
    // The click just leaves a request in the flag; nothing is interrupted here. Disabling the
    // button shows that the click was taken.
    connect(m_cancelButton, &QPushButton::clicked, this, [this] {
        m_cancelRequested = true;
        m_cancelButton->setEnabled(false);
    });
    pl->addWidget(m_cancelButton, 0, Qt::AlignRight);
    m_advert = new QLabel(m_progressPanel);
    m_advert->setAlignment(Qt::AlignCenter);
    pl->addWidget(m_advert);
    m_stack->addWidget(m_progressPanel);
    m_stack->setCurrentWidget(m_mainPanel);

    // Fires once and is started again by its own handler, because each picture may stand for a
    // different time. The service returns seconds: 5 gives 5000 ms, while 0 or a negative number
    // gives 3000 ms, so the timer can't spin.
    m_timerSplash = new QTimer(this);
    m_timerSplash->setSingleShot(true);
    connect(m_timerSplash, &QTimer::timeout, this, [this] {
        m_timerSplash->stop();
        if (!m_services.showNextAdvert)
            return;
        const int seconds = m_services.showNextAdvert(*m_advert);
        m_timerSplash->start((seconds > 0 ? seconds : 3) * 1000);
    });

    m_toolBar = new QToolBar(u("Панель инструментов"), this);
    m_toolBar->setObjectName(QStringLiteral("ToolBar"));
    m_toolBar->setMovable(false);
    m_toolBar->setContextMenuPolicy(Qt::PreventContextMenu);
    addToolBar(Qt::TopToolBarArea, m_toolBar);
    // The signal also comes when the whole window is hidden or minimised. isHidden tells whether
    // the bar itself was switched off, so the mark survives a trip to the tray.
    connect(m_toolBar, &QToolBar::visibilityChanged, this, [this] {
        action(QStringLiteral("ActTools"))->setChecked(!m_toolBar->isHidden());
    });
    menuBar()->installEventFilter(this);
    // The menu bar's right-click opens the program's toolbar menu on release; without this
    // the window's own context menu (one "Панель инструментов" item) opens on the press and
    // the toolbar settings could not be reached.
    menuBar()->setContextMenuPolicy(Qt::PreventContextMenu);

    // The drop-down of the "Обновить" button: the partial updates and reloads belong to the
    // update commands.
    m_updateMenu = new QMenu(this);
    m_updateAll = m_updateMenu->addAction(u("Все данные"));
    connect(m_updateAll, &QAction::triggered, this, [this] { action(QStringLiteral("ActLoadPrice"))->trigger(); });
    // At this time the command has no handler yet. createExchangeCommands and applyRights set the
    // final state.
    m_updateAll->setEnabled(action(QStringLiteral("ActLoadPrice"))->isEnabled());
    m_updatePrices = m_updateMenu->addAction(u("Прайс-листы"));
    m_updatePrices->setEnabled(false);
    m_updateInvoices = m_updateMenu->addAction(u("Накладные"));
    m_updateInvoices->setEnabled(false);
    QMenu* full = m_updateMenu->addMenu(u("Полное обновление"));
    // createExchangeCommands pairs these items with its functions by position, so both lists have
    // to be changed together.
    for (const char* item : {"Все данные", "Прайс-листы", "Эталонный справочник",
                             "Справочники наименований и производителей"}) {
        QAction* a = full->addAction(u(item));
        a->setEnabled(false);
        m_reloadItems << a;
    }
    // The bar can be folded from inside as well as by F11; the signal keeps the mark right in both
    // cases.
    connect(m_groupBar, &TGroupBar::collapsedChanged, this,
            [this](bool collapsed) { action(QStringLiteral("ActGroopTools"))->setChecked(!collapsed); });

    // Restarted by SetDbActivity at each change of state. After 200 ms of quiet it draws the last
    // state reported, so a very short access can still be seen.
    TimerDBState = new QTimer(this);
    TimerDBState->setSingleShot(true);
    TimerDBState->setInterval(200);
    connect(TimerDBState, &QTimer::timeout, this, [this] {
        TimerDBState->stop();
        drawDbState(m_dbState);
    });
}

// Fills five panels that the rest of the code addresses by number: 0 message, 1 user name, 2
// progress bar, 3 database picture, 4 order total. Panel 2 is not a label and its entry is null,
// so a loop over m_status has to test for that.
void TfrmMain::createStatusBar()
{
    const int widths[5] = {280, 180, 150, 21, 50};
    for (int i = 0; i < 5; ++i) {
        if (i == 2) {
            ProgressBar = new QProgressBar(statusBar());
            ProgressBar->setFixedWidth(widths[i]);
            ProgressBar->setMaximum(100);
            ProgressBar->setValue(0);
            ProgressBar->setTextVisible(false);
            statusBar()->addWidget(ProgressBar);
            m_status[i] = nullptr;
            continue;
        }
        auto* label = new QLabel(statusBar());
        // The message panel gives way on a narrow window (800 pixels): the order total keeps its text.
        label->setMinimumWidth(i == 0 ? 120 : widths[i]);
        if (i == 3) {
            label->setFixedWidth(widths[i]);
            m_dbPicture = label;
            // eventFilter opens the database settings on a double click on this picture.
            label->installEventFilter(this);
        }
        // The message alone stretches; the other panels keep to the width their contents need.
        statusBar()->addWidget(label, i == 0 ? 1 : 0);
        m_status[i] = label;
    }
    m_status[2] = nullptr;
    drawDbState(0);
}

// Builds the icon and its menu but does not show the icon; updateTray and the hiding code do that.
// The menu holds the registry's own actions, so rights and enabled states apply there too.
void TfrmMain::createTray()
{
    m_tray = new QSystemTrayIcon(dot(QColor(40, 120, 200)), this);
    m_tray->setToolTip(kit::ui::applicationTitle());
    m_trayMenu = new QMenu(this);
    m_trayMenu->addAction(action(QStringLiteral("ActLoadPrice")));
    QMenu* receive = m_trayMenu->addMenu(u("Получить"));
    receive->addAction(action(QStringLiteral("ActLoadEMail")));
    receive->addAction(action(QStringLiteral("ActLoadDefectura")));
    QMenu* send = m_trayMenu->addMenu(u("Отправить"));
    send->addAction(action(QStringLiteral("ActSendEMail")));
    send->addAction(action(QStringLiteral("ActSendOrder")));
    QAction* showHide = m_trayMenu->addAction(u("Показать/Скрыть программу"));
    QFont f = showHide->font();
    f.setBold(true);
    showHide->setFont(f);
    connect(showHide, &QAction::triggered, this, [this] { kit::ui::guarded([this] { N6Click(); }, this); });
    m_trayMenu->addAction(action(QStringLiteral("ActExit")));
    m_tray->setContextMenu(m_trayMenu);
    // A click and a double click both switch between the shown and the hidden window.
    connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::DoubleClick || reason == QSystemTrayIcon::Trigger)
            kit::ui::guarded([this] { N6Click(); }, this);
    });
}

void TfrmMain::createSharedMemory()
{
    // Publishes the window for other processes of this computer: "-1", a tab, the window's
    // handle and a tab, as a zero-terminated text.
    m_sharedMemory.setNativeKey(QStringLiteral("VelmoraMapFile"));
    // With the handle 66304 the text is "-1", a tab, "66304" and a tab.
    const QByteArray text = "-1\t" + QByteArray::number(static_cast<qulonglong>(winId())) + "\t";
    // create fails when the block already exists, for instance made by another running copy; then
    // that block is joined and overwritten below. If neither works, the program runs on without
    // publishing its handle.
    if (!m_sharedMemory.create(4096) && !m_sharedMemory.attach())
        return;
    m_sharedMemory.lock();
    // One byte is held back for the closing zero, and the text is cut if the joined block should
    // be smaller than expected.
    const qsizetype n = std::min<qsizetype>(text.size(), m_sharedMemory.size() - 1);
    memcpy(m_sharedMemory.data(), text.constData(), static_cast<size_t>(n));
    static_cast<char*>(m_sharedMemory.data())[n] = '\0';
    m_sharedMemory.unlock();
}

// Warns when no point of sale is marked as the default storage and opens the settings on the page
// "Склады". It needs m_config, so it can't run before the settings part of the constructor.
void TfrmMain::checkDefaultStorage()
{
    // Starts at 1 so that a failed query counts as "storage present" and the user is not sent to
    // the settings because of a database error.
    int count = 1;
    kit::ui::guarded(
        [&] {
            count = m_dm.QueryValue(QStringLiteral("SELECT COUNT(*) FROM TBL_TORG_POINTS WHERE DEFAULT_STORAGE = 1")).asInt();
        },
        this);
    if (count > 0)
        return;
    // The start-up splash stays on top of every window: it steps aside while the user answers.
    QList<QPointer<QWidget>> splashes;
    // Window types share bits, so the masked value is compared as a whole; testing single bits
    // would also match other kinds of window. Hidden splashes are not collected, or they would be
    // brought up afterwards.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && (w->windowFlags() & Qt::WindowType_Mask) == Qt::SplashScreen) {
            w->hide();
            // Held through QPointer because a splash may be destroyed while the modal window is
            // open.
            splashes << w;
        }
    kit::ui::showWarning(u("Не указан склад по умолчанию, для корректной работы программы, установите склад по "
                           "умолчанию."),
                         this);
    m_config->showPage(SettingPage::Storages);
    kit::ui::runModal(*m_config);
    for (const QPointer<QWidget>& w : splashes)
        if (w)
            w->show();
}

// --- the group bar ------------------------------------------------------------------------

void TfrmMain::buildFixedGroups()
{
    // A dash stands for a separator. The names are wrapped in QByteArray because == on two const
    // char pointers would compare addresses and not text.
    auto add = [this](const char* group, std::initializer_list<const char*> names) {
        for (const char* n : names) {
            if (QByteArray(n) == "-")
                m_groupBar->addSeparator(QString::fromLatin1(group));
            else
                m_groupBar->addActionItem(QString::fromLatin1(group), action(QString::fromLatin1(n)));
        }
    };
    // A window item that is not an action follows the right of the action nearest to it.
    auto window = [this](const char* group, const char* caption, const char* picture, const char* cls,
                         const char* rightOf) {
        // Without a factory the item still appears, but a click does nothing. refusal is a
        // function, so it gives the current answer after the rights have changed.
        GroupBarItem item;
        item.caption = u(caption);
        item.icon = shell::PictureOf(QString::fromUtf8(picture));
        const QString c = QString::fromLatin1(cls);
        const QString right = QString::fromLatin1(rightOf);
        if (m_services.forms.contains(c))
            item.onClick = [this, c, right] {
                // Asked at the click, not when the bar is built, so the item follows a change of
                // user rights.
                if (allowed(right))
                    OpenFormInTab(c, -1, {}, false);
            };
        item.refusal = [this, right] { return refusalOf(right); };
        m_groupBar->addItem(QString::fromLatin1(group), item);
    };
    // The groups appear in the order of these calls. "Часто используемые", "Прайс-листы" and
    // "Отчеты" are created without items here; FillFrequentActions, BuildPriceGroupBar and
    // BuildReportGroup fill them from the database.
    m_groupBar->addGroup(QString::fromLatin1(grpUsed), u("Часто используемые"));
    m_groupBar->addGroup(QString::fromLatin1(grpPrices), u("Прайс-листы")).expanded = true;
    m_groupBar->addGroup(QString::fromLatin1(grpOrder), u("Заказ"));
    add(grpOrder, {"ActCurrentZakaz", "ActDefecture", "ActExpectedItems", "ActDistribDefectura", "ActShowArhive", "-",
                   "ActSendOrder", "ActClearCurrOrder"});
    m_groupBar->addGroup(QString::fromLatin1(grpStock), u("Склад"));
    add(grpStock, {"ActDocs", "ActBalanse", "ActCards", "ActMaking", "ActSales", "-", "ActSructAssort", "ActCheckBrak",
                   "ActInventory"});
    m_groupBar->addGroup(QString::fromLatin1(grpAnalysis), u("Анализ ассортимента"));
    add(grpAnalysis, {"ActAnalizeSales", "ActAnalizeBalance", "ActPurchase"});
    m_groupBar->addGroup(QString::fromLatin1(grpReports), u("Отчеты"));
    m_groupBar->addGroup(QString::fromLatin1(grpMail), u("Электронная почта"));
    window(grpMail, "Почта", shell::PictureMailWindow, "TfrmEMailList", "ActLoadEMail");
    add(grpMail, {"ActRuleConfig"});
    m_groupBar->addGroup(QString::fromLatin1(grpInfo), u("Справочная информация"));
    add(grpInfo, {"ActReestrPrices", "ActBrakList", "ActViewReklama"});
    m_groupBar->addGroup(QString::fromLatin1(grpToolbar), u("Параметры"));
    add(grpToolbar, {"ActShowPriceInfo"});
    window(grpToolbar, "Настройка поставщиков", shell::PictureDistribConfig, "TfrmDistribConfig", "ActSetting");
    add(grpToolbar, {"ActOptions", "-", "ActSetting", "ActGroupToolsSetting"});
    window(grpToolbar, "Печатные формы", shell::PicturePrintForms, "TfrmStorageForms", "ActSetting");
    add(grpToolbar, {"ActDBSetting"});
}

// Empties the group and fills it anew with the price groups and then the distributors. Called when
// the bar is built and after the price group dialog. The setting of each list has to be 2, which
// is also the default, for it to appear.
void TfrmMain::BuildPriceGroupBar()
{
    const QString group = QString::fromLatin1(grpPrices);
    m_groupBar->clearGroup(group);
    const bool priceWindow = m_services.forms.contains(QStringLiteral("TFormPriceList"));
    const QString vc = QStringLiteral("VisualConfig");
    if (m_dm.getParamInt(vc, u("Прайс-листы\\Группы прайс-листов"), 2, false, true) == 2) {
        // The descending order puts a group marked 1 before those marked 0, so the main group
        // heads the list.
        auto ds = m_dm.OpenQuery(
            QStringLiteral("SELECT ID, NAME_GROUP, DEFAULT_GROUP FROM TBL_GROUP_PRICES ORDER BY DEFAULT_GROUP DESC, NAME_GROUP"));
        while (ds->next()) {
            GroupBarItem item;
            item.caption = ds->field(1).asString();
            item.tag = ds->field(0).asInt();
            item.kind = 1;
            item.icon = shell::PictureOf(QString::fromUtf8(shell::PicturePriceGroup));
            const int id = item.tag;
            if (priceWindow)
                item.onClick = [this, id] { OpenPriceGroupWindow(id); };
            item.refusal = [this] { return refusalOf(QStringLiteral("ActSelectedPrice")); };
            // A null DEFAULT_GROUP counts as not chosen. The marked item is the one that "Основной
            // прайс-лист" clicks.
            if (!ds->field(2).isNull() && ds->field(2).asInt() == 1) {
                item.selected = true;
                kit::ui::Action* selected = action(QStringLiteral("ActSelectedPrice"));
                // The command takes over the name of the main group, so menus and toolbar show
                // which list will open. A refusal text contains the caption too and has to be made
                // again with the new name.
                selected->setCaption(item.caption);
                if (selected->isForbidden())
                    selected->setForbidden(noRightHint(item.caption));
            }
            m_groupBar->addItem(group, item);
        }
    }
    // No line is drawn above the distributors when there are no groups before them.
    if (!m_groupBar->group(group)->items.isEmpty())
        m_groupBar->addSeparator(group);
    if (m_dm.getParamInt(vc, u("Прайс-листы") + QLatin1Char('\\') + u("Список поставщиков"), 2, false, true) == 2) {
        // Distributors without positions in their price list are left out. ORDER BY 2 sorts by the
        // second column, the name.
        auto ds = m_dm.OpenQuery(QStringLiteral("SELECT TD.ID, TD.NAME_DISTRIB, TD.COUNT_POSITION_IN_PRICE FROM "
                                                "TBL_DISTRIBS  TD WHERE TD.COUNT_POSITION_IN_PRICE > 0 ORDER BY 2"));
        while (ds->next()) {
            GroupBarItem item;
            item.caption = ds->field(1).asString();
            item.tag = ds->field(0).asInt();
            // Marks a distributor, as 1 marks a price group above; the tag alone would not tell
            // them apart, since both are row IDs.
            item.kind = 2;
            item.icon = shell::PictureOf(QString::fromUtf8(shell::PictureDistributorPrice));
            const int id = item.tag;
            if (priceWindow)
                item.onClick = [this, id] { OpenDistributorPriceWindow(id); };
            item.refusal = [this] { return refusalOf(QStringLiteral("ActSelectedPrice")); };
            m_groupBar->addItem(group, item);
        }
    }
    m_groupBar->refresh();
}

// Lists the built-in reports of the category "Отчеты" and, below a line, the user's enabled
// reports. If the query fails, guarded leaves the built-in part in place.
void TfrmMain::BuildReportGroup()
{
    const QString group = QString::fromLatin1(grpReports);
    m_groupBar->clearGroup(group);
    for (kit::ui::Action* a : m_actions->inCategory(u("Отчеты")))
        m_groupBar->addActionItem(group, a);
    m_groupBar->addSeparator(group);
    const bool reportWindow = m_services.forms.contains(QStringLiteral("TFormReport"));
    kit::ui::guarded(
        [&] {
            auto ds = m_dm.OpenQuery(QStringLiteral("SELECT ID, NAME FROM TBL_REPORTS WHERE ENABLE = 1 ORDER BY 2"));
            while (ds->next()) {
                GroupBarItem item;
                item.caption = ds->field(1).asString();
                item.tag = ds->field(0).asInt();
                item.icon = shell::PictureOf(QString::fromUtf8(shell::PictureUserReport));
                const int id = item.tag;
                // Without the report window the names are listed, but a click has no effect.
                if (reportWindow)
                    item.onClick = [this, id] { OpenReportWindow(id); };
                m_groupBar->addItem(group, item);
            }
        },
        this);
    m_groupBar->refresh();
}

// Shows the most used commands. countUse stores a counter per command name in the section
// "ActionExecute", and this reads the six highest.
void TfrmMain::FillFrequentActions()
{
    const QString group = QString::fromLatin1(grpUsed);
    m_groupBar->clearGroup(group);
    // The values are stored as text. The cast makes 10 rank above 9; compared as text, 9 would
    // come first.
    auto ds = m_dm.OpenQuery(QStringLiteral("SELECT FIRST 6 PARAM_NAME FROM TBL_PROG_PARAMS  P WHERE P.ITEM_NAME = "
                                            "'ActionExecute'  ORDER BY CAST(VALUE_PARAM as INTEGER) DESC"));
    while (ds->next()) {
        const QString name = ds->field(0).asString();
        kit::ui::Action* a = m_actions->find(name);
        // A stored name may belong to no present command. It is then shown as plain text without a
        // click.
        if (a) {
            m_groupBar->addActionItem(group, a);
        } else {
            GroupBarItem item;
            item.caption = name;
            m_groupBar->addItem(group, item);
        }
    }
    GroupBarGroup* g = m_groupBar->group(group);
    // Overrides the visibility set by BuildGroupBar: with no counters yet, the empty group is not
    // shown even if the user switched it on.
    g->visible = !g->items.isEmpty();
    m_groupBar->refresh();
}

// Applies the stored visibility to groups and items. In these settings 1 means hidden and 2 shown;
// a group is hidden only by 1, an item is shown only by 2. The key is the group's caption, and for
// an item the group's caption, a backslash and the item's caption.
void TfrmMain::BuildGroupBar()
{
    const QString vc = QStringLiteral("VisualConfig");
    bool usedShown = false;
    for (GroupBarGroup& g : m_groupBar->groups()) {
        if (g.name == QLatin1String(grpPrices)) {
            // The items of this group are not judged here: BuildPriceGroupBar creates them below
            // and reads the settings of its two lists itself.
            g.visible = m_dm.getParamInt(vc, g.caption, 2, false, true) != 1;
            continue;
        }
        if (g.name == QLatin1String(grpUsed)) {
            // The default is 1 here, unlike the other groups, so the frequent commands stay hidden
            // until the user asks for them.
            usedShown = m_dm.getParamInt(vc, g.caption, 1, false, true) == 2;
            g.visible = usedShown;
            continue;
        }
        // "Параметры" can't be hidden as a whole because it holds the command that brings hidden
        // groups back. Its single items still follow their own settings.
        g.visible = g.name == QLatin1String(grpToolbar) || m_dm.getParamInt(vc, g.caption, 2, false, true) != 1;
        for (GroupBarItem& item : g.items) {
            if (item.isSeparator())
                continue;
            item.visible = m_dm.getParamInt(vc, g.caption + QLatin1Char('\\') + item.shownCaption(), 2, false, true) == 2;
        }
    }
    // Filled after the loop, so that the items are not replaced while the groups are being walked
    // through, and only when the group is shown, which saves the queries.
    if (m_groupBar->group(QString::fromLatin1(grpPrices))->visible)
        kit::ui::guarded([this] { BuildPriceGroupBar(); }, this);
    if (usedShown)
        kit::ui::guarded([this] { FillFrequentActions(); }, this);
    m_groupBar->refresh();
}

// Runs before a command is executed, so a command that fails is counted too. ActCurrentZakaz with
// tag 1 is counted; ActSetting with -28 is not.
void TfrmMain::countUse(kit::ui::Action& a)
{
    if (a.tag() <= 0)
        return;
    const QString section = QStringLiteral("ActionExecute");
    // A command used for the first time reads 0 and stores 1.
    const int count = m_dm.getParamInt(section, a.name(), 0);
    m_dm.saveParam(section, a.name(), QString::number(count + 1));
}

// Carries the rights of the current user to the actions and to the parts outside the registry: the
// update menu, the save command, the group bar and the desktop. Has to be called again whenever
// rights change, as after the dialog TFormUserList.
void TfrmMain::applyRights()
{
    for (kit::ui::Action* a : m_actions->actions()) {
        const RightEntry right{a->caption(), a->tag(), a->name()};
        // An empty text lifts the ban, so the same loop grants and withdraws.
        a->setForbidden(userHasRight(m_dm, m_dm.UserID, right) ? QString() : noRightHint(a->caption()));
    }
    // The update button's drop-down belongs to "Обновить".
    const bool update = !action(QStringLiteral("ActLoadPrice"))->isForbidden();
    // These are plain menu items that the registry does not know, so the ban on "Обновить" has to
    // be passed on by hand. An item without the "available" mark reads as false and stays
    // disabled.
    QList<QAction*> items{m_updateAll, m_updatePrices, m_updateInvoices};
    items += m_reloadItems;
    for (QAction* item : items)
        if (item)
            item->setEnabled(update && item->property("available").toBool());
    // Repeated after the loop because this command also depends on whether the order has lines.
    updateSaveOrderAction();
    if (m_groupBar)
        m_groupBar->refresh();
    // Called by name: a desktop without this method, such as the plain widget used when no service
    // makes one, is simply not updated.
    if (m_desktop)
        QMetaObject::invokeMethod(m_desktop, "markForbidden");
}

// Empty means permitted. An unknown action name also gives empty, so a misspelt name would let
// everybody through.
QString TfrmMain::refusalOf(const QString& actionName) const
{
    const kit::ui::Action* a = action(actionName);
    return a ? a->forbiddenReason() : QString();
}

// For windows opened by something other than an action, which the registry therefore can't stop.
// With tell the user is shown the reason; without it the answer is silent.
bool TfrmMain::allowed(const QString& actionName, bool tell)
{
    const QString refusal = refusalOf(actionName);
    if (refusal.isEmpty())
        return true;
    if (tell)
        kit::ui::showInfo(refusal, this);
    return false;
}

// Opens the price list of a group. Groups and distributors use the same window class, so their tab
// numbers are moved apart: group 5 gets -999995, and distributor 5 gets 1000005 in
// OpenDistributorPriceWindow. Both offsets have to be kept, or one list would bring up the tab of
// the other.
void TfrmMain::OpenPriceGroupWindow(int groupId)
{
    if (!allowed(QStringLiteral("ActSelectedPrice")))
        return;
    FormArgs args;
    args.groupId = groupId;
    // FindFormTab has already activated the tab; the result is only dropped here.
    if (kit::ui::Form* f = FindFormTab(QStringLiteral("TFormPriceList"), true, groupId - 1000000))
        return (void)f;
    kit::ui::AppStartCursor cursor;
    const FormFactory factory = m_services.forms.value(QStringLiteral("TFormPriceList"));
    if (!factory)
        return;
    args.owner = this;
    kit::ui::Form* form = factory(*this, args);
    // EmbedFormInTab stores this number on the page as "imageIndex"; a distributor's window gets
    // 70.
    form->setTag(71);
    EmbedFormInTab(form, groupId - 1000000);
}

// Works like OpenPriceGroupWindow, with the distributor's ID in the arguments and the offset added
// instead of subtracted. The group ID keeps its default.
void TfrmMain::OpenDistributorPriceWindow(int distribId)
{
    if (!allowed(QStringLiteral("ActSelectedPrice")))
        return;
    if (FindFormTab(QStringLiteral("TFormPriceList"), true, distribId + 1000000))
        return;
    kit::ui::AppStartCursor cursor;
    const FormFactory factory = m_services.forms.value(QStringLiteral("TFormPriceList"));
    if (!factory)
        return;
    FormArgs args;
    args.distribId = distribId;
    args.owner = this;
    kit::ui::Form* form = factory(*this, args);
    form->setTag(70);
    EmbedFormInTab(form, distribId + 1000000);
}

// The report's ID is also the tab's number, so each report has its own tab and a second click
// returns to it.
void TfrmMain::OpenReportWindow(int reportId)
{
    FormArgs args;
    args.id = reportId;
    OpenFormInTab(QStringLiteral("TFormReport"), reportId, args, true);
}

// --- the toolbar --------------------------------------------------------------------------

void TfrmMain::BuildToolBar()
{
    // The buttons are deleted before clear, and their connections to the actions end with them.
    // Otherwise each rebuild would leave a set of hidden buttons still following the actions.
    for (QWidget* w : m_toolBarWidgets)
        delete w;
    m_toolBarWidgets.clear();
    m_toolBar->clear();
    m_toolBarItems.clear();

    // 1 puts the caption beside the picture, 2 shows the picture alone, and other values put the
    // caption under it.
    const int style = m_dm.getParamInt(QStringLiteral("Params"), QStringLiteral("ToolBarStyle"), 0);
    const bool small = m_dm.getParamBool(QStringLiteral("Params"), QStringLiteral("ToolBarIconSize"), false);
    const bool captions = style != 2;
    const int iconSize = small ? 16 : 32;
    m_toolBar->setIconSize(QSize(iconSize, iconSize));
    Qt::ToolButtonStyle buttonStyle = Qt::ToolButtonTextUnderIcon;
    if (style == 1)
        buttonStyle = Qt::ToolButtonTextBesideIcon;
    else if (style == 2)
        buttonStyle = Qt::ToolButtonIconOnly;
    m_toolBar->setToolButtonStyle(buttonStyle);

    const QString setting =
        m_dm.getParam(QStringLiteral("Params"), QStringLiteral("ToolBarBootons"), DefaultToolBarButtons);
    // The setting is a list of tags in the order of the buttons, with -1 for a dividing line.
    for (const int tag : toolBarTags(setting)) {
        if (tag == -1) {
            auto* spacer = new QFrame(m_toolBar);
            spacer->setFrameShape(QFrame::VLine);
            spacer->setFrameShadow(QFrame::Sunken);
            spacer->setFixedWidth(9);
            m_toolBar->addWidget(spacer);
            m_toolBarWidgets << spacer;
            m_toolBarItems << -1;
            continue;
        }
        // The search does not stop at the first match, so a tag shared by several commands adds a
        // button for each of them.
        for (kit::ui::Action* a : m_actions->actions()) {
            if (a->tag() != tag)
                continue;
            auto* button = new QToolButton(m_toolBar);
            button->setObjectName(QStringLiteral("tb") + a->name());
            button->setToolButtonStyle(buttonStyle);
            button->setIconSize(QSize(iconSize, iconSize));
            button->setIcon(a->icon());
            button->setText(captions ? a->caption() + QLatin1Char(' ') : QString());
            // A refusal reason goes before everything else. Otherwise the tip gives the name only
            // when the button shows no caption.
            button->setToolTip(a->isForbidden() ? a->forbiddenReason() : captions ? QString() : a->caption());
            button->setProperty("actionTag", a->tag());
            button->setEnabled(a->isEnabled());
            button->setAutoRaise(true);
            if (style == 2) {
                if (small)
                    button->setFixedSize(22, 20);
                else
                    button->setFixedSize(38, 34);
            } else if (style == 1) {
                button->setFixedHeight(small ? 22 : 34);
            } else {
                button->setFixedHeight(small ? 38 : 54);
            }
            // The handlers below belong to the button and not to the action, so they may run after
            // the action has gone; the pointer then reads null.
            QPointer<kit::ui::Action> pa = a;
            // The button is not the action's own widget and has to copy its changes by hand, for
            // example a ban set by applyRights or the new name of the main price list. With the
            // button as context, the connection ends when the toolbar is rebuilt.
            connect(a, &QAction::changed, button, [pa, button, captions] {
                if (!pa)
                    return;
                button->setEnabled(pa->isEnabled());
                button->setText(captions ? pa->caption() + QLatin1Char(' ') : QString());
                button->setToolTip(pa->isForbidden() ? pa->forbiddenReason() : captions ? QString() : pa->caption());
            });
            connect(button, &QToolButton::clicked, this, [pa] {
                if (pa)
                    pa->trigger();
            });
            // Found by caption, so the drop-down is lost if the command is renamed in kActions
            // alone. The button still runs the full update; just its arrow opens the menu.
            if (a->caption() == u("Обновить")) {
                button->setMenu(m_updateMenu);
                button->setPopupMode(QToolButton::MenuButtonPopup);
            }
            m_toolBar->addWidget(button);
            m_toolBarWidgets << button;
            // Keeps the tags as placed, with -1 for lines; toolBarItems returns this list.
            m_toolBarItems << a->tag();
        }
    }
}

QList<int> TfrmMain::toolBarItems() const
{
    return m_toolBarItems;
}

void TfrmMain::showToolBarSetting()
{
    TFormToolBarSetting dialog(*m_actions, m_dm, this);
    // The dialog works on the stored setting, and BuildToolBar reads it again, so nothing has to
    // be handed over.
    if (dialog.showModal() == kit::ui::ModalOk)
        BuildToolBar();
}

// --- the menu layout ----------------------------------------------------------------------

MenuLayout TfrmMain::defaultMenuLayout()
{
    // Turns a literal list into strings. A dash stands for a separator, which applyMenuLayout and
    // loadMenuLayoutFile both recognise.
    auto names = [](std::initializer_list<const char*> list) {
        QStringList out;
        for (const char* n : list)
            out << QString::fromLatin1(n);
        return out;
    };
    MenuLayout layout;
    layout.menus << MenuLayout::Menu{u("Файл"),
                                     names({"ActLoadPrice", "ActLoadPoints", "-", "ActSavePrice", "ActionSaveCurrOrder",
                                            "-", "ActUpdateExe", "ActUpdateBack", "-", "ActExit"})}
                 << MenuLayout::Menu{u("Вид"), names({"ActGroopTools", "ActTools", "-", "ActGroupToolsSetting"})}
                 << MenuLayout::Menu{u("Прайс-листы"), names({"ActSelectedPrice", "ActShowPriceInfo"})}
                 << MenuLayout::Menu{u("Электронная почта"), names({"ActLoadEMail", "ActRuleConfig", "ActSendEMail"})}
                 << MenuLayout::Menu{u("Заказы"),
                                     names({"ActCurrentZakaz", "ActDistribDefectura", "ActShowArhive", "-",
                                            "ActSendOrder", "ActClearCurrOrder", "ActLoadDefectura", "ActSummZakaz"})}
                 // The administrator's windows (users and rights, user reports) are in the built-in
                 // menu too: otherwise they are reached only by customising the menu first.
                 << MenuLayout::Menu{u("Сервис"), names({"ActSettingsMenu", "ActSetting", "ActDBSetting", "-", "RegInfo", "-",
                                                          "ActionUsers", "ActManagerReport"})}
                 << MenuLayout::Menu{u("Справка"), names({"ActInfoList", "RemoteDesk", "ActAbout"})};
    return layout;
}

// Rebuilds the menu bar from a layout. Names that no action has are skipped without a message; a
// stored file is therefore checked before it gets here. The actions belong to the registry and
// survive the clearing.
void TfrmMain::applyMenuLayout(const MenuLayout& layout)
{
    menuBar()->clear();
    for (const MenuLayout::Menu& m : layout.menus) {
        QMenu* menu = menuBar()->addMenu(m.caption);
        // A disabled command says why when the pointer rests on it (no right, not built).
        menu->setToolTipsVisible(true);
        for (const QString& name : m.items) {
            if (name == QLatin1String("-"))
                menu->addSeparator();
            else if (kit::ui::Action* a = m_actions->find(name))
                menu->addAction(a);
        }
    }
    // The constructor passes m_menuLayout itself, and the assignment then leaves it as it is.
    // saveMenuLayout writes what is kept here.
    m_menuLayout = layout;
}

QString TfrmMain::menuLayoutPath() const
{
    return QDir(m_dm.programDir()).filePath(QStringLiteral("toolbars.bin"));
}

void TfrmMain::loadMenuLayoutFile()
{
    // A missing, empty or unreadable file leaves the built-in layout.
    QFile file(menuLayoutPath());
    if (!file.exists() || file.size() == 0 || !file.open(QIODevice::ReadOnly))
        return;
    // Empty when the bytes can't be read as a layout; the menu in force then stays.
    const std::optional<MenuLayout> layout = decodeMenuLayout(file.readAll());
    if (!layout)
        return;
    // One unknown command rejects the whole file, before anything has been applied. Otherwise the
    // user would get a menu with gaps.
    for (const MenuLayout::Menu& m : layout->menus)
        for (const QString& name : m.items)
            if (name != QLatin1String("-") && !m_actions->find(name))
                return;
    applyMenuLayout(*layout);
}

// Writes to a temporary file that replaces the old one at commit, so a failure halfway leaves the
// previous layout intact. Errors are thrown, and the caller has to be ready for them.
void TfrmMain::saveMenuLayout()
{
    QSaveFile file(menuLayoutPath());
    if (!file.open(QIODevice::WriteOnly))
        throw std::runtime_error(QStringLiteral("Не удалось записать файл %1").arg(menuLayoutPath()).toStdString());
    file.write(encodeMenuLayout(m_menuLayout));
    // An error during write shows up here too, which is why the result of write is not tested.
    if (!file.commit())
        throw std::runtime_error(QStringLiteral("Не удалось записать файл %1").arg(menuLayoutPath()).toStdString());
}

// --- tabs ---------------------------------------------------------------------------------

QString TfrmMain::formClassName(const QObject* form)
{
    // Takes the class from Qt's meta object and drops the namespace: ordering::TfrmX gives TfrmX,
    // the form used as key in the factories. A window class without Q_OBJECT would report the name
    // of its base class and not be found again.
    const QString name = QString::fromLatin1(form->metaObject()->className());
    const qsizetype sep = name.lastIndexOf(QLatin1String("::"));
    return sep < 0 ? name : name.mid(sep + 2);
}

// Gives 0 for a tab without a number, the desktop among them. Since 0 is also a valid number for
// windows, searches start at tab 1.
int TfrmMain::tabTag(int index) const
{
    return PageControlForms->tabBar()->tabData(index).toInt();
}

// Returns null for the desktop and for an index out of range, so callers can pass what the tab bar
// gives them. It relies on the nesting made by EmbedFormInTab: page, scroll area, form.
kit::ui::Form* TfrmMain::tabForm(int index) const
{
    if (index <= 0 || index >= PageControlForms->count())
        return nullptr;
    QWidget* page = PageControlForms->widget(index);
    auto* scroll = page ? page->findChild<QScrollArea*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
    return scroll ? qobject_cast<kit::ui::Form*>(scroll->widget()) : nullptr;
}

// Puts a form into a new tab and makes it current. The form becomes a child of the page through
// the scroll area, so deleting the page in CloseTab deletes the form. Callers have to look for an
// existing tab first; no check is made here.
void TfrmMain::EmbedFormInTab(kit::ui::Form* form, int tag)
{
    auto* page = new QWidget(PageControlForms);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    // A window never squeezed below what its controls need: on a small screen (800x600) the tab
    // scrolls instead of clipping buttons and letting figures overlap.
    auto* scroll = new QScrollArea(page);
    scroll->setObjectName(QStringLiteral("tabScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    // Qt::Widget turns the form from a window of its own into a child. Changing the parent also
    // hides it, hence the show() further down.
    form->setParent(page, Qt::Widget);
    scroll->setWidget(form);
    layout->addWidget(scroll);
    // The title is read once. OpenInvoice uses this to give the tab another title than the form.
    const int index = PageControlForms->addTab(page, form->caption());
    // Set before the tab becomes current, so code reacting to the change already finds the number.
    PageControlForms->tabBar()->setTabData(index, tag);
    page->setProperty("imageIndex", form->tag());
    page->setPalette(form->palette());
    form->show();
    PageControlForms->setCurrentIndex(index);
}

// Finds an open window by class and number; both have to match. Without activate the form is left
// untouched, which suits callers that only want to tell it something.
kit::ui::Form* TfrmMain::FindFormTab(const QString& className, bool activate, int tag)
{
    for (int i = 1; i < PageControlForms->count(); ++i) {
        kit::ui::Form* form = tabForm(i);
        if (!form || formClassName(form) != className || tabTag(i) != tag)
            continue;
        if (activate) {
            form->show();
            PageControlForms->setCurrentIndex(i);
            // show() does nothing on a form that is already shown, so its show handler is run
            // explicitly to give it the chance to renew its contents.
            form->runShowHandler();
        }
        return form;
    }
    return nullptr;
}

int TfrmMain::CountFormTabs(const QString& className) const
{
    int n = 0;
    for (int i = 1; i < PageControlForms->count(); ++i)
        if (kit::ui::Form* form = tabForm(i); form && formClassName(form) == className)
            ++n;
    return n;
}

// The common way to open a window: an existing tab with this class and number is brought forward,
// otherwise the factory makes a new form. Returns null when there is no factory or it makes
// nothing. For an existing tab args are ignored, so the caller has to pass new values to the form
// itself.
kit::ui::Form* TfrmMain::OpenFormInTab(const QString& className, int tag, FormArgs args, bool ownedByMain)
{
    kit::ui::AppStartCursor cursor;
    if (kit::ui::Form* form = FindFormTab(className, true, tag))
        return form;
    const FormFactory factory = m_services.forms.value(className);
    if (!factory)
        return nullptr;
    // Replaces whatever owner the caller put into args; ownedByMain alone decides.
    args.owner = ownedByMain ? this : nullptr;
    kit::ui::Form* form = factory(*this, args);
    if (!form)
        return nullptr;
    EmbedFormInTab(form, tag);
    return form;
}

// Opens a document by its ID, or a new one with ID 0. It differs from OpenFormInTab in two points:
// documentTab also finds a document that was created in its tab, and the tab can carry another
// title than the form.
kit::ui::Form* TfrmMain::OpenInvoice(int id, const QString& caption, bool incoming)
{
    const QString cls = incoming ? QStringLiteral("TFormInvoice") : QStringLiteral("TfrmRashodNaklad");
    kit::ui::AppStartCursor cursor;
    if (const int i = documentTab(cls, id); i > 0) {
        kit::ui::Form* form = tabForm(i);
        form->show();
        PageControlForms->setCurrentIndex(i);
        form->runShowHandler();
        return form;
    }
    const FormFactory factory = m_services.forms.value(cls);
    if (!factory)
        return nullptr;
    FormArgs args;
    args.id = id;
    args.owner = this;
    kit::ui::Form* form = factory(*this, args);
    if (!form)
        return nullptr;
    // The form wears the given caption just while EmbedFormInTab reads it, then gets its own back.
    const QString own = form->caption();
    form->setCaption(caption);
    EmbedFormInTab(form, id);
    form->setCaption(own);
    // From now on a caption the document gives itself (a new document saved under its number)
    // is the tab's title too.
    connect(form, &QWidget::windowTitleChanged, form, [this, form](const QString& title) {
        for (int i = 1; i < PageControlForms->count(); ++i)
            if (tabForm(i) == form)
                PageControlForms->setTabText(i, title);
    });
    return form;
}

// Answers whether the document is not open any more: true when it had no tab or the tab was
// closed, false when the form refused. An ID of 0 or less counts as having no tab.
bool TfrmMain::CloseInvoice(int id, bool incoming)
{
    const QString cls = incoming ? QStringLiteral("TFormInvoice") : QStringLiteral("TfrmRashodNaklad");
    const int i = id > 0 ? documentTab(cls, id) : -1;
    return i <= 0 || CloseTab(i);
}

int TfrmMain::documentTab(const QString& cls, int id) const
{
    // A document's window is the tab opened for its id, or a "new document" tab (opened with id 0)
    // where the document was made and saved: a second window on it would write over what the
    // first one shows.
    for (int i = 1; i < PageControlForms->count(); ++i) {
        kit::ui::Form* form = tabForm(i);
        // A document made in a new tab and saved as 57 has tab number 0 and the property
        // "documentId" 57, and the second test finds it. id > 0 is needed there because a form
        // without the property reads as 0.
        if (form && formClassName(form) == cls
            && (tabTag(i) == id || (id > 0 && form->property("documentId").toLongLong() == id)))
            return i;
    }
    return -1;
}

// Returns false for the desktop and when the form refuses, for example because of unsaved work.
// Nothing has been changed by then.
bool TfrmMain::CloseTab(int index)
{
    kit::ui::AppStartCursor cursor;
    kit::ui::Form* form = tabForm(index);
    if (!form)
        return false;
    if (!form->canClose())
        return false;
    // Fetched before removeTab, which takes the page out without deleting it and shifts the
    // following indexes. Deleting the page afterwards also frees the form.
    QWidget* page = PageControlForms->widget(index);
    form->hide();
    PageControlForms->removeTab(index);
    delete page;
    return true;
}

// Closes the tabs one by one and stops at the first that refuses. That tab is current then, so the
// user sees what holds the program open; the tabs closed before it stay closed.
bool TfrmMain::CloseAllTabs()
{
    if (PageControlForms->count() > 1)
        PageControlForms->setCurrentIndex(PageControlForms->count() - 1);
    while (PageControlForms->count() > 1) {
        int index = PageControlForms->currentIndex();
        // Closing can make the desktop current while other tabs remain; the last one is taken
        // next.
        if (index <= 0) {
            index = PageControlForms->count() - 1;
            PageControlForms->setCurrentIndex(index);
        }
        const int before = PageControlForms->count();
        CloseTab(index);
        // The count is compared to notice a refusal. Without this the loop would ask the same form
        // for ever.
        if (PageControlForms->count() == before)
            return false;
    }
    return true;
}

void TfrmMain::updateCloseButtons()
{
    // Only the active tab offers its close button; the desktop tab never does.
    for (int i = 1; i < PageControlForms->count(); ++i)
        if (QWidget* button = PageControlForms->tabBar()->tabButton(i, QTabBar::RightSide))
            button->setVisible(i == PageControlForms->currentIndex());
}

void TfrmMain::showTabMenu(const QPoint& globalPos, int index)
{
    QMenu menu(this);
    QAction* close = menu.addAction(u("Закрыть"));
    QAction* closeAll = menu.addAction(u("Закрыть все окна"));
    menu.addAction(u("Закрыть все кроме этого"))->setEnabled(false);
    // Null when the menu is dismissed, which matches neither branch.
    QAction* chosen = menu.exec(globalPos);
    if (chosen == close)
        kit::ui::guarded([&] { CloseTab(index); }, this);
    else if (chosen == closeAll)
        kit::ui::guarded([&] { CloseAllTabs(); }, this);
}

// --- progress protocol and status line ----------------------------------------------------

void TfrmMain::LogProgress(const QString& rawText, int kind, int total, int position)
{
    // Every row and status reads in Russian, whatever error text a step put into it.
    const QString text = core::PersonText(rawText);
    // Messages other than a new row refer to the last row, so a step has to write its row before
    // it reports on itself.
    const int count = m_protocol->topLevelItemCount();
    QTreeWidgetItem* last = count > 0 ? m_protocol->topLevelItem(count - 1) : nullptr;
    // Row states (user data of the status column): 0 running, 1 done, 2 failed, 3 the steps
    // that are not part of this version (one neutral row for all of them).
    const auto state = [](const QTreeWidgetItem* row) { return row ? row->data(1, Qt::UserRole).toInt() : -1; };
    const QString notBuiltSuffix = QStringLiteral(": недоступно в этой версии программы");
    switch (kind) {
    case lpNewRow: {
        // Steps of the update report a missing feature by this ending, so the wording is part of
        // the agreement between them and this method. The ending is cut off and the name goes into
        // the shared row.
        if (text.endsWith(notBuiltSuffix)) {
            const QString step = text.left(text.size() - notBuiltSuffix.size());
            // Joined only to a neutral row directly above: "A" followed by "B" gives one row "A,
            // B". After an ordinary row a new neutral one is begun.
            if (state(last) == 3) {
                last->setText(0, last->text(0) + QStringLiteral(", ") + step);
            } else {
                last = new QTreeWidgetItem(m_protocol,
                                           QStringList{u("Недоступно в этой версии программы: ") + step, u("пропущено")});
                last->setIcon(1, dot(QColor(190, 190, 190)));
                last->setData(1, Qt::UserRole, 3);
            }
            break;
        }
        last = new QTreeWidgetItem(m_protocol, QStringList{text, QString()});
        last->setData(1, Qt::UserRole, 0);
        break;
    }
    case lpDone:
        // A failed step is never marked done, nor the neutral row.
        if (last && (state(last) == 2 || state(last) == 3))
            break;
        if (last) {
            last->setText(1, text.isEmpty() ? u("Выполнено") : text);
            last->setIcon(1, dot(QColor(60, 170, 60)));
            last->setData(1, Qt::UserRole, 1);
            ProgressBar->setValue(0);
        }
        break;
    case lpFailed:
        // With a text the neutral row is turned into a failure after all, so a real error is not
        // swallowed.
        if (last && state(last) == 3 && text.isEmpty())
            break;   // a step that is not built has not failed
        // Also overrides a row that was already marked done, the reverse of which is refused
        // above.
        if (last) {
            last->setText(1, text.isEmpty() ? u("Ошибка") : text);
            last->setIcon(1, dot(QColor(220, 60, 40)));
            last->setData(1, Qt::UserRole, 2);
        }
        break;
    case lpCounter:
        // Counters belong to the running step: a finished row keeps its status.
        if (last && state(last) == 0)
            last->setText(1, total <= 0 ? text : QStringLiteral(" %1 из %2").arg(position).arg(total));
        break;
    case lpRename:
        if (last && state(last) != 3)
            last->setText(0, text);
        break;
    default:
        break;
    }
    if (last)
        m_protocol->scrollToItem(last);
    // Keeps the window painted and the cancel button working during a long step. It also lets
    // timers and other events run in the middle of that step, one reason why ShowProgressPanel
    // switches menu and toolbar off.
    QCoreApplication::processEvents();
}

// Gives the rows in state 2 as "step: status". They remain readable after the panel is hidden,
// until ShowProgressPanel clears the list.
QStringList TfrmMain::failedProtocolRows() const
{
    QStringList rows;
    for (int i = 0; i < m_protocol->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* row = m_protocol->topLevelItem(i);
        if (row->data(1, Qt::UserRole).toInt() == 2)
            rows << row->text(0) + QStringLiteral(": ") + row->text(1);
    }
    return rows;
}

int TfrmMain::protocolRowCount() const
{
    return m_protocol->topLevelItemCount();
}

QString TfrmMain::protocolAction(int row) const
{
    // The row must exist: topLevelItem gives null for a wrong number, and neither this method nor
    // its neighbours test for it. protocolRowCount gives the bound.
    return m_protocol->topLevelItem(row)->text(0);
}

QString TfrmMain::protocolStatus(int row) const
{
    return m_protocol->topLevelItem(row)->text(1);
}

// Returns the state of the row as a number from 0 to 3, as listed in LogProgress, not an image.
int TfrmMain::protocolPicture(int row) const
{
    return m_protocol->topLevelItem(row)->data(1, Qt::UserRole).toInt();
}

// Sets the message and may add a line to the status protocol. A null protocolLine adds nothing,
// while an empty but not null one adds an empty line, so callers wanting no entry must pass
// QString().
void TfrmMain::SetStatus(const QString& text, const QString& protocolLine)
{
    m_status[0]->setText(text);
    if (!protocolLine.isNull()) {
        m_statusProtocol << (TestMode ? QTime::currentTime().toString(QStringLiteral("hh:mm:ss")) + QStringLiteral(" : ")
                                            + protocolLine
                                      : protocolLine);
    }
    // An empty status stays empty: the program has no help for F1 to open, so the status line
    // promises none.
    repaint();
    // Shows the text at once even inside a long operation. As in LogProgress, other events may be
    // handled before the call returns.
    QCoreApplication::processEvents();
}

QString TfrmMain::statusText() const
{
    return m_status[0]->text();
}

QString TfrmMain::orderSumText() const
{
    return m_status[4]->text();
}

// Covers the working page and starts an empty protocol, so calling it again during a run loses the
// rows so far; the mail command asks progressPanelShown before it decides to hide. Every call
// needs a HideProgressPanel, also after an error, or menu and toolbar stay disabled.
void TfrmMain::ShowProgressPanel()
{
    m_protocol->clear();
    menuBar()->setEnabled(false);
    m_toolBar->setEnabled(false);
    // The picture takes 2.7 quarters of the window's height: 800 pixels give 540. resizeEvent
    // repeats the sum.
    m_advert->setFixedHeight(static_cast<int>(height() / 4.0 * 2.7));
    m_stack->setCurrentWidget(m_progressPanel);
    if (m_services.showNextAdvert) {
        const int seconds = m_services.showNextAdvert(*m_advert);
        m_timerSplash->start((seconds > 0 ? seconds : 3) * 1000);
    }
}

// The rows are kept, because showExchangeProtocol and failedProtocolRows read them afterwards.
void TfrmMain::HideProgressPanel()
{
    m_stack->setCurrentWidget(m_mainPanel);
    menuBar()->setEnabled(true);
    m_timerSplash->stop();
    m_toolBar->setEnabled(true);
}

// Shows or hides the cancel button and drops an earlier request both ways, so a click from the
// last run can't stop the next one. A running step has to look at the flag before it switches the
// offer off.
void TfrmMain::OfferCancel(bool on)
{
    m_cancelRequested = false;
    m_cancelButton->setEnabled(on);
    m_cancelButton->setVisible(on);
}

bool TfrmMain::progressPanelShown() const
{
    return m_stack->currentWidget() == m_progressPanel;
}

// --- message boxes ------------------------------------------------------------------------

void TfrmMain::ShowInfo(const QString& text)
{
    kit::ui::showInfo(text, this);
}

bool TfrmMain::AskYesNo(const QString& text)
{
    return kit::ui::askYesNo(text, this);
}

void TfrmMain::ShowActionNotice(const QString&, const QString&, const QString&, const QString&)
{
}

void TfrmMain::RemoveActionNotices(const QString&)
{
}

// --- database activity --------------------------------------------------------------------

void TfrmMain::SetDbActivity(int kind)
{
    // 1 is writing and 2 reading; everything else counts as idle.
    const int state = kind == 1 ? 1 : kind == 2 ? 2 : 0;
    // Nothing is drawn while the window is hidden, and an unchanged state does not restart the
    // timer.
    if (state == m_dbState || !isVisible())
        return;
    // Work is drawn at once, idle only by the timer. A read of 5 ms turns the picture green, the
    // idle that follows just restarts the 200 ms, and then it turns grey; drawn directly, the
    // green would hardly be seen.
    if (state != 0)
        drawDbState(state);
    m_dbState = state;
    TimerDBState->start();
}

// m_dbShown is what the picture shows, m_dbState what was reported last; the two differ while the
// timer runs.
void TfrmMain::drawDbState(int state)
{
    m_dbShown = state;
    if (m_dbPicture)
        m_dbPicture->setPixmap(dbStateIcon(state).pixmap(16, 16));
}

// --- caption, desktop ---------------------------------------------------------------------

QString TfrmMain::BuildCaption()
{
    // Title, pharmacy and the time of the last exchange, each only when there is one: before the
    // first exchange the caption must not end in a dangling dash.
    QStringList parts{kit::ui::applicationTitle()};
    for (const QString& part : {m_settings->nameApt().trimmed(),
                                m_dm.getParam(QStringLiteral("Params"), QStringLiteral("Last_Connected_Time"), QString())
                                    .trimmed()})
        if (!part.isEmpty() && part != QLatin1String("-"))
            parts << part;
    return parts.join(QStringLiteral(". "));
}

// Makes the desktop at the first call and reuses it later, so a call after the settings window
// closes renews the caption without losing the desktop's state.
void TfrmMain::BuildDesktop()
{
    QWidget* page = PageControlForms->widget(0);
    if (!m_desktop) {
        // Without the service an empty widget takes the place, so m_desktop is never null after
        // the first call.
        m_desktop = m_services.createDesktop ? m_services.createDesktop(*this) : new QWidget;
        m_desktop->setObjectName(QStringLiteral("Desktop"));
        m_desktop->setWindowFlags(Qt::Widget);
        m_desktop->setParent(page);
        page->layout()->addWidget(m_desktop);
    }
    m_desktop->show();
    // Until the window shows its program caption (at its first showing) it reads "Выбор режима
    // работы"; a rebuild afterwards (the settings window closed) keeps the program caption,
    // with the pharmacy name as the settings now give it.
    setWindowTitle(isVisible() ? BuildCaption() : u("Выбор режима работы"));
    PageControlForms->setTabText(0, u("Рабочий стол"));
}

// --- tray ---------------------------------------------------------------------------------

void TfrmMain::updateTray()
{
    m_tray->setVisible(m_settings->trayIconAlways());
}

// Switches between the window and the tray. updateTray first gives the icon the state from the
// settings; when the window is hidden, the icon is shown regardless, as it is then the way back.
void TfrmMain::N6Click()
{
    updateTray();
    if (isVisible()) {
        hide();
        m_tray->show();
    } else {
        showMaximized();
        kit::ui::Action* selected = action(QStringLiteral("ActSelectedPrice"));
        // Coming back from the tray leads to the main price list, provided the command is enabled
        // for this user.
        if (selected->isEnabled())
            selected->execute();
        raise();
        activateWindow();
    }
}

// --- commands -----------------------------------------------------------------------------

void TfrmMain::runModalForm(const QString& className, const std::function<void(int)>& after)
{
    // An unregistered class ends here without a message, and after is not called.
    const FormFactory factory = m_services.forms.value(className);
    if (!factory)
        return;
    FormArgs args;
    args.owner = this;
    std::unique_ptr<kit::ui::Form> form;
    {
        // The inner block ends the busy cursor before the dialog appears; it covers only the
        // making of the form.
        kit::ui::AppStartCursor cursor;
        form.reset(factory(*this, args));
    }
    if (!form)
        return;
    const int result = form->showModal();
    // Called for every result, so after has to look at the number if "Отмена" matters to it. The
    // form still exists at this moment and is deleted on return.
    if (after)
        after(result);
}

void TfrmMain::showAbout()
{
    AboutInfo info;
    info.programVersion = m_dm.ProgramVersion;
    info.baseVersion = QString::number(m_dm.GetDBVersion());
    info.lastUpdate = m_dm.getParam(QStringLiteral("Params"), QStringLiteral("Last_Connected_Time"), QStringLiteral("-"));
    TFormAbout about(info, this);
    about.showModal();
}

void TfrmMain::showSettings()
{
    // The same window object is shown each time; it was made and loaded in the constructor.
    kit::ui::runModal(*m_config);
}

void TfrmMain::showVisualConfig()
{
    TFormVisualConfig dialog(*m_groupBar, m_dm, this);
    int result = kit::ui::ModalCancel;
    {
        // The block holds just for the dialog and is gone before the group bar is rebuilt.
        kit::ui::BlockModal block(&dialog);
        result = dialog.showModal();
    }
    if (result == kit::ui::ModalOk)
        BuildGroupBar();
}

void TfrmMain::showExchangeProtocol()
{
    // The rows of the last exchange as the progress panel showed them (failures in red), then
    // the lines of the connection log: what the user needs to see why something failed.
    kit::ui::Form dialog(this);
    dialog.setCaption(u("Протокол обмена"));
    dialog.resize(760, 520);
    auto* layout = new QVBoxLayout(&dialog);
    auto* rows = new QTreeWidget(&dialog);
    rows->setObjectName(QStringLiteral("ProtocolRows"));
    rows->setRootIsDecorated(false);
    rows->setColumnCount(2);
    rows->setHeaderLabels({u("Действие"), u("Статус")});
    rows->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    rows->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    rows->header()->setStretchLastSection(false);
    // An item belongs to one tree, so copies go into the dialog and the progress panel keeps its
    // own rows.
    for (int i = 0; i < m_protocol->topLevelItemCount(); ++i)
        rows->addTopLevelItem(m_protocol->topLevelItem(i)->clone());
    if (rows->topLevelItemCount() == 0)
        rows->addTopLevelItem(new QTreeWidgetItem(QStringList{u("Обмена с сервером в этом сеансе не было")}));
    layout->addWidget(rows, 1);
    auto* log = new QPlainTextEdit(&dialog);
    log->setObjectName(QStringLiteral("ConnectionLog"));
    log->setReadOnly(true);
    // A snapshot: lines logged while the dialog is open do not appear in it.
    log->setPlainText(ConnectionLog::instance().lines().join(u'\n'));
    layout->addWidget(log, 1);
    auto* close = new QPushButton(u("Закрыть"), &dialog);
    connect(close, &QPushButton::clicked, &dialog, &QDialog::reject);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(close);
    layout->addLayout(buttons);
    dialog.showModal();
}

void TfrmMain::showMenuSetting()
{
    TFormMenuSetting dialog(*m_actions, m_menuLayout, this);
    if (dialog.showModal() == kit::ui::ModalOk)
        applyMenuLayout(dialog.layout());
    // Saved after "Отмена" too; the file then receives the layout in force. A write error is
    // thrown to the caller of the command.
    saveMenuLayout();
}

// Fetches the list of points and shows it. The panel is hidden on both ways out, since otherwise
// menu and toolbar would stay disabled after an error.
void TfrmMain::loadPoints()
{
    QStringList listing;
    ShowProgressPanel();
    try {
        const std::optional<QByteArray> reply = m_services.fetchPointCodes();
        // An empty reply means there is nothing to list; the user then sees no message.
        if (reply) {
            // Called back by the listing for a distributor code, to put the name known to the
            // local database beside it.
            listing = pointCodesListing(*reply, [this](const QString& code) {
                return m_dm.QueryValue(QStringLiteral("SELECT FIRST 1 NAME_DISTRIB FROM TBL_DISTRIBS WHERE DISTRIB_CODE = :CODE"),
                                       {{QStringLiteral("CODE"), code}})
                    .asString();
            });
            for (const QString& line : listing)
                SetStatus(QString(), line);
        }
    } catch (...) {
        HideProgressPanel();
        throw;
    }
    HideProgressPanel();
    // The panel with the protocol is gone now: the listing is shown to the user here.
    if (!listing.isEmpty())
        ShowInfo(listing.join(QLatin1Char('\n')));
}

// Asks for a sheet and opens it. Its number is also the tab's number, so each sheet has one tab
// and can be open beside others.
void TfrmMain::openInventory()
{
    const std::optional<int> sheet = m_services.chooseInventorySheet(*this);
    if (!sheet)
        return;
    FormArgs args;
    args.id = *sheet;
    OpenFormInTab(QStringLiteral("TfrmInventarization"), *sheet, args, false);
}

void TfrmMain::cleanUpMail()
{
    // Received mail older than the setting moves to the recycle bin; mail in the bin older than
    // the other setting is deleted. An empty or unreadable setting means its default.
    const int toBin = daysSetting(m_settings->value(QStringLiteral("Params"), QStringLiteral("MoveToRecycled")), 10);
    const int fromBin = daysSetting(m_settings->value(QStringLiteral("Params"), QStringLiteral("MoveFromRecycled")), 30);
    // Folder 1 goes to folder 4, and parked letters are left alone. The comparison is strict: with
    // 10 days a letter exactly 10 days old stays.
    m_dm.ExecSQL(QStringLiteral("update tbl_eml_list set eml_folder=4 where eml_park_flag=0 and eml_folder=1 and "
                                "DATEDIFF(day, eml_saved, current_timestamp)> :DAYS"),
                 {{QStringLiteral("DAYS"), toBin}});
    // Age counts from eml_saved and not from the move to the bin. With the defaults, a letter
    // saved 40 days ago is moved by the first statement and deleted by this one in the same pass.
    m_dm.ExecSQL(QStringLiteral("delete from tbl_eml_list where eml_park_flag=0 and eml_folder=4 and "
                                "DATEDIFF(day, eml_saved, current_timestamp)> :DAYS"),
                 {{QStringLiteral("DAYS"), fromBin}});
}

// --- events -------------------------------------------------------------------------------

void TfrmMain::closeEvent(QCloseEvent* event)
{
    // A window that refuses to close keeps the program open, so no unsaved edit is lost.
    if (!CloseAllTabs()) {
        // Nothing has been saved or cleaned up yet, so the program goes on as before, apart from
        // the tabs already closed.
        event->ignore();
        return;
    }
    // Tidying up and storing shortcuts run under guarded, so an error there can't keep the program
    // from closing.
    if (m_dm.connected())
        kit::ui::guarded([this] { cleanUpMail(); }, this);
    if (m_services.saveShortcuts)
        kit::ui::guarded([this] { m_services.saveShortcuts(*this); }, this);
    // Stored before the tray is considered, so the state of the bars is kept also when the window
    // only hides. The constructor reads both keys.
    m_dm.saveParam(QStringLiteral("VisualConfig"), QStringLiteral("ToolBar"),
                   m_toolBar->isHidden() ? QStringLiteral("0") : QStringLiteral("1"), true);
    m_dm.saveParam(QStringLiteral("VisualConfig"), QStringLiteral("CategoryHotSpot"),
                   m_groupBar->isCollapsed() ? QStringLiteral("0") : QStringLiteral("1"), true);
    // The close button hides the window when the setting asks for it. "Выход" passes by through
    // m_exiting, and so does a close of a window that is already hidden. The tabs have been closed
    // by now in either case.
    if (m_settings->minimizeToTray() && isVisible() && !m_exiting) {
        hide();
        m_tray->show();
        event->ignore();
        return;
    }
    hide();
    m_tray->hide();
    // Leaves the shared block, so that the handle is not offered after this window has gone.
    if (m_sharedMemory.isAttached())
        m_sharedMemory.detach();
    event->accept();
    // Asked for explicitly, because a hidden window and other windows may leave Qt without the
    // signal that the last one was closed.
    QCoreApplication::quit();
}

void TfrmMain::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    updateTray();
    // Replaces the provisional title that BuildDesktop sets while the window is not visible.
    setWindowTitle(BuildCaption());
}

void TfrmMain::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    m_advert->setFixedHeight(static_cast<int>(height() / 4.0 * 2.7));
}

void TfrmMain::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    // Such events can arrive while the constructor is still running, before m_settings exists;
    // hence the test for null.
    if (event->type() == QEvent::WindowStateChange && isMinimized() && m_settings && m_settings->minimizeToTray()) {
        // Hiding waits for the event loop, so the window is not hidden in the middle of its own
        // change of state.
        QTimer::singleShot(0, this, [this] {
            hide();
            m_tray->show();
        });
    }
}

// Serves two kinds of registration: the application's, which brings every event of the program,
// and the ones on the tab bar, the menu bar and the database picture. It runs very often, so the
// tests have to stay cheap. True swallows the event; activity and drag tracking only look on.
bool TfrmMain::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyRelease) {
        auto* w = qobject_cast<QWidget*>(watched);
        // Keys typed in a dialog or another window do not count, as its window() is not this one.
        if (w && w->window() == this)
            emit userActive();
    } else if ((event->type() == QEvent::MouseMove || event->type() == QEvent::MouseButtonRelease) && watched == this) {
        emit userActive();
    }
    if (watched == PageControlForms->tabBar() && event->type() == QEvent::MouseButtonPress) {
        auto* me = static_cast<QMouseEvent*>(event);
        if (me->button() == Qt::RightButton) {
            const int index = PageControlForms->tabBar()->tabAt(me->position().toPoint());
            // 0 is the desktop and -1 the empty part of the bar; neither has a menu.
            if (index > 0) {
                showTabMenu(me->globalPosition().toPoint(), index);
                return true;
            }
        }
    } else if (watched == menuBar() && event->type() == QEvent::MouseButtonRelease) {
        auto* me = static_cast<QMouseEvent*>(event);
        if (me->button() == Qt::RightButton) {
            QMenu menu(this);
            // The registry's own action, so the entry shows the same mark as in the menu "Вид".
            menu.addAction(action(QStringLiteral("ActTools")));
            QAction* setting = menu.addAction(u("Настройка..."));
            connect(setting, &QAction::triggered, this, [this] { kit::ui::guarded([this] { showToolBarSetting(); }, this); });
            menu.exec(pos() + me->position().toPoint() + QPoint(3, 30));
            return true;
        }
    } else if (watched == m_dbPicture && event->type() == QEvent::MouseButtonDblClick) {
        kit::ui::Action* db = action(QStringLiteral("ActDBSetting"));
        // Respects rights and a missing handler: the double click does no more than the menu
        // command would.
        if (db->isEnabled())
            db->trigger();
        return true;
    } else if (event->type() == QEvent::MouseButtonPress && m_groupBar
               && qobject_cast<QWidget*>(watched) && m_groupBar->isAncestorOf(static_cast<QWidget*>(watched))) {
        // Remembers which item of the group bar was pressed, by the number its widget carries. A
        // press on another part of the bar gives -1. The event is passed on, so the click still
        // works.
        DragItemIndex = watched->property("groupBarIndex").isValid() ? watched->property("groupBarIndex").toInt() : -1;
    }
    return QMainWindow::eventFilter(watched, event);
}
