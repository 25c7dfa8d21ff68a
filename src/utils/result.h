// Result<T>: a T or an Error. Result<void> carries only the error, if any.
//
//   Result<Bytes> Read();
//   VOXIL_ASSIGN_OR_RETURN(auto bytes, Read());   // returns the error wrapped with this frame
//   VOXIL_TRY(Check(bytes));                       // likewise, discarding the value
#ifndef VOXIL_UTILS_RESULT_H_
#define VOXIL_UTILS_RESULT_H_

#include <cstdlib>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "utils/error.h"

namespace voxil {

[[noreturn]] void DieResultMisuse(const char* what);

template <class T>
class [[nodiscard]] Result {
 public:
  Result(const T& value) : v_(value) {}        // NOLINT(google-explicit-constructor)
  Result(T&& value) : v_(std::move(value)) {}  // NOLINT(google-explicit-constructor)
  template <class U, std::enable_if_t<std::is_constructible_v<T, U&&> &&
                                          !std::is_same_v<std::decay_t<U>, T> &&
                                          !std::is_same_v<std::decay_t<U>, Error> &&
                                          !std::is_same_v<std::decay_t<U>, Result>,
                                      int> = 0>
  Result(U&& value) : v_(std::in_place_index<0>, std::forward<U>(value)) {}  // NOLINT
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {       // NOLINT
    if (!std::get<1>(v_)) DieResultMisuse("Result built from an empty error");
  }

  bool ok() const { return v_.index() == 0; }

  const T& value() const& { return checkedValue(); }
  T& value() & { return const_cast<T&>(checkedValue()); }
  T&& value() && { return std::move(const_cast<T&>(checkedValue())); }
  const T& operator*() const& { return value(); }
  T& operator*() & { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  const T* operator->() const { return &value(); }
  T* operator->() { return &value(); }

  const Error& error() const& {
    if (ok()) DieResultMisuse("error() of a Result holding a value");
    return std::get<1>(v_);
  }
  Error&& error() && {
    if (ok()) DieResultMisuse("error() of a Result holding a value");
    return std::move(std::get<1>(v_));
  }

 private:
  const T& checkedValue() const {
    if (!ok()) DieResultMisuse("value() of a Result holding an error");
    return std::get<0>(v_);
  }
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)) {  // NOLINT(google-explicit-constructor)
    if (!*error_) DieResultMisuse("Result built from an empty error");
  }

  bool ok() const { return !error_.has_value(); }
  const Error& error() const& {
    if (ok()) DieResultMisuse("error() of a successful Result");
    return *error_;
  }
  Error&& error() && {
    if (ok()) DieResultMisuse("error() of a successful Result");
    return std::move(*error_);
  }

 private:
  std::optional<Error> error_;
};

// Success with nothing to return, for functions returning Result<void>.
inline Result<void> Ok() { return {}; }

namespace result_internal {
template <class T>
Error TakeError(Result<T>&& r) {
  return std::move(r).error();
}
}  // namespace result_internal

}  // namespace voxil

#define VOXIL_RESULT_CONCAT_INNER(a, b) a##b
#define VOXIL_RESULT_CONCAT(a, b) VOXIL_RESULT_CONCAT_INNER(a, b)

// Evaluates `expr` (a Result); on failure returns its error wrapped with this frame.
#define VOXIL_TRY(expr)                                                       \
  do {                                                                        \
    auto voxil_try_result = (expr);                                           \
    if (!voxil_try_result.ok()) {                                             \
      return ::voxil::result_internal::TakeError(std::move(voxil_try_result)) \
          .Wrap(::voxil::SourceLocation::current());                          \
    }                                                                         \
  } while (false)

// Evaluates `rexpr` (a Result<T>); on failure returns its error wrapped with this frame,
// otherwise moves the value into `lhs` (a declaration such as `auto x` or an lvalue).
#define VOXIL_ASSIGN_OR_RETURN(lhs, rexpr) \
  VOXIL_ASSIGN_OR_RETURN_IMPL(VOXIL_RESULT_CONCAT(voxil_result_, __LINE__), lhs, rexpr)

#define VOXIL_ASSIGN_OR_RETURN_IMPL(tmp, lhs, rexpr)           \
  auto tmp = (rexpr);                                          \
  if (!tmp.ok()) {                                             \
    return ::voxil::result_internal::TakeError(std::move(tmp)) \
        .Wrap(::voxil::SourceLocation::current());             \
  }                                                            \
  lhs = std::move(tmp).value()

#endif  // VOXIL_UTILS_RESULT_H_
