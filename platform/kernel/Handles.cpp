#include "platform/kernel/Handles.h"

#include <cstdint>
#include <mutex>
#include <unordered_map>

namespace {

// Process-wide and never destroyed: handles may be closed from static
// destructors and from threads that outlive this file's statics.
struct HandleTable {
    std::mutex lock;
    std::unordered_map<std::uintptr_t, std::shared_ptr<detail::KernelObject>> objects;
    // Values step by 4 as the platform's do; they are never reused, so that
    // a stale handle fails instead of naming a later object.
    std::uintptr_t next = 4;
};

HandleTable& Table() {
    static HandleTable* const table = new HandleTable;
    return *table;
}

}  // namespace

namespace detail {

HANDLE InsertHandle(std::shared_ptr<KernelObject> object) {
    HandleTable& table = Table();
    std::lock_guard<std::mutex> guard(table.lock);
    const std::uintptr_t value = table.next;
    table.next += 4;
    table.objects.emplace(value, std::move(object));
    return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<KernelObject> FindHandle(HANDLE handle) {
    HandleTable& table = Table();
    std::lock_guard<std::mutex> guard(table.lock);
    auto found = table.objects.find(reinterpret_cast<std::uintptr_t>(handle));
    return found == table.objects.end() ? nullptr : found->second;
}

}  // namespace detail

extern "C" BOOL CloseHandle(HANDLE handle) {
    std::shared_ptr<detail::KernelObject> closed;
    {
        HandleTable& table = Table();
        std::lock_guard<std::mutex> guard(table.lock);
        auto found = table.objects.find(reinterpret_cast<std::uintptr_t>(handle));
        if (found == table.objects.end()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        closed = std::move(found->second);
        table.objects.erase(found);
    }
    // The object may go here, outside the table's lock: a named mutex takes
    // its own locks to give up its name.
    closed.reset();
    return TRUE;
}
