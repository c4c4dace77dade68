// The Windows side of System.h: files and folders made with the private
// access list (platform/windows/PrivateAccess.h), CreateProcessA.
#include <algorithm>
#include <cstdlib>
#include <random>

#include "cli/System.h"
#include "platform/Types.h"
#include "platform/UniqueHandle.h"
#include "platform/windows/PrivateAccess.h"
#include "platform/windows/SystemError.h"

namespace cli {

namespace {

// Takes the error code as an argument, so that callers read it before a cleanup call such as
// DeleteFileA can replace it.
std::string Failure(const std::string& what, const std::string& path, DWORD error) {
    return "cannot " + what + " " + path + ": " + detail::SystemMessage(error);
}

// Creates the new file `path` with the private access list and writes
// `size` bytes to it; with `flush`, through to the disk.
bool WriteNew(const std::string& path, const void* bytes, std::size_t size, bool flush,
              std::string* message) {
    detail::CPrivateAccess access(detail::CPrivateAccess::Kind::kFile);
    // Without the access list nothing is created: the file must not exist even briefly with
    // default access.
    if (!access.Valid()) {
        *message = Failure("write", path, GetLastError());
        return false;
    }
    // CREATE_NEW fails when the name is taken, and the share mode 0 keeps others from opening the
    // file while it is being written.
    CHandle file(CreateFileA(path.c_str(), GENERIC_WRITE, 0, access.Attributes(), CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file) {
        *message = Failure("write", path, GetLastError());
        return false;
    }
    const char* at = static_cast<const char*>(bytes);
    for (std::size_t done = 0; done < size;) {
        DWORD written = 0;
        // WriteFile takes a 32-bit length, so one call is given at most 1 GiB (1 << 30 bytes).
        // With full writes, 2.5 GiB go out as 1, 1 and 0.5 GiB.
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(size - done, 1u << 30));
        if (!WriteFile(file.Get(), at + done, want, &written, nullptr) || written == 0) {
            *message = Failure("write", path, GetLastError());
            return false;
        }
        done += written;
    }
    // Closed here by hand, not left to the destructor, so that a failing close is reported as a
    // failed write.
    if ((flush && !FlushFileBuffers(file.Get())) || !CloseHandle(file.Release())) {
        *message = Failure("write", path, GetLastError());
        return false;
    }
    return true;
}

// `argument` as the C runtime's parser of a command line reads it back.
std::string Quoted(const std::string& argument) {
    // Only an argument with none of these characters can go bare. An empty one needs its quotes,
    // or it would vanish from the command line.
    if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string::npos) {
        return argument;
    }
    std::string quoted = "\"";
    for (std::size_t i = 0;; ++i) {
        std::size_t backslashes = 0;
        for (; i < argument.size() && argument[i] == '\\'; ++i) ++backslashes;
        if (i == argument.size()) {
            // Before the closing quote every backslash is doubled.
            quoted.append(backslashes * 2, '\\');
            break;
        }
        // A run of n backslashes before a quote becomes 2n + 1: n pairs that read back as n
        // backslashes, and one that escapes the quote. So a\"b is written as "a\\\"b".
        if (argument[i] == '"') {
            quoted.append(backslashes * 2 + 1, '\\');
        } else {
            quoted.append(backslashes, '\\');
        }
        quoted.push_back(argument[i]);
    }
    quoted.push_back('"');
    return quoted;
}

}  // namespace

const char kPrivateFileNote[] = "readable by the user alone";

bool WriteNewPrivateFile(const std::string& path, const void* bytes, std::size_t size,
                         std::string* message) {
    return WriteNew(path, bytes, size, false, message);
}

bool ReplacePrivateFile(const std::string& path, const std::string& text, std::string* message) {
    const std::string temporary = path + ".tmp";
    // A temporary file left by an earlier attempt would keep its own access
    // list: it goes first.
    if (!DeleteFileA(temporary.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND) {
        *message = Failure("write", path, GetLastError());
        return false;
    }
    // WriteNew accepts only a free name, which is why the deletion comes first. The flush puts the
    // text on the disk before the rename makes it visible under `path`.
    if (!WriteNew(temporary, text.data(), text.size(), true, message)) {
        (void)DeleteFileA(temporary.c_str());
        return false;
    }
    // Both names are in one folder, so this is a rename and not a copy. Write-through makes the
    // call return only once the move is on the disk.
    if (!MoveFileExA(temporary.c_str(), path.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        *message = Failure("write", path, GetLastError());
        (void)DeleteFileA(temporary.c_str());
        return false;
    }
    return true;
}

bool MakeTemporaryFolder(const char* prefix, std::string* path, std::string* message) {
    char folder[MAX_PATH + 1];
    const DWORD length = GetTempPathA(sizeof(folder), folder);
    // On success the length excludes the NUL; for a buffer that is too small it is the size
    // needed. A value at or above the buffer size therefore means that `folder` holds no usable
    // path.
    if (length == 0 || length >= sizeof(folder)) {
        *message = Failure("find", "the temporary folder", GetLastError());
        return false;
    }
    detail::CPrivateAccess access(detail::CPrivateAccess::Kind::kFolder);
    if (!access.Valid()) {
        *message = Failure("make", "a temporary folder", GetLastError());
        return false;
    }
    std::random_device random;
    static const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    // Six characters out of 36 give about 2.2 billion names. CreateDirectoryA both tests and
    // claims a name, so a taken one just costs another attempt; any other error ends the search at
    // once.
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string candidate = std::string(folder, length) + prefix;
        for (int i = 0; i < 6; ++i) candidate.push_back(kDigits[random() % 36]);
        if (CreateDirectoryA(candidate.c_str(), access.Attributes())) {
            *path = candidate;
            return true;
        }
        if (GetLastError() != ERROR_ALREADY_EXISTS) {
            *message = Failure("make", candidate, GetLastError());
            return false;
        }
    }
    *message = Failure("make", "a temporary folder", ERROR_ALREADY_EXISTS);
    return false;
}

void SetEnvironment(const char* name, const std::string& value) {
    // The C runtime's copy and the process's own, which children inherit.
    (void)_putenv_s(name, value.c_str());
    (void)SetEnvironmentVariableA(name, value.c_str());
}

bool RunProgram(const std::vector<std::string>& line, int* code, std::string* message) {
    // Windows hands a program one string, which the program splits itself. The arguments tool, a b
    // and an empty one become: tool "a b" ""
    std::string commandLine;
    for (const std::string& argument : line) {
        if (!commandLine.empty()) commandLine.push_back(' ');
        commandLine += Quoted(argument);
    }
    // The child writes to the same standard handles: they are made
    // inheritable and handed on by name.
    STARTUPINFOA startup{};
    startup.cb = sizeof(startup);
    // With this flag the child takes its standard handles from `startup`. It works only if the
    // handles are inheritable and CreateProcessA is told to inherit, hence the TRUE below.
    startup.dwFlags = STARTF_USESTDHANDLES;
    HANDLE* const handles[] = {&startup.hStdInput, &startup.hStdOutput, &startup.hStdError};
    const DWORD names[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    for (int i = 0; i < 3; ++i) {
        *handles[i] = GetStdHandle(names[i]);
        // A process without a console may have no standard handles; such a value is passed on
        // without being marked.
        if (*handles[i] != nullptr && *handles[i] != INVALID_HANDLE_VALUE) {
            (void)SetHandleInformation(*handles[i], HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
        }
    }
    PROCESS_INFORMATION process{};
    // The program is named apart from the command line, so no search path is used. The null
    // environment gives the child this process's own, including what SetEnvironment stored.
    if (!CreateProcessA(line[0].c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                        nullptr, &startup, &process)) {
        *message = Failure("start", line[0], GetLastError());
        return false;
    }
    CHandle thread(process.hThread);
    CHandle child(process.hProcess);
    DWORD exitCode = 0;
    // The exit code is read only after the wait, because a process that is still running reports
    // STILL_ACTIVE (259) in its place.
    if (WaitForSingleObject(child.Get(), INFINITE) != WAIT_OBJECT_0 ||
        !GetExitCodeProcess(child.Get(), &exitCode)) {
        *message = Failure("wait for", line[0], GetLastError());
        return false;
    }
    *code = static_cast<int>(exitCode);
    return true;
}

}  // namespace cli
