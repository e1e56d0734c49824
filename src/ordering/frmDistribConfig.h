// "Настройка поставщиков": per distributor the client code, payment terms, order limits, the
// connector library, the price-list switch and the codes of the delivery points.
#pragma once

#include "kit/fb/table_model.h"
#include "kit/ui/data_grid.h"
#include "kit/ui/form.h"
#include "ordering/DistribPointCodes.h"

#include <functional>

class TDM;
class TDataPrices;
class IPointCodePicker;
class QCheckBox;
class QPushButton;
class QTabWidget;

struct DistribConfigServices {
    TDM* dm = nullptr;
    TDataPrices* prices = nullptr;
    // How the point-code list is fetched (the settings are read when the command runs).
    std::function<ordering::PointCodeFetch()> pointCodeFetch;
    // "Выбор кода точки".
    IPointCodePicker* picker = nullptr;
};

class TfrmDistribConfig : public kit::ui::Form {
    Q_OBJECT
public:
    explicit TfrmDistribConfig(DistribConfigServices services, QWidget* parent = nullptr);
    ~TfrmDistribConfig() override;

    // Reopens the distributor list (all, or only those with a price list).
    void openList();
    // "Получить код" for the current distributor.
    void fetchClientCode();
    // The edit button of "Код точки": the point's codes from the list, for the current code row.
    void choosePointCode(int modelRow);

    kit::ui::DataGrid* distribGrid() const { return m_distribs; }
    kit::ui::DataGrid* pointGrid() const { return m_points; }
    kit::fb::TableModel* distribRows() const { return m_distribModel; }
    kit::fb::TableModel* pointRows() const { return m_pointModel; }
    QCheckBox* onlyWithPrices() const { return m_onlyWithPrices; }
    QPushButton* clientCodeButton() const { return m_getCode; }
    // The sending parameters of the current distributor as read when it became current.
    QString sendParams() const { return m_sendParams; }

protected:
    void onShow() override;
    void onHide() override;

private:
    void distribChanged();
    int currentDistribId() const;
    bool postDistrib(kit::ui::EditEvent& edit);
    bool postPoint(kit::ui::EditEvent& edit);

    DistribConfigServices m_s;
    kit::fb::MemTable m_distribTable;
    kit::fb::MemTable m_pointTable;
    kit::fb::TableModel* m_distribModel = nullptr;
    kit::fb::TableModel* m_pointModel = nullptr;
    kit::ui::DataGrid* m_distribs = nullptr;
    kit::ui::DataGrid* m_points = nullptr;
    QCheckBox* m_onlyWithPrices = nullptr;
    QPushButton* m_getCode = nullptr;
    QTabWidget* m_tabs = nullptr;
    QString m_sendParams;
    int m_shownDistrib = -1;
};
