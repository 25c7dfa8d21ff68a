// The file container against the bare primitives it is made of, and its peak memory.
#include <benchmark/benchmark.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "bare_crypto.h"
#include "die.h"
#include "encrypt_decrypt_file/encrypt_decrypt_file.h"
#include "encrypt_decrypt_file/tar.h"
#include "ratio.h"
#include "symmetric_key/sym_key.h"

namespace {

using voxil::Bytes;
using voxil::ByteView;
using voxil::symmetric_key::SymKey;

constexpr size_t kFileLen = 64u << 20;
constexpr char kSessionId[] = "6f1c2a3e-9b4d-4e5f-a1b2-c3d4e5f60718";

const Bytes& Content() {
  static const Bytes content = [] {
    Bytes b(kFileLen);
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i * 131 + (i >> 13));
    return b;
  }();
  return content;
}

const SymKey& Key() {
  static const std::shared_ptr<const SymKey> key = SymKey::Generate().value();
  return *key;
}

// Raw material for the bare primitives of the decryption pairs: independent keys of the same
// sizes.
struct RawKeys {
  uint8_t aes[32];
  uint8_t mac[32];
  uint8_t iv[16];
};
const RawKeys kRaw = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};

// IV | AES-256-CBC with padding | HMAC-SHA-256 of both, into `out` (CiphertextLen bytes).
void RawEncrypt(ByteView clear, uint8_t* out) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  std::memcpy(out, kRaw.iv, 16);
  int len = 0, fin = 0;
  EVP_EncryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, kRaw.aes, kRaw.iv);
  EVP_EncryptUpdate(ctx, out + 16, &len, clear.data(), static_cast<int>(clear.size()));
  EVP_EncryptFinal_ex(ctx, out + 16 + len, &fin);
  EVP_CIPHER_CTX_free(ctx);
  size_t body = 16 + static_cast<size_t>(len + fin);
  unsigned macLen = 0;
  HMAC(EVP_sha256(), kRaw.mac, 32, out, body, out + body, &macLen);
}

// The file container written bare: the framing (magic, header length, BSON header) copied
// in, then IV | AES-256-CBC | HMAC-SHA-256 over the tar archive of the content (its header
// block, the content, the zeros after it, the padding block), encrypted and MACed slice by
// slice while each slice is in cache, into an output allocated for the call and not
// zero-filled. The framing and the tar header block (a few hundred bytes, microseconds of
// work beside the 64 MiB) are made once, with the library's own writers.
struct BareFile {
  BareFile() {
    const Bytes container =
        voxil::encrypt_decrypt_file::EncryptFile(Content(), kFileName, kSessionId, &Key()).value();
    const size_t lenAt = voxil::encrypt_decrypt_file::kMagic.size();
    uint32_t headerLen = 0;
    for (size_t i = 0; i < 4; ++i)
      headerLen |= static_cast<uint32_t>(container[lenAt + i]) << (8 * i);
    prefix.assign(container.begin(), container.begin() + lenAt + 4 + headerLen);
    tarHeader = voxil::encrypt_decrypt_file::TarHeaderBlocks(kFileName, kFileLen).value();
    trailerLen = voxil::encrypt_decrypt_file::TarTrailerLen(kFileLen);
    key = voxil::bench::BareKey::Of(Key());
  }

  size_t Len(size_t contentLen) const {
    return prefix.size() + SymKey::CiphertextLen(tarHeader.size() + contentLen + trailerLen);
  }

  // The container of `content` (kFileLen bytes), under `iv` when given, else a fresh one.
  std::unique_ptr<uint8_t[]> Seal(ByteView content, const uint8_t* iv = nullptr) const {
    auto out = std::make_unique_for_overwrite<uint8_t[]>(Len(content.size()));
    uint8_t* at = out.get();
    std::memcpy(at, prefix.data(), prefix.size());
    at += prefix.size();
    voxil::bench::BareIv(at, iv);
    voxil::bench::BareCbc aes(key.aes, at, true);
    voxil::bench::BareMac mac(key.mac);
    mac.Update(at, 16);
    at += 16;
    static const uint8_t kZeros[3 * 512] = {};
    const ByteView pieces[] = {ByteView(tarHeader), content, ByteView(kZeros, trailerLen)};
    for (ByteView piece : pieces) {  // each a whole number of blocks
      for (size_t off = 0; off < piece.size(); off += kSlice) {
        const size_t n = std::min(kSlice, piece.size() - off);
        aes.Update(piece.data() + off, at, n);
        mac.Update(at, n);
        at += n;
      }
    }
    uint8_t pad[16];
    std::memset(pad, 16, sizeof pad);
    aes.Update(pad, at, 16);
    mac.Update(at, 16);
    mac.Final(at + 16);
    return out;
  }

  static constexpr size_t kSlice = size_t{64} * 1024;
  static constexpr char kFileName[] = "bench.bin";
  Bytes prefix;
  Bytes tarHeader;
  size_t trailerLen = 0;
  voxil::bench::BareKey key;
};

// Both sides must write the same container: ours, and the bare one under ours' IV.
const BareFile& TheBareFile() {
  static const BareFile* bare = [] {
    auto* b = new BareFile();
    const Bytes ours =
        voxil::encrypt_decrypt_file::EncryptFile(Content(), BareFile::kFileName, kSessionId, &Key())
            .value();
    if (ours.size() != b->Len(kFileLen)) voxil::bench::BareFailure("container length check");
    auto raw = b->Seal(Content(), ours.data() + b->prefix.size());
    if (std::memcmp(raw.get(), ours.data(), ours.size()) != 0) {
      voxil::bench::BareFailure("container byte check");
    }
    return b;
  }();
  return *bare;
}

void BM_EncryptOurs(benchmark::State& state) {
  const Bytes& content = Content();
  TheBareFile();
  for (auto _ : state) {
    auto c =
        voxil::encrypt_decrypt_file::EncryptFile(content, BareFile::kFileName, kSessionId, &Key());
    if (!c.ok()) state.SkipWithError(c.error().Text().c_str());
    benchmark::DoNotOptimize(c);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kFileLen));
}

void BM_EncryptRaw(benchmark::State& state) {
  const Bytes& content = Content();
  const BareFile& bare = TheBareFile();
  for (auto _ : state) {
    auto c = bare.Seal(content);
    benchmark::DoNotOptimize(c.get());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kFileLen));
}
const bool kFileEncrypt64mibPair = voxil::bench::AddPair("file_encrypt_64MiB", BM_EncryptOurs,
                                                         BM_EncryptRaw, benchmark::kMillisecond);

const Bytes& Container() {
  static const Bytes container =
      voxil::encrypt_decrypt_file::EncryptFile(Content(), "bench.bin", kSessionId, &Key()).value();
  return container;
}

// Opens a container the caller keeps: the container is only read, and the clear content
// comes back in a buffer of its own, allocated by each call.
void BM_DecryptOurs(benchmark::State& state) {
  const Bytes& container = Container();
  for (auto _ : state) {
    auto clear = voxil::encrypt_decrypt_file::DecryptFile(ByteView(container), &Key());
    if (!clear.ok()) {
      state.SkipWithError(clear.error().Text().c_str());
      break;
    }
    benchmark::DoNotOptimize(clear->FileContent.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kFileLen));
}

// The raw side of the bytes-in form: verify the MAC, then decrypt into an output buffer
// allocated for each iteration (uninitialised, as the best bare code would have it).
void BM_DecryptRaw(benchmark::State& state) {
  Bytes ciphertext(SymKey::CiphertextLen(kFileLen));
  RawEncrypt(Content(), ciphertext.data());
  const size_t body = ciphertext.size() - 32;
  for (auto _ : state) {
    uint8_t mac[32];
    unsigned macLen = 0;
    HMAC(EVP_sha256(), kRaw.mac, 32, ciphertext.data(), body, mac, &macLen);
    if (CRYPTO_memcmp(mac, ciphertext.data() + body, 32) != 0) state.SkipWithError("mac");
    std::unique_ptr<uint8_t[]> out(new uint8_t[body]);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int len = 0, fin = 0;
    EVP_DecryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, kRaw.aes, ciphertext.data());
    EVP_DecryptUpdate(ctx, out.get(), &len, ciphertext.data() + 16, static_cast<int>(body - 16));
    EVP_DecryptFinal_ex(ctx, out.get() + len, &fin);
    EVP_CIPHER_CTX_free(ctx);
    benchmark::DoNotOptimize(out.get());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kFileLen));
}
const bool kFileDecrypt64mibPair = voxil::bench::AddPair("file_decrypt_64MiB", BM_DecryptOurs,
                                                         BM_DecryptRaw, benchmark::kMillisecond);

// Opens a container the caller hands over, in place, as DecryptFileFromPath does with the
// file it has read. Each iteration consumes an owned copy of the container; the copy is made
// outside the timed region, into the buffer the previous iteration returned, so every page
// of it is already faulted in and the timed region neither allocates nor frees.
void BM_DecryptInPlaceOurs(benchmark::State& state) {
  const Bytes& container = Container();
  Bytes buffer;
  for (auto _ : state) {
    state.PauseTiming();
    buffer.assign(container.begin(), container.end());
    state.ResumeTiming();
    auto clear = voxil::encrypt_decrypt_file::DecryptFile(std::move(buffer), &Key());
    if (!clear.ok()) {
      state.SkipWithError(clear.error().Text().c_str());
      break;
    }
    benchmark::DoNotOptimize(clear->FileContent.data());
    buffer = std::move(clear->FileContent);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kFileLen));
}

// The raw side in place: the same copy outside the timed region, then the MAC and the
// decryption of the body onto itself.
void BM_DecryptInPlaceRaw(benchmark::State& state) {
  Bytes ciphertext(SymKey::CiphertextLen(kFileLen));
  RawEncrypt(Content(), ciphertext.data());
  const size_t body = ciphertext.size() - 32;
  Bytes buffer;
  for (auto _ : state) {
    state.PauseTiming();
    buffer.assign(ciphertext.begin(), ciphertext.end());
    state.ResumeTiming();
    uint8_t mac[32];
    unsigned macLen = 0;
    HMAC(EVP_sha256(), kRaw.mac, 32, buffer.data(), body, mac, &macLen);
    if (CRYPTO_memcmp(mac, buffer.data() + body, 32) != 0) state.SkipWithError("mac");
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int len = 0, fin = 0;
    EVP_DecryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, kRaw.aes, buffer.data());
    EVP_DecryptUpdate(ctx, buffer.data() + 16, &len, buffer.data() + 16,
                      static_cast<int>(body - 16));
    EVP_DecryptFinal_ex(ctx, buffer.data() + 16 + len, &fin);
    EVP_CIPHER_CTX_free(ctx);
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kFileLen));
}
const bool kFileDecryptInplace64mibPair =
    voxil::bench::AddPair("file_decrypt_inplace_64MiB", BM_DecryptInPlaceOurs, BM_DecryptInPlaceRaw,
                          benchmark::kMillisecond);

// A field of /proc/self/status in KiB ("VmHWM", "VmRSS"), or -1.
long StatusKiB(const std::string& field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, field.size() + 1, field + ":") == 0)
      return std::atol(line.c_str() + field.size() + 1);
  }
  return -1;
}

// Peak resident memory growth of an in-memory encryption of 64 MiB, as a multiple of 64 MiB.
// Method: in a forked child (so that nothing the benchmarks above allocated or freed counts),
// the clear content is built and touched first; then writing "5" to /proc/self/clear_refs
// resets the peak (VmHWM) to the current resident size (VmRSS), EncryptFile runs with its
// result kept alive, and the growth is the new VmHWM less the VmRSS just before. The child
// sends the figure to the parent through a pipe, or says on stderr why it has none. A figure
// that cannot be measured ends the run: it must not pass as a number.
double MeasureEncryptPeakGrowth() {
  constexpr char kName[] = "file_encrypt_peak_rss_ratio";
  int fds[2];
  if (::pipe(fds) != 0) voxil::bench::Die(std::string(kName) + ": pipe failed");
  const pid_t pid = ::fork();
  if (pid < 0) voxil::bench::Die(std::string(kName) + ": fork failed");
  if (pid == 0) {
    ::close(fds[0]);
    // The child leaves by _exit: no abort (and core) and no handlers of the parent's run.
    auto fail = [&](const std::string& why) {
      std::fprintf(stderr, "bench: %s: %s\n", kName, why.c_str());
      ::_exit(1);
    };
    Bytes content(Content());  // a private, touched copy in the child
    const SymKey& key = Key();
    std::ofstream refs("/proc/self/clear_refs");
    refs << "5" << std::flush;
    if (!refs) fail("cannot reset the peak through /proc/self/clear_refs");
    const long before = StatusKiB("VmRSS");
    auto c = voxil::encrypt_decrypt_file::EncryptFile(content, "bench.bin", kSessionId, &key);
    const long peak = StatusKiB("VmHWM");
    if (!c.ok()) fail("EncryptFile failed: " + c.error().Text());
    if (before <= 0 || peak <= 0) fail("no VmRSS or VmHWM in /proc/self/status");
    const double ratio =
        static_cast<double>(peak - before) * 1024.0 / static_cast<double>(kFileLen);
    ::_exit(::write(fds[1], &ratio, sizeof ratio) == sizeof ratio ? 0 : 1);
  }
  ::close(fds[1]);
  double ratio = 0;
  const bool got = ::read(fds[0], &ratio, sizeof ratio) == sizeof ratio;
  ::close(fds[0]);
  ::waitpid(pid, nullptr, 0);
  if (!got) voxil::bench::Die(std::string(kName) + ": the measuring child gave no figure");
  return ratio;
}

// Printed as an INFO line, not a RATIO: it reads the other way (above 1 is worse) and has no
// bare side.
void BM_EncryptPeakRss(benchmark::State& state) {
  static bool reported = false;
  for (auto _ : state) {
    if (!reported) {
      reported = true;
      char text[128];
      std::snprintf(text, sizeof text,
                    "%.3f (peak resident growth of encrypting 64 MiB in memory, over 64 MiB: "
                    "lower is better)",
                    MeasureEncryptPeakGrowth());
      voxil::bench::ReportInfo("file_encrypt_peak_rss_ratio", text);
    }
  }
}
BENCHMARK(BM_EncryptPeakRss)->Name("file_encrypt_peak_rss")->Iterations(1);

}  // namespace
