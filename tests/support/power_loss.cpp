/*
 * Repeats an operation with the power lost at each of its write calls and checks that the medium
 * left behind holds the old or the new state, or one the check expressly allows. An uninterrupted
 * run comes first: its write log yields the list of interruptions, and its result is the new state
 * to compare with. Each interruption then runs on a fresh copy of the medium, and judge adds its
 * verdict to the report. The reordered check also varies which unsynced writes landed. Case names
 * double as replay keys, so they must come out the same on every run.
 */
#include "tests/support/power_loss.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <span>

#include "volume/layout.h"
#include "volume/volume.h"

namespace {

// These words are part of the case name, so changing one makes replay strings noted earlier match
// nothing.
const char* mode_name(PowerLoss mode) {
  switch (mode) {
    case PowerLoss::CUT_BEFORE: return "cut-before";
    case PowerLoss::TORN_FIRST_BYTE: return "torn-first-byte";
    case PowerLoss::TORN_HALF: return "torn-half";
    case PowerLoss::TORN_ALL_BUT_ONE: return "torn-all-but-one";
    case PowerLoss::TORN_AFTER: return "torn-after";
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
  // The comparison below would run past the end of a medium this short, so two such media count as
  // equal here when their sizes match.
  if (x.size() < offset + len || y.size() < offset + len) return x.size() == y.size();
  return std::equal(x.begin() + offset, x.begin() + offset + len, y.begin() + offset);
}

// A metadata copy that is byte for byte neither the old nor the new one but
// still passes validation: a torn block the word sum let through.
void find_torn_accepted(const std::vector<uint8_t>& before, const std::vector<uint8_t>& after,
                        const std::vector<uint8_t>& left, uint16_t total_blocks,
                        const std::string& name, PowerLossReport* report) {
  for (const uint32_t offset : {META_A_OFFSET, META_B_OFFSET}) {
    // A copy that equals either side in full is a proper outcome; only a mixture of both goes on
    // to validation.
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

// The uninterrupted run: what the operation leaves when nothing goes wrong.
struct Reference {
  // The states serve to compare what a user would see; the raw bytes are kept as well because
  // spotting a torn metadata copy needs a byte comparison.
  VolState before;
  std::vector<uint8_t> after_bytes;
  std::vector<MemWrite> writes;
};

// Must run before any case is judged, since judge reads ref and the report's after. Returns false
// when the operation failed by itself, or when old and new state look alike and so no case could
// tell them apart.
bool reference_run(const PowerLossCheck& check, Reference* ref, PowerLossReport* report) {
  ref->before = vol_state_of(check.medium);
  MemMedium whole(check.medium);
  Backend wb = mem_backend(&whole);
  const int whole_rc = check.op(&wb);
  ref->after_bytes = whole.bytes;
  ref->writes = whole.write_log;
  report->after = vol_state_of(whole.bytes);
  report->writes = whole.write_log.size();
  if (whole_rc != VOL_OK) {
    report->failures.push_back(check.label + ": uninterrupted run gave " +
                               std::to_string(whole_rc));
    return false;
  }
  if (report->after == ref->before) {
    report->failures.push_back(check.label + ": the operation changed nothing visible");
    return false;
  }
  return true;
}

// The case to replay alone, or null to run them all.
const char* replay_only() {
  const char* only = std::getenv("QUIVET_POWER_CASE");
  // A variable that is set but empty counts as unset.
  return only != nullptr && *only != '\0' ? only : nullptr;
}

// Runs the operation on m, armed with c, and checks what the process saw:
// it must not report success, and it must stop at the write that failed.
void run_interrupted(const PowerLossCheck& check, const Interruption& c, const std::string& name,
                     MemMedium* m, PowerLossReport* report) {
  interruption_arm(c, m);
  Backend b = mem_backend(m);
  const int rc = check.op(&b);
  if (rc == VOL_OK) report->failures.push_back(name + ": reported success after power loss");
  // The log includes the failing call itself, so power lost at write 3 must leave exactly 3
  // entries. A fourth means the operation went on writing after the failure; fewer mean it never
  // got to the armed write.
  if (m->write_log.size() != static_cast<size_t>(c.write)) {
    report->failures.push_back(name + ": made " + std::to_string(m->write_log.size()) +
                               " write calls, the power went at " + std::to_string(c.write));
  }
}

// Checks one medium left by a power loss against the promise.
void judge(const PowerLossCheck& check, const Reference& ref,
           const std::vector<uint8_t>& left_bytes, const std::string& name,
           const std::function<std::string()>& detail, PowerLossReport* report) {
  ++report->cases;
  const VolState left = vol_state_of(left_bytes);
  find_torn_accepted(check.medium, ref.after_bytes, left_bytes, ref.before.total_blocks, name,
                     report);
  if (replay_only() != nullptr) {
    std::printf("replayed %s:%s\nleft %s\n", name.c_str(), detail().c_str(),
                vol_state_describe(left).c_str());
  }
  // The caller's own check sees each medium, including those accepted just below.
  if (check.also) {
    const std::string broke = check.also(left_bytes);
    if (!broke.empty()) report->failures.push_back(name + ": " + broke + detail());
  }
  // Zero means that no mount failure is tolerated, as 0 would otherwise match a good mount.
  if (check.allowed_mount_failure != 0 && left.mount == check.allowed_mount_failure) return;
  // Mounting alone is not enough: listing and verifying must succeed too before the state is
  // compared.
  const bool intact = left.mount == VOL_OK && left.list == VOL_OK && left.verify == VOL_OK;
  if (intact && (left == ref.before || left == report->after)) return;
  if (intact && check.recommit_may_remain && left == vol_state_recommitted(ref.before)) return;
  report->failures.push_back(name + ": left " + vol_state_describe(left) + detail() + "\nbefore " +
                             vol_state_describe(ref.before) + "\nafter " +
                             vol_state_describe(report->after) +
                             "\nreplay alone with QUIVET_POWER_CASE='" + name + "'");
  report->broken.push_back(left);
}

// "0x5": bit i for pending write i, the earliest in the lowest bit.
std::string lands_hex(const std::vector<bool>& lands) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string hex;
  // An empty list still gets one digit, giving 0x0. For six writes of which 0, 2 and 5 land, the
  // first round gives 5 and the second 2, put in front: 0x25.
  for (size_t i = 0; i < lands.size() || hex.empty(); i += 4) {
    unsigned nibble = 0;
    for (size_t j = 0; j < 4 && i + j < lands.size(); ++j) nibble |= lands[i + j] ? 1u << j : 0u;
    hex.insert(hex.begin(), DIGITS[nibble]);
  }
  while (hex.size() > 1 && hex.front() == '0') hex.erase(hex.begin());
  return "0x" + hex;
}

// Which write calls were pending at the cut and what became of each.
std::string pending_detail(const MemMedium& m, const Interruption& c,
                           const std::vector<bool>& lands) {
  const int torn = c.mode == PowerLoss::CUT_BEFORE ? 0 : 1;
  // Pending writes are the last calls made, so their numbers follow from the cut. With 3 pending
  // at write 7, a cut before it gives 7 + 0 - 3 = 4, hence writes 4 to 6; a tear, itself pending,
  // gives 5 to 7.
  const int first = c.write + torn - static_cast<int>(m.pending.size());
  std::string s = "\npending at the cut:";
  for (size_t i = 0; i < m.pending.size(); ++i) {
    s += " " + std::to_string(first + static_cast<int>(i)) + "@" +
         std::to_string(m.pending[i].offset) + "+" + std::to_string(m.pending[i].data.size()) +
         (lands[i] ? " lands;" : " lost;");
  }
  return s;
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

std::vector<Interruption> interruptions_of(const std::vector<MemWrite>& writes,
                                           bool metadata_every_byte) {
  std::vector<Interruption> out;
  for (size_t i = 0; i < writes.size(); ++i) {
    // The medium counts calls from 1 and takes 0 as never, hence the shift from the index.
    const int k = static_cast<int>(i + 1);
    const size_t len = writes[i].len;
    out.push_back({k, PowerLoss::CUT_BEFORE, 0});
    if (metadata_every_byte && writes[i].offset < DATA_START * BLOCK_SIZE) {
      // Each proper prefix is tried: a metadata write of 1024 bytes gives 1023 tears besides the
      // cut before it.
      for (size_t keep = 1; keep < len; ++keep) out.push_back({k, PowerLoss::TORN_AFTER, keep});
      continue;
    }
    const std::pair<PowerLoss, size_t> tears[] = {{PowerLoss::TORN_FIRST_BYTE, 1},
                                                  {PowerLoss::TORN_HALF, len / 2},
                                                  {PowerLoss::TORN_ALL_BUT_ONE, len - 1}};
    for (const auto& [mode, keep] : tears) {
      // A 512-byte write is torn after 1, 256 and 511 bytes. Writes under 2 bytes have no proper
      // prefix, and the length test also discards the wrapped len - 1 of an empty write.
      if (len >= 2 && keep > 0 && keep < len) out.push_back({k, mode, keep});
    }
  }
  return out;
}

PowerLossReport power_loss_check(const PowerLossCheck& check) {
  PowerLossReport report;
  Reference ref;
  if (!reference_run(check, &ref, &report)) return report;
  const char* only = replay_only();
  report.replay = only != nullptr;
  for (const Interruption& c : interruptions_of(ref.writes, check.metadata_every_byte)) {
    const std::string name = check.label + " " + interruption_name(c, report.writes);
    if (only != nullptr && name != only) continue;
    MemMedium m(check.medium);
    run_interrupted(check, c, name, &m, &report);
    // Without reordering, bytes already holds exactly what was stored before the power went.
    judge(check, ref, m.bytes, name, [] { return std::string(); }, &report);
  }
  return report;
}

PowerLossReport power_loss_check_reordered(const PowerLossCheck& check, const ReorderPlan& plan) {
  PowerLossReport report;
  Reference ref;
  if (!reference_run(check, &ref, &report)) return report;
  const char* only = replay_only();
  report.replay = only != nullptr;
  for (const Interruption& c : interruptions_of(ref.writes, check.metadata_every_byte)) {
    const std::string cut = check.label + " " + interruption_name(c, report.writes);
    // Only the cut is matched here, which spares running the operation for other cuts; check_lands
    // then picks the exact subset.
    if (only != nullptr && std::string(only).rfind(cut + " lands ", 0) != 0) continue;
    MemMedium m(check.medium);
    m.reorder = true;
    run_interrupted(check, c, cut, &m, &report);
    const size_t n = m.pending.size();
    report.pending_max = std::max(report.pending_max, n);
    // A torn write is pending last and always lands torn.
    const size_t free = c.mode == PowerLoss::CUT_BEFORE || n == 0 ? n : n - 1;
    const std::string of = " of " + std::to_string(n);

    const auto check_lands = [&](const std::vector<bool>& lands, const std::string& name) {
      if (only != nullptr && name != only) return;
      const auto detail = [&] { return pending_detail(m, c, lands); };
      judge(check, ref, mem_after_power_loss(m, lands), name, detail, &report);
    };
    const auto subset = [&](const std::vector<bool>& lands) {
      check_lands(lands, cut + " lands " + lands_hex(lands) + of);
    };
    // The loops below change just the first free entries, so a torn write at the end keeps its
    // true.
    std::vector<bool> lands(n, true);
    // Three free writes give 8 masks, and mask 5 lands writes 0 and 2. With none free, mask 0
    // still checks the one possible outcome. The bound of 64 keeps the shift within the width of
    // the mask.
    if (free <= plan.exhaustive_up_to && free < 64) {
      for (uint64_t mask = 0; mask < (uint64_t{1} << free); ++mask) {
        for (size_t i = 0; i < free; ++i) lands[i] = ((mask >> i) & 1) != 0;
        subset(lands);
      }
      continue;
    }
    ++report.sampled_cuts;
    // Too many subsets to try all: take none and all landing, then each with a single write
    // flipped. Ten free writes make 2 * (1 + 10) = 22 cases.
    for (const bool base : {false, true}) {
      std::fill(lands.begin(), lands.begin() + static_cast<ptrdiff_t>(free), base);
      subset(lands);
      for (size_t i = 0; i < free; ++i) {
        lands[i] = !base;
        subset(lands);
        // Put back, so that the next case again differs from the base in one write only.
        lands[i] = base;
      }
    }
    for (uint64_t seed = 1; seed <= plan.samples; ++seed) {
      // A generator seeded afresh for each sample lets the seed in the name alone reproduce the
      // subset.
      std::mt19937_64 bits(seed);
      for (size_t i = 0; i < free; ++i) lands[i] = (bits() >> 63) != 0;
      check_lands(lands, cut + " lands seed " + std::to_string(seed) + of);
    }
  }
  return report;
}
