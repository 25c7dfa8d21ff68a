// The platform log service: where the lines of every instance made through the C interface
// end up, one entry per line. Phones have a system log service with log objects, per-type
// enablement and public/private arguments; this machine has none, so this is our own small
// service with the same shape, backed by syslog(3).
//
// A log object names a subsystem and a category. An entry is recorded whole, as one syslog
// message "<subsystem>: <text>" at LOG_NOTICE (the default type's severity); nothing in the
// text is redacted, as the entries carry only what the instance's logger writes (never a
// secret). A test may install a sink that receives the entries instead.
#ifndef VOXIL_C_SDK_PLATFORM_LOG_H_
#define VOXIL_C_SDK_PLATFORM_LOG_H_

#include <string>
#include <string_view>

namespace voxil::c_sdk {

// A log object: created once, never freed, read by any thread.
struct PlatformLog {
  std::string subsystem;
  std::string category;
};

enum class PlatformLogType { kDefault };

// Where entries go when a sink is installed. Called from any thread at once.
class PlatformLogSink {
 public:
  virtual ~PlatformLogSink() = default;
  virtual bool TypeEnabled(const PlatformLog& log, PlatformLogType type) = 0;
  virtual void Record(const PlatformLog& log, PlatformLogType type, std::string_view text) = 0;
};

// Installs `sink` (nullptr: back to syslog); returns the sink it replaces. The caller keeps
// ownership and must keep the sink alive until it is replaced.
PlatformLogSink* SetPlatformLogSink(PlatformLogSink* sink);

// A new log object; never fails.
PlatformLog* PlatformLogCreate(std::string_view subsystem, std::string_view category);

// Whether entries of `type` are recorded for `log` (false for a null object).
bool PlatformLogTypeEnabled(const PlatformLog* log, PlatformLogType type);

// Records one entry holding `text` up to its NUL. Reports nothing: whatever becomes of the
// entry, the caller goes on.
void PlatformLogRecord(const PlatformLog* log, PlatformLogType type, const char* text);

}  // namespace voxil::c_sdk

#endif  // VOXIL_C_SDK_PLATFORM_LOG_H_
