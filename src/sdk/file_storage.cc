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

}  // namespace

std::string temporaryPath(std::string_view path, json::Time t) {
  const auto sec = std::chrono::floor<std::chrono::seconds>(t);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t - sec).count();
  const time_t tt = static_cast<time_t>(sec.time_since_epoch().count());
  struct tm tm {};
  localtime_r(&tt, &tm);
  char stamp[96];
  std::snprintf(stamp, sizeof stamp, "%04d%02d%02d%02d%02d%02d%03d", tm.tm_year + 1900,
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

Result<void> FileStorage::writeStorage(DataFile& file, std::string_view json) {
  Bytes ciphertext(symmetric_key::SymKey::CiphertextLen(json.size()));
  const ByteView pieces[1] = {AsBytes(json)};
  VOXIL_TRY(encryptionKey_->EncryptTo(pieces, ciphertext));

  const std::string tmp =
      temporaryPath(file.path, std::chrono::time_point_cast<std::chrono::nanoseconds>(
                                   std::chrono::system_clock::now()));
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
  // The clear text holds private keys: reserved large enough that it is rarely moved while it
  // grows, and wiped before it is released.
  std::string json;
  json.reserve(file.sizeHint + file.sizeHint / 4 + 4096);
  fill(json);
  Result<void> r = writeStorage(file, json);
  file.sizeHint = json.size();
  WipeMemory(json.data(), json.capacity());
  return r;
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
  for (auto& [id, e] : entries) cache.encryptionSessions.emplace(id, std::move(e));
  return Ok();
}

// ---- writes ----

Result<void> FileStorage::writeCurrentDevice(const currentDeviceStorage& store) {
  // The holder has no lock: the record it refers to is immutable.
  const CurrentDevicePtr d = store.get();
  DataFile& file = files_[kCurrentDevice];
  std::lock_guard<std::mutex> l(file.mu);
  if (databaseLock_ < 0) return ErrorDatabaseClosed.Wrap();
  return save(file, [&](std::string& out) {
    json::Writer w(out, json::Mode::kStandard);
    json::JsonCodec<currentDevice>::Write(w, *d);
  });
}

Result<void> FileStorage::writeContacts(const contactsStorage& store) {
  std::shared_lock<std::shared_mutex> storeLock(store.lock);
  DataFile& file = files_[kContacts];
  std::lock_guard<std::mutex> l(file.mu);
  if (databaseLock_ < 0) return ErrorDatabaseClosed.Wrap();
  return save(file, [&](std::string& out) {
    json::Writer w(out, json::Mode::kStandard);
    json::JsonCodec<std::map<std::string, ContactPtr>>::Write(w, store.contacts);
  });
}

Result<void> FileStorage::writeConnectors(const connectorsStorage& store) {
  std::shared_lock<std::shared_mutex> storeLock(store.lock);
  DataFile& file = files_[kConnectors];
  std::lock_guard<std::mutex> l(file.mu);
  if (databaseLock_ < 0) return ErrorDatabaseClosed.Wrap();
  return save(file, [&](std::string& out) {
    json::Writer w(out, json::Mode::kStandard);
    json::JsonCodec<std::map<std::string, ConnectorPtr>>::Write(w, store.connectors);
  });
}

Result<void> FileStorage::writeGroups(const groupsStorage& store) {
  std::shared_lock<std::shared_mutex> storeLock(store.lock);
  DataFile& file = files_[kGroups];
  std::lock_guard<std::mutex> l(file.mu);
  if (databaseLock_ < 0) return ErrorDatabaseClosed.Wrap();
  return save(file, [&](std::string& out) {
    json::Writer w(out, json::Mode::kStandard);
    json::JsonCodec<std::map<std::string, GroupPtr>>::Write(w, store.groups);
  });
}

Result<void> FileStorage::writeEncryptionSessions(const encryptionSessionCache& cache) {
  std::shared_lock<std::shared_mutex> cacheLock(cache.lock);
  DataFile& file = files_[kEncryptionSessions];
  std::lock_guard<std::mutex> l(file.mu);
  if (databaseLock_ < 0) return ErrorDatabaseClosed.Wrap();
  return save(file, [&](std::string& out) {
    // The entries are kept unordered for look-ups; stored maps are written in key order.
    using Item = const encryptionSessionCache::Entries::value_type*;
    std::vector<Item> items;
    items.reserve(cache.encryptionSessions.size());
    for (const auto& kv : cache.encryptionSessions) items.push_back(&kv);
    std::sort(items.begin(), items.end(), [](Item a, Item b) { return a->first < b->first; });
    json::Writer w(out, json::Mode::kStandard);
    w.BeginObject();
    for (Item it : items) {
      w.Key(it->first);
      json::JsonCodec<encryptionSessionCacheEntry>::Write(w, it->second);
    }
    w.EndObject();
  });
}

}  // namespace voxil::sdk
