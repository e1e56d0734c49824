// What the analysis and purchase windows ask of the rest of the program. The composition root
// fills every function; one whose window is not part of the program yet returns false, and the
// window then says the command is not available.
#pragma once

#include <QDate>
#include <QString>

#include <cstdint>
#include <functional>

class QWidget;
class TDM;

namespace backoffice {

struct AnalysisServices {
    TDM* dm = nullptr;
    // "Подбор из прайс листа" for a trade name and producer, modal.
    std::function<bool(QWidget* parent, const QString& tradeName, const QString& fabrName)> pickFromPrice;
    // The current order has no lines.
    std::function<bool()> currentOrderEmpty;
    // "Текущий заказ".
    std::function<void()> showCurrentOrder;
    // Selects offers for every line of the shortage list and puts them into the current order
    // under the progress panel.
    std::function<bool(std::int64_t headerId)> placeShortageList;
    // The stock browser in its analysis mode, searching the trade name.
    std::function<bool(int tradeNameId, const QString& tradeName)> openStock;
    // "Движение товара" of a trade name.
    std::function<bool(int tradeNameId)> openGoodsHistory;
    // The incoming invoice with its lines on one line ("Приходная накладная №%s").
    std::function<bool(int docId, const QString& numDoc, int lineId)> openInvoiceAtLine;
    // Starts a program without waiting for it; false when it could not be started.
    std::function<bool(const QString& program, const QStringList& arguments, const QString& folder)> startProgram;
    // Forgets the price row the price windows last showed (the purchases window on hide).
    std::function<void()> resetPriceSource;
    // The folder of the program and the database name of the main connection.
    QString programDir;
    QString databaseName;
    std::function<QDate()> today;
};

// "... недоступно в этой версии программы" for a command whose window is not built.
QString NotAvailableText(const QString& command);

} // namespace backoffice
