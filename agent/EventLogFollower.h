// CEventLogFollower: hands on each line that is appended to the event log
// while it runs, as the event manager writes it, from a thread of its own.
//
// The event manager appends one JSON line per instruction result and flushes
// it before its call returns (components/eventlog). The follower notes the
// log's length when it starts, wakes on the file system's change
// notifications for the log's folder (inotify on Linux; on Windows a change
// notification of the folder, and a look every half second besides, since
// Windows may report a growing file late), reads what was appended and hands
// on every complete line. It never holds up the writer. Stop reads once
// more, so that every line written before Stop was called is handed on, and
// joins the thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "agent/FileChecks.h"
#include "agent/FolderWatch.h"

namespace agent {

// The event log's path as the machine hive names it now, as the event
// manager finds it (components/eventlog/LogFile.h).
std::string EventLogPath();

class CEventLogFollower {
  public:
    // Called on the follower's thread (and by Stop on the caller's), one
    // call at a time, with each line without its newline.
    using LineHandler = std::function<void(const std::string& line)>;

    CEventLogFollower(std::string path, LineHandler handler);
    // Stops when still running.
    ~CEventLogFollower();
    CEventLogFollower(const CEventLogFollower&) = delete;
    CEventLogFollower& operator=(const CEventLogFollower&) = delete;

    // Notes the log's current length (0 when it does not exist yet) and
    // starts following. False with a reason when the notifications cannot be
    // had, or the log is not a regular file (EventLogRule: a link or a FIFO
    // is never read).
    bool Start(std::string* message);
    // Hands on the lines not yet handed on and ends the thread.
    void Stop();

  private:
    void Follow();
    // Reads from offset_ to the end and hands on the complete lines.
    void ReadAppended();

    const std::string path_;
    LineHandler handler_;
    CFolderWatch watch_;
    std::uint64_t offset_ = 0;
    std::string partial_;  // the start of a line whose newline is not written yet
    std::thread thread_;
};

}  // namespace agent
