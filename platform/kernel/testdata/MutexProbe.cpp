// The second process of the cross-process mutex tests.
//
//   kernel_mutex_probe NAME try    opens NAME, tests it with a 0 timeout,
//                                  releases it if taken
//   kernel_mutex_probe NAME hold   the same, but ends holding it
//
// Exit code: 10 when the name existed (ERROR_ALREADY_EXISTS), plus the wait
// result: 0 taken, 1 timeout, 2 abandoned, 3 failed. 100: no mutex.
#include <cstdlib>
#include <cstring>

#include "platform/Synch.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        return 100;
    }
    HANDLE mutex = CreateMutexA(nullptr, FALSE, argv[1]);
    if (mutex == nullptr) {
        return 100;
    }
    const int existed = GetLastError() == ERROR_ALREADY_EXISTS ? 10 : 0;
    const DWORD result = WaitForSingleObject(mutex, 0);
    int code = 3;
    switch (result) {
        case WAIT_OBJECT_0:
            code = 0;
            break;
        case WAIT_TIMEOUT:
            code = 1;
            break;
        case WAIT_ABANDONED:
            code = 2;
            break;
        default:
            break;
    }
    const bool taken = code == 0 || code == 2;
    if (std::strcmp(argv[2], "hold") == 0) {
        // Ends without releasing or closing: the system abandons the mutex.
        std::_Exit(existed + code);
    }
    if (taken) {
        ReleaseMutex(mutex);
    }
    CloseHandle(mutex);
    return existed + code;
}
