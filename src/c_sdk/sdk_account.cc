// The account of an instance: reading it, creating it, and the two calls that keep it in
// touch with the service.
#include <optional>
#include <utility>

#include "c_sdk/api.h"
#include "c_sdk/convert.h"
#include "c_sdk/frame.h"
#include "c_sdk/records.h"
#include "c_sdk/sdk_handle.h"
#include "c_sdk/sdk_keys.h"
#include "sdk/account.h"

namespace voxil::c_sdk {
namespace {

// Shared by the current-account getter and account creation, so both hand the application the same
// record: the two ids copied and the expiry as Unix seconds, 0 when the library has none.
CRecord<VoxilAccountInfo> accountInfoFromCommon(const sdk::AccountInfo& info) {
  return NewAccountInfo(info.UserId, info.DeviceId, info.DeviceExpires);
}

}  // namespace
}  // namespace voxil::c_sdk

using voxil::Result;

// Gives NULL when the instance reports no current account, otherwise a new record that passes to
// the application.
extern "C" VoxilAccountInfo* VoxilSdk_GetCurrentAccountInfo(VoxilSdk* sdk) {
  namespace c = voxil::c_sdk;
  return c::Guard([sdk]() -> VoxilAccountInfo* {
    std::optional<voxil::sdk::AccountInfo> info =
        voxil::sdk::GetCurrentAccountInfo(c::AsState(sdk));
    if (!info) return nullptr;
    // release() takes the record out of its owning wrapper so that it is not freed when this
    // lambda returns.
    return c::accountInfoFromCommon(*info).release();
  });
}

// The order of the public header.
// NOLINTBEGIN(bugprone-easily-swappable-parameters)
extern "C" int VoxilSdk_CreateAccount(VoxilSdk* sdk, const char* displayName,
                                      const char* deviceName, const char* signupJWT,
                                      long long expireAfter, const char* encryptionKey,
                                      const char* signingKey, VoxilAccountInfo** result,
                                      char** errorMsg) {
  // NOLINTEND(bugprone-easily-swappable-parameters)
  namespace c = voxil::c_sdk;
  return c::Call(
      errorMsg,
      [&]() -> Result<c::CRecord<VoxilAccountInfo>> {
        // The keys come first: when they are refused nothing else is read or sent.
        voxil::sdk::CreateAccountOptions options;
        VOXIL_ASSIGN_OR_RETURN(options.PreGeneratedKeys,
                               c::preGeneratedKeysIn(encryptionKey, signingKey));
        options.DisplayName = c::TextIn(displayName);
        options.DeviceName = c::TextIn(deviceName);
        options.SignupJWT = c::TextIn(signupJWT);
        options.ExpireAfter = c::DurationFromMillis(expireAfter);
        // CreateAccount runs only after every option is set, and the account it returns becomes
        // the record that Into writes to result.
        VOXIL_ASSIGN_OR_RETURN(voxil::sdk::AccountInfo info,
                               voxil::sdk::CreateAccount(c::AsState(sdk), options));
        return c::accountInfoFromCommon(info);
      },
      c::Into(result));
}

// The only outputs are the returned status and errorMsg; no record comes back.
extern "C" int VoxilSdk_PushJWT(VoxilSdk* sdk, const char* jwt, char** errorMsg) {
  namespace c = voxil::c_sdk;
  return c::Call(errorMsg, [&]() -> Result<void> {
    return voxil::sdk::PushJWT(c::AsState(sdk), c::TextIn(jwt));
  });
}

// Takes nothing but the handle; like PushJWT, its outcome is only the status and errorMsg.
extern "C" int VoxilSdk_Heartbeat(VoxilSdk* sdk, char** errorMsg) {
  namespace c = voxil::c_sdk;
  return c::Call(errorMsg,
                 [&]() -> Result<void> { return voxil::sdk::Heartbeat(c::AsState(sdk)); });
}
