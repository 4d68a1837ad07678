// The device registry: a tree of keys holding typed values, shared by every process of the
// device and kept in <device root>/registry.db.
//
// The functions keep the platform's names, arguments and result conventions: each returns a
// LONG error code (ERROR_SUCCESS on success) and also stores it as the thread's last error.
// Every call is one transaction: another process sees all of it or none of it.
//
// Names: key and value names compare without regard to letter case (see RegFoldName) and
// keep the case they were created with. Key paths use '\' between names; leading and
// trailing backslashes are ignored; an empty name inside a path is refused with
// ERROR_INVALID_PARAMETER. A key name holds at most 255 characters, a value name at most
// 16383.
//
// Handles: an open key is a handle of the process's handle table (RegCloseKey or
// CloseHandle closes it). The four root keys are the predefined HKEY_* values; they need no
// opening and closing them does nothing. A handle to a key that was deleted (by this or
// another process) fails every later call with ERROR_KEY_DELETED; only closing it succeeds.
// Access rights (samDesired) are recorded but not enforced, as on the handheld platform.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "plat/errors.h"
#include "plat/types.h"

KV_EXPORTS_BEGIN

typedef ACCESS_MASK REGSAM;

// The predefined root keys. Their values are sign-extended 32-bit numbers, as the platform
// defines them, so HandleToUlong gives 0x80000000..0x80000003.
#define HKEY_CLASSES_ROOT ((HKEY)(ULONG_PTR)((LONG)0x80000000))
#define HKEY_CURRENT_USER ((HKEY)(ULONG_PTR)((LONG)0x80000001))
#define HKEY_LOCAL_MACHINE ((HKEY)(ULONG_PTR)((LONG)0x80000002))
#define HKEY_USERS ((HKEY)(ULONG_PTR)((LONG)0x80000003))

// Value types. Any other number is stored and returned as given.
#define REG_NONE 0
#define REG_SZ 1
#define REG_EXPAND_SZ 2
#define REG_BINARY 3
#define REG_DWORD 4
#define REG_DWORD_LITTLE_ENDIAN 4
#define REG_DWORD_BIG_ENDIAN 5
#define REG_LINK 6
#define REG_MULTI_SZ 7
#define REG_RESOURCE_LIST 8
#define REG_QWORD 11

// Dispositions reported by RegCreateKeyExW.
#define REG_CREATED_NEW_KEY 1L
#define REG_OPENED_EXISTING_KEY 2L

// Options of RegCreateKeyExW (accepted; every key is kept in the device's store).
#define REG_OPTION_RESERVED 0x00000000L
#define REG_OPTION_NON_VOLATILE 0x00000000L
#define REG_OPTION_VOLATILE 0x00000001L

// Access rights of a key handle.
#define KEY_QUERY_VALUE 0x0001
#define KEY_SET_VALUE 0x0002
#define KEY_CREATE_SUB_KEY 0x0004
#define KEY_ENUMERATE_SUB_KEYS 0x0008
#define KEY_NOTIFY 0x0010
#define KEY_CREATE_LINK 0x0020
#define KEY_READ 0x00020019
#define KEY_WRITE 0x00020006
#define KEY_EXECUTE KEY_READ
#define KEY_ALL_ACCESS 0x000F003F

// Creates the key lpSubKey below hKey (with every missing key on the way) or opens it when it
// exists, and returns a new handle in *phkResult. *lpdwDisposition (optional) receives
// REG_CREATED_NEW_KEY or REG_OPENED_EXISTING_KEY. lpClass (optional) becomes the class of a
// key that is created. A NULL or empty lpSubKey opens hKey again.
// Fails with ERROR_INVALID_PARAMETER (no phkResult, bad path), ERROR_INVALID_HANDLE,
// ERROR_KEY_DELETED.
LONG RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD Reserved, LPWSTR lpClass, DWORD dwOptions,
                     REGSAM samDesired, LPSECURITY_ATTRIBUTES lpSecurityAttributes, PHKEY phkResult,
                     LPDWORD lpdwDisposition);

// Opens the existing key lpSubKey below hKey; a NULL or empty lpSubKey gives a new handle to
// hKey itself. Fails with ERROR_FILE_NOT_FOUND when the key does not exist.
LONG RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult);

// Closes a key handle. Closing a root key does nothing and succeeds.
LONG RegCloseKey(HKEY hKey);

// Reads a value (NULL or empty name: the key's unnamed value). *lpType (optional) receives
// its type. With lpData NULL, *lpcbData receives the size of the data. With a buffer that is
// too small, nothing is copied, *lpcbData receives the size needed and the result is
// ERROR_MORE_DATA. ERROR_FILE_NOT_FOUND when the value does not exist;
// ERROR_INVALID_PARAMETER when lpData is given without lpcbData or lpReserved is not NULL.
LONG RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                      LPDWORD lpcbData);

// Creates or replaces a value with exactly the cbData bytes at lpData and the given type.
// A replaced value keeps its place in the enumeration order and the case of its name.
// ERROR_INVALID_PARAMETER when lpData is NULL with cbData > 0 or the name is too long.
LONG RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD Reserved, DWORD dwType, const BYTE* lpData,
                    DWORD cbData);

// Deletes a value. ERROR_FILE_NOT_FOUND when it does not exist.
LONG RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName);

// Deletes the key lpSubKey below hKey with all its subkeys and values. An empty lpSubKey
// deletes hKey's own key. ERROR_FILE_NOT_FOUND when it does not exist,
// ERROR_ACCESS_DENIED for a root key, ERROR_INVALID_PARAMETER for a NULL lpSubKey.
LONG RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey);

// Gives the name of subkey dwIndex (in the order the subkeys were created). *lpcchName holds
// the buffer's size in characters on entry and the name's length without its terminator on
// return. ERROR_MORE_DATA when the name (with its terminator) does not fit (*lpcchName then
// holds the length needed without the terminator), ERROR_NO_MORE_ITEMS past the last subkey.
// lpClass/lpcchClass and lpftLastWriteTime are optional and follow the same rules.
LONG RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved,
                   LPWSTR lpClass, LPDWORD lpcchClass, PFILETIME lpftLastWriteTime);

// Gives value dwIndex (in the order the values were created): its name (sizes in characters,
// as RegEnumKeyExW), type and data (as RegQueryValueExW; with a name that fits and data that
// does not, the name and type are given, nothing is copied and *lpcbData holds the size
// needed). ERROR_NO_MORE_ITEMS past the last value.
LONG RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, LPDWORD lpcchValueName, LPDWORD lpReserved,
                   LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData);

// Describes a key; every output is optional. Lengths of names and classes are in characters
// without the terminator; *lpcbMaxValueLen is the largest value's size in bytes;
// *lpcbSecurityDescriptor is 0 (keys carry no security descriptor here).
LONG RegQueryInfoKeyW(HKEY hKey, LPWSTR lpClass, LPDWORD lpcchClass, LPDWORD lpReserved, LPDWORD lpcSubKeys,
                      LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen, LPDWORD lpcValues,
                      LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen, LPDWORD lpcbSecurityDescriptor,
                      PFILETIME lpftLastWriteTime);

// Makes everything written to the registry so far durable (checkpoints the store's log and
// flushes it to disk). The handle only has to be valid.
LONG RegFlushKey(HKEY hKey);

namespace plat {

// The fold under which registry names compare: each UTF-16 unit is mapped to upper case in
// ASCII, Latin-1 (U+00E0..U+00FE except U+00F7, and U+00FF to U+0178), Latin Extended-A
// (the case pairs of U+0100..U+017E; U+0131 stands for itself), basic Greek (U+03B1..U+03CB,
// final sigma to U+03A3) and basic Cyrillic (U+0430..U+045F); every other unit stands for
// itself. Other components that must compare names "as the registry does" use these.
char16_t RegFoldChar(char16_t c);
std::u16string RegFoldName(std::u16string_view name);
bool RegNamesEqual(std::u16string_view a, std::u16string_view b);

// A group of registry writes that belong together, made by the calling thread while the
// object lives: they share one transaction and one commit (at End or destruction) instead of
// one each. Another process sees all of the group or none of it; the thread's own calls inside
// see its changes. The group's reads before its first write share one read snapshot (as one
// read transaction: changes other processes commit meanwhile are seen from the first write
// on). A call that fails inside the group undoes only its own changes and reports
// its error as usual. RegFlushKey inside the group commits what the group wrote so far before
// it syncs. From the group's first call to its end the process's other threads wait for the
// registry, and other processes wait for the write lock from its first write: make only
// registry calls inside, never wait for another thread. Groups nest (the outermost commits).
//
// A group made as RegRecord::ConnectionState holds what the device records about its present
// connection: its changes, whatever the keys, get no sync of their own at a flush (as the
// adapters' TCP/IP settings and System\State never do); they become durable with the next sync
// asked for anything else. A group nested inside keeps its own kind for its own changes.
enum class RegRecord { Durable, ConnectionState };

class RegWriteGroup {
 public:
  RegWriteGroup();
  explicit RegWriteGroup(RegRecord record);
  ~RegWriteGroup();
  RegWriteGroup(const RegWriteGroup&) = delete;
  RegWriteGroup& operator=(const RegWriteGroup&) = delete;
  // Commits the group (once; later calls return the same result). ERROR_SUCCESS, or the
  // commit's error, and then none of the group's changes are kept.
  LONG End();

 private:
  bool ended_ = false;
  bool outerConnectionState_ = false;  // the kind of the enclosing group, restored at End
  LONG result_ = ERROR_SUCCESS;
};

// The registry's change counter: it grows by at least one with every call that changes the
// registry (in any process of the device) and never decreases. Returns 0 when the store
// cannot be read.
uint64_t RegistryChangeCounter();

// The device's write sequence: it moves on after every write committed by any process of the
// device (and at RegistryWakeWriteWaiters), and is read without reading the store. Tells
// "nothing was committed since I looked" cheaply; what changed is read from the store.
// false when the device has no write sequence (then only RegistryChangeCounter tells).
bool RegistryWriteSequence(uint64_t* sequence);

// Waits until the write sequence is no longer `seen`, at most timeoutMs of real time; *now
// receives the sequence then (it may still be `seen`: a time-out or an early wake-up). A
// writer pays a wake-up only while some thread waits. false at once when the device has no
// write sequence. Not inside a write group of the calling thread.
bool RegistryWaitForWrite(uint64_t seen, DWORD timeoutMs, uint64_t* now);

// Ends every present wait on the write sequence or on a key watch (the sequence and every
// key change count move on).
void RegistryWakeWriteWaiters();

// What a watch of one or more keys waits for: the slots of the device's key change counts
// that the keys and each of their ancestors fall on. Every write committed by any process of
// the device counts, for each key it changes (its values, its class or its list of subkeys;
// for a deleted key, its parent), one change on the key's slot. So the watch of a key moves
// when the key's values change, when a key is made below it or deleted from it, and when the
// key or one of its ancestors is deleted. Keys share slots: a watch may also move for others.
struct RegKeyWatch {
  uint64_t store = 0;            // the device store the slots belong to
  std::vector<uint32_t> slots;   // without repeats
};

// Adds the slots of the key and of its ancestors to the watch (a watch of another store is
// emptied first). ERROR_SUCCESS or the error of the handle; ERROR_NOT_SUPPORTED when the
// device has no write sequence.
LONG RegKeyWatchAdd(HKEY hKey, RegKeyWatch* watch);

// The sum of the change counts of the watch's slots: *changes receives it. false when the
// watch is of another store than the device's present one (or the device has no write
// sequence): then the keys must be looked up again.
bool RegistryKeyChanges(const RegKeyWatch& watch, uint64_t* changes);

// Waits until the sum of the watch's change counts is no longer `seen`, at most timeoutMs of
// real time; *now receives the sum then (still `seen` after the time-out). A writer wakes
// only the waiters for the slots of what it changed. false at once as RegistryKeyChanges.
// Not inside a write group of the calling thread. RegistryWakeWriteWaiters ends the wait.
bool RegistryWaitForKeyChange(const RegKeyWatch& watch, uint64_t seen, DWORD timeoutMs, uint64_t* now);

// The change counter's value at the last change of the key's own values, class or list of
// subkeys. ERROR_SUCCESS or the error of the handle.
LONG RegKeyChangeStamp(HKEY hKey, uint64_t* stamp);

// One value for RegSetValuesIfChanged: its name (null or "" for the unnamed value), type and
// data.
struct RegValueSet {
  LPCWSTR name;
  DWORD type;
  const BYTE* data;
  DWORD size;
};

// Sets each of `values` in `key`, in the order given, unless the key holds it already with
// the same type and data (a value it holds keeps its name as the key spells it): one call in
// place of a query and a set per value. All of it in one transaction (or in the calling
// thread's write group), so either every differing value is written or, on an error, none;
// nothing differing, nothing written (and no write transaction). A call that writes something
// counts as one change of the key. *written (optional) receives how many values were written.
// ERROR_SUCCESS, ERROR_INVALID_PARAMETER (a name too long, data missing), or the error of the
// handle (ERROR_KEY_DELETED for a key deleted meanwhile) or of the store.
LONG RegSetValuesIfChanged(HKEY key, const RegValueSet* values, size_t count, DWORD* written = nullptr);

// Copies into `dest` the values of `source` whose type is one of `types` (bit 1 << type),
// whose name has at most maxNameChars units and whose data at most maxDataBytes bytes, each
// only when dest does not hold it already with the same type and data (a value dest holds
// keeps its name as dest spells it). One pass over the two keys in place of an enumeration,
// a query and a set per value; all of it in one transaction (or in the calling thread's
// write group), so either every differing value is written or, on an error, none. A copy
// that writes something counts as one change of dest. *written (optional) receives how many
// values were written. ERROR_SUCCESS, or the error of either handle (ERROR_KEY_DELETED for a
// key deleted meanwhile) or of the store.
LONG RegCopyValues(HKEY source, HKEY dest, DWORD types, DWORD maxNameChars, DWORD maxDataBytes,
                   DWORD* written = nullptr);

// The file that holds the registry of the current device.
std::string RegistryDatabasePath();

// The name of a root key ("HKEY_LOCAL_MACHINE", ...), or empty for any other handle.
std::u16string_view RegRootName(HKEY root);

// Splits a full key path such as "HKLM\Software\X" or "HKEY_LOCAL_MACHINE\Software\X" (root
// names in any case; HKCR, HKCU, HKLM, HKU as short forms) into its root key and the subkey
// path below it. Returns false when the path does not start with a root name.
bool ParseRegistryPath(std::u16string_view path, HKEY* root, std::u16string* subKey);

// Renders a value as one line of text: sz:"text", expand_sz:"text", multi_sz:"a","b",
// dword:0x0000002a (42), binary:01 02 ff, none:..., and <type>:hex:... for data that is not
// in its type's plain form (an odd size, a missing terminator, another type number).
// Characters '"' and '\' are escaped with '\', control characters as \xNN.
std::string FormatRegValue(DWORD type, const BYTE* data, DWORD size);

// Writes the key at `path` (as ParseRegistryPath takes it; empty: all four roots) and its
// whole subtree as text: for each key, depth first in creation order, a line "[full path]"
// followed by one line `"name"=<value as FormatRegValue>` per value, and a blank line.
// Returns ERROR_SUCCESS, ERROR_BAD_PATHNAME for a path without a root, or the registry's error.
LONG RegDumpTree(std::u16string_view path, std::string* out);

}  // namespace plat

KV_EXPORTS_END
