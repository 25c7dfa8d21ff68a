// The error values of the password key-storage plugin, built by its start-up in this order.
#ifndef VOXIL_QUVO_PASSWORD_ERRORS_H_
#define VOXIL_QUVO_PASSWORD_ERRORS_H_

#include "utils/error.h"

namespace voxil::quvo_password {

// "quvo password cannot find identity with this id/password combination"
extern Error ErrorCannotFindIdentity;
extern Error ErrorSaveIdentityPasswordNoPassword;      // "user password was not provided at save"
extern Error ErrorRetrieveIdentityPasswordNoPassword;  // "... at retrieve"
extern Error ErrorChangeIdentityNoPassword;            // "user current password was not provided"
extern Error ErrorChangeIdentityNoNewPassword;         // "user new password was not provided"
// "new password cannot be the same as the current password"
extern Error ErrorChangeIdentitySamePassword;
extern Error ErrorInvalidRawStorageKeyFormat;  // "invalid rawStorageKey format"

// Builds the values above. Runs once, after the request helper's component.
void StartUp();

}  // namespace voxil::quvo_password

#endif  // VOXIL_QUVO_PASSWORD_ERRORS_H_
