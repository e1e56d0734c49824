// The main window's commands on the current order as a whole: clearing it (all, duplicate
// lines, the lines of chosen distributors), sending it and saving it through the global script.
// The main window calls these and wires the hooks to its windows and modules.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>

class TDM;
class ProgramSettings;
class TmdConnect;

namespace ordering {

// The global script's procedures as order commands see them.
class IScriptHooks {
public:
    virtual ~IScriptHooks() = default;
    // Runs the script's "OnSaveOrder" with the order id; nothing when the script has none.
    virtual void OnSaveOrder(int orderId) = 0;
};

enum class ClearOrderMode {
    Whole,         // "  Очистить весь текущий заказ"
    Duplicates,    // lines equal in distributor, goods, producer, point, quantity and price row
    Distributors,  // the lines of the ticked distributors
};

struct OrderCommandHooks {
    // Reloads the current order with reconciliation (the data module's order loading).
    std::function<void()> reloadOrder;
    // Shows the order-sending window modally; returns the distributor id the user double-clicked
    // (the window closed with result 7), otherwise 0.
    std::function<int()> showSendWindow;
    // Opens the current order window filtered to the distributor.
    std::function<void(int distribId)> openCurrentOrder;
    // Sends the current order whole to the chain's office (SendCurrentOrderToOffice on the
    // program's exchange module).
    std::function<void()> sendToOffice;
};

// Clears the current order. Whole: the lines get ZAKAZ_ID -2 whatever the archive setting, and
// the stored current order id becomes 0. Duplicates: of each group of identical lines the one
// with the smallest id stays; the others get -1 (keepInArchive) or are deleted. Distributors:
// the lines of the given distributor codes get -2 (keepInArchive) or are deleted; an empty list
// changes nothing. Then the order is reloaded and its sum recomputed. A failing statement is
// rolled back and raised.
void ClearCurrentOrder(TDM& dm, ClearOrderMode mode, bool keepInArchive, const QStringList& distribCodes,
                       const OrderCommandHooks& hooks);

// "Отправить заказ". When the pharmacy orders through its chain's office ("в центральной офис")
// the current order is sent there whole (sendToOffice; a refused post raises) and nothing else
// happens: the current order stays as it is. Otherwise it commits the data module's reading
// transaction, shows the sending window, reloads the current order and, when the user asked for
// a distributor's lines, opens the current order window on them.
void SendCurrentOrder(TDM& dm, ProgramSettings& settings, const OrderCommandHooks& hooks);

// The office order of the current order (no subject), written out and posted through the
// exchange module, which shows "Операция выполнена успешно." when the office accepted it.
void SendCurrentOrderToOffice(TmdConnect& connect);

// "Сохранить текущий заказ как...": enabled only while the current order has lines.
bool CanSaveCurrentOrder(TDM& dm);
void SaveCurrentOrderAs(IScriptHooks& script);

}  // namespace ordering
