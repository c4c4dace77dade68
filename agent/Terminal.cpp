// The POSIX side of Terminal.h: the controlling terminal and its termios
// settings.
#include "agent/Terminal.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "agent/FileChecks.h"

namespace agent {

// `saved` holds the settings read at opening. The quiet mode is derived from them, EndQuiet
// restores them and Is looks up the key characters in them; `quiet` tells whether there is
// anything to restore.
struct CTerminal::CState {
    CDescriptor tty;
    termios saved{};
    bool quiet = false;
};

CTerminal::CTerminal() : state_(std::make_unique<CState>()) {
    state_->tty.Reset(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
    // A terminal whose settings cannot be read is closed again, so IsOpen is false and nobody can
    // later "restore" settings that were never read.
    if (state_->tty && ::tcgetattr(state_->tty.Get(), &state_->saved) != 0) state_->tty.Reset();
}

CTerminal::~CTerminal() { EndQuiet(); }

bool CTerminal::IsOpen() const { return static_cast<bool>(state_->tty); }

bool CTerminal::BeginQuiet(std::string* message) {
    termios quiet = state_->saved;
    // Without ICANON each byte arrives at once instead of after Enter; without ISIG the interrupt
    // and quit keys arrive as bytes instead of raising signals.
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    quiet.c_iflag &= ~static_cast<tcflag_t>(IXON);
    // A read blocks until one byte is there, with no timeout, so ReadByte can take a count of 0 as
    // the end of input.
    quiet.c_cc[VMIN] = 1;
    quiet.c_cc[VTIME] = 0;
    if (::tcsetattr(state_->tty.Get(), TCSANOW, &quiet) != 0) {
        *message = std::string("cannot turn off echo on the terminal: ") + std::strerror(errno);
        return false;
    }
    state_->quiet = true;
    return true;
}

void CTerminal::EndQuiet() {
    // Makes a second call do nothing, as when the destructor follows an explicit EndQuiet.
    if (!state_->quiet) return;
    (void)::tcsetattr(state_->tty.Get(), TCSANOW, &state_->saved);
    state_->quiet = false;
}

TerminalRead CTerminal::ReadByte(unsigned char* byte, std::string* message) {
    for (;;) {
        const ssize_t got = ::read(state_->tty.Get(), byte, 1);
        if (got == 1) return TerminalRead::kByte;
        if (got == 0) return TerminalRead::kEnd;
        // A signal handler can interrupt the read before a byte arrives; that is no error, so the
        // loop reads again.
        if (errno != EINTR) {
            *message = std::string("cannot read the terminal: ") + std::strerror(errno);
            return TerminalRead::kError;
        }
    }
}

void CTerminal::Write(const char* text) {
    size_t done = 0;
    const size_t length = std::strlen(text);
    // write may take only part of the text, so the loop goes on from the first byte not yet
    // written.
    while (done < length) {
        const ssize_t written = ::write(state_->tty.Get(), text + done, length - done);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        done += static_cast<size_t>(written);
    }
}

bool CTerminal::Is(unsigned char byte, TerminalKey key) const {
    int slot = VINTR;
    switch (key) {
        case TerminalKey::kInterrupt:
            slot = VINTR;
            break;
        case TerminalKey::kQuit:
            slot = VQUIT;
            break;
        case TerminalKey::kEndOfInput:
            slot = VEOF;
            break;
        case TerminalKey::kErase:
            slot = VERASE;
            break;
        case TerminalKey::kKill:
            slot = VKILL;
            break;
    }
    // A slot set to _POSIX_VDISABLE means the user has switched that key off. Without this test, a
    // typed byte that happens to equal that value would pass for the key.
    return state_->saved.c_cc[slot] != _POSIX_VDISABLE && byte == state_->saved.c_cc[slot];
}

}  // namespace agent
