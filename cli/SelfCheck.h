// `wendaro selfcheck`: exercises the platform layer in the current home
// folder and prints one line per area, so that an installation can be
// checked before the first provisioning pass.
#pragma once

// Returns the process exit code: 0 when every check passed.
int RunSelfCheck();
