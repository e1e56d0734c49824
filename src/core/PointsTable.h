// TBL_TORG_POINTS for the settings window's page "Склады", in a transaction of its own on the
// data module's connection, so the window's unsaved edits never ride on another commit.
#pragma once

#include "core/PointsOfSale.h"

#include <memory>

class TDM;
namespace kit::fb {
class Transaction;
}

class DbPointsTable : public IPointsTable {
public:
    explicit DbPointsTable(TDM& dm);
    ~DbPointsTable() override;

    bool connected() const override;
    QVector<PointOfSale> selectAll() override;
    int nextId() override;
    void insert(const PointOfSale& row) override;
    void update(const PointOfSale& row) override;
    void remove(int id) override;
    bool inTransaction() const override;
    void commitRetaining() override;
    void rollback() override;
    // Rolls back what was not saved and lets the transaction go: called before the database is
    // detached, so that nothing of the old attachment outlives it.
    void release();

private:
    kit::fb::Transaction& transaction();

    TDM& m_dm;
    std::unique_ptr<kit::fb::Transaction> m_tr;
};
