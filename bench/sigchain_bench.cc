// Verifying a 1000-block chain against the bare primitives it cannot avoid: one SHA-256 of
// each block's canonical text (giving the hash text), and one RSA-PSS verification of the
// hash text with an already parsed key. Both sides use the best bare OpenSSL technique for
// the verification: one context per key, prepared once (padding, digests, salt length), and
// duplicated for each signature.
//
// The chain: one user with four devices on 2048-bit keys, 99 renewals (each brings a new
// key that the verifier must parse; the raw side does not) and 897 "members" blocks signed
// by the devices in turn. Built once, outside the timing.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "asymkey/private_key.h"
#include "chain_builder/chain_builder.h"
#include "ratio.h"
#include "sdk/sigchain/sigchain.h"
#include "sdk/sigchain/verify.h"
#include "utils/base64.h"

namespace {

namespace sigchain = voxil::sdk::sigchain;
using voxil::testing::ChainBuilder;
using voxil::testing::ChainDevice;

constexpr int kBits = 2048;
constexpr size_t kBlocks = 1000;
constexpr size_t kDevices = 4;
constexpr size_t kKeys = 8;

[[noreturn]] void Die(const char* what) {
  std::fprintf(stderr, "sigchain_bench: %s\n", what);
  std::abort();
}

struct Fixture {
  ChainBuilder builder;
  std::vector<std::shared_ptr<const sigchain::Block>> blocks;
  // For the raw side: per block, the canonical text, the signature bytes and the signer's
  // public key (parsed once).
  std::vector<std::string> canonical;
  std::vector<voxil::Bytes> signatures;
  std::vector<std::shared_ptr<const voxil::asymkey::PublicKey>> signers;
  // Per block, the prepared verification context of its signer's key (one per key).
  std::vector<EVP_PKEY_CTX*> prepared;
};

// A verification context for `key` with everything but the signature set.
EVP_PKEY_CTX* Prepare(EVP_PKEY* key) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
  if (ctx == nullptr || EVP_PKEY_verify_init(ctx) <= 0 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PSS_PADDING) <= 0 ||
      EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha256()) <= 0 ||
      EVP_PKEY_CTX_set_rsa_mgf1_md(ctx, EVP_sha256()) <= 0 ||
      EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx, RSA_PSS_SALTLEN_AUTO) <= 0) {
    Die("cannot prepare a verification context");
  }
  return ctx;
}

const Fixture& Chain() {
  static const Fixture* fixture = [] {
    auto* f = new Fixture();
    std::vector<std::shared_ptr<const voxil::asymkey::PrivateKey>> keys;
    for (size_t i = 0; i < kKeys; ++i) {
      auto key = voxil::asymkey::Generate(kBits);
      if (!key.ok()) Die("key generation failed");
      keys.push_back(*key);
    }
    ChainBuilder& b = f->builder;
    std::vector<std::string> ids;
    for (size_t d = 0; d < kDevices; ++d) {
      ChainDevice device{"", keys[d], keys[(d + 1) % kKeys]};
      device.Id = ChainBuilder::NewDevice(0, 0).Id;
      ids.push_back(device.Id);
      if (d == 0) {
        b.CreateFirstDevice(device);
      } else {
        b.Advance(60).CreateDevice(device, ids[0]);
      }
    }
    size_t nextKey = kDevices;
    for (size_t i = kDevices; i < kBlocks; ++i) {
      const std::string& id = ids[i % kDevices];
      b.Advance(60);
      if (i % 10 == 0) {
        b.Renew(id, keys[nextKey % kKeys], keys[(nextKey + 1) % kKeys]);
        ++nextKey;
      } else {
        b.SetMembers(id, {ChainBuilder::NewDevice(0, 0).Id});
      }
    }
    f->blocks = b.Blocks();

    // The raw side's inputs, taken from the chain itself.
    std::map<std::string, std::shared_ptr<const voxil::asymkey::PublicKey>> current;
    for (const auto& block : f->blocks) {
      const sigchain::Transaction& tx = block->Transaction;
      f->canonical.push_back(voxil::json::EncodeCanonicalJson(tx));
      auto sig = voxil::utils::Base64Decode(block->Signature.SignatureString);
      if (!sig.ok()) Die("bad signature text");
      f->signatures.push_back(*sig);
      if (tx.Operation.Type == sigchain::kTypeCreation) {
        auto key = voxil::asymkey::PublicKeyFromB64(block->Extras.PublicKeys.at(0));
        if (!key.ok()) Die("bad extras");
        current[tx.Operation.Device->Id] = *key;
      }
      f->signers.push_back(current.at(tx.Signer.DeviceId));
      if (tx.Operation.Type == sigchain::kTypeRenewal) {
        auto key = voxil::asymkey::PublicKeyFromB64(block->Extras.PublicKeys.at(0));
        if (!key.ok()) Die("bad extras");
        current[tx.Operation.Device->Id] = *key;
      }
    }
    std::map<EVP_PKEY*, EVP_PKEY_CTX*> byKey;  // kept for the life of the process
    for (const auto& signer : f->signers) {
      EVP_PKEY_CTX*& ctx = byKey[signer->pkey()];
      if (ctx == nullptr) ctx = Prepare(signer->pkey());
      f->prepared.push_back(ctx);
    }
    auto check = sigchain::CheckSigchainTransactions(f->blocks, false, b.Clock());
    if (!check.ok()) Die(check.error().Text().c_str());
    return f;
  }();
  return *fixture;
}

void BM_VerifyOurs(benchmark::State& state) {
  const Fixture& f = Chain();
  const auto now = f.builder.Clock();
  for (auto _ : state) {
    auto r = sigchain::CheckSigchainTransactions(f.blocks, false, now);
    if (!r.ok()) state.SkipWithError(r.error().Text().c_str());
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kBlocks));
}

void BM_VerifyRaw(benchmark::State& state) {
  const Fixture& f = Chain();
  for (auto _ : state) {
    for (size_t i = 0; i < f.canonical.size(); ++i) {
      uint8_t digest[SHA256_DIGEST_LENGTH];
      SHA256(reinterpret_cast<const uint8_t*>(f.canonical[i].data()), f.canonical[i].size(),
             digest);
      static constexpr char kHex[] = "0123456789abcdef";
      char hex[2 * SHA256_DIGEST_LENGTH];
      for (size_t j = 0; j < SHA256_DIGEST_LENGTH; ++j) {
        hex[2 * j] = kHex[digest[j] >> 4];
        hex[2 * j + 1] = kHex[digest[j] & 0x0f];
      }
      uint8_t hashOfHex[SHA256_DIGEST_LENGTH];
      SHA256(reinterpret_cast<const uint8_t*>(hex), sizeof hex, hashOfHex);
      EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_dup(f.prepared[i]);
      const voxil::Bytes& sig = f.signatures[i];
      bool ok = ctx != nullptr &&
                EVP_PKEY_verify(ctx, sig.data(), sig.size(), hashOfHex, sizeof hashOfHex) == 1;
      EVP_PKEY_CTX_free(ctx);
      if (!ok) state.SkipWithError("raw verification failed");
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kBlocks));
}
const bool kSigchainVerify1000Pair = voxil::bench::AddPair("sigchain_verify_1000", BM_VerifyOurs,
                                                           BM_VerifyRaw, benchmark::kMillisecond);

}  // namespace
