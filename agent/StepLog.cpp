/*
 * Pads a short tag to 11 characters so the texts line up, and calls the sink under the lock, so a
 * sink must not call Step.
 */
#include "agent/StepLog.h"

namespace agent {

void CStepLog::Step(const std::string& tag, const std::string& text) {
    std::string line = tag;
    if (line.size() < 11)
        line.resize(11, ' ');
    else
        line += ' ';
    line += text;
    const std::lock_guard<std::mutex> guard(mutex_);
    if (sink_) sink_(line);
}

}  // namespace agent
