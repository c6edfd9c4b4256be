#include "platform/keyboard.h"

#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {

constexpr unsigned char escapeByte = 0x1B;

bool onTerminal;
termios savedMode;
std::atomic<bool> terminalChanged;  // read by the signal handlers
volatile sig_atomic_t quitRequested;
bool inputEnded;
bool handlersInstalled;

// Where the bytes of a key stand: plain keys, or inside the sequence of a function key.
enum class Sequence { none, afterEscape, controlSequence, singleShift };
Sequence sequence;

void restoreTerminal() {
  // Async-signal-safe: the handlers below call it too. Unread input is dropped, so that keys typed
  // during the run do not reach the shell.
  if (terminalChanged.exchange(false)) tcsetattr(STDIN_FILENO, TCSAFLUSH, &savedMode);
}

void applyKeyMode() {
  termios mode = savedMode;
  mode.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  mode.c_cc[VMIN] = 0;  // reads return at once with what has arrived
  mode.c_cc[VTIME] = 0;
  if (tcsetattr(STDIN_FILENO, TCSANOW, &mode) == 0) terminalChanged.store(true);
}

void endBySignal(int signalNumber) {
  restoreTerminal();
  signal(signalNumber, SIG_DFL);
  raise(signalNumber);
}

// An interrupt or termination request takes the ESC way out; a second one, while that is under way,
// ends the process at once.
void requestQuit(int signalNumber) {
  if (quitRequested) {
    endBySignal(signalNumber);
    return;
  }
  quitRequested = 1;
}

void suspend(int) {
  restoreTerminal();
  signal(SIGTSTP, SIG_DFL);
  raise(SIGTSTP);
}

void resume(int) {
  if (onTerminal) applyKeyMode();
  signal(SIGTSTP, suspend);
}

void installHandlers() {
  if (handlersInstalled) return;
  handlersInstalled = true;
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  action.sa_handler = requestQuit;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  action.sa_handler = endBySignal;
  sigaction(SIGHUP, &action, nullptr);
  sigaction(SIGQUIT, &action, nullptr);
  if (onTerminal) {
    action.sa_handler = suspend;
    sigaction(SIGTSTP, &action, nullptr);
    action.sa_handler = resume;
    sigaction(SIGCONT, &action, nullptr);
  }
  std::atexit(restoreTerminal);
}

// Takes one input byte; true when it completes an ESC key press or is one of alsoKeys. An ESC
// followed at once by '[', 'O' or a printable byte starts the sequence of another key (arrows,
// function keys, Alt combinations).
bool takeByte(unsigned char byte, const char* alsoKeys) {
  switch (sequence) {
    case Sequence::none:
      if (byte == escapeByte) {
        sequence = Sequence::afterEscape;
        return false;
      }
      return byte != 0 && alsoKeys != nullptr && std::strchr(alsoKeys, byte) != nullptr;
    case Sequence::afterEscape:
      if (byte == '[') {
        sequence = Sequence::controlSequence;
      } else if (byte == 'O') {
        sequence = Sequence::singleShift;
      } else if (byte >= 0x20 && byte < 0x7F) {
        sequence = Sequence::none;
      } else {
        sequence = byte == escapeByte ? Sequence::afterEscape : Sequence::none;
        return true;  // the ESC before stood alone
      }
      return false;
    case Sequence::controlSequence:
      // Parameter and intermediate bytes, then one final byte.
      if (byte == escapeByte) {
        sequence = Sequence::afterEscape;
      } else if (byte >= 0x40 && byte <= 0x7E) {
        sequence = Sequence::none;
      }
      return false;
    case Sequence::singleShift:
      sequence = byte == escapeByte ? Sequence::afterEscape : Sequence::none;
      return false;
  }
  return false;
}

}  // namespace

void beginKeyboard() {
  onTerminal = isatty(STDIN_FILENO) == 1;
  // The handlers first: a signal that comes just after the mode changed must find them there to
  // put the terminal back.
  installHandlers();
  if (onTerminal && tcgetattr(STDIN_FILENO, &savedMode) == 0) applyKeyMode();
}

void endKeyboard() { restoreTerminal(); }

void discardTypedKeys() {
  if (!onTerminal) return;
  tcflush(STDIN_FILENO, TCIFLUSH);
  sequence = Sequence::none;
}

bool escapeDown(const char* alsoKeys) {
  bool pressed = false;
  // Bounded, so that a stream of input cannot hold the caller.
  for (int batch = 0; batch < 16 && !inputEnded; ++batch) {
    pollfd input{STDIN_FILENO, POLLIN, 0};
    if (poll(&input, 1, 0) <= 0 || (input.revents & (POLLIN | POLLHUP)) == 0) break;
    unsigned char bytes[64];
    const ssize_t count = read(STDIN_FILENO, bytes, sizeof bytes);
    if (count == 0 && !onTerminal) inputEnded = true;  // end of input changes nothing
    if (count <= 0) break;
    for (ssize_t i = 0; i < count; ++i) pressed = takeByte(bytes[i], alsoKeys) || pressed;
  }
  // The bytes of a key's sequence arrive together; an ESC with nothing after it stood alone.
  if (sequence == Sequence::afterEscape) {
    sequence = Sequence::none;
    pressed = true;
  }
  return pressed || quitRequested != 0;
}
