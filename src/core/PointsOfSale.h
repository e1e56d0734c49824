// The points of sale of the settings window's page "Склады": the rows of TBL_TORG_POINTS
// edited in a transaction of the window's own, the default-storage flag, and the list of
// point names that the delivery-point choice offers.
//
// PointsOfSaleList works like a dataset: one pending edit (a new row or a changed row) at a
// time, posted before anything else happens; save() commits what was posted and keeps the
// transaction open, discard() rolls back every edit since the last commit.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>
#include <optional>

struct PointOfSale {
    int id = 0;
    QString namePoint;                  // NAME_POINT
    QString addressPoint;               // ADDRESS_POINT
    int visiblePoint = 0;               // VISIBLE_POINT
    int activePoint = 0;                // ACTIVE_POINT
    std::optional<int> serverPointId;   // SERVER_POINT_ID: the point's id on the platform
    int defaultStorage = 0;             // DEFAULT_STORAGE
    friend bool operator==(const PointOfSale&, const PointOfSale&) = default;
};

// TBL_TORG_POINTS in a transaction that belongs to the settings window. Every call that
// reaches the database starts the transaction when none is active. Errors are thrown.
// Every value reaches SQL as a bound parameter.
//
// DbPointsTable (PointsTable.h) is the implementation over the data module's connection.
class IPointsTable {
public:
    virtual ~IPointsTable() = default;
    virtual bool connected() const = 0;
    // ID, NAME_POINT, ADDRESS_POINT, VISIBLE_POINT, ACTIVE_POINT, SERVER_POINT_ID,
    // DEFAULT_STORAGE of every row, ordered by NAME_POINT.
    virtual QVector<PointOfSale> selectAll() = 0;
    // The next value of GEN_TBL_TORG_POINTS_ID.
    virtual int nextId() = 0;
    virtual void insert(const PointOfSale& row) = 0;
    virtual void update(const PointOfSale& row) = 0;   // by ID
    virtual void remove(int id) = 0;                   // by ID
    virtual bool inTransaction() const = 0;
    // Commits and keeps the transaction open.
    virtual void commitRetaining() = 0;
    virtual void rollback() = 0;
};

class PointsOfSaleList : public QObject {
    Q_OBJECT
public:
    enum Column { NamePoint, AddressPoint, ServerPointId };

    explicit PointsOfSaleList(IPointsTable* table, QObject* parent = nullptr);

    // Reads the rows when the database is connected; closed otherwise.
    void open();
    bool isOpen() const { return m_open; }
    void close();

    // The rows as shown, the pending edit included.
    const QVector<PointOfSale>& rows() const { return m_rows; }
    int count() const { return static_cast<int>(m_rows.size()); }
    int current() const { return m_current; }
    void setCurrent(int row);
    const PointOfSale* currentRow() const;
    QStringList names() const;

    // Editing: a change to another row than the pending one posts the pending edit first.
    void append();
    void setName(int row, const QString& name);
    void setAddress(int row, const QString& address);
    void setServerPointId(int row, std::optional<int> id);
    // Deletes the current row at once (a pending edit is posted first).
    void removeCurrent();
    bool hasPendingEdit() const { return m_pending != Pending::None; }
    // Writes the pending edit.
    void post();
    // Drops a pending new row or reverts a pending change without writing it.
    void cancelEdit();

    // "Склад по умолчанию" of the current row, when the box loses the focus: posts, sets the
    // flag, commits keeping the transaction open and reads the list again. With the box
    // checked, `setDefaultStorageId` receives the row's ID (the program's default storage for
    // the rest of the run).
    void applyDefaultStorage(bool checked, const std::function<void(int)>& setDefaultStorageId);

    // "Сохранить параметры": post and commit, keeping the transaction open.
    void save();
    // Closing the window any other way: post and roll back, so that unsaved edits are lost.
    void discard();

signals:
    void reset();                    // rows read again or many rows changed
    void rowChanged(int row);
    void currentChanged(int row);

private:
    enum class Pending { None, Insert, Update };
    void beginEdit(int row);
    void reload(std::optional<int> keepId);

    IPointsTable* m_table;
    QVector<PointOfSale> m_rows;
    int m_current = -1;
    bool m_open = false;
    Pending m_pending = Pending::None;
    int m_pendingRow = -1;
    PointOfSale m_before;   // the row as it was before a pending update
};
