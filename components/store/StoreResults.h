// The failure HRESULTs of the credential store beyond the platform's own
// (E_POINTER, E_INVALIDARG, E_OUTOFMEMORY, E_FAIL), so that a caller can tell
// an absent value from a store that could not answer.
#pragma once

#include "platform/Types.h"

namespace store {

// ReadValue: the current section has no value of that name.
inline constexpr HRESULT kStoreNotFound = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
// Another connection held the database for longer than the busy timeout;
// nothing was read or written. The call may be repeated.
inline constexpr HRESULT kStoreBusy = HRESULT_FROM_WIN32(170);  // ERROR_BUSY
// A protected value was read or written without protection objects that
// carry this store's key (SetProtection), or SetProtection was given objects
// that do not.
inline constexpr HRESULT kStoreAccessDenied = HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
// A protected value failed to decrypt under the right key: its stored bytes
// were changed or moved to another section or name.
inline constexpr HRESULT kStoreInvalidData = HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
// The database file is not a credential store, is damaged, or failed to
// read or write (disk full, I/O error).
inline constexpr HRESULT kStoreDatabaseError = HRESULT_FROM_WIN32(ERROR_BADDB);
// Save: changes since the last Save were lost before they could be committed:
// one of them failed, and the whole group was rolled back with it.
// WriteValue, DeleteSection: refused because an earlier change of the group
// failed; the next Save reports the loss and a new group begins.
inline constexpr HRESULT kStoreChangesLost = HRESULT_FROM_WIN32(ERROR_WRITE_FAULT);

}  // namespace store
