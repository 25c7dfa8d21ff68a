// Base64 over 1 MiB: our dispatched kernels against OpenSSL's block codec (the raw figure),
// plus each of our paths alone for comparison.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <string>

#include "ratio.h"
#include "utils/base64.h"

namespace {

using voxil::utils::base64_internal::Path;

voxil::Bytes Data() {
  voxil::Bytes data(1 << 20);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 2654435761u >> 13);
  return data;
}

void SetBytes(benchmark::State& state, size_t n) {
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(n));
}

void BM_EncodeOurs(benchmark::State& state) {
  const voxil::Bytes data = Data();
  std::string out(voxil::utils::Base64EncodedLen(data.size()), '\0');
  for (auto _ : state) {
    voxil::utils::Base64EncodeTo(data, out.data());
    benchmark::DoNotOptimize(out.data());
  }
  SetBytes(state, data.size());
}

void BM_EncodeRaw(benchmark::State& state) {
  const voxil::Bytes data = Data();
  std::string out(voxil::utils::Base64EncodedLen(data.size()) + 1, '\0');
  for (auto _ : state) {
    EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data.data(),
                    static_cast<int>(data.size()));
    benchmark::DoNotOptimize(out.data());
  }
  SetBytes(state, data.size());
}
const bool kBase64Encode1mibPair =
    voxil::bench::AddPair("base64_encode_1MiB", BM_EncodeOurs, BM_EncodeRaw);

void BM_DecodeOurs(benchmark::State& state) {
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
  const std::string text = voxil::utils::Base64Encode(Data());
  voxil::Bytes out(text.size() / 4 * 3);
  for (auto _ : state) {
    EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                    static_cast<int>(text.size()));
    benchmark::DoNotOptimize(out.data());
  }
  SetBytes(state, text.size());
}
const bool kBase64Decode1mibPair =
    voxil::bench::AddPair("base64_decode_1MiB", BM_DecodeOurs, BM_DecodeRaw);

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
