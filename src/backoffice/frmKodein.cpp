/*
 * Shows an editable table of purchased and sold quantities for a chosen point, stores it per point
 * and feeds it to the report and the upload. Rows travel from LoadKodeinQuantities into m_rows,
 * which the grid edits through m_model, and back through shownRows into SaveKodeinQuantities.
 * m_shownPoint remembers whose figures are on screen, because the combo box may already name
 * another point when they are saved. Changing the point, hiding the window and starting a report
 * each save the figures. The period is a label text for the report and the upload; it does not
 * select the quantities.
 */
#include "backoffice/frmKodein.h"

#include "core/DMServices.h"
#include "core/GridLayout.h"
#include "core/UnitDM.h"
#include "core/frmSelPeriod.h"
#include "backoffice/StockLimits.h"
#include "kit/ui/data_grid.h"
#include "exchange/Utils.h"
#include "kit/fb/database.h"
#include "kit/report/data.h"
#include "kit/report/report.h"
#include "kit/ui/prompt.h"

#include <QComboBox>
#include <QCursor>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>

using namespace backoffice;

// The signals are connected before the points are loaded, so loadPoints blocks the combo box and
// the first loadQuantities is called here directly. m_rows gets its three fields before it is
// handed to the model.
TfrmKodein::TfrmKodein(KodeinServices services, QWidget* parent) : kit::ui::Form(parent), m_s(std::move(services))
{
    setCaption(QStringLiteral("Отчет по кодеин-содержащим"));
    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    auto* periodButton = new QPushButton(QStringLiteral("Период данных ..."), this);
    m_period = new QLabel(KodeinNoPeriod, this);
    m_period->setObjectName(QStringLiteral("lblPeriod"));
    m_point = new QComboBox(this);
    m_point->setObjectName(QStringLiteral("cbPoint"));
    m_point->setMinimumWidth(220);
    auto* print = new QPushButton(QStringLiteral("Печать"), this);
    print->setObjectName(QStringLiteral("btnPrint"));
    top->addWidget(periodButton);
    top->addWidget(m_period);
    top->addSpacing(16);
    top->addWidget(new QLabel(QStringLiteral("Точка:"), this));
    top->addWidget(m_point);
    top->addSpacing(16);
    top->addWidget(print);
    top->addStretch(1);
    layout->addLayout(top);
    m_printMenu = new QMenu(this);
    m_gridMenu = new QMenu(this);
    connect(periodButton, &QPushButton::clicked, this, [this] { kit::ui::guarded([this] { choosePeriod(); }, this); });
    connect(print, &QPushButton::clicked, this, [this] { m_printMenu->popup(QCursor::pos()); });
    connect(m_point, &QComboBox::currentIndexChanged, this, [this] { kit::ui::guarded([this] { pointChanged(); }, this); });

    m_grid = new kit::ui::DataGrid(this);
    m_grid->setObjectName(QStringLiteral("DBGridEh1"));
    m_model = new kit::fb::TableModel(this);
    m_grid->setModel(m_model);
    kit::ui::GridColumn name = kit::ui::ReadOnlyColumn(QStringLiteral("TradeName"), QStringLiteral("Наименование"), 260);
    kit::ui::GridColumn in;
    in.fieldName = QStringLiteral("QNT_IN");
    in.title = QStringLiteral("Количество|Приобретенное");
    in.width = 110;
    kit::ui::GridColumn out = in;
    out.fieldName = QStringLiteral("QNT_OUT");
    out.title = QStringLiteral("Количество|Релизованное");
    m_grid->setColumns({name, in, out});
    // A quantity is a number of packs from 0 up; anything else is refused with a message and the
    // cell keeps its value.
    auto refuse = [this](int row, const QString& problem) {
        const QString drug = row >= 0 && row < m_rows.rowCount() ? m_rows.value(row, "TradeName").asString() : QString();
        const QString text = QStringLiteral("Количество %1: %2. Значение не изменено.").arg(problem, LineWords(row, drug));
        // Queued, so the message opens from the event loop after the grid has finished with the
        // refused edit. The text is captured by value because refuse has returned by then.
        QMetaObject::invokeMethod(this, [this, text] { kit::ui::showWarning(text, this); }, Qt::QueuedConnection);
    };
    // A Decimal is taken as it is; other values go through text, trimmed and with the comma turned
    // into a point, so " 2,5" is parsed as 2.5. Text that does not parse leaves q empty, and
    // QuantityProblem must report that case, because q is dereferenced below.
    m_grid->setBeforePostHook([refuse](kit::ui::EditEvent& edit) {
        std::optional<kit::Decimal> q;
        if (edit.value.metaType() == QMetaType::fromType<kit::Decimal>())
            q = edit.value.value<kit::Decimal>();
        else if (edit.value.isValid() && !edit.value.isNull())
            q = kit::Decimal::tryParse(edit.value.toString().trimmed().replace(QLatin1Char(','), QLatin1Char('.')));
        else
            q = kit::Decimal();   // a cleared cell is 0
        if (const QString problem = QuantityProblem(q, false); !problem.isEmpty()) {
            refuse(edit.modelRow, problem);
            return false;
        }
        edit.value = QVariant::fromValue(*q);
        return true;
    });
    // There is no parsed number here, so the problem is worded as for an empty q.
    m_grid->setEditRefusedHook([refuse](const kit::ui::EditEvent& edit) {
        refuse(edit.modelRow, QuantityProblem(std::nullopt, false));
    });
    layout->addWidget(m_grid, 1);

    m_rows.addField(QStringLiteral("TradeName"), kit::fb::Value::Type::String);
    m_rows.addField(QStringLiteral("QNT_IN"), kit::fb::Value::Type::Decimal);
    m_rows.addField(QStringLiteral("QNT_OUT"), kit::fb::Value::Type::Decimal);
    m_model->setTable(&m_rows);
    kit::ui::guarded([this] { loadPoints(); }, this);
    kit::ui::guarded([this] { loadQuantities(); }, this);
    resize(700, 500);
}

void TfrmKodein::loadPoints()
{
    // Clearing and filling the box changes its current index, which would run pointChanged and
    // read quantities in the middle of the fill.
    const QSignalBlocker block(m_point);
    m_point->clear();
    // Each item carries a pair: the server id and the address. Id 0 stands for the whole
    // organisation and has no address of its own.
    m_point->addItem(QStringLiteral("По всей организации"), QVariantList{0, QString()});
    kit::fb::Transaction tr(m_s.dm->DBVelmora, kit::fb::Transaction::Read);
    auto ds = kit::fb::query(tr, QStringLiteral(
        "SELECT SERVER_POINT_ID, NAME_POINT, ADDRESS_POINT FROM TBL_TORG_POINTS "
        "WHERE SERVER_POINT_ID IS NOT NULL ORDER BY SERVER_POINT_ID"));
    while (ds->next())
        m_point->addItem(ds->field(1).isNull() ? QString() : ds->field(1).asString(),
                         QVariantList{ds->field(0).asInt(), ds->field(2).isNull() ? QString() : ds->field(2).asString()});
    tr.commit();
    // The stored parameter wins over the settings' point code. A code that is not a number becomes
    // 0 and so preselects the whole organisation.
    const int preset = m_s.dm->getParamInt(QStringLiteral("Params"), QStringLiteral("DefaultPointIDInBrakOtch"),
                                           m_s.defaultPoint.trimmed().toInt());
    // An id that matches no item leaves index 0, the whole organisation.
    int index = 0;
    for (int i = 0; i < m_point->count(); ++i)
        if (m_point->itemData(i).toList().value(0).toInt() == preset)
            index = i;
    m_point->setCurrentIndex(index);
}

// With nothing selected the item data is an empty list, and the result is 0 as well.
int TfrmKodein::selectedPoint() const { return m_point->currentData().toList().value(0).toInt(); }

// A real change of index fires pointChanged, so the old point's figures are saved and the new
// point's loaded. An unknown id leaves the selection alone.
void TfrmKodein::selectPoint(int serverId)
{
    for (int i = 0; i < m_point->count(); ++i)
        if (m_point->itemData(i).toList().value(0).toInt() == serverId)
            m_point->setCurrentIndex(i);
}

QString TfrmKodein::period() const { return m_period->text(); }
void TfrmKodein::setPeriod(const QString& period) { m_period->setText(period); }

std::vector<KodeinRow> TfrmKodein::shownRows() const
{
    std::vector<KodeinRow> rows;
    for (int r = 0; r < m_rows.rowCount(); ++r) {
        KodeinRow k;
        k.tradeName = m_rows.value(r, "TradeName").asString();
        const kit::fb::Value in = m_rows.value(r, "QNT_IN");
        const kit::fb::Value out = m_rows.value(r, "QNT_OUT");
        // A NULL quantity is handed on as zero, so saving and the XML work with plain numbers.
        k.qntIn = in.isNull() ? kit::Decimal() : in.asDecimal();
        k.qntOut = out.isNull() ? kit::Decimal() : out.asDecimal();
        rows.push_back(k);
    }
    return rows;
}

// Writes straight into the table, past the grid's check of typed values, so the caller must pass a
// valid row and quantity. The reload makes the model show it.
void TfrmKodein::setQuantity(int row, bool purchased, const kit::Decimal& value)
{
    m_rows.setValue(row, purchased ? "QNT_IN" : "QNT_OUT", kit::fb::Value(value));
    m_model->reload();
}

void TfrmKodein::loadQuantities()
{
    // The model is detached while its rows are replaced, so that the grid does not read a
    // half-filled table.
    m_model->setTable(nullptr);
    m_rows.clear();
    m_shownPoint = selectedPoint();
    for (const KodeinRow& k : LoadKodeinQuantities(*m_s.dm, m_shownPoint))
        m_rows.appendRow({k.tradeName, k.qntIn, k.qntOut});
    m_model->setTable(&m_rows);
}

void TfrmKodein::saveQuantities()
{
    // Still -1 means no point's quantities have been loaded yet, and there is nothing to write.
    if (m_shownPoint < 0)
        return;
    // Uses m_shownPoint and not selectedPoint(): on a switch from point 0 to point 5 the box
    // already says 5 while the grid still holds the figures of 0.
    SaveKodeinQuantities(*m_s.dm, m_shownPoint, shownRows());
}

void TfrmKodein::pointChanged()
{
    // The figures on screen belong to the point shown until now; the new point's are read.
    saveQuantities();
    loadQuantities();
}

// Uses the shared period dialog when it exists and otherwise a temporary one that own destroys on
// return. The placeholder text is passed as an empty period, and a cancelled dialog leaves the
// label unchanged.
void TfrmKodein::choosePeriod()
{
    std::unique_ptr<TfrmSelPeriod> own;
    TfrmSelPeriod* dialog = frmSelPeriod;
    if (!dialog) {
        own = std::make_unique<TfrmSelPeriod>(this);
        dialog = own.get();
    }
    dialog->Period = m_period->text() == KodeinNoPeriod ? QString() : m_period->text();
    if (dialog->showModal() != kit::ui::ModalOk)
        return;
    m_period->setText(dialog->Period);
}

void TfrmKodein::onShow()
{
    kit::ui::guarded(
        [this] {
            BuildPrintMenu(*m_s.dm, this, m_printMenu);
            // The print menu is rebuilt on each show, but the layout is read once, so column
            // changes made since then are not overwritten when the window shows again.
            if (!m_layoutLoaded) {
                m_layoutLoaded = true;
                LoadGridLayout(*m_s.dm, m_gridMenu, this, QString(), m_grid);
            }
        },
        this);
}

void TfrmKodein::onHide()
{
    kit::ui::guarded([this] {
        SaveGridLayout(*m_s.dm, this, m_grid);
        saveQuantities();
    });
}

void TfrmKodein::PrepareReportRun()
{
    // Saving comes first and does not depend on the upload: without an upload callback the run
    // still stores the figures.
    saveQuantities();
    if (!m_s.upload)
        return;
    QString period = m_period->text();
    // The dash is replaced in the query alone, "A-B" becoming "A_B"; the XML below receives the
    // label's text as shown.
    period.replace(QLatin1Char('-'), QLatin1Char('_'));
    const QString query = QStringLiteral("&type_otch=2&point_id=") + QString::number(selectedPoint())
                          + QStringLiteral("&period=") + UrlEncodeValue(period);
    m_s.upload(query, KodeinXml(shownRows(), m_period->text(), m_s.orgName));
}

void TfrmKodein::AddReportDataSets(kit::report::Report& report)
{
    report.addDataSet(kit::report::TableSource::fromModel(ReportMainDataSetName(), *m_model));
}

std::optional<QVariant> TfrmKodein::ReportVariable(const QString& name)
{
    if (name == QLatin1String("Period"))
        return QVariant(m_period->text());
    if (name == QLatin1String("NameOrg"))
        return QVariant(m_s.orgName);
    // A point without an address, or with a blank one, falls back to the organisation's address.
    // The whole-organisation item takes this path too.
    if (name == QLatin1String("PointAddress")) {
        const QString address = m_point->currentData().toList().value(1).toString();
        return QVariant(address.trimmed().isEmpty() ? m_s.orgAddress : address);
    }
    return std::nullopt;
}
