/*
 * Defines the plugin's error values as globals that hold no message until StartUp assigns each one
 * through NewVoxilError. Code that returns or compares these errors relies on StartUp having run
 * first.
 */
#include "quvo_password/errors.h"

namespace voxil::quvo_password {

Error ErrorCannotFindIdentity;
Error ErrorSaveIdentityPasswordNoPassword;
Error ErrorRetrieveIdentityPasswordNoPassword;
Error ErrorChangeIdentityNoPassword;
Error ErrorChangeIdentityNoNewPassword;
Error ErrorChangeIdentitySamePassword;
Error ErrorInvalidRawStorageKeyFormat;

// Each value is assigned in declaration order. Running StartUp again would overwrite them with
// newly built errors.
void StartUp() {
  ErrorCannotFindIdentity =
      NewVoxilError("quvo password cannot find identity with this id/password combination");
  ErrorSaveIdentityPasswordNoPassword = NewVoxilError("user password was not provided at save");
  ErrorRetrieveIdentityPasswordNoPassword =
      NewVoxilError("user password was not provided at retrieve");
  ErrorChangeIdentityNoPassword = NewVoxilError("user current password was not provided");
  ErrorChangeIdentityNoNewPassword = NewVoxilError("user new password was not provided");
  ErrorChangeIdentitySamePassword =
      NewVoxilError("new password cannot be the same as the current password");
  ErrorInvalidRawStorageKeyFormat = NewVoxilError("invalid rawStorageKey format");
}

}  // namespace voxil::quvo_password
