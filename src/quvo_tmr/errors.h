// The error values of the two-man-rule key-storage plugin, built by its start-up in this order.
#ifndef VOXIL_QUVO_TMR_ERRORS_H_
#define VOXIL_QUVO_TMR_ERRORS_H_

#include "utils/error.h"

namespace voxil::quvo_tmr {

extern Error ErrorSaveIdentityNoAuthFactor;      // "save authentication factor cannot be nil"
extern Error ErrorSaveIdentityNoIdentity;        // "tmr identity was not provided"
extern Error ErrorRetrieveIdentityNoAuthFactor;  // "retrieve authentication factor cannot be nil"
// "cannot unb64 returned value", details: the base64 decoder's text
extern Error ErrorRetrieveIdentityCannotUnb64Data;
// "cannot decrypt returned value", details: the decryption error's text
extern Error ErrorRetrieveIdentityCannotDecryptData;

// Builds the values above. Runs once, after the password plugin's start-up.
void StartUp();

}  // namespace voxil::quvo_tmr

#endif  // VOXIL_QUVO_TMR_ERRORS_H_
