// Small windows around the current order: the re-selection of a line at another offer, the
// lost-lines window that the order reload hands its lost lines to, and the clear dialog.
#pragma once

#include "core/CurrentOrder.h"
#include "kit/ui/data_grid.h"
#include "kit/ui/form.h"
#include "ordering/OrderingWindows.h"
#include "ordering/PriceRowsModel.h"

#include <QStandardItemModel>
#include <QStringList>
#include <functional>
#include <optional>

class QListWidget;
class QRadioButton;

// "Перезаказ у другого поставщика": every offer of one trade name, cheapest first. Choosing
// one moves the current-order line (price line, point) there; for a lost line it makes the
// line again at the chosen offer, for the lost line's point.
// Said when the re-selection finds no current-order line of the price line for its point.
inline const QString MsgNothingToReselect = QStringLiteral(
    "Этой позиции нет в текущем заказе для выбранной точки: переносить к другому поставщику нечего. "
    "Закажите её в нужном количестве.");

class TFormOrderReSelect : public kit::ui::Form {
    Q_OBJECT
public:
    TFormOrderReSelect(const OrderingServices& services, int pointId, std::int64_t priceLineId, int tradeNameId,
                       QWidget* owner = nullptr);
    // The dialog for a lost line: its trade name's offers; a choice re-creates the line.
    TFormOrderReSelect(const OrderingServices& services, const LostLine& lost, QWidget* owner = nullptr);
    ~TFormOrderReSelect() override;

    kit::ui::DataGrid* grid() const { return m_grid; }
    // The grid's settings popup.
    class QMenu* gridMenu() const { return m_gridMenu; }
    TPriceRowsModel* offers() const { return m_model; }
    // Double click or Enter on an offer row (model row): moves the line of the price line and
    // point to the offer (or places the lost line there) and closes with OK; when the current
    // order has no such line, or the move fails, the user is told why and it closes with Cancel.
    void Choose(int row);
    // The row drawn green (the line's present offer), -1 when none.
    int currentOfferRow() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void build(int tradeNameId);

    OrderingServices m_s;
    int m_pointId = 0;
    std::int64_t m_priceLineId = 0;
    std::optional<LostLine> m_lost;
    kit::ui::DataGrid* m_grid = nullptr;
    class QMenu* m_gridMenu = nullptr;
    TPriceRowsModel* m_model = nullptr;
};

// "Подбор потерянных позиций": the lines that the reload could not relink; the user picks an
// offer for each, and the window closes when the list is empty.
class TfrmReloadUnknownPosition : public kit::ui::Form, public ILostLinesView {
    Q_OBJECT
public:
    explicit TfrmReloadUnknownPosition(const OrderingServices& services, QWidget* owner = nullptr);

    // Replaces the list and shows the window modally (runModal replaces showModal in tests).
    void ShowLostLines(const std::vector<LostLine>& lines) override;
    const std::vector<LostLine>& lines() const { return m_lines; }
    void setLines(const std::vector<LostLine>& lines);
    // "Выбрать позицию из прайс-листа" for the current line.
    void ChooseFromPriceList();
    kit::ui::DataGrid* grid() const { return m_grid; }

    std::function<int(TfrmReloadUnknownPosition&)> runModal;
    std::function<int(TFormOrderReSelect&)> runReselect;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void fill();

    OrderingServices m_s;
    std::vector<LostLine> m_lines;
    kit::ui::DataGrid* m_grid = nullptr;
    QStandardItemModel m_model;
};

// "Очистка текущего заказа": how the main window is to clear the current order.
class TfrmClearCurZakaz : public kit::ui::Form {
    Q_OBJECT
public:
    explicit TfrmClearCurZakaz(TDM& dm, QWidget* owner = nullptr);

    bool clearAll() const;
    bool deleteDuplicates() const;
    bool deleteCheckedDistribs() const;
    // display text = DISTRIB_CODE of every distributor of the current order.
    QStringList DistribList;
    // The DISTRIB_CODEs of the checked entries.
    QStringList checkedCodes() const;
    QListWidget* list() const { return m_list; }
    // Fills the list from the current order (done at every show).
    void refill();

protected:
    void onShow() override { refill(); }

private:
    TDM& m_dm;
    QRadioButton* m_all = nullptr;
    QRadioButton* m_dups = nullptr;
    QRadioButton* m_checked = nullptr;
    QListWidget* m_list = nullptr;
};
