/*
 * Keeps one list of events behind a mutex: recording appends a copy, and taking hands over the
 * list and leaves it empty.
 */
#include "platform/testdata/LoaderRecorder.h"

#include <mutex>
#include <utility>

namespace {

std::mutex g_lock;
std::vector<std::string> g_events;

}  // namespace

void RecordLoaderEvent(const std::string& event) {
    std::lock_guard<std::mutex> guard(g_lock);
    g_events.push_back(event);
}

std::vector<std::string> TakeLoaderEvents() {
    std::lock_guard<std::mutex> guard(g_lock);
    return std::exchange(g_events, {});
}
