// The identifier, token and challenge patterns, compiled once by the utils start-up.
#ifndef VOXIL_UTILS_PATTERNS_H_
#define VOXIL_UTILS_PATTERNS_H_

namespace voxil::utils {

// Compiles the four patterns in order: UUID, 22-character UUID form, JWT, auth challenge.
void CompilePatterns();

}  // namespace voxil::utils

#endif  // VOXIL_UTILS_PATTERNS_H_
