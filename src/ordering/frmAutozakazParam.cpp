/*
 * Asks for the parameters of an automatic order: the point, the days of sales, the days of need
 * and the supplier mode. The constructor fills the boxes and preselects a point, OK checks the
 * numbers and closes, and request() then reads the boxes into a request. The point confirmed with
 * OK is remembered in a file-level variable, so the next dialog in the same run starts on it.
 */
#include "ordering/frmAutozakazParam.h"

#include "kit/ui/prompt.h"

#include "core/UnitDM.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QSpinBox>
#include <QVBoxLayout>

namespace {

// The server point chosen last in this run (0: none yet).
int g_lastPoint = 0;

} // namespace

TfrmAutozakazParam::TfrmAutozakazParam(TDM& dm, QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Параметры автозаказа"));
    setObjectName(QStringLiteral("frmAutozakazParam"));
    auto* form = new QFormLayout;
    m_point = new QComboBox(this);
    auto ds = dm.OpenQuery(QStringLiteral("SELECT ID, NAME_POINT, SERVER_POINT_ID FROM TBL_TORG_POINTS "
                                          "WHERE SERVER_POINT_ID > 0 ORDER BY NAME_POINT, ID"));
    // -1 means not found. The last used point is matched by server id, the default one by the
    // local ID.
    int defaultIndex = -1, lastIndex = -1;
    while (ds->next()) {
        const int server = ds->field(u"SERVER_POINT_ID").asInt();
        m_point->addItem(ds->field(u"NAME_POINT").asString(), server);
        // Several rows may share a server id; the first in name order wins.
        if (server == g_lastPoint && lastIndex < 0)
            lastIndex = m_point->count() - 1;
        if (ds->field(u"ID").asInt64() == dm.DefaultStorageID && defaultIndex < 0)
            defaultIndex = m_point->count() - 1;
    }
    // The last used point goes before the default one, then the first row. With last at row 2 and
    // default at row 0, row 2 is chosen.
    m_point->setCurrentIndex(lastIndex >= 0 ? lastIndex : (defaultIndex >= 0 ? defaultIndex : 0));
    form->addRow(QStringLiteral("Точка заказа"), m_point);
    m_sales = new QSpinBox(this);
    m_sales->setRange(1, 3650);
    m_sales->setValue(30);
    form->addRow(QStringLiteral("Дней продаж"), m_sales);
    m_need = new QSpinBox(this);
    m_need->setRange(1, 3650);
    m_need->setValue(7);
    form->addRow(QStringLiteral("Потребность (дней)"), m_need);
    m_supplier = new QComboBox(this);
    // The position in this list is the supplierMode that request() sends (0, 1, 2), so reordering
    // the items changes their meaning.
    m_supplier->addItems({QStringLiteral("Учитывать поставщика"), QStringLiteral("Без учета поставщика"),
                          QStringLiteral("Россия / Импорт")});
    m_supplier->setCurrentIndex(2);
    form->addRow(QStringLiteral("Подбор поставщика"), m_supplier);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, [this] {
        // A box left with text it cannot take (0, a blank) would send its previous value unseen.
        for (QSpinBox* box : {m_sales, m_need}) {
            if (!box->hasAcceptableInput()) {
                const QString caption = box == m_sales ? QStringLiteral("Дней продаж") : QStringLiteral("Потребность (дней)");
                kit::ui::showWarning(QStringLiteral("«%1»: введите число дней от %2 до %3.")
                                         .arg(caption)
                                         .arg(box->minimum())
                                         .arg(box->maximum()),
                                     this);
                box->setFocus();
                box->selectAll();
                // Stops at the first bad box and keeps the dialog open.
                return;
            }
        }
        // Stored on OK only; Cancel leaves the earlier choice.
        g_lastPoint = m_point->currentData().toInt();
        accept();
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* root = new QVBoxLayout(this);
    root->addLayout(form);
    root->addWidget(buttons);
}

// With no points in the list there is no current data, and serverPointId is 0.
defecture::AutoOrderRequest TfrmAutozakazParam::request() const
{
    defecture::AutoOrderRequest r;
    r.serverPointId = m_point->currentData().toInt();
    r.salesDays = m_sales->value();
    r.needDays = m_need->value();
    r.supplierMode = m_supplier->currentIndex();
    return r;
}
