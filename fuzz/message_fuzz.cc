// The message envelope. The first byte picks what the rest is:
//   even: an envelope, opened with the fixed key for the fixed session (must never crash; what
//         opens is a JSON object);
//   odd:  a clear text, sealed and opened again (must come back unchanged, and the envelope
//         must be the JSON writer's own form of the record).
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "fuzz/fuzz_common.h"
#include "messages/message.h"
#include "utils/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  voxil::fuzz::Init();
  if (size == 0) return 0;
  using voxil::fuzz::kSessionId;
  namespace messages = voxil::messages;
  const auto key = voxil::fuzz::FixedKey();
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);

  if ((data[0] & 1) == 0) {
    auto clear = messages::DecryptMessage(rest, kSessionId, key);
    if (clear.ok()) {
      auto parsed = nlohmann::json::parse(rest, nullptr, /*allow_exceptions=*/false);
      VOXIL_FUZZ_CHECK(parsed.is_object());
    }
    // Without a key nothing is read.
    VOXIL_FUZZ_CHECK(!messages::DecryptMessage(rest, kSessionId, nullptr).ok());
    return 0;
  }

  auto envelope = messages::EncryptMessage(rest, kSessionId, key);
  VOXIL_FUZZ_CHECK(envelope.ok());
  auto record = voxil::json::DecodeJson<messages::VoxilMessage>(*envelope);
  VOXIL_FUZZ_CHECK(record.ok() && record->SessionId == kSessionId);
  VOXIL_FUZZ_CHECK(voxil::json::EncodeJson(*record) == *envelope);
  auto back = messages::DecryptMessage(*envelope, kSessionId, key);
  VOXIL_FUZZ_CHECK(back.ok() && *back == rest);
  return 0;
}
