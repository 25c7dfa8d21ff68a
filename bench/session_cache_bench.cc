// A session-cache hit against the bare way to keep decoded keys for a while: a hash map from
// the session id to the key, its time of entry and its group, behind a reader-writer lock
// taken for reading, looked up by a view of the id without building a string; on a hit the
// lifetime is checked against the system clock and the key (shared) and the group are copied
// out. Our cache keeps its entries in id order for the database, behind the same kind of lock.
//
// RATIO session_cache_get: the bare hit's time over ours. Before timing, both sides are
// checked to give the same key bytes and group for every id.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ratio.h"
#include "sdk/session_cache.h"

namespace {

using voxil::symmetric_key::SymKey;
using Time = std::chrono::sys_time<std::chrono::nanoseconds>;

constexpr int kEntries = 1000;
constexpr auto kLifetime = std::chrono::hours(1);

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "session_cache_bench: %s\n", what.c_str());
  std::abort();
}

struct IdHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
};

// The bare cache.
class BareCache {
 public:
  struct Hit {
    std::shared_ptr<const SymKey> key;
    std::string group;
  };

  void Set(const std::string& id, std::shared_ptr<const SymKey> key, const std::string& group) {
    Entry e{std::move(key), std::chrono::system_clock::now(), group};
    std::unique_lock<std::shared_mutex> l(mu_);
    entries_.insert_or_assign(id, std::move(e));
  }

  std::optional<Hit> Get(std::string_view id) const {
    std::shared_lock<std::shared_mutex> l(mu_);
    auto it = entries_.find(id);
    if (it == entries_.end()) return std::nullopt;
    // The entry's age against the lifetime, as a cache must test it (adding the lifetime to
    // the date overflows for the longest lifetimes).
    if (std::chrono::system_clock::now() - it->second.date >= kLifetime) return std::nullopt;
    return Hit{it->second.key, it->second.group};
  }

 private:
  struct Entry {
    std::shared_ptr<const SymKey> key;
    Time date;
    std::string group;
  };
  mutable std::shared_mutex mu_;
  std::unordered_map<std::string, Entry, IdHash, std::equal_to<>> entries_;
};

// A version-4 UUID from `random`. Session ids are random: they share no prefix that would
// make every comparison of an ordered map run long.
std::string Uuid(std::mt19937_64& random) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  for (int i = 0; i < 32; ++i) {
    if (i == 8 || i == 12 || i == 16 || i == 20) id.push_back('-');
    int nibble = static_cast<int>(random() & 0xf);
    if (i == 12) nibble = 4;
    if (i == 16) nibble = 8 | (nibble & 3);
    id.push_back(kHex[nibble]);
  }
  return id;
}

struct World {
  World() {
    std::mt19937_64 random(20261213);  // the same ids in every run
    ours.setTTL(kLifetime);
    for (int i = 0; i < kEntries; ++i) {
      ids.push_back(Uuid(random));
      auto key = SymKey::Generate();
      if (!key.ok()) Die("key");
      // Addressed to this device: no group text to copy out, on either side.
      ours.Set(ids.back(), *key, "");
      bare.Set(ids.back(), *key, "");
    }
    // Both must give the same key bytes and group for every id.
    for (const std::string& id : ids) {
      auto o = ours.get(id);
      auto b = bare.Get(id);
      if (!o.ok() || !o->has_value() || !b) Die("a miss before timing");
      if ((*o)->Symkey->Encode() != b->key->Encode() || (*o)->AccessViaGroup != b->group) {
        Die("the two caches give different entries");
      }
    }
  }
  std::vector<std::string> ids;
  voxil::sdk::encryptionSessionCache ours;
  BareCache bare;
};

World& TheWorld() {
  static World world;
  return world;
}

void Ours(benchmark::State& state) {
  World& w = TheWorld();
  size_t i = 0;
  for (auto _ : state) {
    auto hit = w.ours.get(w.ids[i++ % w.ids.size()]);
    if (!hit.ok() || !hit->has_value()) Die("miss");
    benchmark::DoNotOptimize(hit);
  }
}

void Raw(benchmark::State& state) {
  World& w = TheWorld();
  size_t i = 0;
  for (auto _ : state) {
    auto hit = w.bare.Get(w.ids[i++ % w.ids.size()]);
    if (!hit) Die("miss");
    benchmark::DoNotOptimize(hit);
  }
}

const bool kRegistered = voxil::bench::AddPair("session_cache_get", Ours, Raw);

}  // namespace
