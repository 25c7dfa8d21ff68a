#include "sdk/file_storage.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <map>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "sdk/errors.h"
#include "utils/json.h"
#include "utils/json_scan.h"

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

Result<void> SyncDir(const std::string& dir, int (*sync)(int)) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return SysError("open", dir, errno).Wrap();
  int rc = sync(fd);
  int err = errno;
  ::close(fd);
  if (rc != 0) return SysError("fsync", dir, err).Wrap();
  return Ok();
}

constexpr std::string_view kDataFiles[] = {kCurrentDeviceFile, kContactsFile, kConnectorsFile,
                                           kGroupsFile, kEncryptionSessionsFile};

Error NotRegularFile(const std::string& path) {
  return Error::Plain("open " + path + ": not a regular file");
}

// Opens what stands at `path` in the folder without trusting it: never through a symbolic link
// (the name must not lead to another file, nor to /dev/zero), never waiting (a FIFO without a
// writer or reader), closed on exec; then refuses anything but a regular file. `st` gets its
// status. A missing file (without O_CREAT) gives -1 rather than an error.
Result<int> OpenRegular(const std::string& path, int flags, struct stat& st) {
  int fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) {
    const int err = errno;
    if (err == ENOENT && (flags & O_CREAT) == 0) return -1;
    // O_NOFOLLOW reports a link as ELOOP; opened for writing, a FIFO without a reader gives
    // ENXIO and a directory EISDIR.
    if (err == ELOOP || err == ENXIO || err == EISDIR) return NotRegularFile(path).Wrap();
    return SysError("open", path, err).Wrap();
  }
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return SysError("stat", path, err).Wrap();
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return NotRegularFile(path).Wrap();
  }
  return fd;
}

// The lock file shares its content with another name: truncating it and writing the process id
// would overwrite a file that is not the database's, and locking it would lock that file.
Error HardLink(const std::string& path, nlink_t links) {
  return Error::Plain("open " + path + ": a hard link (one file under " + std::to_string(links) +
                      " names)");
}

json::Time SystemNow() {
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

Error TooLarge(const std::string& path) {
  return Error::Plain("read " + path + ": larger than the " +
                      std::to_string(kMaxStoredFileSize >> 30) + " GiB a stored file may hold");
}

// Whether `name` is one that a save of a data file gives its temporary file:
// "<data file>_temp_" and 17 digits.
bool IsTemporaryName(std::string_view name) {
  constexpr std::string_view kTemp = "_temp_";
  constexpr size_t kStampDigits = 17;
  for (std::string_view file : kDataFiles) {
    if (name.size() != file.size() + kTemp.size() + kStampDigits) continue;
    if (!name.starts_with(file) || name.substr(file.size(), kTemp.size()) != kTemp) continue;
    const std::string_view stamp = name.substr(file.size() + kTemp.size());
    return std::all_of(stamp.begin(), stamp.end(), [](char c) { return c >= '0' && c <= '9'; });
  }
  return false;
}

// Removes the temporary files that killed saves left in `dir`: regular files under a name of
// IsTemporaryName, nothing else. A link is never followed (unlinkat removes the name itself,
// and a link is not a regular file to fstatat without following). Called with the lock held,
// so no save of another holder is under way. Best effort: what cannot be listed or removed
// stays, as harmless as before.
void RemoveLeftoverTemporaries(const std::string& dir) {
  const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return;
  DIR* listing = ::fdopendir(dfd);
  if (listing == nullptr) {
    ::close(dfd);
    return;
  }
  std::vector<std::string> found;
  // NOLINTNEXTLINE(concurrency-mt-unsafe): the stream is this call's own
  while (const dirent* e = ::readdir(listing)) {
    if (IsTemporaryName(e->d_name)) found.emplace_back(e->d_name);
  }
  for (const std::string& name : found) {
    struct stat st;
    if (::fstatat(dfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISREG(st.st_mode)) (void)::unlinkat(dfd, name.c_str(), 0);
  }
  ::closedir(listing);  // closes dfd too
}

// The files are the library's own writing, read back after their MAC was checked: a cache of
// hundreds of thousands of sessions must still open, so they have no value budget.
Result<json::Document> ParseOwnFile(std::string_view text) {
  return json::Document::Parse(text, json::kNoValueBudget);
}

// The map stores read and write their records through these.
template <class Map>
Result<void> DecodeInto(std::string_view text, Map& map) {
  VOXIL_ASSIGN_OR_RETURN(json::Document doc, ParseOwnFile(text));
  VOXIL_TRY(json::DecodeValue(doc.root(), map));
  // A null record reads as nothing stored under its key.
  std::erase_if(map, [](const auto& kv) { return kv.second == nullptr; });
  return Ok();
}

// The clear JSON text of a save, built in a buffer that is wiped whenever it is released, also
// when it grows. Records go through the generic writer into a scratch string (the writer's
// output type), reserved large enough that it rarely moves, and wiped before the next one; the
// session cache, by far the largest store, is written straight into the buffer.
using SessionItem = const encryptionSessionCache::Entries::value_type*;

// A session cache of this many entries or more is saved in parts, written by a few threads
// while the parts done are encrypted.
constexpr size_t kPartedFrom = 2048;
constexpr size_t kSaveParts = 32;
constexpr unsigned kSaveHelpers = 7;

// Where a file's first save cuts its parts: at even steps of the ids' first two hex digits
// ("08", "10", ... "f8"), even for random (UUID) ids.
std::vector<std::string> HexCuts() {
  std::vector<std::string> cuts;
  for (size_t k = 1; k < kSaveParts; ++k) {
    const size_t at = k * 256 / kSaveParts;
    static constexpr char kHex[] = "0123456789abcdef";
    cuts.push_back({kHex[at / 16], kHex[at % 16]});
  }
  return cuts;
}

class ClearText {
 public:
  explicit ClearText(size_t hint) : cap_(hint), data_(new uint8_t[hint]) {}
  ~ClearText() {
    WipeMemory(data_.get(), size_);
    WipeMemory(scratch_.data(), scratch_.capacity());
  }
  ClearText(const ClearText&) = delete;
  ClearText& operator=(const ClearText&) = delete;

  template <class T>
  void Value(const T& v) {
    json::Writer w(scratch(), json::Mode::kStandard);
    json::JsonCodec<T>::Write(w, v);
    flush();
  }
  // A JSON object of `items` (pointers to key-value pairs, already in key order).
  template <class Items>
  void Object(const Items& items) {
    // One writer for the whole object; what it appends to the scratch string is moved out
    // member by member.
    json::Writer w(scratch(), json::Mode::kStandard);
    w.BeginObject();
    for (const auto* kv : items) {
      w.Key(kv->first);
      json::JsonCodec<std::remove_cvref_t<decltype(kv->second)>>::Write(w, kv->second);
      flush();
    }
    w.EndObject();
    flush();
  }
  // Session cache entries (in id order) as members of a JSON object, as the generic codec
  // writes them, separated by commas, without the braces.
  void SessionEntries(std::span<const SessionItem> items);

  ByteView bytes() const { return {data_.get(), size_}; }

 private:
  static constexpr size_t kScratch = 256 << 10;
  std::string& scratch() {
    if (scratch_.capacity() < kScratch) scratch_.reserve(kScratch);
    return scratch_;
  }
  // Room for `n` more bytes at end().
  void room(size_t n) {
    if (cap_ - size_ >= n) return;
    const size_t cap = std::max(cap_ * 2, size_ + n);
    std::unique_ptr<uint8_t[]> grown(new uint8_t[cap]);
    if (size_ != 0) std::memcpy(grown.get(), data_.get(), size_);
    WipeMemory(data_.get(), size_);
    data_ = std::move(grown);
    cap_ = cap;
  }
  void append(std::string_view s) {
    if (s.empty()) return;
    room(s.size());
    std::memcpy(data_.get() + size_, s.data(), s.size());
    size_ += s.size();
  }
  void append(char c) {
    room(1);
    data_[size_++] = static_cast<uint8_t>(c);
  }
  // `s` as a JSON string. Text that needs no escape (ids, base64 keys) is copied as it is.
  void quoted(std::string_view s) {
    if (json::internal::FindSpecial<true>(s.data(), s.data() + s.size()) == s.data() + s.size()) {
      room(s.size() + 2);
      uint8_t* p = data_.get() + size_;
      *p = '"';
      if (!s.empty()) std::memcpy(p + 1, s.data(), s.size());
      p[s.size() + 1] = '"';
      size_ += s.size() + 2;
      return;
    }
    json::AppendQuoted(scratch(), s, json::Mode::kStandard);
    flush();
  }
  void flush() {
    append(scratch_);
    WipeMemory(scratch_.data(), scratch_.size());
    scratch_.clear();
  }

  size_t size_ = 0;
  size_t cap_;
  std::unique_ptr<uint8_t[]> data_;
  std::string scratch_;
};

void ClearText::SessionEntries(std::span<const SessionItem> items) {
  using Entry = encryptionSessionCacheEntry;
  constexpr auto& fields = Entry::kJsonFields;
  // The members in the order the record declares them, none left out when empty: the bytes
  // must be those of the generic codec.
  static_assert(std::tuple_size_v<std::remove_cvref_t<decltype(fields)>> == 3);
  static_assert(std::get<0>(fields).member == &Entry::B64SerializedSymKey &&
                std::get<1>(fields).member == &Entry::SerializationDate &&
                std::get<2>(fields).member == &Entry::AccessViaGroup);
  static_assert(std::get<0>(fields).flags == 0 && std::get<1>(fields).flags == 0 &&
                std::get<2>(fields).flags == 0);
  // ':{"key0":' ',"key1":' ',"key2":'
  static const std::array<std::string, 3> kBefore = [&] {
    std::array<std::string, 3> out;
    const std::string_view keys[3] = {std::get<0>(fields).key, std::get<1>(fields).key,
                                      std::get<2>(fields).key};
    for (size_t i = 0; i < 3; ++i) {
      out[i] = i == 0 ? ":{" : ",";
      json::AppendQuoted(out[i], keys[i], json::Mode::kStandard);
      out[i] += ':';
    }
    return out;
  }();

  // Each entry's texts lie anywhere on the heap: those of the entry a few places ahead are
  // fetched while this one is written, so that the cache misses overlap instead of following
  // one another.
  constexpr size_t kAhead = 8;
  for (size_t n = 0; n < items.size(); ++n) {
    if (n + kAhead < items.size()) {
      const auto& [nextId, next] = *items[n + kAhead];
      __builtin_prefetch(nextId.data());
      __builtin_prefetch(next.B64SerializedSymKey.data());
      __builtin_prefetch(next.B64SerializedSymKey.data() + 64);
    }
    const auto& [id, e] = *items[n];
    if (n != 0) append(',');
    quoted(id);
    append(kBefore[0]);
    quoted(e.B64SerializedSymKey);
    append(kBefore[1]);
    std::array<char, json::kMaxTimeText + 2> date;
    date[0] = '"';
    const size_t len =
        json::FormatTimeTo(e.SerializationDate, std::span(date).subspan<1, json::kMaxTimeText>());
    date[len + 1] = '"';
    append(std::string_view(date.data(), len + 2));
    append(kBefore[2]);
    quoted(e.AccessViaGroup);
    append('}');
  }
}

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
  static_assert(std::size(kDataFiles) == kKinds);
  for (size_t i = 0; i < kKinds; ++i) files_[i].path = Join(databaseDir_, kDataFiles[i]);
  closeLockFile_ = ::close;
  syncDirectory_ = ::fsync;
  now_ = SystemNow;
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

void FileStorage::useLogger(const Logger& logger) {
  lockAll();
  if (databaseLock_ < 0) logger_ = logger.With("component", "FileStorage");
  unlockAll();
}

void FileStorage::warn(std::string_view message, const Error& error) const {
  if (logger_) logger_->Log(LogLevel::kWarn, message, {{"error", error.Text()}});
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
  // Not through a link either: the truncation below must never reach another file. Opened
  // without O_TRUNC, so that a file found there is changed only once it is known to be ours.
  struct stat st;
  VOXIL_ASSIGN_OR_RETURN(const int fd, OpenRegular(path, O_WRONLY | O_CREAT, st));
  auto fail = [&](Error e) -> Result<void> {
    ::close(fd);
    return e;
  };
  // Told by the open descriptor, so that the name cannot be swapped after the test. Before the
  // lock too: a refused file is left unlocked as well as untouched.
  if (st.st_nlink > 1) return fail(HardLink(path, st.st_nlink).Wrap());
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return fail(ErrorDatabaseLocked.Wrap());
    return fail(SysError("flock", path, errno).Wrap());
  }
  if (::ftruncate(fd, 0) != 0) return fail(SysError("truncate", path, errno).Wrap());
  const std::string pid = std::to_string(::getpid());
  if (auto r = WriteAll(fd, path, AsBytes(pid)); !r.ok()) return fail(r.error().Wrap());
  databaseLock_ = fd;
  RemoveLeftoverTemporaries(databaseDir_);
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
  databaseLock_ = -1;
  // Linux releases the descriptor, and with it the lock, whatever close reports: the database
  // is closed. Reporting a failure would leave the instance open over a database that refuses
  // every save, with no way to close it.
  if (closeLockFile_(fd) != 0) {
    const int err = errno;
    if (err != EINTR) {
      warn("Closing the database's lock file failed; it is released all the same",
           SysError("close", Join(databaseDir_, kLockFile), err));
    }
  }
  return Ok();
}

Result<std::unique_ptr<FileStorage::Clear>> FileStorage::readStorage(DataFile& file) {
  auto clear = std::make_unique<Clear>();
  struct stat st;
  VOXIL_ASSIGN_OR_RETURN(const int fd, OpenRegular(file.path, O_RDONLY, st));
  if (fd < 0) return clear;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  // Refused before a byte is read: a sparse file claims any size for free.
  if (static_cast<uintmax_t>(st.st_size) > kMaxStoredFileSize) return TooLarge(file.path).Wrap();
  // Sized from fstat, then read to the end whatever the size turns out to be, within the bound.
  clear->buffer.resize(static_cast<size_t>(std::max<off_t>(st.st_size, 0)) + 1);
  size_t got = 0;
  for (;;) {
    if (got == clear->buffer.size()) {
      if (got > kMaxStoredFileSize) return TooLarge(file.path).Wrap();
      clear->buffer.resize(std::min(got * 2, kMaxStoredFileSize + 1));
    }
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

Result<void> FileStorage::writeStorage(DataFile& file, std::span<const ByteView> json) {
  size_t clearSize = 0;
  for (ByteView piece : json) clearSize += piece.size();
  Bytes ciphertext(symmetric_key::SymKey::CiphertextLen(clearSize));
  VOXIL_TRY(encryptionKey_->EncryptTo(json, ciphertext));
  return writeCiphertext(file, ciphertext);
}

Result<void> FileStorage::writeCiphertext(DataFile& file, ByteView ciphertext) {
  const std::string tmp = temporaryPath(file.path, now_());
  // The temporary file is always one this save creates: whatever stands under its name (a
  // leftover the open did not remove, or anything planted there since) is never opened, so
  // neither a hard link nor a symbolic one can carry the content to another file, nor a FIFO
  // make the save wait. The name itself is removed first (never what a link leads to); one that
  // cannot be removed, or that is taken again before the create, fails the save.
  if (::unlink(tmp.c_str()) != 0 && errno != ENOENT) return SysError("remove", tmp, errno).Wrap();
  struct stat st;
  VOXIL_ASSIGN_OR_RETURN(const int fd, OpenRegular(tmp, O_WRONLY | O_CREAT | O_EXCL, st));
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
  // The rename is flushed too, so that a power cut now keeps the new content. If that flush
  // fails the new content is already the file's, and a caller that took the save as failed
  // would undo in memory what the file holds: the save is done, the fault only logged.
  if (Result<void> synced = SyncDir(databaseDir_, syncDirectory_); !synced.ok()) {
    warn("Flushing the database folder after a save failed; the file holds the new content",
         synced.error());
  }
  return Ok();
}

template <class Fill>
Result<void> FileStorage::save(DataFile& file, Fill fill) {
  ClearText clear(file.sizeHint + file.sizeHint / 8 + 4096);
  fill(clear);
  file.sizeHint = clear.bytes().size();
  const ByteView pieces[1] = {clear.bytes()};
  return writeStorage(file, pieces);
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
  VOXIL_ASSIGN_OR_RETURN(json::Document doc, ParseOwnFile(clear->text));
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
  VOXIL_ASSIGN_OR_RETURN(json::Document doc, ParseOwnFile(clear->text));
  std::map<std::string, encryptionSessionCacheEntry> entries;
  VOXIL_TRY(json::DecodeValue(doc.root(), entries));
  for (auto& [id, e] : entries) {
    e.restoreKey();  // a damaged entry is kept: its look-up reports the fault
    cache.encryptionSessions.emplace_hint(cache.encryptionSessions.end(), id, std::move(e));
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
  // The cache keeps its entries in id order, the order stored maps are written in. A large
  // cache is written in parts: a part is the run of entries between two cut ids. Helper
  // threads write the parts in order (a walk of the map's nodes costs a cache miss per entry,
  // so the walks run side by side too) while this thread encrypts each part as soon as it and
  // those before it are done, and writes parts itself while it waits: the encryption, which
  // cannot be shared, starts almost at once. The bytes are those a single pass writes. The cuts
  // are where the last save's parts would have been even.
  const encryptionSessionCache::Entries& entries = cache.encryptionSessions;
  const size_t parts = entries.size() >= kPartedFrom ? kSaveParts : 1;
  if (file.cuts.size() != kSaveParts - 1) file.cuts = HexCuts();
  std::vector<encryptionSessionCache::Entries::const_iterator> bounds{entries.begin()};
  for (size_t i = 0; i + 1 < parts; ++i) bounds.push_back(entries.lower_bound(file.cuts[i]));
  bounds.push_back(entries.end());

  struct Part {
    std::vector<SessionItem> items;
    std::unique_ptr<ClearText> text;
    std::exception_ptr thrown;  // memory running out in the thread that wrote it
    std::atomic<bool> done{false};
  };
  std::vector<Part> texts(parts);
  const size_t hint = (file.sizeHint + file.sizeHint / 8) / parts + 4096;
  for (Part& part : texts) part.text = std::make_unique<ClearText>(hint);
  std::atomic<size_t> nextPart{0};
  std::atomic<uint32_t> partsDone{0};
  // Writes the next part nobody has taken; false when none is left.
  auto writeNext = [&]() -> bool {
    const size_t i = nextPart.fetch_add(1);
    if (i >= parts) return false;
    Part& part = texts[i];
    try {
      for (auto it = bounds[i]; it != bounds[i + 1]; ++it) part.items.push_back(&*it);
      part.text->SessionEntries(part.items);
    } catch (...) {
      part.thrown = std::current_exception();
    }
    part.done.store(true, std::memory_order_release);
    partsDone.fetch_add(1, std::memory_order_release);
    partsDone.notify_all();
    return true;
  };

  Bytes ciphertext;
  ciphertext.reserve(symmetric_key::SymKey::CiphertextLen(file.sizeHint + file.sizeHint / 8));
  size_t clearSize = 0;
  {
    std::vector<std::jthread> helpers;  // joined when the block ends, after their last part
    for (unsigned t = 0; t < std::min<size_t>(kSaveHelpers, parts - 1); ++t) {
      try {
        helpers.emplace_back([&] {
          while (writeNext()) {
          }
        });
      } catch (const std::exception&) {
        break;  // no more threads to be had: those started and this one write the parts
      }
    }
    VOXIL_ASSIGN_OR_RETURN(symmetric_key::SymKey::Sealer sealer, encryptionKey_->Seal(ciphertext));
    static constexpr uint8_t kOpen[] = {'{'}, kComma[] = {','}, kClose[] = {'}'};
    VOXIL_TRY(sealer.Add(kOpen));
    for (Part& part : texts) {
      for (;;) {
        const uint32_t seen = partsDone.load(std::memory_order_acquire);
        if (part.done.load(std::memory_order_acquire)) break;
        if (!writeNext()) partsDone.wait(seen, std::memory_order_acquire);
      }
      if (part.thrown) std::rethrow_exception(part.thrown);
      // "{" part "," part ... "}", the empty parts left out.
      const ByteView text = part.text->bytes();
      if (text.empty()) continue;
      if (clearSize > 0) VOXIL_TRY(sealer.Add(kComma));
      VOXIL_TRY(sealer.Add(text));
      clearSize += text.size();
      part.text.reset();  // wiped as soon as it is sealed
    }
    VOXIL_TRY(sealer.Add(kClose));
    VOXIL_TRY(sealer.Finish());
  }
  if (parts > 1) {
    // The ids at the even cut positions, for the next save.
    size_t part = 0, before = 0;
    for (size_t k = 1; k < parts; ++k) {
      const size_t at = k * entries.size() / parts;
      while (at - before >= texts[part].items.size()) before += texts[part++].items.size();
      file.cuts[k - 1] = texts[part].items[at - before]->first;
    }
  }
  file.sizeHint = clearSize;
  return writeCiphertext(file, ciphertext);
}

}  // namespace voxil::sdk
