// The event log file: where it is, and appending one line to it.
//
// The location is the REG_SZ value "LogFile" under
// HKEY_LOCAL_MACHINE\SOFTWARE\Tessarine\Extensions\EventManager; a relative
// path there (one without a root: no leading separator, and on Windows no
// drive either) is taken from the home folder. Without the value (or when it is
// empty or of another type) the log is "events.log" in the home folder.
#pragma once

#include <string>

namespace eventlog {

inline constexpr char kEventManagerKey[] = "SOFTWARE\\Tessarine\\Extensions\\EventManager";
inline constexpr char kLogFileValue[] = "LogFile";
inline constexpr char kDefaultLogFile[] = "events.log";

// The log's path as the registry names it now.
std::string LogFilePath();

// Appends `line` (which ends with its newline) to the file at `path`: the
// folders above it are created (mode 0700) when missing, the file when it is
// missing, and the file is kept at mode 0600. The file is never opened
// through a symbolic link and must be a regular file (a FIFO or a device in
// its place is refused, without waiting). It is opened for appending, so
// every write lands at its current end, and the line goes to it in one
// write, which the file system neither splits nor mixes with the writes of
// other threads or processes. The line has reached the file system when
// this returns true; false when any step failed.
bool AppendLine(const std::string& path, const std::string& line);

}  // namespace eventlog
