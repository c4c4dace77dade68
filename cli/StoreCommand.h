// `wendaro store`: raw access to the credential store's sections and values
// for support and scripting, as the registry editor gives to the registry.
//
// Values are shown as text when they are text (printable characters, valid
// UTF-8, and exactly one NUL, at the end, as the store keeps text), else as
// hex digits. Every change is saved at once. Protected values are read and
// written only with --protect, after the user's passphrase was checked.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "agent/Passphrase.h"

namespace cli {

enum class StoreAction { kSections, kList, kGet, kSet, kDelete };

struct StoreOptions {
    StoreAction action = StoreAction::kSections;
    std::string section;
    std::optional<std::string> name;  // get, set: always; delete: one value, else the section
    bool json = false;                // sections, list
    bool hex = false;                 // get: one line of hex digits and nothing else
    bool protect = false;             // list, get, set
    // set: exactly one of these.
    std::optional<std::string> text;
    std::optional<std::string> hexValue;
    std::optional<std::uint32_t> counter;
    std::optional<std::string> file;
    PassphraseSource passphrase;
};

// Runs the action in the current home; returns the exit code (ExitCodes.h).
int RunStore(const StoreOptions& options);

}  // namespace cli
