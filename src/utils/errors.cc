#include "utils/errors.h"

#include "utils/known_errors.h"
#include "utils/patterns.h"

namespace voxil::utils {

Set<std::string>* knownErrors = nullptr;
std::vector<std::string>* knownErrorsInOrder = nullptr;

Error ErrorInvalidJWT;
Error ErrorInvalidAuthChallenge;
Error ErrorInvalidUUID;
Error ErrorInvalidUUIDSlice;
Error ErrorNotUnique;

void StartUp() {
  // Both live for the whole process.
  knownErrors = new Set<std::string>();
  knownErrorsInOrder = new std::vector<std::string>();
  ErrorInvalidJWT = NewVoxilError("invalid JWT");
  ErrorInvalidAuthChallenge = NewVoxilError("invalid auth challenge");
  ErrorInvalidUUID = NewVoxilError("invalid UUID");
  ErrorInvalidUUIDSlice = NewVoxilError("invalid UUID in slice");
  ErrorNotUnique = NewVoxilError("not unique");
  CompilePatterns();
}

}  // namespace voxil::utils
