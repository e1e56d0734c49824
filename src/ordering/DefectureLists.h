// The headers of shortage lists (TBL_DEFEC_HEADER) as the list window shows them.
#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>

#include <cstdint>
#include <vector>

class TDM;

namespace defecture {

QString TypeText(int typeId);
QString StatusText(int status);
// The time for today, "Вчера в " / "Позавчера в " + time, else the full date and time.
QString DateText(const QDateTime& created, const QDate& today);

struct HeaderRow {
    std::int64_t id = 0;
    QDateTime created;
    int typeId = -1;
    int status = -1;
    QString point;   // empty when no trading point has the list's server point id
    QString owner;
    QString subject;
};

// Lists created between the two dates (both inclusive), newest first. Lists whose point is not
// among the trading points are listed too, with an empty point.
std::vector<HeaderRow> LoadHeaders(TDM& dm, const QDate& from, const QDate& to);

// Deletes the list with its lines.
void DeleteHeader(TDM& dm, std::int64_t id);

// Where a list's lines are kept.
enum class LinesKind { None, Lines, AutoOrderLines };
LinesKind KindOfLines(TDM& dm, std::int64_t id);

// --- lines of a list kept in TBL_DEFECTURE ------------------------------------------------------

enum class LineFilter { All = 0, Selected = 1, NotFound = 2 };

struct LineRow {
    std::int64_t id = 0;
    int tradeNameId = 0;
    int producerId = 0;
    QString name;       // the catalogue's name when matched, else the line's text
    QString producer;
    QString quantity;
    QString distrib;    // the chosen offer's distributor
    QString price;
    QString description;
    std::int64_t priceId = 0;   // the chosen price row, 0 when none
    bool hasOffer = false;
};

// The lines ordered by name and producer; `nameFilter` keeps names containing it (any case).
std::vector<LineRow> LoadLines(TDM& dm, std::int64_t headerId, LineFilter filter, const QString& nameFilter = {});

// Expected goods: whether the line's goods are there already, adding one line, and adding every
// line of the list without an offer that is not there yet (the number added).
bool IsFeatured(TDM& dm, const LineRow& line);
void AddFeatured(TDM& dm, const LineRow& line);
int AddUnselectedToFeatured(TDM& dm, std::int64_t headerId);

// Clears the chosen offers of the list before a new selection.
void ClearSelection(TDM& dm, std::int64_t headerId);

// The storage points of the combo: the default storage first as "%s (Основной)", then by name.
struct StoragePoint {
    int id = 0;
    int serverId = 0;
    QString name;
    QString text;
};
std::vector<StoragePoint> LoadStoragePoints(TDM& dm);
// The server point id of the list.
int HeaderPointId(TDM& dm, std::int64_t headerId);

} // namespace defecture
