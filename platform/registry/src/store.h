// The registry's SQLite store: one connection per process for the current device root, its
// schema, cached statements, transactions and the mapping of SQLite results to error codes.
//
// Schema (PRAGMA user_version 1, text in UTF-16LE):
//   meta(name PRIMARY KEY, value)           "changes": the change counter
//   keys(id INTEGER PRIMARY KEY AUTOINCREMENT, parent, name, folded, class, stamp, mtime)
//        ids 1..4 are the roots (parent 0); ids are never reused, so a handle's id that is
//        gone means the key was deleted. Unique index (parent, folded); index (parent) for
//        creation-order enumeration (ascending id).
//   vals(id INTEGER PRIMARY KEY, key, name, folded, type, data BLOB)
//        unique index (key, folded); index (key) for creation-order enumeration. A replaced
//        value keeps its row, hence its place.
//
// Locking: the process's registry lock (Call) is held for a whole API call and is taken
// before the handle table's lock, never after it.
#pragma once

#include <sqlite3.h>

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "plat/errors.h"
#include "plat/types.h"

namespace plat::reg {

// Every statement the registry runs, prepared once per connection.
enum class Sql {
  Begin,
  BeginWrite,
  Commit,
  Rollback,
  FindChild,        // ?1 parent, ?2 folded -> id
  KeyExists,        // ?1 id -> 1
  KeyInfo,          // ?1 id -> class, mtime, stamp, parent
  InsertKey,        // ?1 parent, ?2 name, ?3 folded, ?4 class, ?5 stamp, ?6 mtime
  TouchKey,         // ?1 id, ?2 mtime; stamped with the change counter
  BumpCounter,      // the change counter + 1
  ReadCounter,      // -> counter value
  SetCounter,       // ?1 counter value
  StampKey,         // ?1 id, ?2 mtime, ?3 stamp
  EnumKey,          // ?1 parent, ?2 index -> name, class, mtime
  SubkeyStats,      // ?1 parent -> count, max name bytes, max class bytes
  DeleteTreeValues, // ?1 id
  DeleteTreeKeys,   // ?1 id
  GetValue,         // ?1 key, ?2 folded -> type, data
  SetValue,         // ?1 key, ?2 name, ?3 folded, ?4 type, ?5 data
  DeleteValue,      // ?1 key, ?2 folded
  EnumValue,        // ?1 key, ?2 index -> name, type, data
  ValueStats,       // ?1 key -> count, max name bytes, max data bytes
  KeyName,          // ?1 id -> parent, folded
  CopyCandidates,   // ?1 source key, ?2 destination key -> name, folded, type, data not there alike
  Savepoint,        // one call's changes inside a write group
  Release,
  RollbackTo,
  Count
};

// Keys fall on this many slots of the key change counts (a key's id modulo the number).
constexpr uint32_t kKeySlots = 256;

// The words of <root>/registry.seq, mapped shared by every process of the device.
struct SequenceWords {
  uint64_t sequence;  // bumped after every committed write transaction
  // The threads of any process waiting for the sequence or for keys to change: their count in
  // the low half, and in the high half the wake-up bits they wait for (see SlotBit), cleared
  // when the last waiter leaves. One word, so that a writer reads both at once.
  uint64_t waiting;
  // How often a committed write transaction changed a key of each slot: the key's values,
  // its class or its list of subkeys (a deleted key counts as a change of its parent).
  uint32_t keys[kKeySlots];
};
static_assert(sizeof(SequenceWords) == 16 + 4 * kKeySlots);
static_assert(offsetof(SequenceWords, waiting) == 8 && offsetof(SequenceWords, keys) == 16);

// The wake-up bits of the futex on the sequence: a key slot's is its number modulo 31; the
// top bit is the waiters' for the sequence itself, which every commit wakes.
inline uint32_t SlotBit(uint32_t slot) { return 1u << (slot % 31); }
constexpr uint32_t kSequenceBit = 1u << 31;

// The slots of a commit's changed keys.
using SlotSet = std::bitset<kKeySlots>;

// One process's mapping of the write sequence. Kept alive by a waiter while the store that
// mapped it may be replaced (another device root).
class SequenceView {
 public:
  explicit SequenceView(SequenceWords* words) : w_(words) {}
  ~SequenceView();
  SequenceView(const SequenceView&) = delete;
  SequenceView& operator=(const SequenceView&) = delete;
  uint64_t load() const { return __atomic_load_n(&w_->sequence, __ATOMIC_ACQUIRE); }
  // Counts the changes of the keys of `changed` (of every slot with `all`), moves the
  // sequence on and wakes the waiters for any of them; a writer makes no system call while
  // nobody waits for what it changed.
  void bump(const SlotSet& changed, bool all = false);
  // Waits until the sequence is no longer `seen`, at most timeoutMs of real time (a wake-up
  // may come earlier); returns the sequence then.
  uint64_t wait(uint64_t seen, DWORD timeoutMs);
  // The sum of the change counts of the slots.
  uint64_t keyChanges(const std::vector<uint32_t>& slots) const;
  // Waits until the sum of the slots' change counts is no longer `seen`, at most timeoutMs
  // of real time; returns the sum then.
  uint64_t waitKeys(const std::vector<uint32_t>& slots, uint64_t seen, DWORD timeoutMs);

 private:
  void enter(uint32_t bits);
  void leave();
  SequenceWords* w_;
};

// Ids of the root keys in the store.
constexpr int64_t kRootIdFirst = 1;
constexpr int64_t kRootIdLast = 4;

// One open database of one device root.
class Store {
 public:
  ~Store();
  // Opens (creating when needed) the registry of a device root. Returns ERROR_SUCCESS or the
  // reason it cannot be used.
  static LONG Open(const std::string& root, std::unique_ptr<Store>* out);

  sqlite3* db() const { return db_; }
  const std::string& root() const { return root_; }
  const std::string& path() const { return path_; }
  // Distinguishes the stores a process has opened one after the other; handles carry it.
  uint64_t epoch() const { return epoch_; }
  // The cached statement (reset, bindings cleared).
  sqlite3_stmt* statement(Sql which);
  // Forgets the connection without closing it (after fork: it belongs to the parent).
  void abandon() { db_ = nullptr; }

  // The device's write sequence: a number in shared memory that every process's write
  // transaction bumps after its commit, so a reader can tell without a transaction of its own
  // that nothing was committed since it last looked (the change counter's poll). 0 when the
  // sequence could not be mapped.
  uint64_t writeSequence() const { return seq_ ? seq_->load() : 0; }
  void bumpWriteSequence() {
    if (seq_) seq_->bump(changedSlots_);
    changedSlots_.reset();
  }
  // Moves the sequence and every key slot on: each present wait ends.
  void wakeWriteWaiters() {
    changedSlots_.reset();
    if (seq_) seq_->bump(changedSlots_, true);
  }
  // The mapping of the sequence, or null when it could not be mapped.
  std::shared_ptr<SequenceView> sequenceView() const { return seq_; }
  // The change counter read when the sequence was `sequence`.
  bool cachedCounter(uint64_t sequence, uint64_t* counter) const {
    if (!seq_ || !counterCached_ || sequence != counterSeq_) return false;
    *counter = counter_;
    return true;
  }
  void cacheCounter(uint64_t sequence, uint64_t counter) {
    counterSeq_ = sequence;
    counter_ = counter;
    counterCached_ = true;
  }

  // Key paths this connection resolved: the key reached from key `from` by a subkey path, as
  // the caller spelled it, or 0 when there was none (the key `from` itself being there). An
  // answer holds only while the device's write sequence is still the
  // one read before the transaction that found it: any committed write of any process moves
  // the sequence and so forgets every path (a key deleted and made again has a new id), and
  // this connection's own changes forget them at once (a write group's are not committed
  // yet). Without a mapped sequence nothing is kept. Not for calls inside a write group, whose
  // snapshot may be older than the sequence.
  bool cachedPath(uint64_t sequence, int64_t from, std::u16string_view path, int64_t* id);
  void cachePath(uint64_t sequence, int64_t from, std::u16string_view path, int64_t id);
  void forgetPaths() {
    if (!paths_.empty()) paths_.clear();
  }

  // What RegFlushKey must sync. Every committed change is safe from a crash of any process
  // at its commit (the log is written through); a sync makes it survive a power loss too.
  // A change to a key that records the device's present connection rather than stored
  // settings (an adapter's TCP/IP settings, which the connection manager rewrites at each
  // connect, and System\State) is written without a sync of its own: it becomes durable with
  // the next sync asked for anything else. So is every change the calling thread makes in a
  // connection-state write group (plat::RegRecord::ConnectionState), whatever its key. Called
  // by MarkChanged for each change of `id`.
  void noteChange(int64_t id);
  // Whether a flush that read the change counter `counter` must sync: yes unless every change
  // since this connection's last sync was its own change of a connection-state key.
  bool syncOwed(int64_t counter) const {
    return durableDirty_ || syncedCounter_ < 0 || counter != syncedCounter_ + deferred_;
  }
  // Records a sync that covered every change up to `counter`.
  void synced(int64_t counter) {
    syncedCounter_ = counter;
    deferred_ = 0;
    durableDirty_ = false;
  }

 private:
  Store() = default;
  LONG init();
  sqlite3* db_ = nullptr;
  std::string root_;
  std::string path_;
  uint64_t epoch_ = 0;
  sqlite3_stmt* stmts_[static_cast<int>(Sql::Count)] = {};
  std::shared_ptr<SequenceView> seq_;  // <root>/registry.seq
  SlotSet changedSlots_;  // of the keys changed since the last bump
  uint64_t counterSeq_ = 0, counter_ = 0;
  bool counterCached_ = false;
  int64_t syncedCounter_ = -1;  // none yet: the first flush syncs
  int64_t deferred_ = 0;
  bool durableDirty_ = false;
  std::unordered_map<int64_t, bool> connectionState_;  // key ids are never reused
  // Resolved paths (see cachedPath), each a start key's id in four units before the path.
  std::unordered_map<std::u16string, int64_t> paths_;
  uint64_t pathsSequence_ = 0;
  std::u16string pathKey_;  // the key being looked up, kept to reuse its room
};

// Maps a SQLite result code to the platform's error code.
LONG ErrorFromSqlite(int rc);

// The registry lock and the store of the current device root for the length of one API call.
// When the device root changed since the last call, the store is reopened for the new root.
class Call {
 public:
  Call();
  ~Call() = default;
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;
  // ERROR_SUCCESS when the store is usable.
  LONG status() const { return status_; }
  Store& store() { return *store_; }

 private:
  std::unique_lock<std::mutex> lock_;
  Store* store_ = nullptr;
  LONG status_ = ERROR_SUCCESS;
};

// A cached statement in use: binds, steps and reads columns; resets itself at the end.
class Query {
 public:
  Query(Store& store, Sql which) : st_(store.statement(which)) {}
  ~Query() {
    if (st_) {
      sqlite3_reset(st_);
      sqlite3_clear_bindings(st_);
    }
  }
  Query(const Query&) = delete;
  Query& operator=(const Query&) = delete;

  bool prepared() const { return st_ != nullptr; }
  Query& bind(int i, int64_t v) {
    sqlite3_bind_int64(st_, i, v);
    return *this;
  }
  // Text is bound as UTF-16 without copying: it must live until the query ends.
  Query& bindText(int i, std::u16string_view v) {
    sqlite3_bind_text16(st_, i, v.data() ? v.data() : u"", static_cast<int>(v.size() * 2), SQLITE_STATIC);
    return *this;
  }
  Query& bindNull(int i) {
    sqlite3_bind_null(st_, i);
    return *this;
  }
  // Binds bytes (never NULL: an empty value is an empty blob).
  Query& bindBlob(int i, const void* data, size_t size) {
    static const char empty = 0;
    sqlite3_bind_blob64(st_, i, size ? data : &empty, size, SQLITE_STATIC);
    return *this;
  }
  // SQLITE_ROW, SQLITE_DONE or an error code.
  int step() { return st_ ? sqlite3_step(st_) : SQLITE_ERROR; }
  int64_t i64(int col) const { return sqlite3_column_int64(st_, col); }
  bool isNull(int col) const { return sqlite3_column_type(st_, col) == SQLITE_NULL; }
  std::u16string_view text(int col) const {
    const void* p = sqlite3_column_text16(st_, col);
    int n = sqlite3_column_bytes16(st_, col);
    return p ? std::u16string_view(static_cast<const char16_t*>(p), static_cast<size_t>(n) / 2)
             : std::u16string_view();
  }
  const BYTE* blob(int col) const { return static_cast<const BYTE*>(sqlite3_column_blob(st_, col)); }
  DWORD bytes(int col) const { return static_cast<DWORD>(sqlite3_column_bytes(st_, col)); }

 private:
  sqlite3_stmt* st_;
};

// A change of a key that a write group records until its commit: the change counter's value
// then and the time.
struct KeyStamp {
  int64_t id, stamp, mtime;
};

// One transaction around a call: reads take a snapshot (BEGIN), writes take the write lock
// at once (BEGIN IMMEDIATE) so that they never fail half-way on a lock upgrade. Rolled back
// unless committed. Inside a write group of the calling thread (plat::RegWriteGroup) a call
// joins the group's transaction instead: a write is a savepoint of it, released on commit
// and rolled back to otherwise, so a failing call undoes only its own changes. A write whose
// only change is one statement (oneStatement) needs no savepoint: SQLite undoes a failing
// statement by itself.
class Transaction {
 public:
  Transaction(Store& store, bool write, bool oneStatement = false);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  LONG status() const { return status_; }
  LONG commit();

 private:
  Store& store_;
  bool write_;
  bool open_ = false;
  bool grouped_ = false;
  bool savepoint_ = false;
  LONG status_ = 0;
  // The group's marks as the savepoint found them: a call rolled back takes its own back.
  int64_t savedCounter_ = 0;
  std::vector<KeyStamp> savedStamps_;
};

// Whether the calling thread is inside a write group (plat::RegWriteGroup).
bool InWriteGroup();
// Whether the calling thread's write group holds an open transaction on the store (its
// changes are not committed yet).
bool GroupOpen(const Store& store);
// Commits the calling thread's write group's transaction so far, if it has one open; the
// group's later calls start another. ERROR_SUCCESS or the commit's error (then the group's
// changes so far are rolled back).
LONG CommitGroup(Store& store);

// Runs a statement that returns no rows (or ignores them). ERROR_SUCCESS or the error.
LONG Exec(Query& q);

// The current time as a FILETIME count (100 ns units since 1601).
int64_t NowFiletime();

// Records a change of key `id`: bumps the change counter and stamps the key with it and the
// current time; *counter (optional) receives the new counter value. Call inside a write
// transaction. Inside the calling thread's write group, the counter and the stamps are kept
// in memory and written once each, when the group commits (or before a call reads them): a
// group of changes to one key costs two updates, not two per change.
LONG MarkChanged(Store& store, int64_t id, int64_t* counter = nullptr);

// Writes the counter and the key stamps that the calling thread's write group keeps in
// memory (see MarkChanged), so that the group's own reads of them see its changes. A call
// that reads the counter, a key's stamp or its time of last change does this first.
// ERROR_SUCCESS or the error.
LONG WriteGroupMarks(Store& store);

}  // namespace plat::reg
