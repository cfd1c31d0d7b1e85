// Running a command handler in this process and keeping what it printed.
#pragma once

#include <gtest/gtest.h>

#include <string>

/// Status and both streams of one in-process call.
struct Captured {
  int status = -1;
  std::string out;
  std::string err;
};

/// Calls f() with standard output and standard error captured.
template <typename F>
Captured capture_run(F f) {
  Captured c;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  c.status = f();
  c.out = testing::internal::GetCapturedStdout();
  c.err = testing::internal::GetCapturedStderr();
  return c;
}
