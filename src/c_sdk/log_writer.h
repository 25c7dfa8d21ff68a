// The byte writer through which every instance made by the C interface logs: each buffer it
// is given becomes one entry of the platform log, under the subsystem "VoxilSdk".
#ifndef VOXIL_C_SDK_LOG_WRITER_H_
#define VOXIL_C_SDK_LOG_WRITER_H_

#include <cstddef>
#include <string_view>

#include "c_sdk/platform_log.h"
#include "utils/logger.h"

namespace voxil::c_sdk {

// The process-wide log object, set once by the C layer's start-up and only read afterwards.
// Null before start-up; entries written then are dropped.
extern PlatformLog* logObject;

// The log object of the subsystem "VoxilSdk", category "".
PlatformLog* create_log_object();

// Records `text` (up to its NUL) as one entry of the default type, shown in full, when that
// type is enabled for `log`; otherwise does nothing.
void log_info(PlatformLog* log, const char* text);

struct iosLogWriter {
  // One entry per buffer, neither split at line feeds nor trimmed; a NUL cuts the entry
  // there. Always reports the whole buffer as taken. Safe on any number of threads.
  std::size_t Write(std::string_view buffer) const;
};

// The writer handed to every instance's logger as its `LogWriter`.
Logger::Writer logWriter();

}  // namespace voxil::c_sdk

#endif  // VOXIL_C_SDK_LOG_WRITER_H_
