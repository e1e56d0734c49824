// Route kinds of the simulator for the reference downloads, answering by the mark the request
// carries (see main.cpp for the routes.txt syntax):
//
//   registry FOLDER     FOLDER/reestr.txt and FOLDER/lastreestr.txt zipped; an empty reply
//                       when the query's last_reestr equals the first line of lastreestr.txt
//   brak FOLDER         FOLDER/brak.xml holds one item element per line, each with a
//                       <history_id>; the reply zips "brak.txt", a document of the items above
//                       last_brak; with a file FOLDER/delall its root carries DelAll="1"
//   refusals FILE       FILE holds one refusal element per line with <SERVER_ID>; the reply is a
//                       document of those above last_def (empty when there are none)
//   catalogue FOLDER N  FOLDER/reestr_names.xml holds one entry per line with <HISTORY_ID>, in
//                       history order; the reply zips "reestr_names.xml" with the first N entries
//                       above last_history_id (an empty reply when there are none)
//   names FILE          FILE holds "id<TAB>name" or "id=name" lines (UTF-8); the posted part
//                       ZakazData (";id;id;") is answered with "tnlist.txt" (operations with
//                       "fabr": "fnlist.txt") zipped, "id=name" for the ids it knows
//   name FILE           the same FILE; trade_name_id or fabr_name_id is answered "id;name",
//                       "0;" for an id it does not know
//
// Item files are Windows-1251 bytes; the files are read at every request, so a test may change
// them between requests.
#pragma once

#include <QDir>
#include <QString>

namespace platform_sim {

class Simulator;

enum class RouteResult {
    NotMine,  // not a reference route kind
    Added,
    Failed,   // a reference kind with a wrong argument; *error says why
};

RouteResult addReferenceRoute(Simulator& sim, const QDir& dataDir, const QString& path, const QString& operation,
                              int status, const QString& kind, const QString& arg, QString* error);

}  // namespace platform_sim
