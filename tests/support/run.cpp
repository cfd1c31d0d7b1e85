/*
 * Runs a program in a child process and collects its exit status, standard output and standard
 * error, with scratch folders and file helpers for the tests around it. The run functions all end
 * in run_setup, which makes the pipes, forks, reads both outputs until they close and only then
 * reaps the child. When the pipes or the fork fail, the result keeps its initial status of -1.
 */
#include "tests/support/run.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "cli/usage.h"

namespace {

// Does one read per call, so it blocks unless poll has just reported fd. An interrupted read
// leaves *open true and the caller polls again; end of file or another error clears it.
void drain(int fd, std::string* into, bool* open) {
  char buf[4096];
  const ssize_t n = read(fd, buf, sizeof buf);
  if (n > 0) {
    into->append(buf, static_cast<size_t>(n));
  } else if (n == 0 || errno != EINTR) {
    *open = false;
  }
}

// In the child: the standard descriptors and the user that setup asks for.
// Only async-signal-safe calls; 0, or -1 when one could not be had.
int child_setup(const RunSetup& setup, int in_fd, int out_fd, int err_fd) {
  const int flags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC;
  // Opened before the change of user and of folder, so the file is created with the caller's
  // rights and a relative path counts from the caller's folder.
  const int out = setup.out_path.empty() ? out_fd : open(setup.out_path.c_str(), flags, 0666);
  if (out < 0 || dup2(in_fd, 0) < 0 || dup2(out, 1) < 0 || dup2(err_fd, 2) < 0) return -1;
  // Has to follow the dup2 calls, which would open the descriptor again.
  if (setup.closed_fd >= 0) close(setup.closed_fd);
  // The user id goes last: once it is given up, the process may no longer change its groups.
  if (setup.as_nobody && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) {
    return -1;
  }
  return 0;
}

RunResult run_setup(const RunSetup& setup, const std::string& program,
                    const std::vector<std::string>& args, const std::string& cwd) {
  RunResult r;
  int out_pipe[2];
  int err_pipe[2];
  int in_pipe[2] = {-1, -1};
  if (pipe2(out_pipe, O_CLOEXEC) != 0) return r;
  if (pipe2(err_pipe, O_CLOEXEC) != 0) {
    close(out_pipe[0]);
    close(out_pipe[1]);
    return r;
  }
  if (!setup.in_data.empty() && pipe2(in_pipe, O_CLOEXEC) == 0) {
    // No reader exists yet, so the data must fit in the pipe's buffer or this write would block
    // for ever. On a short write in_pipe[0] becomes -1 and the child exits with 126.
    if (write(in_pipe[1], setup.in_data.data(), setup.in_data.size()) !=
        static_cast<ssize_t>(setup.in_data.size())) {
      close(in_pipe[0]);
      in_pipe[0] = -1;
    }
    // Closed before the fork, so that no process holds the write end and the program sees end of
    // file after the data.
    close(in_pipe[1]);
  }
  // Built before the fork because allocating memory is not async-signal-safe in the child. The
  // pointers borrow from program and args.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  const pid_t pid = fork();
  if (pid == 0) {
    const int in_fd = setup.in_data.empty() ? open("/dev/null", O_RDONLY | O_CLOEXEC) : in_pipe[0];
    // Status 126 means the streams or the user could not be set up, 127 that the folder or the
    // program could not be entered or run. _exit keeps the child from flushing stdio buffers
    // copied from the test.
    if (in_fd < 0 || child_setup(setup, in_fd, out_pipe[1], err_pipe[1]) != 0) _exit(126);
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
    execvp(program.c_str(), argv.data());
    _exit(127);
  }
  if (in_pipe[0] >= 0) close(in_pipe[0]);
  // While the parent held these write ends, its reads would never reach end of file.
  close(out_pipe[1]);
  close(err_pipe[1]);
  bool out_open = true;
  bool err_open = true;
  // Both pipes are read in turn as they fill; reading one to its end first could leave the program
  // blocked on the other.
  while (pid > 0 && (out_open || err_open)) {
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    // poll skips a negative descriptor and sets its revents to 0.
    if (!out_open) fds[0].fd = -1;
    if (!err_open) fds[1].fd = -1;
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // Any event counts, not just POLLIN: a hang-up without data must reach drain too, whose read
    // then returns 0.
    if (fds[0].revents != 0) drain(out_pipe[0], &r.out, &out_open);
    if (fds[1].revents != 0) drain(err_pipe[0], &r.err, &err_open);
  }
  close(out_pipe[0]);
  close(err_pipe[0]);
  int wstatus = 0;
  if (pid > 0 && waitpid(pid, &wstatus, 0) == pid && WIFEXITED(wstatus)) {
    r.status = WEXITSTATUS(wstatus);
  }
  return r;
}

}  // namespace

RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const std::string& cwd) {
  return run_setup(RunSetup{}, program, args, cwd);
}

RunResult run_program_setup(const RunSetup& setup, const std::string& program,
                            const std::vector<std::string>& args, const std::string& cwd) {
  return run_setup(setup, program, args, cwd);
}

RunResult run_quivet_setup(const RunSetup& setup, const std::vector<std::string>& args,
                           const std::string& cwd) {
  std::vector<std::string> command;
  const bool bare = setup.as_nobody || setup.closed_fd >= 0;
  const char* wrapper = bare ? nullptr : std::getenv("QUIVET_WRAPPER");
  if (wrapper != nullptr) {
    // Splits at white space only, without shell quoting. A blank value leaves command empty and
    // the binary runs directly.
    std::istringstream words(wrapper);
    for (std::string w; words >> w;) command.push_back(w);
  }
  if (command.empty()) return run_setup(setup, QUIVET_BIN, args, cwd);
  command.push_back(QUIVET_BIN);
  command.insert(command.end(), args.begin(), args.end());
  // With the wrapper "valgrind --error-exitcode=99" and the argument "ls", command[0] is valgrind
  // and the rest is the option, the binary and "ls".
  return run_setup(setup, command[0], std::vector<std::string>(command.begin() + 1, command.end()),
                   cwd);
}

RunResult run_quivet(const std::vector<std::string>& args, const std::string& cwd) {
  return run_quivet_setup(RunSetup{}, args, cwd);
}

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/quivet-XXXXXX";
  // mkdtemp fills in the X characters in place. On failure path_ stays empty, and the destructor
  // then removes nothing.
  if (mkdtemp(tmpl.data()) != nullptr) path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

std::vector<uint8_t> read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_bytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

bool file_exists(const std::string& path) {
  // stat follows links, so a dangling link counts as missing, while a folder counts as existing.
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

std::string usage_text() { return USAGE_TEXT; }
