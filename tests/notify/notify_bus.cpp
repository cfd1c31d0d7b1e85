#include "tests/notify/notify_bus.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <fstream>

namespace {

// The bus gets this long for each byte of its address, the service about this long in total.
constexpr int START_WAIT_MS = 5000;

void sleep_ms(long ms) {
  timespec t{ms / 1000, (ms % 1000) * 1000000};
  nanosleep(&t, nullptr);
}

// The daemon's configuration: a session bus on one socket, open to its user.
std::string bus_config(const std::string& dir) {
  return "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
         " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
         "<busconfig>\n"
         "  <type>session</type>\n"
         "  <listen>unix:path=" + dir + "/bus</listen>\n"
         "  <auth>EXTERNAL</auth>\n"
         "  <policy context=\"default\">\n"
         "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
         "    <allow eavesdrop=\"true\"/>\n"
         "    <allow own=\"*\"/>\n"
         "  </policy>\n"
         "</busconfig>\n";
}

// Undoes the record's escapes: backslash t gives a tab, backslash n a newline, and any other
// escaped character itself, so a doubled backslash gives one. A lone backslash at the end stays.
std::string unescaped(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size()) {
      const char c = s[++i];
      out += c == 't' ? '\t' : c == 'n' ? '\n' : c;
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace

pid_t spawn_child(const std::vector<std::string>& argv, int out_fd, int err_fd) {
  std::vector<std::string> args = argv;
  std::vector<char*> cargv;
  for (std::string& a : args) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    // Dies with the test, and not later than it when it died already.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    const int null_fd = open("/dev/null", O_RDWR);
    dup2(null_fd, 0);
    // The copies made by dup2 lose close-on-exec, so the program keeps these descriptors while the
    // originals opened with O_CLOEXEC close at the exec.
    dup2(out_fd >= 0 ? out_fd : null_fd, 1);
    if (err_fd >= 0) dup2(err_fd, 2);
    execvp(cargv[0], cargv.data());
    _exit(127);
  }
  return pid;
}

void stop_child(pid_t pid) {
  // A pid of -1 must not reach kill, which would signal every process it may.
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
}

SessionBus::SessionBus(const std::string& dir) {
  const std::string config = dir + "/session.conf";
  std::ofstream(config) << bus_config(dir);
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  // Its complaints (as root, about the descriptor limit) go to a log beside it.
  const int log = open((dir + "/bus.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  // --print-address writes to the descriptor named: standard output here.
  pid_ = spawn_child({"dbus-daemon", "--config-file=" + config, "--nofork", "--nosyslog",
                      "--print-address=1"},
                     fds[1], log);
  // With the parent's write end closed, a daemon that exits early gives end of file at once
  // instead of a full wait.
  close(fds[1]);
  if (log >= 0) close(log);
  std::string line;
  pollfd p{fds[0], POLLIN, 0};
  char c = 0;
  while (poll(&p, 1, START_WAIT_MS) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') line += c;
  close(fds[0]);
  // Only a complete line counts; a partial address leaves address_ empty.
  if (c == '\n') address_ = line;
}

SessionBus::~SessionBus() { stop_child(pid_); }

FakeNotifyd::FakeNotifyd(const std::string& address, const std::string& record,
                         const std::vector<std::string>& flags)
    : record_(record) {
  std::vector<std::string> argv = {FAKE_NOTIFYD_BIN, address, record};
  argv.insert(argv.end(), flags.begin(), flags.end());
  pid_ = spawn_child(argv, -1);
  if (pid_ < 0) return;
  // A record left by an earlier service may already begin with "ready", so callers remove it
  // before starting another.
  for (int waited = 0; waited < START_WAIT_MS; waited += 10) {
    std::ifstream in(record_);
    std::string first;
    if (std::getline(in, first) && first == "ready") {
      ready_ = true;
      return;
    }
    int wstatus = 0;
    if (waitpid(pid_, &wstatus, WNOHANG) == pid_) {
      // waitpid has reaped the child, so the destructor must not signal a pid that may be reused.
      pid_ = -1;
      return;
    }
    sleep_ms(10);
  }
}

FakeNotifyd::~FakeNotifyd() { stop_child(pid_); }

std::vector<ServiceCall> FakeNotifyd::calls() const {
  std::vector<ServiceCall> out;
  std::ifstream in(record_);
  std::string line;
  std::getline(in, line);  // "ready"
  while (std::getline(in, line)) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
      const size_t tab = line.find('\t', start);
      // Splitting comes before unescaping, so an escaped tab stays inside its field. For the last
      // field the oversized length is cut at the line's end.
      fields.push_back(unescaped(line.substr(start, tab - start)));
      if (tab == std::string::npos) break;
      start = tab + 1;
    }
    ServiceCall call;
    call.member = fields[0];
    // The member and a Notify call's eight arguments; for any other count only the member is kept.
    if (fields.size() == 9) {
      call.app = fields[1];
      call.replaces = fields[2];
      call.icon = fields[3];
      call.summary = fields[4];
      call.body = fields[5];
      call.actions = fields[6];
      call.urgency = fields[7];
      call.timeout = fields[8];
    }
    out.push_back(call);
  }
  return out;
}

std::vector<ServiceCall> FakeNotifyd::notifications() const {
  std::vector<ServiceCall> out;
  for (const ServiceCall& c : calls()) {
    if (c.member == "Notify") out.push_back(c);
  }
  return out;
}

bool FakeNotifyd::wait_for_calls(size_t n, int ms) const {
  // Counts sleeps, not elapsed time, and checks before giving up: with ms 0 the record is still
  // read once.
  for (int waited = 0;; waited += 10) {
    if (calls().size() >= n) return true;
    if (waited >= ms) return false;
    sleep_ms(10);
  }
}
