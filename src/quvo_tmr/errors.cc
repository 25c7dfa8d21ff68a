/*
 * Holds the plugin's error values as globals that are declared without a value and filled by
 * StartUp through NewVoxilError, so any code that wraps, details or compares them with Is depends
 * on StartUp having run first.
 */
#include "quvo_tmr/errors.h"

namespace voxil::quvo_tmr {

Error ErrorSaveIdentityNoAuthFactor;
Error ErrorSaveIdentityNoIdentity;
Error ErrorRetrieveIdentityNoAuthFactor;
Error ErrorRetrieveIdentityCannotUnb64Data;
Error ErrorRetrieveIdentityCannotDecryptData;

void StartUp() {
  ErrorSaveIdentityNoAuthFactor = NewVoxilError("save authentication factor cannot be nil");
  ErrorSaveIdentityNoIdentity = NewVoxilError("tmr identity was not provided");
  ErrorRetrieveIdentityNoAuthFactor = NewVoxilError("retrieve authentication factor cannot be nil");
  ErrorRetrieveIdentityCannotUnb64Data = NewVoxilError("cannot unb64 returned value");
  ErrorRetrieveIdentityCannotDecryptData = NewVoxilError("cannot decrypt returned value");
}

}  // namespace voxil::quvo_tmr
