// CSyncData: asks the host, through the support library, to refresh the
// agent's data after a pass changed the store.
//
// Refresh binds the support library on first use and throws
// detail::DelayLoadFailure when it cannot be found.
#pragma once

// What Refresh asks to be refreshed: the credential list and the settings.
inline constexpr int kSyncCredentials = 1;
inline constexpr int kSyncSettings = 2;

class CSyncData {
  public:
    // Passes `what` (kSync* bits) on to the host; true when the request was
    // passed on, whether or not a host listens.
    bool Refresh(int what);
};
