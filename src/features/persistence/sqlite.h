#pragma once
// A thin layer over the SQLite C API: connections with a cache of prepared
// statements, rows read by column index or name, transactions, and a small
// pool of connections that several threads may share.
//
// Every value from outside reaches SQL only as a bound parameter. Each
// connection enforces foreign keys and waits up to 5 seconds on a lock held
// by another connection or process; nothing else about the file (journal
// mode, page size, ...) is changed.
#include "features/persistence/error.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace sorvanta::persistence {

// A value bound to a "?" place. Texts and blobs are borrowed for the call.
using SqlParam = std::variant<std::nullptr_t, std::int64_t, double, std::string_view, std::span<const unsigned char>>;

inline SqlParam param(const std::optional<std::string>& text) {
    return text ? SqlParam{std::string_view(*text)} : SqlParam{nullptr};
}
inline SqlParam param(const std::optional<double>& value) { return value ? SqlParam{*value} : SqlParam{nullptr}; }

// "error returned from database: (code: N) message", the text of a failure
// reported by SQLite.
std::string sqlite_error_text(int code, std::string_view message);

// Column names of a result, by name (heterogeneous look-up by string_view).
struct ColumnNameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};
using ColumnNames = std::unordered_map<std::string, int, ColumnNameHash, std::equal_to<>>;

// One result row, valid only inside the callback that receives it.
class Row {
public:
    enum class Type { Integer = 1, Float = 2, Text = 3, Blob = 4, Null = 5 };

    int column_count() const;
    // Index of the column with exactly this name, if the result has one.
    std::optional<int> index_of(std::string_view name) const;
    Type type(int index) const;
    bool is_null(int index) const { return type(index) == Type::Null; }
    std::int64_t int64(int index) const;
    double real(int index) const;
    std::string_view text(int index) const;
    std::span<const unsigned char> blob(int index) const;

    // Decoding by column name with the checks of a typed reader: a missing
    // column, a NULL where a value is required, or a stored type that does
    // not convert (text from TEXT only, integers from INTEGER only, floats
    // from REAL or INTEGER) is an error.
    std::expected<std::string, DatabaseError> get_text(std::string_view name) const;
    std::expected<std::optional<std::string>, DatabaseError> get_optional_text(std::string_view name) const;
    std::expected<std::optional<std::int64_t>, DatabaseError> get_optional_int64(std::string_view name) const;
    std::expected<std::optional<double>, DatabaseError> get_optional_real(std::string_view name) const;
    std::expected<std::int64_t, DatabaseError> get_int64(std::string_view name) const;
    std::expected<double, DatabaseError> get_real(std::string_view name) const;
    // 32-bit fields: an integer outside the 32-bit range is a decode error.
    std::expected<std::optional<std::int32_t>, DatabaseError> get_optional_int32(std::string_view name) const;
    std::expected<std::int32_t, DatabaseError> get_int32(std::string_view name) const;

private:
    friend class Connection;
    Row(sqlite3_stmt* stmt, const ColumnNames* names) : stmt_(stmt), names_(names) {}
    std::expected<int, DatabaseError> require(std::string_view name) const;
    sqlite3_stmt* stmt_;
    const ColumnNames* names_;
};

// Reads a row's columns into the fields of a record, by name and with the
// checks of the typed getters above, stopping at the first failure:
//     RowReader read(row);
//     read("id", record.id);
//     read("duration_s", record.duration_s);
//     if (read.error()) return std::unexpected(*read.error());
class RowReader {
public:
    explicit RowReader(const Row& row) : row_(row) {}
    void operator()(std::string_view name, std::string& out);
    void operator()(std::string_view name, std::optional<std::string>& out);
    void operator()(std::string_view name, std::int64_t& out);
    void operator()(std::string_view name, std::optional<std::int64_t>& out);
    void operator()(std::string_view name, std::int32_t& out);
    void operator()(std::string_view name, double& out);
    void operator()(std::string_view name, std::optional<double>& out);
    // The first failure, when there was one.
    const std::optional<DatabaseError>& error() const { return error_; }

private:
    template <typename T, typename Getter>
    void take(std::string_view name, T& out, Getter getter);
    const Row& row_;
    std::optional<DatabaseError> error_;
};

using RowCallback = std::function<std::expected<void, DatabaseError>(const Row&)>;

class Connection {
public:
    // Opens (creating when missing) the database file at this exact path:
    // the path is never read as a URI.
    static std::expected<std::unique_ptr<Connection>, DatabaseError> open(const std::filesystem::path& file);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Runs one statement to its end; returns the number of rows it changed.
    std::expected<std::int64_t, DatabaseError> execute(std::string_view sql, std::span<const SqlParam> params = {});
    std::expected<std::int64_t, DatabaseError> execute(std::string_view sql, std::initializer_list<SqlParam> params) {
        return execute(sql, std::span<const SqlParam>(params.begin(), params.size()));
    }
    // Runs a text of several statements in order, stopping at the first error.
    std::expected<void, DatabaseError> execute_script(std::string_view sql);
    // Runs a query and hands each row to `on_row`; an error from the callback
    // stops the query and is returned.
    std::expected<void, DatabaseError> query(std::string_view sql, std::span<const SqlParam> params,
                                             const RowCallback& on_row);
    std::expected<void, DatabaseError> query(std::string_view sql, std::initializer_list<SqlParam> params,
                                             const RowCallback& on_row) {
        return query(sql, std::span<const SqlParam>(params.begin(), params.size()), on_row);
    }
    // Like `query` but reads at most one row; returns whether there was one.
    std::expected<bool, DatabaseError> query_one(std::string_view sql, std::span<const SqlParam> params,
                                                 const RowCallback& on_row);
    std::expected<bool, DatabaseError> query_one(std::string_view sql, std::initializer_list<SqlParam> params,
                                                 const RowCallback& on_row) {
        return query_one(sql, std::span<const SqlParam>(params.begin(), params.size()), on_row);
    }

    sqlite3* handle() const { return db_; }
    std::chrono::steady_clock::time_point opened_at() const { return opened_at_; }

private:
    struct CachedStatement;
    class StatementLease;
    explicit Connection(sqlite3* db);
    std::expected<StatementLease, DatabaseError> prepare(std::string_view sql);
    std::expected<void, DatabaseError> run(std::string_view sql, std::span<const SqlParam> params,
                                           const RowCallback* on_row, bool at_most_one, bool* got_row,
                                           std::int64_t* changes);
    DatabaseError last_error() const;

    sqlite3* db_ = nullptr;
    std::chrono::steady_clock::time_point opened_at_;
    // Prepared statements by SQL text, most recently used first.
    std::list<CachedStatement> cache_;
    std::unordered_map<std::string, std::list<CachedStatement>::iterator, ColumnNameHash, std::equal_to<>> cache_index_;
};

// BEGIN IMMEDIATE ... COMMIT; destroyed without commit it rolls back.
class Transaction {
public:
    static std::expected<Transaction, DatabaseError> begin(Connection& connection);
    Transaction(Transaction&& other) noexcept : connection_(other.connection_) { other.connection_ = nullptr; }
    Transaction& operator=(Transaction&&) = delete;
    ~Transaction();
    std::expected<void, DatabaseError> commit();

private:
    explicit Transaction(Connection* connection) : connection_(connection) {}
    Connection* connection_;
};

// SAVEPOINT ... RELEASE: a nestable unit inside or outside a transaction;
// destroyed without release it rolls back to its start and is released.
class Savepoint {
public:
    static std::expected<Savepoint, DatabaseError> begin(Connection& connection);
    Savepoint(Savepoint&& other) noexcept : connection_(other.connection_) { other.connection_ = nullptr; }
    Savepoint& operator=(Savepoint&&) = delete;
    ~Savepoint();
    std::expected<void, DatabaseError> release();

private:
    explicit Savepoint(Connection* connection) : connection_(connection) {}
    Connection* connection_;
};

struct PoolOptions {
    std::size_t max_connections = 5;
    std::chrono::milliseconds acquire_timeout{30'000};
    std::chrono::seconds idle_timeout{600};
    std::chrono::seconds max_lifetime{1800};
};

class ConnectionPool;

// A connection borrowed from a pool; goes back to the pool when destroyed.
class PooledConnection {
public:
    PooledConnection(PooledConnection&&) noexcept = default;
    PooledConnection& operator=(PooledConnection&& other) noexcept;
    ~PooledConnection();
    Connection& operator*() const { return *connection_; }
    Connection* operator->() const { return connection_.get(); }

private:
    friend class ConnectionPool;
    PooledConnection(std::shared_ptr<ConnectionPool> pool, std::unique_ptr<Connection> connection)
        : pool_(std::move(pool)), connection_(std::move(connection)) {}
    std::shared_ptr<ConnectionPool> pool_;
    std::unique_ptr<Connection> connection_;
};

// Up to `max_connections` connections to one file, opened on demand. A
// connection idle for too long or past its lifetime is closed instead of
// being handed out again.
class ConnectionPool : public std::enable_shared_from_this<ConnectionPool> {
public:
    static std::shared_ptr<ConnectionPool> create(std::filesystem::path file, PoolOptions options = {});
    std::expected<PooledConnection, DatabaseError> acquire();
    const std::filesystem::path& file() const { return file_; }

private:
    friend class PooledConnection;
    struct Idle {
        std::unique_ptr<Connection> connection;
        std::chrono::steady_clock::time_point since;
    };
    ConnectionPool(std::filesystem::path file, PoolOptions options) : file_(std::move(file)), options_(options) {}
    void release(std::unique_ptr<Connection> connection);

    std::filesystem::path file_;
    PoolOptions options_;
    std::mutex mutex_;
    std::condition_variable available_;
    std::vector<Idle> idle_;
    std::size_t open_ = 0;  // connections in existence, idle or lent
};

}  // namespace sorvanta::persistence
