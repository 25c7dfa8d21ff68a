// Identifier and token checks: the 22-character id form and the UUID text convert into each
// other without loss, and the validators agree with the conversions.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_common.h"
#include "utils/base64.h"
#include "utils/ids.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  voxil::fuzz::Init();
  namespace utils = voxil::utils;
  std::string_view s(reinterpret_cast<const char*>(data), size);

  auto uuid = utils::UnB64UUID(s);
  if (uuid.ok()) {
    VOXIL_FUZZ_CHECK(utils::IsB64UUID(s));
    VOXIL_FUZZ_CHECK(utils::IsUUID(*uuid));
    auto s22 = utils::B64UUID(*uuid);
    VOXIL_FUZZ_CHECK(s22.ok() && utils::IsB64UUID(*s22));
    auto again = utils::UnB64UUID(*s22);
    VOXIL_FUZZ_CHECK(again.ok() && *again == *uuid);
  }

  const bool isUuid = utils::IsUUID(s);
  VOXIL_FUZZ_CHECK(utils::CheckUUID(s).ok() == isUuid);
  if (isUuid) {
    auto s22 = utils::B64UUID(s);
    VOXIL_FUZZ_CHECK(s22.ok());
    auto back = utils::UnB64UUID(*s22);
    VOXIL_FUZZ_CHECK(back.ok() && *back == s);
  }
  auto anyCase = utils::B64UUID(s);
  if (anyCase.ok()) VOXIL_FUZZ_CHECK(utils::IsB64UUID(*anyCase));

  // The 22-character alphabet maps back to padded base64 exactly.
  const std::string s64 = utils::B64toS64(s);
  VOXIL_FUZZ_CHECK(s64.find('/') == std::string::npos && s64.find('=') == std::string::npos);
  if (s.find('%') == std::string_view::npos && utils::Base64Decode(s).ok()) {
    VOXIL_FUZZ_CHECK(utils::S64toB64(s64) == s);
  }
  VOXIL_FUZZ_CHECK(utils::S64toB64(s).size() % 4 == 0);

  // Validators never crash; a JWT has exactly two dots, an auth challenge a UUID tail.
  if (utils::CheckValidJWT(s).ok()) {
    size_t dots = 0;
    for (char c : s) dots += c == '.';
    VOXIL_FUZZ_CHECK(dots == 2);
  }
  if (utils::CheckValidAuthChallenge(s).ok()) {
    VOXIL_FUZZ_CHECK(s.size() > 11 && utils::IsUUID(s.substr(11)));
  }
  return 0;
}
