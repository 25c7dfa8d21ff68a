/*
 * Recognises the service's not-authenticated answer and logs the instance in by signing a
 * challenge. IsNotAuthenticated compares errors against one APIError built on first use. login
 * runs under loginLock and does nothing when the client already has a session. Otherwise it signs
 * a given or fetched challenge with the device's signing key.
 */
#include "sdk/login.h"

#include <string>

#include "sdk/errors.h"
#include "utils/base64.h"
#include "utils/ids.h"

namespace voxil::sdk {

bool IsNotAuthenticated(const Error& error) {
  static const Error kNotAuthenticated = [] {
    APIError e;
    e.Status = 403;
    e.Code = "NOT_AUTHENTICATED";
    return Error(std::move(e));
  }();
  return error.Is(kNotAuthenticated);
}

Result<void> State::login(std::string_view challenge) {
  std::lock_guard guard(locks.loginLock);
  if (apiClient_->isAuthenticated()) return Ok();

  // Without an account there is no key to sign with: refuse before asking for a challenge.
  CurrentDevicePtr device = storage.currentDevice.get();
  if (device->UserId.empty() || !device->SigningPrivateKey) return ErrorRequireAccount.Wrap();

  // Owns a fetched challenge; the string_view challenge then points into it, so it must stay alive
  // until the signing below.
  std::string fetched;
  if (challenge.empty()) {
    VOXIL_ASSIGN_OR_RETURN(getChallengeResponse answer, apiClient_->getChallenge());
    fetched = std::move(answer.NextChallenge);
    challenge = fetched;
  }
  VOXIL_TRY(utils::CheckValidAuthChallenge(challenge));
  VOXIL_ASSIGN_OR_RETURN(Bytes signature, device->SigningPrivateKey->Sign(AsBytes(challenge)));
  VOXIL_TRY(apiClient_->login(device->UserId, device->DeviceId, utils::Base64Encode(signature)));
  return Ok();
}

}  // namespace voxil::sdk
