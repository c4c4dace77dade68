// Deleted-credential records: their layout, their numbering and their
// expiry after NDelDays days, on a set clock.
#include <gtest/gtest.h>

#include "module/credentials/CredentialTestSupport.h"
#include "module/foundation/RegistryNames.h"
#include "platform/Time.h"

namespace credentialtest {
namespace {

// 2026-01-05 10:00 UTC, far from any daylight-saving change for the 30
// days after it.
constexpr std::uint64_t kStart = 134120952000000000ULL;
constexpr std::uint64_t kHour = 36'000'000'000ULL;
constexpr std::uint64_t kDay = 24 * kHour;

class DeletedCredentialsTest : public CredentialTest {
  protected:
    void TearDown() override { detail::SetClockForTesting(nullptr); }

    void SetClock(std::uint64_t utc) {
        now_ = FILETIME{static_cast<DWORD>(utc), static_cast<DWORD>(utc >> 32)};
        detail::SetClockForTesting(&now_);
    }
    void SetDays(DWORD days) {
        detail::SetRegistryNumber(HKEY_CURRENT_USER,
                                  (std::string(kProductKey) + "\\" + kShellSection).c_str(),
                                  kDeletedDaysEntry, days);
    }
    // Adds a credential with `uid` and deletes it.
    void DeleteWithUid(const std::string& uid) {
        inner_->SelectSection(0, kCredentialListSection);
        DWORD number = 0;
        (void)ReadStoredCounter(inner_, kCounterValue, &number);
        Seed(number,
             {{kConfigKeyValue, StoredTextBytes("MailApp")}, {kUidValue, StoredTextBytes(uid)}});
        Manager().DeleteCredential(("CfgItem" + std::to_string(number)).c_str());
    }
    // Removes every record and the index: the next record is number 0.
    void ClearRecords() {
        for (const std::string& name : Names(kDeletedUidsName)) {
            inner_->SelectSection(0, name.c_str());
            inner_->DeleteSection();
        }
        inner_->SelectSection(0, kDeletedUidsName);
        inner_->DeleteSection();
        inner_->Save();
    }
    // The UIDs of the live records, by record name.
    std::vector<std::string> Records() {
        std::vector<std::string> records;
        for (const std::string& name : Names(kDeletedUidsName)) {
            if (name == kCounterValue) continue;
            const auto uid = Stored(name, kDeletedUidsName);
            records.push_back(name + "=" + (uid ? uid->c_str() : "?"));
        }
        return records;
    }

    FILETIME now_{};
};

TEST_F(DeletedCredentialsTest, TheFirstDeletionMakesRecordZero) {
    SetClock(kStart);
    DeleteWithUid("uid-a");
    EXPECT_EQ(StoredCounterBytes(1), Stored(kDeletedUidsName, kCounterValue));
    EXPECT_EQ(StoredTextBytes("DeletedUIDs0"), Stored(kDeletedUidsName, "DeletedUIDs0"));
    EXPECT_EQ((std::vector<std::string>{kDeletedUidsName, kLastUsedValue}), Names("DeletedUIDs0"));
    EXPECT_EQ(StoredTextBytes("uid-a"), Stored("DeletedUIDs0", kDeletedUidsName));
    SYSTEMTIME local{};
    GetLocalTime(&local);
    const auto lastUsed = Stored("DeletedUIDs0", kLastUsedValue);
    ASSERT_TRUE(lastUsed.has_value());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&local), 16), *lastUsed);
}

TEST_F(DeletedCredentialsTest, ARecordExpiresAtTheFirstDeletionDaysAfterIt) {
    const struct {
        const char* name;
        DWORD days;  // 0: no setting (30); the rows without one come first
        std::uint64_t later;
        bool kept;
        std::uint64_t start = kStart;
    } rows[] = {
        {"29 days 23 hours of 30", 0, 29 * kDay + 23 * kHour, true},
        {"exactly 30 days", 0, 30 * kDay, false},
        {"NDelDays 2, one day", 2, kDay, true},
        {"NDelDays 2, two days", 2, 2 * kDay, false},
        {"NDelDays 0 at once", 0xFFFFFFFF, 0, false},
        {"beyond the 64-bit range never expires", 10'675'200, 40 * kDay, true},
        {"the largest setting never expires", 0xFFFFFFFF - 1, 40 * kDay, true},
        // A product in range still counts, across most of the calendar.
        {"ten million days", 10'000'000, 10'000'000ULL * kDay, false, 2 * kDay},
        {"ten million days less an hour", 10'000'000, 10'000'000ULL * kDay - kHour, true, 2 * kDay},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ClearRecords();
        if (row.days == 0xFFFFFFFF) {
            SetDays(0);
        } else if (row.days != 0) {
            SetDays(row.days);
        }
        SetClock(row.start);
        DeleteWithUid("old");
        SetClock(row.start + row.later);
        DeleteWithUid("new");
        std::vector<std::string> expected;
        if (row.kept) expected.push_back("DeletedUIDs0=old");
        expected.push_back("DeletedUIDs1=new");
        EXPECT_EQ(expected, Records());
    }
}

// NDelDays 0 removes every record at the next deletion; the record made by
// that deletion stays until the one after.
TEST_F(DeletedCredentialsTest, WithZeroDaysEachDeletionRemovesThoseBefore) {
    SetDays(0);
    SetClock(kStart);
    DeleteWithUid("a");
    DeleteWithUid("b");
    EXPECT_EQ((std::vector<std::string>{"DeletedUIDs1=b"}), Records());
    DeleteWithUid("c");
    EXPECT_EQ((std::vector<std::string>{"DeletedUIDs2=c"}), Records());
}

// The purge runs only when a record is about to be added: deleting a
// credential without a UID leaves even an expired record, which the next
// deletion with a UID removes.
TEST_F(DeletedCredentialsTest, ADeletionWithoutAUidPurgesNothing) {
    SetDays(0);
    SetClock(kStart);
    DeleteWithUid("old");
    Seed(1, {{kConfigKeyValue, StoredTextBytes("MailApp")}});
    Manager().DeleteCredential("CfgItem1");
    EXPECT_TRUE(Names("CfgItem1").empty());
    EXPECT_EQ((std::vector<std::string>{"DeletedUIDs0=old"}), Records());
    DeleteWithUid("new");
    EXPECT_EQ((std::vector<std::string>{"DeletedUIDs1=new"}), Records());
}

TEST_F(DeletedCredentialsTest, ARecordWithoutLastUsedGoesAtTheNextDeletion) {
    SetClock(kStart);
    DeleteWithUid("a");
    inner_->SelectSection(0, "DeletedUIDs0");
    store::testing::Write(inner_, kLastUsedValue, std::string());  // not 16 bytes
    DeleteWithUid("b");
    inner_->SelectSection(0, "DeletedUIDs1");
    inner_->WriteValue(kLastUsedValue, nullptr, 0, 0);
    inner_->Save();
    EXPECT_EQ((std::vector<std::string>{"DeletedUIDs1=b"}), Records());
    DeleteWithUid("c");
    EXPECT_EQ((std::vector<std::string>{"DeletedUIDs2=c"}), Records());
}

// The stamp is LastUsed's first 16 bytes: bytes after them do not make a
// recent record look as old as time 0, and a shorter value is no stamp.
TEST_F(DeletedCredentialsTest, TheStampIsTheFirstSixteenBytesOfLastUsed) {
    const struct {
        const char* name;
        std::size_t keep;   // bytes of the real stamp kept
        std::string extra;  // appended after them
        bool kept;
    } rows[] = {
        {"the stamp alone", 16, "", true},
        {"the stamp and more bytes", 16, std::string("\x01\0\x02", 3), true},
        {"shorter than a stamp", 15, "", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ClearRecords();
        SetClock(kStart);
        DeleteWithUid("old");
        const auto stamp = Stored("DeletedUIDs0", kLastUsedValue);
        ASSERT_TRUE(stamp.has_value());
        ASSERT_EQ(16u, stamp->size());
        inner_->SelectSection(0, "DeletedUIDs0");
        store::testing::Write(inner_, kLastUsedValue, stamp->substr(0, row.keep) + row.extra);
        inner_->Save();
        SetClock(kStart + kDay);
        DeleteWithUid("new");
        std::vector<std::string> expected;
        if (row.kept) expected.push_back("DeletedUIDs0=old");
        expected.push_back("DeletedUIDs1=new");
        EXPECT_EQ(expected, Records());
    }
}

// The purge's removals are saved with the deletion that asks for them, by
// its one Save: a crash before it keeps the expired record, the credential
// and its index value, and makes no new record.
TEST_F(DeletedCredentialsTest, ThePurgeIsSavedWithTheDeletionThatAsksForIt) {
    SetDays(0);
    SetClock(kStart);
    DeleteWithUid("a");
    CRecordingStorage& wrapper = Wrapper();
    wrapper.HoldUntilSave();
    int saves = 0;
    bool crash = false;
    wrapper.SetObserver([&](const CRecordingStorage::Call& call) {
        if (call.operation != "Save" || call.failed) return;  // failed: after the crash
        ++saves;
        if (crash) wrapper.Crash();
    });
    DeleteWithUid("b");
    EXPECT_EQ(1, saves);
    EXPECT_EQ((std::vector<std::string>{"DeletedUIDs1=b"}), Records());

    crash = true;
    saves = 0;
    DeleteWithUid("c");
    EXPECT_EQ(1, saves);
    EXPECT_EQ((std::vector<std::string>{"DeletedUIDs1=b"}), Records());
    EXPECT_EQ(StoredTextBytes("c"), Stored("CfgItem2", kUidValue));
    EXPECT_EQ(StoredTextBytes("CfgItem2"), Stored(kCredentialListSection, "CfgItem2"));
}

// The records' Counter at its largest value leaves no number for a record:
// the credential is deleted without one, and no record is written over
// another (Counter wrapping to 0 would put the next one over DeletedUIDs0).
TEST_F(DeletedCredentialsTest, NoRecordIsMadeWithoutANumberAndNoneIsWrittenOver) {
    SetClock(kStart);
    DeleteWithUid("old");
    inner_->SelectSection(0, kDeletedUidsName);
    store::testing::Write(inner_, kCounterValue, StoredCounterBytes(0xFFFFFFFE));
    inner_->Save();
    for (const char* uid : {"last", "a", "b"}) DeleteWithUid(uid);
    EXPECT_EQ((std::vector<std::string>{"DeletedUIDs0=old", "DeletedUIDs4294967294=last"}), [&] {
        auto records = Records();
        std::sort(records.begin(), records.end());
        return records;
    }());
    EXPECT_EQ(StoredCounterBytes(0xFFFFFFFF), Stored(kDeletedUidsName, kCounterValue));
    EXPECT_TRUE(Names("DeletedUIDs4294967295").empty());
    for (DWORD number = 1; number <= 3; ++number) {
        EXPECT_TRUE(Names("CfgItem" + std::to_string(number)).empty()) << number;
    }
    EXPECT_EQ((std::vector<std::string>{kCounterValue}), Names(kCredentialListSection));
}

// Only "DeletedUIDs" followed by digits names a record. Taken for one, an
// index value named "DeletedUIDs" itself would make the purge delete the
// index section, Counter with it, and the next record would take number 0,
// over the live record there.
TEST_F(DeletedCredentialsTest, OnlyTheRecordPrefixFollowedByDigitsNamesARecord) {
    SetClock(kStart);
    DeleteWithUid("a");
    inner_->SelectSection(0, kDeletedUidsName);
    for (const char* name : {kDeletedUidsName, "DeletedUIDsX", "DeletedUIDs7b", "DeletedUIDs-1"}) {
        store::testing::Write(inner_, name, StoredTextBytes(name));
    }
    inner_->Save();
    DeleteWithUid("b");
    EXPECT_EQ(StoredCounterBytes(2), Stored(kDeletedUidsName, kCounterValue));
    EXPECT_EQ(StoredTextBytes("a"), Stored("DeletedUIDs0", kDeletedUidsName));
    EXPECT_EQ(StoredTextBytes("b"), Stored("DeletedUIDs1", kDeletedUidsName));
    auto names = Names(kDeletedUidsName);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(
        (std::vector<std::string>{kCounterValue, kDeletedUidsName, "DeletedUIDs-1", "DeletedUIDs0",
                                  "DeletedUIDs1", "DeletedUIDs7b", "DeletedUIDsX"}),
        names);
}

TEST_F(DeletedCredentialsTest, NumbersGoOnAfterPurgesAndOtherNamesAreLeftAlone) {
    SetDays(0);
    SetClock(kStart);
    for (const char* uid : {"0", "1", "2", "3", "4"}) DeleteWithUid(uid);
    // Names other than records: this system does not touch them.
    inner_->SelectSection(0, kDeletedUidsName);
    store::testing::Write(inner_, "deleteduids9", StoredTextBytes("x"));
    store::testing::Write(inner_, "Other", StoredTextBytes("y"));
    inner_->Save();
    DeleteWithUid("5");
    EXPECT_EQ(StoredCounterBytes(6), Stored(kDeletedUidsName, kCounterValue));
    EXPECT_EQ((std::vector<std::string>{kCounterValue, "DeletedUIDs5", "Other", "deleteduids9"}),
              [&] {
                  auto names = Names(kDeletedUidsName);
                  std::sort(names.begin(), names.end());
                  return names;
              }());
    EXPECT_EQ(StoredTextBytes("5"), Stored("DeletedUIDs5", kDeletedUidsName));
    EXPECT_TRUE(Names("DeletedUIDs4").empty());
}

}  // namespace
}  // namespace credentialtest
