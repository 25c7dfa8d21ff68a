/*
 * Draws random bytes from OpenSSL's RAND_bytes. FillRandom loops over the caller's buffer in
 * int-sized pieces; GenerateRandomBytes allocates a buffer of the requested size and hands it to
 * FillRandom.
 */
#include "utils/random.h"

#include <openssl/err.h>
#include <openssl/rand.h>

#include <algorithm>
#include <climits>
#include <string>

namespace voxil::utils {

Result<void> FillRandom(std::span<uint8_t> out) {
  // RAND_bytes takes an int count: feed large buffers in pieces.
  size_t done = 0;
  while (done < out.size()) {
    // Example: a buffer of INT_MAX + 10 bytes takes two calls, INT_MAX bytes and then 10.
    size_t piece = std::min<size_t>(out.size() - done, INT_MAX);
    if (RAND_bytes(out.data() + done, static_cast<int>(piece)) != 1) {
      // Takes the first queued OpenSSL error, then clears the queue so no stale error is left for
      // later OpenSSL calls on this thread.
      unsigned long code = ERR_get_error();
      ERR_clear_error();
      char text[256] = "unknown error";
      if (code != 0) ERR_error_string_n(code, text, sizeof text);
      // Wipes the whole buffer, including pieces already filled by earlier successful calls.
      WipeMemory(out.data(), out.size());
      return Error::Plain(std::string("random source failed: ") + text).Wrap();
    }
    done += piece;
  }
  return Ok();
}

Result<Bytes> GenerateRandomBytes(size_t n) {
  // For n of 0 the buffer is empty and FillRandom's loop never runs.
  Bytes out(n);
  VOXIL_TRY(FillRandom(out));
  return out;
}

}  // namespace voxil::utils
