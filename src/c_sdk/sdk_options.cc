/*
 * Builds the library's initialize options from the C record: the database choice is made first,
 * and a failure there ends the call before any other field is read. A file choice gives file
 * storage built from its key and directory; no choice gives memory storage.
 */
#include "c_sdk/sdk_options.h"

#include <memory>
#include <optional>

#include "c_sdk/convert.h"
#include "c_sdk/log_writer.h"
#include "c_sdk/options.h"
#include "sdk/file_storage.h"
#include "sdk/memory_storage.h"

namespace voxil::c_sdk {

Result<sdk::InitializeOptions> toInitializeOptions(const VoxilInitializeOptions& options) {
  VOXIL_ASSIGN_OR_RETURN(std::optional<FileDatabaseChoice> files,
                         chooseDatabase(options.DbPath, options.DatabaseEncryptionKeyB64));
  sdk::InitializeOptions out;
  out.ApiURL = TextIn(options.ApiURL);
  out.AppId = TextIn(options.AppId);
  out.InstanceName = TextIn(options.InstanceName);
  if (files) {
    out.Database =
        std::make_shared<sdk::FileStorage>(std::move(files->EncryptionKey), files->DatabaseDir);
  } else {
    out.Database = std::make_shared<sdk::MemoryStorage>();
  }
  out.KeySize = options.KeySize;
  out.EncryptionSessionCacheTTL = DurationFromMillis(options.EncryptionSessionCacheTTL);
  // Always zero here, whatever the C record holds.
  out.EncryptionSessionCacheCleanupInterval = sdk::Duration::zero();
  out.LogLevel = options.LogLevel;
  out.LogNoColor = FlagIn(options.LogNoColor);
  out.LogWriter = logWriter();
  return out;
}

}  // namespace voxil::c_sdk
