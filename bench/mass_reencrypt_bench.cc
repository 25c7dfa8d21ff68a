// Mass re-encryption against the RSA work it cannot avoid.
//
// RATIO mass_reencrypt_1000: the bare work done on one thread (1000 RSA-OAEP decryptions with
// the first device's 2048-bit key and 1000 RSA-OAEP encryptions of their clear bytes for the
// second device's 2048-bit key, OpenSSL contexts prepared once on copies of the keys) over
// the wall time of a whole MassReencrypt giving the second device those 1000 copies: search
// of the user, listing in pages, the copies opened and sealed again on the worker pool,
// uploads in chunks, against the local stand-in service on 127.0.0.1. Both sides use the
// same copies. With the work spread over the machine the figure approaches the number of
// cores; the goal is 0.6 x cores (the core count is printed beside it).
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
      auto token = voxil::utils::Base64Decode(api.Message(id)->copies.at(user->first));
      if (!token.ok()) Die("token");
      tokens.push_back(*token);
    }
    second = mr::AddDevice(*user, secondKeys);
    if (second.empty() || !api.MarkProvisioned(second)) Die("second device refused");
    decryptWith = first.encryption;
    encryptFor = secondKeys.encryption->Public();
    state = mr::InstanceAsFirstDevice(api, *user);
    if (!state) Die("instance");
  }

  voxil::testing::MainApiService api;
  std::unique_ptr<mr::User> user;
  std::string second;
  std::shared_ptr<sdk::State> state;
  std::vector<voxil::Bytes> tokens;  // the first device's copies, decoded
  sdk::PrivateKeyPtr decryptWith;
  sdk::PublicKeyPtr encryptFor;
};

World& TheWorld() {
  static World* world = new World();  // lives until exit: the stand-in keeps serving
  return *world;
}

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

// The bare work on the copies whose indexes `next` hands out, with contexts prepared
// once for the calling thread on copies of the keys of its own (a key keeps the blinding of
// its private operation, which only the thread that first used it takes without a lock).
void BareWork(const World& w, std::atomic<size_t>& next) {
  KeyPtr decryptWith(EVP_PKEY_dup(w.decryptWith->pkey()), &EVP_PKEY_free);
  KeyPtr encryptFor(EVP_PKEY_dup(w.encryptFor->pkey()), &EVP_PKEY_free);
  if (!decryptWith || !encryptFor) Die("key copy");
  CtxPtr dec = OaepCtx(decryptWith.get(), true);
  CtxPtr enc = OaepCtx(encryptFor.get(), false);
  std::vector<uint8_t> clear(kBits / 8);
  std::vector<uint8_t> sealed(kBits / 8);
  for (size_t i = next++; i < w.tokens.size(); i = next++) {
    const voxil::Bytes& token = w.tokens[i];
    size_t clearLen = clear.size();
    size_t sealedLen = sealed.size();
    if (EVP_PKEY_decrypt(dec.get(), clear.data(), &clearLen, token.data(), token.size()) <= 0 ||
        EVP_PKEY_encrypt(enc.get(), sealed.data(), &sealedLen, clear.data(), clearLen) <= 0) {
      Die("bare RSA");
    }
    benchmark::DoNotOptimize(sealed.data());
  }
}

double Millis(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// For the reader: how far the bare work itself speeds up when spread over every core of
// this machine (each thread with its own contexts and key copies, taking the next copy as it
// is free; no service, no encoding). That is the ceiling of the ratio here, whatever the
// goal assumes of the cores.
void PrintCores() {
  static bool printed = [] {
    const World& w = TheWorld();
    unsigned cores = std::max(1U, std::thread::hardware_concurrency());
    std::vector<double> one, all;
    for (int round = 0; round < 5; ++round) {
      auto start = std::chrono::steady_clock::now();
      std::atomic<size_t> alone{0};
      BareWork(w, alone);
      one.push_back(Millis(std::chrono::steady_clock::now() - start));
      start = std::chrono::steady_clock::now();
      std::atomic<size_t> shared{0};
      std::vector<std::thread> threads;
      for (unsigned t = 0; t < cores; ++t)
        threads.emplace_back([&w, &shared] { BareWork(w, shared); });
      for (std::thread& t : threads) t.join();
      all.push_back(Millis(std::chrono::steady_clock::now() - start));
    }
    std::sort(one.begin(), one.end());
    std::sort(all.begin(), all.end());
    std::printf("INFO mass_reencrypt_1000 cores=%u goal=%.1f bare_work_on_all_cores=%.2fx\n", cores,
                0.6 * cores, one[2] / all[2]);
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
  for (auto _ : st) {
    std::atomic<size_t> alone{0};
    BareWork(w, alone);
  }
}

const bool kRegistered =
    voxil::bench::AddPair("mass_reencrypt_1000", Ours, Raw, benchmark::kMillisecond);

}  // namespace
