// The launcher's netplay table: its slots over the Backend, and the
// functions the launcher, the game and the tests reach it through.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "netplay/net_backend_internal.h"

namespace vnet {

namespace {

// The table hands its user_data back to each slot as void*, and this cast is unchecked, so
// user_data has to be the Backend that net_backend_create stored there.
Backend* B(void* user) { return static_cast<Backend*>(user); }

// ---- the slots ----
const char* s_lobby_server_url(void* u) { return B(u)->url.c_str(); }
// Text that split_endpoint can't take apart gets the default server port appended; text that
// already splits is kept as it is. A null or a text over 255 bytes leaves the old address in
// place. An open link isn't touched: the new address counts from the next open_link on url.
void s_set_lobby_server_url(void* u, const char* url) {
  if (!url) return;
  std::string h;
  uint16_t p = 0;
  std::string v = url;
  if (v.size() > 255) return;
  // Two appends: GCC 12 warns falsely of an overlapping copy in ":" + string.
  if (!split_endpoint(v, &h, &p)) v.append(":").append(std::to_string(wire::kDefaultServerPort));
  B(u)->url = v;
}
// Does nothing while a link is being opened or once the lobby server has welcomed us. A welcomed
// LAN link doesn't stop it, so connecting then opens a link to the server address instead.
void s_connect(void* u) {
  Backend* b = B(u);
  if (b->link_connecting || (b->welcomed && !b->link_lan)) return;
  if (!b->open_link(b->url, false)) b->fail("server_unreachable", "The lobby server address " + b->url + " is not usable.");
}
// A welcome from a LAN hub doesn't count here: this slot speaks of the lobby server alone.
int s_is_connected(void* u) { return B(u)->welcomed && !B(u)->link_lan; }
void s_pump(void* u) { B(u)->pump(); }
// A null or unfit name is ignored and the previous one stays in use.
void s_set_player_name(void* u, const char* name) {
  Backend* b = B(u);
  if (!name || !valid_display_text(name, kMaxName)) return;
  b->player_name = name;
  b->send_name_if_changed();
}
const char* s_suggested_player_name(void* u) { return B(u)->suggested.c_str(); }
// In browse mode 1 the rows come from probing the local network, so no list request goes out over
// the link; in any other mode the list is asked for there.
void s_request_lobby_list(void* u) {
  Backend* b = B(u);
  if (b->browse_mode == 1) {
    b->probe_lan();
    return;
  }
  Writer w(kCList);
  b->send(w);
}
int s_lobby_count(void* u) { return int(B(u)->shown_rows().size()); }
// The row is copied out, so the caller's copy outlives a refresh of the list. An index past the
// end gives 0 and leaves out untouched, which matters because the list may shrink between
// s_lobby_count and this call.
int s_lobby_get(void* u, int i, NetplayLobbyRow* out) {
  const auto& r = B(u)->shown_rows();
  if (!out || i < 0 || size_t(i) >= r.size()) return 0;
  *out = r[size_t(i)];
  return 1;
}

// IPv4 addresses of the interfaces that are up, in system order, each with a label to show.
// Loopback interfaces are skipped in the walk and one loopback entry is appended last, so the list
// is never empty and its front is a network address whenever there is one.
std::vector<std::pair<std::string, std::string>> local_addresses() {
  std::vector<std::pair<std::string, std::string>> out;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) == 0) {
    for (ifaddrs* a = list; a; a = a->ifa_next) {
      // getifaddrs may list an interface with no address at all, so the null test must come before
      // the family is read.
      if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || !(a->ifa_flags & IFF_UP)) continue;
      if (a->ifa_flags & IFF_LOOPBACK) continue;
      char ip[INET_ADDRSTRLEN] = "";
      inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr, ip, sizeof ip);
      out.push_back({ip, std::string("Local network (") + a->ifa_name + ")"});
    }
    freeifaddrs(list);
  }
  out.push_back({"127.0.0.1", "This machine only"});
  return out;
}

int s_local_address(void*, char* buf, int cap) {
  auto list = local_addresses();
  if (!buf || cap <= 0 || list.empty()) return 0;
  copy_text(buf, size_t(cap), list.front().first);
  return 1;
}
int s_public_address(void*, char*, int) { return 0; }
// Returns 0 when the create request was sent or queued, not when the room exists; that shows later
// through s_in_room. Name and password are checked first, so a bad one starts no hub and opens no
// link.
int s_create_lobby(void* u, const char* name, const char* endpoint, const char* password,
                   const VantraLauncherCSettings*, int lan, int max_players) {
  Backend* b = B(u);
  std::string nm = name ? name : "", pw = password ? password : "";
  if (!valid_display_text(nm, kMaxRoomName)) {
    b->fail("lobby_name_rejected");
    return -1;
  }
  if (!valid_password(pw)) {
    b->fail("password_invalid");
    return -1;
  }
  // A size outside 2 to kMaxRoomPlayers means no choice: with max_players 0 and room_size_wanted 4
  // the room asks for 4. The result becomes the wanted size for later rooms too.
  int maxp = max_players >= 2 && max_players <= kMaxRoomPlayers ? max_players : b->room_size_wanted;
  b->room_size_wanted = maxp;
  Writer w(kCCreate);
  // The fields go out in a fixed order, name, password, size, rollback, delay, prediction; the
  // reader has no names to go by, so the order must not change on one side alone.
  w.str(nm).str(pw).u8(uint32_t(maxp)).u8(uint32_t(b->rollback)).u8(uint32_t(b->delay)).u8(uint32_t(b->prediction));
  if (lan) {
    std::string ep = endpoint ? endpoint : "", host;
    uint16_t port = 0;
    if (!split_endpoint(ep, &host, &port)) return -1;
    // The hub has to run before the link to it is opened below, since the host joins its own hub
    // as a client. A failure code of start_lan_hub is passed to the caller unchanged.
    int rc = b->start_lan_hub(ep);
    if (rc != 0) return rc;
    // The wildcard address says where to listen, not whom to call, so for it our own link goes to
    // loopback at the same port. A specific host is dialled as given.
    std::string local = (host == "0.0.0.0" ? std::string("127.0.0.1") : host) + ":" + std::to_string(port);
    if (!b->open_link(local, true)) return -1;
    // The link is only being opened at this point, so the request waits in after_welcome. It is
    // queued after open_link succeeded, so a failed open leaves no create request behind.
    b->after_welcome.push_back(w);
    return 0;
  }
  if (!b->welcomed || b->link_lan) {
    b->fail("not_connected", "Not connected to the lobby server.");
    return -1;
  }
  b->send(w);
  return 0;
}
// An id starting with "lan:" carries the host's endpoint in the rest of the text and opens a link
// of its own; any other id names a room on the lobby server and needs a welcomed server link.
// Returns -3 for a LAN endpoint that can't be used, -1 for a refused server join, and 0 once the
// request is sent or queued.
int s_join_lobby(void* u, const char* id, const char* password, const char*) {
  Backend* b = B(u);
  std::string lid = id ? id : "", pw = password ? password : "";
  if (lid.rfind("lan:", 0) == 0) {
    std::string ep = lid.substr(4), host;
    uint16_t port = 0;
    if (!split_endpoint(ep, &host, &port)) return -3;
    if (!b->open_link(ep, true)) return -3;
    Writer w(kCJoin);
    // The room id is empty on this path: the endpoint has already chosen the hub, and the "lan:"
    // id is a local notation.
    w.str("").str(pw);
    b->after_welcome.push_back(w);
    return 0;
  }
  if (!b->welcomed || b->link_lan || lid.empty() || lid.size() > kMaxRoomId || pw.size() > kMaxPassword) return -1;
  Writer w(kCJoin);
  w.str(lid).str(pw);
  b->send(w);
  return 0;
}
// On a LAN link leaving the room means dropping the link, so no leave message is sent. On the
// server link the connection stays for browsing, and the room state is cleared at once without
// waiting for an answer.
void s_leave_lobby(void* u) {
  Backend* b = B(u);
  if (b->link_lan) {
    b->drop_link();
    // LAN matches are relayed by the LAN host, so the hub must outlive the lobby while a launch is
    // still to be picked up.
    if (!b->launch_pending) b->stop_lan_hub();
    return;
  }
  Writer w(kCLeave);
  b->send(w);
  b->reset_room();
}
int s_in_room(void* u) { return B(u)->in_room; }
int s_is_host(void* u) { return B(u)->is_host; }
int s_seat_count(void* u) { return B(u)->in_room ? B(u)->room_max : 0; }
int s_seat_get(void* u, int i, NetplayLobbyMember* out) {
  Backend* b = B(u);
  if (!out || !b->in_room || i < 0 || i >= b->room_max) return 0;
  *out = b->seats[i];
  return 1;
}
// Only the host may move seats, and 0 means the request was sent. The seats here don't change
// until the room's new state arrives, so nothing is swapped locally.
int s_move_player(void* u, int from, int to) {
  Backend* b = B(u);
  if (!b->in_room || !b->is_host || from < 0 || to < 0 || from >= kMaxRoomPlayers || to >= kMaxRoomPlayers) return 1;
  Writer w(kCMove);
  w.u8(uint32_t(from)).u8(uint32_t(to));
  b->send(w);
  return 0;
}
void s_set_lobby_mods_ready(void* u, int ready) { B(u)->mods_ready = ready != 0; }
void s_cancel_mod_download(void* u) {
  Backend* b = B(u);
  if (!b->dl) return;
  // The message has to go before dl is reset, as it concerns the download dl still describes. The
  // queue is emptied as well, or the packages waiting behind this one would remain lined up.
  b->cancel_download_message();
  b->dl.reset();
  b->dl_queue.clear();
}
// Percent of the running download, or -1 when there is none. It stops at 99 because dl still
// exists: 50 of 200 bytes give 25, and 200 of 200 give 99, not 100. The product is taken in 64
// bits so a large package can't overflow it.
int s_mod_download_progress(void* u) {
  Backend* b = B(u);
  if (!b->dl) return -1;
  // A total of 0 would divide by zero below, so it reads as no progress yet.
  if (b->dl->total == 0) return 0;
  return int(std::min<uint64_t>(99, uint64_t(b->dl->data.size()) * 100 / b->dl->total));
}
int s_mod_transfer_error(void* u, char* buf, int cap) {
  Backend* b = B(u);
  if (b->transfer_error.empty() || !buf || cap <= 0) return 0;
  copy_text(buf, size_t(cap), b->transfer_error);
  return 1;
}
void s_lobby_mod_plan_edited(void* u) {
  Backend* b = B(u);
  if (!b->in_room || !b->is_host) return;
  b->announce(true);
  // The announcement just made covers whatever was still due, so the mark is cleared after it to
  // avoid a second one.
  b->announce_due = false;
}
int s_lobby_mod_plan_count(void* u) {
  Backend* b = B(u);
  return b->in_room ? int(b->entries.size()) : 0;
}
int s_lobby_mod_plan_get(void* u, int i, NetplayLobbyModEntry* out) {
  Backend* b = B(u);
  if (!out || !b->in_room || i < 0 || size_t(i) >= b->entries.size()) return 0;
  *out = b->entries[size_t(i)];
  return 1;
}
// The host's own plan is what guests are measured against, so the host has nothing missing and
// gets 0.
int s_missing_mod_count(void* u, int) {
  Backend* b = B(u);
  return b->in_room && !b->is_host ? b->missing : 0;
}
// Queues the plan rows that aren't usable here and that the host offers, then starts the first.
// With usable 1, 0, 0 and only the last row offered, the queue holds index 2 alone. Returns -2
// while a download runs, 1 when there is nothing to fetch, else what start_download returned.
int s_download_missing_mods(void* u) {
  Backend* b = B(u);
  if (b->dl) return -2;
  b->dl_queue.clear();
  bool any = false;
  for (size_t i = 0; i < b->usable.size() && i < b->plan_rows.size(); ++i) {
    if (b->usable[i]) continue;
    any = true;
    if (b->plan_rows[i].offered) b->dl_queue.push_back(int(i));
  }
  if (b->dl_queue.empty()) {
    // Something is missing but none of it is offered, so the reason is left for
    // s_mod_transfer_error. When nothing is missing the error text stays as it was, though both
    // cases return 1.
    if (any) b->transfer_error = kTooLarge;
    return 1;
  }
  int first = b->dl_queue.front();
  b->dl_queue.pop_front();
  int rc = b->start_download(first);
  // If the first package can't be started the rest are dropped too, so the caller can ask again
  // from a clean queue.
  if (rc != 0) b->dl_queue.clear();
  return rc;
}
int s_mod_downloads_supported(void* u) { return B(u)->mods && B(u)->mods->install_blob ? 1 : 0; }
int s_download_mod(void* u, int i) { return B(u)->start_download(i); }
// From 0 to 99 while this row is downloading, -2 when the last failed transfer was this package at
// this version, -1 otherwise. The failure is matched by "id@version" and not by index, so it
// doesn't stick to another row when the plan changes.
int s_mod_entry_state(void* u, int i) {
  Backend* b = B(u);
  if (b->dl && b->dl->index == i) return s_mod_download_progress(u);
  if (i >= 0 && size_t(i) < b->plan_rows.size() && !b->transfer_error.empty() &&
      b->failed_key == b->plan_rows[size_t(i)].id + "@" + b->plan_rows[size_t(i)].version)
    return -2;
  return -1;
}
// A 0 means the start request was sent. The launch itself is seen through s_launch_pending, and
// then the session is read with s_launch_session.
int s_start_match(void* u) {
  Backend* b = B(u);
  if (!b->in_room) return 1;
  if (!b->is_host) {
    b->fail("not_host");
    return 1;
  }
  Writer w(kCStart);
  b->send(w);
  return 0;
}
int s_launch_pending(void* u) { return B(u)->launch_pending; }
// Clears only the pending mark; have_session stays, so the session can still be read after the
// launch was acknowledged.
void s_ack_launch(void* u) { B(u)->launch_pending = false; }
int s_launch_session(void* u, VantraLauncherCNetplaySession* out) {
  Backend* b = B(u);
  if (!out || !b->have_session) return 0;
  // The launcher's C struct and the wire record are separate types copied byte for byte, so this
  // stops the build when their sizes part. It can't catch fields reordered within the same size;
  // both layouts must be changed together.
  static_assert(sizeof(*out) == sizeof(b->session));
  std::memcpy(out, &b->session, sizeof b->session);
  return 1;
}
// The buffer must hold 128 bytes: the address goes in the first 64 and its label in the second 64.
// The list is built anew on each call, so an index can mean another address once an interface goes
// up or down.
int s_host_address(void*, int index, char* buf128) {
  auto list = local_addresses();
  if (!buf128 || index < 0 || size_t(index) >= list.size()) return 0;
  copy_text(buf128, 64, list[size_t(index)].first);
  copy_text(buf128 + 64, 64, list[size_t(index)].second);
  return 1;
}
void s_kick_player(void* u, int slot) {
  Backend* b = B(u);
  if (!b->in_room || !b->is_host || slot < 0 || slot >= kMaxRoomPlayers) return;
  Writer w(kCKick);
  w.u8(uint32_t(slot));
  b->send(w);
}
// Null means no error. The pointer leads into the Backend's own string, so it must be used before
// the error is changed or cleared.
const char* s_last_error_code(void* u) { return B(u)->error_code.empty() ? nullptr : B(u)->error_code.c_str(); }
// The failure in the words its sender gave, when they are fit to show.
const char* s_last_error_sentence(void* u) {
  const Backend* b = B(u);
  return !b->error_code.empty() && valid_display_text(b->error_sentence, kMaxSentence) ? b->error_sentence.c_str()
                                                                                      : nullptr;
}
void s_clear_last_error(void* u) {
  B(u)->error_code.clear();
  B(u)->error_sentence.clear();
}
int s_input_delay(void* u) { return B(u)->delay; }
// A value out of range is ignored and the old delay stays. Zero is refused here, while
// s_set_input_prediction accepts it.
void s_set_input_delay(void* u, int f) {
  if (f < 1 || f > kMaxInputDelay) return;
  B(u)->delay = f;
  B(u)->send_settings();
}
int s_room_flag(void*) { return 0; }
int s_room_max_players(void* u) { return B(u)->in_room ? B(u)->room_max : B(u)->room_size_wanted; }
int s_rollback_enabled(void* u) { return B(u)->rollback; }
void s_set_rollback_enabled(void* u, int on) {
  B(u)->rollback = on != 0;
  B(u)->send_settings();
}
int s_input_prediction(void* u) { return B(u)->prediction; }
void s_set_input_prediction(void* u, int f) {
  if (f < 0 || f > kMaxInputPrediction) return;
  B(u)->prediction = f;
  B(u)->send_settings();
}
int s_connecting(void* u) { return B(u)->link_connecting && !B(u)->link_lan; }
// For empty seats only: a seat with a name in it is refused here and is the business of
// s_request_seat_swap, which makes the opposite test.
int s_request_seat(void* u, int to) {
  Backend* b = B(u);
  if (!b->in_room || to < 0 || to >= b->room_max || b->seats[to].name[0]) return 1;
  Writer w(kCRequestSeat);
  w.u8(uint32_t(to));
  b->send(w);
  return 0;
}
int s_request_seat_swap(void* u, int to) {
  Backend* b = B(u);
  if (!b->in_room || to < 0 || to >= b->room_max || !b->seats[to].name[0]) return 1;
  Writer w(kCSwapAsk);
  w.u8(uint32_t(to));
  b->send(w);
  // Set to 1 as soon as the question is sent, so s_swap_request_state shows it as asked before an
  // answer can arrive.
  b->swap_state = 1;
  return 0;
}
// A negative swap_from_slot means nobody is asking. Both name and slot are optional, so a caller
// may pass null for either and still learn that a request is there.
int s_incoming_swap_request(void* u, char* name, int cap, int* slot) {
  Backend* b = B(u);
  if (b->swap_from_slot < 0) return 0;
  if (name && cap > 0) copy_text(name, size_t(cap), b->swap_from_name);
  if (slot) *slot = b->swap_from_slot;
  return 1;
}
void s_answer_swap_request(void* u, int accept) {
  Backend* b = B(u);
  if (b->swap_from_slot < 0) return;
  // Cleared before the answer is sent, so a second call for the same request returns at the test
  // above and sends nothing.
  b->swap_from_slot = -1;
  Writer w(kCSwapAnswer);
  w.u8(accept != 0);
  b->send(w);
}
int s_swap_request_state(void* u) { return B(u)->swap_state; }
void s_clear_swap_request_state(void* u) { B(u)->swap_state = 0; }
// Both chats share these checks and differ only in message type: room chat also needs a room,
// server chat just a welcomed link. Null text is treated as empty and left to valid_chat_text.
int s_chat_send(Backend* b, const char* text, uint8_t type) {
  std::string t = text ? text : "";
  if (!valid_chat_text(t) || !b->welcomed || (type == kCRoomChat && !b->in_room)) return 1;
  Writer w(type);
  w.str(t);
  b->send(w);
  return 0;
}
int s_lobby_chat_send(void* u, const char* text) { return s_chat_send(B(u), text, kCRoomChat); }
int s_lobby_chat_count(void* u) { return int(B(u)->room_chat.size()); }
int s_lobby_chat_get(void* u, int i, NetplayChatLine* out) {
  auto& log = B(u)->room_chat;
  if (!out || i < 0 || size_t(i) >= log.size()) return 0;
  *out = log[size_t(i)];
  return 1;
}
// The count comes from players_online, while s_online_player_get is bounded by the players list,
// so a caller must be ready for a 0 from it.
int s_online_player_count(void* u) { return int(B(u)->players_online); }
int s_online_player_get(void* u, int i, NetplayOnlinePlayer* out) {
  auto& list = B(u)->players;
  if (!out || i < 0 || size_t(i) >= list.size()) return 0;
  *out = list[size_t(i)];
  return 1;
}
int s_server_chat_send(void* u, const char* text) { return s_chat_send(B(u), text, kCServerChat); }
int s_server_chat_count(void* u) { return int(B(u)->server_chat.size()); }
int s_server_chat_get(void* u, int i, NetplayChatLine* out) {
  auto& log = B(u)->server_chat;
  if (!out || i < 0 || size_t(i) >= log.size()) return 0;
  *out = log[size_t(i)];
  return 1;
}
int s_name_rejected(void*, const char* name) { return !name || !valid_display_text(name, kMaxName); }
int s_signin_available(void*) { return 1; }
// With a welcomed server link the sign-in begins at once; otherwise the wish is noted and the link
// is brought up first. A call while one is under way (1) or done (2) changes nothing and returns
// 0, so pressing twice is harmless.
int s_start_signin(void* u) {
  Backend* b = B(u);
  if (b->signin == 2 || b->signin == 1) return 0;
  b->signin_error.clear();
  if (b->welcomed && !b->link_lan) {
    b->sign_in_now();
    return 0;
  }
  // The link first: opening one drops the old, and a sign-in with it.
  if (!b->link_connecting && !b->open_link(b->url, false)) {
    const std::string why = "The lobby server address " + b->url + " is not usable.";
    b->fail("server_unreachable", why);
    b->signin_failed(why);
    return 1;
  }
  // These are set only after open_link, because opening a link drops a sign-in along with the old
  // link and would wipe them.
  b->signin_wanted = true;
  b->signin = 1;
  return 0;
}
int s_signin_state(void* u) { return B(u)->signin; }
const char* s_account_name(void* u) { return B(u)->signin == 2 ? B(u)->account_name.c_str() : ""; }
const char* s_account_handle(void* u) { return B(u)->signin == 2 ? B(u)->account_handle.c_str() : ""; }
const char* s_signin_error(void* u) { return B(u)->signin_error.c_str(); }
void s_sign_out(void* u) {
  Backend* b = B(u);
  // The server is told only when an account was signed in; a sign-in still under way is simply
  // forgotten here by setting the state to 0.
  if (b->signin == 2) {
    Writer w(kCSignOut);
    b->send(w);
  }
  b->signin = 0;
  b->account_name.clear();
}
int s_set_account_name(void* u, const char* name) {
  Backend* b = B(u);
  if (!name || !valid_display_text(name, kMaxName) || !b->welcomed) return 1;
  Writer w(kCSetName);
  w.str(name);
  b->send(w);
  // Taken over at once without waiting for the server, so the page shows the new name right away.
  b->account_name = name;
  return 0;
}
// Reports 1 to 16 chat messages by id. The account reported is looked up from the first id alone,
// in the room's log and then the server's; if neither still holds that line, the target goes out
// empty and the ids have to speak for themselves.
int s_report_player(void* u, const char* const* ids, int count, int reason, const char* note) {
  Backend* b = B(u);
  if (!b->welcomed || !ids || count < 1 || count > 16) return 1;
  std::string target;
  for (auto* log : {&b->room_chat, &b->server_chat})
    for (auto& line : *log)
      if (ids[0] && std::strcmp(line.message_id, ids[0]) == 0) target = line.account_id;
  std::string nt = note ? note : "";
  if (nt.size() > kMaxNote) nt.resize(kMaxNote);
  Writer w(kCReport);
  w.str(target).u8(uint32_t(reason & 0xff)).str(nt).u8(uint32_t(count));
  for (int i = 0; i < count; ++i) {
    // A null id is sent as an empty string and not skipped, because the count written before must
    // equal the number of strings that follow.
    std::string id = ids[i] ? ids[i] : "";
    if (id.size() > 39) id.resize(39);
    w.str(id);
  }
  b->send(w);
  return 0;
}
void s_set_blocked_accounts(void* u, const char* list) { B(u)->blocked = list ? list : ""; }
void s_set_browse_mode(void* u, int mode) {
  if (mode == 1 || mode == 2) B(u)->browse_mode = mode;
}
int s_max_players_limit(void* u, int) { return B(u)->cfg.max_players; }
int s_set_max_players(void* u, int players) {
  Backend* b = B(u);
  if (players < 2 || players > kMaxRoomPlayers) return -1;
  b->room_size_wanted = players;
  b->send_settings();
  return b->rollback;
}
// Takes a session from text in place of one from a lobby. It sets the same fields, so
// s_launch_pending and s_launch_session then serve it with no room or link needed. On failure the
// old session stays and the reason, if a buffer was given, is filled in.
int s_accept_launch_record(void* u, const char* text, char* reason, int cap) {
  Backend* b = B(u);
  wire::SessionRecord rec{};
  std::string why;
  if (!text || !net_launch_record_parse(text, &rec, &why)) {
    if (reason && cap > 0) copy_text(reason, size_t(cap), why.empty() ? "no launch record" : why);
    return 1;
  }
  b->session = rec;
  b->have_session = true;
  b->launch_pending = true;
  return 0;
}
int s_match_relay_text(void* u, char* buf, int cap) {
  Backend* b = B(u);
  if (!buf || cap <= 0 || b->link_endpoint.empty()) return 0;
  std::string t = (b->link_lan ? "Matches are relayed by the LAN host at " : "Matches are relayed by the lobby server at ") +
                  b->link_endpoint;
  copy_text(buf, size_t(cap), t);
  return 1;
}
// Told every frame by the lobby page: the seat's ready mark follows it,
// asked again at most twice a second until the room shows it.
void s_set_can_launch(void* u, int can) {
  Backend* b = B(u);
  b->can_launch = can != 0;
  if (!b->in_room || !b->welcomed || b->my_seat < 0 || b->my_seat >= kMaxRoomPlayers) return;
  // The seat as the room last showed it is compared, not what was last asked, so a request that
  // got lost is repeated and the asking stops by itself once the room agrees.
  if ((b->seats[b->my_seat].ready != 0) == b->can_launch) return;
  const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now().time_since_epoch()).count();
  // Asked at 10000 ms, a call at 10400 returns here and one at 10500 sends again. The steady clock
  // keeps this working when the system time is changed.
  if (now - b->ready_asked_ms < 500) return;
  b->ready_asked_ms = now;
  Writer w(kCReady);
  w.u8(b->can_launch ? 1 : 0);
  b->send(w);
}
int s_guests_connecting(void*, int) { return 0; }
void s_hook(void*, int) {}

}  // namespace

// Broadcast addresses to probe for LAN hubs, each once even when several interfaces share one.
// Loopback comes last, so there is a target even without a network.
std::vector<std::string> net_default_probe_targets() {
  std::vector<std::string> out;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) == 0) {
    for (ifaddrs* a = list; a; a = a->ifa_next) {
      // The broadcast flag must be tested before ifa_broadaddr is used: on Linux that field shares
      // its storage with the peer address of point-to-point links.
      if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || !(a->ifa_flags & IFF_BROADCAST) ||
          !a->ifa_broadaddr)
        continue;
      char ip[INET_ADDRSTRLEN] = "";
      inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ifa_broadaddr)->sin_addr, ip, sizeof ip);
      if (std::find(out.begin(), out.end(), ip) == out.end()) out.push_back(ip);
    }
    freeifaddrs(list);
  }
  out.push_back("127.0.0.1");
  return out;
}

// The table is a member of the Backend, so the returned pointer lives exactly as long as that
// object. It must be given back through net_backend_destroy and not freed itself.
VantraLauncherCNetplayCallbacks* net_backend_create(const BackendConfig& config) {
  Backend* b = new Backend(config);
  VantraLauncherCNetplayCallbacks& t = b->table;
  t.user_data = b;
  t.lobby_server_url = s_lobby_server_url;
  t.set_lobby_server_url = s_set_lobby_server_url;
  t.connect = s_connect;
  t.is_connected = s_is_connected;
  t.pump = s_pump;
  t.set_player_name = s_set_player_name;
  t.suggested_player_name = s_suggested_player_name;
  t.request_lobby_list = s_request_lobby_list;
  // Slots are matched by field name, so a new one needs its function above and its line here.
  t.lobby_count = s_lobby_count;
  t.lobby_get = s_lobby_get;
  t.local_address = s_local_address;
  t.public_address = s_public_address;
  t.create_lobby = s_create_lobby;
  t.join_lobby = s_join_lobby;
  t.leave_lobby = s_leave_lobby;
  t.in_room = s_in_room;
  t.is_host = s_is_host;
  t.seat_count = s_seat_count;
  t.seat_get = s_seat_get;
  t.move_player = s_move_player;
  t.set_lobby_mods_ready = s_set_lobby_mods_ready;
  t.cancel_mod_download = s_cancel_mod_download;
  t.mod_download_progress = s_mod_download_progress;
  t.mod_transfer_error = s_mod_transfer_error;
  t.lobby_mod_plan_edited = s_lobby_mod_plan_edited;
  t.lobby_mod_plan_count = s_lobby_mod_plan_count;
  t.lobby_mod_plan_get = s_lobby_mod_plan_get;
  t.missing_mod_count = s_missing_mod_count;
  t.download_missing_mods = s_download_missing_mods;
  t.mod_downloads_supported = s_mod_downloads_supported;
  t.download_mod = s_download_mod;
  t.mod_entry_state = s_mod_entry_state;
  t.start_match = s_start_match;
  t.launch_pending = s_launch_pending;
  t.ack_launch = s_ack_launch;
  t.launch_session = s_launch_session;
  t.host_address = s_host_address;
  t.kick_player = s_kick_player;
  t.last_error_code = s_last_error_code;
  t.clear_last_error = s_clear_last_error;
  t.last_error_sentence = s_last_error_sentence;
  t.input_delay = s_input_delay;
  t.set_input_delay = s_set_input_delay;
  t.room_flag_1 = s_room_flag;
  t.room_max_players = s_room_max_players;
  t.room_flag_2 = s_room_flag;
  t.rollback_enabled = s_rollback_enabled;
  t.set_rollback_enabled = s_set_rollback_enabled;
  t.input_prediction = s_input_prediction;
  t.set_input_prediction = s_set_input_prediction;
  t.connecting = s_connecting;
  t.request_seat = s_request_seat;
  t.request_seat_swap = s_request_seat_swap;
  t.incoming_swap_request = s_incoming_swap_request;
  t.answer_swap_request = s_answer_swap_request;
  t.swap_request_state = s_swap_request_state;
  t.clear_swap_request_state = s_clear_swap_request_state;
  t.lobby_chat_send = s_lobby_chat_send;
  t.lobby_chat_count = s_lobby_chat_count;
  t.lobby_chat_get = s_lobby_chat_get;
  t.online_player_count = s_online_player_count;
  t.online_player_get = s_online_player_get;
  t.server_chat_send = s_server_chat_send;
  t.server_chat_count = s_server_chat_count;
  t.server_chat_get = s_server_chat_get;
  t.name_rejected = s_name_rejected;
  t.signin_available = s_signin_available;
  t.start_signin = s_start_signin;
  t.signin_state = s_signin_state;
  t.account_name = s_account_name;
  t.account_handle = s_account_handle;
  t.signin_error = s_signin_error;
  t.sign_out = s_sign_out;
  t.set_account_name = s_set_account_name;
  t.report_player = s_report_player;
  t.set_blocked_accounts = s_set_blocked_accounts;
  t.set_browse_mode = s_set_browse_mode;
  t.max_players_limit = s_max_players_limit;
  t.set_max_players = s_set_max_players;
  t.accept_launch_record = s_accept_launch_record;
  t.browser_start_hook_a = s_hook;
  t.match_relay_text = s_match_relay_text;
  t.set_can_launch = s_set_can_launch;
  t.guests_connecting = s_guests_connecting;
  t.browser_start_hook_b = s_hook;
  return &b->table;
}

void net_backend_destroy(VantraLauncherCNetplayCallbacks* table) {
  // The Backend is found through user_data, which callers must therefore leave as it was set;
  // deleting it takes the table along.
  if (table) delete B(table->user_data);
}

std::vector<std::string> net_backend_probes_sent(const VantraLauncherCNetplayCallbacks* table) {
  return table ? B(table->user_data)->probes_sent : std::vector<std::string>{};
}

void net_backend_feed_for_test(VantraLauncherCNetplayCallbacks* table, const uint8_t* data, size_t n) {
  if (table && data) B(table->user_data)->handle(data, n);
}

void net_backend_feed_mods_for_test(VantraLauncherCNetplayCallbacks* table, const uint8_t* data, size_t n) {
  if (table && data) B(table->user_data)->handle_mods(data, n);
}

void net_backend_mods_step_for_test(VantraLauncherCNetplayCallbacks* table) {
  if (table) B(table->user_data)->mods_step();
}

// Asks for a package by name without looking at the plan. It uses the same single download place
// as the launcher's path, so it returns -2 while a download runs or outside a room.
int net_backend_request_mod_for_test(VantraLauncherCNetplayCallbacks* table, const char* package_id,
                                     const char* version) {
  if (!table || !package_id || !version) return -1;
  Backend* b = B(table->user_data);
  if (b->dl || !b->in_room) return -2;
  b->dl = std::make_unique<Backend::Download>();
  b->dl->id = b->next_transfer++;
  b->dl->package = package_id;
  b->dl->version = version;
  b->transfer_error.clear();
  Writer w(kCModGet);
  w.u32(b->dl->id).str(package_id).str(version);
  b->send(w);
  return 0;
}

// The host's text comes from what it has announced, a guest's from the plan it received; false
// means neither exists yet. allow is already written by then, so it may be filled even when false
// is returned after the room check.
bool net_lobby_mods_of(const VantraLauncherCNetplayCallbacks* table, std::string* allow, std::string* host_text) {
  if (!table) return false;
  const Backend* b = B(table->user_data);
  if (!b->in_room) return false;
  if (allow) *allow = b->mods_allow;
  if (b->is_host) {
    if (b->announced.empty()) return false;
    if (host_text) *host_text = b->announced_text;
    return true;
  }
  if (!b->have_plan) return false;
  if (host_text) *host_text = b->plan_text;
  return true;
}


std::string net_backend_last_sentence(const VantraLauncherCNetplayCallbacks* table) {
  return table ? B(table->user_data)->error_sentence : std::string();
}

// One table for the whole process, built on the first call. Later calls return it and ignore their
// arguments, so the first game id and callback stay in force, and no caller may destroy it while
// others can still ask for it.
VantraLauncherCNetplayCallbacks* net_backend_for_game(const char* game_id,
                                                      void (*lobby_mod_set)(const char*, const char*)) {
  static VantraLauncherCNetplayCallbacks* table = [&] {
    BackendConfig c;
    if (game_id && *game_id) c.game_id = game_id;
    // The environment overrides the configured server only when it is set, not empty and under 256
    // characters; otherwise the default of BackendConfig stands.
    if (const char* s = std::getenv("VANTRA_LOBBY_SERVER"); s && *s && std::strlen(s) < 256) c.server = s;
    c.mods = net_mod_ops_runtime();
    c.lobby_mod_set = lobby_mod_set;
    return net_backend_create(c);
  }();
  return table;
}

// The game info only borrows the shared table, so whoever releases the info must leave the table
// alone.
void net_backend_lend(VantraLauncherCGameInfo* info, const char* game_id,
                      void (*lobby_mod_set)(const char*, const char*)) {
  if (!info) return;
  info->netplay = net_backend_for_game(game_id, lobby_mod_set);
  info->netplay_enabled = 1;
}

}  // namespace vnet
