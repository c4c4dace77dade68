// Deleted-credential records: the UID of every deleted credential that had
// one stays in the store, with the time of its deletion, for the NDelDays
// setting's number of days, for the other users of the credential list.
// This system only adds and purges records; it never reads a UID back.
// Purging happens only when a record is about to be added. Neither saves:
// the deletion that asks for the record commits it, and the purge's
// removals, with its own Save.
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "module/credentials/CredentialNames.h"
#include "module/credentials/CredentialValues.h"
#include "module/foundation/RegistryNames.h"
#include "module/foundation/TimeStamp.h"
#include "module/host/WinRegistry.h"
#include "module/pass/ProvisionManager.h"
#include "platform/Registry.h"
#include "platform/Time.h"
#include "platform/UniqueHandle.h"

namespace {

// Whether `name`, a value of the index, names a record: "DeletedUIDs"
// followed by one or more decimal digits, case-sensitive. Counter does not,
// and neither does the index's own name, which would have the purge delete
// the index section (and Counter with it).
bool IsRecordName(const char* name) { return IsNumberedName(kDeletedUidsName, name); }

// One day in the unit of FILETIME, 100 nanoseconds.
constexpr std::int64_t kOneDay = 864'000'000'000;

// The FILETIME count of `time`; 0 when the platform refuses to convert it
// (the all-zero time of a record without LastUsed does).
std::int64_t FileTimeCount(const SYSTEMTIME& time) {
    FILETIME fileTime{};
    if (!SystemTimeToFileTime(&time, &fileTime)) return 0;
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(fileTime.dwHighDateTime) << 32 |
                                     fileTime.dwLowDateTime);
}

// Whether a record made at `made` has expired at `now` after `days` days:
// now - made - days x one day is 0 or more. Both counts come from calendar
// times of at most year 30827, which lie below 2^63, so their difference
// cannot overflow. A setting so large that days x one day passes the signed
// 64-bit range (more than 10,675,199 days, some 29,000 years) never
// expires a record: no two such times are that far apart, and the product's
// low 64 bits would give a meaningless answer.
bool HasExpired(std::int64_t made, std::int64_t now, unsigned days) {
    if (days > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() / kOneDay)) {
        return false;
    }
    return now - made >= static_cast<std::int64_t>(days) * kOneDay;
}

}  // namespace

void CProvisionManager::RecordDeletedUID(const char* uid) {
    PurgeDeletedUIDs();
    IManageStorage* store = store_.Get();
    const TimeStampBytes now = CurrentTimeStamp();
    (void)store->SelectSection(0, kDeletedUidsName);
    DWORD number = 0;
    if (!ReadStoredCounter(store, kCounterValue, &number)) number = 0;
    // Without a number the credential goes without its record: a record
    // written over another would lose that one, and the records only tell
    // the other users of the list what went.
    if (!CanNumberAnother(number)) return;
    const std::string record = NumberedName(kDeletedUidsName, number);

    // No Save of its own: the record's number, its index value and its
    // section are committed by the caller's Save (DeleteCredential) with the
    // credential's removal (CredentialNames.h, "What one Save commits").
    WriteDwordValue(store, kCounterValue, number + 1);
    (void)store->SelectSection(0, kDeletedUidsName);
    WriteTextValue(store, record.c_str(), record.c_str());
    (void)store->SelectSection(0, record.c_str());
    WriteTimeStampValue(store, kLastUsedValue, now);
    WriteTextValue(store, kDeletedUidsName, uid);
    storeChanged_ = true;
}

void CProvisionManager::PurgeDeletedUIDs() {
    IManageStorage* store = store_.Get();
    (void)store->SelectSection(0, kDeletedUidsName);
    // The names are taken once, before any record goes, so that removals do
    // not disturb the walk.
    CCoTaskMem<char> names;
    (void)store->ListValueNames(names.Put(), nullptr);
    if (!names) return;

    CWinRegistry settings(eRootCurrentUser, kProductKey, kRegistryCreateMissing, KEY_ALL_ACCESS);
    for (const char* name = names.Get(); *name != '\0'; name += std::strlen(name) + 1) {
        if (!IsRecordName(name)) continue;
        // Read for every record, so a change of the setting during the walk
        // applies to the records after it.
        const unsigned days =
            settings.GetProfileIntA(kShellSection, kDeletedDaysEntry, kDefaultDeletedDays);
        (void)store->SelectSection(0, name);
        SYSTEMTIME made{};
        const StoredValue lastUsed = ReadStoredValue(store, kLastUsedValue);
        // The stamp is the value's first 16 bytes; a missing stamp, or one
        // shorter than that, counts as time 0.
        if (!lastUsed.IsPresent() || lastUsed.length < kTimeStampSize ||
            !DecodeTimeStamp(lastUsed.data, kTimeStampSize, &made)) {
            made = SYSTEMTIME{};
        }
        SYSTEMTIME now{};
        GetLocalTime(&now);
        if (!HasExpired(FileTimeCount(made), FileTimeCount(now), days)) continue;

        // Saved by the caller with the rest of the delete, not here
        // (CredentialNames.h, "What one Save commits"); a purge that a kill
        // undoes runs again at the next deletion.
        (void)store->DeleteSection();
        (void)store->SelectSection(0, kDeletedUidsName);
        DeleteStoredValue(store, name);
        storeChanged_ = true;
    }
}
