#include "utils/patterns.h"

#include <re2/re2.h>

#include <cstdio>
#include <cstdlib>

namespace voxil::utils {
namespace {

// Built by CompilePatterns and never freed: they live as long as the process.
const RE2* UUIDRegexp = nullptr;
const RE2* b64UUIDRegexp = nullptr;
const RE2* validJWTRegexp = nullptr;
const RE2* validAuthChallengeRegexp = nullptr;

const RE2* compile(const char* pattern) {
  RE2::Options options;
  // The patterns are ASCII; matching byte by byte keeps any other byte from matching.
  options.set_encoding(RE2::Options::EncodingLatin1);
  options.set_log_errors(false);
  options.set_case_sensitive(true);
  // RE2 is not in multi-line mode by default: "^" and "$" anchor at the very start and end
  // of the text, so a trailing line feed is refused.
  auto* re = new RE2(pattern, options);
  if (!re->ok()) {
    (void)std::fprintf(stderr, "cannot compile pattern %s: %s\n", pattern, re->error().c_str());
    std::abort();
  }
  return re;
}

bool fullMatch(const RE2* re, std::string_view s) {
  if (re == nullptr) {
    (void)std::fprintf(stderr, "identifier patterns used before start-up\n");
    std::abort();
  }
  return RE2::FullMatch(s, *re);
}

}  // namespace

void CompilePatterns() {
  UUIDRegexp = compile("^[0-9a-f]{8}-[0-9a-f]{4}-[1-5][0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  b64UUIDRegexp = compile("^[A-Za-z0-9%+]{22}$");
  validJWTRegexp = compile(R"(^[a-zA-Z0-9_-]+\.[a-zA-Z0-9_-]+\.[a-zA-Z0-9_-]*$)");
  validAuthChallengeRegexp = compile(
      "^DRAVN-AUTH-[0-9a-f]{8}-[0-9a-f]{4}-[1-5][0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
}

bool MatchUUIDPattern(std::string_view s) { return fullMatch(UUIDRegexp, s); }
bool MatchB64UUIDPattern(std::string_view s) { return fullMatch(b64UUIDRegexp, s); }
bool MatchJWTPattern(std::string_view s) { return fullMatch(validJWTRegexp, s); }
bool MatchAuthChallengePattern(std::string_view s) {
  return fullMatch(validAuthChallengeRegexp, s);
}

}  // namespace voxil::utils
