/*
 * Replays a change's recorded writes onto the original medium and judges what a cut between or
 * inside them would leave. tear_check runs the change cleanly to learn the states before and
 * after, runs it again if drops are given, then applies the logged writes piece by piece to one
 * medium. Judge compares each new medium with the two states and counts the misfits. Points must
 * come in write order, since a point that changes nothing takes over the verdict of the one
 * before.
 */
#include "tests/support/tear.h"

#include <algorithm>
#include <random>

#include "tests/support/mem_backend.h"
#include "volume/layout.h"

namespace {

constexpr size_t FAILURES_KEPT = 3;
constexpr uint32_t DATA_OFFSET = DATA_START * BLOCK_SIZE;

// The bytes after which write w is torn: all of 1..len-1, or the sample.
std::vector<size_t> tear_bytes(const MemWrite& w, const TearPlan& plan, size_t index) {
  std::vector<size_t> keep;
  // Such a write has no inside to cut, and a length of 1 would make the modulus below zero.
  if (w.len < 2) return keep;
  if (w.offset < DATA_OFFSET || plan.every_data_byte) {
    for (size_t k = 1; k < w.len; ++k) keep.push_back(k);
    return keep;
  }
  keep = {1, w.len / 2, w.len - 1};
  // Mixing in the write's index gives each write its own draws, repeatable for a seed. A 512-byte
  // write is torn after 1, 256 and 511, plus samples from 1 to 511.
  std::mt19937_64 rng(plan.seed * 1000003u + index);
  for (size_t i = 0; i < plan.data_samples; ++i) keep.push_back(1 + rng() % (w.len - 1));
  // tear_check only moves forward through a write, so the points must ascend. Duplicates go too: a
  // 2-byte write yields 1 every time and keeps a single point.
  std::sort(keep.begin(), keep.end());
  keep.erase(std::unique(keep.begin(), keep.end()), keep.end());
  return keep;
}

struct Judge {
  const TearCheck& check;
  TearReport* report;
  const std::function<void(const std::vector<uint8_t>&)>& each;
  bool last_third = false;

  // A point whose medium is the one judged last.
  void repeat() {
    ++report->points;
    report->third += last_third ? 1 : 0;
  }

  // where() names the point; it is only built for a point that breaks the promise.
  template <typename Where>
  void fresh(MemMedium* m, const Where& where) {
    ++report->points;
    ++report->media;
    Backend b = mem_backend(m);
    const VolState left = vol_state_of(&b);
    const bool allowed =
        check.allowed_mount_failure != 0 && left.mount == check.allowed_mount_failure;
    // Matching before or after is not enough: a medium that fails to mount, list or verify still
    // counts as third, unless its mount result is the allowed one.
    const bool intact = left.mount == VOL_OK && left.list == VOL_OK && left.verify == VOL_OK;
    const bool old_or_new =
        left == report->before || left == report->after ||
        (check.recommit_may_remain && left == vol_state_recommitted(report->before));
    last_third = !allowed && !(intact && old_or_new);
    if (last_third) {
      ++report->third;
      ++report->third_media;
      if (report->failures.size() < FAILURES_KEPT) {
        report->failures.push_back(check.label + " " + where() + ": left " +
                                   vol_state_describe(left) + "\nbefore " +
                                   vol_state_describe(report->before) + "\nafter " +
                                   vol_state_describe(report->after));
      }
    }
    if (each) each(m->bytes);
  }
};

}  // namespace

TearReport tear_check(const TearCheck& check,
                      const std::function<void(const std::vector<uint8_t>&)>& each) {
  TearReport report;
  MemMedium clean(check.medium);
  Backend cb = mem_backend(&clean);
  const int rc = check.op(&cb);
  report.before = vol_state_of(check.medium);
  report.after = vol_state_of(clean.bytes);
  report.after_bytes = clean.bytes;
  // A change that failed or left the same visible state gives nothing to tell apart, so no point
  // is checked.
  report.applies = rc == VOL_OK && report.after != report.before;
  if (!report.applies) return report;

  MemMedium whole(check.medium);
  if (check.drops.empty()) {
    // The clean run already holds the write log, so it serves as the torn run as well.
    whole = clean;
    report.result = rc;
  } else {
    whole.drop_writes = check.drops;
    Backend wb = mem_backend(&whole);
    report.result = check.op(&wb);
  }
  report.writes = whole.write_log.size();
  report.false_success = report.result == VOL_OK && whole.bytes != clean.bytes;
  if (report.false_success && report.failures.size() < FAILURES_KEPT) {
    report.failures.push_back(check.label + ": succeeded over the drops, but the medium is not "
                              "the change's result: " + vol_state_describe(vol_state_of(whole.bytes)));
  }

  MemMedium m(check.medium);
  Judge judge{check, &report, each};
  for (size_t i = 0; i < whole.write_log.size(); ++i) {
    const MemWrite& w = whole.write_log[i];
    if (w.dropped) continue;  // a cut before it leaves what a cut before the next write leaves
    const auto name = [&] {
      return "write " + std::to_string(i + 1) + "/" + std::to_string(whole.write_log.size()) +
             " @" + std::to_string(w.offset) + "+" + std::to_string(w.len);
    };
    judge.fresh(&m, [&] { return name() + " cut before"; });
    size_t applied = 0;
    bool changed = false;
    for (const size_t k : tear_bytes(w, check.plan, i)) {
      // Continues from the last tear point. changed covers every byte since then: writing 1,2,3
      // over 1,9,3 repeats the verdict after byte 1 and judges a new medium after byte 2.
      for (; applied < k; ++applied) {
        uint8_t& byte = m.bytes[w.offset + applied];
        changed = changed || byte != w.data[applied];
        byte = w.data[applied];
      }
      if (changed) {
        judge.fresh(&m, [&] { return name() + " torn after " + std::to_string(k); });
      } else {
        judge.repeat();
      }
      changed = false;
    }
    // Tears stop at len-1 at the latest, so this completes the write before the next one is cut.
    std::copy(w.data.begin(), w.data.end(), m.bytes.begin() + w.offset);
  }
  // The power lost after the last write: the change's own result must be
  // intact too.
  judge.fresh(&m, [] { return std::string("after the last write"); });
  return report;
}
