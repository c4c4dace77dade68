// Test access to the CryptoAPI stand-in's key folders, so that a test can
// make a key store unusable (for instance by putting a file where the folder
// belongs) without any switch in the stand-in itself.
#pragma once

#include <string>

namespace detail {

// The folders of the user's and of the machine's containers, under the
// current home folder.
std::string UserKeyFolder();
std::string MachineKeyFolder();

}  // namespace detail
