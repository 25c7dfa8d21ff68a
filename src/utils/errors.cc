#include "utils/errors.h"

#include "utils/known_errors.h"
#include "utils/patterns.h"

namespace voxil::utils {

Set<std::string>* knownErrors = nullptr;

Error ErrorInvalidJWT;
Error ErrorInvalidAuthChallenge;
Error ErrorInvalidUUID;
Error ErrorInvalidUUIDSlice;
Error ErrorNotUnique;

void StartUp() {
  knownErrors = new Set<std::string>();  // lives for the whole process
  ErrorInvalidJWT = NewVoxilError("invalid JWT");
  ErrorInvalidAuthChallenge = NewVoxilError("invalid auth challenge");
  ErrorInvalidUUID = NewVoxilError("invalid UUID");
  ErrorInvalidUUIDSlice = NewVoxilError("invalid UUID in slice");
  ErrorNotUnique = NewVoxilError("not unique");
  CompilePatterns();
}

}  // namespace voxil::utils
