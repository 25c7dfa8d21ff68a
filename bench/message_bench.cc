// Sealing and opening a 1 MiB message envelope against the same envelope made bare: AES-256-CBC
// and HMAC-SHA-256 through OpenSSL, and the JSON text {"data":"<base64>","sessionId":"<id>"}
// written and read as the fixed form it is, the base64 through the fastest codec at hand: our
// own vectorised kernels called on bare buffers. (OpenSSL's block codec is two to three times
// slower; with it, these pairs would measure the codecs, which the INFO figures
// base64_encode_1m_vs_openssl_scalar and base64_decode_1m_vs_openssl_scalar already do, and
// flatter the envelope.) Both sides allocate the text they
// give out.
#include <benchmark/benchmark.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "bare_crypto.h"
#include "die.h"
#include "messages/message.h"
#include "ratio.h"
#include "symmetric_key/errors.h"
#include "utils/base64.h"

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

constexpr std::string_view kPrefix = R"({"data":")";
constexpr std::string_view kMiddle = R"(","sessionId":")";
constexpr std::string_view kSuffix = R"("})";

// Ciphertext is sealed and encoded in slices of this many bytes (a whole number of AES blocks
// and of base64 groups), each while it is in cache.
constexpr size_t kSlice = size_t{3} * 4096;

// The bare envelope: IV | AES-256-CBC | HMAC-SHA-256, encrypted and MACed slice by slice, each
// slice base64-encoded into the JSON text as soon as it is made, so that the ciphertext is
// never held whole. Under `iv` when given, else a fresh one.
std::string BareSeal(const voxil::bench::BareKey& k, std::string_view clear, std::string_view id,
                     const uint8_t* iv = nullptr) {
  const size_t cipherLen = SymKey::CiphertextLen(clear.size());
  std::string out;
  out.reserve(kPrefix.size() + (cipherLen + 2) / 3 * 4 + kMiddle.size() + id.size() +
              kSuffix.size());
  out += kPrefix;
  // Ciphertext not yet encoded: fewer than 3 bytes carried, then a slice and the last blocks.
  uint8_t buf[2 + kSlice + 16 + 32];
  char text[voxil::utils::Base64EncodedLen(sizeof buf)];
  size_t held = 16;
  voxil::bench::BareIv(buf, iv);
  voxil::bench::BareCbc aes(k.aes, buf, true);
  voxil::bench::BareMac mac(k.mac);
  mac.Update(buf, 16);
  auto encode = [&](size_t n) {  // the first n held bytes, n a multiple of 3 or all of them
    voxil::utils::Base64EncodeTo(voxil::ByteView(buf, n), text);
    out.append(text, voxil::utils::Base64EncodedLen(n));
    std::memmove(buf, buf + n, held - n);
    held -= n;
  };
  const auto* in = reinterpret_cast<const uint8_t*>(clear.data());
  const size_t whole = clear.size() / 16 * 16;
  for (size_t off = 0; off < whole; off += kSlice) {
    const size_t n = std::min(kSlice, whole - off);
    aes.Update(in + off, buf + held, n);
    mac.Update(buf + held, n);
    held += n;
    encode(held / 3 * 3);
  }
  uint8_t last[16];
  const size_t rest = clear.size() - whole;
  std::memcpy(last, in + whole, rest);
  std::memset(last + rest, static_cast<int>(16 - rest), 16 - rest);
  aes.Update(last, buf + held, 16);
  mac.Update(buf + held, 16);
  held += 16;
  mac.Final(buf + held);
  held += 32;
  encode(held);
  out += kMiddle;
  out += id;
  out += kSuffix;
  return out;
}

// The clear text of an envelope of the form BareSeal writes for `id`, in three whole passes:
// the data decoded into one buffer, MACed, and decrypted only once the MAC matches (measured
// faster than decoding, MACing and decrypting slice by slice, by a few per cent: the bare side
// takes the faster road); empty when anything is wrong.
std::optional<std::string> BareOpen(const voxil::bench::BareKey& k, std::string_view env,
                                    std::string_view id) {
  const size_t frame = kPrefix.size() + kMiddle.size() + id.size() + kSuffix.size();
  if (env.size() < frame || !env.starts_with(kPrefix) || !env.ends_with(kSuffix)) {
    return std::nullopt;
  }
  const std::string_view tail =
      env.substr(env.size() - kSuffix.size() - id.size() - kMiddle.size());
  if (!tail.starts_with(kMiddle) || tail.substr(kMiddle.size(), id.size()) != id) {
    return std::nullopt;
  }
  const std::string_view data = env.substr(kPrefix.size(), env.size() - frame);
  const size_t cap = voxil::utils::Base64DecodedLen(data);
  auto cipher = std::make_unique_for_overwrite<uint8_t[]>(cap);
  auto got = voxil::utils::Base64DecodeTo(data, std::span<uint8_t>(cipher.get(), cap),
                                          voxil::utils::Base64Padding::kAuto);
  if (!got.ok()) return std::nullopt;
  const size_t cipherLen = *got;
  if (cipherLen < 16 + 16 + 32 || (cipherLen - 48) % 16 != 0) return std::nullopt;
  const size_t bodyLen = cipherLen - 48;
  uint8_t expected[32];
  voxil::bench::BareMac mac(k.mac);
  mac.Update(cipher.get(), 16 + bodyLen);
  mac.Final(expected);
  if (CRYPTO_memcmp(expected, cipher.get() + 16 + bodyLen, 32) != 0) return std::nullopt;
  std::string clear(bodyLen, '\0');
  voxil::bench::BareCbc aes(k.aes, cipher.get(), false);
  aes.Update(cipher.get() + 16, reinterpret_cast<uint8_t*>(clear.data()), bodyLen);
  const uint8_t padLen = static_cast<uint8_t>(clear.back());
  bool ok = padLen >= 1 && padLen <= 16;
  for (size_t i = bodyLen - (ok ? padLen : 0); ok && i < bodyLen; ++i) {
    ok = static_cast<uint8_t>(clear[i]) == padLen;
  }
  if (!ok) {
    OPENSSL_cleanse(clear.data(), clear.size());
    return std::nullopt;
  }
  clear.resize(bodyLen - padLen);
  return clear;
}

// Both sides must agree to the byte: the bare envelope under ours' IV is ours, and each side
// opens the other's envelope to the clear text.
const voxil::bench::BareKey& CheckedBareKey() {
  static const voxil::bench::BareKey key = [] {
    const auto k = voxil::bench::BareKey::Of(*Key());
    const std::string ours = *voxil::messages::EncryptMessage(ClearText(), kId, Key());
    uint8_t head[18];
    if (ours.size() < kPrefix.size() + 24 ||
        EVP_DecodeBlock(head, reinterpret_cast<const unsigned char*>(ours.data() + kPrefix.size()),
                        24) != 18) {
      voxil::bench::BareFailure("envelope IV check");
    }
    const std::string raw = BareSeal(k, ClearText(), kId, head);
    if (raw != ours) voxil::bench::BareFailure("envelope byte check");
    const std::string fresh = BareSeal(k, ClearText(), kId);
    auto oursOpened = voxil::messages::DecryptMessage(fresh, kId, Key());
    auto rawOpened = BareOpen(k, ours, kId);
    if (!oursOpened.ok() || *oursOpened != ClearText() || !rawOpened || *rawOpened != ClearText()) {
      voxil::bench::BareFailure("envelope opening check");
    }
    return k;
  }();
  return key;
}

// `env` (of the form BareSeal writes) with one bit flipped in a ciphertext byte halfway through
// the AES output, far from the IV, the MAC and the padding block, and the data re-encoded:
// the envelope stays well formed, its padding stays valid, and only the MAC can tell.
std::string WithCiphertextBitFlipped(std::string_view env) {
  const size_t dataLen = env.size() - kPrefix.size() - kMiddle.size() - kId.size() - kSuffix.size();
  auto cipher = voxil::utils::Base64Decode(env.substr(kPrefix.size(), dataLen));
  if (!cipher.ok() || cipher->size() < 16 + 16 * 4 + 32) {
    voxil::bench::Die("message_open_1MiB: the data of our envelope is not base64 of a ciphertext");
  }
  (*cipher)[16 + (cipher->size() - 48) / 2] ^= 0x10;
  std::string out(kPrefix);
  out += voxil::utils::Base64Encode(*cipher);
  out += env.substr(kPrefix.size() + dataLen);
  return out;
}

// Before the openings are timed, both sides must refuse an envelope whose ciphertext has one
// bit flipped: ours with the MAC mismatch (any other error would mean the envelope was not
// well formed), the bare side by its MAC comparison, since nothing else in that envelope is
// wrong. A bare side that skipped or botched the MAC would open it to garbled text here.
void CheckTamperedEnvelopeRefused() {
  static const bool checked = [] {
    const std::string env =
        WithCiphertextBitFlipped(*voxil::messages::EncryptMessage(ClearText(), kId, Key()));
    auto ours = voxil::messages::DecryptMessage(env, kId, Key());
    if (ours.ok()) {
      voxil::bench::Die("message_open_1MiB: ours opened an envelope with a ciphertext bit flipped");
    }
    if (!ours.error().Is(voxil::symmetric_key::ErrorDecryptMacMismatch)) {
      voxil::bench::Die(
          "message_open_1MiB: ours refused an envelope with a ciphertext bit flipped "
          "for another reason than its MAC: " +
          ours.error().Text());
    }
    if (BareOpen(CheckedBareKey(), env, kId)) {
      voxil::bench::Die(
          "message_open_1MiB: the bare side opened an envelope with a ciphertext bit flipped "
          "(its MAC comparison passed)");
    }
    return true;
  }();
  (void)checked;
}

void BM_SealOurs(benchmark::State& state) {
  const std::string& clear = ClearText();
  auto key = Key();
  CheckedBareKey();
  for (auto _ : state) {
    auto env = voxil::messages::EncryptMessage(clear, kId, key);
    if (!env.ok()) state.SkipWithError("seal failed");
    benchmark::DoNotOptimize(env);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kSize));
}

void BM_SealRaw(benchmark::State& state) {
  const std::string& clear = ClearText();
  const voxil::bench::BareKey& k = CheckedBareKey();
  for (auto _ : state) {
    std::string env = BareSeal(k, clear, kId);
    benchmark::DoNotOptimize(env);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kSize));
}
const bool kMessageSeal1mibPair =
    voxil::bench::AddPair("message_seal_1MiB", BM_SealOurs, BM_SealRaw);

void BM_OpenOurs(benchmark::State& state) {
  auto key = Key();
  CheckTamperedEnvelopeRefused();
  const std::string env = *voxil::messages::EncryptMessage(ClearText(), kId, key);
  for (auto _ : state) {
    auto clear = voxil::messages::DecryptMessage(env, kId, key);
    if (!clear.ok()) state.SkipWithError("open failed");
    benchmark::DoNotOptimize(clear);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kSize));
}

void BM_OpenRaw(benchmark::State& state) {
  CheckTamperedEnvelopeRefused();
  const voxil::bench::BareKey& k = CheckedBareKey();
  const std::string env = BareSeal(k, ClearText(), kId);
  for (auto _ : state) {
    auto clear = BareOpen(k, env, kId);
    if (!clear) state.SkipWithError("open failed");
    benchmark::DoNotOptimize(clear);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kSize));
}
const bool kMessageOpen1mibPair =
    voxil::bench::AddPair("message_open_1MiB", BM_OpenOurs, BM_OpenRaw);

}  // namespace
