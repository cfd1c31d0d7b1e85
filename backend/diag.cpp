/*
 * Formats backend messages and hands each to the record's diag or to standard error, and keeps the
 * program name as a borrowed pointer.
 */
#include "backend/diag.h"

#include <array>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <new>

namespace {

const char* program_name = "quivet";

}  // namespace

const char* backend_program() { return program_name; }

void backend_set_program(const char* name) { program_name = name; }

void backend_diag_stderr(const char* line) { std::fputs(line, stderr); }

void backend_diagf(const Backend* b, const char* format, ...) {
  void (*const diag)(const char*) =
      b != nullptr && b->diag != nullptr ? b->diag : backend_diag_stderr;
  std::array<char, 256> line{};
  va_list args;
  va_start(args, format);
  // The first vsnprintf uses up args, so a second pass needs its own copy.
  va_list again;
  va_copy(again, args);
  const int len = std::vsnprintf(line.data(), line.size(), format, args);
  va_end(args);
  // A len of 256 is already too long, as the terminator needs a byte; if the allocation fails, the
  // first 255 characters are still delivered.
  if (len >= 0 && static_cast<size_t>(len) >= line.size()) {
    // Too long for the line on the stack: format it again into one that holds it.
    const std::unique_ptr<char[]> whole(new (std::nothrow) char[static_cast<size_t>(len) + 1]);
    if (whole) {
      std::vsnprintf(whole.get(), static_cast<size_t>(len) + 1, format, again);
      va_end(again);
      diag(whole.get());
      return;
    }
  }
  va_end(again);
  diag(line.data());
}
