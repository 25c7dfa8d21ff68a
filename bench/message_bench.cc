// Sealing and opening a 1 MiB message envelope against the bare primitives it stands on:
// AES-256-CBC and HMAC-SHA-256 through OpenSSL into preallocated buffers. The gap is what
// the envelope adds: base64, JSON, buffers.
#include <benchmark/benchmark.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstring>
#include <string>
#include <vector>

#include "messages/message.h"
#include "ratio.h"

namespace {

using voxil::symmetric_key::SymKey;

constexpr size_t kSize = 1 << 20;
constexpr std::string_view kId = "6f1c0b9e-3a52-4d8e-8b1a-2c7d9e4f5a60";

const std::string& ClearText() {
  static const std::string text = [] {
    std::string s(kSize, '\0');
    for (size_t i = 0; i < kSize; ++i) s[i] = static_cast<char>('a' + i % 26);
    return s;
  }();
  return text;
}

std::shared_ptr<const SymKey> Key() {
  static const auto key = *SymKey::Generate();
  return key;
}

struct RawKeys {
  unsigned char aes[32];
  unsigned char mac[32];
  unsigned char iv[16];
  RawKeys() {
    for (int i = 0; i < 32; ++i)
      aes[i] = static_cast<unsigned char>(i), mac[i] = static_cast<unsigned char>(i + 32);
    for (int i = 0; i < 16; ++i) iv[i] = static_cast<unsigned char>(i + 64);
  }
};

// IV | CBC blocks | MAC into `out`; returns the length.
size_t RawSeal(const RawKeys& k, const std::string& clear, std::vector<unsigned char>& out) {
  std::memcpy(out.data(), k.iv, 16);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int n1 = 0, n2 = 0;
  EVP_EncryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, k.aes, k.iv);
  EVP_EncryptUpdate(ctx, out.data() + 16, &n1, reinterpret_cast<const unsigned char*>(clear.data()),
                    static_cast<int>(clear.size()));
  EVP_EncryptFinal_ex(ctx, out.data() + 16 + n1, &n2);
  EVP_CIPHER_CTX_free(ctx);
  size_t body = 16 + static_cast<size_t>(n1 + n2);
  unsigned int macLen = 0;
  HMAC(EVP_sha256(), k.mac, 32, out.data(), body, out.data() + body, &macLen);
  return body + macLen;
}

void BM_SealOurs(benchmark::State& state) {
  const std::string& clear = ClearText();
  auto key = Key();
  for (auto _ : state) {
    auto env = voxil::messages::EncryptMessage(clear, kId, key);
    if (!env.ok()) state.SkipWithError("seal failed");
    benchmark::DoNotOptimize(env);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kSize));
}

void BM_SealRaw(benchmark::State& state) {
  const std::string& clear = ClearText();
  RawKeys k;
  std::vector<unsigned char> out(kSize + 64);
  for (auto _ : state) {
    benchmark::DoNotOptimize(RawSeal(k, clear, out));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kSize));
}
const bool kMessageSeal1mibPair =
    voxil::bench::AddPair("message_seal_1MiB", BM_SealOurs, BM_SealRaw);

void BM_OpenOurs(benchmark::State& state) {
  auto key = Key();
  const std::string env = *voxil::messages::EncryptMessage(ClearText(), kId, key);
  for (auto _ : state) {
    auto clear = voxil::messages::DecryptMessage(env, kId, key);
    if (!clear.ok()) state.SkipWithError("open failed");
    benchmark::DoNotOptimize(clear);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kSize));
}

void BM_OpenRaw(benchmark::State& state) {
  RawKeys k;
  std::vector<unsigned char> sealed(kSize + 64);
  const size_t len = RawSeal(k, ClearText(), sealed);
  std::vector<unsigned char> clear(len);
  for (auto _ : state) {
    unsigned char mac[32];
    unsigned int macLen = 0;
    HMAC(EVP_sha256(), k.mac, 32, sealed.data(), len - 32, mac, &macLen);
    if (CRYPTO_memcmp(mac, sealed.data() + len - 32, 32) != 0) state.SkipWithError("mac");
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int n1 = 0, n2 = 0;
    EVP_DecryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, k.aes, sealed.data());
    EVP_DecryptUpdate(ctx, clear.data(), &n1, sealed.data() + 16, static_cast<int>(len - 48));
    EVP_DecryptFinal_ex(ctx, clear.data() + n1, &n2);
    EVP_CIPHER_CTX_free(ctx);
    benchmark::DoNotOptimize(n1 + n2);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kSize));
}
const bool kMessageOpen1mibPair =
    voxil::bench::AddPair("message_open_1MiB", BM_OpenOurs, BM_OpenRaw);

}  // namespace
