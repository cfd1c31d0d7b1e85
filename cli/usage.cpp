/*
 * Builds the usage text at compile time with the version spliced in, and writes it to the stream
 * the caller picks.
 */
#include "cli/usage.h"

#include <cstring>

// Adjacent literals join into one array, so QUIVET_VERSION must itself be a string literal. In the
// assert below each sizeof counts one terminating zero and these cancel: a 5-character version
// gives 1248 - 6 = 1242. An edit that changes the text's length stops the build until that number
// is updated.
const char USAGE_TEXT[] =
    "LX47 KVD utility " QUIVET_VERSION "\n"
    "Usage: quivet [--device DEVICE | --image file.bin] COMMAND ...\n"
    "Default device: /dev/lx47-kvd if present, otherwise /dev/ttyACM0\n"
    "\n"
    "Bridge diagnostics:\n"
    "  bridge-info                  show firmware/protocol information\n"
    "  status                       read KVD controller status\n"
    "  reset                        reset bridge bus lines\n"
    "\n"
    "FTV2 commands:\n"
    "  info                         show volume information\n"
    "  ls [PATH]                    list directory (default /)\n"
    "  get REMOTE [LOCAL]           extract a file\n"
    "  put LOCAL REMOTE             write/replace a file (copy-on-write)\n"
    "  rm REMOTE                    remove a file\n"
    "  mkdir REMOTE                 create a directory\n"
    "  rmdir REMOTE                 remove an empty directory\n"
    "  verify                       verify metadata and all file checksums\n"
    "  format SIZE_KIB              create FTV2 volume: 8,10,16,32,64\n"
    "\n"
    "Raw commands:\n"
    "  raw-read FILE [SIZE_KIB]     dump full cartridge/image\n"
    "  raw-write FILE               write and verify raw image\n"
    "\n"
    "Examples:\n"
    "  quivet --device /dev/ttyACM0 ls /\n"
    "  quivet --device /dev/ttyACM0 put demo.qbf /demo.qbf\n"
    "  quivet --device /dev/ttyACM0 get /demo.qbf\n"
    "  quivet --image test.kvd format 10\n"
    "  quivet --image test.kvd put demo.qbf /basic/demo.qbf\n";

// The text without its version.
static_assert(sizeof(USAGE_TEXT) - sizeof(QUIVET_VERSION) == 1242);

// fputs adds no newline, so the text's own last one ends the output.
void cli_print_usage(FILE* stream) { std::fputs(USAGE_TEXT, stream); }
