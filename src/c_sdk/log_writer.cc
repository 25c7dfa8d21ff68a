#include "c_sdk/log_writer.h"

#include <cstdlib>
#include <cstring>
#include <memory>

namespace voxil::c_sdk {

PlatformLog* logObject = nullptr;

PlatformLog* create_log_object() { return PlatformLogCreate("VoxilSdk", ""); }

void log_info(PlatformLog* log, const char* text) {
  if (PlatformLogTypeEnabled(log, PlatformLogType::kDefault)) {
    PlatformLogRecord(log, PlatformLogType::kDefault, text);
  }
}

std::size_t iosLogWriter::Write(std::string_view buffer) const {
  // A C copy, as every text that crosses into C code: the entry ends at the first NUL.
  std::unique_ptr<char, decltype(&std::free)> text(
      static_cast<char*>(std::malloc(buffer.size() + 1)), &std::free);
  if (text != nullptr) {
    if (!buffer.empty()) std::memcpy(text.get(), buffer.data(), buffer.size());
    text.get()[buffer.size()] = '\0';
    log_info(logObject, text.get());
  }
  return buffer.size();
}

Logger::Writer logWriter() {
  return [](std::string_view line) { (void)iosLogWriter{}.Write(line); };
}

}  // namespace voxil::c_sdk
