/*
 * Tails the event log by byte offset. Start notes where the log ends and launches the thread,
 * Follow reads after each folder change, and Stop wakes the thread for a last read before joining
 * it. While the thread runs, offset_ and partial_ are touched by it alone, so they need no lock.
 */
#include "agent/EventLogFollower.h"

#include <filesystem>
#include <utility>

#include "components/eventlog/LogFile.h"

namespace agent {

std::string EventLogPath() { return eventlog::LogFilePath(); }

CEventLogFollower::CEventLogFollower(std::string path, LineHandler handler)
    : path_(std::move(path)), handler_(std::move(handler)) {}

CEventLogFollower::~CEventLogFollower() { Stop(); }

bool CEventLogFollower::Start(std::string* message) {
    std::uint64_t size = 0;
    switch (OpenChecked(path_, EventLogRule(), nullptr, message, &size)) {
        case FileCheck::kOk:
            offset_ = size;
            break;
        case FileCheck::kMissing:
            offset_ = 0;
            break;
        default:
            *message = "cannot follow the event log " + *message;
            return false;
    }
    // The folder, not the file: the first event creates the file.
    std::string folder = std::filesystem::path(path_).parent_path().string();
    if (folder.empty()) folder = ".";
    std::string why;
    // The length was noted before the watch began, so a line appended between the two lies past
    // offset_ and the next read finds it.
    if (!watch_.Start(folder, &why)) {
        *message = "cannot follow the event log " + path_ + ": " + why;
        return false;
    }
    thread_ = std::thread([this] { Follow(); });
    return true;
}

void CEventLogFollower::Stop() {
    if (!thread_.joinable()) return;
    watch_.Wake();
    thread_.join();
}

void CEventLogFollower::Follow() {
    for (;;) {
        const CFolderWatch::Woken woken = watch_.Wait();
        if (woken != CFolderWatch::Woken::kChanged) break;
        ReadAppended();
    }
    // Wake ends the loop without a read, so lines whose notification was still pending are
    // collected here.
    ReadAppended();
}

void CEventLogFollower::ReadAppended() {
    CDescriptor file;
    std::string ignored;
    // Opened afresh on each wake; on failure offset_ stays put and a later wake tries again.
    if (OpenChecked(path_, EventLogRule(), &file, &ignored) != FileCheck::kOk) return;
    char buffer[4096];
    for (;;) {
        const long long got = ReadAt(file, offset_, buffer, sizeof(buffer));
        if (got <= 0) break;
        offset_ += static_cast<std::uint64_t>(got);
        partial_.append(buffer, static_cast<size_t>(got));
    }
    for (size_t newline; (newline = partial_.find('\n')) != std::string::npos;) {
        const std::string line = partial_.substr(0, newline);
        partial_.erase(0, newline + 1);
        handler_(line);
    }
}

}  // namespace agent
