// Lobby mods: the packages each member wants exempted, the allow-list the
// room agrees on, the host's plan and how a guest's machine stands against
// it, and the step of mod work each frame.
#include <algorithm>
#include <cstring>
#include <filesystem>

#include "netplay/net_backend_internal.h"

namespace vnet {

namespace {

// A plan row as the launcher's list shows it, the name falling back to the id.
NetplayLobbyModEntry entry_of(const ModPlanWire& row) {
  NetplayLobbyModEntry e{};
  copy_text(e.package_id, sizeof e.package_id, row.id);
  copy_text(e.version, sizeof e.version, row.version);
  copy_text(e.name, sizeof e.name, row.name.empty() ? row.id : row.name);
  copy_text(e.host_runs, sizeof e.host_runs, row.host_runs);
  copy_text(e.feature_ids, sizeof e.feature_ids, row.features);
  return e;
}

// The bytes zip_store_tree writes for a folder: per file a 30-byte local
// header and a 46-byte directory header, each with the name, then the data;
// a 22-byte end record. 0 when the folder cannot be walked.
uint64_t archive_size(const std::string& root) {
  namespace fs = std::filesystem;
  std::error_code ec;
  uint64_t total = 22;
  fs::path base(root);
  for (fs::recursive_directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code e2;
    if (!fs::is_regular_file(it->path(), e2)) continue;
    uint64_t size = fs::file_size(it->path(), e2);
    if (e2) return 0;
    std::string name = fs::relative(it->path(), base, e2).generic_string();
    total += 30 + 46 + 2 * name.size() + size;
  }
  return ec ? 0 : total;
}

constexpr int64_t kModPollMs = 500;
const char kSelectionDiffers[] = "your selection differs; match the host's";
const char kOtherImage[] = "made for another image of this game; the host and you need the same dump";

}  // namespace

void Backend::clear_jobs() {
  jobs.clear();
  turns.clear();
  exports.clear();
}

void Backend::reset_mods() {
  clear_jobs();
  dl.reset();
  dl_queue.clear();
  failed_key.clear();
  transfer_error.clear();
  have_plan = false;
  plan_serial = 0;
  plan_text.clear();
  plan_rows.clear();
  entries.clear();
  usable.clear();
  missing = 0;
  status_sent.clear();
  offer_sent.clear();
  offer_room.clear();
  announced.clear();
  announced_text.clear();
  announced_rows.clear();
  announce_due = false;
  if (!mods_allow.empty() && mods && mods->set_cosmetic_allow) mods->set_cosmetic_allow("");
  mods_allow.clear();
  if (cfg.lobby_mod_set) cfg.lobby_mod_set(nullptr, nullptr);
}

void Backend::send_mods(const Writer& w) {
  if (!peer || !welcomed) return;
  sent_at = clock_ms();
  ENetPacket* p = enet_packet_create(w.b.data(), w.b.size(), ENET_PACKET_FLAG_RELIABLE);
  std::lock_guard<std::mutex> lock(link_lock);
  if (p && enet_peer_send(peer, kChannelMods, p) < 0) enet_packet_destroy(p);
}

// What the next start adopts: a guest's agreed list and the host's set.
void Backend::hand_on_set() {
  if (!cfg.lobby_mod_set) return;
  if (in_room && !is_host && have_plan)
    cfg.lobby_mod_set(mods_allow.c_str(), plan_text.c_str());
  else
    cfg.lobby_mod_set(nullptr, nullptr);
}

void Backend::take_allow(const std::string& allow) {
  if (allow == mods_allow) return;
  mods_allow = allow;
  hand_on_set();
  if (mods && mods->set_cosmetic_allow) mods->set_cosmetic_allow(allow.c_str());
  // The allow-list changes what the set holds: the host tells the room
  // again, a guest compares again.
  if (is_host)
    announce_due = true;
  else if (have_plan)
    check_plan(false);
}

// Each member tells the room which packages it wants exempted.
void Backend::send_offer() {
  if (!mods || !mods->exempted_packages) return;
  std::vector<char> buf(kMaxModOfferText + 1);
  int len = mods->exempted_packages(buf.data(), int(buf.size()));
  std::string text = len > 0 && size_t(len) <= kMaxModOfferText ? std::string(buf.data(), size_t(len)) : "";
  if (!valid_mod_text(text, kMaxModOfferText)) text.clear();
  if (text == offer_sent && offer_room == room_id) return;
  offer_sent = text;
  offer_room = room_id;
  Writer w(kCModsOffer);
  w.str(text);
  send(w);
}

// The host's effective set and its plan rows, as the room hears them.
bool Backend::build_plan(std::string* text, std::vector<ModPlanWire>* rows) {
  if (!mods || !mods->effective_set) return false;
  std::vector<char> buf(kMaxModSetText + 2);
  int len = mods->effective_set(buf.data(), int(buf.size()));
  if (len <= 0) return false;
  if (size_t(len) > kMaxModSetText) {
    std::string key(buf.data(), buf.size() - 1);
    if (key != set_error_for) {
      set_error_for = key;
      fail("mod_offer_too_large", "The lobby's mod set is too large to announce.");
    }
    return false;
  }
  text->assign(buf.data(), size_t(len));
  if (!valid_mod_text(*text, kMaxModSetText)) return false;
  rows->clear();
  if (!mods->plan_rows) return true;
  std::vector<NetModPlanRow> got(kMaxPlanRows);
  int n = mods->plan_rows(got.data(), int(got.size()));
  for (int i = 0; i < n && i < int(kMaxPlanRows); ++i) {
    ModPlanWire r;
    r.id = field(got[size_t(i)].id);
    r.version = field(got[size_t(i)].version);
    if (!valid_package_token(r.id, kMaxPackageId) || !valid_package_token(r.version, kMaxPackageVersion)) continue;
    r.name = field(got[size_t(i)].name);
    if (!valid_mod_text(r.name, kMaxPackageName) || r.name.find('\n') != std::string::npos) r.name.clear();
    r.features = cut_list(field(got[size_t(i)].features), ',', kMaxPlanFeatures);
    if (!valid_mod_text(r.features, kMaxPlanFeatures) || r.features.find('\n') != std::string::npos)
      r.features.clear();
    // One line per feature the host runs: the feature and its options.
    std::string runs, prefix = r.id + "@" + r.version + "/";
    size_t at = 0;
    while (at < text->size()) {
      size_t nl = text->find('\n', at);
      std::string line = text->substr(at, nl == std::string::npos ? std::string::npos : nl - at);
      at = nl == std::string::npos ? text->size() : nl + 1;
      if (line.compare(0, prefix.size(), prefix) == 0) runs += (runs.empty() ? "" : "\n") + line.substr(prefix.size());
    }
    r.host_runs = cut_list(runs, '\n', kMaxHostRuns);
    char digest[kDigestHex + 1] = "";
    if (mods->package_digest && mods->package_digest(r.id.c_str(), r.version.c_str(), digest, sizeof digest) == 1 &&
        valid_digest(digest))
      r.digest = lower(digest);
    if (!r.digest.empty() && mods->package_root) {
      std::string key = r.id + "@" + r.version + "#" + r.digest;
      auto memo = size_memo.find(key);
      if (memo == size_memo.end()) {
        char root[4096] = "";
        uint64_t size = mods->package_root(r.id.c_str(), r.version.c_str(), root, sizeof root) == 1
                            ? archive_size(root)
                            : 0;
        memo = size_memo.emplace(key, size).first;
      }
      r.size = uint32_t(std::min<uint64_t>(memo->second, 0xffffffffu));
      r.offered = memo->second > 0 && memo->second <= kMaxModPackage;
    }
    rows->push_back(std::move(r));
  }
  return true;
}

void Backend::announce(bool force) {
  std::string text;
  std::vector<ModPlanWire> rows;
  if (!build_plan(&text, &rows)) return;
  Writer w(kCModsPlan);
  write_plan(w, text, rows);
  std::string bytes(w.b.begin(), w.b.end());
  if (!force && bytes == announced) return;
  announced = bytes;
  announced_text = text;
  announced_rows = rows;
  // The host's own view of its plan: every entry is here (the lobby asks
  // it for the files the plan needs from this machine).
  entries.clear();
  usable.clear();
  for (const ModPlanWire& row : rows) {
    NetplayLobbyModEntry e = entry_of(row);
    e.installed = 1;
    entries.push_back(e);
    usable.push_back(true);
  }
  missing = 0;
  send(w);
}

// The host's plan against this machine: each entry checked on its own
// lines of the host's set, then what is missing told to the room.
void Backend::check_plan(bool fresh) {
  entries.clear();
  usable.clear();
  missing = 0;
  std::string files;
  int file_count = 0;
  bool compared = mods && mods->check_set;
  for (const ModPlanWire& row : plan_rows) {
    NetplayLobbyModEntry e = entry_of(row);
    bool ok = false;
    std::string reason;
    if (compared) {
      std::string lines, prefix = row.id + "@";
      size_t at = 0;
      while (at < plan_text.size()) {
        size_t nl = plan_text.find('\n', at);
        std::string line = plan_text.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
        at = nl == std::string::npos ? plan_text.size() : nl + 1;
        if (line.compare(0, prefix.size(), prefix) == 0) lines += line + "\n";
      }
      char why[256] = "";
      int code = mods->check_set(lines.c_str(), why, sizeof why);
      why[sizeof why - 1] = 0;
      if (code == 0 || (code == 3 && std::strcmp(why, kSelectionDiffers) == 0)) {
        ok = true;
      } else if (code == 1) {
        if (!row.offered) reason = kTooLarge;
      } else if (code == 4) {
        reason = "too many mods installed here to compare";
        if (too_large_serial != plan_serial || fresh) {
          too_large_serial = plan_serial;
          fail("mod_offer_too_large", why);
        }
      } else {
        reason = why;
      }
      // Installed here but made for another dump: a download would not help.
      if (code != 4 && mods->targets_image && mods->targets_image(row.id.c_str(), row.version.c_str()) == 0) {
        ok = false;
        reason = kOtherImage;
      }
    }
    e.installed = ok;
    copy_text(e.reason, sizeof e.reason, reason);
    if (ok && mods->missing_files) {
      char list[1024] = "";
      if (mods->missing_files(row.id.c_str(), list, sizeof list) > 0) {
        std::string all = list, wanted = "," + row.features + ",";
        size_t at = 0;
        while (at <= all.size()) {
          size_t comma = all.find(',', at);
          std::string f = all.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
          if (!f.empty() && wanted.find("," + f + ",") != std::string::npos) {
            ++file_count;
            std::string piece = row.id + "/" + f;
            if (files.size() + piece.size() + 1 <= kMaxFilesList) files += (files.empty() ? "" : ";") + piece;
          }
          if (comma == std::string::npos) break;
          at = comma + 1;
        }
      }
    }
    if (!ok) ++missing;
    entries.push_back(e);
    usable.push_back(ok);
  }
  Writer w(kCModsStatus);
  w.u32(plan_serial).u8(compared ? 1 : 0).u8(uint32_t(std::min(missing, 255))).u8(uint32_t(std::min(file_count, 255)));
  w.str(files);
  std::string bytes(w.b.begin(), w.b.end());
  if (bytes == status_sent && !fresh) return;
  status_sent = bytes;
  send(w);
}

// One step of the mod work a frame: an export, a few chunks, an install,
// or a look at what changed; mod-runtime calls never overlap.
void Backend::mods_step() {
  if (!mods || !in_room) return;
  if (dl && dl->state == Download::kInstalling) return install_download();
  if (!jobs.empty() && serve_jobs()) return;
  int64_t t = now_ms();
  if (!announce_due && t - mods_polled < kModPollMs) return;
  mods_polled = t;
  send_offer();
  if (is_host) {
    announce(announce_due);
    announce_due = false;
  } else if (have_plan) {
    check_plan(false);
  }
}

}  // namespace vnet
