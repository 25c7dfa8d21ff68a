// Base64 over 1 MiB: our dispatched kernels against OpenSSL's scalar block codec
// (EVP_EncodeBlock / EVP_DecodeBlock), plus each of our paths alone for comparison.
//
// INFO base64_encode_1m_vs_openssl_scalar, INFO base64_decode_1m_vs_openssl_scalar: OpenSSL's
// time over ours. Not RATIO lines: OpenSSL's codec is a scalar one, not the best bare
// technique (our own kernels on bare buffers are, and the message pairs use them), so the
// figure measures the vectorisation, not a cost of the library. Before timing, both sides are
// checked to write the same bytes, the decoders to give the data back and the length it has.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ratio.h"
#include "utils/base64.h"

namespace {

using voxil::utils::base64_internal::Path;

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "base64_bench: %s\n", what.c_str());
  std::abort();
}

voxil::Bytes Data() {
  voxil::Bytes data(1 << 20);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 2654435761u >> 13);
  return data;
}

void SetBytes(benchmark::State& state, size_t n) {
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(n));
}

// OpenSSL's encoding of `data` into `out` (room for its encoded length and a NUL): the
// number of characters written, or -1.
int RawEncode(const voxil::Bytes& data, char* out) {
  return EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out), data.data(),
                         static_cast<int>(data.size()));
}

// OpenSSL's decoding of padded `text` into `out` (room for text.size() / 4 * 3 bytes): the
// decoded length with the padding's bytes taken off, or -1. EVP_DecodeBlock counts a zero
// byte for each "=".
int RawDecode(const std::string& text, uint8_t* out) {
  const int n = EVP_DecodeBlock(out, reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  if (n < 0) return -1;
  const size_t len = text.size();
  return n - (len > 0 && text[len - 1] == '=' ? 1 : 0) - (len > 1 && text[len - 2] == '=' ? 1 : 0);
}

// Before any timing, once: both encoders write the same text, and both decoders give the data
// back from it with its length as their return.
void CheckBothSides() {
  static const bool checked = [] {
    const voxil::Bytes data = Data();
    const size_t textLen = voxil::utils::Base64EncodedLen(data.size());
    std::string ours(textLen, '\0');
    voxil::utils::Base64EncodeTo(data, ours.data());
    std::string raw(textLen + 1, '\0');
    const int rawLen = RawEncode(data, raw.data());
    if (rawLen != static_cast<int>(textLen)) {
      Die("OpenSSL's encoder wrote " + std::to_string(rawLen) + " characters, not " +
          std::to_string(textLen));
    }
    raw.resize(textLen);
    if (raw != ours) Die("the encoders write different texts");
    if (voxil::utils::Base64Encode(data) != ours) Die("Base64Encode writes another text");

    voxil::Bytes oursOut(voxil::utils::Base64DecodedLen(ours));
    auto n = voxil::utils::Base64DecodeTo(ours, oursOut);
    if (!n.ok()) Die("our decoder refuses the text: " + n.error().Text());
    if (*n != data.size()) {
      Die("our decoder returned " + std::to_string(*n) + ", not " + std::to_string(data.size()));
    }
    if (std::memcmp(oursOut.data(), data.data(), data.size()) != 0) {
      Die("our decoder gives other bytes than the data");
    }
    voxil::Bytes rawOut(ours.size() / 4 * 3);
    const int m = RawDecode(ours, rawOut.data());
    if (m != static_cast<int>(data.size())) {
      Die("OpenSSL's decoder returned " + std::to_string(m) + ", not " +
          std::to_string(data.size()));
    }
    if (std::memcmp(rawOut.data(), data.data(), data.size()) != 0) {
      Die("OpenSSL's decoder gives other bytes than the data");
    }
    return true;
  }();
  (void)checked;
}

void BM_EncodeOurs(benchmark::State& state) {
  CheckBothSides();
  const voxil::Bytes data = Data();
  std::string out(voxil::utils::Base64EncodedLen(data.size()), '\0');
  for (auto _ : state) {
    voxil::utils::Base64EncodeTo(data, out.data());
    benchmark::DoNotOptimize(out.data());
  }
  SetBytes(state, data.size());
}

void BM_EncodeRaw(benchmark::State& state) {
  CheckBothSides();
  const voxil::Bytes data = Data();
  std::string out(voxil::utils::Base64EncodedLen(data.size()) + 1, '\0');
  for (auto _ : state) {
    if (RawEncode(data, out.data()) < 0) state.SkipWithError("encode failed");
    benchmark::DoNotOptimize(out.data());
  }
  SetBytes(state, data.size());
}
const bool kBase64Encode1mibPair =
    voxil::bench::AddInfoPair("base64_encode_1m_vs_openssl_scalar", BM_EncodeOurs, BM_EncodeRaw);

void BM_DecodeOurs(benchmark::State& state) {
  CheckBothSides();
  const std::string text = voxil::utils::Base64Encode(Data());
  voxil::Bytes out(voxil::utils::Base64DecodedLen(text));
  for (auto _ : state) {
    auto n = voxil::utils::Base64DecodeTo(text, out);
    if (!n.ok()) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(out.data());
  }
  SetBytes(state, text.size());
}

void BM_DecodeRaw(benchmark::State& state) {
  CheckBothSides();
  const std::string text = voxil::utils::Base64Encode(Data());
  voxil::Bytes out(text.size() / 4 * 3);
  for (auto _ : state) {
    if (RawDecode(text, out.data()) < 0) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(out.data());
  }
  SetBytes(state, text.size());
}
const bool kBase64Decode1mibPair =
    voxil::bench::AddInfoPair("base64_decode_1m_vs_openssl_scalar", BM_DecodeOurs, BM_DecodeRaw);

// Each path alone (not paired): how much the dispatch buys on this machine.
void BM_EncodePath(benchmark::State& state, Path path) {
  if (!voxil::utils::base64_internal::Supported(path)) {
    state.SkipWithError("not supported on this CPU");
    return;
  }
  const voxil::Bytes data = Data();
  std::string out(voxil::utils::Base64EncodedLen(data.size()), '\0');
  for (auto _ : state) {
    voxil::utils::base64_internal::EncodeTo(path, data, out.data());
    benchmark::DoNotOptimize(out.data());
  }
  SetBytes(state, data.size());
}
BENCHMARK_CAPTURE(BM_EncodePath, scalar, Path::kScalar)->Name("base64_encode_1MiB_scalar");
BENCHMARK_CAPTURE(BM_EncodePath, avx2, Path::kAvx2)->Name("base64_encode_1MiB_avx2");
BENCHMARK_CAPTURE(BM_EncodePath, avx512vbmi, Path::kAvx512Vbmi)
    ->Name("base64_encode_1MiB_avx512vbmi");

void BM_DecodePath(benchmark::State& state, Path path) {
  if (!voxil::utils::base64_internal::Supported(path)) {
    state.SkipWithError("not supported on this CPU");
    return;
  }
  const std::string text = voxil::utils::Base64Encode(Data());
  voxil::Bytes out(voxil::utils::Base64DecodedLen(text));
  for (auto _ : state) {
    auto n = voxil::utils::base64_internal::DecodeTo(path, text, out,
                                                     voxil::utils::Base64Padding::kRequired);
    if (!n.ok()) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(out.data());
  }
  SetBytes(state, text.size());
}
BENCHMARK_CAPTURE(BM_DecodePath, scalar, Path::kScalar)->Name("base64_decode_1MiB_scalar");
BENCHMARK_CAPTURE(BM_DecodePath, avx2, Path::kAvx2)->Name("base64_decode_1MiB_avx2");
BENCHMARK_CAPTURE(BM_DecodePath, avx512vbmi, Path::kAvx512Vbmi)
    ->Name("base64_decode_1MiB_avx512vbmi");

}  // namespace
