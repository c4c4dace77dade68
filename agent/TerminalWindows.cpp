// The Windows side of Terminal.h: the console, in a mode without echo,
// line editing or Ctrl-C handling while the prompt reads.
#include <cstring>

#include "agent/Terminal.h"
#include "platform/Types.h"
#include "platform/UniqueHandle.h"

namespace agent {

// Input and output are separate handles. Only the input decides whether the terminal counts as
// open, and `saved` is the input's mode.
struct CTerminal::CState {
    CHandle input;
    CHandle output;
    DWORD saved = 0;
    bool quiet = false;
};

CTerminal::CTerminal() : state_(std::make_unique<CState>()) {
    // The console itself, not standard input or output, which may be files.
    state_->input.Reset(CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                    nullptr));
    state_->output.Reset(CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                     nullptr));
    // Without the original mode there is nothing to derive the quiet mode from or to restore, so
    // the input is given up and IsOpen turns false.
    if (state_->input && !GetConsoleMode(state_->input.Get(), &state_->saved)) {
        state_->input.Reset();
    }
}

CTerminal::~CTerminal() { EndQuiet(); }

bool CTerminal::IsOpen() const { return static_cast<bool>(state_->input); }

bool CTerminal::BeginQuiet(std::string* message) {
    // Only three bits are cleared and the rest of the user's mode is kept. Without line input a
    // read returns as soon as a character is there, and without processed input Ctrl-C arrives as
    // byte 0x03 instead of going to the control handler.
    const DWORD quiet = state_->saved & ~static_cast<DWORD>(ENABLE_ECHO_INPUT | ENABLE_LINE_INPUT |
                                                            ENABLE_PROCESSED_INPUT);
    if (!SetConsoleMode(state_->input.Get(), quiet)) {
        *message =
            "cannot turn off echo on the console (error " + std::to_string(GetLastError()) + ")";
        return false;
    }
    // Set only once the mode has changed, so after a failure EndQuiet leaves the console alone.
    state_->quiet = true;
    return true;
}

void CTerminal::EndQuiet() {
    // The destructor calls this too; the flag keeps the mode from being written back twice.
    if (!state_->quiet) return;
    (void)SetConsoleMode(state_->input.Get(), state_->saved);
    state_->quiet = false;
}

TerminalRead CTerminal::ReadByte(unsigned char* byte, std::string* message) {
    DWORD got = 0;
    if (!ReadConsoleA(state_->input.Get(), byte, 1, &got, nullptr)) {
        *message = "cannot read the console (error " + std::to_string(GetLastError()) + ")";
        return TerminalRead::kError;
    }
    // A read that succeeds but delivers nothing counts as the end of input, not as an error.
    return got == 1 ? TerminalRead::kByte : TerminalRead::kEnd;
}

void CTerminal::Write(const char* text) {
    // The constructor may have got the input but no output; the prompt is then skipped and reading
    // still works.
    if (!state_->output) return;
    DWORD written = 0;
    (void)WriteConsoleA(state_->output.Get(), text, static_cast<DWORD>(std::strlen(text)), &written,
                        nullptr);
}

// The console has no settings that name these keys, so the codes are fixed. A Ctrl-letter is the
// letter's place in the alphabet: C is 3 (0x03), Z is 26 (0x1A).
bool CTerminal::Is(unsigned char byte, TerminalKey key) const {
    switch (key) {
        case TerminalKey::kInterrupt:
            return byte == 0x03;  // Ctrl-C
        case TerminalKey::kQuit:
            return false;  // Ctrl-Break is no character
        case TerminalKey::kEndOfInput:
            return byte == 0x1A;  // Ctrl-Z
        case TerminalKey::kErase:
            return byte == 0x08;  // Backspace
        case TerminalKey::kKill:
            return byte == 0x1B;  // Escape
    }
    // Reached only with a value outside the enumeration, since each key returns above.
    return false;
}

}  // namespace agent
