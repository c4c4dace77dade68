// The store reads and writes of the credential list, in the stored forms of
// CredentialNames.h (counters, texts and numbered names: StoredValueCodec.h).
// Results of writes, deletions and saves are not examined anywhere in the
// credential code: a change always runs all its steps, and a value that did
// not reach the store reads as absent later, which every reader handles. So
// the writers here return nothing.
#pragma once

#include <string>

#include "module/foundation/TimeStamp.h"
#include "module/host/ManageStorage.h"
#include "module/host/StoredValueCodec.h"

// Writes `number` as a Counter, unprotected (StoredValueCodec.h).
void WriteDwordValue(IManageStorage* store, const char* name, DWORD number);
// Writes `text` with its NUL, unprotected.
void WriteTextValue(IManageStorage* store, const char* name, const char* text);
// Writes exactly `length` bytes with `protect`. A NULL `data` writes nothing
// (it would delete the value).
void WriteBytesValue(IManageStorage* store, const char* name, const BYTE* data, DWORD length,
                     LONG protect);
void WriteTimeStampValue(IManageStorage* store, const char* name, const TimeStampBytes& stamp);
// Deletes value `name` of the current section.
void DeleteStoredValue(IManageStorage* store, const char* name);

// Whether a Counter holding `counter` can number one more section. The new
// section takes the number and Counter must then pass it, so Counter's
// largest value leaves none: stored as Counter + 1 it would wrap to 0 and
// give the next section the number of the first.
inline bool CanNumberAnother(DWORD counter) { return counter != 0xFFFFFFFF; }

// Comparisons of a stored value, taken as text up to its first NUL, with
// `text`: false when the value is absent (or `text` is NULL). Ignoring case
// is the platform's lstrcmpiA, exact equality its lstrcmpA.
bool TextEqualsIgnoringCase(const StoredValue& value, const char* text);
bool TextEqualsExactly(const StoredValue& value, const char* text);
