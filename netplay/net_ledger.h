// Limits that outlive a connection, and budgets the whole server shares.
//
// A Ledger keeps token buckets by key (an account, an address) for the acts
// whose cost falls on everyone: reports and renames the store keeps, new
// accounts, wrong room passwords. A client that reconnects finds its buckets
// as it left them. The ledger is bounded: an entry nobody used for as long
// as the slowest bucket it used takes to fill again remembers nothing and
// goes, and when it is still full the least recently used eighth goes.
//
// A Budget is work per second one act may overdraw: the act goes ahead while
// anything is left, and what it cost is paid back before the next one (a
// line of server chat to every player of a game, a player list to all).
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "netplay/net_rate.h"

namespace vnet {

struct Budget {
  TokenBucket bucket;  // tokens below zero: a debt still being paid back
  bool open(int64_t now, const Rate& r) {
    bucket.refill(now, r);
    return bucket.tokens > 0;
  }
  void spend(double cost) { bucket.tokens -= cost; }
  // Milliseconds until open() holds again (0: now).
  int64_t wait_ms(int64_t now, const Rate& r) const {
    if (!bucket.started) return 0;
    double tokens = bucket.tokens;
    if (now > bucket.last) tokens = std::min(r.burst, tokens + double(now - bucket.last) * r.per_second / 1000.0);
    return tokens > 0 ? 0 : int64_t(-tokens * 1000.0 / r.per_second) + 1;
  }
};

class Ledger {
 public:
  // kRegisterDay: new accounts over a day, beside kRegister's pace;
  // kNoHello: links that ended without saying hello.
  enum Kind { kReport, kRegister, kWrongPassword, kRename, kRegisterDay, kNoHello, kKinds };

  // rates[k]: each key's bucket of kind k (one ledger for accounts, one for
  // addresses, each with rates of its own).
  Ledger(const Rate (&rates)[kKinds], size_t max_entries) : max_entries_(std::max<size_t>(8, max_entries)) {
    for (int k = 0; k < kKinds; ++k) {
      rates_[k] = rates[k];
      refill_ms_[k] = int64_t(rates[k].burst * 1000.0 / rates[k].per_second) + 1;
    }
  }

  // Whether `key` has a token of kind k now (nothing is taken).
  bool has(const std::string& key, Kind k, int64_t now) {
    auto it = entries_.find(key);
    if (it == entries_.end()) return true;
    it->second.buckets[k].refill(now, rates_[k]);
    return it->second.buckets[k].tokens >= 1;
  }
  // Takes a token of kind k from `key` when it has one.
  bool take(const std::string& key, Kind k, int64_t now) {
    Entry& e = entry(key, now);
    e.used = now;
    e.forget_at = std::max(e.forget_at, now + refill_ms_[k]);
    return e.buckets[k].take(now, rates_[k]);
  }
  // Drops what nobody used for long enough to have forgotten it.
  void sweep(int64_t now) {
    for (auto it = entries_.begin(); it != entries_.end();)
      it = now >= it->second.forget_at ? entries_.erase(it) : std::next(it);
  }
  size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    TokenBucket buckets[kKinds];
    int64_t used = 0;
    int64_t forget_at = 0;  // every bucket it used is full again by then
  };

  Entry& entry(const std::string& key, int64_t now) {
    auto it = entries_.find(key);
    if (it != entries_.end()) return it->second;
    if (entries_.size() >= max_entries_) {
      sweep(now);
      if (entries_.size() >= max_entries_) evict_oldest();
    }
    return entries_[key];
  }

  // Exactly an eighth goes, however many were used in the same millisecond:
  // the rest keep what they remember.
  void evict_oldest() {
    using It = std::unordered_map<std::string, Entry>::iterator;
    std::vector<std::pair<int64_t, It>> used;
    used.reserve(entries_.size());
    for (It it = entries_.begin(); it != entries_.end(); ++it) used.emplace_back(it->second.used, it);
    const size_t n = std::max<size_t>(1, used.size() / 8);
    std::nth_element(used.begin(), used.begin() + std::ptrdiff_t(n - 1), used.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (size_t i = 0; i < n; ++i) entries_.erase(used[i].second);
  }

  Rate rates_[kKinds];
  int64_t refill_ms_[kKinds] = {};
  size_t max_entries_;
  std::unordered_map<std::string, Entry> entries_;
};

}  // namespace vnet
