// The user's passphrase as the command line gets it: typed at the terminal
// without echo, or read from a file or an open descriptor for automation.
// `wendaro init` asks for a new one; the store command and the agent ask for
// the existing one.
//
// Sources:
// - Terminal (neither a file nor a descriptor given): the prompt and the
//   typing go through the process's controlling terminal (/dev/tty; on
//   Windows the console, agent/Terminal.h), so that standard input and
//   output stay free for data. Echo is off while the
//   user types; the terminal's erase and kill characters edit the line; its
//   interrupt and quit characters (Ctrl-C, Ctrl-\) cancel, as does its
//   end-of-file character on an empty line and a hang-up. The terminal's
//   settings are put back before the call returns. A new passphrase is asked
//   for twice and must be typed the same both times.
// - File: the first line, without its newline. The file must be a regular
//   file of the user's own, not a symbolic link, that neither its group nor
//   others may read or write (agent/FileChecks.h, SecretFileRule): a
//   passphrase that others can read protects nothing, and one they can
//   write, or a file they own, lets them choose the user's passphrase.
// - Descriptor: read up to the first newline (not past it, so the rest of
//   the stream stays for whoever reads it next) or end of input.
// A source that ends before any byte is read (an empty file, a closed
// descriptor) counts as cancelled, as end of input at the prompt does.
//
// The passphrase lives in memory that is zeroed before it is released, and
// nothing here prints it.
#pragma once

#include <cstddef>
#include <string>

#include "platform/SecretBytes.h"

namespace agent {

// Longest passphrase accepted from any source, in bytes.
inline constexpr std::size_t kMaxPassphraseLength = 1024;

struct PassphraseSource {
    std::string file;     // --passphrase-file; empty when not given
    int descriptor = -1;  // --passphrase-fd; -1 when not given
};

enum class PassphraseUse {
    kExisting,  // asked once
    kNew,       // asked twice at the terminal; must not be empty
};

enum class PassphraseStatus {
    kOk,
    kCancelled,  // end of input or an interrupt before the passphrase was complete
    kMismatch,   // a new passphrase typed differently the second time
    kRefused,    // unsafe or unusable source, or an empty new passphrase
    kReadError,  // the source failed to read
};

class CPassphrase {
  public:
    CPassphrase() = default;
    CPassphrase(const CPassphrase&) = delete;
    CPassphrase& operator=(const CPassphrase&) = delete;

    const char* Data() const { return reinterpret_cast<const char*>(bytes_.data()); }
    std::size_t Size() const { return bytes_.size(); }
    bool Equals(const CPassphrase& other) const;

    // For the readers: the bytes, zeroed when they are released.
    SecretBytes* Bytes() { return &bytes_; }

  private:
    SecretBytes bytes_;
};

// A secret other than the passphrase (an administrator's password for a
// credential), read from the same sources under the same rules: what it is
// called in messages, its prompt at the terminal, and the options that give
// it otherwise.
struct SecretKind {
    const char* noun;          // "password"
    const char* prompt;        // "Password: "
    const char* alternatives;  // "--password-file or --password-stdin"
};

// Reads one secret line from `source` (asked once at the terminal) into
// *secret; as ReadPassphrase otherwise.
PassphraseStatus ReadSecret(const PassphraseSource& source, const SecretKind& kind,
                            CPassphrase* secret, std::string* message);

// Reads all of `path`, at most `limit` bytes, into *bytes, when it passes
// the passphrase file rule above. kRefused for an unsafe or too large file, kReadError
// when it cannot be read; *bytes is then empty and *message says why.
PassphraseStatus ReadPrivateFile(const std::string& path, size_t limit, SecretBytes* bytes,
                                 std::string* message);

// Reads the passphrase from `source` into *passphrase. Anything but kOk
// leaves *passphrase empty and a one-line reason in *message (never the
// passphrase itself).
PassphraseStatus ReadPassphrase(const PassphraseSource& source, PassphraseUse use,
                                CPassphrase* passphrase, std::string* message);

}  // namespace agent
