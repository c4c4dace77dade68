#include "module/pass/ProvManagerItems.h"

#include <cstdio>

#include "module/host/StoredValue.h"
#include "module/pass/ProvisionNames.h"

bool ReadItemCounter(IManageStorage* store, LONG* counter) {
    (void)store->SelectSection(0, kProvManagerSection);
    const StoredValue value = ReadStoredValue(store, kCounterValue);
    if (!value.IsPresent() || value.length < 4) return false;
    const DWORD bits = static_cast<DWORD>(value.data[0]) | static_cast<DWORD>(value.data[1]) << 8 |
                       static_cast<DWORD>(value.data[2]) << 16 |
                       static_cast<DWORD>(value.data[3]) << 24;
    *counter = static_cast<LONG>(bits);
    return true;
}

std::string ItemName(unsigned long index) {
    char name[sizeof(kProvItemFormat) + 24];
    std::snprintf(name, sizeof(name), kProvItemFormat, index);
    return name;
}

bool ReadItemSection(IManageStorage* store, unsigned long index, std::string* section) {
    (void)store->SelectSection(0, kProvManagerSection);
    const StoredValue value = ReadStoredValue(store, ItemName(index).c_str());
    if (!value.IsPresent()) return false;
    *section = value.Text();
    return true;
}
