// The lobby server's store: accounts (id, Ed25519 public key, name) and the
// players' reports, in one SQLite file in WAL mode with one transaction per
// change, so a change costs the same whatever the count and a kill loses at
// most the change in flight. The store never holds a private key.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace vnet {

// The store's file in the data folder, and the old text file of accounts
// that is imported once (then renamed to "accounts.imported").
constexpr char kStoreFile[] = "lobby.sqlite";
constexpr char kOldAccountsFile[] = "accounts";
constexpr size_t kDefaultMaxReports = 10000;
constexpr int64_t kMaxAccounts = 1000000;
// An account's first day: signing in again after it keeps the account.
constexpr int64_t kAccountFirstDaySeconds = 86400;

class Store {
 public:
  Store() = default;
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Opens the store in data_dir (made when missing; "" keeps it in memory)
  // and imports an old accounts file found there. False with the reason when
  // the file cannot be read as this server's store: nothing is then written
  // to it.
  bool open(const std::string& data_dir, size_t max_reports, std::string* error);

  // Account names are unique among accounts as names are compared
  // (name_key): the store keeps each name's key beside it under a unique
  // index. *holds_name: false when an older account holds the name (a store
  // of an earlier server held both), so this one is to pick another. A new
  // name that looks like another account's (name_looks) is taken too; names
  // kept before that only look alike stay their accounts'.
  bool find_account(const std::string& id, uint8_t pub[32], std::string* name, bool* holds_name = nullptr);
  enum Added { kAdded, kFull, kFailed, kNameTaken };
  // A new account under a fresh random id; kNameTaken when another account
  // holds the name. At the cap, the account made longest ago that never
  // signed in again after its first day goes; with none such the store is
  // full. Accounts made before the store kept dates (and imported ones)
  // never go.
  Added add_account(const uint8_t pub[32], const std::string& name, std::string* id);
  // A sign-in of `id`: one past its first day keeps the account.
  void signed_in(const std::string& id);
  void limit_accounts(int64_t n) { max_accounts_ = n > 0 ? n : 1; }
  // Seconds since the epoch, for the accounts' dates; empty: the system's.
  void set_clock(std::function<int64_t()> seconds) { clock_ = std::move(seconds); }
  // False when the store did not keep the name; *taken then tells whether
  // another account holds it, or one that looks like it (unless the
  // account's own name already looks so).
  bool rename_account(const std::string& id, const std::string& name, bool* taken = nullptr);
  int64_t account_count() const { return accounts_; }

  struct Report {
    // from_address: where the report came from (the reporter's address);
    // the store's room is shared out by it.
    std::string from, from_name, from_address, target, note;
    uint32_t reason = 0;
    std::vector<std::string> messages;
  };
  // Kept with at most max_reports others: past that, the address holding
  // the most reports loses its oldest; between equals, the newcomers' part
  // goes first (the addresses that began reporting within the last tenth
  // of max_reports, the one that began first among them; else the one
  // that began last), so reports from a few addresses cannot push out
  // everyone else's, a crowd of fresh addresses cannot push out those that
  // reported before them, and a newcomer's report is still kept. The
  // reporter's own oldest beyond its cap go first (see below). False when
  // the report is not kept (*no_room: for want of room; nothing changed).
  bool add_report(const Report& r, bool* no_room = nullptr);
  // Reports one account may have kept at once (default 100): a reporter
  // past it loses its own oldest, never others'.
  void limit_reports_per_account(size_t n) { per_account_ = n ? n : 1; }
  // What a report's fields must be to be kept as text: ids of printable
  // ASCII, a note of well-formed UTF-8 whose only control byte is the line
  // feed.
  static bool valid_report(const Report& r);

  // Accounts the last open imported and the old lines it could not read.
  size_t imported() const { return imported_; }
  size_t skipped() const { return skipped_; }

 private:
  bool open_now(const std::string& data_dir, std::string* error);
  bool ready();
  bool exec(const char* sql, std::string* error = nullptr);
  bool import_old(const std::string& data_dir, std::string* error);
  bool key_names(std::string* error);
  bool look_names(std::string* error);
  bool keep_name(const std::string& id, const std::string& name, bool* taken, bool keyed = true);
  bool keep_look(const std::string& id, const std::string& name);
  int looks_taken(const std::string& id, const std::string& name);
  std::vector<sqlite3_stmt**> statements();
  sqlite3_stmt* prepare(const char* sql);
  bool count_reports();  // reports_ as the store has it
  std::string why() const;
  void close_kept();

  sqlite3* db_ = nullptr;
  std::string path_;
  size_t max_reports_ = kDefaultMaxReports;
  size_t per_account_ = 100;
  int64_t max_accounts_ = kMaxAccounts;
  std::function<int64_t()> clock_;
  bool memory_ = false;  // in memory, opened on first use
  int64_t accounts_ = 0;
  int64_t reports_ = 0;
  size_t imported_ = 0, skipped_ = 0;
  // The store and its journal files as made private: open while SQLite
  // may hold locks on them (see make_private).
  int kept_fds_[3] = {-1, -1, -1};
  sqlite3_stmt* find_ = nullptr;
  sqlite3_stmt* insert_ = nullptr;
  sqlite3_stmt* rename_ = nullptr;
  sqlite3_stmt* name_ = nullptr;  // an account's name key
  sqlite3_stmt* look_ = nullptr;  // an account's look key
  sqlite3_stmt* looks_taken_ = nullptr;
  sqlite3_stmt* report_ = nullptr;
  sqlite3_stmt* trim_ = nullptr;  // the oldest report of the address holding the most (see add_report)
  sqlite3_stmt* kept_ = nullptr;  // a report is still there
  sqlite3_stmt* count_reports_ = nullptr;
  sqlite3_stmt* trim_own_ = nullptr;
  sqlite3_stmt* made_ = nullptr;
  sqlite3_stmt* fleeting_ = nullptr;
  sqlite3_stmt* forget_ = nullptr;
  sqlite3_stmt* forget_made_ = nullptr;
  sqlite3_stmt* back_ = nullptr;
  int64_t seconds() const;
};

}  // namespace vnet
