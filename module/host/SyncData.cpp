/*
 * Forwards to the delay-import slot, turning its int into a bool.
 */
#include "module/host/SyncData.h"

#include "module/host/SupportImports.h"

bool CSyncData::Refresh(int what) { return support_import::TandilSyncRefresh(what) != 0; }
