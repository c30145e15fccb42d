/*
 * Wraps the SQLite C API so callers run statements with bound parameters and read rows by column
 * name with type checks. Connection::run is the single path for statements: it takes a prepared
 * statement from a per-connection cache through a StatementLease, binds the SqlParam values, steps
 * it, and hands each row to a callback as a Row backed by a column-name map built once per run.
 * Row getters check the stored type before converting, and RowReader keeps only the first failure
 * across many of them. Transaction and Savepoint issue their SQL through execute and undo their
 * work in their destructors. ConnectionPool shares connections across threads under one mutex,
 * which guards the idle list and the count of open connections.
 */
#include "features/persistence/sqlite.h"
#include "features/persistence/search_rank.h"

#include "platform/log.h"
#include "platform/termination.h"

#include <fmt/format.h>
#include <sqlite3.h>

namespace sorvanta::persistence {
namespace {

constexpr const char* kSqlLog = "sorvanta::persistence::sql";
// When the cache holds this many statements, prepare drops the least recently used ones, but a
// statement in use is never dropped, so the cache can grow past this while many are running.
constexpr std::size_t kStatementCacheCapacity = 100;
// Given to sqlite3_busy_timeout, so a statement that meets a lock held elsewhere retries for up to
// 5000 ms before failing as busy.
constexpr int kBusyTimeoutMs = 5000;
constexpr auto kSlowStatement = std::chrono::seconds(5);

// Maps SQLite's type codes to the names used in decode errors; any other code, SQLITE_NULL
// included, gives "NULL".
const char* type_name(int type) {
    switch (type) {
        case SQLITE_INTEGER: return "INTEGER";
        case SQLITE_FLOAT: return "REAL";
        case SQLITE_TEXT: return "TEXT";
        case SQLITE_BLOB: return "BLOB";
        default: return "NULL";
    }
}

// For example, column "id" with "unexpected null" gives: error occurred while decoding column
// "id": unexpected null.
DatabaseError decode_error(std::string_view column, std::string_view what) {
    return DatabaseError::sqlite(fmt::format("error occurred while decoding column \"{}\": {}", column, what));
}

// Every statement is logged at trace level, and one that took long at warn
// level, so that a slow query against a busy shared file can be found.
void log_statement(std::string_view sql, std::chrono::steady_clock::duration elapsed) {
    // The elapsed time runs from the start of run or execute_script, so it covers preparing,
    // binding and every step.
    if (elapsed >= kSlowStatement) {
        SV_LOG_WARN(kSqlLog, "slow statement ({:.3f}s): {}", std::chrono::duration<double>(elapsed).count(), sql);
    } else {
        SV_LOG_TRACE(kSqlLog, "{} ({:.3f}ms)", sql, std::chrono::duration<double, std::milli>(elapsed).count());
    }
}

}  // namespace

std::string sqlite_error_text(int code, std::string_view message) {
    return fmt::format("error returned from database: (code: {}) {}", code, message);
}

// ------------------------------------------------------------------ Row

int Row::column_count() const { return sqlite3_column_count(stmt_); }

// The map is filled by run from sqlite3_column_name; when two columns share a name, the lower
// index is the one found.
std::optional<int> Row::index_of(std::string_view name) const {
    auto it = names_->find(name);
    if (it == names_->end()) return std::nullopt;
    return it->second;
}

// The cast holds because the enum values 1 to 5 equal SQLITE_INTEGER, SQLITE_FLOAT, SQLITE_TEXT,
// SQLITE_BLOB and SQLITE_NULL.
Row::Type Row::type(int index) const { return static_cast<Type>(sqlite3_column_type(stmt_, index)); }
std::int64_t Row::int64(int index) const { return sqlite3_column_int64(stmt_, index); }
double Row::real(int index) const { return sqlite3_column_double(stmt_, index); }

// The text is fetched before its length, as SQLite requires. The view points into the statement's
// own buffer and is gone after the next step or reset, which is why get_optional_text copies it. A
// NULL column gives an empty view.
std::string_view Row::text(int index) const {
    const auto* data = sqlite3_column_text(stmt_, index);
    int size = sqlite3_column_bytes(stmt_, index);
    if (data == nullptr) return {};
    return {reinterpret_cast<const char*>(data), static_cast<std::size_t>(size)};
}

// A zero-length blob comes back as a null pointer, which gives an empty span.
std::span<const unsigned char> Row::blob(int index) const {
    const auto* data = static_cast<const unsigned char*>(sqlite3_column_blob(stmt_, index));
    int size = sqlite3_column_bytes(stmt_, index);
    if (data == nullptr) return {};
    return {data, static_cast<std::size_t>(size)};
}

std::expected<int, DatabaseError> Row::require(std::string_view name) const {
    auto index = index_of(name);
    if (!index) return std::unexpected(DatabaseError::sqlite(fmt::format("no column found for name: {}", name)));
    return *index;
}

// The stored type is checked before any read so that SQLite never silently converts a number into
// text. A NULL value succeeds with an empty optional.
std::expected<std::optional<std::string>, DatabaseError> Row::get_optional_text(std::string_view name) const {
    auto index = require(name);
    if (!index) return std::unexpected(index.error());
    int type = sqlite3_column_type(stmt_, *index);
    if (type == SQLITE_NULL) return std::optional<std::string>{};
    if (type != SQLITE_TEXT)
        return std::unexpected(decode_error(name, fmt::format("mismatched types; expected TEXT, found {}", type_name(type))));
    return std::optional<std::string>{std::string(text(*index))};
}

// The required getters sit on top of the optional ones: an error passes through unchanged, and an
// empty optional becomes "unexpected null".
std::expected<std::string, DatabaseError> Row::get_text(std::string_view name) const {
    auto value = get_optional_text(name);
    if (!value) return std::unexpected(value.error());
    if (!*value) return std::unexpected(decode_error(name, "unexpected null"));
    return std::move(**value);
}

std::expected<std::optional<std::int64_t>, DatabaseError> Row::get_optional_int64(std::string_view name) const {
    auto index = require(name);
    if (!index) return std::unexpected(index.error());
    int type = sqlite3_column_type(stmt_, *index);
    if (type == SQLITE_NULL) return std::optional<std::int64_t>{};
    if (type != SQLITE_INTEGER)
        return std::unexpected(
            decode_error(name, fmt::format("mismatched types; expected INTEGER, found {}", type_name(type))));
    return std::optional<std::int64_t>{int64(*index)};
}

std::expected<std::optional<double>, DatabaseError> Row::get_optional_real(std::string_view name) const {
    auto index = require(name);
    if (!index) return std::unexpected(index.error());
    int type = sqlite3_column_type(stmt_, *index);
    if (type == SQLITE_NULL) return std::optional<double>{};
    // INTEGER is accepted as well, and sqlite3_column_double converts it, so a stored 3 reads as
    // 3.0.
    if (type != SQLITE_FLOAT && type != SQLITE_INTEGER)
        return std::unexpected(decode_error(name, fmt::format("mismatched types; expected REAL, found {}", type_name(type))));
    return std::optional<double>{real(*index)};
}

std::expected<std::int64_t, DatabaseError> Row::get_int64(std::string_view name) const {
    auto value = get_optional_int64(name);
    if (!value) return std::unexpected(value.error());
    if (!*value) return std::unexpected(decode_error(name, "unexpected null"));
    return **value;
}

std::expected<double, DatabaseError> Row::get_real(std::string_view name) const {
    auto value = get_optional_real(name);
    if (!value) return std::unexpected(value.error());
    if (!*value) return std::unexpected(decode_error(name, "unexpected null"));
    return **value;
}

std::expected<std::optional<std::int32_t>, DatabaseError> Row::get_optional_int32(std::string_view name) const {
    auto value = get_optional_int64(name);
    if (!value) return std::unexpected(value.error());
    if (!*value) return std::optional<std::int32_t>{};
    // The range check on the 64-bit value comes before narrowing. For example, 3000000000 is above
    // INT32_MAX (2147483647), so it is a decode error rather than a wrapped value.
    if (**value < INT32_MIN || **value > INT32_MAX)
        return std::unexpected(decode_error(name, "out of range integral type conversion attempted"));
    return std::optional<std::int32_t>{static_cast<std::int32_t>(**value)};
}

std::expected<std::int32_t, DatabaseError> Row::get_int32(std::string_view name) const {
    auto value = get_optional_int32(name);
    if (!value) return std::unexpected(value.error());
    if (!*value) return std::unexpected(decode_error(name, "unexpected null"));
    return **value;
}

// ------------------------------------------------------------------ RowReader

template <typename T, typename Getter>
void RowReader::take(std::string_view name, T& out, Getter getter) {
    // Once an error is held, later calls do nothing, so fields read after a failure keep their old
    // values, and only the first failure is reported.
    if (error_) return;
    // The getter is a pointer to a Row member; each operator() overload picks the one for its
    // output type, so an optional field accepts NULL while a plain field rejects it.
    auto value = (row_.*getter)(name);
    if (value) out = std::move(*value);
    else error_ = std::move(value.error());
}

void RowReader::operator()(std::string_view name, std::string& out) { take(name, out, &Row::get_text); }
void RowReader::operator()(std::string_view name, std::optional<std::string>& out) {
    take(name, out, &Row::get_optional_text);
}
void RowReader::operator()(std::string_view name, std::int64_t& out) { take(name, out, &Row::get_int64); }
void RowReader::operator()(std::string_view name, std::optional<std::int64_t>& out) {
    take(name, out, &Row::get_optional_int64);
}
void RowReader::operator()(std::string_view name, std::int32_t& out) { take(name, out, &Row::get_int32); }
void RowReader::operator()(std::string_view name, double& out) { take(name, out, &Row::get_real); }
void RowReader::operator()(std::string_view name, std::optional<double>& out) {
    take(name, out, &Row::get_optional_real);
}

// ------------------------------------------------------------------ Connection

struct Connection::CachedStatement {
    std::string sql;
    sqlite3_stmt* stmt = nullptr;
    // Set while a lease is out. While it is set, prepare neither hands the statement out again nor
    // evicts it.
    bool in_use = false;
};

// A prepared statement lent for one run: a cached one is reset and its
// bindings cleared when the run ends; one prepared because the cached copy
// was busy (a nested use of the same text) is finalized.
class Connection::StatementLease {
public:
    // A null cached_ means the lease owns the statement and finalizes it.
    StatementLease(sqlite3_stmt* stmt, CachedStatement* cached) : stmt_(stmt), cached_(cached) {}
    StatementLease(StatementLease&& other) noexcept : stmt_(other.stmt_), cached_(other.cached_) {
        // Nulling the source keeps its destructor from resetting or finalizing the statement a
        // second time.
        other.stmt_ = nullptr;
    }
    StatementLease& operator=(StatementLease&&) = delete;
    ~StatementLease() {
        if (stmt_ == nullptr) return;
        if (cached_ != nullptr) {
            // Resetting ends the run so the next use starts from the beginning. Clearing sets
            // every parameter to NULL, so a later run that binds fewer values cannot see this
            // run's values or borrowed buffers.
            sqlite3_reset(stmt_);
            sqlite3_clear_bindings(stmt_);
            cached_->in_use = false;
        } else {
            sqlite3_finalize(stmt_);
        }
    }
    sqlite3_stmt* get() const { return stmt_; }

private:
    sqlite3_stmt* stmt_;
    CachedStatement* cached_;
};

// opened_at_ is taken here for the pool's max_lifetime checks.
Connection::Connection(sqlite3* db) : db_(db), opened_at_(std::chrono::steady_clock::now()) {}

Connection::~Connection() {
    // Every cached statement is finalized before the close so that sqlite3_close_v2 can release
    // the handle at once instead of deferring.
    for (auto& cached : cache_) sqlite3_finalize(cached.stmt);
    sqlite3_close_v2(db_);
}

std::expected<std::unique_ptr<Connection>, DatabaseError> Connection::open(const std::filesystem::path& file) {
    // An absolute path can never be mistaken for a URI or a special name
    // such as ":memory:".
    std::error_code ec;
    auto path = std::filesystem::absolute(file, ec);
    // If the absolute path cannot be formed, the path is used as given.
    if (ec) path = file;
    sqlite3* db = nullptr;
    // With NOMUTEX, SQLite does not serialize calls on this handle, so one connection must be used
    // by one thread at a time. The pool gives this by lending each connection to a single holder.
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
    int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        // A failed open usually still returns a handle that carries the message and must be
        // closed. If no handle was made, the generic text for rc is used.
        std::string message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        int code = db != nullptr ? sqlite3_extended_errcode(db) : rc;
        sqlite3_close_v2(db);
        return std::unexpected(DatabaseError::sqlite(sqlite_error_text(code, message)));
    }
    // The constructor is private, hence new rather than make_unique.
    std::unique_ptr<Connection> connection(new Connection(db));
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    // A failure to register the ranking is only logged; the connection is still returned.
    if (!register_search_rank(db)) SV_LOG_DEBUG(kSqlLog, "the search ranking could not be registered");
    if (auto on = connection->execute("PRAGMA foreign_keys = ON"); !on) return std::unexpected(on.error());
    return connection;
}

// Reads the code and message SQLite stored for the last failed call, so it must be called before
// any other call on db_.
DatabaseError Connection::last_error() const {
    return DatabaseError::sqlite(sqlite_error_text(sqlite3_extended_errcode(db_), sqlite3_errmsg(db_)));
}

std::expected<Connection::StatementLease, DatabaseError> Connection::prepare(std::string_view sql) {
    // The transparent hash lets a string_view find an entry without building a std::string on each
    // lookup.
    if (auto it = cache_index_.find(sql); it != cache_index_.end()) {
        auto entry = it->second;
        if (!entry->in_use) {
            // splice moves the entry to the front without invalidating iterators, so cache_index_
            // stays valid and the front remains the most recently used.
            cache_.splice(cache_.begin(), cache_, entry);
            entry->in_use = true;
            return StatementLease(entry->stmt, &*entry);
        }
        // The cached statement is running further up the stack.
        sqlite3_stmt* stmt = nullptr;
        // The nested copy is prepared without being cached; its lease finalizes it when the run
        // ends.
        if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) != SQLITE_OK)
            return std::unexpected(last_error());
        return StatementLease(stmt, nullptr);
    }
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) !=
        SQLITE_OK) {
        auto error = last_error();
        sqlite3_finalize(stmt);
        return std::unexpected(error);
    }
    // Text that holds only white space or comments prepares with no statement, and nothing is
    // cached for it.
    if (stmt == nullptr) return std::unexpected(DatabaseError::sqlite("empty statement"));
    // Make room: drop the least recently used statements that are not running.
    for (auto it = cache_.end(); cache_.size() >= kStatementCacheCapacity && it != cache_.begin();) {
        --it;
        if (it->in_use) continue;
        sqlite3_finalize(it->stmt);
        // The index entry is erased first because its key is looked up from it->sql, which the
        // list erase destroys.
        cache_index_.erase(it->sql);
        it = cache_.erase(it);
    }
    cache_.push_front(CachedStatement{std::string(sql), stmt, true});
    // The map key is a separate copy of the SQL text, paired with an iterator to the new front
    // entry.
    cache_index_.emplace(cache_.front().sql, cache_.begin());
    return StatementLease(stmt, &cache_.front());
}

std::expected<void, DatabaseError> Connection::run(std::string_view sql, std::span<const SqlParam> params,
                                                   const RowCallback* on_row, bool at_most_one, bool* got_row,
                                                   std::int64_t* changes) {
    // No statement runs once a termination signal has arrived, so nothing
    // more is stored; a transaction still open then is never committed.
    platform::end_if_signalled();
    auto started = std::chrono::steady_clock::now();
    auto lease = prepare(sql);
    if (!lease) return std::unexpected(lease.error());
    sqlite3_stmt* stmt = lease->get();

    for (std::size_t i = 0; i < params.size(); ++i) {
        // SQLite numbers parameters from 1, so params[0] binds to ?1.
        int place = static_cast<int>(i + 1);
        int rc = std::visit(
            [&](const auto& value) -> int {
                using T = std::decay_t<decltype(value)>;
                if constexpr (std::is_same_v<T, std::nullptr_t>) {
                    return sqlite3_bind_null(stmt, place);
                } else if constexpr (std::is_same_v<T, std::int64_t>) {
                    return sqlite3_bind_int64(stmt, place, value);
                } else if constexpr (std::is_same_v<T, double>) {
                    return sqlite3_bind_double(stmt, place, value);
                } else if constexpr (std::is_same_v<T, std::string_view>) {
                    // SQLITE_STATIC means SQLite does not copy the bytes; the caller's buffer must
                    // live until the lease resets the statement, which happens before run returns.
                    // A null data pointer is replaced with "", because binding a null pointer
                    // would store NULL instead of empty text.
                    return sqlite3_bind_text64(stmt, place, value.data() != nullptr ? value.data() : "", value.size(),
                                               SQLITE_STATIC, SQLITE_UTF8);
                } else {
                    // Likewise, an empty span binds a zero-length blob rather than NULL.
                    if (value.empty()) return sqlite3_bind_zeroblob(stmt, place, 0);
                    return sqlite3_bind_blob64(stmt, place, value.data(), value.size(), SQLITE_STATIC);
                }
            },
            params[i]);
        // On a bind failure, the lease's destructor still resets the statement and clears the
        // values already bound.
        if (rc != SQLITE_OK) return std::unexpected(last_error());
    }

    // The name map is built at the first row and only when there is a callback, so execute never
    // builds it.
    ColumnNames names;
    bool names_ready = false;
    while (true) {
        int rc = sqlite3_step(stmt);
        if (rc == SQLITE_DONE) break;
        if (rc != SQLITE_ROW) {
            auto error = last_error();
            log_statement(sql, std::chrono::steady_clock::now() - started);
            return std::unexpected(error);
        }
        if (got_row != nullptr) *got_row = true;
        if (on_row != nullptr) {
            if (!names_ready) {
                int count = sqlite3_column_count(stmt);
                names.reserve(static_cast<std::size_t>(count));
                for (int i = 0; i < count; ++i) {
                    const char* name = sqlite3_column_name(stmt, i);
                    if (name != nullptr) names.emplace(name, i);  // the first column of a name wins
                }
                names_ready = true;
            }
            // Row holds the statement and a pointer to the local map, which is why it is valid
            // only inside the callback. An error returned by the callback stops the run.
            if (auto handled = (*on_row)(Row(stmt, &names)); !handled) return std::unexpected(handled.error());
        }
        // query_one stops here without stepping to the end; the lease's reset ends the statement.
        if (at_most_one) break;
    }
    // sqlite3_changes64 reports the most recent INSERT, UPDATE or DELETE on this connection, so
    // for any other statement it repeats the count from an earlier one.
    if (changes != nullptr) *changes = sqlite3_changes64(db_);
    log_statement(sql, std::chrono::steady_clock::now() - started);
    return {};
}

std::expected<std::int64_t, DatabaseError> Connection::execute(std::string_view sql, std::span<const SqlParam> params) {
    std::int64_t changes = 0;
    // With no callback, every row is stepped through and discarded.
    if (auto done = run(sql, params, nullptr, false, nullptr, &changes); !done) return std::unexpected(done.error());
    return changes;
}

std::expected<void, DatabaseError> Connection::query(std::string_view sql, std::span<const SqlParam> params,
                                                     const RowCallback& on_row) {
    return run(sql, params, &on_row, false, nullptr, nullptr);
}

std::expected<bool, DatabaseError> Connection::query_one(std::string_view sql, std::span<const SqlParam> params,
                                                         const RowCallback& on_row) {
    bool got_row = false;
    // got_row stays false when the query yields no row; that is a success, not an error.
    if (auto done = run(sql, params, &on_row, true, &got_row, nullptr); !done) return std::unexpected(done.error());
    return got_row;
}

// The cache is not used: each statement in the text is prepared, stepped to its end and finalized
// in turn.
std::expected<void, DatabaseError> Connection::execute_script(std::string_view sql) {
    platform::end_if_signalled();  // as for a single statement
    auto started = std::chrono::steady_clock::now();
    const char* rest = sql.data();
    const char* end = sql.data() + sql.size();
    while (rest < end) {
        sqlite3_stmt* raw = nullptr;
        const char* tail = nullptr;
        // The byte count is the remaining text, and tail is set to where the next statement
        // begins.
        int rc = sqlite3_prepare_v2(db_, rest, static_cast<int>(end - rest), &raw, &tail);
        // The unique_ptr finalizes the statement on every exit, error returns included.
        std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> stmt(raw, sqlite3_finalize);
        if (rc != SQLITE_OK) return std::unexpected(last_error());
        // A tail that does not advance would loop forever, so the loop stops there.
        if (tail == nullptr || tail <= rest) break;
        rest = tail;
        if (!stmt) continue;  // only white space or comments
        // Any rows a statement returns are stepped through and dropped.
        while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
        }
        if (rc != SQLITE_DONE) return std::unexpected(last_error());
    }
    log_statement(sql, std::chrono::steady_clock::now() - started);
    return {};
}

// ------------------------------------------------------------------ Transaction

std::expected<Transaction, DatabaseError> Transaction::begin(Connection& connection) {
    // IMMEDIATE takes the write lock at the start, so any busy wait happens here rather than at
    // the first write partway through.
    if (auto begun = connection.execute("BEGIN IMMEDIATE"); !begun) return std::unexpected(begun.error());
    return Transaction(&connection);
}

Transaction::~Transaction() {
    // A failed rollback is ignored, since a destructor cannot report it.
    if (connection_ != nullptr) (void)connection_->execute("ROLLBACK");
}

std::expected<void, DatabaseError> Transaction::commit() {
    // Committing again, or committing a moved-from object, does nothing and succeeds.
    if (connection_ == nullptr) return {};
    if (auto done = connection_->execute("COMMIT"); !done) return std::unexpected(done.error());
    // connection_ is cleared only after a successful COMMIT; if COMMIT fails, the destructor still
    // rolls back.
    connection_ = nullptr;
    return {};
}

std::expected<Savepoint, DatabaseError> Savepoint::begin(Connection& connection) {
    // Every level uses the same name. ROLLBACK TO and RELEASE act on the most recent savepoint of
    // that name, so nested savepoints unwind correctly when they end in reverse order.
    if (auto begun = connection.execute("SAVEPOINT sv_unit"); !begun) return std::unexpected(begun.error());
    return Savepoint(&connection);
}

// ROLLBACK TO undoes the work but leaves the savepoint open, so a RELEASE follows to remove it.
Savepoint::~Savepoint() {
    if (connection_ == nullptr) return;
    (void)connection_->execute("ROLLBACK TO sv_unit");
    (void)connection_->execute("RELEASE sv_unit");
}

std::expected<void, DatabaseError> Savepoint::release() {
    if (connection_ == nullptr) return {};
    if (auto done = connection_->execute("RELEASE sv_unit"); !done) return std::unexpected(done.error());
    connection_ = nullptr;
    return {};
}

// ------------------------------------------------------------------ pool

PooledConnection::~PooledConnection() {
    // A moved-from object holds nulls, so only the current holder returns the connection.
    if (pool_ && connection_) pool_->release(std::move(connection_));
}

PooledConnection& PooledConnection::operator=(PooledConnection&& other) noexcept {
    if (this != &other) {
        // The connection already held goes back to the pool before the other object's connection
        // is taken over.
        if (pool_ && connection_) pool_->release(std::move(connection_));
        pool_ = std::move(other.pool_);
        connection_ = std::move(other.connection_);
    }
    return *this;
}

std::shared_ptr<ConnectionPool> ConnectionPool::create(std::filesystem::path file, PoolOptions options) {
    // The constructor is private, and the pool must live in a shared_ptr for shared_from_this in
    // acquire.
    return std::shared_ptr<ConnectionPool>(new ConnectionPool(std::move(file), options));
}

std::expected<PooledConnection, DatabaseError> ConnectionPool::acquire() {
    // One deadline covers the whole call, across any number of wakeups.
    auto deadline = std::chrono::steady_clock::now() + options_.acquire_timeout;
    std::unique_lock lock(mutex_);
    while (true) {
        while (!idle_.empty()) {
            // Taking from the back lends the most recently returned connection first.
            Idle idle = std::move(idle_.back());
            idle_.pop_back();
            auto now = std::chrono::steady_clock::now();
            // With the default options, a connection idle for 600 s or more, or opened 1800 s or
            // more ago, is closed instead of lent.
            if (now - idle.since >= options_.idle_timeout || now - idle.connection->opened_at() >= options_.max_lifetime) {
                --open_;
                // The lock is dropped while the connection closes so other threads are not
                // blocked; open_ is lowered first so they may open a replacement.
                lock.unlock();
                idle.connection.reset();
                lock.lock();
                continue;
            }
            return PooledConnection(shared_from_this(), std::move(idle.connection));
        }
        if (open_ < options_.max_connections) {
            // The slot is reserved before unlocking, so threads opening at the same time cannot
            // exceed max_connections.
            ++open_;
            lock.unlock();
            auto connection = Connection::open(file_);
            if (!connection) {
                lock.lock();
                --open_;
                // A slot was freed, so one waiting thread is woken to use it.
                available_.notify_one();
                return std::unexpected(connection.error());
            }
            return PooledConnection(shared_from_this(), std::move(*connection));
        }
        // A wakeup, or a timeout while an idle connection or a free slot exists, goes round the
        // loop again. Only a timeout with nothing available fails; after the deadline each wait
        // returns at once.
        if (available_.wait_until(lock, deadline) == std::cv_status::timeout && idle_.empty() &&
            open_ >= options_.max_connections)
            return std::unexpected(DatabaseError::sqlite("pool timed out while waiting for an open connection"));
    }
}

void ConnectionPool::release(std::unique_ptr<Connection> connection) {
    auto now = std::chrono::steady_clock::now();
    std::unique_lock lock(mutex_);
    // Lifetime is checked on return as well, so an expired connection is closed instead of being
    // kept idle.
    if (now - connection->opened_at() >= options_.max_lifetime) {
        --open_;
        lock.unlock();
        connection.reset();
        lock.lock();
    } else {
        idle_.push_back({std::move(connection), now});
    }
    // A waiter is woken either way, since the pool now has either an idle connection or a free
    // slot.
    available_.notify_one();
}

}  // namespace sorvanta::persistence
