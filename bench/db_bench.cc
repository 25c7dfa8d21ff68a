// Saving a cache of 10,000 sessions through the file database against the bare work of a
// durable save of the same entries.
//
// RATIO db_save_sessions_10k: FileStorage::writeEncryptionSessions over the bare work, done
// for every save: the 10,000 entries walked in the cache's own map and written as the same
// JSON text (ids, base64 keys and group ids checked for characters that would need escaping,
// dates formatted as RFC 3339) into buffers allocated for the save (not zero-filled) and
// wiped after; AES-256-CBC under a fresh random IV and HMAC-SHA-256 through OpenSSL,
// interleaved in 64 KiB slices into an output allocated for the save; a write to a temporary
// file, fsync, rename over the file and fsync of the directory (the save is not durable
// without the last one, and ours does it too). Ours writes the text in parts on a few threads
// while it seals the parts already written; the bare side does the same with as many threads
// (on one thread the writing costs about as much as the sealing: an idle machine then showed
// 1.5, which measured the threads, not the library). Both sides write to the same disk.
// Each run of ours opens the database and saves once untimed before its timed saves, so that
// every timed save has the last save's size and cuts, as every bare save has them.
// Before any timing the bare side's clear text is checked byte for byte against the one our
// save writes, and its file decrypted with our code.
//
// INFO db_save_sessions_10k: the two fsyncs (of the file, of the directory) and the whole
// bare save, medians over every bare save so far: the fsyncs dominate the spread between runs.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <openssl/crypto.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bare_requests.h"
#include "ratio.h"
#include "sdk/file_storage.h"
#include "utils/base64.h"

namespace {

namespace fs = std::filesystem;
using voxil::Bytes;
using voxil::symmetric_key::SymKey;
using Clock = std::chrono::steady_clock;

constexpr int kSessions = 10000;

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "db_bench: %s\n", what.c_str());
  std::abort();
}

constexpr size_t kParts = 32;     // the parts the bare save writes side by side
constexpr unsigned kHelpers = 7;  // its helper threads, beside the saving one

struct Fixture {
  std::string dir;
  std::shared_ptr<const SymKey> key;
  voxil::sdk::encryptionSessionCache cache;
  std::string json;  // the clear text our save writes
  // The ids at which the bare save cuts its parts: those at even positions, as a last save
  // of the same entries would have left them.
  std::vector<std::string> cuts;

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
    if (!db.initialize().ok() || !db.writeEncryptionSessions(cache).ok() || !db.close().ok()) {
      Die("our save failed");
    }
    json = ReadClear(dir + "/encryption_session_storage");
    auto it = cache.encryptionSessions.begin();
    for (size_t k = 1, at = 0; k < kParts; ++k) {
      for (; at < k * cache.encryptionSessions.size() / kParts; ++at) ++it;
      cuts.push_back(it->first);
    }
  }
  ~Fixture() { fs::remove_all(dir); }

  // The clear text of a saved file, decrypted with our code.
  std::string ReadClear(const std::string& path) const {
    std::ifstream in(path, std::ios::binary);
    Bytes file((std::istreambuf_iterator<char>(in)), {});
    auto clear = key->Decrypt(file);
    if (!clear.ok()) Die("cannot decrypt " + path + ": " + clear.error().Text());
    return std::string(clear->begin(), clear->end());
  }
};

Fixture& Get() {
  static Fixture f;
  return f;
}

// ---- the bare side ----

// Bytes that a JSON string in the stored form cannot hold as they are: `"`, `\`, control
// characters, "<", ">", "&", and everything outside ASCII (which would need a UTF-8 check).
constexpr std::array<bool, 256> kSpecial = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 256; ++c)
    t[c] = c < 0x20 || c >= 0x80 || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&';
  return t;
}();

char* Quoted(char* p, std::string_view s) {
  for (char c : s) {
    if (kSpecial[static_cast<unsigned char>(c)]) Die("a bench text needs escaping");
  }
  *p++ = '"';
  std::memcpy(p, s.data(), s.size());
  p += s.size();
  *p++ = '"';
  return p;
}

char* Digits(char* p, unsigned v, int width) {
  for (int i = width - 1; i >= 0; --i) {
    p[i] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  return p + width;
}

// "2006-01-02T15:04:05.5Z": UTC, the fraction cut after its last non-zero digit.
char* Date(char* p, voxil::json::Time t) {
  const auto day = std::chrono::floor<std::chrono::days>(t);
  const std::chrono::year_month_day ymd{day};
  const auto ns = (t - day).count();
  const auto secs = static_cast<unsigned>(ns / 1000000000);
  auto frac = static_cast<unsigned>(ns % 1000000000);
  p = Digits(p, static_cast<unsigned>(static_cast<int>(ymd.year())), 4);
  *p++ = '-';
  p = Digits(p, static_cast<unsigned>(ymd.month()), 2);
  *p++ = '-';
  p = Digits(p, static_cast<unsigned>(ymd.day()), 2);
  *p++ = 'T';
  p = Digits(p, secs / 3600, 2);
  *p++ = ':';
  p = Digits(p, secs / 60 % 60, 2);
  *p++ = ':';
  p = Digits(p, secs % 60, 2);
  if (frac != 0) {
    int width = 9;
    for (; frac % 10 == 0; --width) frac /= 10;
    *p++ = '.';
    p = Digits(p, frac, width);
  }
  *p++ = 'Z';
  return p;
}

using Entries = voxil::sdk::encryptionSessionCache::Entries;

// The entries [from, to) as members of the stored JSON object, separated by commas, into
// `out` (room for `cap` bytes); their length.
size_t WriteEntries(Entries::const_iterator from, Entries::const_iterator to, char* out,
                    size_t cap) {
  constexpr std::string_view kKey = ":{\"b64SerializedSymKey\":";
  constexpr std::string_view kDate = ",\"serializationDate\":";
  constexpr std::string_view kGroup = ",\"accessViaGroup\":";
  char* p = out;
  for (auto it = from; it != to; ++it) {
    const auto& [id, e] = *it;
    // At most: the three texts quoted, the date quoted, the fixed text and two separators.
    const size_t most = id.size() + e.B64SerializedSymKey.size() + e.AccessViaGroup.size() + 6 +
                        kKey.size() + kDate.size() + 32 + kGroup.size() + 2;
    if (static_cast<size_t>(p - out) + most > cap) Die("the bare buffer is too small");
    if (p != out) *p++ = ',';
    p = Quoted(p, id);
    std::memcpy(p, kKey.data(), kKey.size());
    p = Quoted(p + kKey.size(), e.B64SerializedSymKey);
    std::memcpy(p, kDate.data(), kDate.size());
    p += kDate.size();
    *p++ = '"';
    p = Date(p, e.SerializationDate);
    *p++ = '"';
    std::memcpy(p, kGroup.data(), kGroup.size());
    p = Quoted(p + kGroup.size(), e.AccessViaGroup);
    *p++ = '}';
  }
  return static_cast<size_t>(p - out);
}

struct SaveTimes {
  double fsyncFile = 0, fsyncDir = 0;
};

double Millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// One durable bare save of the cache to `path`. The entries are written in kParts parts cut
// at the ids where the last save's parts were even (`cuts`), by kHelpers helper threads and
// this one, while this thread seals the parts in order as soon as each is written (the work
// ours spreads in the same way over as many threads; on one thread the writing alone costs
// about as much as the sealing).
SaveTimes RawSave(const Fixture& f, const voxil::SecureBytes& key, const std::string& path,
                  size_t hint) {
  const Entries& entries = f.cache.encryptionSessions;
  struct Part {
    Entries::const_iterator from, to;
    std::unique_ptr<char[]> text;
    size_t len = 0;
    std::atomic<bool> done{false};
  };
  std::vector<Part> parts(kParts);
  const size_t partCap = (hint + hint / 8) / kParts + 4096;
  for (size_t i = 0; i < kParts; ++i) {
    parts[i].from = i == 0 ? entries.begin() : entries.lower_bound(f.cuts[i - 1]);
    if (i > 0) parts[i - 1].to = parts[i].from;
    parts[i].text.reset(new char[partCap]);
  }
  parts.back().to = entries.end();
  std::atomic<size_t> next{0};
  auto writeNext = [&]() -> bool {
    const size_t i = next++;
    if (i >= kParts) return false;
    parts[i].len = WriteEntries(parts[i].from, parts[i].to, parts[i].text.get(), partCap);
    parts[i].done.store(true, std::memory_order_release);
    return true;
  };

  const size_t outCap = SymKey::CiphertextLen(hint + hint / 8 + 4096);
  std::unique_ptr<uint8_t[]> out(new uint8_t[outCap]);
  size_t sealed = 0, clear = 0;
  {
    std::vector<std::jthread> helpers;
    for (unsigned t = 0; t < kHelpers; ++t) {
      helpers.emplace_back([&] {
        while (writeNext()) {
        }
      });
    }
    voxil::bench::bare::Sealer sealer(key.data(), out.get());
    sealer.Add(reinterpret_cast<const uint8_t*>("{"), 1);
    for (Part& part : parts) {
      while (!part.done.load(std::memory_order_acquire)) {
        if (!writeNext()) std::this_thread::yield();
      }
      if (part.len == 0) continue;
      if (clear + part.len + 2 > hint + hint / 8 + 4096) Die("the bare output is too small");
      if (clear > 0) sealer.Add(reinterpret_cast<const uint8_t*>(","), 1);
      sealer.Add(reinterpret_cast<const uint8_t*>(part.text.get()), part.len);
      clear += part.len;
      OPENSSL_cleanse(part.text.get(), part.len);
    }
    sealer.Add(reinterpret_cast<const uint8_t*>("}"), 1);
    sealed = sealer.Finish();
  }
  SaveTimes times;
  const std::string tmp = path + "_temp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0 || ::write(fd, out.get(), sealed) != static_cast<ssize_t>(sealed)) Die("write");
  auto start = Clock::now();
  if (::fsync(fd) != 0) Die("fsync");
  times.fsyncFile = Millis(Clock::now() - start);
  if (::close(fd) != 0 || ::rename(tmp.c_str(), path.c_str()) != 0) Die("close/rename");
  int dfd = ::open(f.dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  start = Clock::now();
  if (dfd < 0 || ::fsync(dfd) != 0) Die("fsync of the directory");
  times.fsyncDir = Millis(Clock::now() - start);
  ::close(dfd);
  return times;
}

// Before any timing: the bare save's clear text is ours, byte for byte, and its file has the
// length of ours and decrypts with our code.
void CheckBothSides(Fixture& f) {
  static const bool checked = [&f] {
    const std::string ours = f.dir + "/encryption_session_storage";
    const std::string raw = f.dir + "/raw_storage";
    RawSave(f, f.key->Encode(), raw, f.json.size());
    if (f.ReadClear(raw) != f.json) Die("the bare save writes another text than ours");
    if (fs::file_size(raw) != fs::file_size(ours)) Die("the bare file's length differs from ours");
    return true;
  }();
  (void)checked;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void BM_SaveOurs(benchmark::State& state) {
  Fixture& f = Get();
  CheckBothSides(f);
  voxil::sdk::FileStorage db(f.key, f.dir);
  if (!db.initialize().ok()) Die("initialize");
  // One untimed save first: a new FileStorage knows neither the size of the last save nor
  // where its parts were cut, which every timed save then knows, as the bare side always has
  // its size hint and cuts.
  if (auto r = db.writeEncryptionSessions(f.cache); !r.ok()) Die(r.error().Text());
  for (auto _ : state) {
    auto r = db.writeEncryptionSessions(f.cache);
    if (!r.ok()) Die(r.error().Text());
  }
  (void)db.close();
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(f.json.size()));
}

void BM_SaveRaw(benchmark::State& state) {
  Fixture& f = Get();
  CheckBothSides(f);
  static std::vector<double> fileSyncs, dirSyncs, saves;
  const voxil::SecureBytes key = f.key->Encode();
  const std::string path = f.dir + "/raw_storage";
  size_t hint = f.json.size();  // the last save's size, as ours keeps it
  for (auto _ : state) {
    auto start = Clock::now();
    SaveTimes t = RawSave(f, key, path, hint);
    saves.push_back(Millis(Clock::now() - start));
    fileSyncs.push_back(t.fsyncFile);
    dirSyncs.push_back(t.fsyncDir);
  }
  char text[128];
  std::snprintf(text, sizeof text,
                "fsync_file_ms=%.2f fsync_dir_ms=%.2f bare_save_ms=%.2f (medians)",
                Median(fileSyncs), Median(dirSyncs), Median(saves));
  voxil::bench::ReportInfo("db_save_sessions_10k", text);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(f.json.size()));
}
// Repetitions alternate ours and raw, so that load on the machine falls on both sides alike.
const bool kDbSaveSessionsPair =
    voxil::bench::AddPair("db_save_sessions_10k", BM_SaveOurs, BM_SaveRaw);

}  // namespace
