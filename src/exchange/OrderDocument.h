// Writing an order document (the copy of a sent order that a chain's point registered with the
// platform, or that arrived attached to a letter) into the order table TBL_ZAKAZ_TOVARS.
#pragma once

#include <QByteArray>

#include <functional>

namespace kit::fb {
class Database;
}

struct OrderDocumentResult {
    int orderId = 0;   // the root's ZAKAZ_ID the lines were written under
    int lines = 0;     // rows inserted
};

// Writes the document (Windows-1251 XML: root with the attributes ZAKAZ_ID, DISTRIB_ID and
// POINT_ID, one element per order line with one child per field) under the order number of
// the root's ZAKAZ_ID. The distributor is found by its SERVER_ID (the root's DISTRIB_ID; 0 when
// none), the point and its name by SERVER_POINT_ID (the root's POINT_ID). Earlier rows of that
// order number are replaced. Every line starts from empty values: a field missing from a line
// is NULL (0 for the price statistics, which may not be empty).
//
// Everything runs in one transaction of its own, committed at the end; on any error it is
// rolled back (the earlier rows of the order stay) and the error is raised. A document whose
// ZAKAZ_ID is unreadable, 0 or negative is refused with ExchangeError: its lines would join the
// current, held or cleared order.
//
// `progress` (optional) is called before each line with its index and the number of lines.
OrderDocumentResult WriteOrderDocument(kit::fb::Database& db, const QByteArray& document,
                                       const std::function<void(int index, int count)>& progress = {});
