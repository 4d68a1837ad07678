// The PAC-store client: the process's way to the PAC store "PSS1:". It opens the store once
// and checks its versions, imports PAC files, adds provisioned PACs, hands out sorted
// directories of the stored PACs, reads and deletes one, probes a PAC file before an import
// and names the store's error numbers.
//
// Every operation answers 0 or an error number: the store's PS_* numbers, the client's own
// checks with the same numbers, or a system error code passed through. All but
// PssOpenStore, PssErrorText and PssProbePacFile answer PS_NOT_READY until the store is
// open. Once open, the client keeps to the store: when the store's process has ended and
// started anew (a services host restarted) the next operation opens it again and goes on;
// while it is away they answer PS_NOT_READY. The client's state is per process and used
// from one thread at a time.
#pragma once

#include "cm/pss_records.h"
#include "plat/types.h"

// A caller holds a directory by its slot number 0 to 4.
inline constexpr DWORD PSS_DIRECTORY_SLOTS = 5;
// Sort modes of PssOpenDirectory: the store's order, by A-ID, by I-ID.
inline constexpr DWORD PSS_SORT_NONE = 0;
inline constexpr DWORD PSS_SORT_BY_AID = 1;
inline constexpr DWORD PSS_SORT_BY_IID = 2;
// The most descriptors a directory takes from the store.
inline constexpr DWORD PSS_DIRECTORY_MAX_ENTRIES = 1024;
// The head of a PAC file that PssProbePacFile reads, and the file type it expects there.
inline constexpr DWORD PSS_PAC_FILE_HEAD = 57;
inline constexpr DWORD PSS_PAC_FILE_TYPE = 0x00050429;

// One directory slot.
struct PSS_DirectoryContext {
  PSS_PacDescriptor* pEntries;  // zero-filled block of the client's, or NULL
  DWORD dwInUse;
  DWORD dwCount;   // entries in the block
  DWORD dwCursor;  // the next entry to hand out
  DWORD dwBytes;   // size of the block
  DWORD dwSpare;
};

KV_EXPORTS_BEGIN

// Opens "PSS1:" and checks its versions: 0 (also when already open), PS_NOT_READY while the
// store is not there, PS_BAD_STORE_VERSION, PS_BAD_PAC_FILE_VERSION, or the device's error
// (PSS_ERROR_BUSY when another process held the store's mutex past its bound). Any answer
// but 0 leaves the store closed, so a later call tries again.
DWORD PssOpenStore();

// The text of a PS_* number, "PS Store Busy." for PSS_ERROR_BUSY, "Unknown PSS ERROR" for
// others; the library's own text.
LPCWSTR PssErrorText(DWORD error);

// What an import of the file needs: 0 (the store's default password), or
// PS_PAC_FILE_PASSWORD_PROTECTED, PS_COULD_NOT_OPEN_FILE, PS_INVALID_PAC_FILE,
// PS_BAD_PAC_FILE_VERSION.
DWORD PssProbePacFile(LPCWSTR pszPath);

// Imports the PAC file into the store with the password (NULL: the store's default);
// *pDescriptor names the file's PAC, also when the answer is PS_PAC_ALREADY_EXISTS.
DWORD PssImportPacFile(LPCWSTR pszPath, LPCWSTR pszPassword, DWORD dwOverwrite, PSS_PacDescriptor* pDescriptor);

// Stores a provisioned PAC (A-ID of 1 to 31 bytes, I-ID of 1 to 63: PssAddedLengthsFit).
DWORD PssAddPac(const PSS_Pac* pPac);

// Takes a directory of every stored PAC, sorted by the mode, into a free slot (*pSlot).
DWORD PssOpenDirectory(DWORD dwSortMode, DWORD* pSlot);

// Hands out the slot's next descriptor; PS_NO_MORE at the end, which frees the slot.
DWORD PssNextDirectoryEntry(DWORD dwSlot, PSS_PacDescriptor* pDescriptor);

// Reads the PAC the descriptor names. Its lengths follow the store's rule
// (PssDescriptorLengthsFit): whatever the store holds can be read; others answer
// PS_BAD_PARAMETER without asking the store.
DWORD PssReadPac(const PSS_PacDescriptor* pDescriptor, PSS_Pac* pPac);

// Deletes the PAC the descriptor names (same length rule).
DWORD PssDeletePac(const PSS_PacDescriptor* pDescriptor);

// The directory order of two descriptors under a sort mode: <0, 0 or >0.
int PssComparePacs(const PSS_PacDescriptor* a, const PSS_PacDescriptor* b, DWORD dwSortMode);

KV_EXPORTS_END
