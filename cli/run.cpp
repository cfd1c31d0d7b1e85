#include "cli/run.h"

#include <cstdio>
#include <cstring>

#include "backend/bridge.h"
#include "backend/image.h"
#include "backend/std_streams.h"
#include "cli/commands/diagnostics.h"
#include "cli/commands/ftv2.h"
#include "cli/commands/raw.h"
#include "cli/options.h"
#include "cli/std_streams.h"
#include "cli/usage.h"

namespace {

// What a command may do to the medium it opens.
enum MediumUse {
  MEDIUM_READS,    // only reads it
  MEDIUM_CHANGES,  // may change it
  MEDIUM_CREATES,  // may change it, and may bring a missing image file into being
};

// A command: its word, how many operands it takes, what runs it and what it
// may do to the medium.
struct Command {
  const char* word;
  int min_operands;
  int max_operands;
  int (*run)(Backend* b, char* const* ops, int n);
  MediumUse medium;
};

// Operands beyond n are never read; optional ones arrive as null.
const char* operand(char* const* ops, int n, int i) { return i < n ? ops[i] : nullptr; }

int run_bridge_info(Backend* b, char* const*, int) { return cli_bridge_info(b); }
int run_status(Backend* b, char* const*, int) { return cli_status(b); }
int run_reset(Backend* b, char* const*, int) { return cli_reset(b); }
int run_info(Backend* b, char* const*, int) { return cmd_info(b); }
int run_ls(Backend* b, char* const* ops, int n) { return cmd_ls(b, n > 0 ? ops[0] : "/"); }
int run_get(Backend* b, char* const* ops, int n) { return cmd_get(b, ops[0], operand(ops, n, 1)); }
int run_put(Backend* b, char* const* ops, int) { return cmd_put(b, ops[0], ops[1]); }
int run_rm(Backend* b, char* const* ops, int) { return cmd_modify(b, "rm", ops[0]); }
int run_mkdir(Backend* b, char* const* ops, int) { return cmd_modify(b, "mkdir", ops[0]); }
int run_rmdir(Backend* b, char* const* ops, int) { return cmd_modify(b, "rmdir", ops[0]); }
int run_verify(Backend* b, char* const*, int) { return cmd_verify(b); }
int run_format(Backend* b, char* const* ops, int) { return cmd_format(b, ops[0]); }
int run_raw_read(Backend* b, char* const* ops, int n) {
  return cmd_raw_read(b, ops[0], operand(ops, n, 1));
}
int run_raw_write(Backend* b, char* const* ops, int) { return cmd_raw_write(b, ops[0]); }

constexpr Command COMMANDS[] = {
    {"bridge-info", 0, 0, run_bridge_info, MEDIUM_READS},
    {"status", 0, 0, run_status, MEDIUM_READS},
    {"reset", 0, 0, run_reset, MEDIUM_READS},
    {"info", 0, 0, run_info, MEDIUM_READS},
    {"ls", 0, 1, run_ls, MEDIUM_READS},
    {"get", 1, 2, run_get, MEDIUM_READS},
    {"put", 2, 2, run_put, MEDIUM_CHANGES},
    {"rm", 1, 1, run_rm, MEDIUM_CHANGES},
    {"mkdir", 1, 1, run_mkdir, MEDIUM_CHANGES},
    {"rmdir", 1, 1, run_rmdir, MEDIUM_CHANGES},
    {"verify", 0, 0, run_verify, MEDIUM_READS},
    {"format", 1, 1, run_format, MEDIUM_CREATES},
    {"raw-read", 1, 2, run_raw_read, MEDIUM_READS},
    {"raw-write", 1, 1, run_raw_write, MEDIUM_CREATES},
};

const Command* find_command(const char* word) {
  for (const Command& c : COMMANDS) {
    if (std::strcmp(c.word, word) == 0) return &c;
  }
  return nullptr;
}

// The medium is opened by the word alone, before its operands are checked;
// an unknown word only reads it.
int open_backend(Backend* b, const RunOptions& opts, const Command* cmd) {
  const MediumUse use = cmd != nullptr ? cmd->medium : MEDIUM_READS;
  const int create = use == MEDIUM_CREATES ? 1 : 0;
  if (opts.image == nullptr) return bridge_open(b, opts.device, create);
  if (use == MEDIUM_READS) return image_open_reading(b, opts.image);
  return image_open(b, opts.image, create);
}

int run_command(int argc, char** argv) {
  RunOptions opts{};
  opts.device = bridge_default_device();
  switch (cli_scan_options(argc, argv, &opts)) {
    case SCAN_HELP:
      cli_print_usage(stdout);
      return 0;
    case SCAN_USAGE:
      cli_print_usage(stderr);
      return 2;
    case SCAN_RUN:
      break;
  }

  const Command* cmd = find_command(argv[opts.command]);
  Backend backend{};
  if (open_backend(&backend, opts, cmd) != 0) return 1;

  char* const* ops = argv + opts.command + 1;
  const int n = argc - opts.command - 1;
  int status = 2;
  if (cmd == nullptr || n < cmd->min_operands || n > cmd->max_operands) {
    cli_print_usage(stderr);
  } else {
    status = cmd->run(&backend, ops, n);
  }
  // A failed run leaves no empty image file behind that it created itself.
  if (status != 0) image_discard_unused(&backend);
  backend_close(&backend);
  return status;
}

}  // namespace

int cli_run(int argc, char** argv) {
  if (backend_open_std_streams() != 0) return 1;
  return cli_finish_stdout(run_command(argc, argv));
}
