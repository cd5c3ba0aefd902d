// What the download does with kept parts (config/kept_part.h has their
// names and record): finds the one to go on from, creates a new one, saves
// its record and discards it.
#pragma once

#include <windows.h>

#include <cstdint>

#include "config/kept_part.h"

namespace xfer {

// The first of target's slots that holds the library's resumable kept part,
// in *paths with its record and size; spent parts of the library's met on the
// way are discarded. False when there is none, *paths then slot 0's.
bool FindKeptPart(const wchar_t *target, PartialPaths *paths, PartialRecord *record, uint64_t *offset);

// A new data file (hidden, write access) in the first of target's slots
// where neither name is taken; never opens what is there. *paths is that
// slot, *identity the new file's. INVALID_HANDLE_VALUE with the error set
// when no slot is free or the creation fails, *paths then slot 0's.
HANDLE CreatePart(const wchar_t *target, PartialPaths *paths, FileIdentity *identity);

// Writes the record (hidden) as a new file: nothing standing at its name is
// opened or replaced. False when it cannot.
bool SaveRecord(const PartialPaths &paths, const PartialRecord &record);
// Removes the data file and the record, whichever exist. Only for a slot
// the library has just proven its own.
void DiscardPartial(const PartialPaths &paths);

} // namespace xfer
