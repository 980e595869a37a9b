// Names and accounts: the names lobby links go by, the accounts' own names,
// and the messages that register, sign in, sign out, rename and report.
#include <cstdio>

#include "netplay/net_account.h"
#include "netplay/net_hub_internal.h"
#include "netplay/net_names.h"

namespace vnet {

namespace {

constexpr char kNameDenied[] = "That name can't be used. Please pick another one.";
constexpr char kNameMixed[] =
    "Names may not mix the letters of different scripts, such as Latin and Cyrillic. Please pick another one.";
constexpr char kNameTaken[] = "Another player here already uses that name. Please pick another one.";
constexpr char kAccountNameTaken[] = "An account with that name already exists. Please pick another one.";
constexpr char kAccountOnline[] =
    "This account is already signed in on another connection. Sign out there, or try again in a minute if that "
    "connection was lost.";

}  // namespace

// Names are compared as a person reads them: compatibility forms, case,
// blanks, invisible code points and letters that look like another
// script's do not make a name another.
bool Hub::Impl::denied(const std::string& name) const { return denied_look(name_looks(name)); }

bool Hub::Impl::denied_look(const NameLooks& looks) const {
  return std::any_of(deny_looks.begin(), deny_looks.end(), [&](const NameLooks& d) { return looks.alike(d); });
}

// Why `raw` cannot be c's name ("" when it can); *kept is the name as
// kept: without leading and trailing blanks. A name chosen now may not mix
// scripts, and may not look like a denied name or another player's (unless
// c's own name already looks so). `account_name`: an account's own stored
// name, held to the rules it was chosen under (compared as names are, not
// as they look), which only a link holding it as its account's keeps from
// its owner.
std::string Hub::Impl::name_refusal(const Conn* c, const std::string& raw, std::string* kept, bool account_name) const {
  std::string why;
  *kept = usable_name(raw, &why);
  if (kept->empty()) return why;
  if (account_name) {
    const std::string k = name_key(*kept);
    if (std::find(opt.deny_names.begin(), opt.deny_names.end(), k) != opt.deny_names.end()) return kNameDenied;
    for (auto& [p, o] : conns)
      if (o.get() != c && o->kind == Conn::kLobby && o->game_id == c->game_id && o->name_key == k && o->owns_name)
        return kNameTaken;
    return {};
  }
  if (mixes_scripts(*kept)) return kNameMixed;
  const NameLooks looks = name_looks(*kept);
  if (denied_look(looks)) return kNameDenied;
  for (auto& [p, o] : conns)
    if (o.get() != c && o->kind == Conn::kLobby && o->game_id == c->game_id && looks.alike_beyond(o->looks, c->looks))
      return kNameTaken;
  return {};
}

void Hub::Impl::set_name(Conn* c, const std::string& name, bool account_name) {
  c->name = name;
  c->name_key = name_key(name);
  c->looks = name_looks(name);
  c->owns_name = account_name;
}

// The name a link is given in place of `k`'s: "Player" unless that is it.
std::string Hub::Impl::stand_in_name(const std::string& k, const Conn* c) {
  return k == name_key("Player") ? "Player " + std::to_string(c->id) : "Player";
}

// The owner of `name` signed in on c: the other links of its game holding
// a name that looks like it (guests, and accounts under their link's name)
// are renamed and told why.
void Hub::Impl::claim_name(Conn* c, const std::string& name) {
  const NameLooks looks = name_looks(name);
  for (auto& [p, o] : conns) {
    Conn* g = o.get();
    if (g == c || g->kind != Conn::kLobby || g->game_id != c->game_id || !g->looks.alike(looks) || g->owns_name)
      continue;
    std::string fresh = stand_in_name(g->name_key, g);
    set_name(g, fresh);
    char sentence[kMaxSentence + 1];
    std::snprintf(sentence, sizeof sentence,
                  "%s signed in: the name belongs to their account. You are %s now; please pick another name.",
                  name.c_str(), fresh.c_str());
    error(g, "name_claimed", sentence);
    if (Room* r = room_of(g)) send_room(*r);
    std::fprintf(stderr, "[net-server] peer %u gave the name of account %s back to its owner\n", g->id,
                 c->account.c_str());
  }
}

// c signs out of the account whose name it holds: it takes back the name
// it had before when that is another and free, else a stand-in it is
// told of, so the name is free for others while its account is away.
void Hub::Impl::release_name(Conn* c) {
  const std::string left = c->name;
  std::string back;
  if (name_key(c->guest_name) != c->name_key && name_refusal(c, c->guest_name, &back).empty()) {
    set_name(c, back);
  } else {
    set_name(c, stand_in_name(c->name_key, c));
    char sentence[kMaxSentence + 1];
    std::snprintf(sentence, sizeof sentence, "You signed out: the name %s stays with its account. You are %s now.",
                  left.c_str(), c->name.c_str());
    error(c, "name_released", sentence);
  }
  if (Room* r = room_of(c)) send_room(*r);
}

// The new account's public key, and a signature over this link's
// nonce showing the client holds its private key.
bool Hub::Impl::on_register(Conn* c, Room* r, Reader& rd) {
  std::string raw = rd.str(kMaxName);
  uint8_t pub[kAccountKeyBytes], sig[kAccountSignatureBytes];
  rd.bytes(pub, sizeof pub);
  rd.bytes(sig, sizeof sig);
  if (!rd.done()) return false;
  // Every rule of a rename holds for a new account's name, the names
  // online included; the account keeps the name trimmed.
  std::string name;
  if (const std::string why = name_refusal(c, raw, &name); !why.empty()) {
    Writer w(kSSignInFailed);
    w.str(why);
    send(c, w);
    return true;
  }
  // The client signed the name as it sent it.
  if (!account_verify(pub, register_message(c->nonce, pub, raw), sig)) {
    Writer w(kSSignInFailed);
    w.str("The new account's key did not sign this server's challenge.");
    send(c, w);
    return true;
  }
  std::string id;
  Store::Added added = store.add_account(pub, name, &id);
  if (added != Store::kAdded) {
    Writer w(kSSignInFailed);
    w.str(added == Store::kNameTaken ? kAccountNameTaken
          : added == Store::kFull    ? "The server takes no new accounts."
                                     : "The server could not keep the account.");
    send(c, w);
    return true;
  }
  by_address.take(address_key(c->addr), Ledger::kRegisterDay, now());
  // Another account's name this link held goes as at a sign-out.
  if (c->owns_name) release_name(c);
  c->account = id;
  c->guest_name = c->name;
  set_name(c, name, true);
  Writer w(kSSignedIn);
  w.str(id).str(name);
  send(c, w);
  send_players(c->game_id);
  if (r) send_room(*r);
  return true;
}

bool Hub::Impl::on_sign_in(Conn* c, Room* r, Reader& rd) {
  std::string id = rd.str(kMaxAccountId);
  uint8_t sig[kAccountSignatureBytes];
  rd.bytes(sig, sizeof sig);
  if (!rd.done()) return false;
  uint8_t pub[kAccountKeyBytes];
  std::string name;
  bool holds = false;
  bool good =
      store.find_account(id, pub, &name, &holds) && account_verify(pub, signin_message(c->nonce, id), sig);
  // One signature per nonce: a replayed answer fails.
  fill_random(c->nonce, sizeof c->nonce);
  if (!good) {
    Writer w(kSSignInFailed);
    w.str("The server does not know this account or its key.").bytes(c->nonce, 32);
    send(c, w);
    return true;
  }
  // One link of an account per game.
  for (auto& [p, o] : conns)
    if (o.get() != c && o->kind == Conn::kLobby && o->game_id == c->game_id && o->account == id) {
      Writer w(kSSignInFailed);
      w.str(kAccountOnline).bytes(c->nonce, 32);
      send(c, w);
      return true;
    }
  // Another account's name this link held goes as at a sign-out.
  const bool again = c->owns_name && c->account == id;
  if (c->owns_name && !again) release_name(c);
  // The account's name is its owner's: other links holding it give it
  // up. A stored name that breaks a rule now (an older or imported
  // account, a later deny list) or that an older account holds (both
  // were in a store of an earlier server; the name is this one's again
  // once free) does not keep the owner out: the account signs in under
  // the link's name and is asked to choose another.
  std::string kept;
  std::string why = name_refusal(c, name, &kept, true);
  bool taken = false;
  if (why.empty() && !holds && !store.rename_account(id, kept, &taken))
    why = taken ? kAccountNameTaken : "The server could not give the account its name. Please pick another one.";
  c->account = id;
  if (why.empty()) {
    claim_name(c, kept);
    if (!again) c->guest_name = c->name;
    set_name(c, kept, true);
  }
  store.signed_in(id);
  // The nonce the next sign-in on this link signs (after a sign-out).
  Writer w(kSSignedIn);
  w.str(id).str(c->name).bytes(c->nonce, 32);
  send(c, w);
  if (!why.empty()) error(c, "name_rejected", why.c_str());
  send_players(c->game_id);
  if (r) send_room(*r);
  return true;
}

bool Hub::Impl::on_sign_out(Conn* c, Reader& rd) {
  if (!rd.done()) return false;
  if (c->account.empty()) return true;  // nothing changed, nobody told
  c->account.clear();
  if (c->owns_name) release_name(c);
  send_players(c->game_id);
  return true;
}

bool Hub::Impl::on_set_name(Conn* c, Room* r, Reader& rd) {
  std::string name = rd.str(kMaxName);
  if (!rd.ok) {
    error(c, "name_rejected", "Names are 1 to 32 bytes of text without control characters.");
    return true;
  }
  if (!rd.done()) return false;
  std::string kept;
  if (const std::string why = name_refusal(c, name, &kept); !why.empty()) {
    error(c, "name_rejected", why.c_str());
    return true;
  }
  if (kept == c->name && (c->account.empty() || c->owns_name)) {
    ok(c, kCSetName);
    return true;
  }
  // A rename the store keeps is charged to the account and its address.
  if (!c->account.empty() && !take_shared(c, Ledger::kRename)) {
    error(c, "too_fast", "Too many renames from your account or address. Try again in a minute.");
    return true;
  }
  name = kept;
  // A name the store could not keep is no new name: the old one stays.
  bool taken = false;
  if (!c->account.empty() && !store.rename_account(c->account, name, &taken)) {
    if (taken)
      error(c, "name_rejected", kAccountNameTaken);
    else
      error(c, "name_not_kept", "The server could not keep the new name; the account keeps its old one.");
    return true;
  }
  set_name(c, name, !c->account.empty());
  ok(c, kCSetName);
  send_players(c->game_id);
  if (r) send_room(*r);
  return true;
}

bool Hub::Impl::on_report(Conn* c, Reader& rd) {
  std::string target = rd.str(kMaxAccountId);
  uint32_t reason = rd.u8();
  std::string note = rd.str(kMaxNote);
  uint32_t count = rd.u8();
  std::vector<std::string> ids;
  for (uint32_t i = 0; i < count && i < 16 && rd.ok; ++i) ids.push_back(rd.str(39));
  if (count > 16 || !rd.done()) return false;
  // A report names who made it: only a signed-in account may.
  if (c->account.empty()) {
    error(c, "not_signed_in", "Sign in to the lobby server to report a player.");
    return true;
  }
  Store::Report rep;
  rep.from = c->account;
  rep.from_name = c->name;
  rep.from_address = address_text(c->addr);
  rep.target = target;
  rep.reason = reason;
  rep.note = note;
  rep.messages = std::move(ids);
  if (!Store::valid_report(rep)) {
    error(c, "report_rejected", "A report's note is text without control characters other than line breaks.");
    return true;
  }
  // Charged to the account and its address, whatever links they use.
  if (!take_shared(c, Ledger::kReport)) {
    error(c, "too_fast", "Too many reports from your account or address. Try again later.");
    return true;
  }
  // Acknowledged only once kept.
  bool no_room = false;
  if (!store.add_report(rep, &no_room)) {
    error(c, "report_not_kept",
          no_room ? "The server's report store has no room for the report now. Try again later."
                  : "The server could not keep the report.");
    return true;
  }
  ok(c, kCReport);
  return true;
}

}  // namespace vnet
