// The main window's exchange commands: the full update ("Обновить"), the partial updates of
// its drop-down menu ("Прайс-листы", "Накладные") and the idle work that runs the refusals
// download and the mail receipt once the user has left the computer alone for a while.
//
// The exchange itself is TmdConnect; this class fixes what happens around it: the order of
// the calls, the progress panel, the stored mark of the last connection and the messages. It
// reaches the main window only through UpdateWindow, so tests run it without one.
#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

class ISettingsStore;
class QTimer;
class TmdConnect;

// Texts of the exchange commands.
inline const QString MsgSendingData = QStringLiteral("Отправка данных на обработку");
inline const QString MsgDataLoaded = QStringLiteral("Данные загружены.");
inline const QString MsgUpdatingPriceList = QStringLiteral("Обновление списка прайсов");
inline const QString MsgProcessingDone = QStringLiteral("Обработка данных завершена");
inline const QString MsgNoPriceUpdates = QStringLiteral("Обновления прайс-листов отсутствуют");
inline const QString MsgPricesUpdated = QStringLiteral("Обновление прайс-листов выполнено успешно.");
inline const QString MsgInvoicesLoaded = QStringLiteral("Накладные загружены.");
inline const QString MsgRejectedInStock = QStringLiteral("В остатках есть забракованные препараты, проверьте остатки!");

// What the commands use of the main window. Empty members do nothing (or read as false / 0).
struct UpdateWindow {
    std::function<void()> showProgressPanel;
    std::function<void()> hideProgressPanel;
    std::function<bool()> progressPanelShown;
    std::function<void()> activateDesktop;
    std::function<void(int kind, const QString& text)> logProgress;
    std::function<void(int value)> progressBar;
    // The status line and, when not null, a protocol line (the main window's SetStatus).
    std::function<void(const QString& text, const QString& protocolLine)> setStatus;
    // Runs an action of the registry by name, as a click would.
    std::function<void(const QString& actionName)> runAction;
    // Rebuilds the window caption (it shows the last connection time).
    std::function<void()> updateCaption;
    std::function<void(const QString& text)> showInfo;
    std::function<void(const QString& text)> showWarning;
    // The protocol's rows that failed, as "step: reason", counted from the first row on.
    std::function<QStringList()> failedRows;
};

// The settings the commands read, at each use.
struct UpdateSettings {
    std::function<bool()> checkStockForBrak;     // "Проверять остатки на брак"
    std::function<bool()> invoiceFromDistr;      // InvoiceFromDistr
    std::function<int()> idleMinutes;            // "Время неактивности пользователя"
    std::function<bool()> idleCheckDefectura;    // "Проверять дефектуру во время ожидания"
    std::function<bool()> idleCheckMail;         // "Проверять почту во время ожидания"
};

class FullUpdateLauncher : public QObject {
    Q_OBJECT
public:
    FullUpdateLauncher(TmdConnect& connect, ISettingsStore& store, UpdateWindow window, UpdateSettings settings,
                       QObject* parent = nullptr);
    ~FullUpdateLauncher() override;

    // "Обновить": pending data to the distributors, the stock upload and its check against
    // rejected batches (when "Проверять остатки на брак" is on), the full update, the mark of the last
    // connection, then the price-list status window or the main price list. Errors are raised
    // after the progress panel is hidden again.
    void ActLoadPriceExecute();
    // "Прайс-листы": the price-list step alone, between the session marks 14 and 2.
    void MenuItemLoadPricesClick();
    // "Накладные": the invoice lists of the last three days (from the distributors) or of the
    // last four days (from the chain's office).
    void MenuItemLoadInvoiceClick();

    // "Полное обновление": reloads that throw away downloaded reference data and load it again.
    // Each connects first (with its message) so that nothing is deleted without a server.
    void MenuItemReLoadAllDataClick();               // "Все данные"
    void MenuItemReLoadPricesClick();                // "Прайс-листы"
    void MenuItemReLoadRegistryClick();              // "Эталонный справочник"
    void MenuItemReLoadNamesAndProducerClick();      // "Справочники наименований и производителей"

    // User input: the idle timer starts again with the configured idle time. An idle time of
    // 0 minutes or less switches the idle work off.
    void userActive();
    // The idle timer's expiry.
    void TimerProgDelayTimer();
    QTimer* TimerProgDelay = nullptr;

    // The number of stock lines marked as rejected (shown as a warning after a full update).
    // Default: nothing is counted.
    std::function<qint64()> countRejectedStock;
    // After the full update, whether it ended well or not: the renewal of the local templates
    // and scripts that the catalogue found newer versions of, as the settings ask.
    std::function<void()> renewFormsAndScripts;
    // The clock of the marks and the invoice days. Default: the current local time.
    std::function<QDateTime()> now;

    // The distributors' and the office's invoice lists are really downloaded by the steps.
    bool invoiceListsAvailable = false;

    // The retry interval of the idle timer while an exchange runs.
    static constexpr int BusyRetryMs = 10000;

private:
    QDateTime currentTime() const;
    void log(int kind, const QString& text = {}) const;
    void status(const QString& text, const QString& protocolLine) const;
    void bar(int value) const;
    void run(const QString& actionName) const;
    // Runs a reload under the busy cursor and the progress panel, connected to the server; the
    // closing message when it ends well.
    void reload(const std::function<void()>& steps, const QString& done);
    void clearPriceLists();

    TmdConnect& m_connect;
    ISettingsStore& m_store;
    UpdateWindow m_window;
    UpdateSettings m_settings;
};
