/*
 * Implements the conversions declared in convert.h. Inbound C values are copied into library
 * types, and a negative length is refused before any copy is made. Outbound values are copied into
 * malloc'd memory held by CText or CBytes, whose FreeDeleter frees it unless it is released to the
 * C caller. BytesOut checks the length with CInt before it allocates, so a length that is refused
 * never allocates.
 */
#include "c_sdk/convert.h"

#include <climits>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>

namespace voxil::c_sdk {

std::string TextIn(const char* text) { return text == nullptr ? std::string() : text; }

Result<Bytes> BytesIn(const unsigned char* data, int length) {
  if (length < 0) return Error::Plain("invalid byte length: must not be negative");
  // Returning here, before `data` is used, means a null or dangling pointer with length 0 is never
  // read and never used in pointer arithmetic.
  if (length == 0) return Bytes();
  return Bytes(data, data + length);
}

Result<SecureBytes> SecretBytesIn(const unsigned char* data, int length) {
  if (length < 0) return Error::Plain("invalid byte length: must not be negative");
  if (length == 0) return SecureBytes();
  return SecureBytes(data, data + length);
}

std::chrono::nanoseconds DurationFromMillis(long long milliseconds) {
  int64_t nanoseconds = 0;
  // The product is computed in int64_t and overflow is reported rather than wrapped. For example,
  // kMax / 1'000'000 is 9'223'372'036'854 ms, which fits, while 9'223'372'036'855 ms overflows and
  // saturates.
  if (__builtin_mul_overflow(static_cast<int64_t>(milliseconds), int64_t{1'000'000},
                             &nanoseconds)) {
    // The product has the same sign as the input, so the input's sign picks the bound.
    nanoseconds = milliseconds < 0 ? std::numeric_limits<int64_t>::min()
                                   : std::numeric_limits<int64_t>::max();
  }
  return std::chrono::nanoseconds(nanoseconds);
}

long long UnixSeconds(std::optional<std::chrono::system_clock::time_point> instant) {
  if (!instant) return 0;
  // floor is used rather than duration_cast, which truncates toward zero, so -1 ms gives -1 and
  // not 0. An instant exactly at the epoch also gives 0, the same as none.
  return std::chrono::floor<std::chrono::seconds>(instant->time_since_epoch()).count();
}

Result<int> CInt(std::size_t n) {
  if (n > static_cast<std::size_t>(INT_MAX)) {
    return Error::Plain("too large for the C interface: 2147483648 bytes or elements or more");
  }
  return static_cast<int>(n);
}

CText TextOut(std::string_view text) {
  CText copy(static_cast<char*>(std::malloc(text.size() + 1)));
  if (copy == nullptr) throw std::bad_alloc();
  // The copy is skipped for empty text, because an empty view's data() may be null and memcpy must
  // not receive null.
  if (!text.empty()) std::memcpy(copy.get(), text.data(), text.size());
  copy.get()[text.size()] = '\0';
  return copy;
}

Result<CBytes> BytesOut(ByteView bytes) {
  // The length is converted before the malloc, so an oversized view returns its error with nothing
  // allocated.
  VOXIL_ASSIGN_OR_RETURN(int size, CInt(bytes.size()));
  // malloc(0) may give null; a C caller is promised a buffer it can free either way.
  CBytes out;
  out.data.reset(static_cast<unsigned char*>(std::malloc(bytes.empty() ? 1 : bytes.size())));
  if (out.data == nullptr) throw std::bad_alloc();
  if (!bytes.empty()) std::memcpy(out.data.get(), bytes.data(), bytes.size());
  out.size = size;
  return out;
}

}  // namespace voxil::c_sdk
