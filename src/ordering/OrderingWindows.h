// What the ordering windows (price list, current order, re-selection, lost lines) need from
// the rest of the program. The main window and the sending window plug their actions in.
#pragma once

#include "kit/fb/value.h"
#include "ordering/OrderLines.h"
#include "kit/ui/data_grid.h"

#include <QColor>
#include <QIcon>
#include <QString>
#include <functional>
#include <vector>

class TDM;
class TDataPrices;
class TOrderLines;
class ProgramSettings;
class QMenu;
class QWidget;
class TPriceRowsModel;
struct WrongPositionRow;

struct OrderingServices {
    TDM* dm = nullptr;
    TDataPrices* prices = nullptr;
    TOrderLines* lines = nullptr;
    ProgramSettings* settings = nullptr;   // the live settings; null: defaults

    // Actions of the main window and of other windows (any may be empty).
    std::function<void()> downloadPrices;      // "Обновить прайс-листы"
    std::function<void()> distribSettings;     // "Настройки поставщиков" (tab with tag -1)
    // "Добавить в «Ожидаемый товар» (F4)": the entry preset with the window's search text.
    std::function<void(const QString& name)> expectedGoods;
    // "Сообщить об ошибке" about a row.
    std::function<void(const WrongPositionRow& row)> reportError;
    std::function<void(int distribId)> distribCard;   // "Информации о поставщике"
    std::function<void()> openCurrentOrder;    // "Текущий заказ"
    std::function<void()> sendOrder;           // "Отправить заказ": the order-sending window
    std::function<void()> clearOrder;          // "Очистить текущий заказ" of the main window
    std::function<void(const QString& url)> openUrl;   // default browser
};

// The hint of a control whose feature is not part of the program yet.
inline const QString MsgNotBuilt = QStringLiteral("недоступно в этой версии программы");
// Enables the control when its hook is set; otherwise disables it with the hint.
void OfferWhenSet(class QWidget* control, bool hookSet);
// Adds a menu command that runs the hook; without the hook the command is disabled with the hint.
class QAction* AddHookCommand(class QMenu& menu, const QString& caption, std::function<void()> hook);

// The row a "Сообщить об ошибке" of a price or order grid is about (NAME_DISTRIB, CODE_DISTRIB,
// TRADE_NAME, FABR_NAME of the model row); nothing without a current row.
std::function<void()> ReportErrorCommand(const OrderingServices& services, const TPriceRowsModel* model,
                                         const kit::ui::DataGrid* grid);

// A Windows-style colour number (0x00BBGGRR).
QColor ColorFromNumber(int bgr);

// Settings of the search delay, markups and expiry, with defaults when there is no live
// settings object.
int SearchDelayMs(const ProgramSettings* s);
int ExpireMonths(const ProgramSettings* s);
bool ExpiresSoon(const QString& textPeriod, const kit::fb::Value& period, int months);
// Retail price text of a price row (vital-drug or VAT markup of the price-list column).
QString RowRetailPrice(const ProgramSettings* s, bool isGnvls, const QString& ndsText, const kit::fb::Value& price);

// Retail price text of a current-order row: the row's index price with the vital-drug markup of
// the invoices' column ("RoznNac"), the same for every row whatever its VAT rate; empty for an
// offer without index price.
QString OrderRetailPrice(const ProgramSettings* s, std::int32_t indexKopecks);

// "Доп. инфо" shows its icon when the distributor's extra information holds "D".
bool HasExtraInfoMark(const QString& dopInfo);
// The icon of the "Доп. инфо" column.
QIcon ExtraInfoIcon();
// The mark of a vital drug in the "ЖНВЛП" column.
QIcon VitalDrugIcon();

// Why a typed quantity is refused, for the status line (empty when it is accepted).
QString QuantityRefusal(const QString& text);

// The status line's word on a quantity a window refused. It holds while it applies: the window
// takes it back when the clerk leaves the cells (Esc on the grid), begins another quantity or
// stores one. A window takes back only what it told itself: another step's text stays.
class QuantityRefusalNotice {
public:
    explicit QuantityRefusalNotice(TDataPrices* prices) : m_prices(prices) {}
    // Tells why `typed` was refused.
    void tell(const QString& typed);
    // Empties the status line when it tells this window's refusal.
    void forget();

private:
    TDataPrices* m_prices;
    bool m_shown = false;
};
// Why a quantity cell is red, for its hint (empty when it is not): the first rule that holds of
// minimum order, stock and multiple, as the cell colour follows them.
QString QuantityAlarmHint(int quantity, const QString& minZakaz, const QString& balance, const QString& ratioQnt);

// The trading points as the point columns are built from them.
struct TradingPoint {
    int id = 0;
    QString name;
    bool visible = true;
    bool isDefault = false;
};
std::vector<TradingPoint> LoadTradingPoints(TDM& dm);

// A letter key (Latin or Cyrillic, either case, no Ctrl or Alt) and a digit key, as the
// ordering grids route typing.
bool IsLetterKey(const class QKeyEvent* e);
bool IsDigitKey(const class QKeyEvent* e);

// True while a cell of the view is being edited.
bool GridIsEditing(const class QAbstractItemView* view);

// Enter in a cell editor of the grid stores the edit at once, on the cell it was opened for, and
// closes it. (The item view's own Enter leaves the store to the event loop: keys typed meanwhile
// went into the same editor - "5", Enter, "3" stored 53 - and the editor closed by then was
// committed once more.)
void StoreCellEditsOnEnter(kit::ui::DataGrid& grid);

// The register's web search for the first word of a trade name.
QString RegisterSearchUrl(const QString& tradeName);

// The order history of a goods item: newest first.
void FillOrderHistory(TDM& dm, kit::ui::DataGrid& grid, class QStandardItemModel& model, int tradeNameId);
void SetupOrderHistoryGrid(kit::ui::DataGrid& grid);

// The offer of a fetched price row, as the order-line service stores it.
OrderOffer OfferOfRow(const TPriceRowsModel& model, int row);

// Adds one vertical quantity column "ZAKAZ_<id>" per trading point to the grid and the
// sub-menu "Филиалы" to its title menu (after the first item), whose check boxes show or hide
// the point columns; `pointColumn` finds a point's grid column. Returns the sub-menu.
QMenu* AddPointColumns(kit::ui::DataGrid& grid, const std::vector<TradingPoint>& points,
                       const std::function<int(int pointId)>& pointColumn, QWidget* menuOwner);
