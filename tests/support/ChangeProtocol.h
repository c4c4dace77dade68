// The change protocol of a credential section (module/credentials/
// CredentialNames.h) as far as a record of store calls can show it: writes
// within one Save's group are one transaction, whose order nothing outside
// can see, so what is checked is what the protocol promises across groups.
// For every change (a write of InProgress with data to a section):
// - InProgress is the section's first write since the last Save, and the
//   section's last write is its deletion;
// - nothing but the section is written between the two: the number and the
//   index value of a new credential come before it;
// - no Save comes between the two, and a Save follows the deletion before
//   anything else is written.
#pragma once

#include <string>
#include <vector>

#include "module/credentials/CredentialNames.h"
#include "tests/support/RecordingStorage.h"

namespace test_support {

using Calls = std::vector<CRecordingStorage::Call>;

inline bool IsWrite(const CRecordingStorage::Call& call) { return call.operation == "WriteValue"; }

inline bool IsInProgressWrite(const CRecordingStorage::Call& call, bool withData) {
    return IsWrite(call) && call.value == kInProgressValue && call.hasData == withData;
}

// The sections changed, in the order their changes began.
inline std::vector<std::string> ChangedSections(const Calls& calls) {
    std::vector<std::string> sections;
    for (const auto& call : calls) {
        if (IsInProgressWrite(call, true)) sections.push_back(call.section);
    }
    return sections;
}

// What breaks the protocol, one line each; empty when every change keeps it.
inline std::vector<std::string> ChangeProtocolBreaches(const Calls& calls) {
    std::vector<std::string> breaches;
    size_t groupStart = 0;  // the first call after the last Save
    for (size_t i = 0; i < calls.size(); ++i) {
        if (calls[i].operation == "Save") groupStart = i + 1;
        if (!IsInProgressWrite(calls[i], true)) continue;
        const std::string& section = calls[i].section;
        for (size_t k = groupStart; k < i; ++k) {
            if (IsWrite(calls[k]) && calls[k].section == section) {
                breaches.push_back(section + ": " + calls[k].value + " written before InProgress");
            }
        }
        size_t end = i + 1;
        while (end < calls.size() && !IsInProgressWrite(calls[end], false)) {
            if (calls[end].operation == "Save")
                breaches.push_back(section + ": saved while InProgress");
            if (IsWrite(calls[end]) && calls[end].section != section) {
                breaches.push_back(section + ": " + calls[end].section + "\\" + calls[end].value +
                                   " written while InProgress");
            }
            ++end;
        }
        if (end == calls.size()) {
            breaches.push_back(section + ": InProgress never deleted");
            continue;
        }
        size_t next = end + 1;
        while (next < calls.size() && calls[next].operation != "Save" && !IsWrite(calls[next])) {
            ++next;
        }
        if (next == calls.size() || calls[next].operation != "Save") {
            breaches.push_back(section + ": not saved once InProgress went");
        }
    }
    return breaches;
}

}  // namespace test_support
