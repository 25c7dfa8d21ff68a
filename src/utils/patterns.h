// The identifier, token and challenge patterns, compiled once by the utils start-up and only
// read afterwards (by any number of threads, without a lock). Each matches the whole text:
// nothing may precede or follow, not even a line feed, and case is significant.
#ifndef VOXIL_UTILS_PATTERNS_H_
#define VOXIL_UTILS_PATTERNS_H_

#include <string_view>

namespace voxil::utils {

// Compiles the four patterns in order: UUID, 22-character UUID form, JWT, auth challenge.
// Aborts if a pattern does not compile.
void CompilePatterns();

// Whole-text matches of the compiled patterns. Calling one before CompilePatterns aborts.
bool MatchUUIDPattern(std::string_view s);
bool MatchB64UUIDPattern(std::string_view s);
bool MatchJWTPattern(std::string_view s);
bool MatchAuthChallengePattern(std::string_view s);

}  // namespace voxil::utils

#endif  // VOXIL_UTILS_PATTERNS_H_
