// Errors are values. An `Error` is one of three kinds of failure, shared by reference and
// never changed once made:
//   - a `VoxilError`: a registered name (which is also its message) plus optional details;
//     it matches any error whose innermost failure is a VoxilError with the same name;
//   - an `APIError`: the failure of one HTTP exchange; matches on status and code;
//   - a plain error: a fixed message; it matches only itself (the same value), unless it was
//     made as a code error, which matches every code error with the same message.
// Wrapping records the caller's source location; it changes neither the text nor matching.
#ifndef VOXIL_UTILS_ERROR_H_
#define VOXIL_UTILS_ERROR_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace voxil {

// Where a frame of the call stack was recorded. Our own type rather than
// SourceLocation, which clang with libstdc++ 12 lacks; both compilers fill the
// default arguments at the caller's site.
class SourceLocation {
 public:
  static constexpr SourceLocation current(const char* file = __builtin_FILE(),
                                          int line = __builtin_LINE(),
                                          const char* function = __builtin_FUNCTION()) noexcept {
    return SourceLocation(file, line, function);
  }
  constexpr const char* file_name() const noexcept { return file_; }
  constexpr int line() const noexcept { return line_; }
  constexpr const char* function_name() const noexcept { return function_; }

 private:
  constexpr SourceLocation(const char* file, int line, const char* function) noexcept
      : file_(file), line_(line), function_(function) {}
  const char* file_;
  int line_;
  const char* function_;
};

// A named error; `Error()` renders "name" or "name : details".
struct VoxilError {
  std::string errorName;
  std::string Details;

  std::string Error() const;
};

// The most of each part of an answer (its body, and the code, id and detail read from it)
// that the text of an APIError shows: a service may refuse a request with megabytes in any
// of them, and the text reaches every log line built from it.
inline constexpr size_t kMaxRenderedPartBytes = 4096;

// The error of an HTTP exchange with a service.
struct APIError {
  int64_t Status = 0;
  std::string Code;
  std::string Id;
  std::string Details;
  std::string Raw;  // the whole body, whatever its length: callers compare it
  // Code, Id and Details too stay whole, whatever their length.

  // The text shows at most the first kMaxRenderedPartBytes of each part (never half of a
  // UTF-8 character); a part cut short is followed by its whole length.
  std::string Error() const;
};

struct PlainError {
  std::string message;
  bool matchByMessage = false;  // code errors (signature-chain checks) match by message
};

class Error {
 public:
  // An empty error: the state of an error value before start-up has built it. Using one
  // aborts; it exists so that error values can be constant-initialised globals.
  constexpr Error() = default;

  Error(VoxilError e);  // NOLINT(google-explicit-constructor): errors convert freely
  Error(APIError e);    // NOLINT(google-explicit-constructor)

  // A plain error with a fixed message; matches only itself.
  static Error Plain(std::string message);
  // A plain error that matches every code error carrying the same message.
  static Error Code(std::string message);

  // The error's text: the innermost failure's rendering, whatever the wrapping.
  const std::string& Text() const;

  // Whether this error denotes `target` (looking through the wrapping of both).
  bool Is(const Error& target) const;

  // A copy of a registered `VoxilError` with details set. Adding details to a value that
  // already carries some is a programming error and aborts.
  Error AddDetails(std::string details) const;

  // The same failure with one more frame of the call stack recorded (outermost last).
  Error Wrap(SourceLocation where = SourceLocation::current()) const;

  const VoxilError* AsVoxilError() const;
  const APIError* AsAPIError() const;

  // The recorded call stack, innermost frame first.
  std::vector<SourceLocation> Frames() const;

  explicit operator bool() const { return core_ != nullptr; }

 private:
  struct Core;
  struct Frame;
  explicit Error(std::shared_ptr<const Core> core) : core_(std::move(core)) {}
  const Core& core() const;

  std::shared_ptr<const Core> core_;
  std::shared_ptr<const Frame> frames_;
};

// Registers `name` in the process-wide set of error names and returns the registered value.
// Called only from the components' start-up code. A name registered twice stops the
// process with "Duplicate error: <name>".
Error NewVoxilError(std::string_view name);

}  // namespace voxil

#endif  // VOXIL_UTILS_ERROR_H_
