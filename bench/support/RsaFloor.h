// The RSA public operations that queueing `count` AES-256 instructions cannot
// avoid: each instruction key header (282 bytes) encrypted for the user's
// PUBLICKEYBLOB in pieces of modulus length - 11 bytes, one CryptEncrypt per
// piece, as admin/InstructionWriter.h does. The floor of the queue
// benchmarks.
#pragma once

#include <algorithm>
#include <vector>

#include "platform/Crypt.h"
#include "platform/UniqueHandle.h"

namespace bench {

inline constexpr DWORD kAes256HeaderLength = 282;
inline constexpr DWORD kPkcs1Overhead = 11;

// The public key of `blob`, ready to encrypt with.
class CRsaFloor {
  public:
    // False when the blob does not import.
    bool Import(const std::vector<BYTE>& blob) {
        DWORD blockBits = 0;
        DWORD size = sizeof blockBits;
        if (!CryptAcquireContextA(provider_.Put(), nullptr, nullptr, PROV_RSA_AES,
                                  CRYPT_VERIFYCONTEXT) ||
            !CryptImportKey(provider_.Get(), blob.data(), static_cast<DWORD>(blob.size()), 0, 0,
                            key_.Put()) ||
            !CryptGetKeyParam(key_.Get(), KP_BLOCKLEN, reinterpret_cast<BYTE*>(&blockBits), &size,
                              0)) {
            return false;
        }
        blockLength_ = blockBits / 8;
        pieceLength_ = blockLength_ - kPkcs1Overhead;
        pieces_ = (kAes256HeaderLength + pieceLength_ - 1) / pieceLength_;
        block_.resize(blockLength_);
        return true;
    }

    // The operations of `count` instructions; false when one fails.
    bool Encrypt(size_t count) {
        for (size_t i = 0; i < count; ++i) {
            for (DWORD piece = 0; piece < pieces_; ++piece) {
                DWORD length =
                    piece + 1 < pieces_ ? pieceLength_ : kAes256HeaderLength - piece * pieceLength_;
                std::fill(block_.begin(), block_.begin() + length, static_cast<BYTE>(i));
                if (!CryptEncrypt(key_.Get(), 0, TRUE, 0, block_.data(), &length, blockLength_)) {
                    return false;
                }
            }
        }
        return true;
    }

    DWORD PiecesPerInstruction() const { return pieces_; }
    const BYTE* Block() const { return block_.data(); }

  private:
    CCryptProvider provider_;
    CCryptKey key_;
    DWORD blockLength_ = 0;
    DWORD pieceLength_ = 0;
    DWORD pieces_ = 0;
    std::vector<BYTE> block_;
};

}  // namespace bench
