// The small directories of the back office: production orders with their components, document
// reasons (TBL_NAKLAD_TYPES) and counterparties (TBL_DISTRIBS), and the download of the chain
// points' closed checks. Every value reaches the database bound.
#pragma once

#include "kit/fb/database.h"
#include "kit/text/decimal.h"

#include <QDate>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace backoffice {

// --- production --------------------------------------------------------------------------------
// The orders with a responsible user that exists: ID, NAME, USERNAME.
QString MakingListSql();
struct MakingHeader {
    QString name;
    QString price;   // as text, "0,0" before a card is loaded
    QString qnt;     // "1" before a card is loaded
};
// The order row (nothing when it is gone).
std::optional<MakingHeader> ReadMakingHeader(kit::fb::Transaction& tr, int id);
// The components of an order (:HEADER_ID) whose stock line and trade name exist: ID, QNT,
// TRADE_NAME.
QString MakingComponentsSql();

// --- document reasons --------------------------------------------------------------------------
struct ReasonRow {
    int id = 0;
    QString name;
    QString abbrev;
    int inPrihod = 1;
    int inRashod = 0;
    int createInvoice = 0;
    int useCash = 0;
};
// The reasons the window lists (IN_PRIHOD = 1) by name.
QString ReasonListSql();
// A new reason: its id from GEN_TBL_NAKLAD_TYPES_ID, IN_PRIHOD 1 and the other flags 0 unless
// the row says otherwise, so that it stays in the list. Empty texts are stored as NULL.
int InsertReason(kit::fb::Transaction& tr, const ReasonRow& row);
void UpdateReason(kit::fb::Transaction& tr, const ReasonRow& row);
// Fails with the database's error while documents use the reason.
void DeleteReason(kit::fb::Transaction& tr, int id);

// --- counterparties ----------------------------------------------------------------------------
// The columns the window shows and writes; the exchange's columns (price-list data, connector
// settings, ...) are never written by it.
QStringList CustomerShownFields();
// Every counterparty whose name in capitals contains :NAME ('%' and '_' act as wildcards),
// by name and city.
QString CustomerListSql();
// The search text as the list's parameter (upper case).
QString CustomerSearchParam(const QString& text);
// Writes the shown columns: a new row (id 0) is inserted and its id returned; an existing one
// is updated. Empty texts are stored as NULL.
int SaveCustomer(kit::fb::Transaction& tr, int id, const QStringList& shownValues);

// --- closed checks of the chain's points ----------------------------------------------------------
// Downloads every day from `from` to `to` (both included; nothing when from is after to) for each
// point with a platform id, in the order of the points. The first failure ends it with its error:
// the later days and points are not requested. Returns the number of requests made.
using ClosedChecksLoader = std::function<void(int serverPointId, const QString& day)>;
int DownloadClosedChecks(kit::fb::Transaction& tr, const QDate& from, const QDate& to, const ClosedChecksLoader& load);
// The stored sales of a period (both ends included), with the local names of trade name,
// producer and point (empty when there is none) and SUM_SALE = QNT_SALE x PRICE_SALE, exact.
QString ClosedChecksSql();

}  // namespace backoffice
