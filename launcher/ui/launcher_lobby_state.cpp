// The lobby room's record-level parts: the frame's copy of the room, the
// files the room's mods need, the drop rules of the seat tables, the chat
// input's trimming and the Lobby Mods plan as the popup reads it.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/launcher_model.h"
#include "launcher/launcher_ng_capi_exports.h"
#include "launcher/ui/launcher_lobby.h"

namespace vui {

namespace {

// Gives the table only when the model is there as well, so callers can test both with one check.
VantraLauncherCNetplayCallbacks* usable(LauncherModel* m, VantraLauncherCNetplayCallbacks* t) {
  return m && t ? t : nullptr;
}

// Appends "<sep><text>" to a fixed field, cut at its end (never inside a
// UTF-8 character).
void append_field(char* field, size_t size, bool first, const char* text) {
  // The field must already hold a terminated string shorter than size; the snapshot's initial
  // zeroing provides that for its lists.
  size_t len = std::strlen(field);
  std::string add = first ? "" : ", ";
  add += text;
  // One byte is kept for the terminator: a 160-byte field holding 150 bytes has room for 9 more,
  // separator included.
  size_t room = size - 1 - len;
  size_t n = add.size() < room ? add.size() : room;
  while (n > 0 && n < add.size() && (static_cast<unsigned char>(add[n]) & 0xC0) == 0x80) --n;
  // By now n has been moved back past any UTF-8 continuation bytes (10xxxxxx) at the cut, so a
  // character that does not fit whole is left out whole.
  std::memcpy(field + len, add.data(), n);
  field[len + n] = 0;
}

void copy_field(char* field, size_t size, const std::string& text) {
  size_t n = text.size() < size - 1 ? text.size() : size - 1;
  while (n > 0 && n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  std::memcpy(field, text.data(), n);
  field[n] = 0;
}

// Empty pieces are dropped, so "a,,b," gives "a" and "b"; null gives an empty list.
std::vector<std::string> split(const char* text, char sep) {
  std::vector<std::string> out;
  std::string cur;
  for (const char* p = text ? text : ""; *p; ++p) {
    if (*p == sep) {
      if (!cur.empty()) out.push_back(cur);
      cur.clear();
    } else {
      cur += *p;
    }
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

// Replaces the notice shown before; a text too long for the field is cut at a whole character.
void notice(LauncherModel* m, const std::string& text) { copy_field(m->np_notice, sizeof m->np_notice, text); }

// The format must fit the arguments: %s, %s, %d when b is given, otherwise %s and perhaps %d.
// Results longer than 255 bytes are cut.
std::string printf_text(const char* fmt, const char* a, const char* b = nullptr, int n = 0) {
  char buf[256];
  if (b)
    std::snprintf(buf, sizeof buf, fmt, a, b, n);
  else
    std::snprintf(buf, sizeof buf, fmt, a, n);
  return buf;
}

}  // namespace

// ---- snapshot ----

void np_lobby_snapshot(LauncherModel* m, VantraLauncherCNetplayCallbacks* t, LobbySnapshot* s) {
  if (!s) return;
  // Clears the struct as raw bytes, so LobbySnapshot must stay plain data; a std::string member
  // would be destroyed by this.
  std::memset(s, 0, sizeof *s);
  // Without a model the caller gets an empty room with two seats.
  s->max_players = 2;
  if (!m) return;
  void* u = t ? t->user_data : nullptr;
  s->is_host = t && t->is_host && t->is_host(u) != 0;
  const int n = t && t->seat_count ? t->seat_count(u) : 0;

  const int reported = t && t->room_max_players ? t->room_max_players(u) : 0;
  // A report of 1 or less counts as no report. A real one is remembered in the model as it came,
  // while the snapshot uses at most 8: 12 is stored as 12 and shown as 8.
  if (reported > 1) {
    m->np_room_max_players_reported = reported;
    s->max_players = reported < 8 ? reported : 8;
  } else {
    // Falls back to the last reported size, then to the model's own setting for a LAN or online
    // room, and keeps the result within 2..8.
    int v = m->np_room_max_players_reported;
    if (v < 1) v = launcher_model_netplay_room_max_players(m, m->np_lan_room ? 1 : 0);
    s->max_players = v > 1 ? (v < 8 ? v : 8) : 2;
  }

  if (t && t->spectator_seats_enabled && t->spectator_seats_enabled(u)) {
    int count = t->spectator_seat_count ? t->spectator_seat_count(u) : 0;
    s->spectator_seats = count < 0 ? 0 : count > 4 ? 4 : count;
    s->first_spectator_slot = t->first_spectator_slot ? t->first_spectator_slot(u, 0) : 0;
    // Slot 0 belongs to the player table, so a first spectator slot below 1 turns the spectator
    // table off.
    if (s->first_spectator_slot < 1) s->spectator_seats = 0;
  }

  for (int i = 0; i < n; ++i) {
    if (!t->seat_get) break;
    NetplayLobbyMember mem;
    std::memset(&mem, 0, sizeof mem);
    if (!t->seat_get(u, i, &mem)) continue;
    // Terminates the name before it is used as a C string.
    mem.name[sizeof mem.name - 1] = 0;
    // Spectator slots are numbered on from first_spectator_slot: if that is 8, slot 9 is row 1.
    const int spec = mem.slot - s->first_spectator_slot;
    if (mem.spectator) {
      // A spectator outside the table is dropped, never put among the players. In both tables a
      // record without a name leaves its seat absent, and a later record for the same slot
      // replaces the earlier one.
      if (s->spectator_seats > 0 && spec >= 0 && spec < s->spectator_seats) {
        s->spectators[spec] = mem;
        s->spectator_present[spec] = mem.name[0] != 0;
      }
    } else if (mem.slot >= 0 && mem.slot <= 7) {
      s->seats[mem.slot] = mem;
      s->seat_present[mem.slot] = mem.name[0] != 0;
    }
  }

  bool first_needs = true, first_not_ready = true;
  // Looks only at seats below max_players, although the array can hold members in slots up to 7.
  for (int i = 0; i < s->max_players; ++i) {
    if (!s->seat_present[i]) continue;
    ++s->seated;
    const NetplayLobbyMember& mem = s->seats[i];
    // The host counts as seated but never appears in the two lists of members being waited for.
    if (mem.host) continue;
    // Files are named only once a member has all the mods. The local member is left out because
    // its own gaps go into local_missing below.
    if (mem.mods_compared && !mem.local && mem.missing_mods == 0 && mem.missing_files > 0) {
      ++s->needs_files_count;
      // One byte longer than the source, so that the list is terminated even when it fills its
      // field completely.
      char list[sizeof mem.missing_files_list + 1];
      std::memcpy(list, mem.missing_files_list, sizeof mem.missing_files_list);
      list[sizeof mem.missing_files_list] = 0;
      std::string entry = std::string(mem.name) + " (" + lobby_files_labels(m, list) + ")";
      append_field(s->needs_files, sizeof s->needs_files, first_needs, entry.c_str());
      first_needs = false;
    }
    // Missing mods outweigh the ready flag, but missing files alone do not: a ready member who
    // lacks only a file is in needs_files and not here.
    if (!mem.ready || (mem.mods_compared && mem.missing_mods > 0)) {
      ++s->not_ready_count;
      append_field(s->not_ready_names, sizeof s->not_ready_names, first_not_ready, mem.name);
      first_not_ready = false;
    }
  }

  std::vector<LobbyMissingFile> files = lobby_local_missing_files(m, t);
  s->local_missing_count = int32_t(files.size());
  for (size_t i = 0; i < files.size(); ++i)
    append_field(s->local_missing, sizeof s->local_missing, i == 0, files[i].resource.label);

  s->cannot_launch = !launcher_model_can_launch(m);
  // Rooms of up to three seats leave div_izez false. Larger ones set it when lobby_kind is 1, or
  // else when lobby_kinds_available reports a nonzero value.
  if (s->max_players > 3) {
    if (t && t->lobby_kind && t->lobby_kind(u) == 1)
      s->div_izez = true;
    else
      s->div_izez = t && t->lobby_kinds_available && t->lobby_kinds_available(u) != 0;
  }
}

// ---- files ----

std::vector<LobbyMissingFile> lobby_local_missing_files(LauncherModel* m, VantraLauncherCNetplayCallbacks* t) {
  // Walks the mod plan, then each entry's features, then each feature's resources. The result is
  // empty if the model, the table, the provider or one of the four callbacks it needs is absent.
  std::vector<LobbyMissingFile> out;
  if (!usable(m, t) || !m->mod_provider) return out;
  const VantraLauncherCModProvider* p = m->mod_provider;
  if (!t->lobby_mod_plan_count || !t->lobby_mod_plan_get || !p->feature_resource_count || !p->feature_resource_get)
    return out;
  const int n = t->lobby_mod_plan_count(t->user_data);
  for (int i = 0; i < n; ++i) {
    NetplayLobbyModEntry e;
    std::memset(&e, 0, sizeof e);
    if (!t->lobby_mod_plan_get(t->user_data, i, &e)) continue;
    e.package_id[sizeof e.package_id - 1] = 0;
    e.name[sizeof e.name - 1] = 0;
    e.feature_ids[sizeof e.feature_ids - 1] = 0;
    // Skips packages not installed on this machine and entries that name no feature.
    if (!e.installed || !e.feature_ids[0]) continue;
    for (const std::string& feature : split(e.feature_ids, ',')) {
      const int count = p->feature_resource_count(p->user, e.package_id, feature.c_str());
      for (int r = 0; r < count; ++r) {
        VantraLauncherCModResource res;
        std::memset(&res, 0, sizeof res);
        if (!p->feature_resource_get(p->user, e.package_id, feature.c_str(), r, &res)) continue;
        res.id[sizeof res.id - 1] = 0;
        res.label[sizeof res.label - 1] = 0;
        if (!res.required || res.valid) continue;
        bool seen = false;
        // Duplicates are found by label, not by id or package: two mods that need a file with the
        // same label give one entry, credited to the first in plan order.
        for (const LobbyMissingFile& f : out) seen = seen || std::strcmp(f.resource.label, res.label) == 0;
        if (seen) continue;
        out.push_back({e.package_id, feature, e.name, res});
      }
    }
  }
  return out;
}

// Works without a model or provider too; the feature names then stand in for the labels.
std::string lobby_files_labels(const LauncherModel* m, const char* list) {
  std::vector<std::string> labels;
  auto add = [&](const std::string& label) {
    for (const std::string& l : labels)
      if (l == label) return;
    labels.push_back(label);
  };
  const VantraLauncherCModProvider* p = m ? m->mod_provider : nullptr;
  for (const std::string& piece : split(list, ';')) {
    // Only the first slash separates, so "pkg/a/b" is package "pkg" and feature "a/b". A piece
    // without a slash is skipped.
    const size_t slash = piece.find('/');
    if (slash == std::string::npos) continue;
    const std::string package = piece.substr(0, slash), feature = piece.substr(slash + 1);
    std::vector<std::string> found;
    if (p && p->feature_resource_count && p->feature_resource_get) {
      const int count = p->feature_resource_count(p->user, package.c_str(), feature.c_str());
      for (int r = 0; r < count; ++r) {
        VantraLauncherCModResource res;
        std::memset(&res, 0, sizeof res);
        if (!p->feature_resource_get(p->user, package.c_str(), feature.c_str(), r, &res)) continue;
        res.label[sizeof res.label - 1] = 0;
        // Takes every required resource, whether or not it is valid here, because the list
        // describes another member's machine and the provider knows only this one.
        if (res.required) found.push_back(res.label);
      }
    }
    if (found.empty()) found.push_back(feature);
    for (const std::string& l : found) add(l);
  }
  std::string out;
  for (size_t i = 0; i < labels.size(); ++i) out += (i ? ", " : "") + labels[i];
  return out;
}

// The first test that settles the matter wins: system, slot enabled, path, inspection. An enabled
// slot with an empty path counts as a card, and so does a path without valid inspection results.
int np_local_memcard_has_card(const LauncherModel* m) {
  if (!m || !m->profile || !m->profile->id || std::strcmp(m->profile->id, "psx") != 0) return -1;
  if (!m->settings.MemcardEnabled[0]) return 0;
  if (!m->settings.MemcardPath[0][0]) return 1;
  // A path whose inspection found no card it can read is no card.
  if (m->memcard_info_valid[0] && !m->memcard_formatted[0]) return 0;
  return 1;
}

// Follows the order of the list, so the same files in another order give a different key of the
// same length.
std::string lobby_files_key(const std::vector<LobbyMissingFile>& files) {
  std::string key;
  for (const LobbyMissingFile& f : files) key += f.package_id + "/" + f.feature_id + "/" + f.resource.id + ";";
  return key;
}

// The caller closes the prompt by clearing open; it then stays closed until the key gets longer.
// An empty list forgets everything, so the next missing file opens it again.
bool lobby_files_prompt_update(LobbyFilesPrompt* prompt, const std::vector<LobbyMissingFile>& files) {
  if (files.empty()) {
    prompt->seen_key.clear();
    prompt->open = false;
    return false;
  }
  std::string key = lobby_files_key(files);
  if (key != prompt->seen_key) {
    // Growth is judged by key length. Going from two files to one changes the key without opening
    // the prompt.
    if (key.size() > prompt->seen_key.size()) prompt->open = true;
    // Shorter keys are remembered too, so a file that goes missing again after being supplied
    // counts as growth.
    prompt->seen_key = key;
  }
  return prompt->open;
}

// ---- seats ----

namespace {

bool is_local_own(const LobbySeatView& v, int row) {
  return row >= 0 && row < v.rows && v.present[row] && v.members[row].local;
}

}  // namespace

// A host whose backend has move_player may drag any occupied row. Everyone else may drag only
// their own, and only if the backend can ask for a seat or a swap.
bool lobby_seat_draggable(const VantraLauncherCNetplayCallbacks* t, const LobbySeatView& v, int row, bool is_host) {
  if (!t || row < 0 || row >= v.rows || !v.present[row]) return false;
  if (is_host && t->move_player) return true;
  return v.members[row].local && (t->request_seat || t->request_seat_swap);
}

const char* lobby_seat_status(const LobbySeatView& v, int row, int* tone) {
  // The row is not checked here, so it must be valid. Order decides the text: host, spectator,
  // missing mods, missing files, ready; a ready member who lacks a file shows "Needs files".
  const NetplayLobbyMember& m = v.members[row];
  *tone = 0;
  if (m.host) return "Host";
  if (v.spectator) {
    *tone = 2;
    return "Watching";
  }
  if (m.mods_compared) {
    *tone = 1;
    if (m.missing_mods > 0) return "Needs mods";
    if (m.missing_files > 0) return "Needs files";
  }
  *tone = m.ready ? 0 : 1;
  return m.ready ? "Connected" : "Not ready";
}

void lobby_seat_drop(LauncherModel* model, VantraLauncherCNetplayCallbacks* t, const LobbySeatView& view, int row,
                     int b, const LobbySeatView* views, int view_count, bool is_host) {
  if (!model || !t || row < 0 || row >= view.rows) return;
  // Tables share one slot numbering: row 1 of a table whose first_slot is 8 is slot 9.
  const int target = view.first_slot + row;
  const LobbySeatView* from = nullptr;
  int from_row = -1;
  // Finds the table whose slot range holds the dragged slot b. A slot in none of them, or one
  // dropped on itself, ends the drop without a notice.
  for (int i = 0; i < view_count && !from; ++i) {
    const LobbySeatView& v = views[i];
    if (b >= v.first_slot && b < v.first_slot + v.rows) {
      from = &v;
      from_row = b - v.first_slot;
    }
  }
  if (!from || b == target) return;
  void* u = t->user_data;
  const NetplayLobbyMember& mover = from->members[from_row];
  const bool own = is_local_own(*from, from_row);
  const std::string label = std::string(view.prefix) + std::to_string(row + 1);
  // Does not test move_player itself, so both calls below do that first. A nonzero result means
  // failure and becomes the notice.
  auto move = [&]() {
    if (t->move_player(u, b, target) != 0)
      notice(model, printf_text("Could not move %s to %s%d.", mover.name, view.prefix, row + 1));
  };
  // Another member's row can be moved only by the host; for a guest the drop is ignored without a
  // notice.
  if (!own) {
    if (is_host && t->move_player) move();
    return;
  }
  const bool occupied = view.present[row] != 0;
  const bool may_spectate = t->host_may_spectate && t->host_may_spectate(u) != 0;
  static const char* kHostSpectate = "This room cannot run the match with the host in the spectator table.";
  // The host entering, leaving or moving within the spectator table needs host_may_spectate and is
  // moved directly. Where that is not possible and no refusal applies, such as a return to a
  // player seat, the normal seat request below takes over.
  if (is_host && (from->spectator || view.spectator)) {
    if (may_spectate && t->move_player) {
      move();
      return;
    }
    if (!may_spectate && view.spectator) {
      notice(model, kHostSpectate);
      return;
    }
  } else if (!is_host && from->spectator && occupied && view.members[row].host) {
    // Swapping with the host would put the host in the spectator table, so a guest's swap has to
    // pass the same rule.
    if (!may_spectate) {
      notice(model, kHostSpectate);
      return;
    }
  }
  // An empty seat is simply requested; a missing callback and a nonzero answer both count as a
  // refusal.
  if (!occupied) {
    if (!t->request_seat || t->request_seat(u, target) != 0)
      notice(model, "Could not move to " + label + " (seat refused by the host).");
    return;
  }
  if (!t->request_seat_swap) {
    notice(model, label + " is taken.");
    return;
  }
  if (t->request_seat_swap(u, target) != 0)
    notice(model, printf_text("Could not ask %s to swap seats.", view.members[row].name));
}

// ---- chat ----

const char* chat_trim(char* buffer) {
  // Strips spaces only, not tabs. The result points into the caller's buffer, so it lives no
  // longer than that: "  hi  " returns "hi" and leaves "  hi" in the buffer.
  char* p = buffer;
  while (*p == ' ') ++p;
  size_t len = std::strlen(p);
  while (len > 0 && p[len - 1] == ' ') p[--len] = 0;
  return p;
}

// ---- Lobby Mods plan ----

LobbyModsPlan lobby_mods_plan_read(LauncherModel* m, VantraLauncherCNetplayCallbacks* t) {
  LobbyModsPlan plan;
  if (!usable(m, t)) return plan;
  void* u = t->user_data;
  // A negative count is passed on as it is, marking the plan unreadable; the loop below then does
  // not run.
  plan.count = t->lobby_mod_plan_count ? t->lobby_mod_plan_count(u) : 0;
  plan.missing = t->missing_mod_count ? t->missing_mod_count(u, 1) : 0;
  plan.transfer_progress = t->mod_download_progress ? t->mod_download_progress(u) : -1;
  // A backend without this callback counts as supporting downloads; only an explicit 0 turns them
  // off.
  plan.downloads_supported = !t->mod_downloads_supported || t->mod_downloads_supported(u) != 0;
  for (int i = 0; i < plan.count && t->lobby_mod_plan_get; ++i) {
    LobbyModsEntry e;
    std::memset(&e.entry, 0, sizeof e.entry);
    if (!t->lobby_mod_plan_get(u, i, &e.entry)) continue;
    NetplayLobbyModEntry& x = e.entry;
    x.package_id[sizeof x.package_id - 1] = 0;
    x.version[sizeof x.version - 1] = 0;
    x.name[sizeof x.name - 1] = 0;
    x.reason[sizeof x.reason - 1] = 0;
    x.host_runs[sizeof x.host_runs - 1] = 0;
    x.feature_ids[sizeof x.feature_ids - 1] = 0;
    // Entries that cannot be read are skipped, so a position in entries can differ from the plan
    // index. Download calls must use this index.
    e.index = i;
    e.progress = t->mod_entry_state ? t->mod_entry_state(u, i) : -1;
    // Rests on the word "image" in the backend's reason text; rewording that reason would stop the
    // flag from being set.
    if (!x.installed && std::strstr(x.reason, "image")) plan.different_dump = true;
    plan.entries.push_back(e);
  }
  if (t->mod_transfer_error) {
    char why[256] = {0};
    if (t->mod_transfer_error(u, why, sizeof why) && why[0]) {
      why[sizeof why - 1] = 0;
      plan.transfer_error = why;
    }
  }
  return plan;
}

std::string lobby_mods_entry_note(const LobbyModsEntry& e) {
  const NetplayLobbyModEntry& x = e.entry;
  const char* sep = "";
  const char* why = "";
  // A failed download outranks the backend's reason, which outranks plain absence. Version 1.2,
  // not installed and without a reason, gives "1.2  — not installed".
  if (e.progress == -2) {
    sep = "  \xE2\x80\x94 ";
    why = "download failed";
  } else if (x.reason[0]) {
    sep = "  \xE2\x80\x94 ";
    why = x.reason;
  } else if (!x.installed) {
    sep = "  \xE2\x80\x94 ";
    why = "not installed";
  }
  char out[512];
  std::snprintf(out, sizeof out, "%s%s%s%s", x.version, sep, why, x.builtin ? "  [built-in]" : "");
  return out;
}

// ---- settings ----

int lobby_clamp_delay(int v) { return v < 2 ? 2 : v > 20 ? 20 : v; }
// The upper limit is lower than the delay's: 20 becomes 16 here but stays 20 there.
int lobby_clamp_prediction(int v) { return v < 2 ? 2 : v > 16 ? 16 : v; }

void lobby_split_address(const char* text, char address[64], char port[16]) {
  const char* t = text ? text : "";
  // Splits at the last colon: "host:7000" gives "host" and "7000", and "a:b:1" gives "a:b" and
  // "1". Parts too long for their fields are cut to 63 and 15 bytes.
  const char* colon = std::strrchr(t, ':');
  if (!colon) {
    std::snprintf(address, 64, "%s", t);
    std::snprintf(port, 16, "7777");
    return;
  }
  std::snprintf(address, 64, "%.*s", int(colon - t), t);
  std::snprintf(port, 16, "%s", colon + 1);
}

}  // namespace vui
