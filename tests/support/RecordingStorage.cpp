/*
 * Each interface call is first turned into a Call and passed to Record, which logs it and decides
 * whether it fails; only then does it reach the wrapped store or the held list. While holding,
 * writes and deletions are appended to held_, reads and listings overlay that list on the store's
 * contents, and Save replays it from oldest to newest. The section name is tracked here as well as
 * in the store, so helpers that select another section there must select the current one again.
 */
#include "tests/support/RecordingStorage.h"

#include <algorithm>
#include <cstring>

namespace {

CRecordingStorage::Call MakeCall(std::string operation, std::string section,
                                 std::string value = std::string(), DWORD length = 0,
                                 LONG protect = 0, const BYTE* data = nullptr) {
    CRecordingStorage::Call call;
    call.operation = std::move(operation);
    call.section = std::move(section);
    call.value = std::move(value);
    call.length = length;
    call.protect = protect;
    call.hasData = data != nullptr;
    // Copied, since the log outlives the caller's buffer. With NULL data the length is still
    // recorded but no bytes are.
    if (data != nullptr) call.bytes.assign(reinterpret_cast<const char*>(data), length);
    return call;
}

}  // namespace

void CRecordingStorage::FailCall(int n, bool fromThenOn) {
    // Counted down by Record: with n = 3 two calls pass and the third fails. Zero or less fails
    // nothing.
    failCountdown_ = n;
    failFromThenOn_ = fromThenOn;
}

void CRecordingStorage::Crash() {
    // Dropping the changes is not enough: failing_ also stops a later Save from reaching the
    // store.
    held_.clear();
    failing_ = true;
}

std::vector<std::string> CRecordingStorage::Written(const std::string& section,
                                                    const char* name) const {
    std::vector<std::string> values;
    for (const Call& call : calls_) {
        // Attempts that were made to fail are included, because Record logs them as well.
        if (call.operation == "WriteValue" && call.section == section && call.value == name) {
            values.push_back(call.bytes);
        }
    }
    return values;
}

bool CRecordingStorage::Record(Call call) {
    bool fail = failing_;
    // The countdown runs only while calls are not already failing, and it stops at zero, so a
    // single failure does not repeat. When it hits zero, failing_ takes over the from-then-on
    // choice.
    if (!fail && failCountdown_ > 0 && --failCountdown_ == 0) {
        fail = true;
        failing_ = failFromThenOn_;
    }
    // The rule is asked only about calls that the countdown lets through.
    if (!fail && failWhen_ && failWhen_(call)) fail = true;
    call.failed = fail;
    calls_.push_back(call);
    // The observer sees the outcome already set in `failed`. Its reference points into calls_, so
    // it must not be kept past the call: a later push_back may move the elements.
    if (observer_) observer_(calls_.back());
    return fail;
}

bool CRecordingStorage::FindHeld(const std::string& section, const std::string& name,
                                 std::optional<std::string>* bytes) const {
    // Newest first, so the last change wins. After the held changes write x, delete section, write
    // y, looking up y finds its bytes, while x meets the deletion first and counts as deleted.
    // False means that no held change decides and the store must be asked.
    for (auto held = held_.rbegin(); held != held_.rend(); ++held) {
        if (held->section != section) continue;
        if (held->name.empty()) {
            *bytes = std::nullopt;  // the section was deleted
            return true;
        }
        if (held->name == name) {
            *bytes = held->bytes;
            return true;
        }
    }
    return false;
}

// Talks to the wrapped store directly, so a test's check is neither recorded nor made to fail. The
// store's selection is put back before returning.
std::optional<std::string> CRecordingStorage::HeldOrStored(const std::string& section,
                                                           const std::string& name) {
    std::optional<std::string> bytes;
    if (FindHeld(section, name, &bytes)) return bytes;
    (void)inner_->SelectSection(0, section.c_str());
    BYTE* data = nullptr;
    DWORD length = 0;
    (void)inner_->ReadValue(name.c_str(), &data, &length);
    // Copied before the next call, which wipes what the store handed out.
    std::optional<std::string> stored;
    if (data != nullptr) stored.emplace(reinterpret_cast<const char*>(data), length);
    (void)inner_->SelectSection(0, current_.c_str());
    return stored;
}

HRESULT STDMETHODCALLTYPE CRecordingStorage::SelectSection(LONG reserved, const char* section) {
    Call call = MakeCall("SelectSection", section != nullptr ? section : "");
    // A failed selection leaves the previous section current, here and in the store.
    if (Record(call)) return E_FAIL;
    current_ = call.section;
    return inner_->SelectSection(reserved, section);
}

HRESULT STDMETHODCALLTYPE CRecordingStorage::Save() {
    // A failed Save keeps the held changes, so a later one can still deliver them.
    if (Record(MakeCall("Save", current_))) return E_FAIL;
    // The held changes reach the store in their order, under the protection
    // context installed now, and are saved together.
    for (const Held& held : held_) {
        (void)inner_->SelectSection(0, held.section.c_str());
        if (held.name.empty()) {
            (void)inner_->DeleteSection();
        } else if (held.bytes.has_value()) {
            (void)inner_->WriteValue(held.name.c_str(),
                                     reinterpret_cast<const BYTE*>(held.bytes->data()),
                                     static_cast<DWORD>(held.bytes->size()), held.protect);
        } else {
            (void)inner_->WriteValue(held.name.c_str(), nullptr, 0, 0);
        }
    }
    // Cleared so that the next Save does not replay them. The replay moved the store's selection,
    // which is therefore restored before saving.
    held_.clear();
    (void)inner_->SelectSection(0, current_.c_str());
    return inner_->Save();
}

HRESULT STDMETHODCALLTYPE CRecordingStorage::DeleteSection() {
    if (Record(MakeCall("DeleteSection", current_))) return E_FAIL;
    if (holding_) {
        // The empty name marks a deletion of the whole section; it hides earlier held writes but
        // not later ones.
        held_.push_back(Held{current_, "", std::nullopt, 0});
        return S_OK;
    }
    return inner_->DeleteSection();
}

HRESULT STDMETHODCALLTYPE CRecordingStorage::ListValueNames(char** list, DWORD* size) {
    if (list != nullptr) *list = nullptr;
    if (size != nullptr) *size = 0;
    if (Record(MakeCall("ListValueNames", current_))) return E_FAIL;
    // With nothing held the store's own list is already right.
    if (!holding_ || held_.empty()) return inner_->ListValueNames(list, size);

    // Stays NULL if the store gives no list; the loop then adds no names.
    char* stored = nullptr;
    (void)inner_->ListValueNames(&stored, nullptr);
    std::vector<std::string> names;
    // Steps over each name and its NUL until it meets the empty string that ends the list.
    for (const char* name = stored; name != nullptr && *name != '\0';
         name += std::strlen(name) + 1) {
        names.emplace_back(name);
    }
    CoTaskMemFree(stored);
    // Applied oldest first: with "a" stored, held changes that write b and delete a leave only
    // "b". A rewritten name keeps its place and is not listed twice.
    for (const Held& held : held_) {
        if (held.section != current_) continue;
        const auto found = std::find(names.begin(), names.end(), held.name);
        if (held.name.empty()) {
            names.clear();
        } else if (held.bytes.has_value() && found == names.end()) {
            names.push_back(held.name);
        } else if (!held.bytes.has_value() && found != names.end()) {
            names.erase(found);
        }
    }
    std::string block;
    for (const std::string& name : names) block.append(name).push_back('\0');
    block.push_back('\0');
    if (list == nullptr) return E_POINTER;
    *list = static_cast<char*>(CoTaskMemAlloc(block.size()));
    if (*list == nullptr) return E_OUTOFMEMORY;
    std::memcpy(*list, block.data(), block.size());
    if (size != nullptr) *size = static_cast<DWORD>(block.size());
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CRecordingStorage::ReadValue(const char* name, BYTE** data,
                                                       DWORD* length) {
    Call call = MakeCall("ReadValue", current_, name != nullptr ? name : "");
    if (Record(call)) return E_FAIL;
    std::optional<std::string> bytes;
    if (holding_ && FindHeld(current_, call.value, &bytes)) {
        // Answered here, because the store may still have the value until Save.
        if (!bytes.has_value()) return E_FAIL;
        // Kept in a member because `bytes` dies on return; the next held read overwrites it.
        lastRead_ = *bytes;
        *data = reinterpret_cast<BYTE*>(lastRead_.data());
        if (length != nullptr) *length = static_cast<DWORD>(lastRead_.size());
        return S_OK;
    }
    return inner_->ReadValue(name, data, length);
}

HRESULT STDMETHODCALLTYPE CRecordingStorage::WriteValue(const char* name, const BYTE* data,
                                                        DWORD length, LONG protect) {
    Call call =
        MakeCall("WriteValue", current_, name != nullptr ? name : "", length, protect, data);
    if (Record(call)) return E_FAIL;
    if (holding_) {
        Held held{current_, call.value, std::nullopt, protect};
        // An empty but non-NULL write becomes an empty string, distinct from the nullopt of a
        // deletion, and Save replays the two differently.
        if (data != nullptr) held.bytes = std::string(reinterpret_cast<const char*>(data), length);
        held_.push_back(std::move(held));
        return S_OK;
    }
    return inner_->WriteValue(name, data, length, protect);
}

HRESULT STDMETHODCALLTYPE CRecordingStorage::SetProtection(IUnknown* a, IUnknown* b) {
    if (Record(MakeCall("SetProtection", current_, a != nullptr ? "objects" : "nulls")))
        return E_FAIL;
    // Passed on at once even while holding, unlike writes.
    return inner_->SetProtection(a, b);
}
