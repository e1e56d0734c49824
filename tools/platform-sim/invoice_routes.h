// Route kinds of the simulator for invoices and the chain's documents (see main.cpp for the
// routes.txt syntax):
//
//   invoices FOLDER   the invoice scripts, by script and operation:
//                     get_naklad_list.php lists the distributor invoices of FOLDER/distrib.txt
//                     (lines id|point|number|distributor|sum, UTF-8) falling on the asked
//                     on_date (every third one per day, dated on_date); get_naklad answers
//                     FOLDER/d<id>.xml; list_active_naklad lists FOLDER/internal.txt (lines
//                     id|point|number|date|sum); load_naklad answers FOLDER/i<id>.xml; an
//                     unknown id gets a document without an invoice; save_naklad answers "ok+"
//                     to a post with the part NakladData, "error" otherwise
//   serverids FIRST   get_client_id: the first id of a new block of 1000, from FIRST on
//   standard          convert_to_standart: the asked trade_name and fabr_name as the standard ids
#pragma once

#include "platform-sim/reference_routes.h"

namespace platform_sim {

RouteResult addInvoiceRoute(Simulator& sim, const QDir& dataDir, const QString& path, const QString& operation,
                            int status, const QString& kind, const QString& arg, QString* error);

}  // namespace platform_sim
