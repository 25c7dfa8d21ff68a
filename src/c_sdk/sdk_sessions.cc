// Encryption sessions of an instance: creating one for recipients, and retrieving one by its
// id, from a message, from an encrypted file on disk or in memory. Each success hands out a
// new session handle; the session keeps its instance alive.
#include <memory>
#include <string>
#include <utility>

#include "c_sdk/api.h"
#include "c_sdk/arrays.h"
#include "c_sdk/convert.h"
#include "c_sdk/frame.h"
#include "c_sdk/sdk_handle.h"
#include "c_sdk/session_handle.h"
#include "sdk/encryption_session.h"

using voxil::Result;
using voxil::sdk::EncryptionSession;
using voxil::sdk::State;

namespace voxil::c_sdk {
namespace {

// The frame of the five calls: the instance and the converted inputs go to `operation`, whose
// session is registered only once it has succeeded.
template <class Operation>
int SessionCall(VoxilSdk* sdk, VoxilEncryptionSession** result, char** errorMsg,
                Operation&& operation) {
  // Call is given the error slot, the lambda that builds the handle, and Into(result) for the
  // handle that lambda yields.
  return Call(
      errorMsg,
      [&]() -> Result<VoxilEncryptionSession*> {
        // Getting the instance's state comes first: if it fails, the call returns before
        // `operation` runs, so the caller's inputs are not even converted.
        VOXIL_ASSIGN_OR_RETURN(std::shared_ptr<State> state, SharedState(sdk));
        // The operation receives the shared state itself, which is how the session it builds can
        // keep the instance alive; an error from it returns here with nothing registered.
        VOXIL_ASSIGN_OR_RETURN(EncryptionSession session, operation(state));
        // Registration is the last step, so only a fully built session gets a handle, and every
        // success gets a new handle, even for a session id retrieved before.
        return RegisterSession(std::move(session));
      },
      Into(result));
}

}  // namespace
}  // namespace voxil::c_sdk

extern "C" int VoxilSdk_CreateEncryptionSession(VoxilSdk* sdk, VoxilStringArray* recipients,
                                                int useCache, VoxilEncryptionSession** result,
                                                char** errorMsg) {
  namespace c = voxil::c_sdk;
  return c::SessionCall(sdk, result, errorMsg, [&](const std::shared_ptr<State>& state) {
    // The recipients and the cache flag are converted inside the operation, so only after the
    // state was obtained.
    return voxil::sdk::CreateEncryptionSession(state, c::StringsOf(recipients),
                                               c::FlagIn(useCache));
  });
}

extern "C" int VoxilSdk_RetrieveEncryptionSession(VoxilSdk* sdk, const char* sessionId,
                                                  int useCache, VoxilEncryptionSession** result,
                                                  char** errorMsg) {
  namespace c = voxil::c_sdk;
  return c::SessionCall(sdk, result, errorMsg, [&](const std::shared_ptr<State>& state) {
    // The id is passed on as converted text; whether it names a session is decided by
    // RetrieveEncryptionSession, and its failure comes back through SessionCall as any other.
    return voxil::sdk::RetrieveEncryptionSession(state, c::TextIn(sessionId), c::FlagIn(useCache));
  });
}

extern "C" int VoxilSdk_RetrieveEncryptionSessionFromMessage(VoxilSdk* sdk, const char* message,
                                                             int useCache,
                                                             VoxilEncryptionSession** result,
                                                             char** errorMsg) {
  namespace c = voxil::c_sdk;
  return c::SessionCall(sdk, result, errorMsg, [&](const std::shared_ptr<State>& state) {
    return voxil::sdk::RetrieveEncryptionSessionFromMessage(state, c::TextIn(message),
                                                            c::FlagIn(useCache));
  });
}

extern "C" int VoxilSdk_RetrieveEncryptionSessionFromFile(VoxilSdk* sdk,
                                                          const char* encryptedFilePath,
                                                          int useCache,
                                                          VoxilEncryptionSession** result,
                                                          char** errorMsg) {
  namespace c = voxil::c_sdk;
  return c::SessionCall(sdk, result, errorMsg, [&](const std::shared_ptr<State>& state) {
    return voxil::sdk::RetrieveEncryptionSessionFromFile(state, c::TextIn(encryptedFilePath),
                                                         c::FlagIn(useCache));
  });
}

extern "C" int VoxilSdk_RetrieveEncryptionSessionFromBytes(VoxilSdk* sdk,
                                                           const unsigned char* encryptedFile,
                                                           int encryptedFileLen, int useCache,
                                                           VoxilEncryptionSession** result,
                                                           char** errorMsg) {
  namespace c = voxil::c_sdk;
  // The explicit return type lets the early error return of VOXIL_ASSIGN_OR_RETURN and the final
  // return agree on Result<EncryptionSession>.
  return c::SessionCall(
      sdk, result, errorMsg, [&](const std::shared_ptr<State>& state) -> Result<EncryptionSession> {
        // Only this entry takes a length: BytesIn turns the pointer and length into bytes and may
        // fail, and that failure returns here like any other, with nothing registered.
        VOXIL_ASSIGN_OR_RETURN(voxil::Bytes content, c::BytesIn(encryptedFile, encryptedFileLen));
        return voxil::sdk::RetrieveEncryptionSessionFromBytes(state, content, c::FlagIn(useCache));
      });
}
