// What makes a new folder or file private to the user on Windows: security
// attributes with a protected access list (nothing is inherited from the
// folder above) that allows the user who runs the process everything and
// names no one else. A folder's list is handed on to what is made in it.
// Home.cpp makes the home's folders and private files with it.
#pragma once

#include "platform/Types.h"

namespace detail {

class CPrivateAccess {
  public:
    enum class Kind { kFolder, kFile };

    // Valid() tells whether the attributes could be made; if not, the last
    // error says why.
    explicit CPrivateAccess(Kind kind);
    ~CPrivateAccess();
    CPrivateAccess(const CPrivateAccess&) = delete;
    CPrivateAccess& operator=(const CPrivateAccess&) = delete;

    bool Valid() const { return attributes_.lpSecurityDescriptor != nullptr; }
    // For CreateDirectoryA and CreateFileA. REQUIRES: Valid().
    SECURITY_ATTRIBUTES* Attributes() { return &attributes_; }

  private:
    SECURITY_ATTRIBUTES attributes_{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
};

}  // namespace detail
