// Pointer checks: whether a range of this process's memory can be read or written.
//
// Linux has no structured exceptions, so the answers come from the kernel without touching
// the memory: readability with process_vm_readv on this process (a read of one byte of each
// page into a scratch buffer; EFAULT means unreadable), falling back to /proc/self/maps
// when that call is not permitted; writability by asking the kernel to prepare the pages
// for writing without writing them (MADV_POPULATE_WRITE: the pages are committed, their
// contents unchanged), falling back to the permissions in /proc/self/maps where the kernel
// does not offer that. Limits: the answer is only as current as the moment of the call (another thread may
// unmap the range afterwards), protection is per page, and a file mapping past the end of
// its file counts as readable and writable although touching it raises SIGBUS.
#pragma once

#include "plat/types.h"

KV_EXPORTS_BEGIN

// TRUE when some byte of [lp, lp + ucb) cannot be read: lp NULL (with ucb > 0), a range
// that wraps around the address space, or a page that is not mapped readable. ucb 0 is
// always FALSE.
BOOL IsBadReadPtr(const void* lp, UINT_PTR ucb);
// As IsBadReadPtr for writing.
BOOL IsBadWritePtr(LPVOID lp, UINT_PTR ucb);
// Copies ucb bytes from lpSource to lpDest when every one of them can be read, in one
// kernel copy that reports an unreadable page instead of faulting (the check and the copy
// of IsBadReadPtr and memcpy in one step). FALSE when some byte cannot be read (lpSource
// NULL with ucb > 0, a range that wraps, a page not mapped readable): lpDest then holds an
// unspecified part of the bytes. lpDest must be ucb writable bytes of the caller's own.
BOOL CopyReadableBytes(void* lpDest, const void* lpSource, UINT_PTR ucb);
// CopyReadableBytes and !IsBadWritePtr(lpOut, ucbOut) in one kernel call: the ucbOut bytes
// at lpOut are copied onto themselves, so they keep their values (a thread of the caller's
// that writes them meanwhile may lose its write). FALSE when some byte of the source cannot
// be read or some byte at lpOut cannot be written; lpDest then holds an unspecified part of
// the bytes. ucbOut 0 is CopyReadableBytes.
BOOL CopyReadableBytesProbingWritable(void* lpDest, const void* lpSource, UINT_PTR ucb, LPVOID lpOut,
                                      UINT_PTR ucbOut);
// TRUE when the string cannot be read up to its NUL or ucchMax units, whichever comes
// first. NULL (with ucchMax > 0) is TRUE; ucchMax 0 is always FALSE.
BOOL IsBadStringPtrW(LPCWSTR lpsz, UINT_PTR ucchMax);

KV_EXPORTS_END
