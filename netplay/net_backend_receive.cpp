// Receiving packages as a guest: the request, the package's bytes taken in
// order within the size announced, a download that stops arriving, and the
// install.
#include <cstdio>

#include "netplay/net_backend_internal.h"

namespace vnet {

int Backend::start_download(int index) {
  if (dl) return -2;
  if (!in_room || is_host || !have_plan || index < 0 || size_t(index) >= plan_rows.size()) return -1;
  const ModPlanWire& row = plan_rows[size_t(index)];
  if (!row.offered) {
    failed_key = row.id + "@" + row.version;
    transfer_error = kTooLarge;
    return -1;
  }
  dl = std::make_unique<Download>();
  dl->id = next_transfer++;
  dl->index = index;
  dl->package = row.id;
  dl->version = row.version;
  dl->digest = row.digest;
  transfer_error.clear();
  failed_key.clear();
  Writer w(kCModGet);
  w.u32(dl->id).str(row.id).str(row.version);
  send(w);
  return 0;
}

void Backend::cancel_download_message() {
  if (!dl) return;
  Writer w(kCModCancel);
  w.u32(dl->id);
  send(w);
}

// Package bytes on the mods channel: only what this machine asked for, in
// order, within the size announced.
void Backend::handle_mods(const uint8_t* data, size_t n) {
  if (n < 1) return;
  Reader rd(data, n);
  if (data[0] == kSModSend) {
    uint32_t id = rd.u32();
    std::string pkg = rd.str(kMaxPackageId), ver = rd.str(kMaxPackageVersion);
    uint32_t total = rd.u32();
    std::string digest = rd.str(kDigestHex);
    if (!rd.done() || !dl || dl->id != id) return;
    if (dl->state != Download::kAsked || pkg != dl->package || ver != dl->version || total == 0 ||
        total > kMaxModPackage || !valid_digest(digest)) {
      cancel_download_message();
      return transfer_failed("the host sent a package other than the one asked for");
    }
    if (!dl->digest.empty() && lower(digest) != lower(dl->digest)) {
      cancel_download_message();
      return transfer_failed("the host sent a package other than the one it announced");
    }
    dl->digest = digest;
    dl->total = total;
    dl->data.reserve(total);
    dl->state = Download::kReceiving;
    dl->moved_at = clock_ms();
    return;
  }
  if (data[0] == kSModChunk) {
    uint32_t id = rd.u32(), offset = rd.u32();
    if (!rd.ok || !dl || dl->id != id) return;
    size_t size = n - rd.at;
    if (dl->state != Download::kReceiving || offset != dl->data.size() || size == 0 || size > kMaxModChunk ||
        size > dl->total - dl->data.size()) {
      cancel_download_message();
      return transfer_failed("the host's package arrived out of order");
    }
    dl->data.insert(dl->data.end(), data + rd.at, data + n);
    dl->moved_at = clock_ms();
    if (dl->data.size() == dl->total) dl->state = Download::kInstalling;
  }
}

// A package that stops arriving ends here too: a server (or a host behind
// it) that never says so does not leave the download open for good. Until
// the host starts sending, the request may wait behind another guest's
// package, which only the server sees.
void Backend::check_download_stall() {
  if (!dl || dl->state != Download::kReceiving || clock_ms() - dl->moved_at < cfg.mod_stall_ms) return;
  cancel_download_message();
  transfer_failed("the package stopped arriving (nothing came from the host for too long); try the download again");
}

// The package downloaded whole: installed, then the next one queued asked
// for.
void Backend::install_download() {
  std::unique_ptr<Download> done = std::move(dl);
  char err[512] = "";
  // Only the row's own id and version: the archive's manifest does not
  // get to choose which package it replaces.
  int ok = mods->install_blob(done->data.data(), uint32_t(done->data.size()), done->digest.c_str(),
                              done->package.c_str(), done->version.c_str(), err, sizeof err);
  if (!ok) {
    dl = std::move(done);
    transfer_failed(err[0] ? err : "the package could not be installed");
    return;
  }
  std::fprintf(stderr, "[netplay] installed %s %s from the host\n", done->package.c_str(), done->version.c_str());
  if (have_plan) check_plan(false);
  while (!dl_queue.empty() && !dl) {
    int next = dl_queue.front();
    dl_queue.pop_front();
    if (size_t(next) < usable.size() && !usable[size_t(next)]) start_download(next);
  }
}

void Backend::transfer_failed(const std::string& why) {
  if (dl) failed_key = dl->package + "@" + dl->version;
  dl.reset();
  dl_queue.clear();
  transfer_error = why;
  std::fprintf(stderr, "[netplay] mod transfer failed: %s\n", why.c_str());
}

}  // namespace vnet
