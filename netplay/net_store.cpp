#include "netplay/net_store.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "common/json_escape.h"
#include "common/util.h"
#include "netplay/net_account.h"
#include "netplay/net_names.h"
#include "netplay/net_proto.h"

namespace vnet {

namespace {

// "VTN1" in the file's header: a SQLite file of someone else's is refused.
constexpr int kApplicationId = 0x56544E31;
constexpr int kLayoutVersion = 1;

const char* const kSchema =
    "CREATE TABLE accounts("
    "  id TEXT PRIMARY KEY NOT NULL,"
    "  public_key BLOB NOT NULL CHECK(typeof(public_key) = 'blob' AND length(public_key) = 32),"
    "  name TEXT NOT NULL"
    ") WITHOUT ROWID;"
    "CREATE TABLE reports("
    "  seq INTEGER PRIMARY KEY AUTOINCREMENT,"
    "  at INTEGER NOT NULL,"
    "  from_account TEXT NOT NULL,"
    "  from_name TEXT NOT NULL,"
    "  target TEXT NOT NULL,"
    "  reason INTEGER NOT NULL,"
    "  note TEXT NOT NULL,"
    "  messages TEXT NOT NULL,"
    "  from_address TEXT NOT NULL DEFAULT ''"
    ");";

std::string hex_of(const uint8_t* p, size_t n) {
  std::string s(n * 2 + 1, '0');
  HexLower(p, n, s.data());
  s.resize(n * 2);
  return s;
}

bool unhex(const std::string& s, uint8_t* out, size_t n) {
  if (s.size() != n * 2) return false;
  for (size_t i = 0; i < n; ++i) {
    unsigned v = 0;
    for (int k = 0; k < 2; ++k) {
      char c = s[i * 2 + k];
      int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (d < 0) return false;
      v = v * 16 + unsigned(d);
    }
    out[i] = uint8_t(v);
  }
  return true;
}

// An old account id: 1..kMaxAccountId printable ASCII bytes without blanks.
bool old_id(const std::string& id) {
  if (id.empty() || id.size() > kMaxAccountId) return false;
  for (unsigned char c : id)
    if (c < 0x21 || c > 0x7e) return false;
  return true;
}

struct Stmt {
  sqlite3_stmt* s = nullptr;
  ~Stmt() { sqlite3_finalize(s); }
};

// What keeps the server from keeping its store in `dir`, as a sentence; ""
// when nothing does. SQLite opens the store only by a path without links,
// and a folder it cannot write in holds no store it can use.
std::string folder_problem(const std::string& dir) {
  std::string prefix;
  for (size_t at = 0; at <= dir.size();) {
    size_t slash = dir.find('/', at);
    if (slash == std::string::npos) slash = dir.size();
    prefix = dir.substr(0, slash);
    at = slash + 1;
    struct stat st{};
    if (prefix.empty() || ::lstat(prefix.c_str(), &st) != 0) continue;
    if (S_ISLNK(st.st_mode)) {
      char real[PATH_MAX];
      std::string own = ::realpath(dir.c_str(), real) ? std::string(" (") + real + ")" : "";
      return "The data folder " + dir + " is reached through the symbolic link " + prefix +
             "; the server opens its store only by a path without links: give it the folder's own path" + own + ".";
    }
  }
  if (::access(dir.c_str(), W_OK) != 0 && errno != ENOENT) {
    if (errno == EROFS)
      return "The data folder " + dir + " is on a read-only file system; the server writes its store there: " +
             "mount it writable or give the server another folder.";
    return "The server cannot write in its data folder " + dir + ": " + std::strerror(errno) + ".";
  }
  return "";
}

// The store and its journal files hold players' names and reports: only
// the server's user reads them, whoever made them. Links and anything but
// a regular file are left alone. The file is changed through a descriptor
// of its own (fchmod, which needs no /proc), returned to be kept open as
// long as the store is: closing any descriptor of a file drops every lock
// this process holds on it, SQLite's too, and a reader elsewhere would then
// take the server's write-ahead log for its own and delete it. -1 when
// nothing was opened.
int make_private(const std::string& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return -1;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    // Something else took the name meanwhile: SQLite holds no lock on it.
    ::close(fd);
    return -1;
  }
  if ((st.st_mode & 07777) != 0600 && ::fchmod(fd, 0600) != 0)
    std::fprintf(stderr, "[net-server] cannot make %s private (mode 0600): %s\n", path.c_str(), std::strerror(errno));
  return fd;
}

}  // namespace

Store::~Store() {
  for (sqlite3_stmt** s : statements()) sqlite3_finalize(*s);
  if (db_) sqlite3_close(db_);
  close_kept();
}

// After SQLite let go of the files: it holds no lock that closing could drop.
void Store::close_kept() {
  for (int& fd : kept_fds_) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

std::vector<sqlite3_stmt**> Store::statements() {
  return {&find_,     &insert_,        &rename_, &name_,     &look_,   &looks_taken_, &report_, &trim_,
          &kept_,     &trim_own_,      &made_,   &fleeting_, &forget_, &forget_made_, &back_,  &count_reports_};
}

std::string Store::why() const { return db_ ? sqlite3_errmsg(db_) : "out of memory"; }

bool Store::exec(const char* sql, std::string* error) {
  char* msg = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &msg) == SQLITE_OK) return true;
  if (error) *error = msg ? msg : why();
  sqlite3_free(msg);
  return false;
}

sqlite3_stmt* Store::prepare(const char* sql) {
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr) != SQLITE_OK) return nullptr;
  return s;
}

bool Store::open(const std::string& data_dir, size_t max_reports, std::string* error) {
  max_reports_ = max_reports ? max_reports : 1;
  if (data_dir.empty()) {
    // Made on first use: a LAN host that never sees an account pays nothing.
    memory_ = true;
    return true;
  }
  return open_now(data_dir, error);
}

bool Store::ready() {
  if (db_) return true;
  if (!memory_) return false;
  memory_ = false;
  std::string error;
  if (open_now("", &error)) return true;
  std::fprintf(stderr, "[net-server] %s\n", error.c_str());
  return false;
}

bool Store::open_now(const std::string& data_dir, std::string* error) {
  auto fail = [&](const std::string& sentence) {
    if (error) *error = sentence;
    for (sqlite3_stmt** s : statements()) {
      sqlite3_finalize(*s);
      *s = nullptr;
    }
    if (db_) sqlite3_close(db_);
    db_ = nullptr;
    close_kept();
    return false;
  };
  const std::string keep = " The server does not start over a store it cannot read: restore the file or move it aside.";
  if (data_dir.empty()) {
    // A LAN host keeps its accounts for its own lifetime only.
    path_ = ":memory:";
    if (sqlite3_open_v2(path_.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
      return fail("Cannot open an in-memory store: " + why() + ".");
  } else {
    path_ = data_dir + "/" + kStoreFile;
    // What is wrong with the folder is said as such, before the file is
    // blamed for it.
    std::string problem = folder_problem(data_dir);
    if (!problem.empty()) return fail(problem);
    struct stat st{};
    if (::lstat(path_.c_str(), &st) == 0) {
      if (!S_ISREG(st.st_mode)) return fail("The store " + path_ + " is not a regular file." + keep);
      if (::access(path_.c_str(), W_OK) != 0)
        return fail("The server cannot write its store " + path_ + ": " + std::strerror(errno) + ".");
    } else if (errno == ENOENT) {
      // Made private before SQLite writes a byte; its journal files take the same mode.
      int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
      if (fd < 0) return fail("Cannot make the store " + path_ + ": " + std::strerror(errno) + ".");
      ::close(fd);
    } else {
      return fail("Cannot reach the store " + path_ + ": " + std::strerror(errno) + "." + keep);
    }
    if (sqlite3_open_v2(path_.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW, nullptr) != SQLITE_OK)
      return fail("Cannot open the store " + path_ + ": " + why() + "." + keep);
  }
  sqlite3_extended_result_codes(db_, 1);
  // Nothing may reach the file until it has read as ours: no checkpoint on close.
  sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  sqlite3_busy_timeout(db_, 5000);

  auto pragma_int = [&](const char* sql, int64_t* out) {
    Stmt q;
    if (sqlite3_prepare_v2(db_, sql, -1, &q.s, nullptr) != SQLITE_OK) return false;
    if (sqlite3_step(q.s) != SQLITE_ROW) return false;
    *out = sqlite3_column_int64(q.s, 0);
    return true;
  };
  int64_t app = 0, layout = 0, objects = 0;
  if (!pragma_int("PRAGMA application_id", &app) || !pragma_int("PRAGMA user_version", &layout) ||
      !pragma_int("SELECT count(*) FROM sqlite_master", &objects))
    return fail("The store " + path_ + " cannot be read: " + why() + "." + keep);
  if (app == 0 && layout == 0 && objects == 0) {
    std::string err;
    std::string sql = "BEGIN IMMEDIATE; PRAGMA application_id = " + std::to_string(kApplicationId) +
                      "; PRAGMA user_version = " + std::to_string(kLayoutVersion) + ";" + kSchema + "COMMIT;";
    if (!exec(sql.c_str(), &err)) {
      exec("ROLLBACK");
      return fail("Cannot make the store " + path_ + ": " + err + ".");
    }
  } else if (app != kApplicationId) {
    return fail("The file " + path_ + " is not a lobby server store." + keep);
  } else if (layout != kLayoutVersion) {
    return fail("The store " + path_ + " has layout " + std::to_string(layout) + "; this server reads layout " +
                std::to_string(kLayoutVersion) + "." + keep);
  }
  {
    // Every column the server uses, and a store whose pages all read.
    Stmt a, r;
    if (sqlite3_prepare_v2(db_, "SELECT id, public_key, name FROM accounts", -1, &a.s, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(db_,
                           "SELECT seq, at, from_account, from_name, target, reason, note, messages FROM reports",
                           -1, &r.s, nullptr) != SQLITE_OK)
      return fail("The store " + path_ + " lacks the server's tables: " + why() + "." + keep);
    Stmt q;
    if (sqlite3_prepare_v2(db_, "PRAGMA quick_check", -1, &q.s, nullptr) != SQLITE_OK)
      return fail("The store " + path_ + " cannot be checked: " + why() + "." + keep);
    int rc = sqlite3_step(q.s);
    if (rc != SQLITE_ROW) return fail("The store " + path_ + " cannot be read: " + why() + "." + keep);
    const char* first = reinterpret_cast<const char*>(sqlite3_column_text(q.s, 0));
    if (!first || std::strcmp(first, "ok") != 0) {
      // SQLite's finding, on one line and short enough for a log.
      std::string found = first ? first : "?";
      for (char& ch : found)
        if (ch == '\n') ch = ' ';
      if (found.size() > 200) found = found.substr(0, 200) + "...";
      return fail("The store " + path_ + " is damaged (" + found + ")." + keep);
    }
  }
  if (path_ != ":memory:") {
    // Read as ours: from here on only the server's user reads it. The
    // journal files SQLite makes later take the store's mode.
    const char* const suffixes[] = {"", "-wal", "-shm"};
    for (size_t i = 0; i < 3; ++i)
      if (kept_fds_[i] < 0) kept_fds_[i] = make_private(path_ + suffixes[i]);
    Stmt q;
    const char* mode = nullptr;
    if (sqlite3_prepare_v2(db_, "PRAGMA journal_mode = WAL", -1, &q.s, nullptr) == SQLITE_OK &&
        sqlite3_step(q.s) == SQLITE_ROW)
      mode = reinterpret_cast<const char*>(sqlite3_column_text(q.s, 0));
    if (!mode || std::strcmp(mode, "wal") != 0)
      return fail("The store " + path_ + " cannot use a write-ahead log: " + why() + ".");
  }
  // Each change is on disk before the server answers it.
  if (!exec("PRAGMA synchronous = FULL")) return fail("Cannot set up the store " + path_ + ": " + why() + ".");
  sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 0, nullptr);

  // Each account's name as names are compared (name_key), beside the
  // accounts in a table of their own under a unique index: one account a
  // name; a row without a key is an account whose name another holds.
  // keyed_name is the name the key was made from. Triggers drop an
  // account's row when anyone but this server's key (an earlier server,
  // another tool) adds, renames or deletes the account, so an account
  // without a row is keyed at the next start (key_names).
  if (!exec("CREATE TABLE IF NOT EXISTS account_names("
            "  id TEXT PRIMARY KEY NOT NULL,"
            "  name_key TEXT UNIQUE,"
            "  keyed_name TEXT NOT NULL"
            ") WITHOUT ROWID;"
            "CREATE TRIGGER IF NOT EXISTS account_names_follow AFTER DELETE ON accounts BEGIN"
            "  DELETE FROM account_names WHERE id = OLD.id;"
            "END;"
            "CREATE TRIGGER IF NOT EXISTS account_names_added AFTER INSERT ON accounts BEGIN"
            "  DELETE FROM account_names WHERE id = NEW.id;"
            "END;"
            "CREATE TRIGGER IF NOT EXISTS account_names_renamed AFTER UPDATE OF name ON accounts BEGIN"
            "  DELETE FROM account_names WHERE id = NEW.id AND keyed_name IS NOT NEW.name;"
            "END;"))
    return fail("Cannot set up the store " + path_ + ": " + why() + ".");
  // Each account's name as look-alike names are compared (name_looks: the
  // folded name's skeleton and the skeleton of the name as written),
  // beside the accounts in a table of their own, kept by triggers as
  // account_names is, and made again at a start after the form (ICU's
  // data, or what is compared) changed. These keys need not be unique:
  // accounts whose names only look alike both keep them (each name was
  // free when chosen), but a new name that looks like another account's is
  // refused. A store of an earlier server gains the second key's column
  // (its keys are made at that start, the form having changed).
  bool old_looks;
  {
    Stmt table, column;
    old_looks =
        sqlite3_prepare_v2(db_, "SELECT 1 FROM account_looks LIMIT 0", -1, &table.s, nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(db_, "SELECT cased_key FROM account_looks LIMIT 0", -1, &column.s, nullptr) != SQLITE_OK;
  }
  if (old_looks && !exec("ALTER TABLE account_looks ADD COLUMN cased_key TEXT"))
    return fail("Cannot set up the store " + path_ + ": " + why() + ".");
  if (!exec("CREATE TABLE IF NOT EXISTS account_looks("
            "  id TEXT PRIMARY KEY NOT NULL,"
            "  look_key TEXT NOT NULL,"
            "  looked_name TEXT NOT NULL,"
            "  cased_key TEXT"
            ") WITHOUT ROWID;"
            "CREATE INDEX IF NOT EXISTS account_looks_by_key ON account_looks(look_key);"
            "CREATE INDEX IF NOT EXISTS account_looks_by_cased_key ON account_looks(cased_key);"
            "CREATE TABLE IF NOT EXISTS account_looks_form(form TEXT NOT NULL);"
            "CREATE TRIGGER IF NOT EXISTS account_looks_follow AFTER DELETE ON accounts BEGIN"
            "  DELETE FROM account_looks WHERE id = OLD.id;"
            "END;"
            "CREATE TRIGGER IF NOT EXISTS account_looks_added AFTER INSERT ON accounts BEGIN"
            "  DELETE FROM account_looks WHERE id = NEW.id;"
            "END;"
            "CREATE TRIGGER IF NOT EXISTS account_looks_renamed AFTER UPDATE OF name ON accounts BEGIN"
            "  DELETE FROM account_looks WHERE id = NEW.id AND looked_name IS NOT NEW.name;"
            "END;"))
    return fail("Cannot set up the store " + path_ + ": " + why() + ".");
  find_ = prepare(
      "SELECT a.public_key, a.name, n.name_key IS NOT NULL AND n.keyed_name IS a.name FROM accounts a "
      "LEFT JOIN account_names n ON n.id = a.id WHERE a.id = ?1");
  insert_ = prepare("INSERT INTO accounts(id, public_key, name) VALUES(?1, ?2, ?3)");
  rename_ = prepare("UPDATE accounts SET name = ?2 WHERE id = ?1");
  name_ = prepare(
      "INSERT INTO account_names(id, name_key, keyed_name) VALUES(?1, ?2, ?3) "
      "ON CONFLICT(id) DO UPDATE SET name_key = excluded.name_key, keyed_name = excluded.keyed_name");
  look_ = prepare(
      "INSERT INTO account_looks(id, look_key, looked_name, cased_key) VALUES(?1, ?2, ?3, ?4) "
      "ON CONFLICT(id) DO UPDATE SET look_key = excluded.look_key, looked_name = excluded.looked_name, "
      "cased_key = excluded.cased_key");
  // Another account's name looks like one with keys ?1 and ?2, in a key
  // account ?3's own does not have already (a name that already looks so
  // may change its case or blanks).
  looks_taken_ = prepare(
      "SELECT 1 FROM account_looks WHERE look_key = ?1 AND id IS NOT ?3 AND "
      "?1 IS NOT (SELECT look_key FROM account_looks WHERE id = ?3) "
      "UNION ALL SELECT 1 FROM account_looks WHERE cased_key = ?2 AND id IS NOT ?3 AND "
      "?2 IS NOT (SELECT cased_key FROM account_looks WHERE id = ?3) LIMIT 1");
  // Stores of earlier servers have no reporter's address: their reports
  // share one (""). The reports each address holds, and its oldest, are
  // kept beside them by triggers (whichever server writes), and counted
  // afresh at each start, so the store's share-out costs the same whatever
  // the count.
  {
    bool old_reports;
    {
      Stmt has;
      old_reports = sqlite3_prepare_v2(db_, "SELECT from_address FROM reports LIMIT 0", -1, &has.s, nullptr) != SQLITE_OK;
    }
    std::string err;
    const std::string sql =
        std::string("BEGIN IMMEDIATE;") +
        (old_reports ? "ALTER TABLE reports ADD COLUMN from_address TEXT NOT NULL DEFAULT '';" : "") +
        "CREATE TABLE IF NOT EXISTS report_addresses(from_address TEXT PRIMARY KEY NOT NULL, reports INTEGER NOT "
        "NULL, oldest INTEGER NOT NULL) WITHOUT ROWID;"
        "DROP INDEX IF EXISTS report_addresses_by_size;"
        "CREATE INDEX IF NOT EXISTS report_addresses_newest_of_size ON report_addresses(reports DESC, oldest DESC);"
        "CREATE TRIGGER IF NOT EXISTS report_added AFTER INSERT ON reports BEGIN"
        "  INSERT INTO report_addresses(from_address, reports, oldest) VALUES(NEW.from_address, 1, NEW.seq)"
        "    ON CONFLICT(from_address) DO UPDATE SET reports = reports + 1;"
        "END;"
        "CREATE TRIGGER IF NOT EXISTS report_dropped AFTER DELETE ON reports BEGIN"
        "  UPDATE report_addresses SET reports = reports - 1, oldest = coalesce((SELECT min(seq) FROM reports"
        "    WHERE from_address = OLD.from_address), 0) WHERE from_address = OLD.from_address;"
        "  DELETE FROM report_addresses WHERE from_address = OLD.from_address AND reports <= 0;"
        "END;"
        "DELETE FROM report_addresses;"
        "INSERT INTO report_addresses SELECT from_address, count(*), min(seq) FROM reports GROUP BY from_address;"
        "COMMIT;";
    if (!exec(sql.c_str(), &err)) {
      exec("ROLLBACK");
      return fail("Cannot set up the store " + path_ + ": " + err + ".");
    }
  }
  report_ = prepare(
      "INSERT INTO reports(at, from_account, from_name, target, reason, note, messages, from_address) "
      "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
  // Of the addresses holding the most (?1, the reporter's, only when it
  // holds more than the report it just filed): the one that began
  // reporting first among those that began at or after report ?2, else the
  // one that began last. Each costs a step down an index.
  trim_ = prepare(
      "DELETE FROM reports WHERE seq = coalesce("
      "(SELECT oldest FROM report_addresses WHERE reports = (SELECT max(reports) FROM report_addresses) "
      "  AND oldest >= ?2 AND (reports > 1 OR from_address IS NOT ?1) ORDER BY reports DESC, oldest LIMIT 1),"
      "(SELECT oldest FROM report_addresses WHERE reports = (SELECT max(reports) FROM report_addresses) "
      "  AND (reports > 1 OR from_address IS NOT ?1) ORDER BY reports DESC, oldest DESC LIMIT 1))");
  kept_ = prepare("SELECT 1 FROM reports WHERE seq = ?1");
  count_reports_ = prepare("SELECT count(*) FROM reports");
  // A reporter's reports by age, so its cap costs the same whatever the
  // count; an address's too, for its share.
  if (!exec("CREATE INDEX IF NOT EXISTS reports_by_account ON reports(from_account, seq)") ||
      !exec("CREATE INDEX IF NOT EXISTS reports_by_address ON reports(from_address, seq)"))
    return fail("Cannot set up the store " + path_ + ": " + why() + ".");
  trim_own_ = prepare(
      "DELETE FROM reports WHERE from_account = ?1 AND seq <= "
      "(SELECT seq FROM reports WHERE from_account = ?1 ORDER BY seq DESC LIMIT 1 OFFSET ?2)");
  // When each account was made and whether it came back after its first
  // day (a table of its own: the accounts' columns stay as other tools
  // know them). Accounts without a row are older than it.
  if (!exec("CREATE TABLE IF NOT EXISTS account_days("
            "  id TEXT PRIMARY KEY NOT NULL,"
            "  made INTEGER NOT NULL,"
            "  came_back INTEGER NOT NULL DEFAULT 0"
            ") WITHOUT ROWID;"
            "CREATE INDEX IF NOT EXISTS account_days_fleeting ON account_days(came_back, made)"))
    return fail("Cannot set up the store " + path_ + ": " + why() + ".");
  made_ = prepare("INSERT INTO account_days(id, made) VALUES(?1, ?2)");
  fleeting_ = prepare("SELECT id FROM account_days WHERE came_back = 0 AND made <= ?1 ORDER BY made LIMIT 1");
  forget_ = prepare("DELETE FROM accounts WHERE id = ?1");
  forget_made_ = prepare("DELETE FROM account_days WHERE id = ?1");
  back_ = prepare("UPDATE account_days SET came_back = 1 WHERE id = ?1 AND came_back = 0 AND made <= ?2");
  for (sqlite3_stmt** s : statements())
    if (!*s) return fail("Cannot use the store " + path_ + ": " + why() + ".");
  int64_t count = 0;
  if (!pragma_int("SELECT count(*) FROM accounts", &count))
    return fail("The store " + path_ + " cannot be read: " + why() + "." + keep);
  accounts_ = count;
  if (!count_reports()) return fail("The store " + path_ + " cannot be read: " + why() + "." + keep);
  if (!data_dir.empty() && !import_old(data_dir, error)) return fail(error ? *error : "");
  if (!key_names(error) || !look_names(error)) return fail(error ? *error : "");
  return true;
}

// Names without their key (or with a stale one) are keyed, together with
// the accounts holding the keys they fold to, oldest account first, after
// those keys are let go: of accounts whose names compare equal, the oldest
// keeps the name, whichever server keyed it before, and the others are
// asked for another at sign-in. Accounts from before the store kept dates
// count as older than the rest, among themselves in id order. An account
// already asked for another name (its row without a key) stays asked. With
// a row for every account (as the triggers keep it) there is nothing to do.
bool Store::key_names(std::string* error) {
  bool whole = false;
  {
    Stmt q;
    if (sqlite3_prepare_v2(db_, "SELECT (SELECT count(*) FROM accounts) = (SELECT count(*) FROM account_names)", -1,
                           &q.s, nullptr) != SQLITE_OK ||
        sqlite3_step(q.s) != SQLITE_ROW) {
      if (error) *error = "The store " + path_ + " cannot be read: " + why() + ".";
      return false;
    }
    whole = sqlite3_column_int(q.s, 0) != 0;
  }
  if (whole) return true;
  std::string err;
  auto failed = [&](const std::string& what) {
    if (error) *error = "Cannot key the accounts' names in " + path_ + ": " + what + ".";
    exec("ROLLBACK");
    exec("DROP TABLE IF EXISTS temp.unkeyed");
    return false;
  };
  if (!exec("BEGIN IMMEDIATE;"
            "DELETE FROM account_names WHERE id NOT IN (SELECT id FROM accounts);"
            "CREATE TEMP TABLE unkeyed(id TEXT PRIMARY KEY NOT NULL, name TEXT NOT NULL, held INTEGER NOT NULL);"
            "INSERT INTO temp.unkeyed SELECT a.id, a.name, 0 FROM accounts a "
            "LEFT JOIN account_names k ON k.id = a.id WHERE k.keyed_name IS NOT a.name;"
            "DELETE FROM account_names WHERE id IN (SELECT id FROM temp.unkeyed);",
            &err))
    return failed(err);
  // The accounts holding the keys of those names join them.
  std::vector<std::string> holders;
  {
    Stmt q, holder;
    if (sqlite3_prepare_v2(db_, "SELECT name FROM temp.unkeyed", -1, &q.s, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(db_, "SELECT id FROM account_names WHERE name_key = ?1", -1, &holder.s, nullptr) !=
            SQLITE_OK)
      return failed(why());
    int rc;
    while ((rc = sqlite3_step(q.s)) == SQLITE_ROW) {
      const char* name = reinterpret_cast<const char*>(sqlite3_column_text(q.s, 0));
      const std::string key = name_key(name ? name : "");
      if (key.empty()) continue;
      sqlite3_reset(holder.s);
      sqlite3_bind_text(holder.s, 1, key.data(), int(key.size()), SQLITE_TRANSIENT);
      if (sqlite3_step(holder.s) == SQLITE_ROW) {
        const char* id = reinterpret_cast<const char*>(sqlite3_column_text(holder.s, 0));
        holders.push_back(id ? id : "");
      }
    }
    if (rc != SQLITE_DONE) return failed(why());
  }
  {
    Stmt join;
    if (sqlite3_prepare_v2(db_,
                           "INSERT OR IGNORE INTO temp.unkeyed SELECT id, name, 1 FROM accounts WHERE id = ?1", -1,
                           &join.s, nullptr) != SQLITE_OK)
      return failed(why());
    for (const std::string& id : holders) {
      sqlite3_reset(join.s);
      sqlite3_bind_text(join.s, 1, id.data(), int(id.size()), SQLITE_TRANSIENT);
      if (sqlite3_step(join.s) != SQLITE_DONE) return failed(why());
    }
  }
  if (!exec("DELETE FROM account_names WHERE id IN (SELECT id FROM temp.unkeyed)", &err)) return failed(err);
  int64_t keyed = 0, lost = 0, gave = 0;
  {
    Stmt q;
    if (sqlite3_prepare_v2(db_,
                           "SELECT u.id, u.name, u.held FROM temp.unkeyed u LEFT JOIN account_days d ON d.id = u.id "
                           "ORDER BY d.made IS NOT NULL, d.made, u.id",
                           -1, &q.s, nullptr) != SQLITE_OK)
      return failed(why());
    int rc;
    while ((rc = sqlite3_step(q.s)) == SQLITE_ROW) {
      const char* id = reinterpret_cast<const char*>(sqlite3_column_text(q.s, 0));
      const char* name = reinterpret_cast<const char*>(sqlite3_column_text(q.s, 1));
      const std::string n = name ? name : "";
      bool taken = false;
      if (!keep_name(id ? id : "", n, &taken)) {
        if (!taken || !keep_name(id ? id : "", n, nullptr, false)) return failed(why());
        ++lost;  // an older account holds the name
        gave += sqlite3_column_int(q.s, 2);
      }
      ++keyed;
    }
    if (rc != SQLITE_DONE) return failed(why());
  }
  if (!exec("DROP TABLE temp.unkeyed; COMMIT;", &err)) return failed(err);
  std::fprintf(stderr,
               "[net-server] keyed the names of %lld accounts; %lld share a name with an older account and "
               "are asked for another at their next sign-in (%lld of them held it until now)\n",
               (long long)keyed, (long long)lost, (long long)gave);
  return true;
}

// Every account's look key (look_names): made for accounts without one,
// and for all of them after the form changed. Nothing is refused here:
// names kept before keep working, however alike they look.
bool Store::look_names(std::string* error) {
  const std::string form = look_form();
  bool same_form = false, whole = false;
  {
    Stmt q;
    if (sqlite3_prepare_v2(db_,
                           "SELECT (SELECT count(*) FROM account_looks_form WHERE form = ?1) = 1 AND "
                           "(SELECT count(*) FROM account_looks_form) = 1, "
                           "(SELECT count(*) FROM accounts) = (SELECT count(*) FROM account_looks)",
                           -1, &q.s, nullptr) != SQLITE_OK ||
        sqlite3_bind_text(q.s, 1, form.data(), int(form.size()), SQLITE_TRANSIENT) != SQLITE_OK ||
        sqlite3_step(q.s) != SQLITE_ROW) {
      if (error) *error = "The store " + path_ + " cannot be read: " + why() + ".";
      return false;
    }
    same_form = sqlite3_column_int(q.s, 0) != 0;
    whole = sqlite3_column_int(q.s, 1) != 0;
  }
  if (same_form && whole) return true;
  std::string err;
  auto failed = [&](const std::string& what) {
    if (error) *error = "Cannot compare the accounts' names in " + path_ + ": " + what + ".";
    exec("ROLLBACK");
    exec("DROP TABLE IF EXISTS temp.unlooked");
    return false;
  };
  if (!exec("BEGIN IMMEDIATE", &err)) return failed(err);
  if (!same_form) {
    Stmt put;
    if (!exec("DELETE FROM account_looks; DELETE FROM account_looks_form;", &err)) return failed(err);
    if (sqlite3_prepare_v2(db_, "INSERT INTO account_looks_form(form) VALUES(?1)", -1, &put.s, nullptr) != SQLITE_OK)
      return failed(why());
    sqlite3_bind_text(put.s, 1, form.data(), int(form.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(put.s) != SQLITE_DONE) return failed(why());
  }
  if (!exec("DELETE FROM account_looks WHERE id NOT IN (SELECT id FROM accounts);"
            "CREATE TEMP TABLE unlooked AS SELECT a.id AS id, a.name AS name FROM accounts a "
            "LEFT JOIN account_looks l ON l.id = a.id WHERE l.looked_name IS NOT a.name;",
            &err))
    return failed(err);
  int64_t looked = 0;
  {
    Stmt q;
    if (sqlite3_prepare_v2(db_, "SELECT id, name FROM temp.unlooked", -1, &q.s, nullptr) != SQLITE_OK)
      return failed(why());
    int rc;
    while ((rc = sqlite3_step(q.s)) == SQLITE_ROW) {
      const char* id = reinterpret_cast<const char*>(sqlite3_column_text(q.s, 0));
      const char* name = reinterpret_cast<const char*>(sqlite3_column_text(q.s, 1));
      if (!keep_look(id ? id : "", name ? name : "")) return failed(why());
      ++looked;
    }
    if (rc != SQLITE_DONE) return failed(why());
  }
  if (!exec("DROP TABLE temp.unlooked; COMMIT;", &err)) return failed(err);
  std::fprintf(stderr, "[net-server] compared the names of %lld accounts for look-alikes (%s)\n", (long long)looked,
               form.c_str());
  return true;
}

// Writes the key of `name` as account id's (or, unkeyed, that the account
// does not hold its name). False when it is not written; *taken then tells
// whether another account holds the name.
bool Store::keep_name(const std::string& id, const std::string& name, bool* taken, bool keyed) {
  if (taken) *taken = false;
  const std::string key = keyed ? name_key(name) : "";
  sqlite3_reset(name_);
  sqlite3_bind_text(name_, 1, id.data(), int(id.size()), SQLITE_TRANSIENT);
  if (key.empty())
    sqlite3_bind_null(name_, 2);
  else
    sqlite3_bind_text(name_, 2, key.data(), int(key.size()), SQLITE_TRANSIENT);
  sqlite3_bind_text(name_, 3, name.data(), int(name.size()), SQLITE_TRANSIENT);
  const int rc = sqlite3_step(name_);
  sqlite3_reset(name_);
  if (rc == SQLITE_CONSTRAINT_UNIQUE && taken) *taken = true;
  return rc == SQLITE_DONE;
}

bool Store::keep_look(const std::string& id, const std::string& name) {
  const NameLooks looks = name_looks(name);
  sqlite3_reset(look_);
  sqlite3_bind_text(look_, 1, id.data(), int(id.size()), SQLITE_TRANSIENT);
  sqlite3_bind_text(look_, 2, looks.folded.data(), int(looks.folded.size()), SQLITE_TRANSIENT);
  sqlite3_bind_text(look_, 3, name.data(), int(name.size()), SQLITE_TRANSIENT);
  sqlite3_bind_text(look_, 4, looks.cased.data(), int(looks.cased.size()), SQLITE_TRANSIENT);
  const int rc = sqlite3_step(look_);
  sqlite3_reset(look_);
  return rc == SQLITE_DONE;
}

// 1 when another account's name looks like `name` and account id's own
// does not already; 0 when none does; -1 when the store cannot tell.
int Store::looks_taken(const std::string& id, const std::string& name) {
  const NameLooks looks = name_looks(name);
  if (looks.folded.empty()) return 0;
  sqlite3_reset(looks_taken_);
  sqlite3_bind_text(looks_taken_, 1, looks.folded.data(), int(looks.folded.size()), SQLITE_TRANSIENT);
  sqlite3_bind_text(looks_taken_, 2, looks.cased.data(), int(looks.cased.size()), SQLITE_TRANSIENT);
  sqlite3_bind_text(looks_taken_, 3, id.data(), int(id.size()), SQLITE_TRANSIENT);
  const int rc = sqlite3_step(looks_taken_);
  sqlite3_reset(looks_taken_);
  return rc == SQLITE_ROW ? 1 : rc == SQLITE_DONE ? 0 : -1;
}

bool Store::import_old(const std::string& data_dir, std::string* error) {
  std::string old = data_dir + "/" + kOldAccountsFile;
  struct stat st{};
  if (::lstat(old.c_str(), &st) != 0) {
    if (errno == ENOENT) return true;
    if (error) *error = "Cannot reach the old accounts file " + old + ": " + std::strerror(errno) + ".";
    return false;
  }
  // A FIFO or a device in its place is refused, never waited on.
  int fd = OpenRegularFile(old.c_str(), nullptr);
  FILE* f = fd < 0 ? nullptr : ::fdopen(fd, "rb");
  if (!f) {
    const int err = errno;
    if (fd >= 0) ::close(fd);
    if (error) *error = "Cannot read the old accounts file " + old + ": " + FileErrorText(err) + ".";
    return false;
  }
  std::string err;
  if (!exec("BEGIN IMMEDIATE", &err)) {
    std::fclose(f);
    if (error) *error = "Cannot import " + old + ": " + err + ".";
    return false;
  }
  Stmt put;
  // A repeated id: the later line wins, as the old server read it.
  if (sqlite3_prepare_v2(db_, "INSERT OR REPLACE INTO accounts(id, public_key, name) VALUES(?1, ?2, ?3)", -1, &put.s,
                         nullptr) != SQLITE_OK) {
    std::fclose(f);
    exec("ROLLBACK");
    if (error) *error = "Cannot import " + old + ": " + why() + ".";
    return false;
  }
  imported_ = skipped_ = 0;
  bool ok = true;
  std::string line;
  bool overlong = false;
  constexpr size_t kMaxLine = 1024;  // "<id> <64 hex> <name>" is far shorter
  auto take = [&]() {
    // "<id> <secret hex> <name>": the secret becomes the private key's seed,
    // and the server keeps only the public key made from it.
    if (overlong) {
      ++skipped_;
      return;
    }
    // Lines a Windows editor saved end in CR LF.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) return;
    size_t a = line.find(' '), b = a == std::string::npos ? a : line.find(' ', a + 1);
    uint8_t seed[32], pub[32];
    std::string id = a == std::string::npos ? "" : line.substr(0, a);
    if (b == std::string::npos || !old_id(id) || !unhex(line.substr(a + 1, b - a - 1), seed, 32)) {
      ++skipped_;
      return;
    }
    // The rules of a name chosen today; a name that breaks one becomes the
    // name a player without one has.
    std::string name = usable_name(line.substr(b + 1));
    if (name.empty()) name = "Player";
    account_public_key(seed, pub);
    std::memset(seed, 0, sizeof seed);
    sqlite3_reset(put.s);
    sqlite3_bind_text(put.s, 1, id.data(), int(id.size()), SQLITE_TRANSIENT);
    sqlite3_bind_blob(put.s, 2, pub, 32, SQLITE_TRANSIENT);
    sqlite3_bind_text(put.s, 3, name.data(), int(name.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(put.s) != SQLITE_DONE) ok = false;
    else ++imported_;
  };
  for (int ch; ok && (ch = getc_unlocked(f)) != EOF;) {
    if (ch == '\n') {
      take();
      line.clear();
      overlong = false;
    } else if (line.size() < kMaxLine) {
      line.push_back(char(ch));
    } else {
      overlong = true;
    }
  }
  if (ok) take();
  bool read_ok = !std::ferror(f);
  std::fclose(f);
  std::string sentence = why();
  if (!ok || !read_ok || !exec("COMMIT", &err)) {
    exec("ROLLBACK");
    if (error)
      *error = "Cannot import " + old + ": " + (read_ok ? (ok ? err : sentence) : std::string("read error")) +
               ". The file is left as it was.";
    return false;
  }
  // Kept under a name the next start does not import again; an earlier
  // import's copy is never replaced.
  std::string kept = old + ".imported";
  for (int n = 2; ::access(kept.c_str(), F_OK) == 0 && n < 1000; ++n) kept = old + ".imported." + std::to_string(n);
  if (::access(kept.c_str(), F_OK) == 0 || ::rename(old.c_str(), kept.c_str()) != 0) {
    // The accounts are in the store; importing again next time only repeats them.
    if (error) *error = "Imported " + old + " but cannot rename it to " + kept + ": " + std::strerror(errno) + ".";
    return false;
  }
  SyncFolder(data_dir.c_str());
  int64_t count = 0;
  {
    Stmt q;
    if (sqlite3_prepare_v2(db_, "SELECT count(*) FROM accounts", -1, &q.s, nullptr) == SQLITE_OK &&
        sqlite3_step(q.s) == SQLITE_ROW)
      count = sqlite3_column_int64(q.s, 0);
  }
  accounts_ = count;
  std::fprintf(stderr, "[net-server] imported %zu accounts from %s (%zu unreadable lines skipped); kept as %s\n",
               imported_, old.c_str(), skipped_, kept.c_str());
  return true;
}

bool Store::find_account(const std::string& id, uint8_t pub[32], std::string* name, bool* holds_name) {
  if (id.empty() || !ready()) return false;
  sqlite3_reset(find_);
  sqlite3_bind_text(find_, 1, id.data(), int(id.size()), SQLITE_TRANSIENT);
  bool found = false;
  if (sqlite3_step(find_) == SQLITE_ROW && sqlite3_column_bytes(find_, 0) == 32) {
    std::memcpy(pub, sqlite3_column_blob(find_, 0), 32);
    const char* n = reinterpret_cast<const char*>(sqlite3_column_text(find_, 1));
    *name = n ? n : "";
    if (holds_name) *holds_name = sqlite3_column_int(find_, 2) != 0;
    found = true;
  }
  sqlite3_reset(find_);
  return found;
}

int64_t Store::seconds() const { return clock_ ? clock_() : int64_t(std::time(nullptr)); }

Store::Added Store::add_account(const uint8_t pub[32], const std::string& name, std::string* id) {
  if (!ready()) return kFailed;
  const int64_t now = seconds();
  auto step = [](sqlite3_stmt* q) {
    int rc = sqlite3_step(q);
    sqlite3_reset(q);
    return rc;
  };
  if (!exec("BEGIN IMMEDIATE")) return kFailed;
  auto failed = [&](const char* what) {
    std::fprintf(stderr, "[net-server] cannot %s in %s: %s\n", what, path_.c_str(), why().c_str());
    exec("ROLLBACK");
    return kFailed;
  };
  // A name that looks like another account's is taken as that one is.
  switch (looks_taken("", name)) {
    case 1:
      exec("ROLLBACK");
      return kNameTaken;
    case -1:
      return failed("add an account");
  }
  std::string gone;
  if (accounts_ >= max_accounts_) {
    // Full: the oldest account that never came back after its first day
    // makes room, or nobody registers.
    sqlite3_bind_int64(fleeting_, 1, now - kAccountFirstDaySeconds);
    if (sqlite3_step(fleeting_) == SQLITE_ROW) {
      const char* old = reinterpret_cast<const char*>(sqlite3_column_text(fleeting_, 0));
      gone = old ? old : "";
    }
    sqlite3_reset(fleeting_);
    if (gone.empty()) {
      exec("ROLLBACK");
      return kFull;
    }
    sqlite3_bind_text(forget_, 1, gone.data(), int(gone.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(forget_made_, 1, gone.data(), int(gone.size()), SQLITE_TRANSIENT);
    if (step(forget_) != SQLITE_DONE || step(forget_made_) != SQLITE_DONE) return failed("let an account go");
  }
  for (int tries = 0; tries < 8; ++tries) {
    uint8_t raw[8];
    fill_random(raw, sizeof raw);
    std::string fresh = hex_of(raw, sizeof raw);
    sqlite3_bind_text(insert_, 1, fresh.data(), int(fresh.size()), SQLITE_TRANSIENT);
    sqlite3_bind_blob(insert_, 2, pub, 32, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert_, 3, name.data(), int(name.size()), SQLITE_TRANSIENT);
    int rc = step(insert_);
    if (rc == SQLITE_CONSTRAINT_PRIMARYKEY) continue;
    if (rc != SQLITE_DONE) return failed("add an account");
    bool taken = false;
    if (!keep_name(fresh, name, &taken)) {
      if (!taken) return failed("add an account");
      exec("ROLLBACK");
      return kNameTaken;
    }
    if (!keep_look(fresh, name)) return failed("add an account");
    sqlite3_bind_text(made_, 1, fresh.data(), int(fresh.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int64(made_, 2, now);
    if (step(made_) != SQLITE_DONE) return failed("add an account");
    if (!exec("COMMIT")) return failed("add an account");
    if (gone.empty()) ++accounts_;
    else
      std::fprintf(stderr, "[net-server] the store holds %lld accounts: %s, never signed in after its first day, "
                   "made room\n", (long long)accounts_, gone.c_str());
    *id = fresh;
    return kAdded;
  }
  exec("ROLLBACK");
  return kFailed;
}

void Store::signed_in(const std::string& id) {
  if (!ready()) return;
  sqlite3_reset(back_);
  sqlite3_bind_text(back_, 1, id.data(), int(id.size()), SQLITE_TRANSIENT);
  sqlite3_bind_int64(back_, 2, seconds() - kAccountFirstDaySeconds);
  if (sqlite3_step(back_) != SQLITE_DONE)
    std::fprintf(stderr, "[net-server] cannot note a sign-in in %s: %s\n", path_.c_str(), why().c_str());
  sqlite3_reset(back_);
}

bool Store::rename_account(const std::string& id, const std::string& name, bool* taken) {
  if (taken) *taken = false;
  if (!ready() || !exec("BEGIN IMMEDIATE")) return false;
  bool held = false;
  const int alike = looks_taken(id, name);
  if (alike != 0 || !keep_name(id, name, &held) || !keep_look(id, name)) {
    held = held || alike == 1;
    if (taken) *taken = held;
    if (!held) std::fprintf(stderr, "[net-server] cannot rename an account in %s: %s\n", path_.c_str(), why().c_str());
    exec("ROLLBACK");
    return false;
  }
  sqlite3_reset(rename_);
  sqlite3_bind_text(rename_, 1, id.data(), int(id.size()), SQLITE_TRANSIENT);
  sqlite3_bind_text(rename_, 2, name.data(), int(name.size()), SQLITE_TRANSIENT);
  int rc = sqlite3_step(rename_);
  sqlite3_reset(rename_);
  if (rc != SQLITE_DONE || !exec("COMMIT")) {
    std::fprintf(stderr, "[net-server] cannot rename an account in %s: %s\n", path_.c_str(), why().c_str());
    exec("ROLLBACK");
    return false;
  }
  return true;
}

bool Store::valid_report(const Report& r) {
  auto ascii = [](const std::string& s) {
    for (unsigned char c : s)
      if (c < 0x20 || c > 0x7e) return false;
    return true;
  };
  if (!ascii(r.from) || !ascii(r.target) || !ascii(r.from_address)) return false;
  for (const std::string& m : r.messages)
    if (!ascii(m)) return false;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(r.note.c_str());
  for (size_t i = 0, n = r.note.size(); i < n;) {
    int len = Utf8SequenceLength(p + i);
    if (len == 0 || i + size_t(len) > n) return false;
    if (len == 1 && ((p[i] < 0x20 && p[i] != '\n') || p[i] == 0x7f)) return false;
    if (len == 2 && p[i] == 0xc2 && p[i + 1] <= 0x9f) return false;  // C1 controls
    i += size_t(len);
  }
  return true;
}

bool Store::add_report(const Report& r, bool* no_room) {
  if (no_room) *no_room = false;
  if (!ready()) return false;
  auto esc = [](const std::string& s) {
    std::vector<char> buf(s.size() * 6 + 8);
    host_report_json_escape(s.c_str(), buf.data(), buf.size());
    return std::string(buf.data());
  };
  std::string messages = "[";
  for (size_t i = 0; i < r.messages.size(); ++i) messages += (i ? ",\"" : "\"") + esc(r.messages[i]) + "\"";
  messages += "]";
  if (!exec("BEGIN IMMEDIATE")) return false;
  auto text = [&](int at, const std::string& s) { sqlite3_bind_text(report_, at, s.data(), int(s.size()), SQLITE_TRANSIENT); };
  sqlite3_reset(report_);
  sqlite3_bind_int64(report_, 1, int64_t(std::time(nullptr)));
  text(2, r.from);
  text(3, r.from_name);
  text(4, r.target);
  sqlite3_bind_int64(report_, 5, r.reason);
  text(6, r.note);
  text(7, messages);
  text(8, r.from_address);
  bool ok = sqlite3_step(report_) == SQLITE_DONE;
  sqlite3_reset(report_);
  const int64_t seq = sqlite3_last_insert_rowid(db_);
  int64_t count = reports_ + 1;
  if (ok) {
    // The reporter's newest per_account_ stay: its own oldest go first.
    sqlite3_reset(trim_own_);
    sqlite3_bind_text(trim_own_, 1, r.from.data(), int(r.from.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int64(trim_own_, 2, int64_t(per_account_));
    ok = sqlite3_step(trim_own_) == SQLITE_DONE;
    count -= sqlite3_changes(db_);
    sqlite3_reset(trim_own_);
  }
  // Past max_reports the address holding the most loses its oldest: an
  // address's share of the store shrinks as others report, and none can
  // push out the rest. Between equals the newcomers' part goes first: the
  // addresses that began reporting within the last tenth of the store's
  // room of reports, the one that began first among them (else the one
  // that began last). So fresh addresses take turns in that part and cannot
  // push out those already holding their share, a newcomer's report is
  // kept in turn, and the report just filed never goes.
  const int64_t newcomers = std::max<int64_t>(1, int64_t(max_reports_ / 10));
  while (ok && count > int64_t(max_reports_)) {
    sqlite3_reset(trim_);
    sqlite3_bind_text(trim_, 1, r.from_address.data(), int(r.from_address.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int64(trim_, 2, seq - newcomers);
    ok = sqlite3_step(trim_) == SQLITE_DONE && sqlite3_changes(db_) == 1;
    sqlite3_reset(trim_);
    --count;
  }
  bool kept = false;
  if (ok) {
    sqlite3_reset(kept_);
    sqlite3_bind_int64(kept_, 1, seq);
    kept = sqlite3_step(kept_) == SQLITE_ROW;
    sqlite3_reset(kept_);
    if (!kept) {
      // Answered as not kept, and nothing changed for it.
      exec("ROLLBACK");
      count_reports();
      if (no_room) *no_room = true;
      return false;
    }
  }
  if (!ok || !exec("COMMIT")) {
    std::fprintf(stderr, "[net-server] cannot keep a report in %s: %s\n", path_.c_str(), why().c_str());
    exec("ROLLBACK");
    count_reports();
    return false;
  }
  reports_ = count;
  return true;
}

bool Store::count_reports() {
  sqlite3_reset(count_reports_);
  const bool ok = sqlite3_step(count_reports_) == SQLITE_ROW;
  if (ok) reports_ = sqlite3_column_int64(count_reports_, 0);
  sqlite3_reset(count_reports_);
  return ok;
}

}  // namespace vnet
