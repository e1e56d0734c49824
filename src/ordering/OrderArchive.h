// The order archive without its window: the tree of order states and send days, the lines of a
// node and the copy of whole orders back into the current order.
//
// A node never carries its orders as an IN list of numbers (a chain office's day can hold more
// than the database accepts in one list): it carries its scope, an order state (0 current,
// -1 held, -2 cleared) or a send day, and the lines are found by a sub-query on that scope.
#pragma once

#include "kit/fb/database.h"

#include <QDate>
#include <QString>
#include <QStringList>

#include <vector>

namespace kit::fb {
class Transaction;
class Database;
}

namespace ordering {

struct ArchiveNode {
    enum Kind { Cleared = 0, Held = 1, Current = 2, SendDay = 3, Narrowed = 4 };
    int kind = Current;
    // The scope of the root the node belongs to: a state (kinds 0..2) or a send day (kind 3).
    int state = 0;
    QDate day;
    // The order numbers the root covers, in the order read (a state root: its state).
    std::vector<int> orders;
    // The restriction of the node: a distributor code (empty: none) and a point (-1: none). A
    // distributor under a point carries the point of its parent.
    QString distribCode;
    int point = -1;
    QString caption;
    std::vector<ArchiveNode> children;
};

// The captions of the three state roots, in their order.
inline const QString ArchiveDraftCaption = QStringLiteral("Черновик");
inline const QString ArchiveHeldCaption = QStringLiteral("Отложеные заказы");
inline const QString ArchiveClearedCaption = QStringLiteral("Удаленные заказы");
inline const QString ArchiveByDistribCaption = QStringLiteral("По поставщикам");
inline const QString ArchiveByPointCaption = QStringLiteral("По точкам");

// The whole tree: the three state roots, then one root per send day of the period (first day
// to the end of the last one, a line sent at midnight after it included), newest first; a day
// whose lines all went back to the current order gets no node. Every root has its children
// "По поставщикам" and "По точкам" (distributors again under each point).
std::vector<ArchiveNode> BuildArchiveTree(kit::fb::Transaction& tr, const QDate& from, const QDate& to);

// The condition on TBL_ZAKAZ_TOVARS TZT that selects a node's lines, and its parameters.
struct ArchiveFilter {
    QString where;
    kit::fb::Params params;
};
ArchiveFilter ArchiveNodeFilter(const ArchiveNode& node);

// The lines query of a node: the stored lines with their distributor's name, phone, address
// and order e-mail, the names of the cheapest and dearest distributors ("-" when none) and
// SUMZAKAZ, newest order first, then distributor, trade name and producer.
QString ArchiveLinesSql(const ArchiveFilter& filter);

// What a copy of archive orders did.
struct ArchiveCopyResult {
    int copied = 0;        // archive lines brought into the current order
    int relinked = 0;      // of them, lines whose offer had gone, placed on the distributor's current offer
    int addedToLines = 0;  // of them, lines added to the current order's line of the same offer and point
    int withoutOffer = 0;  // of them, lines whose distributor offers the goods no more (listed as lost by the reload)
};

// Copies every line of the given orders, whole, into the current order (ZAKAZ_ID 0), in one
// transaction of its own: a failure copies nothing. A line whose offer has gone is placed on its
// distributor's current offer of the same goods and producer (at that offer's price); a line of
// a live offer and point the current order holds already adds its quantity to that line; a line
// without any offer is copied as it was, alone, for the reload to list as lost. The current order
// itself (0) is not copied into itself. Returns the number of lines copied.
int CopyOrdersToCurrent(kit::fb::Database& db, const std::vector<int>& orders, ArchiveCopyResult* result = nullptr);

// The message after a copy: "Заказ загружен повторно. Откройте прайс-лист." and, when there
// were any, how many lines went onto today's offer, were added to a line, or have no offer.
QString ArchiveCopyText(const ArchiveCopyResult& result);

// "\Заказы\...\" : a backslash, then each caption followed by one.
QString ArchivePathText(const QStringList& captions);

} // namespace ordering
