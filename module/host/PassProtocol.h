// What the module and its host agree on about one pass, outside the
// interfaces: the completion message the view posts to the host window when a
// pass ends or cannot start, and the named mutex that admits one pass at a
// time. The administrator's side takes the same mutex while it appends to the
// instruction queue.
#pragma once

#include "platform/Types.h"

// The completion message (WM_USER + 39) and its wParam; lParam is 0.
inline constexpr UINT kPassCompleteMessage = 1063;
inline constexpr WPARAM kPassCompleteCode = 618;
// The pass mutex, shared by the processes that use the same home.
inline constexpr char kPassMutexName[] = "ZubSetupMgrMutex";
