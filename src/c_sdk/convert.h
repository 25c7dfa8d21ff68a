// Conversions between the C values at the boundary and the library's values.
#ifndef VOXIL_C_SDK_CONVERT_H_
#define VOXIL_C_SDK_CONVERT_H_

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "c_sdk/frame.h"
#include "utils/bytes.h"
#include "utils/result.h"

namespace voxil::c_sdk {

// A C text as a library text; NULL reads as "".
std::string TextIn(const char* text);

// `length` bytes at `data`, copied; a length of 0 gives no bytes without reading `data`.
// A negative length is refused.
Result<Bytes> BytesIn(const unsigned char* data, int length);

// The same for bytes that hold secrets (an identity's private keys): the copy is wiped when
// it is released.
Result<SecureBytes> SecretBytesIn(const unsigned char* data, int length);

// Any value but 0 is true.
inline bool FlagIn(int flag) { return flag != 0; }

// C milliseconds as the library's duration. A value whose nanoseconds do not fit 64 bits
// saturates to the largest (or smallest) duration: an enormous lifetime or wait stays
// enormous instead of wrapping around to a small or negative one.
std::chrono::nanoseconds DurationFromMillis(long long milliseconds);

// An instant as C Unix seconds, rounded toward minus infinity; 0 for none.
long long UnixSeconds(std::optional<std::chrono::system_clock::time_point> instant);

// A count or length as a C int; refused when it does not fit.
Result<int> CInt(std::size_t n);

// A fresh C copy of `text` followed by a NUL (a text holding a NUL thus reads as cut there).
// Throws std::bad_alloc when C memory runs out.
CText TextOut(std::string_view text);

// A fresh C buffer holding a copy of `bytes` (never null, also for 0 bytes) and its length;
// refused when the length does not fit a C int. Throws std::bad_alloc when C memory runs out.
Result<CBytes> BytesOut(ByteView bytes);

// A C record of type R from malloc, zero-filled, owned until released to the caller.
// Throws std::bad_alloc when C memory runs out.
template <class R>
CRecord<R> NewRecord(void (*free_record)(R*)) {
  R* record = static_cast<R*>(std::calloc(1, sizeof(R)));
  if (record == nullptr) throw std::bad_alloc();
  return CRecord<R>(record, free_record);
}

}  // namespace voxil::c_sdk

#endif  // VOXIL_C_SDK_CONVERT_H_
