// Deterministic sample data for tests, benchmarks and demonstrations: distributors with a
// directory entry each, Cyrillic trade names and producers for the name dictionaries, and
// price files of thousands of lines in the server's format, plus a folder the platform
// simulator serves (routes.txt, conf.txt, distribs/, prices/<code>/NAME.txt).
//
// The same options always give the same bytes.
#pragma once

#include <QByteArray>
#include <QDate>
#include <QList>
#include <QString>
#include <QStringList>

#include <QtGlobal>

#include <cstdint>
#include <vector>

namespace kit::fb {
class Database;
class Transaction;
}

namespace sample_data {

struct Options {
    int distributors = 4;
    int linesPerList = 5000;
    int tradeNames = 3000;   // ids 1 .. tradeNames
    int producers = 400;     // ids 1 .. producers
    std::uint32_t seed = 20261212;
    QDate today = QDate(2026, 12, 12);
    // Every N-th trade name and producer (by id) is left out of the name dictionaries that
    // FillNameDictionaries writes, so that the price step asks the server for them; 0: none.
    int namesLeftOutEvery = 0;
    // Reference data: registry rows for every N-th trade name, rejected batches (records,
    // then withdrawals, then later additions), refusals, and catalogue entries per packet.
    int registryEvery = 3;
    int brakRecords = 2500;
    int brakWithdrawals = 200;
    int brakAdditions = 500;
    int refusals = 40;
    int cataloguePacket = 1000;
};

struct Distributor {
    QString code;        // DISTRIB_CODE, e.g. "D001"
    QString name;
    QString city;
    QString phone;
    QString address;
    int serverId = 0;
    QString priceName;   // the price file name without ".txt"
    QString separatorLine;   // line 1 of its price files
};

struct NamedId {
    int id = 0;
    QString name;
};

std::vector<Distributor> MakeDistributors(const Options& options);
std::vector<NamedId> MakeTradeNames(const Options& options);
std::vector<NamedId> MakeProducers(const Options& options);

// The directory entry text of a distributor (name=value lines).
QString DirectoryEntryText(const Distributor& d);
// The client configuration list: "p" + code = price name for every distributor.
QStringList ConfigLines(const std::vector<Distributor>& distributors);

// The VAT rate (NDS column) of a price line: 0, 10 or 18, the rates the program prices by.
QString VatRate(int line);

// A price file of the distributor in Windows-1251 bytes. `version` changes prices and stocks
// (a distributor's next file); lines are `lines` data lines after the header.
QByteArray PriceFileBytes(const Options& options, const Distributor& d, int lines, int version = 0);

// The reference files of the simulator's folder, as Windows-1251 bytes.
QByteArray RegistryText(const Options& options);        // reestr.txt
QByteArray BrakItems(const Options& options);           // brak.xml: one item per line
QByteArray RefusalItems(const Options& options);        // refusals.xml: one refusal per line
QByteArray CatalogueItems(const Options& options);      // reestr_names.xml: one entry per line
// The mark of the sample registry (lastreestr.txt).
inline constexpr int RegistryMark = 20261201;

// Writes the simulator's folder (price lists, reference data and their routes). Returns false
// with a message on a file error.
bool WriteSimulatorFolder(const QString& dir, const Options& options, QString* error = nullptr);

// Adds the platform's services to the simulator's folder (its routes appended to routes.txt):
// advertising pictures, the template and script catalogue with previews, the registration
// service of a chain of 30 points and the support request. Part of WriteSimulatorFolder.
bool WriteServiceSamples(const QString& dir, QString* error = nullptr);
// Shortage-list files to import (DIR/defecture/defect.csv, .dbf, .xml) and the reply of the name
// matching, with its route. Part of WriteSimulatorFolder.
bool WriteDefectureSamples(const QString& dir, const Options& options, QString* error = nullptr);

// Adds sample invoices to the simulator's folder (invoices/, routes appended): nine
// distributors' invoices listed three to a day and four internal invoices of the chain for the
// point code 501 (one of each for 502), 20 to 200 lines each, plus the reserved-id and
// name-mapping services. Part of WriteSimulatorFolder.
bool WriteInvoiceSamples(const QString& dir, const Options& options, QString* error = nullptr);
// A point of the sample pharmacy chain: its platform id and name.
struct ChainPoint {
    int serverId = 0;
    QString name;
};
// The three points of the sample chain.
QList<ChainPoint> ChainPoints();
// Adds the chain's samples to the simulator's folder (routes appended to routes.txt): the order
// documents the points sent on the last three days (orders/<point>/<day>/<order>.xml), their
// closed checks (closedchecks/<point>/<dd.mm.yyyy>.txt), the rejected goods the stock check names
// (rejected_stock.txt), and the routes of the office order and the list uploads.
bool WriteChainSamples(const QString& dir, const Options& options, QString* error = nullptr);
// The chain's points (LOAD_ZAKAZES on) and a posted incoming document with twelve stock lines,
// three of them of rejected goods; each only once (committed).
void FillChainDemo(kit::fb::Database& db, const Options& options);

// Fills TBL_TRADE_NAME and TBL_FABR_NAME (committed).
// A stored script with its desktop icon, once.
void FillDemoScripts(kit::fb::Database& db);
// A second price-list group besides "Избранные прайс-листы".
void FillDemoGroups(kit::fb::Database& db);
void FillNameDictionaries(kit::fb::Database& db, const Options& options);
// Sent orders of two points over the four days before `today`, held and cleared lines, with the
// distributors they went to (committed; nothing when the database holds sent orders already).
void FillDemoOrders(kit::fb::Database& db, const Options& options);
// A year of incoming invoices of the sample distributors for two points of sale (most posted,
// the last ones loaded or priced) and the demonstration's pricing script setting (committed;
// nothing when the demonstration invoices exist already).
void FillDemoInvoices(kit::fb::Database& db, const Options& options);
// The pay type "Перемещение" (MAKE_INVOICE 1), outgoing documents of recent months in every state
// and invoices waiting on the server; each only once (committed). Makes a small posted invoice
// when the database has too little stock.
void FillDemoOutgoing(kit::fb::Database& db, const Options& options);
// A posted invoice of the pharmacy's own point with whole, fractional, zero and packed balances,
// sales from it, drug attributes, production orders and two chain points' closed checks of the
// last days (committed; each part only when it is not there yet).
void FillDemoStockExtras(kit::fb::Database& db, const Options& options);

// The volume of a chain's year of trade for the assortment structure.
struct TradeVolume {
    int days = 365;
    int salesPerDay = 250;       // check lines per storage and day, about
    int pairs = 6000;            // goods pairs (trade name, producer) the invoices pick from
    int invoiceLines = 40000;    // over all storages
    int structureRows = 5000;    // the first pairs, enabled, with stock bounds
    int tradeNames = 3000;       // the catalogue ids the pairs are made of
    int producers = 400;
};
// Weekly posted invoices into each storage, the checks sold from them (states 1 to 3, pay types
// 1 and 2) up to yesterday, and the structure rows (committed; nothing when the sample documents
// are there already).
void FillAssortmentTrade(kit::fb::Database& db, const TradeVolume& volume, const QList<int>& storages);
// The demonstration's year: the default storage and up to two other points.
void FillDemoAssortment(kit::fb::Database& db, const Options& options);
// Inventory sheets of the main point: one closed with its surplus invoice and loss check, one open
// and partly counted; each only once (committed). Makes a small posted stock document of the point
// when it has too little stock.
void FillDemoInventory(kit::fb::Database& db, const Options& options);
// The inventory's name services of the simulator's folder (inventory/, routes appended): the
// full name list, the names of a barcode and the add-name reply. Part of WriteSimulatorFolder.
bool WriteInventorySamples(const QString& dir, const Options& options, QString* error = nullptr);
// Registry rows and rejected batches (federal and regional, permits, new marks, the demo stock's
// batches); each row once (committed).
void FillDemoRegistryAndBrak(kit::fb::Database& db);
// The whole demonstration database of `scripts/run demo` in a created database: the name
// dictionaries (when empty), the pharmacy's own point as default storage and platform point
// 501, and every Fill above; each part only once.
void FillDemoDatabase(kit::fb::Database& db, const Options& options);

// Sample rows take their ids the way the program's own inserts do, so that the program's next
// insert never collides with them: the next value of the table's generator, or, for rows whose
// ids are fixed (registry rows, the first stored script), the generator moved past them before
// they are written (a generator's move outlives a rolled-back transaction, so it is never left
// behind an id).
qint64 NextId(kit::fb::Transaction& tr, const QString& generator);
void MoveGeneratorPast(kit::fb::Transaction& tr, const QString& generator, qint64 last);
// The next id of a name dictionary's generator that is not the name's platform id.
qint64 LocalNameId(kit::fb::Transaction& tr, const QString& generator, qint64 platformId);
// Where the local ids of a dictionary of that many platform names start (past its generator's
// gap): the two ranges overlap, and a name's local id is never its platform id.
int LocalNameIdGap(int platformNames);
// The first chain-wide id the simulator reserves for a pharmacy (its route get_client_id); the
// demonstration database takes its stock documents' ids from a block starting there.
inline constexpr int ServerIdsFrom = 1000000;
void ReserveDemoServerIds(kit::fb::Transaction& tr);
// The next pay-type id from its generator that no row holds yet (a database may carry pay types
// written with ids of their own).
int NextPayTypeId(kit::fb::Transaction& tr);
// The simulator's replies to the invoice check (checkbrak/), a letter (brak_letter.pdf) and the
// report uploads; routes appended to routes.txt.
bool WriteRegistryBrakSamples(const QString& dir, QString* error = nullptr);

} // namespace sample_data
