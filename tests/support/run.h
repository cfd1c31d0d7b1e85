// Running the built quivet as a user does, in a scratch folder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

/// What one run printed and returned.
struct RunResult {
  int status = -1;  // exit status, or -1 when the process did not exit normally
  std::string out;
  std::string err;
};

/// Runs program (a path, or a name looked up in PATH) with args in folder cwd
/// (empty: the current one), stdin closed.
RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const std::string& cwd = "");
/// Runs the quivet binary of this build; when QUIVET_WRAPPER is set (for
/// example to "valgrind --error-exitcode=99"), through that command line.
RunResult run_quivet(const std::vector<std::string>& args, const std::string& cwd = "");

/// How a run's standard streams and user differ from run_program's.
struct RunSetup {
  int closed_fd = -1;      // 0, 1 or 2: that descriptor is closed in the program
  std::string out_path;    // standard output goes to this file instead of a pipe
  std::string in_data;     // standard input is a pipe holding these bytes (< 64 KiB)
  bool as_nobody = false;  // runs with the ids of nobody (65534); the caller is root
};

/// run_quivet with the streams and user of setup. A run as nobody, or with a
/// closed descriptor, bypasses QUIVET_WRAPPER: nobody may not create its log
/// files, and its log file would take the closed descriptor's number.
RunResult run_quivet_setup(const RunSetup& setup, const std::vector<std::string>& args,
                           const std::string& cwd = "");

/// run_program with the streams and user of setup (no QUIVET_WRAPPER).
RunResult run_program_setup(const RunSetup& setup, const std::string& program,
                            const std::vector<std::string>& args, const std::string& cwd = "");

/// A fresh folder under TMPDIR, removed with everything in it at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

/// Whole-file helpers for test fixtures; read_bytes of a missing file is empty.
std::vector<uint8_t> read_bytes(const std::string& path);
void write_bytes(const std::string& path, const std::vector<uint8_t>& bytes);
bool file_exists(const std::string& path);

/// The usage text, for comparing output.
std::string usage_text();
