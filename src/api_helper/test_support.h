// Helpers shared by the request helper's tests.
#ifndef VOXIL_API_HELPER_TEST_SUPPORT_H_
#define VOXIL_API_HELPER_TEST_SUPPORT_H_

#include <stdlib.h>

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "api_helper/http_client.h"
#include "utils/logger.h"
#include "utils/scoped_test_setting.h"

namespace voxil::api_helper {

inline constexpr const char* kProxyVariables[] = {"HTTP_PROXY",  "http_proxy", "HTTPS_PROXY",
                                                  "https_proxy", "NO_PROXY",   "no_proxy"};

// Clears the proxy variables for one test (the machine's own settings must not steer the
// requests to the local stand-in) and puts them back afterwards.
class ScopedProxyEnv {
 public:
  ScopedProxyEnv() {
    for (const char* name : kProxyVariables) {
      if (const char* v = getenv(name)) saved_[name] = v;
      unsetenv(name);
    }
  }
  ~ScopedProxyEnv() {
    for (const char* name : kProxyVariables) unsetenv(name);
    for (const auto& [name, value] : saved_) setenv(name.c_str(), value.c_str(), 1);
  }
  void Set(const char* name, const std::string& value) { setenv(name, value.c_str(), 1); }

 private:
  std::map<std::string, std::string> saved_;
};

// Lowers the request helper's stall limit while it lives, so that no test waits a minute.
using ScopedStallLimit =
    utils::ScopedTestSetting<std::chrono::milliseconds, SetStallLimitForTesting>;

// Shrinks the send buffer of the connections opened while it lives (SetSendBufferForTesting).
using ScopedSendBuffer = utils::ScopedTestSetting<int, SetSendBufferForTesting>;

// Every line a logger wrote.
class LogCapture {
 public:
  Logger MakeLogger(LogLevel level = LogLevel::kTrace) {
    Logger::Options o;
    o.level = level;
    o.noColor = true;
    o.writer = [this](std::string_view line) {
      std::lock_guard lock(mu_);
      lines_.emplace_back(line);
    };
    return Logger(o).With("component", "testApiClient");
  }
  std::string All() const {
    std::lock_guard lock(mu_);
    std::string out;
    for (const auto& l : lines_) out += l;
    return out;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

}  // namespace voxil::api_helper

#endif  // VOXIL_API_HELPER_TEST_SUPPORT_H_
