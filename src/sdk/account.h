// The account of an instance: creating it (the user and its first device), reading its
// identity, pushing a further signup token, and the heartbeat.
//
//   CreateAccountOptions opts{.DisplayName = "Alice", .DeviceName = "laptop",
//                             .SignupJWT = jwt};
//   VOXIL_ASSIGN_OR_RETURN(AccountInfo me, CreateAccount(*sdk, opts));
#ifndef VOXIL_SDK_ACCOUNT_H_
#define VOXIL_SDK_ACCOUNT_H_

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "sdk/state.h"
#include "sdk/stored_records.h"
#include "utils/json.h"
#include "utils/result.h"

namespace voxil::sdk {

// Keys made beforehand, used in place of new ones; both are required.
struct PreGeneratedKeys {
  PrivateKeyPtr EncryptionKey;
  PrivateKeyPtr SigningKey;
};

struct CreateAccountOptions {
  std::string DisplayName;
  std::string DeviceName;
  // Mandatory; must have the form of a JWT.
  std::string SignupJWT;
  // Validity span of the device keys; zero means 1825 days.
  std::chrono::nanoseconds ExpireAfter{0};
  std::optional<sdk::PreGeneratedKeys> PreGeneratedKeys;
};

struct AccountInfo {
  std::string UserId;
  std::string DeviceId;
  std::optional<json::Time> DeviceExpires;  // expiry of the device keys
};

// The options as the trace log shows them: the signup token and the private keys redacted.
std::string RenderCreateAccountOptionsForLog(const CreateAccountOptions& options);

// Creates the account and its first device: keys (generated side by side, or the given
// ones), the user on the service, login with the service's challenge, the device's current
// record, connectors from the signup token, the first chain block, the own contact, all
// written to the database. Takes the instance lock for writing; refused once an account
// exists. The service account exists from the createAccount request on; a failure after the
// login puts the empty current device back (the instance has no account again).
Result<AccountInfo> CreateAccount(State& state, const CreateAccountOptions& options);

// The current account, or none without one. Answers on a closed instance too.
std::optional<AccountInfo> GetCurrentAccountInfo(State& state);

// Sends a further JWT; one that would join a team is refused (ErrorPushJWTUnexpectedJoinTeam)
// and a connector it adds is kept in memory only, until the next write of the connectors.
Result<void> PushJWT(State& state, std::string_view jwt);

Result<void> Heartbeat(State& state);

// Makes one RSA private key of `bits` bits.
using KeyGenerator = std::function<Result<PrivateKeyPtr>(int bits)>;

// Two keys generated side by side (the calling thread makes the first, a worker the second;
// both one after the other when no thread can be had). Waits for both; returns the first
// one's error when it failed, else the second one's, else (first, second).
Result<std::pair<PrivateKeyPtr, PrivateKeyPtr>> generateKeyPair(int bits,
                                                                const KeyGenerator& generate);
Result<std::pair<PrivateKeyPtr, PrivateKeyPtr>> generateKeyPair(int bits);

}  // namespace voxil::sdk

#endif  // VOXIL_SDK_ACCOUNT_H_
