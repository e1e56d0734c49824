// A year of one pharmacy's retail trade, generated deterministically: posted incoming lines
// through the year, cashiers, pay types and checks (a few open or reserved, a few paid off the
// cash register). The demonstration fills a small year; the sales benchmarks a full one.
#pragma once

#include <QDate>

#include <cstdint>

namespace kit::fb {
class Database;
}

namespace sample_data {

struct Options;

struct RetailYear {
    int stockLines = 2500;
    int checks = 7000;
    int cashiers = 3;
    // Check lines per check are 1 .. 2 * averageLines - 1 (2.5 on average for 2.5).
    double averageLines = 2.5;
    QDate lastDay = QDate(2026, 12, 12);
    // Trade names and producers whose id is a multiple of this are not used (the ones left out
    // of the demonstration's name dictionaries); 0: all are.
    int namesLeftOutEvery = 0;
    // Trade names whose id is a multiple of this are sold out by a check on the last day, so
    // that the shortage from sales finds goods; 0: none.
    int soldOutEvery = 0;
    std::uint32_t seed = 36;
};

// The benchmark's year: 45,000 stock lines, 150,000 checks (375,000 check lines), 5 cashiers,
// every 40th trade name sold out on the last day.
RetailYear BenchmarkRetailYear();

// Writes the year (committed). Needs TBL_TRADE_NAME / TBL_FABR_NAME ids 1 .. 400 (the name
// dictionaries); makes its own distributor, cashiers and pay types when missing. Returns the
// number of check lines written.
std::int64_t FillRetailYear(kit::fb::Database& db, const RetailYear& year);

// The demonstration: a year of checks by three cashiers up to the sample day, and two user
// reports (one enabled). Nothing is added again when the database has checks or the reports.
void FillDemoRetailChecks(kit::fb::Database& db, const Options& options);

} // namespace sample_data
