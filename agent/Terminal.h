// CTerminal: the terminal a passphrase is typed at, for agent/Passphrase.cpp.
// Opened for the life of the object; between BeginQuiet and EndQuiet (or the
// end of the object) it shows nothing typed and hands on every key, the
// editing and interrupting ones included, so that the prompt honours them
// itself. One side per platform:
// - Terminal.cpp: the process's controlling terminal (/dev/tty), so that
//   standard input and output stay free for data; its settings (termios) say
//   which characters erase, kill, interrupt, quit and end the input.
// - TerminalWindows.cpp: the console (CONIN$ and CONOUT$), in a mode without
//   echo, line editing or Ctrl-C handling; Backspace erases, Escape kills
//   the line, Ctrl-C interrupts and Ctrl-Z ends the input.
#pragma once

#include <memory>
#include <string>

namespace agent {

enum class TerminalKey { kInterrupt, kQuit, kEndOfInput, kErase, kKill };

enum class TerminalRead { kByte, kEnd, kError };

class CTerminal {
  public:
    CTerminal();
    // Puts the terminal's settings back when they were changed.
    ~CTerminal();
    CTerminal(const CTerminal&) = delete;
    CTerminal& operator=(const CTerminal&) = delete;

    // False when the process has no terminal to ask at.
    bool IsOpen() const;
    // Turns echo and the terminal's own handling of keys off. False with a
    // reason in *message.
    bool BeginQuiet(std::string* message);
    // Puts the settings back as they were before BeginQuiet.
    void EndQuiet();
    // One byte typed; kError with a reason in *message.
    TerminalRead ReadByte(unsigned char* byte, std::string* message);
    // Shows `text`; a prompt that cannot be shown does not stop the reading.
    void Write(const char* text);
    // Whether `byte` is the terminal's `key`.
    bool Is(unsigned char byte, TerminalKey key) const;

  private:
    struct CState;
    std::unique_ptr<CState> state_;
};

}  // namespace agent
