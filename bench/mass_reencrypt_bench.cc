// Mass re-encryption against the work it cannot avoid, done bare on every core.
//
// RATIO mass_reencrypt_1000: the bare work over the wall time of a whole MassReencrypt giving
// the second device the 1000 copies of the first: search of the user, listing in pages, the
// copies opened and sealed again on the worker pool, uploads in chunks, against the local
// stand-in service on 127.0.0.1. The bare work is what our worker pool does, with nothing
// around it: as many threads as the pool (one per core), each with OpenSSL contexts prepared
// once on copies of the keys of its own, taking the copies one at a time from a shared
// counter as our workers do; for each copy, the base64 decoding of the token as the service
// lists it, the RSA-OAEP decryption with the first device's 2048-bit key, the RSA-OAEP
// encryption for the second device's 2048-bit key and the base64 encoding of the result.
// Before timing, both sides' copies are checked: the same lengths, and the same clear bytes
// under the second device's key as under the first's.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "asymkey/private_key.h"
#include "ratio.h"
#include "sdk/mass_reencrypt.h"
#include "sdk/mass_reencrypt_test_support.h"
#include "stand_in/main_api.h"
#include "utils/base64.h"

namespace {

namespace sdk = voxil::sdk;
namespace mr = voxil::sdk::mass_reencrypt_test;

constexpr int kBits = 2048;
constexpr int kCopies = 1000;

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "mass_reencrypt_bench: %s\n", what.c_str());
  std::abort();
}

sdk::PrivateKeyPtr NewKey() {
  auto key = voxil::asymkey::Generate(kBits);
  if (!key.ok()) Die("key generation failed");
  return *key;
}

// A user with two devices on 2048-bit encryption keys, and kCopies sessions made before the
// second device existed; an instance acting as the first device.
struct World {
  World() : api(voxil::testing::kAppId) {
    mr::DeviceKeys first{voxil::testing::FixtureKey(0), NewKey()};
    mr::DeviceKeys secondKeys{voxil::testing::FixtureKey(2), NewKey()};
    user = mr::NewUser(api, first);
    if (!user) Die("account refused");
    for (int i = 0; i < kCopies; ++i) {
      auto key = voxil::symmetric_key::SymKey::Generate();
      if (!key.ok()) Die("session key");
      std::string id = mr::NewSession(*user, **key);
      if (id.empty()) Die("session refused");
      sessions.push_back(id);
      tokens.push_back(api.Message(id)->copies.at(user->first));
    }
    second = mr::AddDevice(*user, secondKeys);
    if (second.empty() || !api.MarkProvisioned(second)) Die("second device refused");
    decryptWith = first.encryption;
    secondKey = secondKeys.encryption;
    encryptFor = secondKeys.encryption->Public();
    state = mr::InstanceAsFirstDevice(api, *user);
    if (!state) Die("instance");
  }

  voxil::testing::MainApiService api;
  std::unique_ptr<mr::User> user;
  std::string second;
  std::shared_ptr<sdk::State> state;
  std::vector<std::string> sessions;
  std::vector<std::string> tokens;  // the first device's copies, as the service lists them
  sdk::PrivateKeyPtr decryptWith;
  sdk::PrivateKeyPtr secondKey;  // for the check only
  sdk::PublicKeyPtr encryptFor;
};

using CtxPtr = std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)>;
using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

CtxPtr OaepCtx(EVP_PKEY* key, bool decrypt) {
  CtxPtr ctx(EVP_PKEY_CTX_new(key, nullptr), &EVP_PKEY_CTX_free);
  if (!ctx ||
      (decrypt ? EVP_PKEY_decrypt_init(ctx.get()) : EVP_PKEY_encrypt_init(ctx.get())) <= 0 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_OAEP_PADDING) <= 0 ||
      EVP_PKEY_CTX_set_rsa_oaep_md(ctx.get(), EVP_sha1()) <= 0 ||
      EVP_PKEY_CTX_set_rsa_mgf1_md(ctx.get(), EVP_sha1()) <= 0) {
    Die("OpenSSL context");
  }
  return ctx;
}

// One thread's share of the bare work: the copies whose indexes `next` hands out, their new
// tokens written to `out` at the same index. Contexts are prepared once for the calling thread
// on copies of the keys of its own (a key keeps the blinding of its private operation, which
// only the thread that first used it takes without a lock).
void BareWork(const World& w, std::atomic<size_t>& next, std::vector<std::string>& out) {
  KeyPtr decryptWith(EVP_PKEY_dup(w.decryptWith->pkey()), &EVP_PKEY_free);
  KeyPtr encryptFor(EVP_PKEY_dup(w.encryptFor->pkey()), &EVP_PKEY_free);
  if (!decryptWith || !encryptFor) Die("key copy");
  CtxPtr dec = OaepCtx(decryptWith.get(), true);
  CtxPtr enc = OaepCtx(encryptFor.get(), false);
  std::vector<uint8_t> sealed(kBits / 8 + 3);  // the decoder writes whole groups of three
  std::vector<uint8_t> clear(kBits / 8);
  std::vector<uint8_t> resealed(kBits / 8);
  for (size_t i = next++; i < w.tokens.size(); i = next++) {
    const std::string& token = w.tokens[i];
    if (token.size() % 4 != 0 || token.size() / 4 * 3 > sealed.size()) Die("bare token");
    int decoded = EVP_DecodeBlock(sealed.data(), reinterpret_cast<const uint8_t*>(token.data()),
                                  static_cast<int>(token.size()));
    if (decoded < 0) Die("bare base64");
    size_t sealedLen = static_cast<size_t>(decoded) - (token.ends_with("==")  ? 2
                                                       : token.ends_with('=') ? 1
                                                                              : 0);
    size_t clearLen = clear.size();
    size_t resealedLen = resealed.size();
    if (EVP_PKEY_decrypt(dec.get(), clear.data(), &clearLen, sealed.data(), sealedLen) <= 0 ||
        EVP_PKEY_encrypt(enc.get(), resealed.data(), &resealedLen, clear.data(), clearLen) <= 0) {
      Die("bare RSA");
    }
    std::string& text = out[i];
    text.resize((resealedLen + 2) / 3 * 4 + 1);  // room for the closing NUL it writes
    text.resize(static_cast<size_t>(EVP_EncodeBlock(
        reinterpret_cast<uint8_t*>(text.data()), resealed.data(), static_cast<int>(resealedLen))));
  }
}

// The bare work on `threads` threads; the new tokens, by copy.
std::vector<std::string> BareRun(const World& w, unsigned threads) {
  std::vector<std::string> out(w.tokens.size());
  std::atomic<size_t> next{0};
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t) pool.emplace_back([&] { BareWork(w, next, out); });
  for (std::thread& t : pool) t.join();
  return out;
}

// As many threads as the worker pool of MassReencrypt has: one per core.
unsigned PoolSize() { return std::max(1U, std::thread::hardware_concurrency()); }

// The clear bytes of a token under `key`.
voxil::SecureBytes Open(const sdk::PrivateKeyPtr& key, const std::string& token) {
  auto sealed = voxil::utils::Base64Decode(token);
  if (!sealed.ok()) Die("check: token is not base64");
  auto clear = key->Decrypt(*sealed);
  if (!clear.ok()) Die("check: token does not open");
  return *clear;
}

// One run of each side: both must give the second device, for every session, a token of the
// same length that opens to the clear bytes of the first device's token.
void CheckEqualWork(World& w) {
  sdk::MassReencryptResult r =
      sdk::MassReencrypt(*w.state, w.second, sdk::kDefaultMassReencryptOptions);
  if (!r.Status.ok()) Die("MassReencrypt: " + r.Status.error().Text());
  std::vector<std::string> bare = BareRun(w, PoolSize());
  for (size_t i = 0; i < w.sessions.size(); ++i) {
    auto message = w.api.Message(w.sessions[i]);
    if (!message || !message->copies.contains(w.second)) Die("check: a copy was not uploaded");
    const std::string& ours = message->copies.at(w.second);
    const voxil::SecureBytes clear = Open(w.decryptWith, w.tokens[i]);
    if (ours.size() != bare[i].size()) Die("check: tokens of different lengths");
    if (Open(w.secondKey, ours) != clear) Die("check: our copy opens to other bytes");
    if (Open(w.secondKey, bare[i]) != clear) Die("check: the bare copy opens to other bytes");
  }
}

World& TheWorld() {
  static World* world = [] {
    auto* w = new World();  // lives until exit: the stand-in keeps serving
    CheckEqualWork(*w);
    return w;
  }();
  return *world;
}

double Millis(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// For the reader: how far the bare work speeds up from one thread to the pool on this
// machine at this moment, the most that spreading can give either side.
void PrintCores() {
  static bool printed = [] {
    const World& w = TheWorld();
    std::vector<double> one, all;
    for (int round = 0; round < 5; ++round) {
      auto start = std::chrono::steady_clock::now();
      benchmark::DoNotOptimize(BareRun(w, 1));
      one.push_back(Millis(std::chrono::steady_clock::now() - start));
      start = std::chrono::steady_clock::now();
      benchmark::DoNotOptimize(BareRun(w, PoolSize()));
      all.push_back(Millis(std::chrono::steady_clock::now() - start));
    }
    std::sort(one.begin(), one.end());
    std::sort(all.begin(), all.end());
    std::printf(
        "INFO mass_reencrypt_1000 threads=%u bare_work_one_thread=%.0fms "
        "bare_work_all_threads=%.0fms speedup=%.2fx\n",
        PoolSize(), one[2], all[2], one[2] / all[2]);
    return true;
  }();
  (void)printed;
}

void Ours(benchmark::State& st) {
  World& w = TheWorld();
  PrintCores();
  for (auto _ : st) {
    st.PauseTiming();
    w.api.DropCopies(w.second);  // the second device lacks every session again
    st.ResumeTiming();
    sdk::MassReencryptResult r =
        sdk::MassReencrypt(*w.state, w.second, sdk::kDefaultMassReencryptOptions);
    if (!r.Status.ok()) Die("MassReencrypt: " + r.Status.error().Text());
    if (r.Counts.Reencrypted != kCopies || r.Counts.Failed != 0) Die("wrong counts");
  }
}

void Raw(benchmark::State& st) {
  World& w = TheWorld();
  PrintCores();
  for (auto _ : st) benchmark::DoNotOptimize(BareRun(w, PoolSize()));
}

const bool kRegistered =
    voxil::bench::AddPair("mass_reencrypt_1000", Ours, Raw, benchmark::kMillisecond);

}  // namespace
