#include "c_sdk/frame.h"

#include <cstring>
#include <new>

namespace voxil::c_sdk {

void ReportError(char** errorMsg, const Error& error) noexcept {
  // The innermost failure's text: the call stack the error was wrapped through stays here.
  const std::string& text = error.Text();
  char* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (copy == nullptr) return;
  std::memcpy(copy, text.data(), text.size());
  copy[text.size()] = '\0';
  *errorMsg = copy;
}

std::string ExceptionText(const std::exception_ptr& e) noexcept {
  try {
    std::rethrow_exception(e);
  } catch (const std::bad_alloc&) {
    return "out of memory";
  } catch (const std::exception& ex) {
    try {
      return std::string("unexpected failure: ") + ex.what();
    } catch (...) {
    }
  } catch (...) {
  }
  return "unexpected failure";
}

}  // namespace voxil::c_sdk
