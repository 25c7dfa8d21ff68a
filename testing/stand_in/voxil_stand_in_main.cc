// voxil-stand-in: serves the stand-in services on 127.0.0.1 for demos and for trying the
// library by hand. Each service's base URL goes to standard output, one per line (the main
// API service first, then the key-storage service, on a port of its own), then it serves
// until SIGINT or SIGTERM.
//
//   voxil-stand-in --app-id <uuid> [--port <n>]
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "stand_in/key_storage.h"
#include "stand_in/main_api.h"
#include "startup/startup.h"
#include "utils/ids.h"

namespace {

struct Options {
  std::string appId;
  int port = 0;
};

void Usage() { std::fputs("usage: voxil-stand-in --app-id <uuid> [--port <n>]\n", stderr); }

bool ParseArgs(int argc, char** argv, Options* out) {
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (i + 1 >= argc) return false;
    std::string_view value = argv[++i];
    if (arg == "--app-id") {
      out->appId = std::string(value);
    } else if (arg == "--port") {
      char* end = nullptr;
      long port = std::strtol(std::string(value).c_str(), &end, 10);
      if (*end != '\0' || port < 0 || port > 65535) return false;
      out->port = static_cast<int>(port);
    } else {
      return false;
    }
  }
  return !out->appId.empty();
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseArgs(argc, argv, &options)) {
    Usage();
    return 2;
  }
  voxil::StartUp();
  if (!voxil::utils::IsUUID(options.appId)) {
    std::fputs("voxil-stand-in: --app-id must be a UUID\n", stderr);
    return 2;
  }

  // Block the stop signals before any serving thread starts, so that every thread inherits
  // the mask and only sigwait below receives them.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  auto mainApi = std::make_unique<voxil::testing::MainApiService>(options.appId, options.port);
  auto keyStorage = std::make_unique<voxil::testing::KeyStorageService>();
  // One line per service, the main API service first; later services add their line here.
  std::vector<std::string> urls = {mainApi->BaseURL(), keyStorage->BaseURL()};
  for (const auto& url : urls) std::printf("%s\n", url.c_str());
  std::fflush(stdout);

  int signal = 0;
  sigwait(&stop, &signal);
  keyStorage.reset();
  mainApi.reset();
  return 0;
}
