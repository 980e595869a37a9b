// Serving packages as the host: a guest's request, one export of each
// package version read a chunk at a time as it is sent, and the chunks sent
// as far as the relay's grants let them go.
#include <algorithm>
#include <chrono>
#include <cstdio>

#include "netplay/net_backend_internal.h"

namespace vnet {

namespace {

constexpr size_t kMaxHostJobs = 16;
// Package versions being sent at once. An export holds no package: it is
// read from the package's files a chunk at a time as it goes. Opening one
// still reads every file through once for its digest, and an export keeps
// its file list and at most one open file for as long as it is kept.
constexpr size_t kMaxExportsSent = 2;
// A version waiting for a sender gets one once a version sending has had
// this long, or at once from a version none of whose guests may take more
// now; the version that gave its turn up waits behind the others.
constexpr int64_t kTurnMs = 1000;
// Exports no job sends: kept this long after the last request for them,
// the newest few only.
constexpr int64_t kExportKeepMs = 30000;
constexpr size_t kMaxIdleExports = 2;
// What the host keeps queued on its link for packages: enough that the
// service thread never runs dry between two frames, little enough that a
// package never sits in memory twice.
constexpr size_t kMaxQueuedFragments = 4096;
constexpr int kMaxChunksPerStep = 32;
// ...and the share of a frame that packing them may take.
constexpr auto kChunkBudget = std::chrono::milliseconds(4);
const char kNotInPlan[] = "that package is not part of this lobby's mods";

}  // namespace

void Backend::take_request(uint32_t from, uint32_t id, const std::string& pkg, const std::string& ver) {
  auto refuse = [&](const char* why) {
    Writer w(kCModRefuse);
    w.u32(from).u32(id).str(why);
    send(w);
  };
  const ModPlanWire* row = nullptr;
  for (auto& r : announced_rows)
    if (r.id == pkg && r.version == ver) row = &r;
  if (!row || !mods || !mods->export_open || !mods->export_read || !mods->export_close) return refuse(kNotInPlan);
  if (!row->offered) return refuse(kTooLarge);
  if (jobs.size() >= kMaxHostJobs) return refuse("the host is sending too many packages; try again in a minute");
  for (auto& e : exports)
    if (e->package == pkg && e->version == ver) e->asked_at = clock_ms();
  Job j;
  j.to = from;
  j.id = id;
  j.package = pkg;
  j.version = ver;
  j.waits_since = clock_ms();
  jobs.push_back(j);
}

// The export of a package version for a request: the one kept when the
// plan still announces its digest, else a new one. Null with the reason.
std::shared_ptr<const Backend::Export> Backend::export_of(const std::string& pkg, const std::string& ver,
                                                          std::string* why) {
  const int64_t t = clock_ms();
  std::string digest;
  for (auto& r : announced_rows)
    if (r.id == pkg && r.version == ver) digest = r.digest;
  for (auto& e : exports)
    if (e->package == pkg && e->version == ver && !digest.empty() && e->digest == digest) {
      e->asked_at = t;
      return e;
    }
  auto e = std::make_shared<Export>();
  e->mods = mods;
  char hex[kDigestHex + 1] = "", err[512] = "";
  int ok = mods->export_open(pkg.c_str(), ver.c_str(), &e->stream, &e->length, hex, sizeof hex, err, sizeof err);
  *why = !ok ? (err[0] ? err : "the host could not pack the package") : e->length > kMaxModPackage ? kTooLarge : "";
  if (!why->empty()) return nullptr;
  e->package = pkg;
  e->version = ver;
  e->digest = lower(hex);
  e->asked_at = t;
  exports.push_back(e);
  return e;
}

// The next `size` bytes of a job's package to its guest; false when they
// cannot be read: the guest is told so, the reason (which names the
// host's files) stays in the host's log.
bool Backend::send_chunk(const Job& j, uint32_t size) {
  chunk.resize(size);
  char err[512] = "";
  if (!mods->export_read(j.pack->stream, j.sent, chunk.data(), size, err, sizeof err)) {
    std::fprintf(stderr, "[netplay] cannot send %s %s: %s\n", j.package.c_str(), j.version.c_str(), err);
    Writer w(kCModRefuse);
    w.u32(j.to).u32(j.id).str("the host's package changed or went while it was sent; try the download again");
    send(w);
    return false;
  }
  Writer w(kCModChunk);
  w.u32(j.to).u32(j.id).u32(j.sent).bytes(chunk.data(), size);
  send_mods(w);
  return true;
}

// Exports no job sends go once nobody asked for them for a while; the
// newest few stay for a guest that asks again.
void Backend::prune_exports() {
  const int64_t t = clock_ms();
  size_t idle = 0;
  for (size_t i = exports.size(); i-- > 0;) {
    Export& e = *exports[i];
    if (exports[i].use_count() > 1) continue;
    if (t - e.asked_at > kExportKeepMs || ++idle > kMaxIdleExports)
      exports.erase(exports.begin() + std::ptrdiff_t(i));
  }
}

// At most kMaxExportsSent package versions have their turn at once, so the
// packing stays bounded; the others wait for one in the order they began
// to wait (see kTurnMs), so guests asking for other versions cannot keep a
// version from being sent for long, however slowly they take theirs.
void Backend::take_turns() {
  turns.erase(std::remove_if(turns.begin(), turns.end(),
                             [&](const Turn& t) {
                               return std::none_of(jobs.begin(), jobs.end(), [&](const Job& j) { return t.of(j); });
                             }),
              turns.end());
  // The version waiting longest.
  const Job* next = nullptr;
  for (const Job& j : jobs)
    if (std::none_of(turns.begin(), turns.end(), [&](const Turn& t) { return t.of(j); }) &&
        (!next || j.waits_since < next->waits_since))
      next = &j;
  if (!next) return;
  const int64_t t = clock_ms();
  if (turns.size() >= kMaxExportsSent) {
    // A version gives its turn up when it had it long enough, or when no
    // guest of it may take more now.
    auto idle = [&](const Turn& turn) {
      return std::none_of(jobs.begin(), jobs.end(), [&](const Job& j) {
        return turn.of(j) && (!j.exported || j.sent < std::min(j.granted, j.length));
      });
    };
    auto done = std::min_element(turns.begin(), turns.end(), [&](const Turn& a, const Turn& b) {
      const bool ua = idle(a) || t - a.since >= kTurnMs, ub = idle(b) || t - b.since >= kTurnMs;
      return ua != ub ? ua : a.since < b.since;
    });
    if (!idle(*done) && t - done->since < kTurnMs) return;
    for (Job& j : jobs)
      if (done->of(j)) j.waits_since = t;
    turns.erase(done);
  }
  turns.push_back({next->package, next->version, t});
}

// The host's share of a mods step: an export or a few chunks for the
// guests' requests. True when it did something this step.
bool Backend::serve_jobs() {
  // The room's guests are served side by side, each as far as the relay
  // lets it: one that takes its package slowly holds no other. A job
  // starts with its export (one a frame), once its version has its turn.
  take_turns();
  auto turn = [&](const Job& j) { return std::any_of(turns.begin(), turns.end(), [&](const Turn& t) { return t.of(j); }); };
  for (auto it = jobs.begin(); it != jobs.end(); ++it) {
    Job& j = *it;
    if (j.exported || !turn(j)) continue;
    std::string why;
    j.pack = export_of(j.package, j.version, &why);
    j.exported = true;
    if (!j.pack) {
      Writer w(kCModRefuse);
      w.u32(j.to).u32(j.id).str(cut_list(why, ' ', kMaxSentence));
      send(w);
      jobs.erase(it);
      return true;
    }
    j.length = j.pack->length;
    Writer w(kCModSend);
    w.u32(j.to).u32(j.id).str(j.package).str(j.version).u32(j.length).str(j.pack->digest);
    send_mods(w);
    return true;
  }
  // Chunks while the link's queue is short, so a large package never
  // piles up in memory twice, and only as far as the relay lets us: it
  // holds back what a slow guest has not taken yet. A chunk a job in
  // turn, the first job another each frame.
  auto room = [&] {
    std::lock_guard<std::mutex> lock(link_lock);
    return enet_list_size(&peer->outgoingCommands) < kMaxQueuedFragments;
  };
  const auto until = std::chrono::steady_clock::now() + kChunkBudget;
  int chunks = 0;
  for (bool more = true; more;) {
    more = false;
    for (Job& j : jobs) {
      const uint32_t upto = j.pack && turn(j) ? std::min(j.granted, j.length) : 0;
      if (j.sent >= upto) continue;
      if (chunks >= kMaxChunksPerStep || !peer || !room() ||
          (chunks > 0 && std::chrono::steady_clock::now() >= until))
        break;
      uint32_t size = std::min<uint32_t>(uint32_t(kMaxModChunk), upto - j.sent);
      // A package that cannot be read is refused to its guest and dropped.
      j.sent = send_chunk(j, size) ? j.sent + size : j.length;
      ++chunks;
      more = true;
    }
  }
  jobs.erase(std::remove_if(jobs.begin(), jobs.end(), [](const Job& j) { return j.pack && j.sent >= j.length; }),
             jobs.end());
  if (jobs.size() > 1) std::rotate(jobs.begin(), jobs.begin() + 1, jobs.end());
  return chunks > 0;
}

}  // namespace vnet
