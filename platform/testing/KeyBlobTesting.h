// A key of the CryptoAPI stand-in exported as a blob of `type`
// (PUBLICKEYBLOB, PRIVATEKEYBLOB, ...), for tests; a failed export fails the
// test and gives what was exported, if anything.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "platform/Crypt.h"

namespace detail {

inline std::vector<BYTE> ExportKeyBlob(HCRYPTKEY key, DWORD type) {
    DWORD length = 0;
    EXPECT_TRUE(CryptExportKey(key, 0, type, 0, nullptr, &length));
    std::vector<BYTE> blob(length);
    EXPECT_TRUE(CryptExportKey(key, 0, type, 0, blob.data(), &length));
    blob.resize(length);
    return blob;
}

}  // namespace detail
