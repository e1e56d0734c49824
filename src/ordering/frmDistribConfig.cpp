/*
 * Edits the distributors' settings in an upper grid and, below it, the codes of the delivery
 * points for the distributor that is current. openList fills the upper table, restores the current
 * row and leads to distribChanged, which loads the matching rows of ID_POINTS_BY_DISTRIB. An
 * edited cell passes through postDistrib or postPoint, which check it and write that one column to
 * the database at once. Both models show member tables, so code that replaces a table detaches or
 * reloads its model. Queries and updates go through the shared TDM.
 */
#include "ordering/frmDistribConfig.h"

#include "core/PointCodes.h"
#include "core/UnitDM.h"
#include "kit/fb/database.h"
#include "kit/ui/busy_guards.h"
#include "kit/ui/prompt.h"
#include "ordering/OrderingWindows.h"
#include "ordering/UDataPrices.h"

#include <QApplication>
#include <QCheckBox>
#include <QHash>
#include <QHBoxLayout>
#include <QPushButton>
#include <QSplitter>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {

// Field names are plain ASCII, while the titles are Cyrillic in UTF-8, which fromLatin1 would
// garble.
kit::ui::GridColumn column(const char* field, const char* title, int width, bool readOnly = false)
{
    kit::ui::GridColumn c;
    c.fieldName = QString::fromLatin1(field);
    c.title = QString::fromUtf8(title);
    c.width = width;
    c.readOnly = readOnly;
    return c;
}

// The columns an edit may reach, and the table each belongs to: the field names come from this
// list only, never from a text.
const QStringList kDistribFields = {QStringLiteral("ID_CLIENT"),       QStringLiteral("ID_PRICE"),
                                    QStringLiteral("EMAIL_TO_SEND_ZAKAZ"), QStringLiteral("SUM_MIN_ZAKAZ"),
                                    QStringLiteral("INDULGENCE_DAYS"), QStringLiteral("INN_DISTRIB"),
                                    QStringLiteral("SEND_ORDER_DLL"),  QStringLiteral("LOAD_PRICE"),
                                    QStringLiteral("MAX_SUMM_ORDER")};
// postPoint puts these names into the text of its UPDATE, because a column name cannot be a bound
// parameter. NAME_POINT is absent, so an edit of it is rejected even if the grid lets one through.
const QStringList kPointFields = {QStringLiteral("CODE_POINT"), QStringLiteral("MIN_ZAKAZ"),
                                  QStringLiteral("NOT_USE_IN_AUTOZAKAZ")};

// Turns a cell's value into what the database stores: true becomes 1 and false 0, while an
// invalid, null or blank value such as "  " becomes a database null. Other text is passed on
// untrimmed.
kit::fb::Value editedValue(const QVariant& v)
{
    if (!v.isValid() || v.isNull())
        return {};
    if (v.typeId() == QMetaType::Bool)
        return kit::fb::Value(v.toBool() ? 1 : 0);
    if (v.typeId() == QMetaType::QString && v.toString().trimmed().isEmpty())
        return {};
    return kit::fb::Value::fromVariant(v);
}

// Sums, days and quantities of the distributor settings: whole numbers from 0 up. The columns'
// captions name the field in the refusal.
const QHash<QString, QString> kCountFields = {
    {QStringLiteral("SUM_MIN_ZAKAZ"), QStringLiteral("Сумма минимального заказа")},
    {QStringLiteral("INDULGENCE_DAYS"), QStringLiteral("Отсрочка платежа в днях")},
    {QStringLiteral("MAX_SUMM_ORDER"), QStringLiteral("Максимальная сумма заказа")},
    {QStringLiteral("MIN_ZAKAZ"), QStringLiteral("Минимальный заказ")}};

// The user's message when the value cannot be stored in the field, empty when it can.
QString refusalOf(const QString& field, const QVariant& v)
{
    // Fields outside kCountFields are not checked here. An absent or blank value passes as well,
    // since editedValue stores it as null, which clears the setting.
    if (!kCountFields.contains(field) || !v.isValid() || v.isNull())
        return {};
    const QString text = v.toString().trimmed();
    if (text.isEmpty())
        return {};
    bool ok = false;
    // "500" passes. "12.5" does not parse as a whole number, "-1" is below zero and "2147483648"
    // is one above the largest 32-bit signed value, so these three give the message.
    const qlonglong n = text.toLongLong(&ok);
    if (!ok || n < 0 || n > 2147483647)
        return QStringLiteral("«%1»: введите целое число от 0 до 2147483647.").arg(kCountFields.value(field));
    return {};
}

} // namespace

TfrmDistribConfig::TfrmDistribConfig(DistribConfigServices services, QWidget* parent)
    : kit::ui::Form(parent), m_s(std::move(services))
{
    setCaption(QStringLiteral("Настройка поставщиков"));
    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    m_onlyWithPrices = new QCheckBox(QStringLiteral("Только те у кого есть прайс-лист"), this);
    m_getCode = new QPushButton(QStringLiteral("Получить код"), this);
    auto* updateDll = new QPushButton(QStringLiteral("Обновить DLL"), this);
    auto* help = new QPushButton(QStringLiteral("Справка"), this);
    OfferWhenSet(updateDll, false);
    OfferWhenSet(help, false);
    top->addWidget(m_onlyWithPrices);
    top->addStretch();
    top->addWidget(m_getCode);
    top->addWidget(updateDll);
    top->addWidget(help);
    layout->addLayout(top);

    auto* split = new QSplitter(Qt::Vertical, this);
    m_distribs = new kit::ui::DataGrid(split);
    m_distribs->setObjectName(QStringLiteral("GridDistribs"));
    m_distribModel = new kit::fb::TableModel(this);
    m_distribs->setModel(m_distribModel);
    kit::ui::GridColumn load = column("LOAD_PRICE", "Получать прайс-листы", 80);
    load.checkBoxes = true;
    m_distribs->setColumns({column("SHOW_NAME", "Поставщик", 200, true),
                            column("ID_CLIENT", "Код клиента по поставщику", 120),
                            column("ID_PRICE", "Код прайс-листа", 90),
                            column("EMAIL_TO_SEND_ZAKAZ", "Адрес e-mail", 140),
                            column("SUM_MIN_ZAKAZ", "Сумма минимального заказа", 90),
                            column("INDULGENCE_DAYS", "Отсрочка платежа в днях", 80),
                            column("INN_DISTRIB", "ИНН поставщика", 100),
                            column("SEND_ORDER_DLL", "Библиотека отправки заказа", 120), load,
                            column("MAX_SUMM_ORDER", "Максимальная сумма заказа:", 100)});
    // The hook's result decides the edit: on false the grid keeps the old value.
    m_distribs->setBeforePostHook([this](kit::ui::EditEvent& e) { return postDistrib(e); });

    m_tabs = new QTabWidget(split);
    m_points = new kit::ui::DataGrid(m_tabs);
    m_points->setObjectName(QStringLiteral("GridPoints"));
    m_pointModel = new kit::fb::TableModel(this);
    m_points->setModel(m_pointModel);
    kit::ui::GridColumn code = column("CODE_POINT", "Код точки", 120);
    kit::ui::EditButton pick;
    pick.hint = QStringLiteral("Выбор кода точки");
    pick.onClick = [this](int row) { kit::ui::guarded([this, row] { choosePointCode(row); }, this); };
    // The button belongs to the CODE_POINT column and works on the row it was clicked in, which
    // need not be the grid's current row.
    code.editButtons = {pick};
    kit::ui::GridColumn notAuto = column("NOT_USE_IN_AUTOZAKAZ", "Не использовать в автозаказе", 100);
    notAuto.checkBoxes = true;
    m_points->setColumns({column("NAME_POINT", "Наименование точки", 200, true), code,
                          column("MIN_ZAKAZ", "Минимальный заказ", 90), notAuto});
    m_points->setBeforePostHook([this](kit::ui::EditEvent& e) { return postPoint(e); });
    m_tabs->addTab(m_points, QStringLiteral("Коды точек"));
    split->addWidget(m_distribs);
    split->addWidget(m_tabs);
    layout->addWidget(split, 1);

    connect(m_onlyWithPrices, &QCheckBox::toggled, this, [this] { kit::ui::guarded([this] { openList(); }, this); });
    connect(m_getCode, &QPushButton::clicked, this, [this] { kit::ui::guarded([this] { fetchClientCode(); }, this); });
    // Qt gives a view a new selection model in setModel, so this connection has to follow the
    // setModel call above; setting another model later would lose it.
    connect(m_distribs->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this] { kit::ui::guarded([this] { distribChanged(); }, this); });
    resize(900, 600);
}

TfrmDistribConfig::~TfrmDistribConfig()
{
    // The models are children deleted by the base class, after the member tables are destroyed, so
    // they must stop pointing at them here.
    m_distribModel->setTable(nullptr);
    m_pointModel->setTable(nullptr);
}

void TfrmDistribConfig::onShow()
{
    // Without a connection the window comes up with empty grids. With one, the list is read again
    // at every show.
    if (m_s.dm && m_s.dm->connected())
        kit::ui::guarded([this] { openList(); }, this);
}

void TfrmDistribConfig::onHide()
{
    if (m_s.prices)
        m_s.prices->LastSourceID = 0;
}

// Gives the ID of the current row, or -1 when there is none. The callers take any value not above
// 0 as "no distributor". The model row serves directly as an index, because the model shows
// m_distribTable itself.
int TfrmDistribConfig::currentDistribId() const
{
    const int row = m_distribs->currentModelRow();
    if (row < 0 || row >= m_distribTable.rowCount())
        return -1;
    return m_distribTable.value(row, QStringLiteral("ID")).asInt();
}

void TfrmDistribConfig::openList()
{
    // Read before the table is replaced, so that the same distributor can be made current again
    // afterwards.
    const int keep = currentDistribId();
    // In SQL, joining text with a null gives null, so COALESCE keeps the name of a distributor
    // that has no city: it is shown as "Name ()".
    QString sql = QStringLiteral(
        "SELECT D.ID, D.NAME_DISTRIB || ' (' || COALESCE(D.CITY_DISTRIB, '') || ')' AS SHOW_NAME, D.ID_CLIENT, D.ID_PRICE, "
        "D.EMAIL_TO_SEND_ZAKAZ, D.SUM_MIN_ZAKAZ, D.INDULGENCE_DAYS, D.INN_DISTRIB, D.SEND_ORDER_DLL, D.LOAD_PRICE, "
        "D.MAX_SUMM_ORDER FROM TBL_DISTRIBS D ");
    if (m_onlyWithPrices->isChecked())
        sql += QStringLiteral("WHERE EXISTS (SELECT 1 FROM TBL_PRICE_LISTS P WHERE P.DISTRIB_ID = D.ID) ");
    // Sorts by the second selected column, SHOW_NAME. A column inserted before it in the SELECT
    // would silently change the order.
    sql += QStringLiteral("ORDER BY 2");
    m_s.dm->Tr->commitRetaining();
    auto ds = m_s.dm->OpenQuery(sql);
    m_distribModel->setDataset(std::move(ds));
    m_distribModel->fetchAll();
    m_distribTable = m_distribModel->table();
    m_distribModel->setTable(&m_distribTable);
    // Row 0 stays chosen when the kept distributor is no longer listed, for example after the
    // price-list filter was switched on.
    int row = 0;
    for (int r = 0; r < m_distribTable.rowCount(); ++r)
        if (m_distribTable.value(r, QStringLiteral("ID")).asInt() == keep)
            row = r;
    // Forgets which distributor's points are shown, so distribChanged reads them again even when
    // the same distributor becomes current.
    m_shownDistrib = -1;
    if (m_distribTable.rowCount() > 0)
        m_distribs->setCurrentIndex(m_distribs->model()->index(m_distribs->viewRow(row), 0));
    // Needed when setting the current index raised no row change. If the signal has already run
    // distribChanged, the ID matches m_shownDistrib and this call returns at once.
    distribChanged();
}

// Loads everything that depends on the current distributor. It is reached from the row-change
// signal and from openList, so a call for the distributor already shown does nothing.
void TfrmDistribConfig::distribChanged()
{
    const int id = currentDistribId();
    if (id == m_shownDistrib)
        return;
    // A point-code edit still open is stored before the rows change.
    if (GridIsEditing(m_points))
        m_points->setCurrentIndex(QModelIndex());
    m_shownDistrib = id;
    m_sendParams = id > 0 ? m_s.dm->GetDistribParams(id) : QString();
    // The model is detached before its table is emptied. Without a current distributor it stays so
    // and the lower grid is blank.
    m_pointModel->setTable(nullptr);
    m_pointTable = kit::fb::MemTable();
    if (id > 0) {
        m_s.dm->Tr->commitRetaining();
        // The left join keeps a code row whose delivery point is missing; its name is null then.
        // SERVER_POINT_ID has no column in the grid but is what choosePointCode matches codes by.
        auto ds = m_s.dm->OpenQuery(
            QStringLiteral("SELECT PD.ID, PD.ID_POINT, PD.ID_DISTRIB, TP.NAME_POINT, PD.CODE_POINT, PD.MIN_ZAKAZ, "
                           "PD.NOT_USE_IN_AUTOZAKAZ, TP.SERVER_POINT_ID FROM ID_POINTS_BY_DISTRIB PD "
                           "LEFT JOIN TBL_TORG_POINTS TP ON TP.ID = PD.ID_POINT WHERE PD.ID_DISTRIB = :ID "
                           "ORDER BY TP.NAME_POINT"),
            false, {{QStringLiteral("ID"), id}});
        m_pointModel->setDataset(std::move(ds));
        m_pointModel->fetchAll();
        m_pointTable = m_pointModel->table();
        m_pointModel->setTable(&m_pointTable);
    }
    m_tabs->setCurrentIndex(0);
    // Pending events run here, and a row change among them can enter this function again. It is
    // the last step, so nothing after it works with rows that were replaced meanwhile.
    QApplication::processEvents();
}

// The field must be on the list before anything else happens, because its name becomes part of the
// SQL text. The checks end in a false result, as does a failed UPDATE.
bool TfrmDistribConfig::postDistrib(kit::ui::EditEvent& edit)
{
    if (!kDistribFields.contains(edit.fieldName) || edit.modelRow < 0 || edit.modelRow >= m_distribTable.rowCount())
        return false;
    const int id = m_distribTable.value(edit.modelRow, QStringLiteral("ID")).asInt();
    if (const QString refusal = refusalOf(edit.fieldName, edit.value); !refusal.isEmpty()) {
        kit::ui::showError(refusal, this);
        return false;
    }
    // Saved at once; a refused value keeps the old one on show.
    return kit::ui::guarded([&] {
        // Only the column name is inserted; the value and the ID are bound. An edit of
        // SUM_MIN_ZAKAZ to "500" runs "UPDATE TBL_DISTRIBS SET SUM_MIN_ZAKAZ = :V WHERE ID = :ID"
        // with V holding 500.
        m_s.dm->ExecSQL(QStringLiteral("UPDATE TBL_DISTRIBS SET %1 = :V WHERE ID = :ID").arg(edit.fieldName),
                        {{QStringLiteral("V"), editedValue(edit.value)}, {QStringLiteral("ID"), id}});
    }, this);
}

// Does for the lower grid what postDistrib does for the upper one. The ID is that of the
// ID_POINTS_BY_DISTRIB row, which pairs one point with one distributor, so the point's settings
// for other distributors are untouched.
bool TfrmDistribConfig::postPoint(kit::ui::EditEvent& edit)
{
    if (!kPointFields.contains(edit.fieldName) || edit.modelRow < 0 || edit.modelRow >= m_pointTable.rowCount())
        return false;
    const int id = m_pointTable.value(edit.modelRow, QStringLiteral("ID")).asInt();
    if (const QString refusal = refusalOf(edit.fieldName, edit.value); !refusal.isEmpty()) {
        kit::ui::showError(refusal, this);
        return false;
    }
    return kit::ui::guarded([&] {
        m_s.dm->ExecSQL(QStringLiteral("UPDATE ID_POINTS_BY_DISTRIB SET %1 = :V WHERE ID = :ID").arg(edit.fieldName),
                        {{QStringLiteral("V"), editedValue(edit.value)}, {QStringLiteral("ID"), id}});
    }, this);
}

void TfrmDistribConfig::fetchClientCode()
{
    const int id = currentDistribId();
    if (id <= 0 || !m_s.pointCodeFetch)
        return;
    kit::ui::AppStartCursor busy;
    const std::optional<QString> code = ordering::FetchClientCode(*m_s.dm, id, m_s.pointCodeFetch());
    if (!code)
        return;
    const int row = m_distribs->currentModelRow();
    // The code is put straight into the shown table, past the grid's editing and postDistrib, so
    // the model has to be reloaded to show it. The current row is then set again; its distributor
    // is unchanged, so the points are not read anew.
    m_distribTable.setValue(row, QStringLiteral("ID_CLIENT"), *code);
    m_distribModel->reload();
    m_distribs->setCurrentIndex(m_distribs->model()->index(m_distribs->viewRow(row), 0));
}

void TfrmDistribConfig::choosePointCode(int modelRow)
{
    const int id = currentDistribId();
    if (id <= 0 || modelRow < 0 || modelRow >= m_pointTable.rowCount() || !m_s.pointCodeFetch || !m_s.picker)
        return;
    QString list;
    {
        // The inner block ends the busy cursor before a message or the code picker opens.
        kit::ui::AppStartCursor busy;
        list = ordering::FetchPointCodeList(*m_s.dm, id, m_s.pointCodeFetch());
    }
    if (list.trimmed().isEmpty())
        return;
    // The codes of this row's point first; all of the chain's codes when the point has none.
    const QString serverPoint = m_pointTable.value(modelRow, QStringLiteral("SERVER_POINT_ID")).asString();
    // The list is read in two forms: parsePointCodes tells which point a code belongs to,
    // pointCodeChoices gives the rows to offer. With the server point "17" and the entries 17/A,
    // 18/B and 17/A again, only the choice for A is offered, once.
    QVector<PointCodeChoice> rows;
    const QVector<PointCodeChoice> all = pointCodeChoices(list);
    const QVector<PointCodeEntry> codes = parsePointCodes(list);
    for (const PointCodeEntry& c : codes)
        if (!serverPoint.isEmpty() && c.pointId == serverPoint)
            for (const PointCodeChoice& choice : all)
                if (choice.code == c.code && !rows.contains(choice))
                    rows.append(choice);
    if (rows.isEmpty())
        rows = all;
    // Reached when the text was not blank but held no codes to choose from. A blank list has
    // already ended the command without a message.
    if (rows.isEmpty()) {
        kit::ui::showInfo(QStringLiteral("У данной фирмы коды отсутствуют."), this);
        return;
    }
    const std::optional<QString> chosen = m_s.picker->pick(QStringLiteral("Выбор кода точки"), rows);
    if (!chosen)
        return;
    // The grid counts rows as displayed, so the model row is converted, and the column is found by
    // its field name rather than by a fixed position.
    m_points->setValue(m_points->viewRow(modelRow), m_points->findColumn(QStringLiteral("CODE_POINT")), *chosen);
}
