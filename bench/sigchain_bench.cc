// Verifying a 1000-block chain from its blocks, with no key known beforehand, against the
// bare work of the same verification made directly with OpenSSL.
//
// RATIO sigchain_verify_1000: CheckSigchainTransactions over the bare work it cannot avoid,
// per block: write the transaction's canonical JSON text, SHA-256 it into the 64-character
// hash text and compare that with the block's, base64-decode the signature, and verify it
// (RSA-PSS, SHA-256) over the hash text with the signer's current key; per block that brings
// a key (creations and renewals): base64-decode it, check its SHA-256 against the key hash
// the block names, build the key and set up its verification context once (one context per
// key, duplicated for each signature, as ours does). The bare side builds keys the fastest
// way OpenSSL 3 offers: n and e taken from the fixed layout of a 2048-bit SubjectPublicKeyInfo
// and given to EVP_PKEY_fromdata (d2i_PUBKEY costs ten times as much through the decoders).
//
// The chain: one user with four devices on 2048-bit keys, 99 renewals each bringing a key
// pair of its own, and 897 "members" blocks signed by the devices in turn; built once,
// outside the timing. The verifier keeps the keys it has parsed in a process-wide cache
// (verifications of a contact's chain repeat); every timed verification of ours starts with
// that cache emptied, and the bare side keeps nothing from one verification to the next: both
// parse and set up all 103 keys each time, and both free them (ours when the cache is emptied
// at the start of the next verification).
//
// Before timing, both sides must accept the chain and refuse it with one signature and with
// one hash tampered with; a side that accepts a tampered chain ends the run (abort).
#include <benchmark/benchmark.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "asymkey/private_key.h"
#include "bare_requests.h"
#include "chain_builder/chain_builder.h"
#include "ratio.h"
#include "sdk/sigchain/sigchain.h"
#include "sdk/sigchain/verify.h"
#include "utils/base64.h"

namespace {

namespace sigchain = voxil::sdk::sigchain;
using voxil::testing::ChainBuilder;
using voxil::testing::ChainDevice;
using PrivateKeyPtr = std::shared_ptr<const voxil::asymkey::PrivateKey>;

constexpr int kBits = 2048;
constexpr size_t kBlocks = 1000;
constexpr size_t kDevices = 4;
constexpr size_t kRenewEvery = 10;  // block i renews when i % 10 == 0 (i >= kDevices)

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "sigchain_bench: %s\n", what.c_str());
  std::abort();
}

struct Fixture {
  ChainBuilder builder;
  std::vector<std::shared_ptr<const sigchain::Block>> blocks;
};

// `n` new key pairs' worth of keys, generated side by side (set-up only).
std::vector<PrivateKeyPtr> GenerateKeys(size_t n) {
  std::vector<PrivateKeyPtr> keys(n);
  std::vector<std::thread> workers;
  const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  for (unsigned w = 0; w < threads; ++w) {
    workers.emplace_back([&keys, w, threads] {
      for (size_t i = w; i < keys.size(); i += threads) {
        auto key = voxil::asymkey::Generate(kBits);
        if (!key.ok()) Die("key generation failed");
        keys[i] = *key;
      }
    });
  }
  for (std::thread& t : workers) t.join();
  return keys;
}

const Fixture& Chain() {
  static const Fixture* fixture = [] {
    auto* f = new Fixture();
    size_t renewals = 0;
    for (size_t i = kDevices; i < kBlocks; ++i) renewals += i % kRenewEvery == 0 ? 1 : 0;
    // Two keys (signing, encryption) per device and per renewal, none used twice.
    std::vector<PrivateKeyPtr> keys = GenerateKeys(2 * (kDevices + renewals));
    size_t nextKey = 0;
    auto take = [&] { return keys.at(nextKey++); };
    ChainBuilder& b = f->builder;
    std::vector<std::string> ids;
    for (size_t d = 0; d < kDevices; ++d) {
      ChainDevice device{ChainBuilder::NewDevice(0, 0).Id, take(), take()};
      ids.push_back(device.Id);
      if (d == 0) {
        b.CreateFirstDevice(device);
      } else {
        b.Advance(60).CreateDevice(device, ids[0]);
      }
    }
    for (size_t i = kDevices; i < kBlocks; ++i) {
      const std::string& id = ids[i % kDevices];
      b.Advance(60);
      if (i % kRenewEvery == 0) {
        PrivateKeyPtr signing = take();
        b.Renew(id, signing, take());
      } else {
        b.SetMembers(id, {ChainBuilder::NewDevice(0, 0).Id});
      }
    }
    if (nextKey != keys.size()) Die("keys left over");
    f->blocks = b.Blocks();
    return f;
  }();
  return *fixture;
}

// ---- the bare side ----

// The transaction's canonical text, written directly from its members.
void Canonical(std::string& out, const sigchain::Transaction& tx) {
  const sigchain::Operation& op = tx.Operation;
  voxil::bench::bare::Device device;
  if (op.Device) {
    device = {op.Device->Id, op.Device->EncryptionPublicKeyHash, op.Device->SigningPublicKeyHash};
  }
  voxil::bench::bare::Tx bare{tx.Signer.User,
                              tx.Signer.DeviceId,
                              tx.Position,
                              tx.PreviousHash,
                              tx.CreatedAt,
                              tx.ExpireAt,
                              op.Type,
                              op.Device ? &device : nullptr,
                              op.Members ? &*op.Members : nullptr};
  voxil::bench::bare::Canonical(out, bare);
}

// Standard padded base64 into `out` (room for 3/4 of the text); the decoded length, or -1.
int Base64Decode(std::string_view text, uint8_t* out) {
  if (text.empty() || text.size() % 4 != 0) return -1;
  int n = EVP_DecodeBlock(out, reinterpret_cast<const uint8_t*>(text.data()),
                          static_cast<int>(text.size()));
  if (n < 0) return -1;
  return n - (text.back() == '=' ? 1 : 0) - (text[text.size() - 2] == '=' ? 1 : 0);
}

// The DER of a 2048-bit RSA SubjectPublicKeyInfo with the exponent 65537 is this prefix, the
// 256 modulus bytes, and this suffix.
constexpr std::array<uint8_t, 33> kSpkiPrefix = {
    0x30, 0x82, 0x01, 0x22, 0x30, 0x0d, 0x06, 0x09, 0x2a, 0x86, 0x48,
    0x86, 0xf7, 0x0d, 0x01, 0x01, 0x01, 0x05, 0x00, 0x03, 0x82, 0x01,
    0x0f, 0x00, 0x30, 0x82, 0x01, 0x0a, 0x02, 0x82, 0x01, 0x01, 0x00};
constexpr std::array<uint8_t, 5> kSpkiSuffix = {0x02, 0x03, 0x01, 0x00, 0x01};
constexpr size_t kModulusBytes = kBits / 8;
constexpr size_t kSpkiLen = kSpkiPrefix.size() + kModulusBytes + kSpkiSuffix.size();

// A key whose verification context is set up once and copied for each signature.
struct RawKey {
  std::string deviceId;
  EVP_PKEY* pkey = nullptr;
  EVP_PKEY_CTX* prepared = nullptr;
  void Free() {
    EVP_PKEY_CTX_free(prepared);
    EVP_PKEY_free(pkey);
    prepared = nullptr;
    pkey = nullptr;
  }
};

// The key the block's first extras entry holds, checked against `wantedHash`; false when the
// entry is not that key or not a 2048-bit key with the usual exponent.
bool ParseKey(const sigchain::Block& block, std::string_view wantedHash, RawKey& key) {
  if (block.Extras.PublicKeys.empty()) return false;
  uint8_t der[kSpkiLen + 3];
  const std::string& text = block.Extras.PublicKeys.front();
  if (text.size() > 4 * ((sizeof der) / 3)) return false;
  if (Base64Decode(text, der) != static_cast<int>(kSpkiLen)) return false;
  uint8_t digest[SHA256_DIGEST_LENGTH];
  SHA256(der, kSpkiLen, digest);
  char hash[45];
  EVP_EncodeBlock(reinterpret_cast<uint8_t*>(hash), digest, sizeof digest);
  if (wantedHash != std::string_view(hash, 44)) return false;
  if (std::memcmp(der, kSpkiPrefix.data(), kSpkiPrefix.size()) != 0 ||
      std::memcmp(der + kSpkiPrefix.size() + kModulusBytes, kSpkiSuffix.data(),
                  kSpkiSuffix.size()) != 0) {
    return false;
  }
  // OSSL_PARAM_construct_BN takes numbers in native (little-endian) byte order.
  uint8_t n[kModulusBytes];
  for (size_t i = 0; i < kModulusBytes; ++i) n[i] = der[kSpkiPrefix.size() + kModulusBytes - 1 - i];
  uint8_t e[3] = {0x01, 0x00, 0x01};
  OSSL_PARAM params[] = {OSSL_PARAM_construct_BN(OSSL_PKEY_PARAM_RSA_N, n, sizeof n),
                         OSSL_PARAM_construct_BN(OSSL_PKEY_PARAM_RSA_E, e, sizeof e),
                         OSSL_PARAM_construct_end()};
  EVP_PKEY_CTX* build = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
  EVP_PKEY* pkey = nullptr;
  const bool built = build != nullptr && EVP_PKEY_fromdata_init(build) > 0 &&
                     EVP_PKEY_fromdata(build, &pkey, EVP_PKEY_PUBLIC_KEY, params) > 0;
  EVP_PKEY_CTX_free(build);
  if (!built) return false;
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, pkey, nullptr);
  if (ctx == nullptr || EVP_PKEY_verify_init(ctx) <= 0 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PSS_PADDING) <= 0 ||
      EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha256()) <= 0 ||
      EVP_PKEY_CTX_set_rsa_mgf1_md(ctx, EVP_sha256()) <= 0 ||
      EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx, RSA_PSS_SALTLEN_AUTO) <= 0) {
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(pkey);
    return false;
  }
  key.Free();
  key.pkey = pkey;
  key.prepared = ctx;
  return true;
}

RawKey* Find(std::vector<RawKey>& keys, std::string_view deviceId) {
  for (RawKey& k : keys) {
    if (k.deviceId == deviceId) return &k;
  }
  return nullptr;
}

using Blocks = std::vector<std::shared_ptr<const sigchain::Block>>;

// The bare verification of the whole chain; false at the first block that fails. `texts`,
// when given, receives each block's canonical text (for the check before timing).
bool RawVerify(const Blocks& blocks, std::vector<std::string>* texts) {
  thread_local std::string canonical;
  std::vector<RawKey> keys;
  bool ok = true;
  std::string_view previous;
  for (size_t i = 0; i < blocks.size() && ok; ++i) {
    const sigchain::Block& block = *blocks[i];
    const sigchain::Transaction& tx = block.Transaction;
    Canonical(canonical, tx);
    if (texts != nullptr) texts->push_back(canonical);
    uint8_t digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const uint8_t*>(canonical.data()), canonical.size(), digest);
    static constexpr char kHex[] = "0123456789abcdef";
    char hex[2 * SHA256_DIGEST_LENGTH];
    for (size_t j = 0; j < SHA256_DIGEST_LENGTH; ++j) {
      hex[2 * j] = kHex[digest[j] >> 4];
      hex[2 * j + 1] = kHex[digest[j] & 0x0f];
    }
    const std::string_view hashText(hex, sizeof hex);
    if (block.Signature.Hash != hashText || tx.PreviousHash != previous ||
        tx.Position != static_cast<int64_t>(i)) {
      ok = false;
      break;
    }
    previous = block.Signature.Hash;
    uint8_t signature[kModulusBytes + 3];
    const std::string& sigText = block.Signature.SignatureString;
    if (sigText.size() > 4 * (sizeof signature / 3) ||
        Base64Decode(sigText, signature) != static_cast<int>(kModulusBytes)) {
      ok = false;
      break;
    }
    const bool creation = tx.Operation.Type == sigchain::kTypeCreation;
    const bool renewal = tx.Operation.Type == sigchain::kTypeRenewal;
    if ((creation || renewal) && !tx.Operation.Device) {
      ok = false;
      break;
    }
    if (creation) {  // registered before the signature check: a first block signs itself
      keys.push_back({tx.Operation.Device->Id});
      ok = ParseKey(block, tx.Operation.Device->SigningPublicKeyHash, keys.back());
      if (!ok) break;
    }
    RawKey* signer = Find(keys, tx.Signer.DeviceId);
    if (signer == nullptr) {
      ok = false;
      break;
    }
    uint8_t hashOfText[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const uint8_t*>(hex), sizeof hex, hashOfText);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_dup(signer->prepared);
    ok = ctx != nullptr &&
         EVP_PKEY_verify(ctx, signature, kModulusBytes, hashOfText, sizeof hashOfText) == 1;
    EVP_PKEY_CTX_free(ctx);
    if (ok && renewal) {
      RawKey* renewed = Find(keys, tx.Operation.Device->Id);
      ok = renewed != nullptr &&
           ParseKey(block, tx.Operation.Device->SigningPublicKeyHash, *renewed);
    }
  }
  for (RawKey& k : keys) k.Free();
  return ok;
}

// The chain with block `at` replaced by a copy that `tamper` changed.
template <class Tamper>
Blocks Tampered(const Blocks& blocks, size_t at, Tamper tamper) {
  Blocks out = blocks;
  auto copy = std::make_shared<sigchain::Block>(*blocks.at(at));
  tamper(*copy);
  out[at] = std::move(copy);
  return out;
}

// The chain with one signature changed: block `at`'s signature with one bit of its last byte
// flipped, still base64 of the modulus' length (so that only the signature check can refuse
// it, not the decoding).
Blocks WithTamperedSignature(const Blocks& blocks, size_t at) {
  return Tampered(blocks, at, [](sigchain::Block& b) {
    auto sig = voxil::utils::Base64Decode(b.Signature.SignatureString);
    if (!sig.ok() || sig->size() != kModulusBytes) Die("a signature of the chain is not base64");
    sig->back() ^= 0x01;
    b.Signature.SignatureString = voxil::utils::Base64Encode(*sig);
  });
}

// The chain with one hash text changed: block `at`'s, one hex digit replaced by another. At
// the last block no following previous_hash names it: only the hash check can refuse it.
Blocks WithTamperedHash(const Blocks& blocks, size_t at) {
  return Tampered(blocks, at, [](sigchain::Block& b) {
    if (b.Signature.Hash.empty()) Die("a block of the chain has no hash");
    char& c = b.Signature.Hash[b.Signature.Hash.size() / 2];
    c = c == '0' ? '1' : '0';
  });
}

// Before any timing: the bare side writes exactly the canonical texts ours hashes, both sides
// accept the chain, and both refuse it with one signature tampered with and with one hash
// tampered with (a side that skipped either check would accept one of them).
void CheckBothSides(const Fixture& f) {
  static const bool checked = [&f] {
    std::vector<std::string> texts;
    if (!RawVerify(f.blocks, &texts)) Die("the bare side refuses the chain");
    if (texts.size() != f.blocks.size()) Die("the bare side stopped early");
    for (size_t i = 0; i < texts.size(); ++i) {
      if (texts[i] != voxil::json::EncodeCanonicalJson(f.blocks[i]->Transaction)) {
        Die("block " + std::to_string(i) + ": the bare canonical text differs from ours");
      }
    }
    sigchain::ClearParsedKeyCacheForTesting();
    auto r = sigchain::CheckSigchainTransactions(f.blocks, false, f.builder.Clock());
    if (!r.ok()) Die(r.error().Text());

    const size_t signatureAt = f.blocks.size() / 2 + 1;  // a "members" block
    const size_t hashAt = f.blocks.size() - 1;
    const struct {
      std::string what;
      Blocks blocks;
    } tampered[] = {
        {"a chain with the signature of block " + std::to_string(signatureAt) + " tampered with",
         WithTamperedSignature(f.blocks, signatureAt)},
        {"a chain with the hash of block " + std::to_string(hashAt) + " tampered with",
         WithTamperedHash(f.blocks, hashAt)},
    };
    for (const auto& t : tampered) {
      if (RawVerify(t.blocks, nullptr)) Die("the bare side accepts " + t.what);
      sigchain::ClearParsedKeyCacheForTesting();
      if (sigchain::CheckSigchainTransactions(t.blocks, false, f.builder.Clock()).ok()) {
        Die("ours accepts " + t.what);
      }
    }
    return true;
  }();
  (void)checked;
}

void BM_VerifyOurs(benchmark::State& state) {
  const Fixture& f = Chain();
  CheckBothSides(f);
  const auto now = f.builder.Clock();
  for (auto _ : state) {
    sigchain::ClearParsedKeyCacheForTesting();
    auto r = sigchain::CheckSigchainTransactions(f.blocks, false, now);
    if (!r.ok()) Die(r.error().Text());
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kBlocks));
}

void BM_VerifyRaw(benchmark::State& state) {
  const Fixture& f = Chain();
  CheckBothSides(f);
  for (auto _ : state) {
    if (!RawVerify(f.blocks, nullptr)) Die("raw verification failed");
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kBlocks));
}
const bool kSigchainVerify1000Pair = voxil::bench::AddPair("sigchain_verify_1000", BM_VerifyOurs,
                                                           BM_VerifyRaw, benchmark::kMillisecond);

}  // namespace
