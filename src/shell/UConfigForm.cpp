/*
 * Builds the settings dialog from the table of setting keys and keeps its controls and the
 * settings object in step. An edit goes from a control straight into the settings; a change signal
 * from the settings goes back through refresh() into the bound control, and a flag and signal
 * blockers stop the two directions from looping. The points of sale live in a separate list,
 * opened at each show and saved or discarded on the way out. Opening the window records all
 * values, so leaving without saving can put them back; saving writes the points first and then the
 * settings store.
 */
#include "shell/UConfigForm.h"

#include "core/EngineErrorText.h"
#include "core/SettingsStore.h"
#include "exchange/ConnectionLog.h"

#include <QAbstractItemView>
#include <QAbstractTableModel>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIntValidator>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <QShowEvent>
#include <QSpinBox>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <QFontMetrics>
#include <QTabBar>
#include <QTableView>
#include <QTime>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>

namespace {

// The literals of the source are UTF-8, so captions and Cyrillic setting names have to pass
// through here.
QString u(const char* utf8) { return QString::fromUtf8(utf8); }

// The id of a setting, "section/key", used both as the key of m_bindings and as the object name of
// the control.
QString bindingId(const QString& section, const QString& key) { return section + QLatin1Char('/') + key; }

// The grid of the page "Склады" over the points list.
class PointsModel : public QAbstractTableModel {
public:
    // Keeps no rows of its own: it reads the list directly and turns the list's signals into model
    // signals. The list must therefore outlive the model.
    explicit PointsModel(PointsOfSaleList* list, QObject* parent)
        : QAbstractTableModel(parent)
        , m_list(list)
    {
        connect(list, &PointsOfSaleList::reset, this, [this] {
            beginResetModel();
            endResetModel();
        });
        connect(list, &PointsOfSaleList::rowChanged, this, [this](int row) {
            emit dataChanged(index(row, 0), index(row, columnCount() - 1));
        });
    }

    // A valid parent has no children, as Qt expects of a flat table; the row count is asked from
    // the list each time.
    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : m_list->count(); }
    int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : 3; }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
            return {};
        switch (section) {
        case PointsOfSaleList::NamePoint: return u("Наименование точки");
        case PointsOfSaleList::AddressPoint: return u("Адрес точки");
        case PointsOfSaleList::ServerPointId: return u("Код точки в системе");
        }
        return {};
    }

    QVariant data(const QModelIndex& index, int role) const override
    {
        // The edit role gives the same text as the display role, so an editor opens with what the
        // cell shows. A point without a code shows an empty cell, not 0.
        if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::EditRole))
            return {};
        const PointOfSale& p = m_list->rows().at(index.row());
        switch (index.column()) {
        case PointsOfSaleList::NamePoint: return p.namePoint;
        case PointsOfSaleList::AddressPoint: return p.addressPoint;
        case PointsOfSaleList::ServerPointId:
            return p.serverPointId ? QString::number(*p.serverPointId) : QString();
        }
        return {};
    }

    Qt::ItemFlags flags(const QModelIndex& index) const override
    {
        return QAbstractTableModel::flags(index) | Qt::ItemIsEditable;
    }

    // Changes only the list and sends no dataChanged of its own; the view learns of the change
    // through the rowChanged connection above. Names are cut to 50 characters and addresses to
    // 100.
    bool setData(const QModelIndex& index, const QVariant& value, int role) override
    {
        if (!index.isValid() || role != Qt::EditRole)
            return false;
        const QString text = value.toString();
        switch (index.column()) {
        case PointsOfSaleList::NamePoint: m_list->setName(index.row(), text.left(50)); return true;
        case PointsOfSaleList::AddressPoint: m_list->setAddress(index.row(), text.left(100)); return true;
        case PointsOfSaleList::ServerPointId: {
            // An emptied cell removes the code. Otherwise the text must be a whole number: " 15 "
            // is stored as 15, while "12a" returns false and leaves the old code in place.
            if (text.trimmed().isEmpty()) {
                m_list->setServerPointId(index.row(), std::nullopt);
                return true;
            }
            bool ok = false;
            const int id = text.trimmed().toInt(&ok);
            if (!ok)
                return false;
            m_list->setServerPointId(index.row(), id);
            return true;
        }
        }
        return false;
    }

private:
    PointsOfSaleList* m_list;
};

// Paints a small choice button at the right of the cells of one column; a click on it runs
// the choice.
class ChoiceButtonDelegate : public QStyledItemDelegate {
public:
    ChoiceButtonDelegate(std::function<void(const QModelIndex&)> onClick, QObject* parent)
        : QStyledItemDelegate(parent)
        , m_onClick(std::move(onClick))
    {
    }

    // Shared by painting and hit testing, so the place drawn and the place clicked agree.
    // QRect::right() is the last pixel inside, hence the + 1: a cell from x = 0, 100 wide and 30
    // high, gives a button 22 wide covering 78 to 99.
    static QRect buttonRect(const QRect& cell)
    {
        const int w = std::min(cell.height(), 22);
        return QRect(cell.right() - w + 1, cell.top(), w, cell.height());
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // The cell is painted first so the button lies over a long text. The painter is shared
        // with other cells, so its pen and brush are restored afterwards.
        QStyledItemDelegate::paint(painter, option, index);
        const QRect r = buttonRect(option.rect);
        painter->save();
        painter->setPen(option.palette.color(QPalette::Mid));
        painter->setBrush(option.palette.button());
        // The outline reaches one pixel beyond the rectangle given, so taking 2 off the far sides
        // leaves an even margin of one pixel around the button.
        painter->drawRect(r.adjusted(1, 1, -2, -2));
        painter->setPen(option.palette.color(QPalette::ButtonText));
        painter->drawText(r, Qt::AlignCenter, QStringLiteral("..."));
        painter->restore();
    }

    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override
    {
        if (event->type() == QEvent::MouseButtonRelease) {
            auto* me = static_cast<QMouseEvent*>(event);
            // A release inside the button runs the choice and is consumed, so the base delegate
            // does not see it; every other event keeps its usual handling.
            if (buttonRect(option.rect).contains(me->position().toPoint())) {
                m_onClick(index);
                return true;
            }
        }
        return QStyledItemDelegate::editorEvent(event, model, option, index);
    }

private:
    std::function<void(const QModelIndex&)> m_onClick;
};

QLabel* captionLabel(const SettingKey& k) { return new QLabel(k.caption); }

// Check boxes carry their own caption, so the page builders use this to add them without a
// separate label.
bool isCheck(const SettingKey& k) { return k.kind == SettingKind::Check || k.kind == SettingKind::CheckNonZero; }

} // namespace

TfrmConfig::TfrmConfig(ProgramSettings& settings, ConfigServices services, QWidget* parent)
    : QDialog(parent)
    , m_settings(settings)
    , m_services(std::move(services))
{
    setWindowTitle(u("Параметры программы"));
    // Must exist before the pages are built, because the storages page puts its grid model on this
    // list.
    m_points = new PointsOfSaleList(m_services.points, this);

    m_tabs = new QTabWidget(this);
    // The order here is the order of the tabs; m_pageIndex remembers where each page landed, so
    // showPage() does not depend on it.
    const std::pair<SettingPage, const char*> pages[] = {
        {SettingPage::General, "Общие"},           {SettingPage::Requisites, "Реквизиты"},
        {SettingPage::Internet, " Интернет"},      {SettingPage::Mail, "Почта"},
        {SettingPage::Storages, "Склады"},         {SettingPage::Pricing, "Ценообразование"},
        {SettingPage::Intervals, "Временные интервалы"}, {SettingPage::Automation, "Автоматизации"},
        {SettingPage::Printing, "Печать"},
    };
    for (const auto& [page, title] : pages)
        m_pageIndex.insert(static_cast<int>(page), m_tabs->addTab(buildPage(page), u(title)));

    m_save = new QPushButton(u("Сохранить параметры"), this);
    m_cancel = new QPushButton(u("Отмена"), this);
    m_save->setDefault(true);
    connect(m_save, &QPushButton::clicked, this, &TfrmConfig::saveAndClose);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_save);
    buttons->addWidget(m_cancel);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_tabs, 1);
    layout->addLayout(buttons);
    // Wide enough for the captions of all the pages side by side, without scroll arrows.
    const int margins = layout->contentsMargins().left() + layout->contentsMargins().right();
    resize(std::max(820, m_tabs->tabBar()->sizeHint().width() + margins + 8), 560);

    // Every change of a setting comes through here, whether from a control or from code. A key
    // that is not in the table moves no control, but visibility is worked out again in any case.
    connect(&m_settings, &ProgramSettings::changed, this, [this](const QString& section, const QString& key) {
        if (const SettingKey* k = ProgramSettings::findKey(section, key))
            refresh(*k);
        updateVisibility();
    });
    connect(&m_settings, &ProgramSettings::listChanged, this, &TfrmConfig::refreshList);
    connect(&m_settings, &ProgramSettings::regionChanged, this, &TfrmConfig::updateRegionFields);
    // The grid and the list each follow the other's current row. The comparison ends the round: a
    // row picked in the grid comes back here with the same number and is not set again.
    connect(m_points, &PointsOfSaleList::currentChanged, this, [this](int row) {
        if (row >= 0 && m_pointsGrid->currentIndex().row() != row)
            m_pointsGrid->setCurrentIndex(m_pointsGrid->model()->index(row, 0));
        updateDefaultStorageBox();
    });

    // Creation: the invoice types, the first page, the lists of the choices, then the load.
    if (m_services.invoiceTypes)
        runGuarded([this] { m_settings.setInvoiceTypes(m_services.invoiceTypes()); });
    showPage(SettingPage::General);
    // Runs last, since it writes into the controls of all pages, and the invoice type box finds
    // its choice among the types set just before.
    LoadSettings();
}

TfrmConfig::~TfrmConfig() = default;

// --- pages -------------------------------------------------------------------------------

QWidget* TfrmConfig::buildPage(SettingPage page)
{
    // Pages with something beyond a plain column of controls have their own builder; the default
    // makes the others from the key table alone.
    switch (page) {
    case SettingPage::General: return buildGeneralPage();
    case SettingPage::Internet: return buildInternetPage();
    case SettingPage::Storages: return buildStoragesPage();
    case SettingPage::Pricing: return buildPricingPage();
    case SettingPage::Automation: return buildAutomationPage();
    case SettingPage::Printing: return buildPrintingPage();
    default: return buildFormPage(page);
    }
}

QWidget* TfrmConfig::buildFormPage(SettingPage page)
{
    auto* w = new QWidget;
    auto* form = new QFormLayout(w);
    // The order of the key table is the order of the rows on the page. Hidden keys get no control
    // and so no binding.
    for (const SettingKey& k : ProgramSettings::settingKeys()) {
        if (k.page != page || k.hidden)
            continue;
        QWidget* c = makeControl(k);
        if (isCheck(k))
            form->addRow(c);
        else
            form->addRow(captionLabel(k), c);
        if (page == SettingPage::Intervals && k.key == QLatin1String("DelayFindTime")) {
            c->setToolTip(u("Задержка перед началом поиска в прайс-листе"));
            form->addRow(new QLabel(u("Не рекомендуется устанавливать меньше 500")));
        }
    }
    return w;
}

QWidget* TfrmConfig::buildGeneralPage()
{
    auto* w = new QWidget;
    auto* form = new QFormLayout(w);
    for (const SettingKey& k : ProgramSettings::settingKeys()) {
        if (k.page != SettingPage::General)
            continue;
        QWidget* c = makeControl(k);
        // Wrapped after makeControl(), so the binding stays on the edit itself and refresh() does
        // not meet the row around it.
        if (k.key == QLatin1String("PointCode"))
            c = withButton(c, [this] { choosePharmacyPointCode(); });
        if (isCheck(k))
            form->addRow(c);
        else
            form->addRow(captionLabel(k), c);
    }
    m_onlyMatched = new QCheckBox(u("Режим показа только сведенных позиций"));
    m_onlyMatched->setObjectName(QStringLiteral("onlyMatchedPositions"));
    // This switch has no entry in the key table, so it is connected straight to its setter and
    // does not go through makeControl().
    connect(m_onlyMatched, &QCheckBox::toggled, &m_settings, &ProgramSettings::setOnlyMatchedPositions);
    form->addRow(m_onlyMatched);
    return w;
}

QWidget* TfrmConfig::buildInternetPage()
{
    auto* w = new QWidget;
    auto* form = new QFormLayout(w);
    for (const SettingKey& k : ProgramSettings::settingKeys()) {
        if (k.page != SettingPage::Internet)
            continue;
        QWidget* c = makeControl(k);
        if (isCheck(k)) {
            form->addRow(c);
            continue;
        }
        QLabel* label = captionLabel(k);
        form->addRow(label, c);
        // The label is collected with its control, so updateVisibility() hides whole rows and
        // leaves no caption behind.
        if (k.key.startsWith(QLatin1String("Proxy")))
            m_proxyFields << label << c;
    }
    m_logSwitch = new QCheckBox(u("Вести протоколирование"));
    m_logSwitch->setObjectName(QStringLiteral("connectionLogSwitch"));
    m_log = new QListWidget;
    m_log->setObjectName(QStringLiteral("connectionLog"));
    connect(m_logSwitch, &QCheckBox::toggled, this, [this](bool on) {
        m_settings.setConnectionLogShown(on);
        updateVisibility();
    });
    form->addRow(m_logSwitch);
    form->addRow(m_log);
    // The list mirrors the program's connection log: the lines already there, every line the
    // transport and the exchange clients add, and the oldest lines dropped with the log's cap.
    ConnectionLog& log = ConnectionLog::instance();
    // Lines already in the log and lines arriving later both pass through redactSecrets() before
    // they are shown.
    for (const QString& line : log.lines())
        m_log->addItem(m_settings.redactSecrets(line));
    connect(&log, &ConnectionLog::lineAppended, m_log,
            [this](const QString& line) { m_log->addItem(m_settings.redactSecrets(line)); });
    connect(&log, &ConnectionLog::linesDropped, m_log, [this](int count) {
        // Stops at an empty list, so a count larger than what is shown does no harm. takeItem()
        // hands the item over, which is why it is deleted here.
        for (int i = 0; i < count && m_log->count() > 0; ++i)
            delete m_log->takeItem(0);
    });
    return w;
}

QWidget* TfrmConfig::buildStoragesPage()
{
    auto* w = new QWidget;
    auto* layout = new QVBoxLayout(w);
    m_pointsGrid = new QTableView;
    m_pointsGrid->setObjectName(QStringLiteral("pointsGrid"));
    // The view does not take over a model given to it, so the grid is made its parent and the two
    // end together.
    m_pointsGrid->setModel(new PointsModel(m_points, m_pointsGrid));
    m_pointsGrid->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_pointsGrid->setSelectionMode(QAbstractItemView::SingleSelection);
    m_pointsGrid->horizontalHeader()->setStretchLastSection(true);
    // Each column at least as wide as its title, the name and address wider for their texts.
    {
        const QFontMetrics fm(m_pointsGrid->horizontalHeader()->font());
        const int minWidths[] = {220, 260, 0};
        for (int c = 0; c < 3; ++c) {
            const QString title = m_pointsGrid->model()->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
            // The title width plus 24 pixels is the least; the first two columns also have a fixed
            // floor. A title of 150 pixels gives 220 in the first column and 174 in the last,
            // whose floor is 0.
            m_pointsGrid->setColumnWidth(c, std::max(minWidths[c], fm.horizontalAdvance(title) + 24));
        }
    }
    m_pointsGrid->setItemDelegateForColumn(
        PointsOfSaleList::ServerPointId,
        new ChoiceButtonDelegate(
            [this](const QModelIndex& index) {
                // The clicked row is made current first, because choosePointOfSaleCode() works on
                // the current row of the list.
                m_points->setCurrent(index.row());
                choosePointOfSaleCode();
            },
            m_pointsGrid));
    m_pointsGrid->installEventFilter(this);
    connect(m_pointsGrid->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) {
                // An invalid index, as after a model reset, is ignored. An exception from changing
                // the row becomes a message and does not leave the signal handler.
                if (current.isValid())
                    runGuarded([&] { m_points->setCurrent(current.row()); });
            });
    m_defaultStorage = new QCheckBox(u("Склад по умолчанию"));
    m_defaultStorage->setObjectName(QStringLiteral("defaultStorage"));
    // The filter watches for the loss of focus: the box takes effect when the user leaves it, not
    // on the click.
    m_defaultStorage->installEventFilter(this);
    layout->addWidget(m_pointsGrid, 1);
    layout->addWidget(m_defaultStorage);
    return w;
}

QWidget* TfrmConfig::buildPricingPage()
{
    auto* inner = new QTabWidget;

    // "Розничные наценки": the markups in two columns, then the rest of the page.
    auto* retail = new QWidget;
    auto* retailLayout = new QVBoxLayout(retail);
    auto* grid = new QGridLayout;
    grid->addWidget(new QLabel(u("накладные")), 0, 1);
    grid->addWidget(new QLabel(u("прайс-лист")), 0, 2);
    // Each pair is the markup for invoices and its counterpart for the price list, with one
    // caption taken from the first. Both names must be in the key table, because the pointers
    // found are used without a test.
    const char* const rows[4][2] = {{"RoznNac", "RoznNacP"}, {"RoznNac0", "RoznNac0P"},
                                    {"RoznNac10", "RoznNac10P"}, {"RoznNac18", "RoznNac18P"}};
    for (int r = 0; r < 4; ++r) {
        const SettingKey* invoices = keyOf("Params", rows[r][0]);
        grid->addWidget(captionLabel(*invoices), r + 1, 0);
        grid->addWidget(makeControl(*invoices), r + 1, 1);
        grid->addWidget(makeControl(*keyOf("Params", rows[r][1])), r + 1, 2);
    }
    retailLayout->addLayout(grid);
    auto* form = new QFormLayout;
    for (const SettingKey& k : ProgramSettings::settingKeys()) {
        // Decimal keys are left out because the markups stand in the grid above. A new decimal key
        // of this page needs a place in that grid, or it will not appear here.
        if (k.page != SettingPage::Pricing || k.kind == SettingKind::Decimal || k.hidden)
            continue;
        form->addRow(captionLabel(k), makeControl(k));
    }
    retailLayout->addLayout(form);
    retailLayout->addStretch(1);
    inner->addTab(retail, u("Розничные наценки"));
    inner->addTab(buildRegistryMarkupsPage(), u("Наценки реестра ЖНВЛС"));
    return inner;
}

QWidget* TfrmConfig::buildRegistryMarkupsPage()
{
    auto* w = new QWidget;
    auto* layout = new QVBoxLayout(w);
    auto* form = new QFormLayout;
    const SettingKey* region = keyOf("Региональные_настройки", "Выбранный_регион");
    form->addRow(captionLabel(*region), makeControl(*region));
    form->addRow(makeControl(*keyOf("Региональные_настройки", "Делать_наценку_от_цены_изготовителя_с_НДС")));
    layout->addLayout(form);

    auto* kinds = new QTabWidget;
    // Two tabs of three bands, with a wholesale and a retail field in each band, put 12 edits into
    // m_bandFields. updateRegionFields() later locks or unlocks them together.
    for (bool narcotic : {false, true}) {
        auto* page = new QWidget;
        auto* grid = new QGridLayout(page);
        grid->addWidget(new QLabel(u("Оптовая наценка (%)")), 0, 1);
        grid->addWidget(new QLabel(u("Розничная наценка (%)")), 0, 2);
        for (int band = 0; band < 3; ++band) {
            const SettingKey* wholesale = ProgramSettings::findKey(settings::Regional,
                                                                   ProgramSettings::bandKey(false, band, narcotic));
            const SettingKey* retail = ProgramSettings::findKey(settings::Regional,
                                                                ProgramSettings::bandKey(true, band, narcotic));
            grid->addWidget(captionLabel(*wholesale), band + 1, 0);
            // The cast holds only while the band keys are of a kind for which makeControl() makes
            // a line edit: text, constant or decimal.
            auto* we = static_cast<QLineEdit*>(makeControl(*wholesale));
            auto* re = static_cast<QLineEdit*>(makeControl(*retail));
            m_bandFields << we << re;
            grid->addWidget(we, band + 1, 1);
            grid->addWidget(re, band + 1, 2);
        }
        // Row 0 holds the headings and rows 1 to 3 the bands; the empty row 4 takes the spare
        // height and keeps the bands at the top.
        grid->setRowStretch(4, 1);
        kinds->addTab(page, narcotic ? u("Наценка на наркотику") : u("Наценка на лек. средства"));
    }
    layout->addWidget(kinds, 1);
    return w;
}

QWidget* TfrmConfig::buildAutomationPage()
{
    auto* w = new QWidget;
    auto* form = new QFormLayout(w);
    for (const SettingKey& k : ProgramSettings::settingKeys()) {
        if (k.page != SettingPage::Automation)
            continue;
        if (k.key == QLatin1String("InvoiceFromDistr")) {
            auto* box = new QGroupBox(k.caption);
            box->setObjectName(bindingId(k.section, k.key));
            auto* v = new QVBoxLayout(box);
            m_invoiceFromDistr = new QRadioButton(u("от поставщиков"));
            m_invoiceFromOffice = new QRadioButton(u("от центрального офиса"));
            v->addWidget(m_invoiceFromDistr);
            v->addWidget(m_invoiceFromOffice);
            // One connection serves both buttons. They exclude each other, so choosing the second
            // turns the first off, and that toggle writes the setting as off.
            connect(m_invoiceFromDistr, &QRadioButton::toggled, this, [this, &k](bool on) {
                m_fromControl = true;
                m_settings.setCheck(k.section, k.key, on);
                m_fromControl = false;
                updateVisibility();
            });
            // Bound by hand, since two buttons stand for one key. refresh() knows this key by name
            // and sets a button; the binding only leads it to the group box.
            m_bindings.insert(bindingId(k.section, k.key), {&k, box});
            form->addRow(box);
            continue;
        }
        if (k.key == QLatin1String("OrderToDistr")) {
            auto* box = new QGroupBox(k.caption);
            box->setObjectName(bindingId(k.section, k.key));
            auto* v = new QVBoxLayout(box);
            m_orderToDistr = new QRadioButton(u("поставщику"));
            m_orderToOffice = new QRadioButton(u("в центральной офис"));
            v->addWidget(m_orderToDistr);
            v->addWidget(m_orderToOffice);
            connect(m_orderToDistr, &QRadioButton::toggled, this, [this, &k](bool on) {
                m_fromControl = true;
                m_settings.setCheck(k.section, k.key, on);
                m_fromControl = false;
            });
            // Bound like the previous group, so refresh() treats it by name as well and does not
            // reach its switch on the kind.
            m_bindings.insert(bindingId(k.section, k.key), {&k, box});
            form->addRow(box);
            continue;
        }
        QWidget* c = makeControl(k);
        if (k.key == u("Каталог экспорта накладных"))
            c = withButton(c, [this, &k] {
                if (!m_services.chooseFolder)
                    return;
                // An empty answer means nothing was chosen and keeps the old folder. The value is
                // written without m_fromControl set, so the change signal can bring the new path
                // into the edit.
                const QString dir = m_services.chooseFolder(k.caption, m_settings.value(k.section, k.key));
                if (!dir.isEmpty())
                    m_settings.setValue(k.section, k.key, dir);
            });
        if (isCheck(k))
            form->addRow(c);
        else
            form->addRow(captionLabel(k), c);
    }
    return w;
}

QWidget* TfrmConfig::buildPrintingPage()
{
    auto* w = new QWidget;
    auto* form = new QFormLayout(w);
    // The row of the last form file, waiting for its preview check. The next check key joins that
    // row and clears the pointer, so the pairing rests on the order of the key table.
    QHBoxLayout* lastFile = nullptr;
    for (const SettingKey& k : ProgramSettings::settingKeys()) {
        if (k.page != SettingPage::Printing)
            continue;
        QWidget* c = makeControl(k);
        if (isCheck(k) && lastFile) {
            lastFile->addWidget(c);   // "Предпросмотр" next to its form file
            lastFile = nullptr;
            continue;
        }
        const bool folder = k.key == u("Каталог печатных форм");
        const bool file = k.key.startsWith(u("Печатная форма"));
        if (folder || file) {
            // Both choosers have the same type, so a member pointer picks one now and the click
            // handler reads the callback from m_services when it runs.
            auto chooser = folder ? &ConfigServices::chooseFolder : &ConfigServices::chooseFile;
            c = withButton(c, [this, &k, chooser] {
                const auto& choose = m_services.*chooser;
                if (!choose)
                    return;
                const QString path = choose(k.caption, m_settings.value(k.section, k.key));
                if (!path.isEmpty())
                    m_settings.setValue(k.section, k.key, path);
            });
        }
        if (file) {
            auto* row = new QWidget;
            lastFile = new QHBoxLayout(row);
            lastFile->setContentsMargins(0, 0, 0, 0);
            lastFile->addWidget(c, 1);
            form->addRow(captionLabel(k), row);
        } else {
            form->addRow(captionLabel(k), c);
        }
    }
    return w;
}

// Puts a "..." button beside an edit and returns the row that holds both. The button's name is the
// edit's name plus "#button", so the edit must already have been named by bind().
QWidget* TfrmConfig::withButton(QWidget* edit, const std::function<void()>& onClick)
{
    auto* row = new QWidget;
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->addWidget(edit, 1);
    auto* button = new QToolButton;
    button->setText(QStringLiteral("..."));
    button->setObjectName(edit->objectName() + QStringLiteral("#button"));
    connect(button, &QToolButton::clicked, this, onClick);
    h->addWidget(button);
    return row;
}

// --- controls bound to the settings --------------------------------------------------------

QWidget* TfrmConfig::makeControl(const SettingKey& k)
{
    // Makes the control for the key's kind, connects its edits to the settings, binds it, fills
    // its list and shows the value. The handlers keep a reference to the key, so the entries of
    // the key table must outlive the dialog.
    QWidget* widget = nullptr;
    auto write = [this, &k](const QString& value) {
        // While this flag is set refresh() leaves controls alone. Without it the change signal
        // would rewrite the text under the cursor at each typed character.
        m_fromControl = true;
        m_settings.setValue(k.section, k.key, value);
        m_fromControl = false;
    };
    switch (k.kind) {
    case SettingKind::Text:
    case SettingKind::Constant: {
        auto* e = new QLineEdit;
        if (k.secret)
            e->setEchoMode(QLineEdit::Password);
        // Never longer than the settings store keeps (a pasted text is cut where it shows).
        e->setMaxLength(k.maxLength > 0 ? std::min(k.maxLength, kSettingValueMaxLength) : kSettingValueMaxLength);
        if (k.key == QLatin1String("ProxyPort"))
            e->setValidator(new QIntValidator(0, 65535, e));
        // textEdited comes only from the user's typing, so a text set by refresh() is not written
        // back.
        connect(e, &QLineEdit::textEdited, this, write);
        widget = e;
        break;
    }
    case SettingKind::Check:
    case SettingKind::CheckNonZero: {
        auto* c = new QCheckBox(k.caption);
        connect(c, &QCheckBox::toggled, this,
                [write](bool on) { write(on ? QStringLiteral("1") : QStringLiteral("0")); });
        widget = c;
        break;
    }
    case SettingKind::Integer: {
        auto* s = new QSpinBox;
        // The range is set before the connection below, so a start value pushed into the range is
        // not written to the settings.
        s->setRange(k.min, k.max);
        s->setSingleStep(k.step);
        connect(s, &QSpinBox::valueChanged, this, [write](int v) { write(QString::number(v)); });
        widget = s;
        break;
    }
    case SettingKind::Decimal: {
        auto* e = new QLineEdit;
        // An optional minus, up to six digits and up to two decimals after a point or comma:
        // "12,5" and "-3.25" can be typed, "1234567" and "1.234" cannot.
        e->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("-?\\d{0,6}([.,]\\d{0,2})?")), e));
        connect(e, &QLineEdit::textEdited, this, write);
        // refresh() is held back during typing, so the stored form of the number is shown only
        // once the user has finished with the field.
        connect(e, &QLineEdit::editingFinished, this, [this, &k] { refresh(k); });
        widget = e;
        break;
    }
    case SettingKind::Index:
    case SettingKind::Months: {
        auto* b = new QComboBox;
        b->addItems(k.items);
        connect(b, &QComboBox::activated, this, [write, &k](int index) {
            // Months are stored from 1 and list positions start at 0, so the first item is written
            // as "1"; for a plain index it is written as "0".
            write(QString::number(k.kind == SettingKind::Months ? index + 1 : index));
        });
        widget = b;
        break;
    }
    case SettingKind::InvoiceType: {
        auto* b = new QComboBox;
        connect(b, &QComboBox::activated, this, [this, write](int index) {
            const auto& types = m_settings.invoiceTypes();
            // The id of the type is stored, not its position, so the setting stays right when the
            // list of types changes order.
            if (index >= 0 && index < types.size())
                write(QString::number(types[index].id));
        });
        widget = b;
        break;
    }
    case SettingKind::TextChoice:
    case SettingKind::ScriptChoice: {
        auto* b = new QComboBox;
        // A region brings its markups with it, so after the name is written the presets are
        // applied. The flag is cleared before that, or the markup fields would not show the new
        // values.
        if (k.list == SettingList::Region)
            connect(b, &QComboBox::activated, this, [this, b](int) {
                m_fromControl = true;
                m_settings.setValue(settings::Regional, u("Выбранный_регион"), b->currentText());
                m_fromControl = false;
                cbRegionCloseUp();
            });
        else
            connect(b, &QComboBox::activated, this, [write, b](int) { write(b->currentText()); });
        widget = b;
        break;
    }
    case SettingKind::FreeChoice: {
        auto* b = new QComboBox;
        b->setEditable(true);
        // A typed text is stored as the value but does not join the list by itself.
        // currentTextChanged covers both typing and picking an item.
        b->setInsertPolicy(QComboBox::NoInsert);
        connect(b, &QComboBox::currentTextChanged, this, write);
        if (k.list == SettingList::MailHost)
            b->view()->installEventFilter(this);   // Delete removes a host from the list
        widget = b;
        break;
    }
    }
    // The order matters: refresh() finds the control through the binding and selects its value
    // among the items, so both must be there first.
    bind(k, widget);
    if (auto* b = qobject_cast<QComboBox*>(widget); b && k.list != SettingList::None)
        fillList(b, k);
    refresh(k);
    return widget;
}

// A key has one bound control; binding the same key again would replace the first one, which
// refresh() would then no longer reach.
void TfrmConfig::bind(const SettingKey& k, QWidget* w)
{
    w->setObjectName(bindingId(k.section, k.key));
    m_bindings.insert(bindingId(k.section, k.key), {&k, w});
}

const SettingKey* TfrmConfig::keyOf(const char* section, const char* key) const
{
    return ProgramSettings::findKey(u(section), u(key));
}

// Null for a key that has no control in the window, such as a hidden one; callers have to test it.
QWidget* TfrmConfig::control(const QString& section, const QString& key) const
{
    return m_bindings.value(bindingId(section, key)).widget;
}

void TfrmConfig::fillList(QComboBox* box, const SettingKey& k)
{
    // Without the blocker, clearing an editable box would send its empty text to the settings and
    // wipe out the stored value.
    const QSignalBlocker block(box);
    box->clear();
    box->addItems(m_settings.listItems(k.list));
}

void TfrmConfig::refreshList(SettingList list)
{
    for (const Binding& b : std::as_const(m_bindings)) {
        // More than one box may show the same list, so all bindings are walked. Filling a box
        // drops its choice, hence the refresh straight after.
        if (b.key->list != list)
            continue;
        if (auto* box = qobject_cast<QComboBox*>(b.widget)) {
            fillList(box, *b.key);
            refresh(*b.key);
        }
    }
}

void TfrmConfig::refresh(const SettingKey& k)
{
    // The control that is writing keeps what the user is typing.
    if (m_fromControl)
        return;
    const Binding b = m_bindings.value(bindingId(k.section, k.key));
    // Keys without a control are passed over, so callers may refresh any key of the table.
    if (!b.widget)
        return;
    const QString v = m_settings.value(k.section, k.key);
    // Showing a value must not count as an edit: a check box or spin box would otherwise write it
    // straight back.
    const QSignalBlocker block(b.widget);
    if (k.key == QLatin1String("InvoiceFromDistr") && m_invoiceFromDistr) {
        // The blocker above covers only the group box, so the two buttons need their own. Any
        // value other than "1" selects the central office.
        const QSignalBlocker b1(m_invoiceFromDistr), b2(m_invoiceFromOffice);
        (v == QLatin1String("1") ? m_invoiceFromDistr : m_invoiceFromOffice)->setChecked(true);
        return;
    }
    if (k.key == QLatin1String("OrderToDistr") && m_orderToDistr) {
        const QSignalBlocker b1(m_orderToDistr), b2(m_orderToOffice);
        (v == QLatin1String("1") ? m_orderToDistr : m_orderToOffice)->setChecked(true);
        return;
    }
    switch (k.kind) {
    case SettingKind::Text:
    case SettingKind::Constant:
        static_cast<QLineEdit*>(b.widget)->setText(v);
        break;
    case SettingKind::Check:
    case SettingKind::CheckNonZero:
        static_cast<QCheckBox*>(b.widget)->setChecked(v == QLatin1String("1"));
        break;
    case SettingKind::Integer:
        // A text that is not a number becomes 0, and the spin box then moves it to the nearest end
        // of its range.
        static_cast<QSpinBox*>(b.widget)->setValue(v.toInt());
        break;
    case SettingKind::Decimal: {
        QString shown = v;
        // Numbers are stored with a point and shown with the separator of the settings'
        // environment: with a comma, "12.5" appears as "12,5".
        shown.replace(QLatin1Char('.'), m_settings.environment().decimalSeparator);
        static_cast<QLineEdit*>(b.widget)->setText(shown);
        break;
    }
    case SettingKind::Index:
        static_cast<QComboBox*>(b.widget)->setCurrentIndex(v.toInt());
        break;
    case SettingKind::Months:
        // The reverse of the shift made on writing: "1" selects the first item. An empty value
        // gives -1, which leaves the box without a choice.
        static_cast<QComboBox*>(b.widget)->setCurrentIndex(v.toInt() - 1);
        break;
    case SettingKind::InvoiceType: {
        // Stays -1 when the stored id is not among the types, so the box shows no choice instead
        // of a wrong one.
        int index = -1;
        const auto& types = m_settings.invoiceTypes();
        for (int i = 0; i < types.size(); ++i)
            if (QString::number(types[i].id) == v)
                index = i;
        static_cast<QComboBox*>(b.widget)->setCurrentIndex(index);
        break;
    }
    case SettingKind::TextChoice:
    case SettingKind::ScriptChoice: {
        auto* box = static_cast<QComboBox*>(b.widget);
        // The text must match an item exactly; findText() gives -1 otherwise and the box shows
        // nothing chosen.
        box->setCurrentIndex(box->findText(v, Qt::MatchExactly));
        break;
    }
    case SettingKind::FreeChoice: {
        auto* box = static_cast<QComboBox*>(b.widget);
        const int index = box->findText(v, Qt::MatchExactly);
        if (index >= 0)
            box->setCurrentIndex(index);
        // Set after the index, so a value that is not in the list is still shown as typed text.
        box->setEditText(v);
        break;
    }
    }
}

void TfrmConfig::refreshAll()
{
    for (const Binding& b : std::as_const(m_bindings))
        refresh(*b.key);
    updateVisibility();
    updateRegionFields();
}

// Works everything out from the present state, so it can be called at any time and more than once.
// The proxy rows follow the proxy switch, the "InvoiceOnlySelf" control follows the invoice
// source, and the log list follows its own check box.
void TfrmConfig::updateVisibility()
{
    const bool proxy = m_settings.useProxy();
    for (QWidget* w : std::as_const(m_proxyFields))
        w->setVisible(proxy);
    if (QWidget* onlySelf = control(settings::Params, QStringLiteral("InvoiceOnlySelf")))
        onlySelf->setVisible(m_settings.invoiceFromDistr());
    if (m_log)
        m_log->setVisible(m_logSwitch->isChecked());
}

void TfrmConfig::updateRegionFields()
{
    const bool editable = m_settings.bandMarkupsEditable();
    // Read-only and not disabled, so the markups of a preset region can still be read and copied.
    for (QLineEdit* e : std::as_const(m_bandFields))
        e->setReadOnly(!editable);
}

void TfrmConfig::updateDefaultStorageBox()
{
    const PointOfSale* p = m_points->currentRow();
    const QSignalBlocker block(m_defaultStorage);
    // Only the value 1 counts as the default. Without a current row the box is unticked and
    // disabled; signals are blocked because this only shows a state.
    m_defaultStorage->setChecked(p && p->defaultStorage == 1);
    m_defaultStorage->setEnabled(p != nullptr);
}

// --- load, save, pages -------------------------------------------------------------------

void TfrmConfig::LoadSettings()
{
    // Without a store the settings keep what they hold, and the controls are still brought up to
    // date.
    if (m_services.store)
        m_settings.load(*m_services.store);
    refreshAll();
}

void TfrmConfig::SaveSettings()
{
    if (m_services.store)
        m_settings.save(*m_services.store);
}

void TfrmConfig::showPage(SettingPage page)
{
    // A page that has no tab is ignored and the current tab stays.
    if (m_pageIndex.contains(static_cast<int>(page)))
        m_tabs->setCurrentIndex(m_pageIndex.value(static_cast<int>(page)));
}

SettingPage TfrmConfig::currentPage() const
{
    const int index = m_tabs->currentIndex();
    // Looks the tab position up in reverse. None comes back when no page has that position.
    for (auto it = m_pageIndex.begin(); it != m_pageIndex.end(); ++it)
        if (it.value() == index)
            return static_cast<SettingPage>(it.key());
    return SettingPage::None;
}

void TfrmConfig::cbRegionCloseUp()
{
    // The presets go in first, because whether the bands may be edited is then read from the
    // settings of the new region.
    m_settings.applyRegionPresets();
    updateRegionFields();
}

void TfrmConfig::rebuildDeliveryPoints()
{
    // While the list is closed the delivery points are left as they are, since it has no names to
    // offer.
    if (m_points->isOpen())
        m_settings.setDeliveryPoints(m_points->names());
}

// --- server addressing ---------------------------------------------------------------------

ServerAddressSettings TfrmConfig::serverAddress() const
{
    // Three sources in order: the callback that knows the running addressing, then the settings
    // store, and last a default structure holding only the user code.
    if (m_services.serverAddress)
        return m_services.serverAddress();
    if (m_services.store)
        return ReadServerAddressSettings(*m_services.store, m_settings.userCode(), -1, false);
    ServerAddressSettings s;
    s.userCode = m_settings.userCode();
    return s;
}

QString TfrmConfig::GetHostName() const
{
    return LookupHostName(serverAddress());
}

QString TfrmConfig::GetScriptName(const QString& key) const
{
    // The leading :: is needed because this method's own name hides the free function it calls.
    return ::GetScriptName(serverAddress(), key);
}

// --- connection log ------------------------------------------------------------------------

void TfrmConfig::AddInetLog(const QString& text)
{
    // Secrets are taken out before the text enters the log, since other readers share that log and
    // would otherwise get them in full.
    ConnectionLog::instance().addInetLog(m_settings.redactSecrets(text));
}

void TfrmConfig::appendLogLine(const QString& line)
{
    ConnectionLog::instance().append(m_settings.redactSecrets(line));
}

QStringList TfrmConfig::logLines() const
{
    QStringList out;
    // Read from the window's list and not from the log, so the result is the text as shown, with
    // the secrets already taken out.
    for (int i = 0; i < m_log->count(); ++i)
        out.append(m_log->item(i)->text());
    return out;
}

// --- points of sale and point codes --------------------------------------------------------

void TfrmConfig::runGuarded(const std::function<void()>& step)
{
    // The exception ends here and the caller goes on after the failed step. Whoever must know the
    // outcome sets a flag as the step's last action, as saveAndClose() does.
    try {
        step();
    } catch (const std::exception& e) {
        const QString text = core::EngineErrorText(e);
        if (m_services.showError)
            m_services.showError(text);
        else
            QMessageBox::critical(this, QApplication::applicationDisplayName(), text);
    }
}

void TfrmConfig::DefaultStorageExit()
{
    // Called when the check box loses focus. A closed list or no current row means there is no
    // point to apply the tick to.
    if (!m_points->isOpen() || !m_points->currentRow())
        return;
    const bool checked = m_defaultStorage->isChecked();
    m_pointsGrid->setUpdatesEnabled(false);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // A failure is turned into a message inside runGuarded(), so the lines below still restore the
    // cursor and the grid's updates.
    runGuarded([&] { m_points->applyDefaultStorage(checked, m_services.setDefaultStorageId); });
    QApplication::restoreOverrideCursor();
    m_pointsGrid->setUpdatesEnabled(true);
}

void TfrmConfig::choosePharmacyPointCode()
{
    if (!m_services.pointCodes || !m_services.pointCodePicker)
        return;
    const PointOfSale* p = m_points->currentRow();
    // The heading names the current point of sale; with none selected the picker opens with an
    // empty heading.
    const QString heading = p ? p->namePoint : QString();
    runGuarded([&] {
        // An empty result means no code was chosen, and the setting is left alone.
        if (auto code = choosePointCode(*m_services.pointCodes, *m_services.pointCodePicker, heading))
            m_settings.setPointCode(*code);
    });
}

void TfrmConfig::choosePointOfSaleCode()
{
    if (!m_services.pointCodes || !m_services.pointCodePicker || !m_points->currentRow())
        return;
    // The row is remembered before the picker opens, so the code goes to the point the user
    // started from even if the current row moves meanwhile.
    const int row = m_points->current();
    const QString heading = m_points->currentRow()->namePoint;
    runGuarded([&] {
        const auto code = choosePointCode(*m_services.pointCodes, *m_services.pointCodePicker, heading);
        if (!code)
            return;
        // SERVER_POINT_ID is a whole number; a code that is not one is not stored.
        bool ok = false;
        const int id = code->trimmed().toInt(&ok);
        if (ok)
            m_points->setServerPointId(row, id);
    });
}

void TfrmConfig::saveAndClose()
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Becomes true only after the last step. If the check or either write throws, the window stays
    // open with the edits, and settings are not written when the points could not be saved.
    bool saved = false;
    runGuarded([&] {
        m_settings.checkStorable();   // nothing is written while a value cannot be stored
        m_points->save();
        SaveSettings();
        saved = true;
    });
    QApplication::restoreOverrideCursor();
    if (saved)
        accept();
}

// Save, cancel, Esc and the close button all end here, since QDialog leads both accept() and
// reject() to this method.
void TfrmConfig::done(int result)
{
    // Points edits that were not saved with "Сохранить параметры" are discarded.
    runGuarded([this] { m_points->discard(); });
    // Any other way out than the save is a cancel: the settings go back to what they were when
    // the window opened, so an edit the user cancelled is not used by the rest of the run.
    if (result != QDialog::Accepted) {
        for (const auto& [key, shown] : std::as_const(m_shownValues)) {
            // Only values that differ are written back, so untouched settings are not set again.
            if (m_settings.value(key->section, key->key) != shown)
                m_settings.setValue(key->section, key->key, shown);
            refresh(*key);   // a control left half-edited shows the value again
        }
        updateVisibility();
    }
    // The record belongs to one showing of the window; once it is empty, a further call has
    // nothing to put back.
    m_shownValues.clear();
    QDialog::done(result);
    emit closed();
}

void TfrmConfig::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // A spontaneous event comes from the window system, for instance when a minimized window
    // returns. Recording the values again then would take unsaved edits for the original ones, and
    // a cancel would keep them.
    if (!event->spontaneous()) {
        m_shownValues.clear();
        for (const SettingKey& k : ProgramSettings::settingKeys())
            m_shownValues.append({&k, m_settings.value(k.section, k.key)});
    }
    runGuarded([this] {
        // The list has to be open before the delivery points are rebuilt from its names; if
        // opening fails, the rebuild is skipped and the message is shown.
        m_points->open();
        rebuildDeliveryPoints();
    });
    updateDefaultStorageBox();
}

void TfrmConfig::hideEvent(QHideEvent* event)
{
    QDialog::hideEvent(event);
    // Goes back to the first page on hiding, so the next showing starts there whatever tab was
    // left.
    showPage(SettingPage::General);
}

bool TfrmConfig::eventFilter(QObject* watched, QEvent* event)
{
    // The event is not consumed: after the tick is applied it goes on to the base class, and the
    // box handles its loss of focus as usual.
    if (watched == m_defaultStorage && event->type() == QEvent::FocusOut) {
        DefaultStorageExit();
    } else if (watched == m_pointsGrid && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Insert adds a point and is consumed. Other keys pressed in the grid end in this branch
        // too, so Delete there cannot reach the mail host removal below.
        if (key->key() == Qt::Key_Insert) {
            runGuarded([this] { m_points->append(); });
            return true;
        }
    } else if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete) {
        // Meant for the drop-down list of the mail host box, the only item view besides the grid
        // that the dialog installs this filter on. Without a current item the key goes on
        // unhandled.
        if (auto* view = qobject_cast<QAbstractItemView*>(watched)) {
            const QModelIndex index = view->currentIndex();
            if (index.isValid()) {
                m_settings.removeMailHost(index.data().toString());
                return true;
            }
        }
    }
    return QDialog::eventFilter(watched, event);
}
