// The registry's SQLite store: opening and creating the database, cached statements,
// transactions, and the per-process connection behind every call.
#include "store.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <climits>
#include <ctime>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "plat/device.h"
#include "plat/errors.h"
#include "plat/registry.h"

namespace plat::reg {
namespace {

constexpr int kSchemaVersion = 1;
// How long a call waits for another process's write transaction before giving up.
constexpr int kBusyTimeoutMs = 10000;

// Text of each statement of Sql, in the same order.
const char* const kStatements[] = {
    "BEGIN",
    "BEGIN IMMEDIATE",
    "COMMIT",
    "ROLLBACK",
    "SELECT id FROM keys WHERE parent = ?1 AND folded = ?2",
    "SELECT 1 FROM keys WHERE id = ?1",
    "SELECT class, mtime, stamp, parent FROM keys WHERE id = ?1",
    "INSERT INTO keys(parent, name, folded, class, stamp, mtime) VALUES(?1, ?2, ?3, ?4, ?5, ?6)",
    "UPDATE keys SET stamp = (SELECT value FROM meta WHERE name = 'changes'), mtime = ?2 WHERE id = ?1",
    "UPDATE meta SET value = value + 1 WHERE name = 'changes'",
    "SELECT value FROM meta WHERE name = 'changes'",
    "UPDATE meta SET value = ?1 WHERE name = 'changes'",
    "UPDATE keys SET stamp = ?3, mtime = ?2 WHERE id = ?1",
    "SELECT name, class, mtime FROM keys WHERE parent = ?1 ORDER BY id LIMIT 1 OFFSET ?2",
    "SELECT count(*), coalesce(max(length(CAST(name AS BLOB))), 0),"
    " coalesce(max(length(CAST(class AS BLOB))), 0) FROM keys WHERE parent = ?1",
    "WITH RECURSIVE sub(id) AS (SELECT ?1 UNION ALL SELECT keys.id FROM keys JOIN sub ON keys.parent = sub.id)"
    " DELETE FROM vals WHERE key IN sub",
    "WITH RECURSIVE sub(id) AS (SELECT ?1 UNION ALL SELECT keys.id FROM keys JOIN sub ON keys.parent = sub.id)"
    " DELETE FROM keys WHERE id IN sub",
    "SELECT type, data FROM vals WHERE key = ?1 AND folded = ?2",
    "INSERT INTO vals(key, name, folded, type, data) VALUES(?1, ?2, ?3, ?4, ?5)"
    " ON CONFLICT(key, folded) DO UPDATE SET type = excluded.type, data = excluded.data",
    "DELETE FROM vals WHERE key = ?1 AND folded = ?2",
    "SELECT name, type, data FROM vals WHERE key = ?1 ORDER BY id LIMIT 1 OFFSET ?2",
    "SELECT count(*), coalesce(max(length(CAST(name AS BLOB))), 0), coalesce(max(length(data)), 0)"
    " FROM vals WHERE key = ?1",
    "SELECT parent, folded FROM keys WHERE id = ?1",
    "SELECT s.name, s.folded, s.type, s.data FROM vals s WHERE s.key = ?1 AND NOT EXISTS"
    " (SELECT 1 FROM vals d WHERE d.key = ?2 AND d.folded = s.folded AND d.type = s.type AND d.data = s.data)"
    " ORDER BY s.id",
    "SAVEPOINT kvcall",
    "RELEASE kvcall",
    "ROLLBACK TO kvcall",
};
static_assert(sizeof(kStatements) / sizeof(kStatements[0]) == static_cast<size_t>(Sql::Count));

const char kSchema[] =
    "CREATE TABLE meta(name TEXT PRIMARY KEY, value INTEGER NOT NULL) WITHOUT ROWID;"
    "INSERT INTO meta VALUES('changes', 0);"
    "CREATE TABLE keys("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " parent INTEGER NOT NULL,"
    " name TEXT NOT NULL,"
    " folded TEXT NOT NULL,"
    " class TEXT,"
    " stamp INTEGER NOT NULL DEFAULT 0,"
    " mtime INTEGER NOT NULL DEFAULT 0);"
    "CREATE UNIQUE INDEX keys_by_name ON keys(parent, folded);"
    "CREATE INDEX keys_by_parent ON keys(parent);"
    "CREATE TABLE vals("
    " id INTEGER PRIMARY KEY,"
    " key INTEGER NOT NULL,"
    " name TEXT NOT NULL,"
    " folded TEXT NOT NULL,"
    " type INTEGER NOT NULL,"
    " data BLOB NOT NULL);"
    "CREATE UNIQUE INDEX vals_by_name ON vals(key, folded);"
    "CREATE INDEX vals_by_key ON vals(key);"
    "INSERT INTO keys(id, parent, name, folded) VALUES"
    " (1, 0, 'HKEY_CLASSES_ROOT', 'HKEY_CLASSES_ROOT'),"
    " (2, 0, 'HKEY_CURRENT_USER', 'HKEY_CURRENT_USER'),"
    " (3, 0, 'HKEY_LOCAL_MACHINE', 'HKEY_LOCAL_MACHINE'),"
    " (4, 0, 'HKEY_USERS', 'HKEY_USERS');"
    "PRAGMA user_version = 1;";

// The process's connection and the lock of every call. Never destroyed: calls may still run
// from other threads while the process exits.
struct ProcessState {
  std::mutex lock;
  std::unique_ptr<Store> store;
  bool forked = false;
};

ProcessState& state() {
  static ProcessState* s = [] {
    auto* p = new ProcessState;
    // A child of fork() must not use its parent's connection: it opens its own. The lock is
    // held across fork so the child never inherits it half-way through a call.
    pthread_atfork([] { state().lock.lock(); }, [] { state().lock.unlock(); },
                   [] {
                     state().forked = true;
                     state().lock.unlock();
                   });
    // Closing at exit lets the last connection of the device fold its log back into the
    // database. A call made after this simply opens the store again.
    std::atexit([] {
      std::lock_guard<std::mutex> g(state().lock);
      if (!state().forked) state().store.reset();
    });
    return p;
  }();
  return *s;
}

// The calling thread's write group (plat::RegWriteGroup): how deeply scopes are nested, the
// process's registry lock from the group's first call to its end, and the store whose
// transaction the group holds open.
struct Group {
  int depth = 0;
  bool connectionState = false;  // the innermost group records the present connection
  std::unique_lock<std::mutex> lock;
  Store* open = nullptr;
  bool reading = false;  // what is open is the read snapshot of the group's reads so far
  // From the first write of the open transaction: the change counter as the group's changes
  // moved it, and the keys they changed with their stamps and times, not written yet.
  bool counterKnown = false;
  int64_t counter = 0;
  std::vector<KeyStamp> stamps;
  void forgetMarks() {
    counterKnown = false;
    stamps.clear();
  }
};
thread_local Group t_group;

LONG writeMarks(Store& st, Group& g) {
  if (g.stamps.empty()) return ERROR_SUCCESS;
  {
    Query q(st, Sql::SetCounter);
    q.bind(1, g.counter);
    LONG e = Exec(q);
    if (e != ERROR_SUCCESS) return e;
    if (sqlite3_changes(st.db()) != 1) return ERROR_BADDB;  // the counter's row is gone
  }
  for (const KeyStamp& s : g.stamps) {
    Query q(st, Sql::StampKey);
    q.bind(1, s.id).bind(2, s.mtime).bind(3, s.stamp);
    LONG e = Exec(q);
    if (e != ERROR_SUCCESS) return e;
  }
  g.stamps.clear();
  return ERROR_SUCCESS;
}

// Ends the group's open transaction: commits it (rolled back when that fails) or rolls it back.
LONG endGroupTransaction(bool commit = true) {
  Group& g = t_group;
  Store* st = g.open;
  if (!st) return ERROR_SUCCESS;
  g.open = nullptr;
  const bool wrote = !g.reading;
  g.reading = false;
  LONG e = ERROR_SUCCESS;
  // Changes SQLite rolled back by itself (a failed statement that ends the transaction) leave
  // no transaction to write the marks into.
  if (commit && !sqlite3_get_autocommit(st->db())) e = writeMarks(*st, g);
  g.forgetMarks();
  if (commit && e == ERROR_SUCCESS) {
    Query q(*st, Sql::Commit);
    const int rc = q.step();
    if (rc == SQLITE_DONE) {
      if (wrote) st->bumpWriteSequence();
      return ERROR_SUCCESS;
    }
    e = ErrorFromSqlite(rc);
  }
  if (!sqlite3_get_autocommit(st->db())) {
    Query q(*st, Sql::Rollback);
    q.step();
  }
  return e;
}

LONG execText(sqlite3* db, const char* sql) {
  int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
  return rc == SQLITE_OK ? ERROR_SUCCESS : ErrorFromSqlite(rc);
}

// Holds an exclusive lock on a file for the life of the object.
class FileLock {
 public:
  explicit FileLock(const std::string& path) : fd_(::open(path.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600)) {
    if (fd_ >= 0) {
      while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
    }
  }
  ~FileLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool held() const { return fd_ >= 0; }

 private:
  int fd_;
};

}  // namespace

LONG ErrorFromSqlite(int rc) {
  switch (rc & 0xFF) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE:
      return ERROR_SUCCESS;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return ERROR_BUSY;
    case SQLITE_NOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case SQLITE_FULL:
      return ERROR_DISK_FULL;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_SCHEMA:
      return ERROR_BADDB;
    case SQLITE_CANTOPEN:
      return ERROR_CANTOPEN;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
      return ERROR_ACCESS_DENIED;
    case SQLITE_TOOBIG:
      return ERROR_INVALID_PARAMETER;
    default:
      return ERROR_REGISTRY_IO_FAILED;
  }
}

// The futex waits on the sequence's low half, which is its first word on this machine. The
// futex is a shared one: the waiters are in other processes.
static_assert(std::endian::native == std::endian::little);

SequenceView::~SequenceView() { ::munmap(w_, sizeof(SequenceWords)); }

void SequenceView::bump(const SlotSet& changed, bool all) {
  uint32_t bits = kSequenceBit;
  auto count = [&](size_t slot) {
    __atomic_add_fetch(&w_->keys[slot], 1, __ATOMIC_RELAXED);
    bits |= SlotBit(uint32_t(slot));
  };
  if (all) {
    for (size_t slot = 0; slot < kKeySlots; ++slot) count(slot);
  } else {
    for (size_t slot = changed._Find_first(); slot < kKeySlots; slot = changed._Find_next(slot)) count(slot);
  }
  // The counts are seen by whoever sees the new sequence (this is a release).
  __atomic_add_fetch(&w_->sequence, 1, __ATOMIC_SEQ_CST);
  // Either the waiter's entry is seen here, or the waiter sees the new sequence and counts
  // before it sleeps (both sides are sequentially consistent), so no wake-up is lost.
  const uint64_t waiting = __atomic_load_n(&w_->waiting, __ATOMIC_SEQ_CST);
  if (uint32_t(waiting) != 0 && (uint32_t(waiting >> 32) & bits) != 0)
    ::syscall(SYS_futex, &w_->sequence, FUTEX_WAKE_BITSET, INT_MAX, nullptr, nullptr, bits);
}

void SequenceView::enter(uint32_t bits) {
  uint64_t w = __atomic_load_n(&w_->waiting, __ATOMIC_RELAXED);
  while (!__atomic_compare_exchange_n(&w_->waiting, &w, (w + 1) | (uint64_t(bits) << 32), false, __ATOMIC_SEQ_CST,
                                      __ATOMIC_RELAXED)) {
  }
}

void SequenceView::leave() {
  uint64_t w = __atomic_load_n(&w_->waiting, __ATOMIC_RELAXED);
  for (;;) {
    const uint32_t count = uint32_t(w) ? uint32_t(w) - 1 : 0;
    // The last one out clears the bits; while others wait, the leaver's stay (a writer may
    // then wake a waiter for nothing, never miss one).
    const uint64_t next = count ? (w & ~uint64_t(0xFFFFFFFF)) | count : 0;
    if (__atomic_compare_exchange_n(&w_->waiting, &w, next, false, __ATOMIC_SEQ_CST, __ATOMIC_RELAXED)) return;
  }
}

uint64_t SequenceView::wait(uint64_t seen, DWORD timeoutMs) {
  uint64_t now = load();
  if (now != seen) return now;
  enter(kSequenceBit);
  now = __atomic_load_n(&w_->sequence, __ATOMIC_SEQ_CST);
  if (now == seen) {
    timespec timeout{static_cast<time_t>(timeoutMs / 1000), static_cast<long>(timeoutMs % 1000) * 1000000L};
    // Returns at once when the low half moved meanwhile, at a wake-up, a signal or the time-out.
    ::syscall(SYS_futex, &w_->sequence, FUTEX_WAIT, static_cast<uint32_t>(seen), &timeout, nullptr, 0);
    now = load();
  }
  leave();
  return now;
}

uint64_t SequenceView::keyChanges(const std::vector<uint32_t>& slots) const {
  uint64_t sum = 0;
  for (uint32_t slot : slots) sum += __atomic_load_n(&w_->keys[slot % kKeySlots], __ATOMIC_RELAXED);
  return sum;
}

uint64_t SequenceView::waitKeys(const std::vector<uint32_t>& slots, uint64_t seen, DWORD timeoutMs) {
  uint32_t bits = 0;
  for (uint32_t slot : slots) bits |= SlotBit(slot % kKeySlots);
  if (bits == 0) bits = kSequenceBit;  // no key: any commit
  timespec deadline{};
  ::clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += static_cast<time_t>(timeoutMs / 1000);
  deadline.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  enter(bits);
  uint64_t now = seen;
  for (;;) {
    // The sequence first: a writer that moves it after this read makes the wait return at
    // once; one that moved it before has its counts seen below.
    const uint32_t sequence = static_cast<uint32_t>(__atomic_load_n(&w_->sequence, __ATOMIC_SEQ_CST));
    now = keyChanges(slots);
    if (now != seen) break;
    // A wake-up for another key of the same bit, a signal: the counts tell, the wait goes on
    // until the deadline (absolute, on the monotonic clock).
    const long rc = ::syscall(SYS_futex, &w_->sequence, FUTEX_WAIT_BITSET, sequence, &deadline, nullptr, bits);
    if (rc != 0 && errno == ETIMEDOUT) {
      now = keyChanges(slots);
      break;
    }
  }
  leave();
  return now;
}

Store::~Store() {
  if (!db_) return;
  for (auto*& st : stmts_) {
    if (st) sqlite3_finalize(st);
    st = nullptr;
  }
  sqlite3_close_v2(db_);
}

LONG Store::Open(const std::string& root, std::unique_ptr<Store>* out) {
  static std::atomic<uint64_t> epochs{0};
  // Statement journals in memory, in small pieces: by default each statement that changes a
  // page twice in one call takes (and gives back) a 64 KiB piece, and giving it back trims the
  // thread's heap, most of what a small write costs. Only possible before SQLite starts up in
  // the process; refused (and harmless) after.
  // No allocation statistics either: keeping them takes a lock at every allocation, and no
  // part of the registry reads them.
  static const bool configured = [] {
    (void)sqlite3_config(SQLITE_CONFIG_STMTJRNL_SPILL, -1);
    (void)sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    return true;
  }();
  (void)configured;
  std::unique_ptr<Store> s(new Store);
  s->root_ = root;
  s->path_ = root + "/registry.db";
  s->epoch_ = ++epochs;
  if (!MakePrivateDir(root)) return ERROR_CANTOPEN;
  // First-time creation (file, log mode, schema) is serialised across the device's processes.
  FileLock creation(root + "/registry.lock");
  if (!creation.held()) return ERROR_CANTOPEN;
  LONG e = s->init();
  if (e != ERROR_SUCCESS) return e;
  *out = std::move(s);
  return ERROR_SUCCESS;
}

LONG Store::init() {
  // Create the file owner-only first: SQLite gives its log files the database's permissions.
  int fd = ::open(path_.c_str(), O_CREAT | O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return ERROR_CANTOPEN;
  ::fchmod(fd, 0600);
  ::close(fd);

  // The write sequence (see writeSequence); without it every poll reads the store.
  fd = ::open((root_ + "/registry.seq").c_str(), O_CREAT | O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd >= 0) {
    struct stat st {};
    // A file of an older store holds the sequence alone: the waiter count is added (zero).
    if (::fstat(fd, &st) == 0 &&
        (st.st_size >= off_t(sizeof(SequenceWords)) || ::ftruncate(fd, sizeof(SequenceWords)) == 0)) {
      void* view = ::mmap(nullptr, sizeof(SequenceWords), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
      if (view != MAP_FAILED) seq_ = std::make_shared<SequenceView>(static_cast<SequenceWords*>(view));
    }
    ::close(fd);
  }

  int rc = sqlite3_open_v2(path_.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) return ErrorFromSqlite(rc);
  sqlite3_extended_result_codes(db_, 1);
  sqlite3_busy_timeout(db_, kBusyTimeoutMs);

  LONG e = execText(db_, "PRAGMA encoding = 'UTF-16le'");
  if (e != ERROR_SUCCESS) return e;
  {
    sqlite3_stmt* st = nullptr;
    rc = sqlite3_prepare_v2(db_, "PRAGMA journal_mode = WAL", -1, &st, nullptr);
    if (rc != SQLITE_OK) return ErrorFromSqlite(rc);
    rc = sqlite3_step(st);
    bool wal = rc == SQLITE_ROW &&
               std::strcmp(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), "wal") == 0;
    sqlite3_finalize(st);
    if (!wal) return rc == SQLITE_ROW ? ERROR_CANTOPEN : ErrorFromSqlite(rc);
  }
  if ((e = execText(db_, "PRAGMA synchronous = NORMAL")) != ERROR_SUCCESS) return e;

  if ((e = execText(db_, "BEGIN IMMEDIATE")) != ERROR_SUCCESS) return e;
  int version = -1;
  {
    sqlite3_stmt* st = nullptr;
    rc = sqlite3_prepare_v2(db_, "PRAGMA user_version", -1, &st, nullptr);
    if (rc == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW) version = sqlite3_column_int(st, 0);
    sqlite3_finalize(st);
  }
  if (version == 0) {
    e = execText(db_, kSchema);
  } else if (version != kSchemaVersion) {
    e = ERROR_BADDB;  // unreadable, or written by a newer version of the store
  }
  if (e == ERROR_SUCCESS) e = execText(db_, "COMMIT");
  if (e != ERROR_SUCCESS) execText(db_, "ROLLBACK");
  return e;
}

sqlite3_stmt* Store::statement(Sql which) {
  auto& st = stmts_[static_cast<int>(which)];
  if (!st) {
    if (sqlite3_prepare_v3(db_, kStatements[static_cast<int>(which)], -1, SQLITE_PREPARE_PERSISTENT, &st,
                           nullptr) != SQLITE_OK)
      st = nullptr;
  }
  return st;
}

Call::Call() {
  ProcessState& p = state();
  Group& g = t_group;
  if (g.depth == 0)
    lock_ = std::unique_lock<std::mutex>(p.lock);
  else if (!g.lock.owns_lock())
    g.lock = std::unique_lock<std::mutex>(p.lock);  // held until the group ends
  if (p.forked) {
    // The parent's connection stays the parent's: leave it untouched and open our own.
    if (p.store) {
      p.store->abandon();
      (void)p.store.release();
    }
    p.forked = false;
  }
  const std::string& root = DeviceRoot().native();
  if (!p.store || p.store->root() != root) {
    if (g.open) (void)endGroupTransaction();  // what the group wrote belongs to the old root
    p.store.reset();
    status_ = Store::Open(root, &p.store);
    if (status_ != ERROR_SUCCESS) return;
  }
  store_ = p.store.get();
}

Transaction::Transaction(Store& store, bool write, bool oneStatement) : store_(store), write_(write) {
  Group& g = t_group;
  if (g.depth > 0) {
    // Joins the thread's write group: its reads before its first write share one read
    // snapshot (one transaction rather than one per call); its first write ends that snapshot
    // and takes the write lock at once (a snapshot is never upgraded: that could fail half-way
    // on another process's write); later calls join that transaction, a write with a
    // savepoint around it.
    if (g.open != &store || (write && g.reading)) {
      if (g.open) (void)endGroupTransaction();
      Query begin(store, write ? Sql::BeginWrite : Sql::Begin);
      const int rc = begin.step();
      if (rc != SQLITE_DONE) {
        status_ = begin.prepared() ? ErrorFromSqlite(rc) : ERROR_BADDB;
        return;
      }
      g.open = &store;
      g.reading = !write;
    }
    grouped_ = true;
    if (write && !g.counterKnown) {
      // Read before the call changes anything, so that recording its changes cannot fail.
      Query q(store, Sql::ReadCounter);
      const int rc = q.step();
      if (rc != SQLITE_ROW) {
        status_ = !q.prepared() ? ERROR_BADDB : ErrorFromSqlite(rc == SQLITE_DONE ? SQLITE_CORRUPT : rc);
        return;
      }
      g.counter = q.i64(0);
      g.counterKnown = true;
    }
    if (write && !oneStatement) {
      Query sp(store, Sql::Savepoint);
      const int rc = sp.step();
      if (rc != SQLITE_DONE) {
        status_ = sp.prepared() ? ErrorFromSqlite(rc) : ERROR_BADDB;
        return;
      }
      savepoint_ = true;
      savedCounter_ = g.counter;
      savedStamps_ = g.stamps;
    }
    open_ = true;
    return;
  }
  Query q(store, write ? Sql::BeginWrite : Sql::Begin);
  int rc = q.step();
  if (rc == SQLITE_DONE) {
    open_ = true;
  } else {
    status_ = q.prepared() ? ErrorFromSqlite(rc) : ERROR_BADDB;
  }
}

Transaction::~Transaction() {
  if (grouped_) {
    if (open_ && savepoint_ && t_group.open == &store_) {
      Query back(store_, Sql::RollbackTo);
      back.step();
      Query release(store_, Sql::Release);
      release.step();
      t_group.counter = savedCounter_;
      t_group.stamps = std::move(savedStamps_);
    }
    return;
  }
  if (open_ && !sqlite3_get_autocommit(store_.db())) {
    Query q(store_, Sql::Rollback);
    q.step();
  }
}

LONG Transaction::commit() {
  if (!open_) return status_;
  if (grouped_) {
    if (savepoint_) {
      Query release(store_, Sql::Release);
      const int rc = release.step();
      if (rc != SQLITE_DONE) return ErrorFromSqlite(rc);
    }
    open_ = false;
    return ERROR_SUCCESS;
  }
  Query q(store_, Sql::Commit);
  int rc = q.step();
  if (rc != SQLITE_DONE) return ErrorFromSqlite(rc);
  open_ = false;
  if (write_) store_.bumpWriteSequence();
  return ERROR_SUCCESS;
}

bool InWriteGroup() { return t_group.depth > 0; }

bool GroupOpen(const Store& store) { return t_group.open == &store; }

LONG CommitGroup(Store& store) { return t_group.open == &store ? endGroupTransaction() : ERROR_SUCCESS; }

LONG Exec(Query& q) {
  if (!q.prepared()) return ERROR_BADDB;
  int rc = q.step();
  return (rc == SQLITE_DONE || rc == SQLITE_ROW) ? ERROR_SUCCESS : ErrorFromSqlite(rc);
}

int64_t NowFiletime() {
  using namespace std::chrono;
  constexpr int64_t kUnixEpochAsFiletime = 116444736000000000LL;
  auto since = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
  return kUnixEpochAsFiletime + since / 100;
}

namespace {

// Keeps at most this many resolved paths; past it they are forgotten together.
constexpr size_t kMaxCachedPaths = 512;

void makePathKey(std::u16string* key, int64_t from, std::u16string_view path) {
  key->clear();
  for (int shift = 0; shift < 64; shift += 16) key->push_back(static_cast<char16_t>(static_cast<uint64_t>(from) >> shift));
  key->append(path);
}

}  // namespace

bool Store::cachedPath(uint64_t sequence, int64_t from, std::u16string_view path, int64_t* id) {
  if (!seq_ || paths_.empty()) return false;
  if (sequence != pathsSequence_) {
    paths_.clear();
    return false;
  }
  makePathKey(&pathKey_, from, path);
  const auto it = paths_.find(pathKey_);
  if (it == paths_.end()) return false;
  *id = it->second;
  return true;
}

void Store::cachePath(uint64_t sequence, int64_t from, std::u16string_view path, int64_t id) {
  if (!seq_) return;
  if (sequence != pathsSequence_ || paths_.size() >= kMaxCachedPaths) {
    paths_.clear();
    pathsSequence_ = sequence;
  }
  makePathKey(&pathKey_, from, path);
  paths_.insert_or_assign(pathKey_, id);
}

void Store::noteChange(int64_t id) {
  forgetPaths();
  changedSlots_.set(static_cast<uint64_t>(id) % kKeySlots);
  if (t_group.connectionState) {  // a connection-state write group: whatever the key
    ++deferred_;
    return;
  }
  auto known = connectionState_.find(id);
  bool volatileKey;
  if (known != connectionState_.end()) {
    volatileKey = known->second;
  } else {
    // Below HKEY_LOCAL_MACHINE: an adapter's TCP/IP settings, Comm\<adapter>\Parms\Tcpip
    // (the adapter's name may hold backslashes), and the device's present state, System\State;
    // each key and what lies below it. The names from the root down, folded; a key that cannot
    // be read counts as durable.
    std::vector<std::u16string> path;
    int64_t at = id;
    bool read = true;
    while (at > kRootIdLast && path.size() < 64) {
      Query q(*this, Sql::KeyName);
      q.bind(1, at);
      if (!q.prepared() || q.step() != SQLITE_ROW) {
        read = false;
        break;
      }
      path.emplace_back(q.text(1));
      at = q.i64(0);
    }
    std::reverse(path.begin(), path.end());
    volatileKey = false;
    if (read && at == 3 && path.size() >= 2 && path[0] == u"SYSTEM" && path[1] == u"STATE") volatileKey = true;
    if (read && at == 3 && !path.empty() && path[0] == u"COMM")
      for (size_t i = 2; i + 1 < path.size() && !volatileKey; ++i)
        volatileKey = path[i] == u"PARMS" && path[i + 1] == u"TCPIP";
    connectionState_.emplace(id, volatileKey);
  }
  if (volatileKey)
    ++deferred_;
  else
    durableDirty_ = true;
}

LONG MarkChanged(Store& store, int64_t id, int64_t* newCounter) {
  store.noteChange(id);
  Group& g = t_group;
  if (g.open == &store && g.counterKnown) {
    const int64_t counter = ++g.counter;
    const int64_t now = NowFiletime();
    auto known = std::find_if(g.stamps.begin(), g.stamps.end(), [&](const KeyStamp& s) { return s.id == id; });
    if (known != g.stamps.end()) {
      known->stamp = counter;
      known->mtime = now;
    } else {
      g.stamps.push_back({id, counter, now});
    }
    if (newCounter) *newCounter = counter;
    return ERROR_SUCCESS;
  }
  {
    // A plain update: one with RETURNING would build a result table for the one row.
    Query bump(store, Sql::BumpCounter);
    LONG e = Exec(bump);
    if (e != ERROR_SUCCESS) return e;
    if (sqlite3_changes(store.db()) != 1) return ERROR_BADDB;  // the counter's row is gone
  }
  Query touch(store, Sql::TouchKey);
  touch.bind(1, id).bind(2, NowFiletime());
  LONG e = Exec(touch);
  if (e != ERROR_SUCCESS || !newCounter) return e;
  Query read(store, Sql::ReadCounter);
  if (read.step() != SQLITE_ROW) return ERROR_BADDB;
  *newCounter = read.i64(0);
  return ERROR_SUCCESS;
}

LONG WriteGroupMarks(Store& store) {
  Group& g = t_group;
  return g.open == &store ? writeMarks(store, g) : ERROR_SUCCESS;
}

}  // namespace plat::reg

namespace plat {

RegWriteGroup::RegWriteGroup() : RegWriteGroup(RegRecord::Durable) {}

RegWriteGroup::RegWriteGroup(RegRecord record) : outerConnectionState_(reg::t_group.connectionState) {
  ++reg::t_group.depth;
  reg::t_group.connectionState = record == RegRecord::ConnectionState;
}

RegWriteGroup::~RegWriteGroup() { (void)End(); }

LONG RegWriteGroup::End() {
  if (ended_) return result_;
  ended_ = true;
  reg::Group& g = reg::t_group;
  g.connectionState = outerConnectionState_;
  if (--g.depth > 0) return result_ = ERROR_SUCCESS;  // the outer scope commits
  result_ = reg::endGroupTransaction();
  if (g.lock.owns_lock()) g.lock.unlock();
  g.lock = std::unique_lock<std::mutex>();
  return result_;
}

}  // namespace plat
