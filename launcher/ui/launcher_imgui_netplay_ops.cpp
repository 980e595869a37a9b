// The netplay operations between the pages and the backend's table: the name
// other players see, connecting and listing, the backend's failure codes as
// sentences, the addresses a host can advertise, the block list, joining the
// selected lobby, adopting a started match, and the network settings file.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/regular_file.h"
#include "common/util.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_model_capture.h"
#include "launcher/ui/launcher_imgui_pages.h"
#include "launcher/ui/launcher_udp_port.h"
#include "launcher/ui/vantra_moderation.h"

namespace vui {

namespace {

// Folds a null model, netplay marked unavailable and a missing table into one null, so callers
// test once. A non-null table may still have null entries, so an entry is tested before it is
// called.
VantraLauncherCNetplayCallbacks* table_of(const LauncherModel* m) {
  return m && m->netplay_available && m->netplay ? m->netplay : nullptr;
}

// The text goes through "%s", so a percent sign in a server's sentence prints as itself, and a
// long one is cut to the field. It must not point into np_notice, because snprintf may not read
// from its own destination.
void notice(LauncherModel* m, const char* text) { std::snprintf(m->np_notice, sizeof m->np_notice, "%s", text); }

// Here fmt is a real format, so it has to be a literal written in this code. Text from the backend
// goes in as an argument, as np_ingest_last_error does with the failure code.
template <class... A>
void noticef(LauncherModel* m, const char* fmt, A... a) {
  std::snprintf(m->np_notice, sizeof m->np_notice, fmt, a...);
}

const char* media_noun(const LauncherModel* m) { return m->media_noun[0] ? m->media_noun : "ROM"; }

// The block list as last pushed during this connection.
bool s_blocks_pushed = false;
// Compared only while s_blocks_pushed is true, so text left from an earlier connection can't hold
// back the first push of a new one.
std::string s_blocks_last;
// Set before the file is opened, so a missing file also counts as read. It belongs to the process,
// not to a model.
bool s_network_settings_read = false;

}  // namespace

// The account name outranks the typed one. The result is never null but may be empty, which
// callers take as the sign to ask for a name. The pointer comes from the backend or the model, so
// copy it rather than keep it.
const char* np_effective_name(const LauncherModel* m) {
  if (!m) return "";
  VantraLauncherCNetplayCallbacks* np = m->netplay;
  // State 2 is the one the mode page shows as signed in. An empty account name falls through to
  // the typed name.
  if (np && np->signin_state && np->account_name && np->signin_state(np->user_data) == 2) {
    const char* name = np->account_name(np->user_data);
    if (name && *name) return name;
  }
  return m->np_player_name;
}

// Used by the browser's first online frame, by Refresh and before hosting online, so it has to
// tolerate being called while a connection is up or under way.
void np_connect_and_list(LauncherModel* m) {
  VantraLauncherCNetplayCallbacks* np = table_of(m);
  if (!np) return;
  // The name goes to the backend before connect, so the new connection can start with it. An empty
  // name is not sent.
  if (np->set_player_name && m->np_player_name[0]) np->set_player_name(np->user_data, m->np_player_name);
  bool connected = np->is_connected && np->is_connected(np->user_data);
  bool busy = np->connecting && np->connecting(np->user_data);
  // Skipped while connected or connecting, so repeated presses of Refresh don't start a second
  // attempt.
  if (!busy && np->connect && !connected) np->connect(np->user_data);
  if (np->request_lobby_list) np->request_lobby_list(np->user_data);
  // Stops draw_netplay from calling this again on every frame.
  m->np_list_requested = true;
  // draw_netplay recognises this notice by its first ten letters, "Connecting", and clears or
  // replaces it. Text that starts otherwise would stay on screen after the connection is made.
  if (!connected) notice(m, "Connecting to lobby server\xE2\x80\xA6");
}

// A return of 0 from automatch_join is success and clears the old notice. Otherwise the backend's
// own message is shown, or a fixed sentence when it has none. A null queue_id is sent as an empty
// string.
void np_automatch_queue(LauncherModel* m, const char* queue_id) {
  VantraLauncherCNetplayCallbacks* np = table_of(m);
  if (!np || !np->automatch_join) return;
  if (np->automatch_join(np->user_data, queue_id ? queue_id : "") == 0) {
    m->np_notice[0] = 0;
    return;
  }
  const char* why = np->matchmaking_message ? np->matchmaking_message(np->user_data) : nullptr;
  notice(m, why && *why ? why : "Could not join the automatch queue.");
}

// Takes one pending failure code per call and shows one message for it. The order of the lookups
// decides the wording: name and lobby-name refusals, kNotices, the relay text, kLater, the
// cooldown, and last the server's own sentence.
void np_ingest_last_error(LauncherModel* m, VantraLauncherCNetplayCallbacks* np) {
  if (!m || !np || !np->last_error_code) return;
  const char* code = np->last_error_code(np->user_data);
  if (!code || !*code) return;
  std::string c = code;  // the backend's text may change on the next call
  auto is = [&](const char* k) { return c == k; };
  bool guests = np->guests_connecting && np->guests_connecting(np->user_data, 0) != 0;
  const char* relay = launcher_model_relay_error_text(c.c_str(), guests);
  // These codes keep their sentence even when the relay lookup also has one for them.
  static const struct {
    const char* code;
    const char* text;
  } kNotices[] = {
      {"password_invalid", "That password can't be used. Use a shorter one without control characters."},
      {"need_players", "Need two players before starting."},
      {"missing_endpoints", "Peer connection info missing \xE2\x80\x94 have guests rejoin, then retry Play."},
  };
  // Reached only when the relay lookup gave nothing, so a code that it answers never shows the
  // text from this table.
  static const struct {
    const char* code;
    const char* text;
  } kLater[] = {
      {"host_slot_fixed", "Host stays in seat 1. Rearrange guests among the other seats."},
      {"not_host", "Only the host can start the match."},
      {"not_all_ready", "Lobby server is outdated (ready gate). Retry Play, or redeploy vantra-net-server main."},
      {"connect_timeout_ice", "Online connection timed out. Allow the game through your firewall, then rejoin and retry."},
      {"connect_timeout_lan",
       "LAN connection timed out. Check the address, firewall, and that both players are still in the lobby."},
      {"peer_disconnected", "The other player stopped responding. Rejoin to retry."},
      {"transport_unavailable", "Online transport could not start. This build must include ICE/NAT traversal."},
      {"netplay_start_failed", "Netplay could not start. Check the log and retry."},
      {"disc_mismatch", "Disc dump does not match the host (TOC / tracks). Mount the same supported .cue dump."},
      {"version_mismatch", "Game version does not match the lobby."},
      {"game_mismatch", "This lobby is for a different game."},
      {"peer_needs_mods",
       "Cannot start yet: a player is missing mods this lobby uses. Open Mods to see who, or turn the mod off."},
      {"peer_not_ready", "Cannot start yet: a player has not selected their copy of the game."},
      {"local_not_ready", "Cannot start yet: select your copy of the game first."},
      {"peer_needs_files",
       "Cannot start yet: a player has not selected the files this lobby's mods need (a ROM of another game)."},
      {"need_mods", "This lobby needs mods you do not have. Open Mods to see which, install them, then join again."},
      {"mod_offer_too_large", "Too many mods installed to announce to the lobby. Remove some and try again."},
  };
  bool done = false;
  if (is("name_rejected") || is("name_claimed")) {
    // Asked for another name: refused, or taken back by the account it
    // belongs to.
    m->np_player_name[0] = 0;
    // np_player_name was just emptied, which would trigger the first-time name prompt in
    // draw_netplay. Marking the prompt as already opened prevents that, since np_open_name_modal
    // would wipe the error written below.
    m->np_name_modal_open = true;
    m->np_name_modal_opened_once = true;
    // A refusal that says which character to remove is shown as said.
    const char* sentence = np->last_error_sentence ? np->last_error_sentence(np->user_data) : nullptr;
    // A claimed name gets the fixed sentence. A rejected one gets the server's sentence if there
    // is one, else the general text.
    std::snprintf(m->np_name_error, sizeof m->np_name_error, "%s",
                  is("name_claimed")        ? "An account with that name signed in, so the name is theirs. Please pick "
                                              "another one."
                  : sentence && *sentence ? sentence
                                          : "That name can't be used. Please pick another one.");
    done = true;
  } else if (is("lobby_name_rejected")) {
    // The error goes to the host form, which is reopened so the name can be changed there, and
    // np_notice stays as it was.
    std::snprintf(m->np_host_error, sizeof m->np_host_error, "%s",
                  "That lobby name can't be used. Please rename the lobby.");
    m->np_host_modal_open = true;
    done = true;
  }
  for (auto& n : kNotices)
    if (!done && is(n.code)) {
      notice(m, n.text);
      done = true;
    }
  if (!done && relay) {
    notice(m, relay);
    done = true;
  }
  for (auto& n : kLater)
    if (!done && is(n.code)) {
      notice(m, n.text);
      done = true;
    }
  if (!done && is("cooldown")) {
    const char* why = np->matchmaking_message ? np->matchmaking_message(np->user_data) : nullptr;
    noticef(m, "Matchmaking: %s", why && *why ? why : "Cooldown For Declining");
    done = true;
  }
  // The raw code shows up only here: an unlisted code "abc" without a sentence reads "The lobby
  // server reported a problem (abc)."
  if (!done) {
    // Any other failure in its sender's words, else as a sentence of ours.
    const char* sentence = np->last_error_sentence ? np->last_error_sentence(np->user_data) : nullptr;
    if (sentence && *sentence)
      notice(m, sentence);
    else
      noticef(m, "The lobby server reported a problem (%s).", c.c_str());
  }
  // Clearing comes after last_error_sentence and matchmaking_message have been read. Without it
  // the same failure would be reported again on each frame, bringing back notices and modals the
  // player had closed.
  if (np->clear_last_error) np->clear_last_error(np->user_data);
}

// Rebuilds the address list from nothing, then chooses one. The sources are host_address first,
// local_address if that gave none, and the word "Unavailable" if both fail.
void np_refresh_host_ip(LauncherModel* m) {
  VantraLauncherCNetplayCallbacks* np = table_of(m);
  if (!np) return;
  m->np_host_address_count = 0;
  if (np->host_address) {
    // At most eight entries are stored, so a higher limit needs np_host_addresses and
    // np_host_address_labels to be as large.
    for (int i = 0; i < 8; ++i) {
      // host_address is given no size, so both sides must agree on this layout: the address in the
      // first 64 bytes, the label from byte 64 on.
      char buf[128] = {};
      // A refusal ends the list, while an empty address further down only skips that entry.
      if (!np->host_address(np->user_data, i, buf)) break;
      char addr[64], label[64];
      std::snprintf(addr, sizeof addr, "%.63s", buf);
      std::snprintf(label, sizeof label, "%.63s", buf + 64);
      if (!addr[0]) continue;
      bool dup = false;
      // When an address comes twice, the first entry and its label stay.
      for (int k = 0; k < m->np_host_address_count; ++k) dup |= std::strcmp(m->np_host_addresses[k], addr) == 0;
      if (dup) continue;
      int k = m->np_host_address_count++;
      std::memcpy(m->np_host_addresses[k], addr, sizeof addr);
      std::memcpy(m->np_host_address_labels[k], label, sizeof label);
    }
  }
  if (m->np_host_address_count == 0 && np->local_address) {
    char buf[64] = {};
    if (np->local_address(np->user_data, buf, sizeof buf) && buf[0]) {
      std::snprintf(m->np_host_addresses[0], sizeof m->np_host_addresses[0], "%s", buf);
      std::snprintf(m->np_host_address_labels[0], sizeof m->np_host_address_labels[0], "%s", "Local network");
      m->np_host_address_count = 1;
    }
  }
  if (m->np_host_address_count == 0) {
    // np_host_create_enabled compares with exactly this word to keep hosting disabled. The early
    // return leaves np_preferred_address alone, so the choice survives a moment without a network.
    std::snprintf(m->np_host_address, sizeof m->np_host_address, "%s", "Unavailable");
    return;
  }
  // With no stated preference the address shown last time is looked for, so a refresh doesn't move
  // the selection. If the wanted one is gone, the first entry is taken.
  const char* want = m->np_preferred_address[0] ? m->np_preferred_address : m->np_host_address;
  int pick = 0;
  for (int k = 0; k < m->np_host_address_count; ++k)
    if (std::strcmp(m->np_host_addresses[k], want) == 0) pick = k;
  char chosen[64];
  std::memcpy(chosen, m->np_host_addresses[pick], sizeof chosen);
  std::memcpy(m->np_host_address, chosen, sizeof chosen);
  // The pick becomes the preference, and so it is also what np_save_network_settings writes.
  std::memcpy(m->np_preferred_address, chosen, sizeof chosen);
}

// draw_netplay calls this every frame; the backend hears of it only when the text has changed or
// the connection is new.
void np_push_blocks(LauncherModel* m) {
  VantraLauncherCNetplayCallbacks* np = table_of(m);
  if (!np || !np->set_blocked_accounts) return;
  // Sized from the list itself: a full list (512 ids) is longer than any
  // fixed buffer the pages keep, and a cut list would leave ids unpushed.
  unsigned need = vantra_moderation_blocked_list(nullptr, 0);
  // The first call only measures. The extra byte is for the terminator, and the zero fill keeps an
  // empty list a valid string.
  std::vector<char> list(size_t(need) + 1, 0);
  vantra_moderation_blocked_list(list.data(), unsigned(list.size()));
  bool connected = np->is_connected && np->is_connected(np->user_data);
  if (!connected) {
    // Forgetting the push while disconnected makes the next connection receive the list even if it
    // has not changed.
    s_blocks_pushed = false;
    return;
  }
  if (s_blocks_pushed && s_blocks_last == list.data()) return;
  s_blocks_pushed = true;
  s_blocks_last = list.data();
  np->set_blocked_accounts(np->user_data, list.data());
}

// Joins the lobby at np_selected_lobby, or explains in np_notice why not. Callers set the
// selection first and clear the notice before the call, since a message written here has to
// remain.
void np_join_selected(LauncherModel* m) {
  VantraLauncherCNetplayCallbacks* np = table_of(m);
  if (!np) return;
  if (m->np_selected_lobby < 0) {
    notice(m, "Select a lobby from the server list.");
    return;
  }
  NetplayLobbyRow row;
  std::memset(&row, 0, sizeof row);
  // The selection is an index, so the row is fetched afresh here; the lobby may have gone since it
  // was clicked.
  if (!np->lobby_get || !np->lobby_get(np->user_data, m->np_selected_lobby, &row)) {
    notice(m, "Selected lobby is no longer available.");
    return;
  }
  row.id[sizeof row.id - 1] = 0;
  // A locked lobby is not joined from here. The password modal opens with an empty field and this
  // call ends.
  if (row.password) {
    m->np_password[0] = 0;
    m->np_password_modal_open = true;
    return;
  }
  if (!np->join_lobby) return;
  char endpoint[64] = {};
  // The local endpoint is prepared first because join_lobby takes it as an argument.
  if (launcher_udp_prepare_guest_bind(endpoint, sizeof endpoint) != 0) {
    notice(m, "No free UDP port near 7778. Try again.");
    return;
  }
  int rc = np->join_lobby(np->user_data, row.id, "", endpoint);
  if (rc == 0) {
    // The id of a LAN lobby is its address behind a prefix: "lan:host:7778" leaves "host:7778".
    // The other branch empties the field, so no earlier LAN address lingers.
    if (std::strncmp(row.id, "lan:", 4) == 0) {
      m->np_lan_room = true;
      std::snprintf(m->np_lan_room_address, sizeof m->np_lan_room_address, "%.95s", row.id + 4);
    } else {
      m->np_lan_room = false;
      m->np_lan_room_address[0] = 0;
    }
    // A row that gives 0 or 1 as its maximum is replaced by the model's figure, which depends on
    // np_lan_room, so that is set first.
    m->np_room_max_players =
        row.max_players > 1 ? row.max_players : launcher_model_netplay_room_max_players(m, m->np_lan_room);
  } else if (rc == -3) {
    notice(m, "No LAN/Direct IP lobby at that address. If the host is online, join from the server list.");
  } else {
    notice(m, "Could not join lobby.");
  }
}

// Prefills the name in use and drops any earlier error. A caller with an error to show must set
// the fields itself, as np_ingest_last_error does.
void np_open_name_modal(LauncherModel* m) {
  if (!m) return;
  std::snprintf(m->np_name_edit, sizeof m->np_name_edit, "%s", np_effective_name(m));
  m->np_name_error[0] = 0;
  m->np_name_modal_open = true;
}

// Called when the backend has a launch pending, by draw_netplay and by start_match. It adopts the
// session only after the game file and the lobby's mods have been accepted; a refusal leaves
// exit_action and the stored session untouched.
void np_try_launch(LauncherModel* m) {
  VantraLauncherCNetplayCallbacks* np = table_of(m);
  if (!np || !np->launch_session) return;
  VantraLauncherCNetplaySession session;
  std::memset(&session, 0, sizeof session);
  if (!np->launch_session(np->user_data, &session) || !session.active) return;
  if (!launcher_model_can_launch(m)) {
    std::fprintf(stderr, "netplay: launch refused: no verified %s selected\n", media_noun(m));
    noticef(m, "Cannot start: select your %s first.", media_noun(m));
    if (np->ack_launch) np->ack_launch(np->user_data);
    return;
  }
  const VantraLauncherCModProvider* mp = m->mod_provider;
  // The mods are applied before the session is stored, so a failure here can still stop the
  // launch.
  if (mp && mp->apply_lobby_mods && !mp->apply_lobby_mods(mp->user, launcher_model_rom_path(m))) {
    const char* err = mp->error ? mp->error(mp->user) : nullptr;
    std::snprintf(m->np_status, sizeof m->np_status, "%s", err && *err ? err : "The mod operation failed.");
    std::string why = std::string("Cannot start: ") +
                      (m->np_status[0] ? m->np_status : "this lobby's mods could not be applied on this machine.");
    notice(m, why.c_str());
    return;
  }
  // The session is in the settings before exit_action is set, so whoever acts on the exit finds it
  // there.
  m->settings.NetplaySession = session;
  if (np->ack_launch) np->ack_launch(np->user_data);
  m->exit_action = 1;
}

namespace {

// A value written is one line: one with a control character is written empty.
const char* line_value(const char* v) {
  // Bytes are compared as unsigned, otherwise UTF-8 bytes from 0x80 up could count as negative and
  // be taken for control characters.
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(v); *p; ++p)
    if (*p < 0x20 || *p == 0x7f) return "";
  return v;
}

}  // namespace

// Writes the three keys np_read_network_settings looks for and returns 0, or -1 on failure. The
// mkdir results are ignored because the folders usually exist already; if one really can't be
// made, the write fails. A newline within a value would start a line the reader could take for
// another key, hence line_value.
int np_save_network_settings(LauncherModel* m) {
  if (!m) return -1;
  ::mkdir("saves", 0755);
  ::mkdir("saves/netplay", 0755);
  const char* ip = m->np_preferred_address[0] ? m->np_preferred_address : m->np_host_address;
  std::string text = std::string("lobby_url=") + line_value(m->np_lobby_url) + "\npreferred_ip=" + line_value(ip) +
                     "\npreferred_port=" + line_value(m->np_host_port) + "\n";
  // Through .tmp and a rename: a failed write keeps the old file whole.
  return WriteFileAtomic("saves/netplay/network settings", text.data(), text.size()) ? 0 : -1;
}

// Does its work once per process: file into the model, then the server address into the backend,
// then the address choice. Pages call it before they connect or sign in.
void np_read_network_settings(LauncherModel* m) {
  if (!m || s_network_settings_read) return;
  s_network_settings_read = true;
  if (FILE* f = FopenRegularFile("saves/netplay/network settings")) {
    char line[320];
    bool continuation = false;
    while (std::fgets(line, sizeof line, f)) {
      // The rest of an over-long line is never read as a line of its own.
      bool whole = std::strchr(line, '\n') != nullptr;
      bool skip = continuation;
      // A line longer than the buffer arrives in pieces. The first is parsed, the following ones
      // are skipped, and the piece holding the newline ends the skipping. A last line without a
      // newline is still parsed.
      continuation = !whole;
      if (skip) continue;
      line[std::strcspn(line, "\n")] = 0;
      // Lets a file with CRLF line ends parse the same way.
      line[std::strcspn(line, "\r")] = 0;
      // The split is at the first '=', so a URL may contain more of them.
      char* eq = std::strchr(line, '=');
      if (!eq) continue;
      *eq = 0;
      const char* v = eq + 1;
      size_t n = std::strlen(v);
      // A value longer than its field is not cut into another address.
      if (!n) continue;
      if (std::strcmp(line, "lobby_url") == 0) {
        if (n < sizeof m->np_lobby_url) std::memcpy(m->np_lobby_url, v, n + 1);
      } else if (std::strcmp(line, "preferred_ip") == 0) {
        if (n < sizeof m->np_host_address) {
          // Filling both fields makes np_refresh_host_ip look for this address and keep it if the
          // machine still has it.
          std::memcpy(m->np_host_address, v, n + 1);
          std::memcpy(m->np_preferred_address, v, n + 1);
        }
      } else if (std::strcmp(line, "preferred_port") == 0) {
        if (n < sizeof m->np_host_port) std::memcpy(m->np_host_port, v, n + 1);
      }
    }
    std::fclose(f);
  }
  VantraLauncherCNetplayCallbacks* np = table_of(m);
  if (np && np->set_lobby_server_url && m->np_lobby_url[0]) np->set_lobby_server_url(np->user_data, m->np_lobby_url);
  if (np) {
    if (np->browser_start_hook_b) np->browser_start_hook_b(np->user_data, 1);
    if (np->browser_start_hook_a) np->browser_start_hook_a(np->user_data, 1);
  }
  // Runs after the file is parsed because it chooses by np_preferred_address.
  np_refresh_host_ip(m);
}

// Resets only the flag. Values already in the model stay until the next read overwrites them.
void np_forget_network_settings_read_for_test() { s_network_settings_read = false; }

}  // namespace vui
