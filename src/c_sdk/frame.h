// The frame every exported function is written in.
//
// A function that can fail is one call of `Call`:
//
//   int VoxilSdk_ExportIdentity(VoxilSdk* sdk, unsigned char** result, int* resultLen,
//                               char** errorMsg) {
//     return c_sdk::Call(
//         errorMsg,
//         [&]() -> Result<c_sdk::CBytes> {          // 1. convert, 2. operate, 3. convert back
//           VOXIL_ASSIGN_OR_RETURN(auto identity, c_sdk::AsState(sdk).ExportIdentity());
//           return c_sdk::BytesOut(identity);
//         },
//         [&](c_sdk::CBytes out) {                 // 4. write the out-parameters, in order
//           *result = out.data.release();
//           *resultLen = out.size;
//         });
//   }
//
// `Call` waits for the start-up, runs the body and, only when it succeeds, the writer; an
// error, or any exception the body lets through, becomes a fresh C copy of its text in
// `*errorMsg` and the result -1, with no out-parameter written. All the work that can fail,
// C allocations included, belongs in the body: what it hands to the writer is owned (CText,
// CBytes, CRecord), so nothing leaks when a later step fails, and the writer only stores.
// New handles are entered in their registry by the body (RefMap<T>().Enter), after the last
// step that can fail.
//
// A function that cannot fail wraps its work in `Guard`, which waits for the start-up and
// keeps exceptions (only a failed allocation can raise one there) from reaching C code.
#ifndef VOXIL_C_SDK_FRAME_H_
#define VOXIL_C_SDK_FRAME_H_

#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "c_sdk/start_up_wait.h"
#include "utils/error.h"
#include "utils/result.h"

namespace voxil::c_sdk {

struct FreeDeleter {
  void operator()(void* p) const noexcept { std::free(p); }
};

// A text in C memory (malloc), NUL-terminated, until released to the caller.
using CText = std::unique_ptr<char, FreeDeleter>;

// A byte buffer in C memory, never null, with its length as the C side counts it.
struct CBytes {
  std::unique_ptr<unsigned char, FreeDeleter> data;
  int size = 0;
};

// A C record until released to the caller; the deleter is the record's own _Free.
template <class R>
using CRecord = std::unique_ptr<R, void (*)(R*)>;

// Stores a fresh C copy of the error's text through `errorMsg`. When not even that copy can
// be allocated, `*errorMsg` is left as it was.
void ReportError(char** errorMsg, const Error& error) noexcept;

// The text an escaped exception is reported with.
std::string ExceptionText(const std::exception_ptr& e) noexcept;

template <class Body, class Write>
int Call(char** errorMsg, Body&& body, Write&& write) noexcept {
  WaitForStartUp();
  try {
    auto result = std::forward<Body>(body)();
    if (!result.ok()) {
      ReportError(errorMsg, result.error());
      return -1;
    }
    std::forward<Write>(write)(std::move(result).value());
    return 0;
  } catch (...) {
    ReportError(errorMsg, Error::Plain(ExceptionText(std::current_exception())));
    return -1;
  }
}

// For a body that gives no value (a Result<void>): nothing to write on success.
template <class Body>
int Call(char** errorMsg, Body&& body) noexcept {
  WaitForStartUp();
  try {
    Result<void> result = std::forward<Body>(body)();
    if (!result.ok()) {
      ReportError(errorMsg, result.error());
      return -1;
    }
    return 0;
  } catch (...) {
    ReportError(errorMsg, Error::Plain(ExceptionText(std::current_exception())));
    return -1;
  }
}

// The writer of a function whose one out-parameter receives what its body gives: a handle as
// it is, a C text or record released to the caller.
template <class T>
T* ToCaller(T* handle) {
  return handle;
}
template <class T, class D>
T* ToCaller(std::unique_ptr<T, D> owned) {
  return owned.release();
}
template <class T>
auto Into(T** result) {
  return [result](auto value) { *result = ToCaller(std::move(value)); };
}

// Runs the work of a function that cannot fail. Should an allocation fail inside it, the
// function gives `fallback` (null for a pointer) instead of unwinding into C code.
template <class F, class R = std::invoke_result_t<F>>
R Guard(F&& work, R fallback = R()) noexcept requires(!std::is_void_v<R>) {
  WaitForStartUp();
  try {
    return std::forward<F>(work)();
  } catch (...) {
    return fallback;
  }
}

template <class F>
void Guard(F&& work) noexcept requires std::is_void_v<std::invoke_result_t<F>> {
  WaitForStartUp();
  try {
    std::forward<F>(work)();
  } catch (...) {
  }
}

}  // namespace voxil::c_sdk

#endif  // VOXIL_C_SDK_FRAME_H_
