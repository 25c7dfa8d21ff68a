/*
 * Defines the messages component's error values and builds each with NewVoxilError inside StartUp.
 * Until StartUp runs they hold default-constructed Errors.
 */
#include "messages/errors.h"

namespace voxil::messages {

Error ErrorEncryptMessageNoSymKey;
Error ErrorEncryptMessageInvalidSessionId;
Error ErrorDecryptMessageNoSymKey;
Error ErrorDecryptMessageCannotUnmarshal;
Error ErrorDecryptMessageInvalidSessionId;

void StartUp() {
  ErrorEncryptMessageNoSymKey = NewVoxilError("encrypt message no symKey");
  ErrorEncryptMessageInvalidSessionId = NewVoxilError("invalid sessionId");
  ErrorDecryptMessageNoSymKey = NewVoxilError("decrypt message no symKey");
  ErrorDecryptMessageCannotUnmarshal = NewVoxilError("unable to parse given encrypted message");
  ErrorDecryptMessageInvalidSessionId = NewVoxilError("this session cannot decrypt this message");
}

}  // namespace voxil::messages
