// Saving a cache of 10,000 sessions through the file database against the bare work of a
// durable save of the same JSON bytes: AES-256-CBC + HMAC-SHA-256 through OpenSSL, a write to
// a temporary file, fsync, rename over the file and fsync of the directory (the save is not
// durable without the last one, and ours does it too). Both sides write to the same disk.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "ratio.h"
#include "sdk/file_storage.h"
#include "utils/base64.h"

namespace {

namespace fs = std::filesystem;
using voxil::Bytes;
using voxil::symmetric_key::SymKey;

constexpr int kSessions = 10000;

struct Fixture {
  std::string dir;
  std::shared_ptr<const SymKey> key;
  voxil::sdk::encryptionSessionCache cache;
  std::string json;  // the clear text our save writes

  Fixture() {
    // Beside the benchmark binary, in the build tree: a real disk (fsync costs what it costs
    // there), and never the source tree the benchmark happens to be run from.
    dir = (fs::read_symlink("/proc/self/exe").parent_path() / "db_bench_dir").string();
    fs::remove_all(dir);
    key = *SymKey::Generate();
    cache.setTTL(std::chrono::hours(1));
    // Sessions arrive in no particular order of their ids: inserted shuffled, so that the
    // entries do not lie in memory in the order a save visits them.
    std::vector<int> order(kSessions);
    std::iota(order.begin(), order.end(), 0);
    std::shuffle(order.begin(), order.end(), std::mt19937(7));
    for (int i : order) {
      cache.Set("6f1c2a3e-9b4d-4e5f-a1b2-" + std::to_string(100000000000 + i), *SymKey::Generate(),
                i % 10 == 0 ? "a1b2c3d4-0000-4000-8000-000000000000" : "");
    }
    voxil::sdk::FileStorage db(key, dir);
    (void)db.initialize();
    (void)db.writeEncryptionSessions(cache);
    (void)db.close();
    std::ifstream in(dir + "/encryption_session_storage", std::ios::binary);
    Bytes file((std::istreambuf_iterator<char>(in)), {});
    Bytes clear = *key->Decrypt(file);
    json.assign(clear.begin(), clear.end());
  }
  ~Fixture() { fs::remove_all(dir); }
};

Fixture& Get() {
  static Fixture f;
  return f;
}

void BM_SaveOurs(benchmark::State& state) {
  Fixture& f = Get();
  voxil::sdk::FileStorage db(f.key, f.dir);
  if (!db.initialize().ok()) state.SkipWithError("initialize");
  for (auto _ : state) {
    auto r = db.writeEncryptionSessions(f.cache);
    if (!r.ok()) state.SkipWithError(r.error().Text().c_str());
  }
  (void)db.close();
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(f.json.size()));
}

void BM_SaveRaw(benchmark::State& state) {
  Fixture& f = Get();
  const auto encoded = f.key->Encode();
  const uint8_t* macKey = encoded.data();
  const uint8_t* aesKey = encoded.data() + 32;
  const std::string path = f.dir + "/raw_storage";
  const std::string tmp = path + "_temp_00000000000000000";
  for (auto _ : state) {
    Bytes out(SymKey::CiphertextLen(f.json.size()));
    uint8_t iv[16] = {1, 2, 3, 4};
    std::memcpy(out.data(), iv, 16);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int len = 0, fin = 0;
    EVP_EncryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, aesKey, iv);
    EVP_EncryptUpdate(ctx, out.data() + 16, &len, reinterpret_cast<const uint8_t*>(f.json.data()),
                      static_cast<int>(f.json.size()));
    EVP_EncryptFinal_ex(ctx, out.data() + 16 + len, &fin);
    EVP_CIPHER_CTX_free(ctx);
    const size_t body = 16 + static_cast<size_t>(len + fin);
    unsigned macLen = 0;
    HMAC(EVP_sha256(), macKey, 32, out.data(), body, out.data() + body, &macLen);

    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (::write(fd, out.data(), out.size()) != static_cast<ssize_t>(out.size())) {
      state.SkipWithError("write");
    }
    ::fsync(fd);
    ::close(fd);
    ::rename(tmp.c_str(), path.c_str());
    int dfd = ::open(f.dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::fsync(dfd);
    ::close(dfd);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(f.json.size()));
}
// Repetitions alternate ours and raw, so that load on the machine falls on both sides alike.
const bool kDbSaveSessionsPair =
    voxil::bench::AddPair("db_save_sessions_10k", BM_SaveOurs, BM_SaveRaw);

}  // namespace
