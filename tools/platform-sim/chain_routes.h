// Route kinds of the simulator for the exchanges of a pharmacy chain (see main.cpp for the
// routes.txt syntax):
//
//   pointorders FOLDER   the order documents the chain's points sent: FOLDER/<PointID>/<day>/
//                        <order>.xml, day as "YYYY-MM-DD"; operation zakaz_list_on_date lists the
//                        order numbers of the query's PointID and data_zakazes, one per line;
//                        zakaz_load sends the file of zakaz_id (an empty reply when there is none)
//   officeorder          the office order post: a request with the part XMLData is answered
//                        "ok+", anything else "error"
//   brakinpoint FILE     the check of the stock against rejected batches: FILE holds lines
//                        TRADE_NAME_ID|FABR_NAME_ID|REG_ID|BRAK_ID of rejected goods; the reply
//                        names every line of the last stock list posted to the simulator
//                        (entry OstatokData.txt) whose goods pair is rejected (no children
//                        before any stock arrived)
//   closedchecks FOLDER  closed checks: FOLDER/<point_id>/<data_sales>.txt (Windows-1251, TAB
//                        separated, the first line naming the columns); a day without a file
//                        gets the header line alone
//
// Files are read at every request, so a test may change them between requests.
#pragma once

#include "platform-sim/reference_routes.h"

namespace platform_sim {

RouteResult addChainRoute(Simulator& sim, const QDir& dataDir, const QString& path, const QString& operation,
                          int status, const QString& kind, const QString& arg, QString* error);

// The header line of a closed-checks reply (the columns the client reads).
extern const char* const ClosedChecksHeader;

}  // namespace platform_sim
