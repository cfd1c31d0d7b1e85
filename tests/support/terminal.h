// Running the built quivet on a terminal, as a user at one sees it.
#pragma once

#include <string>
#include <vector>

/// Bytes a terminal received, with when they came (seconds after the start).
struct TerminalChunk {
  double at;
  std::string bytes;
};

/// What one run on a terminal showed and returned.
struct TerminalRun {
  int status = -1;  // exit status, or -1 when the process did not exit normally
  int signal = 0;   // the signal that ended it, 0 when none did
  bool sent = false;  // the TerminalSignal was sent
  std::vector<TerminalChunk> chunks;
  std::string bytes() const;  // every chunk, in order
};

/// A signal sent to the program in the middle of its run, as a user at the
/// terminal sends one: once the screen (screen_of the bytes so far) holds
/// the text shown.
struct TerminalSignal {
  int sig = 0;  // 0: none
  std::string shown;
};

/// Runs quivet (through QUIVET_WRAPPER when set, as run_quivet does) in cwd
/// with standard output and error on a new pseudo-terminal of the given
/// width, standard input closed and TERM set to term (unset when empty);
/// sends it the signal of send once the screen shows send's text.
TerminalRun run_quivet_on_terminal(const std::vector<std::string>& args, const std::string& cwd,
                                   const std::string& term, unsigned columns = 80,
                                   const TerminalSignal& send = {});

/// The same for another program of this build.
TerminalRun run_on_terminal(const std::string& program, const std::vector<std::string>& args,
                            const std::string& cwd, const std::string& term, unsigned columns = 80,
                            const TerminalSignal& send = {});

/// What stays on a screen after bytes: "\r" goes back to the start of the
/// line, "\033[K" clears from the cursor to the end of the line, "\n" starts
/// the next line; other bytes are written over what is there. The lines
/// joined by "\n" (a screen that ends in a new line ends in "\n").
std::string screen_of(const std::string& bytes);
