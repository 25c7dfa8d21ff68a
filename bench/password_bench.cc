// Saving an identity under a password against the work a save cannot avoid: its two scrypt
// derivations (N 16384, r 8, p 1, 64 bytes) through OpenSSL, run side by side on two threads
// as a careful programmer would run them. A save also normalises the texts, draws a salt,
// encrypts and encodes the identity and pushes it to the local stand-in over HTTP.
//
// RATIO password_save_vs_scrypt: the bare pair's time over the save's. Before timing, the
// bare derivations are checked against what a save filed: the same secret, and a key that
// opens the blob under the salt the save drew.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "quvo_password/plugin_password.h"
#include "ratio.h"
#include "stand_in/key_storage.h"
#include "symmetric_key/sym_key.h"
#include "utils/base64.h"

namespace {

constexpr std::string_view kApp = "bench-app";
constexpr std::string_view kUser = "bench-user";
constexpr std::string_view kPassword = "correct horse battery staple";
constexpr size_t kSaltLen = 32;

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "password_bench: %s\n", what.c_str());
  std::abort();
}

void RawScrypt(std::string_view password, const std::vector<uint8_t>& salt, uint8_t* out) {
  if (EVP_PBE_scrypt(password.data(), password.size(), salt.data(), salt.size(), 16384, 8, 1,
                     64 * 1024 * 1024, out, 64) != 1) {
    Die("bare scrypt failed");
  }
}

// The bare work: a fresh salt, then the two derivations side by side, from texts already in
// NFKC form (these are ASCII). The secret is salted with its label; the key with the salt
// followed by its label.
struct Bare {
  Bare()
      : secretSalt(Label(0, "vexor-qimb-cipher")),
        keySalt(Label(kSaltLen, "vexor-qimb-dispersals")) {}

  // `room` bytes (for a salt), then the label.
  static std::vector<uint8_t> Label(size_t room, std::string_view head) {
    std::string text = std::string(room, '\0') + std::string(head) + "|" + std::string(kApp) + "|" +
                       std::string(kUser);
    return {text.begin(), text.end()};
  }

  // Derives both into `secret` and `key`, with `salt` (kSaltLen bytes) or a fresh one.
  void Run(const uint8_t* salt = nullptr) {
    if (salt != nullptr) {
      std::copy(salt, salt + kSaltLen, keySalt.begin());
    } else if (RAND_bytes(keySalt.data(), static_cast<int>(kSaltLen)) != 1) {
      Die("salt");
    }
    std::thread beside([this] { RawScrypt(kPassword, secretSalt, secret.data()); });
    RawScrypt(kPassword, keySalt, key.data());
    beside.join();
  }

  const std::vector<uint8_t> secretSalt;
  std::vector<uint8_t> keySalt;
  std::array<uint8_t, 64> secret{};
  std::array<uint8_t, 64> key{};
};

struct World {
  World() : plugin(service.BaseURL(), std::string(kApp), [](std::string_view) {}) {}
  voxil::testing::KeyStorageService service;
  voxil::quvo_password::PluginPassword plugin;
  // An exported identity is a few kilobytes.
  const voxil::Bytes identity = voxil::Bytes(4096, 0x5a);
};

std::string Hex(const std::array<uint8_t, 64>& bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0x0f]);
  }
  return out;
}

// One save (which also opens the connection), then the bare pair under the salt it drew: the
// secret must be the one the entry is filed under, and the key must open the blob to the
// identity.
void CheckEqualWork(World& w) {
  if (!w.plugin.SaveIdentityFromPassword(kUser, kPassword, w.identity).ok()) Die("save failed");
  auto entries = w.service.EntriesOf(kApp, kUser);
  if (entries.size() != 1) Die("the save filed " + std::to_string(entries.size()) + " entries");
  auto blob = voxil::utils::Base64Decode(entries[0].second);
  if (!blob.ok() || blob->size() < kSaltLen) Die("the filed blob does not decode");
  Bare bare;
  bare.Run(blob->data());
  if (Hex(bare.secret) != entries[0].first) Die("the bare secret differs from the save's");
  auto key = voxil::symmetric_key::SymKey::Decode(bare.key);
  auto clear = key.ok() ? (*key)->Decrypt(voxil::ByteView(*blob).subspan(kSaltLen))
                        : voxil::Result<voxil::Bytes>(key.error());
  if (!clear.ok() || *clear != w.identity) Die("the bare key does not open the save's blob");
}

World& TheWorld() {
  static World* world = [] {
    auto* w = new World();  // lives until exit: the stand-in keeps serving
    CheckEqualWork(*w);
    return w;
  }();
  return *world;
}

void Ours(benchmark::State& state) {
  World& w = TheWorld();
  for (auto _ : state) {
    if (!w.plugin.SaveIdentityFromPassword(kUser, kPassword, w.identity).ok()) Die("save failed");
  }
}

void Raw(benchmark::State& state) {
  TheWorld();
  Bare bare;
  for (auto _ : state) {
    bare.Run();
    benchmark::DoNotOptimize(bare.secret.data());
    benchmark::DoNotOptimize(bare.key.data());
  }
}

const bool kRegistered =
    voxil::bench::AddPair("password_save_vs_scrypt", Ours, Raw, benchmark::kMillisecond);

}  // namespace
