// The sums of many tear checks, for a test's figures and its failures: the
// first few broken checks are reported, every point is counted.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/support/tear.h"

struct TearTotals {
  size_t checks = 0;
  size_t points = 0;
  size_t media = 0;
  size_t third = 0;
  size_t third_media = 0;
  size_t false_success = 0;
  size_t broken = 0;  // checks with a third state or a false success

  void add(const TearReport& r) {
    ++checks;
    points += r.points;
    media += r.media;
    third += r.third;
    third_media += r.third_media;
    false_success += r.false_success ? 1 : 0;
    if (r.third == 0 && !r.false_success) return;
    ++broken;
    for (const std::string& f : r.failures) {
      if (broken <= 5) ADD_FAILURE() << f;
    }
  }
  void print(const char* what) const {
    std::printf("[ cases    ] %s: %zu changes, %zu tear points (%zu distinct media), "
                "%zu third states (%zu distinct media), %zu false successes, in %zu changes\n",
                what, checks, points, media, third, third_media, false_success, broken);
  }
};
