// Attachments, transactions, prepared statements and datasets.
#pragma once

#include "kit/fb/error.h"
#include "kit/fb/value.h"

#include <QAnyStringView>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <utility>
#include <memory>
#include <vector>

namespace Firebird {
class IAttachment;
class ITransaction;
}

namespace kit::fb {

// Where and as whom to connect. `database` is a bare path (the file is opened in-process by the
// embedded engine) or "host:path" / "host/port:path" (a Firebird server).
struct ConnectParams {
    ConnectParams() = default;
    ConnectParams(const QString& database_, const QString& user_ = QStringLiteral("SYSDBA"),
                  const QString& password_ = {}, const QString& role_ = {})
        : database(database_), user(user_), password(password_), role(role_)
    {
    }
    QString database;
    QString user = QStringLiteral("SYSDBA");
    QString password;
    QString role;
    // Pages of this attachment's own cache (where the engine gives each attachment one);
    // 0 keeps the database's setting. A short-lived helper attachment asks for few: a large
    // cache costs time to set up and to release.
    int pageBuffers = 0;
};

// How a new database file is made: dialect 3, default character set, page size.
struct CreateParams {
    CreateParams() = default;
    CreateParams(int pageSize_, const QString& defaultCharset_ = QStringLiteral("WIN1251"))
        : pageSize(pageSize_), defaultCharset(defaultCharset_)
    {
    }
    int pageSize = 4096;
    QString defaultCharset = QStringLiteral("WIN1251");
    // Off makes a long creation script run much faster; turn them back on afterwards
    // (setForcedWrites in services.h) before the database holds data worth keeping.
    bool forcedWrites = true;
};

// One attachment. Connections always use lc_ctype UTF8: text crosses as UTF-8 / QString.
// Not copyable; statements and transactions refer to it and must not outlive it.
class Database {
public:
    Database();
    ~Database();   // detaches (errors ignored)
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    void attach(const ConnectParams& params);
    void create(const ConnectParams& params, const CreateParams& create = {});
    // Drops the attached database (the file is deleted); the object is detached afterwards.
    void drop();
    // Refused (Error, Kind::Usage) while transactions are active: the engine would shut the
    // connection down and still keep it.
    void detach();
    // Lets go of an attachment whose connection is lost (the server went away): nothing more
    // is said to it, and the transactions still started on it end without a word (they can
    // no longer be committed; the engine rolls them back). attach() may follow at once.
    void dropLostAttachment();
    bool isAttached() const { return m_att != nullptr; }
    const ConnectParams& params() const { return m_params; }
    // CURRENT_CONNECTION of this attachment.
    std::int64_t connectionId();

    // The raw attachment for the layer's own helpers (events, blobs).
    Firebird::IAttachment* handle() const;

    // Transactions of this attachment that are started and not yet ended.
    int activeTransactions() const { return m_activeTransactions; }

    // The database's default character set (RDB$DATABASE), read once per attachment: the set
    // every text column and PSQL variable without one of its own is kept in.
    QString defaultCharset();
    // Which attachment this object holds: a new number with every attach, create and lost
    // connection let go (statements prepared on an earlier one are prepared again).
    std::uint64_t generation() const { return m_generation; }

private:
    friend class Transaction;
    Firebird::IAttachment* m_att = nullptr;
    ConnectParams m_params;
    std::int64_t m_connectionId = -1;
    QString m_defaultCharset;   // empty until read
    // Counts the attachments this object has had: a transaction started on an earlier one is
    // stale once the connection was lost and made again.
    std::uint64_t m_generation = 0;
    int m_activeTransactions = 0;
};

struct TransactionOptions {
    bool readOnly = false;
    // Wait for a conflicting lock (optionally up to lockTimeout seconds) or fail at once.
    bool wait = false;
    int lockTimeout = 0;   // seconds; 0 = no limit (only with wait)
};

// A read-committed, record_version transaction. Starts on first use (or start()); the
// destructor rolls back what was not committed.
class Transaction {
public:
    enum Mode { Write, Read };
    explicit Transaction(Database& db, Mode mode = Write);
    Transaction(Database& db, const TransactionOptions& options);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    void start();                  // no-op when active
    bool isActive() const { return m_tra != nullptr && m_generation == m_db.m_generation; }
    void commit();                 // no-op when not active
    void commitRetaining();
    void rollback();               // no-op when not active
    void rollbackRetaining();

    // SAVEPOINT / ROLLBACK TO SAVEPOINT / RELEASE SAVEPOINT (name is an identifier, not data).
    void savepoint(const QString& name);
    void rollbackToSavepoint(const QString& name);
    void releaseSavepoint(const QString& name);

    Database& database() const { return m_db; }
    Firebird::ITransaction* handle();   // starts the transaction when needed

    // True once: the transaction had uncommitted writes when its connection was lost, so they
    // are gone (the next use started a new transaction). A holder that keeps a document in a
    // transaction of its own writes its work again.
    bool takeLostWrites() { return std::exchange(m_lostWrites, false); }

private:
    friend class Statement;
    void ended();
    // A transaction of an attachment that was lost and let go: forgotten, never used again.
    void dropStale();
    void runSavepointSql(const QString& sql);
    Database& m_db;
    TransactionOptions m_options;
    Firebird::ITransaction* m_tra = nullptr;
    std::uint64_t m_generation = 0;   // the attachment it was started on
    bool m_written = false;           // a statement wrote since the start or the last commit
    bool m_lostWrites = false;
};

// Describes one field of a result (or one input parameter).
struct FieldInfo {
    QString name;         // alias (what SELECT x AS name gives), upper-case unless quoted
    QString relation;     // table or view, when the field comes from one
    QString field;        // column in that table
    int sqlType = 0;      // SQL_VARYING, SQL_LONG, ... (ibase.h)
    int subType = 0;      // blob sub_type (1 = text)
    int length = 0;       // bytes in the message
    int scale = 0;        // 0 or negative: NUMERIC(15,2) has -2
    int charset = 0;
    bool nullable = true;
    Value::Type valueType = Value::Type::Null;   // the type of Value this field produces
};

// A named value for Statement::set and the one-shot helpers: {{"ID", 5}, {"NAME", name}}.
struct Param {
    QString name;
    Value value;
};
using Params = std::vector<Param>;

struct StatementData;   // private
class Dataset;

// A prepared statement with :NAME parameters. Prepare once, bind, execute many times.
// Values: NULL until set; they stay bound between executions.
// CHAR fields arrive with their trailing blanks removed.
class Statement {
public:
    // Named: :NAME parameters are found and replaced (the usual way).
    // Raw: the text goes to the server unchanged; only positional '?' parameters, bound by
    // index (their names are "1", "2", ...). Scripts run this way.
    enum class ParamStyle { Named, Raw };

    Statement(Transaction& tr, const QString& sql, ParamStyle style = ParamStyle::Named);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    void setTransaction(Transaction& tr);
    Transaction& transaction() const { return *m_tr; }
    QString sql() const;

    // Parameters by name (case-insensitive). A name used several times binds them all.
    int paramCount() const;                   // distinct names
    QStringList paramNames() const;           // upper-case
    bool hasParam(QAnyStringView name) const;
    int paramIndex(QAnyStringView name) const;   // -1 when absent
    Statement& set(QAnyStringView name, const Value& value);   // throws Usage for an unknown name
    Statement& set(int index, const Value& value);
    Statement& setNull(QAnyStringView name) { return set(name, Value()); }
    Statement& set(const Params& params);
    const Value& param(QAnyStringView name) const;
    void clearParams();

    // Runs a statement without a result set (INSERT/UPDATE/DELETE, EXECUTE PROCEDURE, DDL).
    // Returns the number of rows changed. Output of EXECUTE PROCEDURE / RETURNING / a singleton
    // SELECT is read with out(). A SELECT run this way keeps its first row only.
    std::int64_t execute();
    // Opens the result set (SELECT, selectable procedure, selectable EXECUTE BLOCK). The dataset
    // is positioned before the first row; it may outlive this object. One dataset of a
    // statement may be open at a time (close or destroy it before opening the next).
    std::unique_ptr<Dataset> open();

    // Output of the last execute().
    int outCount() const;
    const FieldInfo& outInfo(int index) const;
    const Value& out(int index) const;
    const Value& out(QAnyStringView name) const;
    bool hasOutput() const;   // execute() produced a row

    bool isSelect() const;   // has a cursor
    // The server prepared it as a plain SELECT (also a selectable EXECUTE BLOCK), not as
    // SELECT ... FOR UPDATE, DML, DDL or EXECUTE PROCEDURE.
    bool isPlainSelect() const;
    bool isDdl() const;

private:
    std::shared_ptr<StatementData> d;
    Transaction* m_tr;
};

// Rows of an open cursor, read one at a time (next()) or all at once (fetchAll()).
// Field names are matched case-insensitively.
class Dataset {
public:
    ~Dataset();
    Dataset(const Dataset&) = delete;
    Dataset& operator=(const Dataset&) = delete;

    int fieldCount() const;
    const FieldInfo& fieldInfo(int index) const;
    int fieldIndex(QAnyStringView name) const;   // -1 when absent
    QStringList fieldNames() const;

    // Fetches the next row into the current one; false at the end (the cursor then closes).
    bool next();
    bool eof() const { return m_eof; }
    std::int64_t rowsFetched() const { return m_fetched; }

    // The current row.
    const Value& field(int index) const;
    const Value& field(QAnyStringView name) const;   // throws Usage for an unknown name
    const Value& operator[](QAnyStringView name) const { return field(name); }
    const Value& operator[](int index) const { return field(index); }
    bool isNull(QAnyStringView name) const { return field(name).isNull(); }
    const std::vector<Value>& row() const { return m_row; }

    // All remaining rows (not including the current one). maxRows < 0: no limit.
    std::vector<std::vector<Value>> fetchAll(std::int64_t maxRows = -1);
    void close();

private:
    friend class Statement;
    Dataset(std::shared_ptr<StatementData> d, Transaction& tr);
    struct Cursor;
    std::shared_ptr<StatementData> d;
    Transaction* m_tr;
    std::unique_ptr<Cursor> m_cursor;
    std::vector<Value> m_row;
    std::int64_t m_fetched = 0;
    bool m_eof = false;
};


// One-shot helpers (prepare each call: not for loops).
std::int64_t execute(Transaction& tr, const QString& sql, const Params& params = {});
std::unique_ptr<Dataset> query(Transaction& tr, const QString& sql, const Params& params = {});
// The first field of the first row, NULL when there is no row.
Value queryValue(Transaction& tr, const QString& sql, const Params& params = {});

// Generators (sequences). The name is an identifier as stored (usually upper case).
std::int64_t nextValue(Transaction& tr, const QString& generator);
// Reserves `count` consecutive values in one step (gen_id(G, count)); returns the first.
std::int64_t reserveValues(Transaction& tr, const QString& generator, std::int64_t count);
std::int64_t currentValue(Transaction& tr, const QString& generator);

} // namespace kit::fb
