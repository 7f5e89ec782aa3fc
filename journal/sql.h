#pragma once
// The journal's own use of SQLite: prepared statements, a statement cache and write
// transactions, shared by the journal's parts (store, recorder, recovery, retention).
// Internal to journal/.

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace txtenc::journal {

// "WHAT: WHY", with a full disk named as such (SQLite says "database or disk is
// full", the system "No space left on device" or "Disk quota exceeded"), and never
// SQLite's "not an error" for a failure it did not see.
inline std::string DescribeFailure(const std::string& what, const std::string& why) {
  if (why.find("disk is full") != std::string::npos ||
      why.find("No space left on device") != std::string::npos) {
    return what + ": the disk is full (" + why + ")";
  }
  if (why.find("Disk quota exceeded") != std::string::npos) {
    return what + ": the disk quota is used up (" + why + ")";
  }
  if (why.empty() || why == "not an error") return what;
  return what + ": " + why;
}

inline std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The statements a run repeats for every file, prepared once per connection (each
// preparing parses the SQL anew). Used under the journal's lock.
class StatementCache {
 public:
  ~StatementCache() { Clear(); }
  // The prepared statement for `sql`, a string literal (its address is the key);
  // null when it cannot be prepared.
  sqlite3_stmt* Take(sqlite3* db, const char* sql) {
    sqlite3_stmt*& stmt = statements_[sql];
    if (stmt == nullptr &&
        sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK) {
      stmt = nullptr;
    }
    sqlite3_stmt* taken = stmt;
    stmt = nullptr;  // in use: a nested use of the same SQL prepares its own
    return taken;
  }
  void Give(const char* sql, sqlite3_stmt* stmt) {
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    sqlite3_stmt*& slot = statements_[sql];
    if (slot == nullptr) {
      slot = stmt;
    } else {
      sqlite3_finalize(stmt);
    }
  }
  void Clear() {
    for (auto& [sql, stmt] : statements_) sqlite3_finalize(stmt);
    statements_.clear();
  }

 private:
  std::map<const char*, sqlite3_stmt*> statements_;
};

// One prepared statement, finalized (or given back to its cache, reset) on every
// path out.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) {
    if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) stmt_ = nullptr;
  }
  Statement(sqlite3* db, StatementCache& cache, const char* sql)
      : stmt_(cache.Take(db, sql)), cache_(&cache), sql_(sql) {}
  ~Statement() {
    if (cache_ != nullptr && stmt_ != nullptr) {
      cache_->Give(sql_, stmt_);
    } else {
      sqlite3_finalize(stmt_);
    }
  }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  bool ok() const { return stmt_ != nullptr; }
  Statement& Bind(int i, std::int64_t v) {
    if (stmt_) sqlite3_bind_int64(stmt_, i, v);
    return *this;
  }
  Statement& BindText(int i, std::string_view v) {
    if (stmt_) sqlite3_bind_text(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  // The bytes must stay as they are until the statement has run.
  Statement& BindBlobInPlace(int i, std::string_view v) {
    if (stmt_) sqlite3_bind_blob64(stmt_, i, v.data(), v.size(), SQLITE_STATIC);
    return *this;
  }
  Statement& BindOptional(int i, std::optional<std::int64_t> v) {
    if (stmt_) {
      if (v) {
        sqlite3_bind_int64(stmt_, i, *v);
      } else {
        sqlite3_bind_null(stmt_, i);
      }
    }
    return *this;
  }
  Statement& BindBlob(int i, std::string_view v) {
    if (stmt_) {
      sqlite3_bind_blob64(stmt_, i, v.data(), v.size(), SQLITE_TRANSIENT);
    }
    return *this;
  }
  // SQLITE_ROW, SQLITE_DONE or an error code.
  int Step() { return stmt_ ? sqlite3_step(stmt_) : SQLITE_ERROR; }
  bool Run() { return Step() == SQLITE_DONE; }
  std::int64_t Int(int col) { return sqlite3_column_int64(stmt_, col); }
  bool IsNull(int col) { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }
  std::string Bytes(int col) {
    const void* p = sqlite3_column_blob(stmt_, col);
    const int n = sqlite3_column_bytes(stmt_, col);
    return p == nullptr ? std::string()
                        : std::string(static_cast<const char*>(p), static_cast<std::size_t>(n));
  }

 private:
  sqlite3_stmt* stmt_ = nullptr;
  StatementCache* cache_ = nullptr;
  const char* sql_ = nullptr;
};

// A write transaction, taken at once (BEGIN IMMEDIATE) so that two writers never
// deadlock on upgrading a read lock; rolled back unless committed.
class Transaction {
 public:
  explicit Transaction(sqlite3* db) : db_(db) {
    active_ = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
  }
  ~Transaction() {
    if (active_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  bool active() const { return active_; }
  bool Commit() {
    if (!active_) return false;
    active_ = false;
    if (sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK) return true;
    failure_ = sqlite3_errmsg(db_);  // the rollback's success would hide it
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    return false;
  }
  // Why the transaction failed: its commit's error, else the connection's last.
  std::string Why() const { return failure_.empty() ? sqlite3_errmsg(db_) : failure_; }

 private:
  sqlite3* db_;
  bool active_ = false;
  std::string failure_;
};

}  // namespace txtenc::journal
