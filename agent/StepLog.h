// CStepLog: the lines the agent prints while a pass runs, one per step as it
// happens. The host thread, the authentication thread and the event log
// follower all write here; each line goes to the sink whole, in the order
// the lines were written.
#pragma once

#include <functional>
#include <mutex>
#include <string>

namespace agent {

class CStepLog {
  public:
    using Sink = std::function<void(const std::string& line)>;

    // `sink` receives each line without its newline; an empty sink drops them.
    explicit CStepLog(Sink sink) : sink_(std::move(sink)) {}
    CStepLog(const CStepLog&) = delete;
    CStepLog& operator=(const CStepLog&) = delete;

    // `tag` names the step ("key", "auth", ...), `text` what happened.
    void Step(const std::string& tag, const std::string& text);

  private:
    std::mutex mutex_;
    Sink sink_;
};

}  // namespace agent
