// The handle of an encryption session, and the entry of a new session in its registry.
#ifndef VOXIL_C_SDK_SESSION_HANDLE_H_
#define VOXIL_C_SDK_SESSION_HANDLE_H_

#include <memory>
#include <utility>

#include "c_sdk/api.h"
#include "c_sdk/handles.h"
#include "sdk/encryption_session.h"

namespace voxil::c_sdk {

template <>
struct HandleOf<sdk::EncryptionSession> {
  using type = VoxilEncryptionSession;
};

inline Registry<sdk::EncryptionSession>& voxilEncryptionSessionRefMap() {
  return RefMap<sdk::EncryptionSession>();
}

// The session behind a handle (registered: the caller's contract).
inline const sdk::EncryptionSession& AsSession(VoxilEncryptionSession* session) {
  return ObjectOf<sdk::EncryptionSession>(session);
}

// Every session handed out is a new object under a new handle, also for a session id
// retrieved before.
inline VoxilEncryptionSession* RegisterSession(sdk::EncryptionSession session) {
  return Register(std::make_shared<sdk::EncryptionSession>(std::move(session)));
}

}  // namespace voxil::c_sdk

#endif  // VOXIL_C_SDK_SESSION_HANDLE_H_
