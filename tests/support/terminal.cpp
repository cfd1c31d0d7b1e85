/*
 * Runs a program on a pseudo-terminal and works out from its output what the screen would show.
 * The parent keeps the master side and stores what each read returns with its time, while the
 * child has the slave as output and error. After each read the screen is rebuilt from all bytes so
 * far to decide whether the requested signal is due. The child is reaped only once reading has
 * ended, so its pid stays valid for that signal.
 */
#include "tests/support/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <sstream>

extern char** environ;

namespace {

// The environment of the run: this one's, with TERM as asked.
std::vector<std::string> environment_with_term(const std::string& term) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    // An inherited TERM is dropped even when term is empty, which is how it comes to be unset.
    if (std::string(*e).rfind("TERM=", 0) != 0) env.emplace_back(*e);
  }
  if (!term.empty()) env.push_back("TERM=" + term);
  return env;
}

// The pointers borrow from texts, which must stay alive and unchanged until the exec.
std::vector<char*> pointers_to(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (std::string& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

std::string TerminalRun::bytes() const {
  std::string all;
  for (const TerminalChunk& c : chunks) all += c.bytes;
  return all;
}

TerminalRun run_quivet_on_terminal(const std::vector<std::string>& args, const std::string& cwd,
                                   const std::string& term, unsigned columns,
                                   const TerminalSignal& send) {
  return run_on_terminal(QUIVET_BIN, args, cwd, term, columns, send);
}

TerminalRun run_on_terminal(const std::string& program, const std::vector<std::string>& args,
                            const std::string& cwd, const std::string& term, unsigned columns,
                            const TerminalSignal& send) {
  TerminalRun r;
  std::vector<std::string> command;
  if (const char* wrapper = std::getenv("QUIVET_WRAPPER")) {
    // The wrapper is split at white space only, quotes having no meaning: "a -b" puts two words
    // before the program.
    std::istringstream words(wrapper);
    for (std::string w; words >> w;) command.push_back(w);
  }
  command.push_back(program);
  command.insert(command.end(), args.begin(), args.end());
  std::vector<std::string> env = environment_with_term(term);
  std::vector<char*> argv = pointers_to(command);
  std::vector<char*> envp = pointers_to(env);

  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0) return r;
  char slave[128] = {};
  if (grantpt(master) != 0 || unlockpt(master) != 0 || ptsname_r(master, slave, sizeof slave) != 0) {
    close(master);
    return r;
  }
  // The size is set before the fork, so the program finds its width from the start.
  winsize ws{};
  ws.ws_row = 24;
  ws.ws_col = static_cast<unsigned short>(columns);
  ioctl(master, TIOCSWINSZ, &ws);

  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    // A new session has no controlling terminal, so the slave opened next, without O_NOCTTY,
    // becomes it.
    setsid();
    const int fd = open(slave, O_RDWR);
    const int in = open("/dev/null", O_RDONLY);
    if (fd < 0 || in < 0 || dup2(in, 0) < 0 || dup2(fd, 1) < 0 || dup2(fd, 2) < 0) _exit(126);
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
    execvpe(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  // The terminal reads as long as the program (or anything it started)
  // holds it open; after the last close a read fails with EIO.
  while (pid > 0) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    char buf[4096];
    const ssize_t n = read(master, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    const std::chrono::duration<double> at = std::chrono::steady_clock::now() - start;
    r.chunks.push_back({at.count(), std::string(buf, static_cast<size_t>(n))});
    // Searching the whole screen finds a text split over two reads, and leaves out one already
    // overwritten. Once sent is true no second signal goes out.
    if (send.sig != 0 && !r.sent && screen_of(r.bytes()).find(send.shown) != std::string::npos) {
      r.sent = kill(pid, send.sig) == 0;
    }
  }
  close(master);
  int wstatus = 0;
  if (pid > 0 && waitpid(pid, &wstatus, 0) == pid) {
    if (WIFEXITED(wstatus)) r.status = WEXITSTATUS(wstatus);
    if (WIFSIGNALED(wstatus)) r.signal = WTERMSIG(wstatus);
  }
  return r;
}

// Keeps a cursor over a growing list of rows: "abc\rX" gives "Xbc", and "abc\r\033[KX" gives "X".
std::string screen_of(const std::string& bytes) {
  std::vector<std::string> rows(1);
  size_t row = 0;
  size_t col = 0;
  for (size_t i = 0; i < bytes.size(); ++i) {
    const char ch = bytes[i];
    if (ch == '\r') {
      col = 0;
    } else if (ch == '\n') {
      // The column stays, as for a bare line feed: "ab\nc" puts c in the third column. A terminal
      // that sends "\r\n" returns it first.
      if (++row == rows.size()) rows.emplace_back();
    } else if (bytes.compare(i, 3, "\033[K") == 0) {
      if (col < rows[row].size()) rows[row].resize(col);
      // The loop's own step passes the third byte of the sequence.
      i += 2;
    } else {
      std::string& line = rows[row];
      // The cursor may stand past the end of a short row; the gap becomes spaces.
      if (line.size() < col) line.resize(col, ' ');
      if (col < line.size()) {
        line[col] = ch;
      } else {
        line.push_back(ch);
      }
      ++col;
    }
  }
  std::string screen;
  for (size_t k = 0; k < rows.size(); ++k) {
    if (k != 0) screen += '\n';
    screen += rows[k];
  }
  return screen;
}
