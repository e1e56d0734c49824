// The settings window "Параметры программы".
//
// The window is created once by the main window and lives for the whole run. Its controls
// edit the live ProgramSettings object directly: a change is seen by every reader at once,
// "Отмена" closes the window without reverting it, and only "Сохранить параметры" writes the
// settings to the store. The page "Склады" edits the points of sale in a transaction of its
// own: "Сохранить параметры" commits those edits, closing the window any other way rolls them
// back.
#pragma once

#include "core/PointCodes.h"
#include "core/PointsOfSale.h"
#include "core/ProgramSettings.h"
#include "exchange/ServerAddress.h"

#include <QDialog>
#include <QHash>
#include <QPointer>

#include <functional>

class ISettingsStore;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class QTabWidget;
class QTableView;
class QWidget;

// What the window needs from the rest of the program. Empty members do nothing.
struct ConfigServices {
    ISettingsStore* store = nullptr;          // where the settings are loaded from and saved to
    IPointsTable* points = nullptr;           // TBL_TORG_POINTS in the window's own transaction
    IPointCodeSource* pointCodes = nullptr;   // the platform's point list
    IPointCodePicker* pointCodePicker = nullptr;
    // The rows of TBL_NAKLAD_TYPES with IN_PRIHOD = 1, ordered by the first column.
    std::function<QVector<InvoiceTypeItem>()> invoiceTypes;
    // The program's default storage (DefaultStorageID) for the rest of the run.
    std::function<void(int)> setDefaultStorageId;
    // Folder and file choosers of the printing and automation pages: the chosen path, or
    // empty when cancelled.
    std::function<QString(const QString& caption, const QString& current)> chooseFolder;
    std::function<QString(const QString& caption, const QString& current)> chooseFile;
    // Shows the text of an error that ended an operation of the window.
    std::function<void(const QString&)> showError;
    // The platform's hosts and the run's identity (installation key, test mode) for the URL
    // builder. Empty: the hosts of the store, the live pharmacy code, no key, no test mode.
    std::function<ServerAddressSettings()> serverAddress;
};

class TfrmConfig : public QDialog {
    Q_OBJECT
public:
    TfrmConfig(ProgramSettings& settings, ConfigServices services, QWidget* parent = nullptr);
    ~TfrmConfig() override;

    ProgramSettings& settings() { return m_settings; }
    PointsOfSaleList& points() { return *m_points; }

    // Reads every setting from the store into the live settings and the controls, then saves
    // them all back (so that every default is in the store).
    void LoadSettings();
    // Writes every setting to the store.
    void SaveSettings();
    // The number of the chosen region, 0 for the free settings.
    int RegionID() const { return m_settings.regionID(); }

    // Pages by their order; the main window opens the page "Склады" when no default storage
    // exists.
    void showPage(SettingPage page);
    SettingPage currentPage() const;
    QTabWidget* pages() const { return m_tabs; }

    // The current server host, looked up anew at every call.
    QString GetHostName() const;
    // The URL of an operation key on a freshly looked-up host, with the pharmacy's identity.
    QString GetScriptName(const QString& key) const;
    ServerAddressSettings serverAddress() const;

    // The connection log list of the page " Интернет". AddInetLog stamps the line with the
    // time ("[%s]:%s"); appendLogLine adds a line as given. Passwords are hidden either way.
    void AddInetLog(const QString& text);
    void appendLogLine(const QString& line);
    QStringList logLines() const;

    // The control that holds a setting (objectName "section/key"), for tests and readers that
    // need the widget.
    QWidget* control(const QString& section, const QString& key) const;

    // The region choice's close-up: applies the presets of the chosen region.
    void cbRegionCloseUp();
    // "Склад по умолчанию" lost the focus: the flag of the current point is saved at once.
    void DefaultStorageExit();
    // The choice buttons of "Код аптечного пункта" and of the grid's "Код точки в системе".
    void choosePharmacyPointCode();
    void choosePointOfSaleCode();
    // "Сохранить параметры".
    void saveAndClose();

    QPushButton* saveButton() const { return m_save; }
    QPushButton* cancelButton() const { return m_cancel; }
    QCheckBox* defaultStorageBox() const { return m_defaultStorage; }
    QTableView* pointsGrid() const { return m_pointsGrid; }

    void done(int result) override;

signals:
    // The window was closed (any way); the main window re-hosts its desktop.
    void closed();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Binding {
        const SettingKey* key = nullptr;
        QWidget* widget = nullptr;
    };

    QWidget* buildPage(SettingPage page);
    QWidget* buildGeneralPage();
    QWidget* buildInternetPage();
    QWidget* buildStoragesPage();
    QWidget* buildPricingPage();
    QWidget* buildRegistryMarkupsPage();
    QWidget* buildAutomationPage();
    QWidget* buildPrintingPage();
    QWidget* buildFormPage(SettingPage page);
    QWidget* makeControl(const SettingKey& k);
    QWidget* withButton(QWidget* edit, const std::function<void()>& onClick);
    void bind(const SettingKey& k, QWidget* w);
    void fillList(QComboBox* box, const SettingKey& k);
    void refresh(const SettingKey& k);
    void refreshAll();
    void refreshList(SettingList list);
    void updateVisibility();
    void updateRegionFields();
    void updateDefaultStorageBox();
    void rebuildDeliveryPoints();
    void runGuarded(const std::function<void()>& step);
    const SettingKey* keyOf(const char* section, const char* key) const;

    ProgramSettings& m_settings;
    ConfigServices m_services;
    PointsOfSaleList* m_points = nullptr;
    QHash<QString, Binding> m_bindings;   // "section/key" -> control
    bool m_fromControl = false;           // a control is writing its value into the settings
    // The values as the window was shown ("section/key" -> stored form): "Отмена" puts them back.
    QList<QPair<const SettingKey*, QString>> m_shownValues;

    QTabWidget* m_tabs = nullptr;
    QHash<int, int> m_pageIndex;          // SettingPage -> tab index
    QPushButton* m_save = nullptr;
    QPushButton* m_cancel = nullptr;
    QCheckBox* m_onlyMatched = nullptr;
    QCheckBox* m_logSwitch = nullptr;
    QListWidget* m_log = nullptr;
    QList<QWidget*> m_proxyFields;
    QRadioButton* m_invoiceFromDistr = nullptr;
    QRadioButton* m_invoiceFromOffice = nullptr;
    QRadioButton* m_orderToDistr = nullptr;
    QRadioButton* m_orderToOffice = nullptr;
    QList<QLineEdit*> m_bandFields;
    QTableView* m_pointsGrid = nullptr;
    QCheckBox* m_defaultStorage = nullptr;
};
