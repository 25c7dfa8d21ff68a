#include "c_sdk/platform_log.h"

#include <syslog.h>

#include <atomic>

namespace voxil::c_sdk {
namespace {

std::atomic<PlatformLogSink*> installedSink{nullptr};

}  // namespace

PlatformLogSink* SetPlatformLogSink(PlatformLogSink* sink) {
  return installedSink.exchange(sink, std::memory_order_acq_rel);
}

PlatformLog* PlatformLogCreate(std::string_view subsystem, std::string_view category) {
  // Lives for the whole process, like the platform's own log objects.
  return new PlatformLog{std::string(subsystem), std::string(category)};
}

bool PlatformLogTypeEnabled(const PlatformLog* log, PlatformLogType type) {
  if (log == nullptr) return false;
  if (PlatformLogSink* sink = installedSink.load(std::memory_order_acquire)) {
    return sink->TypeEnabled(*log, type);
  }
  return true;
}

void PlatformLogRecord(const PlatformLog* log, PlatformLogType type, const char* text) {
  if (log == nullptr || text == nullptr) return;
  if (PlatformLogSink* sink = installedSink.load(std::memory_order_acquire)) {
    sink->Record(*log, type, text);
    return;
  }
  // No openlog(): the application's own syslog identity stays as it set it; the subsystem
  // tells our entries apart. "%s" keeps the text whole, whatever it holds.
  syslog(LOG_USER | LOG_NOTICE, "%s: %s", log->subsystem.c_str(), text);
}

}  // namespace voxil::c_sdk
