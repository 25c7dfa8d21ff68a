#include "sdk/file_storage.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <system_error>
#include <utility>
#include <vector>

#include "sdk/errors.h"
#include "utils/json.h"

namespace voxil::sdk {
namespace {

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): an operation, then its path
Error SysError(std::string_view op, std::string_view path, int err) {
  std::string text(op);
  if (!path.empty()) {
    text += ' ';
    text += path;
  }
  text += ": ";
  text += std::error_code(err, std::generic_category()).message();
  return Error::Plain(std::move(text));
}

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): a directory, then a name in it
std::string Join(std::string_view dir, std::string_view name) {
  std::string p(dir);
  if (p.empty() || p.back() != '/') p += '/';
  p += name;
  return p;
}

// Creates `dir` and every missing parent one by one, each with mode 0700 (not the umask's
// default for mkdir -p). An existing directory is fine.
Result<void> MakeDirs(const std::string& dir) {
  if (dir.empty()) return SysError("mkdir", dir, ENOENT).Wrap();
  for (size_t i = 1; i <= dir.size(); ++i) {
    if (i < dir.size() && dir[i] != '/') continue;
    std::string prefix = dir.substr(0, i);
    if (prefix.empty() || prefix.back() == '/') continue;
    if (::mkdir(prefix.c_str(), 0700) == 0) continue;
    int err = errno;
    if (err != EEXIST) return SysError("mkdir", prefix, err).Wrap();
    struct stat st;
    if (::stat(prefix.c_str(), &st) != 0) return SysError("stat", prefix, errno).Wrap();
    if (!S_ISDIR(st.st_mode)) return SysError("mkdir", prefix, ENOTDIR).Wrap();
  }
  return Ok();
}

Result<void> WriteAll(int fd, const std::string& path, ByteView data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return SysError("write", path, errno).Wrap();
    }
    data = data.subspan(static_cast<size_t>(n));
  }
  return Ok();
}

Result<void> SyncDir(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return SysError("open", dir, errno).Wrap();
  int rc = ::fsync(fd);
  int err = errno;
  ::close(fd);
  if (rc != 0) return SysError("fsync", dir, err).Wrap();
  return Ok();
}

// The map stores read and write their records through these.
template <class Map>
Result<void> DecodeInto(std::string_view text, Map& map) {
  VOXIL_ASSIGN_OR_RETURN(json::Document doc, json::Document::Parse(text));
  VOXIL_TRY(json::DecodeValue(doc.root(), map));
  // A null record reads as nothing stored under its key.
  std::erase_if(map, [](const auto& kv) { return kv.second == nullptr; });
  return Ok();
}

// The entries of a hash map in ascending byte order of their keys. Keys are compared first by
// the 8 bytes that follow the prefix they all share (big-endian, so integer order is byte
// order), and only on a tie by their whole text: session ids differ early, so the sort runs on
// integers.
template <class Map>
std::vector<const typename Map::value_type*> SortedByKey(const Map& map) {
  using Item = const typename Map::value_type*;
  struct Keyed {
    uint64_t packed;
    std::string_view key;
    Item item;
  };
  // One walk over the map's nodes; the rest runs over this contiguous copy.
  std::vector<Keyed> keyed;
  keyed.reserve(map.size());
  for (const auto& kv : map) keyed.push_back({0, kv.first, &kv});
  size_t common = keyed.empty() ? 0 : keyed[0].key.size();
  for (size_t n = 0; n < keyed.size(); ++n) {
    // The texts lie apart on the heap: fetch a few ahead while comparing this one.
    if (n + 8 < keyed.size()) __builtin_prefetch(keyed[n + 8].key.data());
    const std::string_view k = keyed[n].key;
    size_t i = 0;
    while (i < common && i < k.size() && k[i] == keyed[0].key[i]) ++i;
    common = i;
  }
  for (Keyed& k : keyed) {
    for (size_t i = 0; i < 8; ++i) {
      const size_t at = common + i;
      k.packed = k.packed << 8 | (at < k.key.size() ? static_cast<uint8_t>(k.key[at]) : 0);
    }
  }
  std::sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    if (a.packed != b.packed) return a.packed < b.packed;
    return a.key < b.key;
  });
  std::vector<Item> out;
  out.reserve(keyed.size());
  for (const Keyed& k : keyed) out.push_back(k.item);
  return out;
}

// The clear JSON text of a save, built in a buffer that is wiped whenever it is released, also
// when it grows. Each record is encoded into a scratch string first (the writer's output type),
// reserved large enough that it rarely moves, and wiped before the next one.
class ClearText {
 public:
  explicit ClearText(size_t hint) {
    text_.reserve(hint);
    scratch_.reserve(kScratch);
  }
  ~ClearText() { WipeMemory(scratch_.data(), scratch_.capacity()); }
  ClearText(const ClearText&) = delete;
  ClearText& operator=(const ClearText&) = delete;

  template <class T>
  void Value(const T& v) {
    json::Writer w(scratch_, json::Mode::kStandard);
    json::JsonCodec<T>::Write(w, v);
    flush();
  }
  // A JSON object of `items` (pointers to key-value pairs, already in key order).
  template <class Items>
  void Object(const Items& items) {
    // One writer for the whole object; what it appends to the scratch string is moved out
    // member by member.
    json::Writer w(scratch_, json::Mode::kStandard);
    w.BeginObject();
    for (const auto* kv : items) {
      w.Key(kv->first);
      json::JsonCodec<std::remove_cvref_t<decltype(kv->second)>>::Write(w, kv->second);
      flush();
    }
    w.EndObject();
    flush();
  }
  ByteView bytes() const { return text_; }

 private:
  static constexpr size_t kScratch = 256 << 10;
  void flush() {
    text_.insert(text_.end(), scratch_.begin(), scratch_.end());
    WipeMemory(scratch_.data(), scratch_.size());
    scratch_.clear();
  }
  SecureBytes text_;
  std::string scratch_;
};

// The entries of an ordered map, as pointers.
template <class Map>
std::vector<const typename Map::value_type*> InOrder(const Map& map) {
  std::vector<const typename Map::value_type*> out;
  out.reserve(map.size());
  for (const auto& kv : map) out.push_back(&kv);
  return out;
}

}  // namespace

std::string temporaryPath(std::string_view path, json::Time t) {
  const auto sec = std::chrono::floor<std::chrono::seconds>(t);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t - sec).count();
  const time_t tt = static_cast<time_t>(sec.time_since_epoch().count());
  struct tm tm {};
  localtime_r(&tt, &tm);
  char stamp[96];
  (void)std::snprintf(stamp, sizeof stamp, "%04d%02d%02d%02d%02d%02d%03d", tm.tm_year + 1900,
                      tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                      static_cast<int>(ms));
  std::string out(path);
  out += "_temp_";
  out += stamp;
  return out;
}

struct FileStorage::Clear {
  SecureBytes buffer;     // the file's bytes, decrypted in place
  std::string_view text;  // the clear JSON inside `buffer`; empty when nothing is stored
};

FileStorage::FileStorage(std::shared_ptr<const symmetric_key::SymKey> key, std::string databaseDir)
    : encryptionKey_(std::move(key)), databaseDir_(std::move(databaseDir)) {
  const std::string_view names[kKinds] = {kCurrentDeviceFile, kContactsFile, kConnectorsFile,
                                          kGroupsFile, kEncryptionSessionsFile};
  for (size_t i = 0; i < kKinds; ++i) files_[i].path = Join(databaseDir_, names[i]);
}

FileStorage::~FileStorage() {
  if (databaseLock_ >= 0) ::close(databaseLock_);
}

void FileStorage::lockAll() {
  for (DataFile& f : files_) f.mu.lock();
}

void FileStorage::unlockAll() {
  for (size_t i = kKinds; i-- > 0;) files_[i].mu.unlock();
}

Result<void> FileStorage::initialize() {
  lockAll();
  struct Unlock {
    FileStorage* s;
    ~Unlock() { s->unlockAll(); }
  } unlock{this};
  if (databaseLock_ >= 0) return ErrorDatabaseAlreadyInitialized.Wrap();
  VOXIL_TRY(MakeDirs(databaseDir_));
  const std::string path = Join(databaseDir_, kLockFile);
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return SysError("open", path, errno).Wrap();
  auto fail = [&](Error e) -> Result<void> {
    ::close(fd);
    return e;
  };
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return fail(ErrorDatabaseLocked.Wrap());
    return fail(SysError("flock", path, errno).Wrap());
  }
  if (::ftruncate(fd, 0) != 0) return fail(SysError("truncate", path, errno).Wrap());
  const std::string pid = std::to_string(::getpid());
  if (auto r = WriteAll(fd, path, AsBytes(pid)); !r.ok()) return fail(r.error().Wrap());
  databaseLock_ = fd;
  return Ok();
}

Result<void> FileStorage::close() {
  lockAll();
  struct Unlock {
    FileStorage* s;
    ~Unlock() { s->unlockAll(); }
  } unlock{this};
  if (databaseLock_ < 0) return SysError("close", Join(databaseDir_, kLockFile), EINVAL).Wrap();
  const int fd = databaseLock_;
  // Linux releases the descriptor (and the lock) whatever close reports, so the database is
  // closed from here on; an error is still reported.
  databaseLock_ = -1;
  if (::close(fd) != 0 && errno != EINTR) {
    return SysError("close", Join(databaseDir_, kLockFile), errno).Wrap();
  }
  return Ok();
}

Result<std::unique_ptr<FileStorage::Clear>> FileStorage::readStorage(DataFile& file) {
  auto clear = std::make_unique<Clear>();
  int fd = ::open(file.path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return clear;
    return SysError("open", file.path, errno).Wrap();
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st;
  if (::fstat(fd, &st) != 0) return SysError("stat", file.path, errno).Wrap();
  // Sized from fstat, then read to the end whatever the size turns out to be.
  clear->buffer.resize(static_cast<size_t>(std::max<off_t>(st.st_size, 0)) + 1);
  size_t got = 0;
  for (;;) {
    if (got == clear->buffer.size()) clear->buffer.resize(clear->buffer.size() * 2);
    ssize_t n = ::read(fd, clear->buffer.data() + got, clear->buffer.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return SysError("read", file.path, errno).Wrap();
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  clear->buffer.resize(got);
  if (got == 0) return clear;
  VOXIL_ASSIGN_OR_RETURN(std::span<uint8_t> text, encryptionKey_->DecryptInPlace(clear->buffer));
  clear->text = AsText(text);
  return clear;
}

Result<void> FileStorage::writeStorage(DataFile& file, ByteView json) {
  Bytes ciphertext(symmetric_key::SymKey::CiphertextLen(json.size()));
  const ByteView pieces[1] = {json};
  VOXIL_TRY(encryptionKey_->EncryptTo(pieces, ciphertext));

  const std::string tmp = temporaryPath(
      file.path,
      std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()));
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return SysError("open", tmp, errno).Wrap();
  Result<void> written = WriteAll(fd, tmp, ciphertext);
  // The content must be on disk before the rename makes it the file's: otherwise a crash
  // could leave an empty file where the previous state was.
  if (written.ok() && ::fsync(fd) != 0) written = SysError("fsync", tmp, errno).Wrap();
  if (::close(fd) != 0 && errno != EINTR && written.ok()) {
    written = SysError("close", tmp, errno).Wrap();
  }
  if (!written.ok()) {
    ::unlink(tmp.c_str());
    return written.error().Wrap();
  }
  if (::rename(tmp.c_str(), file.path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return SysError("rename", tmp, err).Wrap();
  }
  // And the rename itself must reach the disk before the save is reported done.
  VOXIL_TRY(SyncDir(databaseDir_));
  return Ok();
}

template <class Fill>
Result<void> FileStorage::save(DataFile& file, Fill fill) {
  ClearText clear(file.sizeHint + file.sizeHint / 8 + 4096);
  fill(clear);
  file.sizeHint = clear.bytes().size();
  return writeStorage(file, clear.bytes());
}

// ---- reads ----

Result<void> FileStorage::readCurrentDevice(currentDeviceStorage& store) {
  DataFile& file = files_[kCurrentDevice];
  std::lock_guard<std::mutex> l(file.mu);
  if (databaseLock_ < 0) return ErrorDatabaseClosed.Wrap();
  store.set(currentDevice{});
  VOXIL_ASSIGN_OR_RETURN(auto clear, readStorage(file));
  if (clear->text.empty()) return Ok();
  auto d = std::make_shared<currentDevice>();
  VOXIL_ASSIGN_OR_RETURN(json::Document doc, json::Document::Parse(clear->text));
  VOXIL_TRY(json::DecodeValue(doc.root(), *d));
  store.set(std::move(d));
  return Ok();
}

Result<void> FileStorage::readContacts(contactsStorage& store) {
  std::unique_lock<std::shared_mutex> storeLock(store.lock);
  DataFile& file = files_[kContacts];
  std::lock_guard<std::mutex> l(file.mu);
  if (databaseLock_ < 0) return ErrorDatabaseClosed.Wrap();
  store.contacts.clear();
  VOXIL_ASSIGN_OR_RETURN(auto clear, readStorage(file));
  if (clear->text.empty()) return Ok();
  return DecodeInto(clear->text, store.contacts);
}

Result<void> FileStorage::readConnectors(connectorsStorage& store) {
  std::unique_lock<std::shared_mutex> storeLock(store.lock);
  DataFile& file = files_[kConnectors];
  std::lock_guard<std::mutex> l(file.mu);
  if (databaseLock_ < 0) return ErrorDatabaseClosed.Wrap();
  store.connectors.clear();
  VOXIL_ASSIGN_OR_RETURN(auto clear, readStorage(file));
  if (clear->text.empty()) return Ok();
  return DecodeInto(clear->text, store.connectors);
}

Result<void> FileStorage::readGroups(groupsStorage& store) {
  std::unique_lock<std::shared_mutex> storeLock(store.lock);
  DataFile& file = files_[kGroups];
  std::lock_guard<std::mutex> l(file.mu);
  if (databaseLock_ < 0) return ErrorDatabaseClosed.Wrap();
  store.groups.clear();
  VOXIL_ASSIGN_OR_RETURN(auto clear, readStorage(file));
  if (clear->text.empty()) return Ok();
  return DecodeInto(clear->text, store.groups);
}

Result<void> FileStorage::readEncryptionSessions(encryptionSessionCache& cache) {
  std::unique_lock<std::shared_mutex> cacheLock(cache.lock);
  DataFile& file = files_[kEncryptionSessions];
  std::lock_guard<std::mutex> l(file.mu);
  if (databaseLock_ < 0) return ErrorDatabaseClosed.Wrap();
  cache.encryptionSessions.clear();
  VOXIL_ASSIGN_OR_RETURN(auto clear, readStorage(file));
  if (clear->text.empty()) return Ok();
  VOXIL_ASSIGN_OR_RETURN(json::Document doc, json::Document::Parse(clear->text));
  std::map<std::string, encryptionSessionCacheEntry> entries;
  VOXIL_TRY(json::DecodeValue(doc.root(), entries));
  cache.encryptionSessions.reserve(entries.size());
  for (auto& [id, e] : entries) {
    e.restoreKey();  // a damaged entry is kept: its look-up reports the fault
    cache.encryptionSessions.emplace(id, std::move(e));
  }
  return Ok();
}

// ---- writes ----

Result<void> FileStorage::writeCurrentDevice(const currentDeviceStorage& store) {
  // The holder has no lock: the record it refers to is immutable.
  const CurrentDevicePtr d = store.get();
  DataFile& file = files_[kCurrentDevice];
  std::lock_guard<std::mutex> l(file.mu);
  if (databaseLock_ < 0) return ErrorDatabaseClosed.Wrap();
  return save(file, [&](ClearText& out) { out.Value(*d); });
}

Result<void> FileStorage::writeContacts(const contactsStorage& store) {
  std::shared_lock<std::shared_mutex> storeLock(store.lock);
  DataFile& file = files_[kContacts];
  std::lock_guard<std::mutex> l(file.mu);
  if (databaseLock_ < 0) return ErrorDatabaseClosed.Wrap();
  return save(file, [&](ClearText& out) { out.Object(InOrder(store.contacts)); });
}

Result<void> FileStorage::writeConnectors(const connectorsStorage& store) {
  std::shared_lock<std::shared_mutex> storeLock(store.lock);
  DataFile& file = files_[kConnectors];
  std::lock_guard<std::mutex> l(file.mu);
  if (databaseLock_ < 0) return ErrorDatabaseClosed.Wrap();
  return save(file, [&](ClearText& out) { out.Object(InOrder(store.connectors)); });
}

Result<void> FileStorage::writeGroups(const groupsStorage& store) {
  std::shared_lock<std::shared_mutex> storeLock(store.lock);
  DataFile& file = files_[kGroups];
  std::lock_guard<std::mutex> l(file.mu);
  if (databaseLock_ < 0) return ErrorDatabaseClosed.Wrap();
  return save(file, [&](ClearText& out) { out.Object(InOrder(store.groups)); });
}

Result<void> FileStorage::writeEncryptionSessions(const encryptionSessionCache& cache) {
  std::shared_lock<std::shared_mutex> cacheLock(cache.lock);
  DataFile& file = files_[kEncryptionSessions];
  std::lock_guard<std::mutex> l(file.mu);
  if (databaseLock_ < 0) return ErrorDatabaseClosed.Wrap();
  // The entries are kept unordered for look-ups; stored maps are written in key order.
  return save(file, [&](ClearText& out) { out.Object(SortedByKey(cache.encryptionSessions)); });
}

}  // namespace voxil::sdk
