// The encrypted message envelope: a compact JSON object naming the session whose key
// encrypted the text and carrying the ciphertext in padded standard base64:
//
//   {"data":"<base64 of the SymKey ciphertext>","sessionId":"<lowercase UUID>"}
#ifndef VOXIL_MESSAGES_MESSAGE_H_
#define VOXIL_MESSAGES_MESSAGE_H_

#include <memory>
#include <string>
#include <string_view>
#include <tuple>

#include "messages/errors.h"
#include "symmetric_key/sym_key.h"
#include "utils/json.h"
#include "utils/result.h"

namespace voxil::messages {

struct VoxilMessage {
  std::string Data;       // base64 of the ciphertext of the clear text's bytes
  std::string SessionId;  // the session's id

  static constexpr auto kJsonFields =
      std::tuple{json::Field("Data", "data", &VoxilMessage::Data),
                 json::Field("SessionId", "sessionId", &VoxilMessage::SessionId)};

  bool operator==(const VoxilMessage&) const = default;
};

// Seals `clear` under `key` into an envelope for `sessionId`. Checks, in order: a key is
// given (ErrorEncryptMessageNoSymKey), the id is a UUID (ErrorEncryptMessageInvalidSessionId,
// and the key is not used); then the key's own errors. Stateless and thread-safe.
Result<std::string> EncryptMessage(std::string_view clear, std::string_view sessionId,
                                   const std::shared_ptr<const symmetric_key::SymKey>& key);

// Opens an envelope made for `sessionId`. Checks, in order: a key is given
// (ErrorDecryptMessageNoSymKey); the text is a JSON object, or null, whose "data" and
// "sessionId" members (names matched in any letter case) are strings when present
// (ErrorDecryptMessageCannotUnmarshal); its session id equals `sessionId` byte for byte
// (ErrorDecryptMessageInvalidSessionId; nothing is decoded before); "data" is base64, padded
// or not (the decoder's error); the ciphertext opens under `key` (the key's errors). The
// clear bytes come back unchanged, valid UTF-8 or not.
Result<std::string> DecryptMessage(std::string_view envelope, std::string_view sessionId,
                                   const std::shared_ptr<const symmetric_key::SymKey>& key);

}  // namespace voxil::messages

#endif  // VOXIL_MESSAGES_MESSAGE_H_
