// The owner of the device's kernel objects: every event, mutex, semaphore, thread, process,
// file mapping and message queue of a device lives in one table in shared memory, and only
// this module reads or writes that table.
//
// Design
// - Region: <device root>/run/kernel-v<N>.shm (0600), mapped MAP_SHARED by every process of
//   the device (layout in shared.h). Devices never meet: the file lives in their own root.
//   The first process to attach after every earlier one has ended starts the device afresh
//   (zeroed table, new clock start, stale backing files removed).
// - One table lock, a robust process-shared pthread mutex in the region, guards the whole
//   table. Lock order: process-local locks (process watcher entries) may be held when
//   taking the table lock, never the reverse; while it is held, slots' `life` mutexes are
//   only ever trylocked, and the one wait under it is the hand-over to the anchor thread
//   when a process attaches (the anchor never takes the table lock). A process that dies
//   holding the lock leaves it owner-dead; the next locker marks it consistent and carries
//   on. A process must not fork() and use the platform in the child without exec.
// - Objects: slots with a type, a name (hashed per namespace), the handles and views that
//   processes hold (Ref records, which let a dying process's references be dropped), a
//   FIFO list of waiters and a per-type state. Each type plugs in its operations
//   (signalled for a waiter? satisfy a waiter, destroy) in one table (wait.cpp), and the
//   waiting logic is written once over it. An object dies when its last handle or view goes
//   and no waiter is linked to it; its backing file (mappings, queues) is removed then (a
//   queue's emptied first).
// - Waiters: every thread that waits or owns a mutex has a thread slot with its own futex
//   word. A wait locks the table, takes the lowest-indexed signalled object, or links the
//   slot to each object's wait list, unlocks and sleeps on its word (after watching it for
//   up to 5 us when the process may run on several processors). A signal hands the
//   object directly to the waiters it can satisfy, in order (so an auto-reset event wakes
//   exactly one, PulseEvent exactly the current waiters), writes the result into their
//   slots, and futex-wakes exactly those words after unlocking. A satisfied waiter returns
//   without taking the lock again.
// - Death: robust mutexes tell who is gone without a system call. A thread slot's `life`
//   mutex is held by its thread, so a signal never hands an object to a dead waiter and a
//   mutex whose owner died goes to the next acquirer as abandoned. A process slot's `life`
//   mutex is held by the process's anchor thread (one per process, idle for its lifetime).
//   Dead processes are swept (trylock on each slot) before every create or open by name,
//   when a table fills up, by queue operations that depend on the other end, and every
//   50 ms by waits that depend on another process (mutexes, queue ends); the sweep drops
//   their handles and views, frees their thread slots and abandons their mutexes.
// - Shares (shared.h): each process slot counts its charges (the references its process
//   holds, plus one for each link of its threads' waits on an object it holds no reference
//   of: it closed its last handle while they waited, so the object lives on through the
//   wait) and its thread slots. A process's first needs (kFirstRefs, kFirstThreads) are
//   kept in its slot; beyond them it takes from the device's pool up to its share
//   (kProcRefQuota, kProcThreadQuota; past it ERROR_NOT_ENOUGH_QUOTA), and only while the
//   pool has room (else ERROR_NOT_ENOUGH_MEMORY): the last part of the pool, and the last
//   process slots, are kept for the registered hosts (RegisterDeviceHost), whose shares are
//   larger. A charge never moves to another process, so no process keeps more objects than
//   its share, and the object table holds every object the charges allow: first needs are
//   always there. A dead process's counts go with its sweep; a registered host sweeps
//   every kDeathWatchMs.
// - Clock: the device clock lives in the region header (clock.cpp). Waits carry a deadline
//   on it; in virtual mode Advance ends the waits it passes under the lock, in real mode a
//   waiter's futex sleep carries the host deadline; a mode switch kicks every waiter to
//   recompute.
#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "shared.h"

namespace plat::kernel {

class Region;

// Holds the table lock. Futex wakes and file removals asked for while it is held happen
// after it is released, so a woken thread never finds the lock taken by its waker.
class Guard {
 public:
  explicit Guard(Region& r);
  ~Guard() { unlock(); }
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;
  void unlock();
  bool locked() const { return locked_; }
  void wake(uint32_t slot);
  // Removes a backing file; with the inode it was made with (ino != 0), empties that file
  // first, so that no other link to it keeps its bytes.
  void removeFile(char kind, uint64_t uid, uint64_t ino = 0);

 private:
  Region& r_;
  bool locked_ = false;
  uint32_t nwakes_ = 0;
  uint32_t wakes_[16];
  std::vector<uint32_t> moreWakes_;
  struct FileToRemove {
    char kind;
    uint64_t uid, ino;
  };
  std::vector<FileToRemove> files_;
};

// One object of a wait: its slot, generation, the facet waited for, and the reference
// (handle) of the waiting process it was named by (kNone: none).
struct WaitItem {
  uint32_t obj;
  uint32_t gen;
  uint8_t facet;
  uint32_t ref = kNone;
};

class Region {
 public:
  // The region of the process's current device root (attaching on first use, with a slot
  // among the hosts' when asHost), or null when the device cannot be attached. Regions stay
  // mapped until the process ends.
  static Region* current(bool asHost = false);

  Shared& s() { return *s_; }
  Object& obj(uint32_t i) { return s_->objs[i]; }
  ThreadSlot& thread(uint32_t i) { return s_->threads[i]; }
  uint32_t proc() const { return proc_; }
  // This process's id and start time, as recorded in its process slot.
  int32_t pid() const { return pid_; }
  uint64_t startTime() const { return startTime_; }
  const std::string& root() const { return root_; }
  // Backing file of a mapping ('m') or queue ('q').
  std::filesystem::path objectFile(char kind, uint64_t uid) const;
  // Opens an existing backing file for reading (and writing when asked) without following
  // a link and without blocking, and keeps it only when it is a regular file of exactly
  // `size` bytes, the caller's own and closed to everyone else, and (ino != 0) the very
  // file the object was made with: any other process of the owner can put a FIFO, a link or
  // another file in its place. Returns the descriptor (close-on-exec), or -1 with
  // ERROR_INVALID_HANDLE.
  int openObjectFile(char kind, uint64_t uid, bool write, uint64_t size, uint64_t ino = 0) const;
  uint64_t newUid() { return s_->h.nextUid.fetch_add(1) + 1; }

  // Clock (clock.cpp).
  uint64_t nowMs();
  bool isVirtual();
  void setVirtual(bool on);
  void advance(uint64_t ms);
  int64_t wallMs();
  void setWallMs(int64_t ms);
  // The host monotonic time (ms) at which the device clock reaches deviceMs; kInfinite in
  // virtual mode, where only Advance gets there.
  uint64_t hostMsFor(uint64_t deviceMs);
  // Settled advances: the earliest deadline of the device's waits (kInfinite: none), a new
  // rouse epoch, and whether every thread whose wait ended in that epoch waits again, has
  // ended or is blocked elsewhere (not running); the calling thread is left aside.
  uint64_t nextWaitDeadline();
  uint32_t newRouseEpoch();
  bool rousedWaitAgain(uint32_t epoch);

  // Objects and references; the table lock must be held.
  uint32_t findName(Ns ns, std::u16string_view name);
  // A new object (state zeroed, this process recorded as its creator), or kNone with
  // ERROR_NOT_ENOUGH_MEMORY when the table is full.
  uint32_t newObject(ObjType type, Ns ns, std::u16string_view name);
  bool isLive(uint32_t o, uint32_t gen, ObjType type);
  // A new reference of this process, or kNone with the last error set (see admitCharge).
  uint32_t addRef(uint32_t o, RefKind kind, uint8_t access, uint8_t flags);
  // Whether this process may take one more charge (a reference, or a new object with its
  // first reference): 0 when it may, else ERROR_NOT_ENOUGH_QUOTA past its share, or
  // ERROR_NOT_ENOUGH_MEMORY when the pool has no room left for it (a sweep may help).
  DWORD admitCharge() const;
  void dropRef(uint32_t ref, Guard& g);
  // Destroys an object that nobody references or waits on any more.
  void maybeDestroy(uint32_t o, Guard& g);
  // The object behind handle value `handle` of process slot `proc`, or kNone.
  uint32_t findHandleRef(uint32_t proc, uint32_t handle);
  uint32_t procOfPid(int32_t pid);

  // Thread slots.
  // The calling thread's slot (allocated on first use), or kNone with the last error set:
  // ERROR_NOT_ENOUGH_QUOTA when the process has its whole share of slots (kProcThreadQuota),
  // ERROR_NOT_ENOUGH_MEMORY when the pool has none left for it.
  uint32_t mySlot();
  bool threadAlive(uint32_t slot);
  // Frees a dead thread's slot: its waits end, its mutexes are abandoned.
  void reapThread(uint32_t slot, Guard& g);
  // Checks the owners of the mutexes among items and reaps the dead ones (lock held).
  void checkOwners(const WaitItem* items, uint32_t n, Guard& g);

  // Drops everything that dead processes of the device held. Takes the lock itself.
  void sweep();
  // The same with the lock held.
  void sweepLocked(Guard& g);
  // Drops what dead processes held among the references to object o (lock held).
  void sweepHolders(uint32_t o, Guard& g);
  bool procAlive(uint32_t p);

  // Registered hosts (RegisterDeviceHost).
  // Gives this process the hosts' shares (lock held).
  void becomeHost();
  // Starts this process's watch for ended processes of the device (once): a thread that
  // sweeps every kDeathWatchMs of host time.
  void watchForEndedProcesses();

  // Wait engine (wait.cpp); the lock must be held.
  void wakeUp(uint32_t o, Guard& g);
  // Waits for items (n may be 0: a pure sleep). Tries first, then links and sleeps.
  // Releases g before returning. Returns WAIT_OBJECT_0 + i, WAIT_ABANDONED_0 + i or
  // WAIT_TIMEOUT.
  DWORD waitLocked(Guard& g, uint32_t slot, const WaitItem* items, uint32_t n, uint64_t deadline);
  // Wakes every waiting thread so that it looks at the clock again (or at a pending
  // termination); the word of a thread that is not waiting is left alone.
  void kick(uint32_t slot, Guard& g);
  void kickAll(Guard& g);

  friend class Guard;
  friend void ReleaseThreadSlots();
  friend void RecordExitCode(int32_t pid, uint64_t startTime, uint32_t code);

 private:
  Region() = default;
  bool attach(const std::string& root, bool host);
  void reset();
  void lock();
  void unlock();
  void registerProcess(bool host);
  void releaseThreadSlot(uint32_t slot, Guard& g);
  // Puts a released slot back on the free list and out of its process's share.
  void freeThreadSlot(uint32_t slot);
  // Moves a process's charges by delta (never below 0), and the pool with them.
  void chargeRefs(uint32_t p, int32_t delta);
  // Whether process slot p holds a reference of object o.
  bool holdsRef(uint32_t p, uint32_t o) const;
  // Charges (or releases) the links of process p's threads waiting on object o, once p
  // holds no reference of it (or holds one again).
  void chargeLinks(uint32_t p, uint32_t o, bool charge);
  // Sets process p's thread slots, and the pool with them.
  void setThreads(uint32_t p, uint32_t n);
  void reapProcess(uint32_t p, Guard& g);
  void unlinkWaiter(uint32_t slot, Guard& g);
  void abandonMutexesOf(uint32_t slot, Guard& g);
  void destroy(uint32_t o, Guard& g);
  int trySatisfy(uint32_t slot, Guard& g);
  DWORD sleep(uint32_t slot, const WaitItem* items, uint32_t n);

  Shared* s_ = nullptr;
  std::string root_;
  std::filesystem::path objDir_;
  uint32_t proc_ = kNone;
  std::atomic<bool> watching_{false};
  int32_t pid_ = 0;
  uint64_t startTime_ = 0;
};

// Frees the calling thread's slots in every region (at thread exit).
void ReleaseThreadSlots();

// Records a process's exit code in every attached region, for GetExitCodeProcess of other
// processes.
void RecordExitCode(int32_t pid, uint64_t startTime, uint32_t code);
// The exit code recorded for (pid, startTime) in region r.
bool LookupExitCode(Region& r, int32_t pid, uint64_t startTime, uint32_t* code);

// Field 22 of /proc/<pid>/stat (start time in clock ticks since boot), 0 when the process
// does not exist or is a zombie.
uint64_t ProcessStartTime(int32_t pid);
// The same, also for a zombie, telling whether it is one.
uint64_t ProcessStartTime(int32_t pid, bool* zombie);

// Initialises a robust, process-shared mutex in the region.
void InitRobustMutex(pthread_mutex_t* m);

// Host clocks in milliseconds.
uint64_t HostMonotonicMs();
int64_t HostRealtimeMs();

}  // namespace plat::kernel
