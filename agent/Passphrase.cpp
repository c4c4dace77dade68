/*
 * Reads secrets from a file, an open descriptor or the terminal into buffers that are wiped when
 * reading fails. ReadPassphrase and ReadSecret both go through ReadFromSource, which picks the
 * source and clears the buffer before and, on failure, after. Files and descriptors share
 * ReadLine; the terminal has its own loop in PromptOnce, which runs twice for a new passphrase.
 * ReadPrivateFile stands apart: it takes a whole file, newlines included, but opens it under the
 * same rule as a passphrase file.
 */
#include "agent/Passphrase.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "agent/FileChecks.h"
#include "agent/Terminal.h"

namespace agent {

namespace {

enum class ByteRead { kByte, kEnd, kError };

// Reads without buffering, so that what follows the newline stays in the descriptor for its next
// reader. A read interrupted by a signal is tried again.
ByteRead ReadByte(int fd, unsigned char* byte) {
    for (;;) {
        const ssize_t got = ::read(fd, byte, 1);
        if (got == 1) return ByteRead::kByte;
        if (got == 0) return ByteRead::kEnd;
        if (errno != EINTR) return ByteRead::kError;
    }
}

constexpr SecretKind kPassphraseKind = {"passphrase",
                                        "Passphrase: ", "--passphrase-file or --passphrase-fd"};

std::string TooLong(const SecretKind& kind) {
    return std::string("the ") + kind.noun + " is longer than " +
           std::to_string(kMaxPassphraseLength) + " bytes";
}

// Reads one line from a file or descriptor: up to the newline, which is
// consumed and dropped, or the end of input.
PassphraseStatus ReadLine(int fd, const std::string& what, const SecretKind& kind,
                          CPassphrase* passphrase, std::string* message) {
    SecretBytes* bytes = passphrase->Bytes();
    // Tells a last line without a newline from no input at all: "abc" and then the end gives a
    // secret of three bytes, while an empty file gives kCancelled. A lone newline is kOk with an
    // empty secret.
    bool readAny = false;
    for (;;) {
        unsigned char byte = 0;
        const ByteRead result = ReadByte(fd, &byte);
        if (result == ByteRead::kError) {
            *message = what + ": " + std::strerror(errno);
            return PassphraseStatus::kReadError;
        }
        if (result == ByteRead::kEnd) {
            if (readAny) return PassphraseStatus::kOk;
            *message = what + " holds no " + kind.noun;
            return PassphraseStatus::kCancelled;
        }
        readAny = true;
        if (byte == '\n') return PassphraseStatus::kOk;
        // Tested after the newline, so a line of exactly kMaxPassphraseLength bytes still passes
        // and only one more byte is refused.
        if (bytes->size() == kMaxPassphraseLength) {
            *message = TooLong(kind);
            return PassphraseStatus::kRefused;
        }
        bytes->push_back(byte);
    }
}

// Opens the secret file `path` for reading when it passes SecretFileRule: a
// regular file of the user's, not a link, that neither its group nor others
// may read or write. Opened without blocking, so that a FIFO named here is
// refused instead of waiting for a writer; the checks are made on the
// descriptor that is read.
PassphraseStatus OpenSecretFile(const std::string& path, agent::CDescriptor* file,
                                std::string* message) {
    // A file that is there but breaks the rule is kRefused; one that is missing or cannot be read
    // is kReadError. OpenChecked has filled in *message in these cases.
    switch (agent::OpenChecked(path, agent::SecretFileRule(), file, message)) {
        case agent::FileCheck::kOk:
            return PassphraseStatus::kOk;
        case agent::FileCheck::kUnsafe:
        case agent::FileCheck::kRefused:
            return PassphraseStatus::kRefused;
        case agent::FileCheck::kMissing:
        case agent::FileCheck::kUnreadable:
            break;
    }
    return PassphraseStatus::kReadError;
}

PassphraseStatus ReadFromFile(const std::string& path, const SecretKind& kind,
                              CPassphrase* passphrase, std::string* message) {
    agent::CDescriptor file;
    const PassphraseStatus opened = OpenSecretFile(path, &file, message);
    if (opened != PassphraseStatus::kOk) return opened;
    return ReadLine(file.Get(), path, kind, passphrase, message);
}

// One prompt at the terminal, with echo and the terminal's own handling of
// keys off, so that every key reaches this loop: the terminal's control
// characters are honoured here instead of by the terminal itself.
PassphraseStatus PromptOnce(CTerminal* terminal, const char* prompt, const SecretKind& kind,
                            CPassphrase* passphrase, std::string* message) {
    if (!terminal->BeginQuiet(message)) return PassphraseStatus::kReadError;
    // Set up only once BeginQuiet has succeeded; from here on every return gives the terminal back
    // its settings.
    const auto restore = MakeScopeExit([terminal] { terminal->EndQuiet(); });
    // Written after echo is off, so that a key typed in answer to the prompt is not shown.
    terminal->Write(prompt);

    SecretBytes* bytes = passphrase->Bytes();
    for (;;) {
        unsigned char byte = 0;
        const TerminalRead result = terminal->ReadByte(&byte, message);
        if (result == TerminalRead::kError) {
            terminal->Write("\n");
            return PassphraseStatus::kReadError;
        }
        // The end-of-input key cancels only at an empty prompt. Once something has been typed it
        // is ignored further down, so it neither ends the entry nor gets into the secret.
        if (result == TerminalRead::kEnd || terminal->Is(byte, TerminalKey::kInterrupt) ||
            terminal->Is(byte, TerminalKey::kQuit) ||
            (terminal->Is(byte, TerminalKey::kEndOfInput) && bytes->empty())) {
            terminal->Write("\n");
            *message = std::string("cancelled at the ") + kind.noun + " prompt";
            return PassphraseStatus::kCancelled;
        }
        // With the terminal's own key handling off, Enter may arrive as a carriage return, so both
        // count.
        if (byte == '\n' || byte == '\r') {
            terminal->Write("\n");
            return PassphraseStatus::kOk;
        }
        // Delete and backspace both erase, whatever key the terminal names. For "é", stored as C3
        // A9, the loop drops A9, whose top bits are 10, and the next line drops C3. For an ASCII
        // letter the loop does nothing.
        if (terminal->Is(byte, TerminalKey::kErase) || byte == 0x7F || byte == '\b') {
            // One character: a UTF-8 sequence goes with its lead byte.
            while (!bytes->empty() && (bytes->back() & 0xC0) == 0x80) bytes->pop_back();
            if (!bytes->empty()) bytes->pop_back();
            continue;
        }
        if (terminal->Is(byte, TerminalKey::kKill)) {
            Wipe(bytes);
            continue;
        }
        if (terminal->Is(byte, TerminalKey::kEndOfInput)) continue;
        // Comes after the editing keys and Enter, so a full entry can still be finished or
        // corrected; only a further byte is refused.
        if (bytes->size() == kMaxPassphraseLength) {
            terminal->Write("\n");
            *message = TooLong(kind);
            return PassphraseStatus::kRefused;
        }
        bytes->push_back(byte);
    }
}

PassphraseStatus ReadFromTerminal(PassphraseUse use, const SecretKind& kind,
                                  CPassphrase* passphrase, std::string* message) {
    CTerminal terminal;
    if (!terminal.IsOpen()) {
        *message =
            std::string("no terminal to ask for the ") + kind.noun + ": give " + kind.alternatives;
        return PassphraseStatus::kRefused;
    }
    // A new passphrase has its own fixed prompts, so `kind.prompt` serves only an existing secret.
    const char* first = use == PassphraseUse::kNew ? "New passphrase: " : kind.prompt;
    PassphraseStatus status = PromptOnce(&terminal, first, kind, passphrase, message);
    if (status != PassphraseStatus::kOk || use != PassphraseUse::kNew) return status;
    // Refused before the second prompt, so the user is not asked to repeat nothing. An existing
    // secret has returned above, and an empty one is accepted there.
    if (passphrase->Size() == 0) {
        *message = "an empty passphrase protects nothing";
        return PassphraseStatus::kRefused;
    }
    CPassphrase again;
    status = PromptOnce(&terminal, "Repeat the passphrase: ", kind, &again, message);
    if (status != PassphraseStatus::kOk) return status;
    // The first entry is still in `passphrase` at this point; ReadFromSource wipes it because the
    // status is not kOk.
    if (!passphrase->Equals(again)) {
        *message = "the two passphrases differ";
        return PassphraseStatus::kMismatch;
    }
    return PassphraseStatus::kOk;
}

}  // namespace

bool CPassphrase::Equals(const CPassphrase& other) const {
    // Equal sizes are established first, so memcmp cannot read past the shorter buffer.
    return bytes_.size() == other.bytes_.size() &&
           std::memcmp(bytes_.data(), other.bytes_.data(), bytes_.size()) == 0;
}

namespace {

// A file name wins over a descriptor, and the terminal is asked only when neither is given, that
// is with an empty `file` and a negative `descriptor`.
PassphraseStatus ReadFromSource(const PassphraseSource& source, PassphraseUse use,
                                const SecretKind& kind, CPassphrase* secret, std::string* message) {
    // The readers append to the buffer, so an earlier secret left here would become the start of
    // the new one.
    Wipe(secret->Bytes());
    PassphraseStatus status;
    if (!source.file.empty()) {
        status = ReadFromFile(source.file, kind, secret, message);
    } else if (source.descriptor >= 0) {
        const std::string what = source.descriptor == 0
                                     ? std::string("standard input")
                                     : "descriptor " + std::to_string(source.descriptor);
        status = ReadLine(source.descriptor, what, kind, secret, message);
    } else {
        status = ReadFromTerminal(use, kind, secret, message);
    }
    // A failure can come in the middle of a line; the part already read must not reach the caller.
    if (status != PassphraseStatus::kOk) Wipe(secret->Bytes());
    return status;
}

}  // namespace

PassphraseStatus ReadSecret(const PassphraseSource& source, const SecretKind& kind,
                            CPassphrase* secret, std::string* message) {
    // kExisting means one prompt without a repeat, and an empty secret is not refused here.
    return ReadFromSource(source, PassphraseUse::kExisting, kind, secret, message);
}

PassphraseStatus ReadPrivateFile(const std::string& path, size_t limit, SecretBytes* bytes,
                                 std::string* message) {
    Wipe(bytes);
    agent::CDescriptor file;
    const PassphraseStatus opened = OpenSecretFile(path, &file, message);
    if (opened != PassphraseStatus::kOk) return opened;
    unsigned char chunk[4096];
    for (;;) {
        const ssize_t got = ::read(file.Get(), chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            *message = path + ": " + std::strerror(errno);
            // *message is built first, while errno still holds the error of the read. The stack
            // buffer is cleared as well, since it may hold bytes of an earlier chunk.
            Wipe(bytes);
            SecureZeroMemory(chunk, sizeof chunk);
            return PassphraseStatus::kReadError;
        }
        if (got == 0) break;
        // Checked before the chunk is appended, so `bytes` never exceeds `limit`. With a limit of
        // 5000, a first chunk of 4096 is kept and a second of 905 is refused, as the sum is 5001;
        // 904 would just fit.
        if (bytes->size() + static_cast<size_t>(got) > limit) {
            *message = path + " is larger than " + std::to_string(limit) + " bytes";
            Wipe(bytes);
            SecureZeroMemory(chunk, sizeof chunk);
            return PassphraseStatus::kRefused;
        }
        bytes->insert(bytes->end(), chunk, chunk + got);
    }
    SecureZeroMemory(chunk, sizeof chunk);
    return PassphraseStatus::kOk;
}

PassphraseStatus ReadPassphrase(const PassphraseSource& source, PassphraseUse use,
                                CPassphrase* passphrase, std::string* message) {
    PassphraseStatus status = ReadFromSource(source, use, kPassphraseKind, passphrase, message);
    // The terminal path has already refused an empty new passphrase; this does the same for a file
    // or descriptor, where an empty first line is read as kOk.
    if (status == PassphraseStatus::kOk && use == PassphraseUse::kNew && passphrase->Size() == 0) {
        *message = "an empty passphrase protects nothing";
        status = PassphraseStatus::kRefused;
    }
    if (status != PassphraseStatus::kOk) Wipe(passphrase->Bytes());
    return status;
}

}  // namespace agent
