// The PAC table and its .pcp files.
//
// The store keeps every PAC twice: as a plain PSS_PacRecord in an in-memory table, which
// answers every look-up, and as one protected file per PAC in "\Application\Pacstore",
// from which the table is rebuilt when the service starts. The table, its count and the
// files are touched only under "PSS_MUTEX", except by the load, which runs while the
// store-loading flag turns every request away.
#pragma once

#include <string>

#include "cm/pss_records.h"
#include "plat/types.h"

inline constexpr WCHAR PSS_STORE_FOLDER[] = u"\\Application\\Pacstore";
inline constexpr WCHAR PSS_FILE_EXTENSION[] = u".pcp";
// A file being written carries this behind its final name until it is complete.
inline constexpr WCHAR PSS_NEW_FILE_SUFFIX[] = u".new";

// 100 slots, of which insertion uses at most 99.
inline constexpr int PSS_TABLE_SLOTS = 100;
inline constexpr int PSS_MAX_PACS = 99;

extern PSS_PacRecord g_PacTable[PSS_TABLE_SLOTS];
extern int g_NumberOfPacs;

// The store-loading flag: set from the moment the library is loaded until a load of the
// store completes; while it is set every PAC request answers PS_NOT_READY.
bool PssStoreLoading();

// The index of the first stored PAC whose A-ID and I-ID (lengths and bytes) equal the
// descriptor's, or -1; *found (when given) points to its slot or is NULL. The descriptor's
// lengths must fit their fields.
int findThisPac(const PSS_PacDescriptor* descriptor, PSS_PacRecord** found);

// Inserts a record (plain, every length fitting its field) into the table, replacing the
// PAC of the same identity or appending it. With write, the record's protected file is
// written first and the table changes only when the file is complete. Answers 0;
// PS_PAC_STORE_FULL (nothing changed) when a new PAC would be the 100th;
// ERROR_INVALID_PARAMETER for lengths that do not fit; or the failed file step's code
// (PS_COULD_NOT_OPEN_FILE, PS_FILE_WRITE_FAILED, or the record key's ERROR_INVALID_DATA),
// with the table and the files as they were.
DWORD InsertPACinStore(PSS_PacRecord* record, BOOL write);

// Removes the entry at index, moving the later ones down; an index outside the table does
// nothing.
void RemovePacFromTable(int index);

// The file name of a PAC: the A-ID's bytes as upper-case hexadecimal, "_", the I-ID's bytes
// the same way (so two PACs never share a name, and no byte of the PAC reaches the path as
// a character); with fullPath, "\Application\Pacstore\" + name + ".pcp".
std::u16string GetPacFileName(const PSS_PacRecord* record, bool fullPath);

// The name of the store's older scheme: the first 16 A-ID bytes as hexadecimal and the I-ID
// as text, + ".pcp", in the store folder. Used only to remove a file that remains from it.
// Answers 0, or the conversion's error code when the I-ID is empty or not UTF-8.
DWORD GetOldPacFileName(const PSS_PacRecord* record, std::u16string* path);

// Checks one file's record as read at start-up and inserts it without writing: its CRC
// (over the whole record; or over the version word, the older form) must match, it is
// decrypted, its version must be 0 or 1 and its lengths must fit. Answers 0 or the PS_*
// code for refusing it (PS_FILE_CORRUPT, PS_BAD_PAC_FILE_VERSION, PS_PAC_STORE_FULL).
DWORD HandleNewlyReadPac(PSS_PacRecord* record);

// Loads the store: empties the table, makes the store folder when missing, removes the
// unfinished writes (*.pcp.new) and inserts every .pcp file that passes its checks (files
// that do not stay on disk, unserved). Answers 1
// with the store-loading flag cleared, or 0 (flag left set, last error set) when the folder
// cannot be made or is not a folder.
BOOL PSS_InitializePACstore();

// Deletes the PAC the descriptor names: its file, a file of the older scheme that holds the
// same PAC, then its table entry. Answers 0; PS_NOT_FOUND; or the file system's error when
// its file exists and cannot be deleted (the PAC then stays stored).
DWORD DeletePacFromStore(const PSS_PacDescriptor* descriptor);
