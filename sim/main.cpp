// quivet-bridge-sim: an emulated LX47 KVD bridge on a pseudo-terminal,
// serving a cartridge image file until it is stopped.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>
#include <utility>

#include "backend/lock.h"
#include "sim/bridge_sim.h"

namespace {

// The defaults quoted here are set in sim_make, the limit of 64 faults is FAULTS_MAX, and the
// fault words come from FAULT_WORDS in sim/fault.cpp; a change to one of them has to be repeated
// in this text.
constexpr const char* USAGE =
    "Usage: quivet-bridge-sim [OPTION]... IMAGE\n"
    "Emulate an LX47 KVD bridge on a pseudo-terminal, holding the cartridge image\n"
    "file IMAGE. The terminal's path is printed on standard output; quivet reaches\n"
    "the emulated bridge with --device PATH. Requests are served, one client after\n"
    "another, until SIGTERM or SIGINT; writes go to IMAGE as they are applied, and\n"
    "IMAGE is flushed before the program exits with status 0.\n"
    "\n"
    "Options:\n"
    "  --link PATH             also make PATH a symbolic link to the terminal, for a\n"
    "                          stable device name; an existing symbolic link there\n"
    "                          is replaced, and the link is removed on exit\n"
    "  --create KIB            when IMAGE does not exist, create it as a blank\n"
    "                          (all-zero) cartridge of KIB KiB: 8, 10, 16, 32 or 64\n"
    "  --protocol N            protocol version the bridge reports (default 1)\n"
    "  --max-transfer N        largest payload of one exchange (default 1024)\n"
    "  --firmware X.Y.Z        firmware version the bridge reports (default 1.0.0)\n"
    "  --capabilities N        capability bits the bridge reports (default 0x0000000f)\n"
    "  --controller-status N   cartridge controller status byte (default 0x03)\n"
    "  --fault KIND[=VALUE][@N]\n"
    "                          spoil the answer to request N (counted from 1 over the\n"
    "                          program's life), or to every request without @N;\n"
    "                          may be given up to 64 times\n"
    "  --power-cut N           after the N-th write request, cut the cartridge's\n"
    "                          power: later writes are neither applied nor answered\n"
    "  --delay-us N            wait N microseconds before every answer (default 0)\n"
    "  --byte-rate N           model a line of N bytes per second: every exchange also\n"
    "                          waits for its request and answer bytes (default 0,\n"
    "                          unlimited)\n"
    "  --log FILE              append one line per request to FILE (\"-\": standard\n"
    "                          error): command, sequence, address, length, crc and\n"
    "                          payload size\n"
    "  --stats FILE            on exit, write exchange and byte counts to FILE\n"
    "  --swap IMAGE2           a second cartridge beside the slot: each SIGUSR1 takes\n"
    "                          the cartridge out of the slot and puts the other in,\n"
    "                          between two requests; writes go to the image file of\n"
    "                          the cartridge in the slot\n"
    "  --help, -h              show this text and exit\n"
    "  --version               print the version and exit\n"
    "\n"
    "Fault kinds (VALUE defaults in brackets):\n"
    "  magic, version, command, sequence\n"
    "                          that response header field is wrong\n"
    "  crc                     the response crc does not match its payload\n"
    "  status[=CODE]           error status CODE [6], no payload; not carried out\n"
    "  status-payload[=CODE]   error status CODE [6] with the usual payload (one byte\n"
    "                          for a write or reset); not carried out\n"
    "  long[=N]                N payload bytes [1] more than due (on a write or reset\n"
    "                          answer, which has none, N bytes)\n"
    "  short[=N]               N payload bytes [1] fewer than due\n"
    "  silent                  no answer at all (the request is still carried out)\n"
    "  half[=N]                only the first N bytes [14] of the answer, then silence\n"
    "  drop                    a write is answered as done and not stored (other\n"
    "                          requests are left alone)\n"
    "\n"
    "Error status codes: 1 bad request frame, 2 unknown command, 3 write payload crc\n"
    "mismatch, 4 outside the cartridge, 5 longer than the maximum transfer,\n"
    "6 cartridge fault. Controller status bits: 0x01 cartridge present, 0x02 bus\n"
    "ready, 0x04 a request failed since the last reset. Capability bits: 0x1 read,\n"
    "0x2 write, 0x4 status, 0x8 reset.\n"
    "\n"
    "Example:\n"
    "  quivet-bridge-sim --create 10 --link /tmp/kvd cart.kvd &\n"
    "  quivet --device /tmp/kvd format 10\n";

// Every option that takes a value. An argument that begins with "-" and is
// none of these (nor --help, -h, --version) is refused before any value is
// taken, so that a misspelt option never swallows the argument after it.
constexpr std::array<std::string_view, 14> VALUE_OPTIONS = {
    "--link",      "--create",       "--protocol",          "--max-transfer",
    "--firmware",  "--capabilities", "--controller-status", "--fault",
    "--power-cut", "--delay-us",     "--byte-rate",         "--log",
    "--stats",     "--swap"};

constexpr size_t FAULTS_MAX = 64;
constexpr uint32_t IMAGE_MAX = 16u << 20;

// 1: stop; 2: swap the cartridges, then serve on.
std::atomic<int> g_stop{0};
// A signal handler may use an atomic only when it takes no lock, since the interrupted code could
// be the one holding it.
static_assert(std::atomic<int>::is_always_lock_free);
constexpr int SWAP_ASKED = 2;

// A plain store, so a stop replaces a swap that is still pending.
void on_stop(int) { g_stop = 1; }
// Asks for a swap only when nothing is pending. The exchange succeeds from 0 alone, so a stop
// already recorded as 1 stays and a late SIGUSR1 cannot keep the program from ending.
void on_swap(int) {
  int serving = 0;
  g_stop.compare_exchange_strong(serving, SWAP_ASKED);
}

// Command line settings that do not go straight into BridgeSim. It starts zeroed, so a null
// pointer or a create_kib of 0 means the option was not given. The strings point into argv, and
// sim->faults later points at the array here, so this object has to outlive the serving.
struct SimOptions {
  const char* image;
  const char* link;
  const char* log;
  const char* stats;
  const char* swap;  // the second cartridge's image, or null
  uint32_t create_kib;
  SimFault faults[FAULTS_MAX];
  size_t fault_count;
};

// Reads a whole number of at most 32 bits in C notation: "16", "0x10" and "020" all give 16. A
// minus sign is refused up front because strtoull would accept "-1" and wrap it to a huge value.
// *out is written only on success.
int sim_cli_number(const char* text, uint32_t* out) {
  if (text == nullptr || *text == '\0' || *text == '-' || *text == '+' || *text == ' ') return -1;
  char* end = nullptr;
  errno = 0;
  const unsigned long long v = std::strtoull(text, &end, 0);
  if (errno != 0 || *end != '\0' || v > 0xFFFFFFFFull) return -1;
  *out = static_cast<uint32_t>(v);
  return 0;
}

// X.Y.Z with each part 0-255, or one number for the whole word.
int sim_cli_firmware(const char* text, uint32_t* out) {
  unsigned major = 0;
  unsigned minor = 0;
  unsigned patch = 0;
  int used = 0;
  // "1.2.3" gives 0x00010203. %n is not counted in the result of 3; it tells where matching ended,
  // so "1.2.3b" is refused. With "1.2.300" the last part is too large, and the fallback then fails
  // at the first dot.
  if (std::sscanf(text, "%3u.%3u.%3u%n", &major, &minor, &patch, &used) == 3 &&
      text[used] == '\0' && major < 256 && minor < 256 && patch < 256) {
    *out = (major << 16) | (minor << 8) | patch;
    return 0;
  }
  return sim_cli_number(text, out);
}

bool sim_cli_takes_value(std::string_view a) {
  for (const std::string_view o : VALUE_OPTIONS) {
    if (a == o) return true;
  }
  return false;
}

int sim_unknown_option(const char* arg) {
  std::fprintf(stderr, "quivet-bridge-sim: unknown option '%s'\n", arg);
  std::fprintf(stderr, "Try 'quivet-bridge-sim --help'.\n");
  return 2;
}

int sim_usage_error(const char* what, const char* arg) {
  std::fprintf(stderr, "quivet-bridge-sim: %s: %s\n", what, arg != nullptr ? arg : "(missing)");
  std::fprintf(stderr, "Try 'quivet-bridge-sim --help'.\n");
  return 2;
}

// 0 to go on, or the exit status.
int sim_cli_scan(int argc, char** argv, SimOptions* opts, BridgeSim* sim, int* done) {
  *done = 0;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (std::strcmp(a, "--help") == 0 || std::strcmp(a, "-h") == 0) {
      std::fputs(USAGE, stdout);
      *done = 1;
      return 0;
    }
    if (std::strcmp(a, "--version") == 0) {
      std::printf("quivet-bridge-sim %s\n", QUIVET_VERSION);
      *done = 1;
      return 0;
    }
    if (a[0] != '-') {
      if (opts->image != nullptr) return sim_usage_error("more than one image", a);
      opts->image = a;
      continue;
    }
    if (!sim_cli_takes_value(a)) return sim_unknown_option(a);
    if (i + 1 == argc) return sim_usage_error("option needs a value", a);
    // The value is taken as it stands, even with a leading dash, which is how "--log -" selects
    // standard error.
    const char* v = argv[++i];
    // The options down to --fault handle their own text; after them a single sim_cli_number call
    // fills n for all the rest. A new option with a text value therefore has to be tested above
    // that call, and any new option that takes a value also needs an entry in VALUE_OPTIONS.
    uint32_t n = 0;
    if (std::strcmp(a, "--link") == 0) {
      opts->link = v;
    } else if (std::strcmp(a, "--log") == 0) {
      opts->log = v;
    } else if (std::strcmp(a, "--stats") == 0) {
      opts->stats = v;
    } else if (std::strcmp(a, "--swap") == 0) {
      opts->swap = v;
    } else if (std::strcmp(a, "--create") == 0) {
      if (sim_cli_number(v, &n) != 0 || (n != 8 && n != 10 && n != 16 && n != 32 && n != 64)) {
        return sim_usage_error("cartridge size must be 8, 10, 16, 32 or 64", v);
      }
      opts->create_kib = n;
    } else if (std::strcmp(a, "--firmware") == 0) {
      if (sim_cli_firmware(v, &sim->firmware) != 0) return sim_usage_error("bad firmware", v);
    } else if (std::strcmp(a, "--fault") == 0) {
      if (opts->fault_count == FAULTS_MAX) return sim_usage_error("too many faults", v);
      if (sim_fault_parse(v, &opts->faults[opts->fault_count]) != 0) {
        return sim_usage_error("bad fault", v);
      }
      ++opts->fault_count;
    } else if (sim_cli_number(v, &n) != 0) {
      return sim_usage_error("bad number", v);
    } else if (std::strcmp(a, "--protocol") == 0) {
      sim->protocol = n;
    } else if (std::strcmp(a, "--max-transfer") == 0) {
      sim->max_transfer = n;
    } else if (std::strcmp(a, "--capabilities") == 0) {
      sim->capabilities = n;
    } else if (std::strcmp(a, "--controller-status") == 0) {
      if (n > 0xFF) return sim_usage_error("status byte above 0xff", v);
      sim->controller = static_cast<uint8_t>(n);
    } else if (std::strcmp(a, "--power-cut") == 0) {
      // The field is 64 bits wide and signed, so -1 can mean never while 0 stays usable: it cuts
      // the power at the very first write.
      sim->power_cut_after = n;
    } else if (std::strcmp(a, "--delay-us") == 0) {
      sim->delay_us = n;
    } else if (std::strcmp(a, "--byte-rate") == 0) {
      sim->byte_rate = n;
    } else {
      return sim_unknown_option(a);
    }
  }
  if (opts->image == nullptr) return sim_usage_error("no image file given", nullptr);
  return 0;
}

// Opens (or creates) the image and loads it whole; the buffer is the caller's.
int sim_load_image(SimOptions opts, int* fd_out, uint8_t** bytes, uint32_t* size) {
  int fd = open(opts.image, O_RDWR | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT && opts.create_kib != 0) {
    // O_EXCL makes a file that appeared since the first open an error, so ftruncate never resizes
    // somebody else's data.
    fd = open(opts.image, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    // Growing an empty file fills it with zero bytes: --create 10 gives 10 * 1024 = 10240 of them.
    if (fd >= 0 && ftruncate(fd, static_cast<off_t>(opts.create_kib) * 1024) != 0) {
      std::fprintf(stderr, "quivet-bridge-sim: cannot size %s: %s\n", opts.image,
                   std::strerror(errno));
      close(fd);
      return -1;
    }
  }
  if (fd < 0) {
    const int err = errno;
    std::fprintf(stderr, "quivet-bridge-sim: cannot open %s: %s\n", opts.image, std::strerror(err));
    if (err == ENOENT && opts.create_kib == 0) {
      std::fprintf(stderr, "quivet-bridge-sim: use --create KIB to make a blank cartridge\n");
    }
    return -1;
  }
  // quivet --image on the same file meanwhile would have its changes lost
  // at the next write served from the copy loaded here.
  if (backend_lock_exclusive(fd) != 0) {
    std::fprintf(stderr, "quivet-bridge-sim: %s is in use by another process\n", opts.image);
    close(fd);
    return -1;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || st.st_size <= 0 || st.st_size > static_cast<off_t>(IMAGE_MAX)) {
    std::fprintf(stderr, "quivet-bridge-sim: %s must hold 1 byte to 16 MiB\n", opts.image);
    close(fd);
    return -1;
  }
  const auto n = static_cast<uint32_t>(st.st_size);
  auto* buf = new (std::nothrow) uint8_t[n];
  // A short read is a failure too, since the rest of the buffer would be uninitialised. delete[]
  // accepts the null pointer of a failed allocation, so both cases share one clean-up.
  if (buf == nullptr || pread(fd, buf, n, 0) != static_cast<ssize_t>(n)) {
    std::fprintf(stderr, "quivet-bridge-sim: cannot read %s\n", opts.image);
    delete[] buf;
    close(fd);
    return -1;
  }
  *fd_out = fd;
  *bytes = buf;
  *size = n;
  return 0;
}

// Points link at target, replacing an older symbolic link but leaving any other kind of file alone
// and failing instead. lstat looks at the link itself, so one whose terminal no longer exists is
// still found and replaced.
int sim_make_link(const char* link, const char* target) {
  struct stat st {};
  if (lstat(link, &st) == 0) {
    if (!S_ISLNK(st.st_mode)) {
      std::fprintf(stderr, "quivet-bridge-sim: %s exists and is not a symbolic link\n", link);
      return -1;
    }
    unlink(link);
  }
  if (symlink(target, link) != 0) {
    std::fprintf(stderr, "quivet-bridge-sim: cannot link %s: %s\n", link, std::strerror(errno));
    return -1;
  }
  return 0;
}

// Removes the link only while it still names our terminal.
void sim_remove_link(const char* link, const char* target) {
  // readlink adds no terminator; the zero fill and the byte held back supply it. The comparison
  // matters because another run given the same --link replaces the link with its own, which has to
  // survive our exit.
  char now[256] = {};
  const ssize_t n = readlink(link, now, sizeof now - 1);
  if (n > 0 && std::strcmp(now, target) == 0) unlink(link);
}

int sim_write_stats(const char* path, const SimStats& s) {
  FILE* f = std::fopen(path, "w");
  if (f == nullptr) return -1;
  std::fprintf(f,
               "requests %llu\nanswered %llu\nbytes_in %llu\nbytes_out %llu\n"
               "identify %llu\nread %llu\nwrite %llu\nstatus %llu\nreset %llu\n"
               "writes_applied %llu\n",
               static_cast<unsigned long long>(s.requests),
               static_cast<unsigned long long>(s.answered),
               static_cast<unsigned long long>(s.bytes_in),
               static_cast<unsigned long long>(s.bytes_out),
               static_cast<unsigned long long>(s.by_command[0]),
               static_cast<unsigned long long>(s.by_command[1]),
               static_cast<unsigned long long>(s.by_command[2]),
               static_cast<unsigned long long>(s.by_command[3]),
               static_cast<unsigned long long>(s.by_command[4]),
               static_cast<unsigned long long>(s.writes_applied));
  // Buffered text may reach the file only in fclose, so a full disk can first show here.
  return std::fclose(f) == 0 ? 0 : -1;
}

// Makes an image file's writes durable and closes it: 0, or -1 (saying why
// when report is set: only the first failure of a run is told).
int sim_flush_image(int fd, const char* name, bool report) {
  const int rc = fsync(fd);
  // The message comes before close, while errno still belongs to fsync.
  if (rc != 0 && report) {
    std::fprintf(stderr, "quivet-bridge-sim: cannot flush %s: %s\n", name, std::strerror(errno));
  }
  close(fd);
  return rc == 0 ? 0 : -1;
}

// Loads the images, opens the terminal, serves until told to stop and releases everything; returns
// the exit status. Once the images are loaded, a failure falls through to the shared clean-up at
// the end instead of returning, so a new resource needs its release added there.
int sim_run(const SimOptions& opts, BridgeSim* sim) {
  int image_fd = -1;
  uint8_t* bytes = nullptr;
  uint32_t size = 0;
  if (sim_load_image(opts, &image_fd, &bytes, &size) != 0) return 1;
  sim->cartridge = bytes;
  sim->size = size;
  sim->image_fd = image_fd;
  sim->faults = opts.faults;
  sim->fault_count = opts.fault_count;
  // The cartridge out of the slot, while --swap names one.
  SimOptions other_opts = opts;
  other_opts.image = opts.swap;
  // --create applies to the main image alone; the second one has to exist already.
  other_opts.create_kib = 0;
  const char* in_slot = opts.image;
  const char* other_name = opts.swap;
  int other_fd = -1;
  uint8_t* other = nullptr;
  uint32_t other_size = 0;
  if (opts.swap != nullptr && sim_load_image(other_opts, &other_fd, &other, &other_size) != 0) {
    close(image_fd);
    delete[] bytes;
    return 1;
  }

  // Stays 1 until serving has ended, which lets the clean-up tell a failed start from a finished
  // run.
  int status = 1;
  int master = -1;
  int slave = -1;
  FILE* log = nullptr;
  char path[256] = {};
  bool linked = false;
  if (opts.log != nullptr) {
    log = std::strcmp(opts.log, "-") == 0 ? stderr : std::fopen(opts.log, "a");
    if (log == nullptr) {
      std::fprintf(stderr, "quivet-bridge-sim: cannot open %s: %s\n", opts.log,
                   std::strerror(errno));
    }
  }
  if (opts.log != nullptr && log == nullptr) {
    // reported above
  } else if (sim_pty_open(&master, path, sizeof path, &slave) != 0) {
    std::fprintf(stderr, "quivet-bridge-sim: cannot open a pseudo-terminal: %s\n",
                 std::strerror(errno));
  } else if (opts.link != nullptr && sim_make_link(opts.link, path) != 0) {
    // reported by sim_make_link
  } else {
    linked = opts.link != nullptr;
    sim->log_file = log;
    std::printf("%s\n", path);
    // Output to a pipe is held in a buffer, so without the flush a program waiting for the path
    // would get nothing until exit. Any link is already in place at this point.
    std::fflush(stdout);
    // A g_stop of 2 is reset to 0 and serving goes on; at 1, or at 0 after the line failed, the
    // exchange fails and the loop ends. Testing and clearing in one step keeps a stop that arrives
    // just then from being lost. asked is set anew each turn because a failed exchange overwrites
    // it.
    for (int asked = SWAP_ASKED;; asked = SWAP_ASKED) {
      sim_serve(sim, master, &g_stop);
      if (!g_stop.compare_exchange_strong(asked, 0)) break;
      // Without --swap there is no second cartridge, so SIGUSR1 only restarts the serving.
      if (other == nullptr) continue;
      // Buffer, size, descriptor and name have to change places together, or one cartridge's
      // writes would land in the other's file. The controller byte and the request count belong to
      // the bridge and carry over, so "@N" in a fault counts across swaps.
      std::swap(sim->cartridge, other);
      std::swap(sim->size, other_size);
      std::swap(sim->image_fd, other_fd);
      std::swap(in_slot, other_name);
    }
    // After an odd number of swaps the slot holds the second image. The locals are brought in line
    // with it here so that each buffer is freed and each descriptor closed exactly once below.
    bytes = sim->cartridge;
    image_fd = sim->image_fd;
    status = 0;
  }

  if (linked) sim_remove_link(opts.link, path);
  if (slave >= 0) close(slave);
  if (master >= 0) close(master);
  if (log != nullptr && log != stderr) std::fclose(log);
  // Also runs after a failed start, but silently, because that failure has already been reported.
  if (sim_flush_image(image_fd, in_slot, status == 0) != 0) status = 1;
  delete[] bytes;
  if (other != nullptr) {
    if (sim_flush_image(other_fd, other_name, status == 0) != 0) status = 1;
    delete[] other;
  }
  if (status == 0 && opts.stats != nullptr && sim_write_stats(opts.stats, sim->stats) != 0) {
    std::fprintf(stderr, "quivet-bridge-sim: cannot write %s\n", opts.stats);
    status = 1;
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  BridgeSim sim = sim_make(nullptr, 0);
  static SimOptions opts{};
  int done = 0;
  const int scanned = sim_cli_scan(argc, argv, &opts, &sim, &done);
  if (scanned != 0 || done != 0) return scanned;

  struct sigaction sa {};
  // The handlers are in place before the images load, so a signal during start-up is kept in
  // g_stop and acted on when sim_serve first looks at it. They do nothing but set that flag;
  // flushing and closing are left to sim_run.
  sa.sa_handler = on_stop;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  sa.sa_handler = on_swap;
  sigaction(SIGUSR1, &sa, nullptr);
  // A log or standard output whose reader has gone then gives a write error instead of killing the
  // program before the images are flushed.
  std::signal(SIGPIPE, SIG_IGN);
  return sim_run(opts, &sim);
}
