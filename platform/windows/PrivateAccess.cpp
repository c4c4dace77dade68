#include "platform/windows/PrivateAccess.h"

#include <sddl.h>

#include <string>
#include <vector>

#include "platform/UniqueHandle.h"

namespace detail {

namespace {

// The text form of the process user's SID, "" when it cannot be had.
std::string UserSid() {
    CHandle token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.Put())) return {};
    DWORD size = 0;
    (void)GetTokenInformation(token.Get(), TokenUser, nullptr, 0, &size);
    if (size == 0) return {};
    std::vector<BYTE> buffer(size);
    if (!GetTokenInformation(token.Get(), TokenUser, buffer.data(), size, &size)) return {};
    char* text = nullptr;
    if (!ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) {
        return {};
    }
    std::string sid(text);
    LocalFree(text);
    return sid;
}

}  // namespace

CPrivateAccess::CPrivateAccess(Kind kind) {
    const std::string sid = UserSid();
    if (sid.empty()) return;
    // D:P  a protected access list; A;OICI;FA  full access, handed on to the
    // folders (CI) and files (OI) made inside.
    const std::string descriptor =
        std::string("D:P(A;") + (kind == Kind::kFolder ? "OICI" : "") + ";FA;;;" + sid + ")";
    PSECURITY_DESCRIPTOR made = nullptr;
    if (ConvertStringSecurityDescriptorToSecurityDescriptorA(descriptor.c_str(), SDDL_REVISION_1,
                                                             &made, nullptr)) {
        attributes_.lpSecurityDescriptor = made;
    }
}

CPrivateAccess::~CPrivateAccess() {
    if (attributes_.lpSecurityDescriptor != nullptr) LocalFree(attributes_.lpSecurityDescriptor);
}

}  // namespace detail
