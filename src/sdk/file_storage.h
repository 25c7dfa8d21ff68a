// The persistent database: one file per stored kind in a directory, each the symmetric
// ciphertext of the kind's JSON text under the database key, plus a "lock" file that an open
// database holds an exclusive lock on.
//
//   current_device_storage      the current device record
//   contacts_storage            contact id -> contact
//   connectors_storage          connector index key -> connector
//   groups_storage              group id -> group
//   encryption_session_storage  session id -> cache entry
//   lock                        the holder's process id in decimal, no line end
//
// A missing or empty data file means nothing of that kind is stored. A file is never written
// in place: the whole new content goes to "<file>_temp_<17-digit local time stamp>" (mode
// 0600), which is flushed to disk and renamed over the file, and the directory is flushed
// after the rename; so a crash at any moment leaves the previous or the new content, never
// an empty or partial file. The temporary files a killed save leaves behind are removed when
// the database is next opened.
//
// Nothing found in the folder is trusted: every file (data, temporary or lock) is opened only
// as a regular file, never through a symbolic link and never waiting on a FIFO, and a data file
// is read only up to kMaxStoredFileSize bytes; anything else is an error at once. Nothing is
// ever written through a name that may be another file's too: the lock file is refused when it
// has more than one link, and a temporary file is always created anew, never opened.
//
// The lock is a flock on a descriptor of its own (closed on exec), so it belongs to this
// object: a second FileStorage over the same directory is refused, in this process as in any
// other, until the first is closed.
#ifndef VOXIL_SDK_FILE_STORAGE_H_
#define VOXIL_SDK_FILE_STORAGE_H_

#include <array>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sdk/database.h"
#include "symmetric_key/sym_key.h"
#include "utils/json_time.h"
#include "utils/logger.h"

namespace voxil::sdk {

inline constexpr std::string_view kCurrentDeviceFile = "current_device_storage";
inline constexpr std::string_view kContactsFile = "contacts_storage";
inline constexpr std::string_view kConnectorsFile = "connectors_storage";
inline constexpr std::string_view kGroupsFile = "groups_storage";
inline constexpr std::string_view kEncryptionSessionsFile = "encryption_session_storage";
inline constexpr std::string_view kLockFile = "lock";

// The largest stored file read: far above any real store, low enough that a damaged or hostile
// file cannot make a read eat the memory.
inline constexpr size_t kMaxStoredFileSize = size_t{1} << 30;

// "<path>_temp_" and the local time of `t` as YYYYMMDDhhmmssmmm (milliseconds truncated).
std::string temporaryPath(std::string_view path, json::Time t);

// Thread safety: every operation may be called from any thread.
//
// Locks: a read or write takes the store's lock, then the file's mutex; initialize and close
// take the five file mutexes in the order current device, contacts, connectors, groups,
// encryption sessions. The open state is written only under all five mutexes and tested
// under the file's own, so no file is touched once close has released the lock file.
class FileStorage final : public Database {
 public:
  // `key` must not be null.
  FileStorage(std::shared_ptr<const symmetric_key::SymKey> key, std::string databaseDir);
  // Releases the lock file when still open.
  ~FileStorage() override;
  FileStorage(const FileStorage&) = delete;
  FileStorage& operator=(const FileStorage&) = delete;

  // Fails with the platform's invalid-argument error when not open. A failure of the lock
  // file's close is logged at warn and the database counts as closed: the descriptor, and with
  // it the lock, is released whatever close reports.
  Result<void> close() override;
  // Creates the directory (and each missing parent, mode 0700) and takes the lock file:
  // ErrorDatabaseAlreadyInitialized while open, ErrorDatabaseLocked when another holder has
  // it, an error when "lock" is not a regular file or is a hard link. Then removes the temporary
  // files that killed saves left. On failure nothing stays open.
  Result<void> initialize() override;
  // Where faults the database works around (a close or a directory flush that failed after
  // the work was done) are reported at warn. Ignored while open: the instance that opened the
  // database keeps its own. Without a logger they are not reported.
  void useLogger(const Logger& logger) override;

  // All fail with ErrorDatabaseClosed unless open. A failed read leaves the store empty or
  // partly filled; a failed write leaves the stored file as it was.
  Result<void> readConnectors(connectorsStorage& store) override;
  Result<void> readContacts(contactsStorage& store) override;
  Result<void> readCurrentDevice(currentDeviceStorage& store) override;
  Result<void> readEncryptionSessions(encryptionSessionCache& cache) override;
  Result<void> readGroups(groupsStorage& store) override;
  Result<void> writeConnectors(const connectorsStorage& store) override;
  Result<void> writeContacts(const contactsStorage& store) override;
  Result<void> writeCurrentDevice(const currentDeviceStorage& store) override;
  Result<void> writeEncryptionSessions(const encryptionSessionCache& cache) override;
  Result<void> writeGroups(const groupsStorage& store) override;

  const std::string& DatabaseDir() const { return databaseDir_; }

 private:
  enum Kind : size_t {
    kCurrentDevice,
    kContacts,
    kConnectors,
    kGroups,
    kEncryptionSessions,
    kKinds
  };
  struct DataFile {
    std::mutex mu;
    std::string path;
    size_t sizeHint = 0;  // the clear size of the last save, under `mu`
    // The session store only: the ids its next save is cut at into parts, under `mu`.
    std::vector<std::string> cuts;
  };

  // The clear JSON text of the kind's file (empty when nothing is stored), in a buffer that
  // is wiped when released. Called under the file's mutex, after the open test.
  struct Clear;
  Result<std::unique_ptr<Clear>> readStorage(DataFile& file);
  // Encrypts the concatenation of `json` (the pieces of one JSON text, read in place) and
  // replaces the file with it. Called under the file's mutex.
  Result<void> writeStorage(DataFile& file, std::span<const ByteView> json);
  // Replaces the file with `ciphertext`. Called under the file's mutex.
  Result<void> writeCiphertext(DataFile& file, ByteView ciphertext);
  // Makes `fill` write the clear JSON into a wiped buffer it is given, then saves it.
  template <class Fill>
  Result<void> save(DataFile& file, Fill fill);

  void lockAll();
  void unlockAll();
  // Called under a file's mutex while open, or under all five.
  void warn(std::string_view message, const Error& error) const;

  friend class FileStorageTestPeer;

  const std::shared_ptr<const symmetric_key::SymKey> encryptionKey_;
  const std::string databaseDir_;
  std::array<DataFile, kKinds> files_;
  int databaseLock_ = -1;  // the lock file; written under all five file mutexes
  // Written under all five file mutexes while closed, so read safely by any open operation.
  std::optional<Logger> logger_;
  // The two system calls whose failures a healthy file system never shows, replaced by tests.
  int (*closeLockFile_)(int);
  int (*syncDirectory_)(int);
  // The clock that stamps temporary names, fixed by tests that need to know the next name.
  json::Time (*now_)();
};

}  // namespace voxil::sdk

#endif  // VOXIL_SDK_FILE_STORAGE_H_
