// The error values of the messages component, built by its start-up in this order.
#ifndef VOXIL_MESSAGES_ERRORS_H_
#define VOXIL_MESSAGES_ERRORS_H_

#include "utils/error.h"

namespace voxil::messages {

extern Error ErrorEncryptMessageNoSymKey;          // "encrypt message no symKey"
extern Error ErrorEncryptMessageInvalidSessionId;  // "invalid sessionId"
extern Error ErrorDecryptMessageNoSymKey;          // "decrypt message no symKey"
extern Error ErrorDecryptMessageCannotUnmarshal;   // "unable to parse given encrypted message"
extern Error ErrorDecryptMessageInvalidSessionId;  // "this session cannot decrypt this message"

// Builds the values above. Runs once, after the file container's start-up.
void StartUp();

}  // namespace voxil::messages

#endif  // VOXIL_MESSAGES_ERRORS_H_
