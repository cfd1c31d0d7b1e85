#include "tests/support/power_loss.h"

#include <algorithm>
#include <span>

#include "volume/layout.h"
#include "volume/volume.h"

namespace {

const char* mode_name(PowerLoss mode) {
  switch (mode) {
    case PowerLoss::CUT_BEFORE: return "cut-before";
    case PowerLoss::TORN_FIRST_BYTE: return "torn-first-byte";
    case PowerLoss::TORN_HALF: return "torn-half";
    case PowerLoss::TORN_ALL_BUT_ONE: return "torn-all-but-one";
  }
  return "?";
}

// The metadata copy at offset of medium, decoded; false when it lies outside.
bool meta_at(const std::vector<uint8_t>& medium, uint32_t offset, MetaBlock* out) {
  if (medium.size() < offset + META_BYTES) return false;
  meta_decode(std::span<const uint8_t, META_BYTES>(medium.data() + offset, META_BYTES), out);
  return true;
}

bool same_range(const std::vector<uint8_t>& x, const std::vector<uint8_t>& y, uint32_t offset,
                size_t len) {
  if (x.size() < offset + len || y.size() < offset + len) return x.size() == y.size();
  return std::equal(x.begin() + offset, x.begin() + offset + len, y.begin() + offset);
}

// A metadata copy that is byte for byte neither the old nor the new one but
// still passes validation: a torn block the word sum let through.
void find_torn_accepted(const std::vector<uint8_t>& before, const std::vector<uint8_t>& after,
                        const std::vector<uint8_t>& left, uint16_t total_blocks,
                        const std::string& name, PowerLossReport* report) {
  for (const uint32_t offset : {META_A_OFFSET, META_B_OFFSET}) {
    if (same_range(left, before, offset, META_BYTES) ||
        same_range(left, after, offset, META_BYTES)) {
      continue;
    }
    MetaBlock mb{};
    if (meta_at(left, offset, &mb) && meta_valid(mb, total_blocks)) {
      report->torn_accepted.push_back(name + ": metadata at byte " + std::to_string(offset));
    }
  }
}

}  // namespace

std::string interruption_name(const Interruption& c, size_t total_writes) {
  std::string s = "write " + std::to_string(c.write) + "/" + std::to_string(total_writes) + " " +
                  mode_name(c.mode);
  if (c.mode != PowerLoss::CUT_BEFORE) s += "(" + std::to_string(c.keep) + ")";
  return s;
}

void interruption_arm(const Interruption& c, MemMedium* m) {
  if (c.mode == PowerLoss::CUT_BEFORE) {
    m->cut_write = c.write;
  } else {
    m->tear_write = c.write;
    m->tear_keep = c.keep;
  }
}

std::vector<Interruption> interruptions_of(const std::vector<MemWrite>& writes) {
  std::vector<Interruption> out;
  for (size_t i = 0; i < writes.size(); ++i) {
    const int k = static_cast<int>(i + 1);
    const size_t len = writes[i].len;
    out.push_back({k, PowerLoss::CUT_BEFORE, 0});
    const std::pair<PowerLoss, size_t> tears[] = {{PowerLoss::TORN_FIRST_BYTE, 1},
                                                  {PowerLoss::TORN_HALF, len / 2},
                                                  {PowerLoss::TORN_ALL_BUT_ONE, len - 1}};
    for (const auto& [mode, keep] : tears) {
      if (len >= 2 && keep > 0 && keep < len) out.push_back({k, mode, keep});
    }
  }
  return out;
}

PowerLossReport power_loss_check(const PowerLossCheck& check) {
  PowerLossReport report;
  const VolState before = vol_state_of(check.medium);

  MemMedium whole(check.medium);
  Backend wb = mem_backend(&whole);
  const int whole_rc = check.op(&wb);
  const VolState after = vol_state_of(whole.bytes);
  report.writes = whole.write_log.size();
  if (whole_rc != VOL_OK) {
    report.failures.push_back(check.label + ": uninterrupted run gave " + std::to_string(whole_rc));
    return report;
  }
  if (after == before) {
    report.failures.push_back(check.label + ": the operation changed nothing visible");
    return report;
  }

  for (const Interruption& c : interruptions_of(whole.write_log)) {
    ++report.cases;
    const std::string name = check.label + " " + interruption_name(c, report.writes);
    MemMedium m(check.medium);
    interruption_arm(c, &m);
    Backend b = mem_backend(&m);
    const int rc = check.op(&b);
    if (rc == VOL_OK) report.failures.push_back(name + ": reported success after power loss");
    if (m.write_log.size() != static_cast<size_t>(c.write)) {
      report.failures.push_back(name + ": made " + std::to_string(m.write_log.size()) +
                                " write calls, the power went at " + std::to_string(c.write));
    }
    const VolState left = vol_state_of(m.bytes);
    find_torn_accepted(check.medium, whole.bytes, m.bytes, before.total_blocks, name, &report);
    const bool allowed_failure =
        check.allowed_mount_failure != 0 && left.mount == check.allowed_mount_failure;
    const bool intact = left.mount == VOL_OK && left.list == VOL_OK && left.verify == VOL_OK;
    if (allowed_failure) continue;
    if (!intact || !(left == before || left == after)) {
      report.failures.push_back(name + ": left " + vol_state_describe(left) + "\nbefore " +
                                vol_state_describe(before) + "\nafter " +
                                vol_state_describe(after));
    }
  }
  return report;
}
