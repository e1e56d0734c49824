#pragma once

#include <QString>

namespace core {

// What counts as a sale in the analyses of sales: a closed check (STATE_CHECK 3) paid through the
// cash register (its pay type has USE_KKM = 1). Open and reserved checks may still be cancelled,
// deleted checks (4) never happened, and outgoing documents (write-off, shipment: pay types
// without the register flag) move stock but sell nothing, so none of them is demand.
// `alias` is the alias of TBL_CHECK in the statement the condition goes into.
inline QString SaleCheckCondition(const QString& alias = QStringLiteral("C"))
{
    return QStringLiteral("%1.STATE_CHECK = 3 AND %1.TYPE_PAY IN "
                          "(SELECT SALE_TP.ID FROM TBL_TYPES_PAY SALE_TP WHERE SALE_TP.USE_KKM = 1)")
        .arg(alias);
}

// A closed document of the checks table, sale or outgoing document alike: what has left the stock.
inline QString ClosedCheckCondition(const QString& alias = QStringLiteral("C"))
{
    return QStringLiteral("%1.STATE_CHECK = 3").arg(alias);
}

} // namespace core
