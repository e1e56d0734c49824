// The main window: the one top-level window of normal work.
//
// It hosts every other window in a tab of its own (identified by the window's class name and
// an integer tab tag), runs the commands of its action registry from the menu, the toolbar and
// the group bar, and offers the services of long operations: the progress protocol, the status
// line, the progress panel that takes over the working area during an exchange, the database
// activity picture and two message boxes.
//
// Windows of other modules reach the main window through the form registry below: a module
// registers a factory under its window's class name, and the actions and group-bar items that
// open that window work from then on. An action whose window is not registered stays disabled.
#pragma once

#include "shell/MainFormLogic.h"
#include "core/UnitDM.h"
#include "backoffice/BackOfficeLinks.h"
#include "exchange/ServerAddress.h"
#include "kit/ui/actions.h"
#include "kit/ui/form.h"

#include <QHash>
#include <QMainWindow>
#include <QPointer>
#include <QSharedMemory>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

// The file name of the remote-help tool that "Удаленная помощь" starts from the program folder.
QString RemoteHelpToolName();

class QLabel;
class QMenu;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QSplitter;
class QSystemTrayIcon;
class QTabWidget;
class QTimer;
class QToolBar;
class QTreeWidget;
class ProgramSettings;
class TDM;
class TfrmConfig;
class TGroupBar;
class TfrmMain;
class IPointsTable;
class IPointCodeSource;
class IPointCodePicker;
class TmdConnect;
class FullUpdateLauncher;

// Kinds of LogProgress.
enum ProgressKind : int {
    lpNewRow = 0,     // append a row
    lpDone = 1,       // the last row is done ("Выполнено")
    lpFailed = 2,     // the last row failed ("Ошибка")
    lpCounter = 3,    // the last row shows " position из total" (or the text when total <= 0)
    lpRename = 4,     // the last row's step text changes
};

// What a window is created with. `id` identifies what the window shows (a document id, a
// report id, a sheet id; 0 when it has none); the price-list window takes a group id or a
// distributor id; `owner` is the main window or null.
struct FormArgs {
    int id = 0;
    int groupId = 0;
    int distribId = 0;
    QWidget* owner = nullptr;
};

// Creates a window of one class.
using FormFactory = std::function<kit::ui::Form*(TfrmMain& main, const FormArgs& args)>;

// What the user chose in the clearing options of the current order.
struct ClearOrderChoice {
    enum Mode { Whole, Duplicates, Distributors } mode = Whole;
    QStringList distribCodes;   // the ticked distributors (Distributors)
};

// What other modules give the main window. Set before the main window is created.
struct MainWindowServices {
    // Window classes by class name ("TFormPriceList", "TFormUserList", ...).
    QHash<QString, FormFactory> forms;
    // "Загрузить список торговых точек": connects (showing the message when that fails), fetches
    // the reply of the operation "point_codes" and disconnects. Nothing when the connection
    // failed. Errors are thrown.
    std::function<std::optional<QByteArray>()> fetchPointCodes;
    // "Инвентаризация": the modal list of inventory sheets; the id of the sheet chosen with
    // OK, nothing otherwise. The sheet's window is the form class "TfrmInventarization",
    // created with that id (the factory opens the sheet in it).
    std::function<std::optional<int>(TfrmMain& main)> chooseInventorySheet;
    // Shows the next advertising picture in the label and returns its display time in seconds
    // (0: 3 s).
    std::function<int(QLabel& picture)> showNextAdvert;
    // The desktop of the first tab; without it the tab holds an empty surface.
    std::function<QWidget*(TfrmMain& main)> createDesktop;
    std::function<void(TfrmMain& main)> loadShortcuts;
    std::function<void(TfrmMain& main)> saveShortcuts;
    // "Сохранить прайс-лист": the consolidated price list to a dBase or CSV file (asks for it).
    std::function<void(TfrmMain& main)> savePriceList;
    // "Обновить программу": downloads and installs the newer program; true when it was replaced.
    std::function<bool(TfrmMain& main)> updateProgram;
    // After a full update: the renewal of local templates and scripts the catalogue found
    // newer versions of, as the settings ask.
    std::function<void(TfrmMain& main)> renewFormsAndScripts;
    // The settings window's sources (none: the page "Склады" and the point-code choice stay
    // empty).
    IPointsTable* pointsTable = nullptr;
    IPointCodeSource* pointCodeSource = nullptr;
    IPointCodePicker* pointCodePicker = nullptr;
    // The platform hosts the settings window offers.
    QStringList serverHosts;
    QString mailHost;
    // The settings window's platform addressing (hosts and the run's identity) for its URL
    // builder; none: the hosts of the store.
    std::function<ServerAddressSettings(TfrmMain& main)> serverAddress;
    // The program's exchange module, made once the main window's settings exist (so that it
    // reads them and reports to the window's progress protocol). None: "Обновить" and the
    // partial updates stay disabled.
    std::function<TmdConnect*(TfrmMain& main)> exchange;
    // The exchange's invoice-list steps really download: "Накладные" is offered.
    bool invoiceListsAvailable = false;
    // "Отправить заказ": shows the order-sending window modally and returns the distributor
    // whose lines the user asked to see (0: none). None: the command stays disabled.
    std::function<int(TfrmMain& main)> showSendOrderWindow;
    // "Сумма заказа": the order-sending window showing only the sums (no sending). None: the
    // command stays disabled.
    std::function<void(TfrmMain& main)> showOrderSums;
    // Reloads the current order with reconciliation.
    std::function<void()> reloadCurrentOrder;
    // The clearing options of "Очистить текущий заказ" (the options dialog, shown modally):
    // nothing when the user cancelled. None: the command stays disabled.
    std::function<std::optional<ClearOrderChoice>(TfrmMain& main)> chooseClearOrder;
    // Runs a procedure of the global script with one integer argument (nothing when the
    // script has none). None: "Сохранить текущий заказ как..." stays disabled.
    std::function<void(const QString& procedure, int argument)> runScriptProcedure;
    // Calls between back-office windows (each filled with the window that provides it).
    backoffice::BackOfficeLinks links;
};

// The services every main window is created with.
MainWindowServices& mainWindowServices();

class TfrmMain : public QMainWindow {
    Q_OBJECT
public:
    explicit TfrmMain(TDM& dm, QWidget* parent = nullptr);
    ~TfrmMain() override;

    TDM& dm() { return m_dm; }
    kit::ui::ActionList& actions() { return *m_actions; }
    kit::ui::Action* action(const QString& name) const;
    TfrmConfig* frmConfig() const { return m_config; }
    ProgramSettings& settings() { return *m_settings; }

    // --- tabs ------------------------------------------------------------------------------
    QTabWidget* PageControlForms = nullptr;
    // Hosts the form in a new tab with the given tab tag and activates it.
    void EmbedFormInTab(kit::ui::Form* form, int tag);
    // The form of the first tab hosting a form of that class with that tab tag; with `activate`
    // its tab is activated and its show handler runs again.
    kit::ui::Form* FindFormTab(const QString& className, bool activate, int tag);
    int CountFormTabs(const QString& className) const;
    // The open-or-activate pattern: activates the window's tab, or creates the window through
    // the form registry and embeds it. Null when the class is not registered.
    kit::ui::Form* OpenFormInTab(const QString& className, int tag, FormArgs args = {}, bool ownedByMain = true);
    // A document window: TFormInvoice for an incoming document, TfrmRashodNaklad otherwise.
    kit::ui::Form* OpenInvoice(int id, const QString& caption, bool incoming);
    // Closes the window of a document, asking about its unsaved changes as closing its tab does;
    // true when no window shows the document any more.
    bool CloseInvoice(int id, bool incoming);
    // The services the window was created with (back-office windows reach each other through
    // its links).
    const MainWindowServices& services() const { return m_services; }
    // Closes the tab when its window agrees; false when it refused (or for the desktop tab).
    bool CloseTab(int index);
    // Closes the tabs from the last one; false as soon as one refuses (the rest stay).
    bool CloseAllTabs();
    int tabTag(int index) const;
    kit::ui::Form* tabForm(int index) const;
    // The tab showing document `id` of window class `cls`, or -1.
    int documentTab(const QString& cls, int id) const;
    // The class name a tab's window is identified by (namespaces left out).
    static QString formClassName(const QObject* form);

    // --- progress protocol, status line, progress panel -------------------------------------
    void LogProgress(const QString& text, int kind, int total = 0, int position = 0);
    void SetStatus(const QString& text, const QString& protocolLine = {});
    QString statusText() const;
    // The order total of the status line ("Сумма заказа: 150.00").
    QString orderSumText() const;
    // The protocol lines SetStatus received (time-stamped in test mode).
    QStringList statusProtocol() const { return m_statusProtocol; }
    int protocolRowCount() const;
    QStringList failedProtocolRows() const;
    QString protocolAction(int row) const;
    QString protocolStatus(int row) const;
    int protocolPicture(int row) const;   // 0 none, 1 done, 2 failed
    void ShowProgressPanel();
    void HideProgressPanel();
    bool progressPanelShown() const;
    // "Отмена" under the protocol: shown while the running operation can stop (OfferCancel),
    // pressing it asks the operation to stop (cancelRequested).
    void OfferCancel(bool on);
    bool cancelRequested() const { return m_cancelRequested; }
    QPushButton* cancelButton() const { return m_cancelButton; }
    QProgressBar* ProgressBar = nullptr;
    QLabel* advertPicture() const { return m_advert; }

    // --- message boxes ----------------------------------------------------------------------
    void ShowInfo(const QString& text);
    // "Обновить программу" and "Вернуться к старой версии программы".
    void ActUpdateExeExecute();
    void ActUpdateBackExecute();
    bool AskYesNo(const QString& text);
    void ShowActionNotice(const QString& action, const QString& buttonCaption, const QString& title,
                          const QString& text);
    void RemoveActionNotices(const QString& action);

    // --- database activity ----------------------------------------------------------------
    // 1 write, 2 read, anything else idle. Read and write show at once; idle 200 ms after the
    // last access.
    void SetDbActivity(int kind);
    int dbActivityShown() const { return m_dbShown; }
    QTimer* TimerDBState = nullptr;

    // --- caption, desktop, group bar, toolbar ------------------------------------------------
    QString BuildCaption();
    void BuildDesktop();
    QWidget* desktop() const { return m_desktop; }
    TGroupBar* groupBar() const { return m_groupBar; }
    QToolBar* toolBar() const { return m_toolBar; }
    void BuildPriceGroupBar();
    void BuildReportGroup();
    void FillFrequentActions();
    void BuildGroupBar();
    void BuildToolBar();
    // The toolbar's items from the left: action tags, -1 for a separator.
    QList<int> toolBarItems() const;
    void OpenPriceGroupWindow(int groupId);
    void OpenDistributorPriceWindow(int distribId);
    void OpenReportWindow(int reportId);

    // --- menu layout ("toolbars.bin") --------------------------------------------------------
    MenuLayout menuLayout() const { return m_menuLayout; }
    static MenuLayout defaultMenuLayout();
    // Rebuilds the main menu from the layout.
    void applyMenuLayout(const MenuLayout& layout);
    void saveMenuLayout();
    QString menuLayoutPath() const;

    // --- rights ------------------------------------------------------------------------------
    // The logged-in user's rights (section Access): every action whose right is "0" is
    // forbidden, disabled in the menu, the toolbar, the group bar, on the desktop and for its
    // keys, with a hint that says why; the group-bar items and windows that are not actions
    // follow the action nearest to them (price lists: "Основной прайс-лист"; mail: "Получить
    // почту"; distributor settings and print templates: "Параметры программы"). Run at creation
    // and again after the users window closes.
    void applyRights();
    // The hint of the named action when the user has no right to it; empty when allowed.
    QString refusalOf(const QString& actionName) const;
    // True when the user may run the named action; otherwise false, and with `tell` the hint is
    // shown in a message box.
    bool allowed(const QString& actionName, bool tell = true);

    // --- tray -------------------------------------------------------------------------------
    QSystemTrayIcon* trayIcon() const { return m_tray; }
    void N6Click();

    // --- the settings dialogs ----------------------------------------------------------------
    void showToolBarSetting();
    // "Посмотреть протокол обмена": the last exchange's protocol rows and the connection log.
    void showExchangeProtocol();

    // --- exchange ---------------------------------------------------------------------------
    // The exchange commands and the idle timer; null when the program has no exchange module.
    FullUpdateLauncher* updateLauncher() const { return m_launcher; }
    QAction* updateMenuPrices() const { return m_updatePrices; }
    QAction* updateMenuInvoices() const { return m_updateInvoices; }

    // True when a command-line argument is the word "test".
    bool TestMode = false;
    // The group-bar item under the last mouse press, -1 for none.
    int DragItemIndex = -1;
    // The change counter of the database read at creation.
    std::int64_t LastChanged = 0;

signals:
    // A key release anywhere in the window, or a mouse move or button release on its own
    // surface: the idle work waits for the user to stop.
    void userActive();

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void createActions();
    void bindWindowActions();
    void createLayout();
    void createStatusBar();
    void createTray();
    void buildFixedGroups();
    void createSharedMemory();
    void loadMenuLayoutFile();
    void checkDefaultStorage();
    void countUse(kit::ui::Action& action);
    void runModalForm(const QString& className, const std::function<void(int result)>& after = {});
    void loadPoints();
    void openInventory();
    void cleanUpMail();
    void showTabMenu(const QPoint& globalPos, int index);
    void updateTray();
    void updateCloseButtons();
    void drawDbState(int state);
    void showAbout();
    void showSettings();
    void showVisualConfig();
    void showMenuSetting();
    void createExchangeCommands();
    void updateSaveOrderAction();
    void markUnbuiltCommands();

    TDM& m_dm;
    MainWindowServices m_services;
    std::unique_ptr<ProgramSettings> m_settings;
    kit::ui::ActionList* m_actions = nullptr;
    TfrmConfig* m_config = nullptr;
    QStackedWidget* m_stack = nullptr;
    QSplitter* m_mainPanel = nullptr;
    QWidget* m_progressPanel = nullptr;
    QPushButton* m_cancelButton = nullptr;
    bool m_cancelRequested = false;
    QTreeWidget* m_protocol = nullptr;
    QLabel* m_advert = nullptr;
    QTimer* m_timerSplash = nullptr;
    TGroupBar* m_groupBar = nullptr;
    QToolBar* m_toolBar = nullptr;
    QMenu* m_updateMenu = nullptr;
    QAction* m_updateAll = nullptr;
    QAction* m_updatePrices = nullptr;
    QList<QAction*> m_reloadItems;  // "Полное обновление"
    QAction* m_updateInvoices = nullptr;
    FullUpdateLauncher* m_launcher = nullptr;
    QWidget* m_desktop = nullptr;
    QLabel* m_status[5] = {};
    QLabel* m_dbPicture = nullptr;
    int m_dbState = 0;
    int m_dbShown = 0;
    QSystemTrayIcon* m_tray = nullptr;
    QMenu* m_trayMenu = nullptr;
    QSharedMemory m_sharedMemory;
    // Set while "Выход" closes the program: the close then ends it instead of going to the tray.
    bool m_exiting = false;
    MenuLayout m_menuLayout;
    QStringList m_statusProtocol;
    std::function<void(DbActivity)> m_previousActivity;
    std::function<void(const kit::Decimal&)> m_previousOrderSum;
    QList<QWidget*> m_toolBarWidgets;
    QList<int> m_toolBarItems;
};

// The main window of the running program.
extern TfrmMain* frmMain;
