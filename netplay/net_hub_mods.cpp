// Lobby mods: the allow-list a room's members agree on, the host's plan and
// how each member stands against it.
#include <algorithm>

#include "netplay/net_hub_internal.h"

namespace vnet {

// The allow-list every member can hold: the entries each seated member
// announced, with the same digest.
void Hub::Impl::agree_allow(Room& r, Conn* joined) {
  // Starts as the first seated member's offer and is then cut down by each further one. If one
  // offers A and B and the next B and C, B remains.
  std::vector<std::string> common;
  bool first = true;
  for (Conn* m : r.seats) {
    if (!m) continue;
    if (first) {
      common = m->mods_offer;
      first = false;
      continue;
    }
    std::vector<std::string> keep;
    for (const std::string& e : common)
      if (std::find(m->mods_offer.begin(), m->mods_offer.end(), e) != m->mods_offer.end()) keep.push_back(e);
    common.swap(keep);
  }
  // Sorting and removing duplicates gives one text for one set, so a different seat order doesn't
  // count as a change.
  std::sort(common.begin(), common.end());
  common.erase(std::unique(common.begin(), common.end()), common.end());
  std::string allow;
  for (const std::string& e : common) allow += (allow.empty() ? "" : ";") + e;
  // An oversized list is emptied, not cut, since a cut could leave half an entry at the end.
  if (allow.size() > kMaxAllowText) allow.clear();
  bool changed = allow != r.mods_allow;
  r.mods_allow = allow;
  Writer w(kSModsAllow);
  w.str(allow);
  // A change concerns the whole room. Without one, just the newcomer still lacks the list.
  if (changed) {
    for (Conn* m : r.seats) send(m, w);
  } else if (joined) {
    send(joined, w);
  }
}

// Takes lines of the form id@version#digest and skips those that don't fit, without failing the
// offer. Digests are lowercased so that equal ones compare equal in agree_allow.
std::vector<std::string> Hub::Impl::parse_offer(const std::string& text) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size() && out.size() < 256) {
    size_t nl = text.find('\n', at);
    std::string line = text.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
    at = nl == std::string::npos ? text.size() : nl + 1;
    size_t hash = line.find('#');
    if (hash == std::string::npos) continue;
    std::string key = line.substr(0, hash), digest = lower(line.substr(hash + 1));
    size_t atsign = key.find('@');
    // A package without a digest (the built-in one) is agreed by its key.
    if (atsign == std::string::npos || !valid_package_token(key.substr(0, atsign), kMaxPackageId) ||
        !valid_package_token(key.substr(atsign + 1), kMaxPackageVersion) || (!digest.empty() && !valid_digest(digest)))
      continue;
    out.push_back(digest.empty() ? key : key + "#" + digest);
  }
  return out;
}

// With `to` null the plan goes to the guests; the host, who sent it, is left out. The serial lets
// on_mods_status tell which plan a guest is answering.
void Hub::Impl::send_plan(Room& r, Conn* to) {
  if (!r.has_plan) return;
  Writer w(kSModsPlan);
  w.u32(r.plan_serial);
  write_plan(w, r.plan_text, r.plan_rows);
  if (to) {
    send(to, w);
    return;
  }
  for (Conn* m : r.seats)
    if (m && m != r.host) send(m, w);
}

bool Hub::Impl::on_mods_offer(Conn* c, Room* r, Reader& rd) {
  std::string text = rd.str(kMaxModOfferText);
  if (!rd.done() || !valid_mod_text(text, kMaxModOfferText)) return false;
  // Kept on the connection even outside a room, so agree_allow has it when the player takes a seat
  // later.
  c->mods_offer = parse_offer(text);
  if (r) agree_allow(*r, nullptr);
  return true;
}

bool Hub::Impl::on_mods_plan(Conn* c, Room* r, Reader& rd) {
  std::string text;
  std::vector<ModPlanWire> rows;
  if (!read_plan(rd, &text, &rows) || !rd.done()) return false;
  if (!r || r->host != c) {
    error(c, "not_host", "Only the host picks the lobby's mods.");
    return true;
  }
  r->has_plan = true;
  r->plan_text = std::move(text);
  r->plan_rows = std::move(rows);
  // A new serial outdates the guests' earlier answers: send_room reports them as not compared, and
  // start_match refuses until they answer this plan.
  ++r->plan_serial;
  // Transfers of entries the plan dropped end here.
  for (auto it = r->transfers.begin(); it != r->transfers.end();) {
    bool kept = false;
    // Id and version must both match and the row must still be offered, so a package that is
    // merely listed loses its transfers as well.
    for (auto& row : r->plan_rows) kept |= row.id == it->package && row.version == it->version && row.offered;
    if (kept) {
      ++it;
      continue;
    }
    // Both ends are told while the entry still exists; erase then yields the next iterator.
    refuse_transfer(it->guest, it->id, "the host took that package out of the lobby's mods");
    cancel_to_host(*r, *it);
    it = r->transfers.erase(it);
  }
  send_plan(*r, nullptr);
  send_room(*r);
  return true;
}

bool Hub::Impl::on_mods_status(Conn* c, Room* r, Reader& rd) {
  uint32_t serial = rd.u32(), compared = rd.u8(), mm = rd.u8(), mf = rd.u8();
  std::string list = rd.str(kMaxFilesList);
  // The files list must be a single line, unlike an offer, where newlines separate the entries.
  if (!rd.done() || !valid_mod_text(list, kMaxFilesList) || list.find('\n') != std::string::npos) return false;
  if (!r || !r->has_plan || serial != r->plan_serial) return true;  // answers an older plan
  c->mods_serial = serial;
  c->mods_compared = compared != 0;
  c->missing_mods = int(mm);
  c->missing_files = int(mf);
  c->files_list = list;
  send_room(*r);
  return true;
}

}  // namespace vnet
