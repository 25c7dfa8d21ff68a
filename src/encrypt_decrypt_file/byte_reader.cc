/*
 * Implements the byte sources: ReadFull calls Read until the span is full, the buffer reader
 * copies from its view and advances an offset, and the file reader reads the descriptor, retrying
 * on EINTR.
 */
#include "encrypt_decrypt_file/byte_reader.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "encrypt_decrypt_file/errors.h"
#include "encrypt_decrypt_file/sys_error.h"

namespace voxil::encrypt_decrypt_file {

Result<size_t> ReadFull(ByteReader& reader, std::span<uint8_t> out) {
  size_t got = 0;
  while (got < out.size()) {
    Result<size_t> n = reader.Read(out.subspan(got));
    if (!n.ok()) {
      // The end of the source after some bytes gives a short count, not an error; ErrEOF with
      // nothing read is passed on.
      if (n.error().Is(ErrEOF) && got > 0) break;
      return std::move(n).error().Wrap();
    }
    got += *n;
  }
  return got;
}

Result<size_t> BytesReader::Read(std::span<uint8_t> out) {
  if (out.empty()) return size_t{0};
  if (offset_ == data_.size()) return ErrEOF;
  size_t n = std::min(out.size(), data_.size() - offset_);
  std::memcpy(out.data(), data_.data() + offset_, n);
  offset_ += n;
  return n;
}

Result<size_t> FileReader::Read(std::span<uint8_t> out) {
  if (out.empty()) return size_t{0};
  for (;;) {
    ssize_t n = ::read(fd_, out.data(), out.size());
    if (n > 0) return static_cast<size_t>(n);
    if (n == 0) return ErrEOF;
    if (errno != EINTR) return SysError("read", "", errno).Wrap();
  }
}

std::optional<uint64_t> FileReader::Remaining() const {
  struct stat st;
  if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  off_t pos = ::lseek(fd_, 0, SEEK_CUR);
  // A position past the end, such as offset 100 in a 50-byte file, counts as unknown rather than
  // negative.
  if (pos < 0 || pos > st.st_size) return std::nullopt;
  return static_cast<uint64_t>(st.st_size - pos);
}

}  // namespace voxil::encrypt_decrypt_file
