// Layout of the device's kernel region: the shared memory that every process of a device
// maps (see object_table.h for how it is used). Plain data only; every index is a 32-bit
// slot number, never a pointer, because each process maps the region at its own address.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "plat/kernel_diag.h"
#include "plat/types.h"

namespace plat::kernel {

constexpr uint32_t kNone = 0xFFFFFFFFu;
constexpr uint32_t kMaxWait = 64;        // objects one wait can name (MAXIMUM_WAIT_OBJECTS)
constexpr uint32_t kExitRecords = 64;    // recent exit codes

// The device's tables and who may take what of them (plat/kernel_diag.h). No process, and no
// number of processes, may take from the device's hosts and programs what they need:
// - Processes: kMaxProcs slots, of which the last kHostProcSlots only the device's hosts take.
// - Handles, views and objects kept alive only by waits ("charges"), counted per process, and
//   thread slots (threads that wait or own mutexes): every process slot carries its process's
//   first needs (kFirstRefs, kFirstThreads), which are always there for it, however full the
//   tables are. What a process holds beyond them comes from the device's pool (kRefPool,
//   kThreadPool), at most up to its share (kProcRefQuota, kProcThreadQuota); the hosts have
//   larger shares and a reserve of the pool of their own (kHostRefReserve, kHostThreadReserve)
//   that no other process may take.
// - Every live object is kept alive by a charge of some process, and no process keeps more
//   objects than its share, so the object table is as large as the charges the tables allow.
constexpr uint32_t kMaxProcs = 1024;
constexpr uint32_t kHostProcSlots = 8;
constexpr uint32_t kFirstRefs = plat::kernel::kProcessFirstRefs;
constexpr uint32_t kFirstThreads = plat::kernel::kProcessFirstThreads;
constexpr uint32_t kProcRefQuota = plat::kernel::kProcessRefQuota;
constexpr uint32_t kProcThreadQuota = plat::kernel::kProcessThreadQuota;
constexpr uint32_t kRefPool = plat::kernel::kDeviceRefPool;
constexpr uint32_t kThreadPool = plat::kernel::kDeviceThreadPool;
constexpr uint32_t kHostRefReserve = 2 * kHostRefQuota;
constexpr uint32_t kHostThreadReserve = 2 * kHostThreadQuota;
constexpr uint32_t kMaxRefs = kMaxProcs * kFirstRefs + kRefPool + kHostRefReserve;  // handles and views
constexpr uint32_t kMaxObjects = kMaxRefs;                                         // live kernel objects
constexpr uint32_t kMaxThreads = kMaxProcs * kFirstThreads + kThreadPool + kHostThreadReserve;
constexpr uint32_t kHashBuckets = 8192;  // name index
static_assert(kFirstRefs <= kProcRefQuota && kProcRefQuota <= kHostRefQuota && kHostRefQuota <= kHostRefReserve);
static_assert(kFirstThreads <= kProcThreadQuota && kProcThreadQuota <= kHostThreadQuota &&
              kHostThreadQuota <= kHostThreadReserve);
static_assert(kHostProcSlots < kMaxProcs);
constexpr uint64_t kRegionMagic = 0x314a424f4b564b31ull;
// Bump whenever anything in this file changes: it names the region file.
constexpr uint32_t kLayoutVersion = 5;
constexpr uint64_t kInfinite = ~0ull;    // "no deadline"

enum class ObjType : uint32_t { Free = 0, Event, Mutex, Semaphore, Thread, Process, Mapping, MsgQueue, Count };

// Namespaces of names: events, mutexes, semaphores and mappings share one; queues have theirs.
enum class Ns : uint32_t { None = 0, Sync = 1, Queue = 2 };

// What a wait on an object asks for. Queues have two sides; the "or broken" forms also end
// the wait when the other side has no handle left.
enum Facet : uint8_t { kFacetAny = 0, kFacetRead, kFacetWrite, kFacetReadOrBroken, kFacetWriteOrBroken };

// Thread slot word values (the futex a waiting thread sleeps on).
enum : uint32_t { kWordWaiting = 0, kWordSatisfied = 1, kWordTimedOut = 2, kWordKick = 3 };

enum : uint32_t { kSlotFree = 0, kSlotInUse = 1, kSlotDead = 2, kSlotLeaked = 3 };

enum RefKind : uint8_t { kRefHandle = 1, kRefView = 2 };
enum Access : uint8_t { kAccessRead = 1, kAccessWrite = 2 };

// A doubly linked list of waiters per object. Link id = thread slot * kMaxWait + position.
struct Link {
  uint32_t next;
  uint32_t prev;
};

struct Object {
  uint32_t type;      // ObjType
  uint32_t gen;       // bumped each time the slot is freed
  uint32_t ns;        // Ns of the name, None when unnamed (or no longer reachable by name)
  uint32_t hashNext;  // next object in the same name bucket
  uint32_t refHead;   // first Ref of this object
  uint32_t refs;      // handles and views in all processes
  uint32_t waitHead;  // first Link waiting on it
  uint32_t waitTail;
  uint32_t nextFree;
  uint32_t nameLen;
  int32_t creatorPid;       // the process that created the object
  uint32_t pad;
  uint64_t creatorStart;    // and its start time (field 22 of /proc/<pid>/stat)
  union {
    struct { uint32_t signalled, manualReset, data; } event;
    struct { uint32_t owner, ownerGen, recursion, abandoned; } mutex;
    struct { int32_t count, max; } sem;
    struct { uint32_t signalled, exitCode; } exit;  // threads and processes
    struct { uint64_t uid, size; uint32_t protect; } map;
    struct {
      uint64_t uid;
      uint64_t ino;  // inode of the ring file it was made with
      uint32_t capacity, cbMax, slotSize, head, count, peak, readers, writers, maxMessages, flags;
    } queue;
  } u;
  char16_t name[MAX_PATH];
};

// A handle or a view held by a process.
struct Ref {
  uint32_t obj;   // kNone when free
  uint32_t next;  // next Ref of the same object, or next free Ref
  uint32_t proc;
  uint8_t kind;   // RefKind
  uint8_t access; // Access bits (queues)
  uint8_t flags;  // MSGQUEUE_* flags of a queue handle
  uint8_t pad;
  std::atomic<uint32_t> handle;  // the handle value in its process (0 for views)
};

// One per attached process. `life` is a robust mutex held by the process's anchor thread,
// which lives as long as the process: once the process is gone the kernel marks it
// owner-dead, so any process can tell without a system call.
struct ProcSlot {
  pthread_mutex_t life;
  std::atomic<uint32_t> state;
  uint32_t gen;
  int32_t pid;
  uint32_t nextFree;
  uint32_t lifeReady;
  // Its charges: handles and views it holds, plus the links of its threads' waits on objects
  // it holds no handle or view of (ThreadSlot::chargedLinks); and its thread slots.
  uint32_t refs;
  uint32_t threads;
  uint32_t host;  // a registered host of the device (RegisterDeviceHost): the hosts' shares
  uint64_t startTime;  // field 22 of /proc/<pid>/stat
};

// One per thread that waits or owns mutexes. `life` is a robust mutex that the thread holds
// for as long as the slot is its own: when the thread dies, the kernel marks it
// owner-dead, which tells every process that the thread is gone without a system call.
struct ThreadSlot {
  pthread_mutex_t life;
  std::atomic<uint32_t> word;  // futex: kWord*
  uint32_t state;
  uint32_t gen;
  uint32_t proc;
  int32_t tid;
  uint32_t owned;     // mutexes owned
  uint32_t nextFree;
  uint32_t lifeReady; // `life` initialised
  uint32_t waiting;   // linked into the objects' wait lists
  uint32_t result;    // WAIT_OBJECT_0 + i / WAIT_ABANDONED_0 + i once satisfied
  uint32_t count;     // objects of the current wait
  uint32_t roused;    // the rouse epoch in which a wait of it ended (0: none since it last waited)
  uint64_t deadline;  // device ms, kInfinite for none
  // Links (bit i: objs[i]) charged to the thread's process: it held no handle or view of the
  // object when the thread linked to it, or let its last one go while the thread waited.
  uint64_t chargedLinks;
  uint32_t objs[kMaxWait];
  uint8_t facets[kMaxWait];
  Link links[kMaxWait];
};

struct ExitRecord {
  std::atomic<uint32_t> seq;
  int32_t pid;
  uint64_t startTime;
  uint32_t code;
};

// The device clock. Written under the table lock inside a sequence lock; read lock-free.
struct ClockState {
  std::atomic<uint32_t> seq;
  std::atomic<uint32_t> isVirtual;
  std::atomic<int64_t> realAdjustMs;  // real mode: tick = host monotonic ms + realAdjustMs
  std::atomic<uint64_t> virtualMs;    // virtual mode: the tick
  std::atomic<int64_t> wallAdjustMs;  // virtual mode: wall clock = tick + wallAdjustMs
  std::atomic<int64_t> offsetMs;      // SetSystemTime's offset of the device's wall clock
};

struct Header {
  uint64_t magic;
  uint32_t version;
  uint32_t pad0;
  // The table lock (robust, process-shared): guards everything in the region except the
  // lock-free clock reads and exit records. Lock order: process-local locks first, then
  // this one; under it, slots' `life` mutexes are only trylocked and the only wait is the
  // hand-over to the anchor thread at attach (see object_table.h).
  pthread_mutex_t lock;
  ClockState clock;
  std::atomic<uint64_t> nextUid;
  uint32_t objHigh, objFree;
  uint32_t threadHigh, threadFree;
  uint32_t refHigh, refFree;
  uint32_t procHigh, procFree;
  uint32_t liveObjects;
  uint32_t procsInUse;  // process slots not free (in use, or leaked for good)
  // What processes hold of the pools beyond their first needs, each up to its share.
  uint32_t refPool;
  uint32_t threadPool;
  uint32_t rouseEpoch;  // marks the ends of waits from a settled advance's step on (AdvanceSettled)
  std::atomic<uint32_t> exitNext;
  ExitRecord exits[kExitRecords];
  uint32_t hash[kHashBuckets];
};

struct Shared {
  Header h;
  ProcSlot procs[kMaxProcs];
  ThreadSlot threads[kMaxThreads];
  Object objs[kMaxObjects];
  Ref refs[kMaxRefs];
};

static_assert(std::atomic<uint32_t>::is_always_lock_free && std::atomic<uint64_t>::is_always_lock_free);
static_assert(sizeof(std::atomic<uint32_t>) == 4);

}  // namespace plat::kernel
