/*
 * Defines the C layer's two error values, which keep their default state until StartUp assigns
 * them, with the platform log object created between the two assignments.
 */
#include "c_sdk/errors.h"

#include "c_sdk/log_writer.h"

namespace voxil::c_sdk {

Error ErrorFileDbRequiresEncKeyC;
Error ErrorInvalidPregeneratedKey;

void StartUp() {
  ErrorFileDbRequiresEncKeyC = NewVoxilError(
      "Using a file database requires encryption key : if you pass DbPath you must also pass "
      "DatabaseEncryptionKeyB64 - C");
  logObject = create_log_object();
  ErrorInvalidPregeneratedKey =
      NewVoxilError("invalid pregenerated keys : one passed non-nil, one nil");
}

}  // namespace voxil::c_sdk
