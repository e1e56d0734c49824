// Texts and list formats of the chain's exchanges: orders of the chain's points, the order to
// the office, the stock and goods uploads with their answers, and the closed checks of the
// points. The operations themselves are methods of TmdConnect (UDataConnectChain.cpp).
#pragma once

#include "kit/fb/value.h"

#include <QDate>
#include <QString>

#include <vector>

inline const QString MsgCheckingOrders = QStringLiteral("Проверка заказов на ");
inline const QString MsgLoadingOrder = QStringLiteral("Загрузка заказа ");
inline const QString MsgOfficeSendFailed =
    QStringLiteral("При отправке произошла ошибка! Обратитесь в службу технической поддержки.");
inline const QString MsgOperationDone = QStringLiteral("Операция выполнена успешно.");
inline const QString MsgStockCheckRow = QStringLiteral("Проверка остатков на брак");
inline const QString MsgPreparingData = QStringLiteral("Подготовка данных");
inline const QString MsgSendingListData = QStringLiteral("Отправка данных");
inline const QString MsgLoadingStatus = QStringLiteral("Загрузка");
inline const QString MsgWritingStatus = QStringLiteral("Запись");
inline const QString MsgClosedChecksFailed = QStringLiteral("Не удалось получить закрытые чеки с сервера.");

// The distributor name every goods-to-match line carries.
inline const QString GoodsListDistributor = QStringLiteral("Протек");

namespace chain_list {

// A text field of an uploaded list: a '|' or a line break inside it becomes a blank, so that a
// field never splits a line or a record.
QString textField(const QString& text);
// A NUMERIC value times 10^places, cut toward zero, taken from the exact decimal (never through
// a double): 12.345 at 2 places is 1234, 1.5 at 3 places is 1500. NULL gives an empty field.
QString scaledField(const kit::fb::Value& value, int places);
// A date as "YYYY-MM-DD"; an empty date is the zero date 1899-12-30.
QString dateField(const kit::fb::Value& value);

// One stock line of the stock upload from the values of the stock query, in its order:
// TRADE_NAME_ID, FABR_NAME_ID, PRICE_DISTR, PRICE_ROZN, QNT_BALANCE, SERIES_TOVAR, ID, EAN13,
// the point's server id, GDATE, DATA_DOC.
QString stockLine(const std::vector<kit::fb::Value>& row);
// One goods-to-match line: the pair, the fixed price and quantity fields, the smallest stock
// line id, the fixed distributor name and the day; ends with '|'.
QString goodsLine(qint64 tradeNameId, qint64 fabrNameId, qint64 lineId, const QDate& today);

} // namespace chain_list
