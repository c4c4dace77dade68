// For tests that run a helper program with std::system: its result as the
// helper's exit code, or -N when signal N ended it. A shell that ran the
// helper as its own child reports a signal as exit code 128 + N; on Windows,
// where std::system gives the exit code itself, a helper that ends itself as
// that signal would (TerminateProcess with 128 + N) reads the same.
#pragma once

namespace detail {

inline int CommandResult(int status) {
#ifdef _WIN32
    const int code = status;
#else
    // The wait status: low 7 bits the signal that ended the process, else
    // the exit code in the next byte.
    if ((status & 0x7F) != 0) return -(status & 0x7F);
    const int code = (status >> 8) & 0xFF;
#endif
    return code > 128 ? -(code - 128) : code;
}

}  // namespace detail
