// vantra-net-server: the lobby server and match relay.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>

#include "netplay/net_hub.h"

namespace {

// The one thing the signal handler touches: volatile sig_atomic_t is the type the language lets a
// handler write while the main loop reads it.
volatile std::sig_atomic_t g_stop = 0;
void on_signal(int) { g_stop = 1; }

// The stream is the caller's, so asked-for help goes to stdout and a complaint to stderr. Limits
// and defaults are written out by hand in this text: a change to the range main accepts, such as
// the 4031 of --max-peers, must be made here too.
void usage(FILE* f) {
  std::fprintf(f,
               "usage: vantra-net-server [--listen ADDR:PORT] [--data DIR] [--deny-names FILE]\n"
               "                         [--lag-ms N] [--jitter-ms N] [--loss-percent N] [--seed N]\n"
               "                         [--corrupt-mod-chunk N] [--mod-stall-ms N] [--max-reports N]\n"
               "                         [--per-address N] [--register-burst N] [--report-burst N]\n"
               "                         [--max-peers N] [--reports-per-account N]\n"
               "                         [--register-per-day N] [--max-accounts N]\n"
               "  --listen        address and UDP port to serve (default 127.0.0.1:7700)\n"
               "  --data          folder of the store (lobby.sqlite: accounts' public keys and names,\n"
               "                  reports); default: keep nothing past the process\n"
               "  --deny-names    file of names nobody may use, one a line\n"
               "  --lag-ms, --jitter-ms, --loss-percent, --seed\n"
               "                  for tests: delay, vary and lose relayed match packets\n"
               "  --corrupt-mod-chunk\n"
               "                  for tests: flip one byte of the Nth package chunk relayed\n"
               "  --mod-stall-ms  end a package transfer that moved nothing for this long (the\n"
               "                  refusal names the side that stopped; default 30000)\n"
               "  --max-reports   reports kept; beyond, the address holding the most loses its oldest,\n"
               "                  and of equals, fresh addresses take turns in the last tenth\n"
               "                  (default 10000)\n"
               "  --reports-per-account\n"
               "                  reports of one account kept; its own oldest beyond go first (default 100)\n"
               "  --max-peers     connections held at once (default 4000, at most 4031); when full,\n"
               "                  a newcomer takes the place of a link that said no hello in 1.5 s, else\n"
               "                  of a lobby link silent for a minute of an address holding more; match\n"
               "                  links and their players' are never cut\n"
               "  --per-address   connections one address may hold at once (default 16)\n"
               "  --register-burst\n"
               "                  new accounts one connection and one address may make at once\n"
               "                  before one every 30 s (default 2 per connection, 8 per address)\n"
               "  --register-per-day\n"
               "                  new accounts one address may make in a day (default 20, never fewer\n"
               "                  than its burst)\n"
               "  --max-accounts  accounts kept (default 1000000); at the cap, the oldest account never\n"
               "                  signed in again after its first day makes room for a new one\n"
               "  --report-burst  reports one account may file at once before one a minute\n"
               "                  (default 3; its address twice as many, then one every 30 s)\n");
}

// Reads a whole decimal argument within lo..hi and leaves *out alone when it refuses. A null text,
// which is what main passes when the last option has no value, is refused as well.
bool number(const char* text, long lo, long hi, long* out) {
  if (!text || !*text) return false;
  char* end = nullptr;
  long v = std::strtol(text, &end, 10);
  // *end is not NUL when anything follows the digits, so "50ms" fails. A number too large for long
  // comes back from strtol as the largest long, which the range test then refuses.
  if (*end || v < lo || v > hi) return false;
  *out = v;
  return true;
}

}  // namespace

// Reads the options, prepares the data folder and the deny list, then runs the hub until a signal
// asks it to stop. Returns 0 after help or a signal, 1 when the deny list or the listening address
// fails, and 2 for a bad option.
int main(int argc, char** argv) {
  std::string listen = "127.0.0.1:7700", deny;
  vnet::HubOptions opt;
  // Every option but --help takes the next argument as its value.
  for (int i = 1; i < argc; i += 2) {
    std::string a = argv[i];
    // Null when the option is the last argument. The branches below test v or hand it to number,
    // so an option without its value ends at the bad option message.
    const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
    long n = 0;
    if (a == "--help" || a == "-h") {
      usage(stdout);
      return 0;
    } else if (a == "--listen" && v) {
      listen = v;
    } else if (a == "--data" && v) {
      opt.data_dir = v;
    } else if (a == "--deny-names" && v) {
      // Only the path is kept here; the file is read once all options have parsed.
      deny = v;
    } else if (a == "--lag-ms" && number(v, 0, 10000, &n)) {
      opt.lag_ms = int(n);
    } else if (a == "--jitter-ms" && number(v, 0, 10000, &n)) {
      opt.jitter_ms = int(n);
    } else if (a == "--loss-percent" && number(v, 0, 100, &n)) {
      opt.loss_percent = int(n);
    } else if (a == "--corrupt-mod-chunk" && number(v, 1, 1000000, &n)) {
      opt.corrupt_mod_chunk = int(n);
    } else if (a == "--mod-stall-ms" && number(v, 100, 600000, &n)) {
      opt.mod_stall_ms = int(n);
    } else if (a == "--max-reports" && number(v, 1, 10000000, &n)) {
      opt.max_reports = size_t(n);
    } else if (a == "--reports-per-account" && number(v, 1, 10000000, &n)) {
      opt.max_reports_per_account = size_t(n);
    } else if (a == "--max-peers" && number(v, 1, 4031, &n)) {
      opt.max_peers = size_t(n);
    } else if (a == "--per-address" && number(v, 1, 256, &n)) {
      opt.max_per_address = int(n);
    } else if (a == "--register-burst" && number(v, 1, 1000000, &n)) {
      // One value replaces both bursts, although their defaults differ: after --register-burst 5,
      // a connection and an address may both make 5 at once.
      opt.register_burst_per_connection = int(n);
      opt.register_burst_per_address = int(n);
    } else if (a == "--register-per-day" && number(v, 1, 1000000, &n)) {
      opt.register_per_address_day = int(n);
    } else if (a == "--max-accounts" && number(v, 1, 100000000, &n)) {
      opt.max_accounts = n;
    } else if (a == "--report-burst" && number(v, 1, 1000000, &n)) {
      opt.report_burst = int(n);
    } else if (a == "--seed" && number(v, 0, 0xffffffffL, &n)) {
      // The accepted range is that of 32 bits, so the cast loses nothing.
      opt.seed = uint32_t(n);
    } else {
      // Reached for an unknown option, a missing value and a number out of range alike, so the
      // message names the option and not the cause.
      std::fprintf(stderr, "vantra-net-server: bad option %s\n", a.c_str());
      usage(stderr);
      return 2;
    }
  }
  // Makes one level only, so the parent folder must exist already. Mode 0700 keeps a new folder,
  // which will hold accounts and reports, to the server's own user; a folder that exists keeps its
  // mode.
  if (!opt.data_dir.empty()) ::mkdir(opt.data_dir.c_str(), 0700);
  if (!deny.empty()) {
    std::string err;
    // The error text decides whether the read failed, not the list.
    opt.deny_names = vnet::read_deny_names(deny, &err);
    if (!err.empty()) {
      std::fprintf(stderr, "vantra-net-server: %s\n", err.c_str());
      return 1;
    }
  }
  // The options must be complete by now, deny list included, since the hub is built from them.
  vnet::Hub hub(opt);
  std::string err;
  // The port has to be open before the line printed below, which tells others they may connect.
  if (!hub.listen(listen, &err)) {
    std::fprintf(stderr, "vantra-net-server: %s\n", err.c_str());
    return 1;
  }
  // Both signals only set the flag, so the process leaves through the end of main and the hub's
  // destructor runs.
  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);
  // Without this, writing to a pipe or socket whose other end has closed would end the process;
  // ignored, the write fails with EPIPE instead.
  std::signal(SIGPIPE, SIG_IGN);
  // Tests wait for this line before they connect.
  std::printf("vantra-net-server: listening on %s port %u\n", listen.c_str(), unsigned(hub.port()));
  // When stdout is a pipe or a file it is buffered in full, and the line would stay in the buffer
  // while the loop below runs.
  std::fflush(stdout);
  while (!g_stop) hub.service(50);
  return 0;
}
