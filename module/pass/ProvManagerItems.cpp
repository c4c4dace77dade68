/*
 * Reads the item count and section names, selecting the list's section anew on each call without
 * restoring the caller's.
 */
#include "module/pass/ProvManagerItems.h"

#include "module/host/StoredValueCodec.h"
#include "module/pass/ProvisionNames.h"

bool ReadItemCounter(IManageStorage* store, LONG* counter) {
    (void)store->SelectSection(0, kProvManagerSection);
    // Read as unsigned bits, then taken as signed: 0xFFFFFFFF becomes -1.
    DWORD bits = 0;
    if (!ReadStoredCounter(store, kCounterValue, &bits)) return false;
    *counter = static_cast<LONG>(bits);
    return true;
}

bool ReadItemSection(IManageStorage* store, unsigned long index, std::string* section) {
    (void)store->SelectSection(0, kProvManagerSection);
    // Index 3 reads ProvItem3.
    return ReadStoredText(store, NumberedName(kProvItemPrefix, index).c_str(), section);
}
