// The Windows side of platform/testing/PrivateFiles.h, which includes it.
#pragma once

#include <aclapi.h>

#include <string>
#include <vector>

#include "platform/Types.h"
#include "platform/UniqueHandle.h"

namespace detail {

// Whether every access the list of `path` allows goes to the user or to the
// system account (and it has a list: none would allow everyone everything).
inline bool AllowsOnlyTheUser(const std::string& path) {
    CHandle token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.Put())) return false;
    // The first call has no buffer and only reports the size needed; the second fills the buffer.
    DWORD size = 0;
    (void)GetTokenInformation(token.Get(), TokenUser, nullptr, 0, &size);
    std::vector<BYTE> user(size);
    if (size == 0 || !GetTokenInformation(token.Get(), TokenUser, user.data(), size, &size)) {
        return false;
    }
    // Points into the buffer `user`, which must therefore live until the last comparison.
    const PSID userSid = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;

    // The list lies inside the descriptor's memory: only the descriptor is freed, and only after
    // the loop.
    PACL list = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoA(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, &list, nullptr, &descriptor) != ERROR_SUCCESS) {
        return false;
    }
    // A missing list fails here, while a list with no entries passes, since it allows no one
    // anything. The loop ends at the first entry that allows somebody else.
    bool onlyTheUser = list != nullptr;
    for (DWORD i = 0; onlyTheUser && i < list->AceCount; ++i) {
        void* entry = nullptr;
        if (!GetAce(list, i, &entry)) {
            onlyTheUser = false;
            break;
        }
        const auto* header = static_cast<const ACE_HEADER*>(entry);
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
        // The SID is stored within the entry itself, beginning at SidStart, so that field's
        // address serves as the SID.
        const PSID sid = &static_cast<ACCESS_ALLOWED_ACE*>(entry)->SidStart;
        onlyTheUser = EqualSid(sid, userSid) || IsWellKnownSid(sid, WinLocalSystemSid);
    }
    LocalFree(descriptor);
    return onlyTheUser;
}

inline bool IsPrivateFile(const std::string& path) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
           AllowsOnlyTheUser(path);
}

inline bool IsPrivateFolder(const std::string& path) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    // INVALID_FILE_ATTRIBUTES has every bit set, the folder bit too; without the first test a
    // missing path would count as a folder here.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
           AllowsOnlyTheUser(path);
}

}  // namespace detail
