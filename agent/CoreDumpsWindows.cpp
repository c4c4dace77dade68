// The Windows side of CoreDumps.h. Windows writes no core file; what would
// keep the process's memory after a crash is Windows Error Reporting, which
// may save a dump of it. A crash here ends the process at once instead,
// before the report, and the error mode asks for no report dialog either.
#include "agent/CoreDumps.h"
#include "platform/Types.h"

namespace agent {

namespace {

LONG WINAPI EndAtOnce(EXCEPTION_POINTERS* exception) {
    TerminateProcess(GetCurrentProcess(), exception->ExceptionRecord->ExceptionCode);
    return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace

bool DisableCoreDumps() {
    SetErrorMode(GetErrorMode() | SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    (void)SetUnhandledExceptionFilter(EndAtOnce);
    return (GetErrorMode() & SEM_NOGPFAULTERRORBOX) != 0;
}

}  // namespace agent
