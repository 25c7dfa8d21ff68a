// Byte sources that a container header is read from: a buffer in memory or an open file.
#ifndef VOXIL_ENCRYPT_DECRYPT_FILE_BYTE_READER_H_
#define VOXIL_ENCRYPT_DECRYPT_FILE_BYTE_READER_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "utils/bytes.h"
#include "utils/result.h"

namespace voxil::encrypt_decrypt_file {

// A sequential source of bytes. Not safe for concurrent use.
class ByteReader {
 public:
  virtual ~ByteReader() = default;

  // Reads up to out.size() bytes into the front of `out` and returns how many were read.
  // A source that holds no more bytes returns ErrEOF (unless `out` is empty, which reads 0).
  // A read may return fewer bytes than asked although more are coming; ReadFull loops.
  virtual Result<size_t> Read(std::span<uint8_t> out) = 0;

  // How many bytes are left, when the source knows it; lets a reader refuse an announced
  // length before allocating a buffer for it.
  virtual std::optional<uint64_t> Remaining() const { return std::nullopt; }
};

// Reads until `out` is full or the source ends. Returns the count read (less than
// out.size() only at the end of the source), or ErrEOF when the source was already at its end
// and `out` is not empty, or the source's own failure.
Result<size_t> ReadFull(ByteReader& reader, std::span<uint8_t> out);

// Reads from a buffer the caller keeps alive for the reader's lifetime.
class BytesReader final : public ByteReader {
 public:
  explicit BytesReader(ByteView data) : data_(data) {}

  Result<size_t> Read(std::span<uint8_t> out) override;
  std::optional<uint64_t> Remaining() const override { return data_.size() - offset_; }

  // The bytes not read yet.
  ByteView Rest() const { return data_.subspan(offset_); }

 private:
  ByteView data_;
  size_t offset_ = 0;
};

// Reads from an open file descriptor from its current offset. The descriptor stays owned by
// the caller and must outlive the reader.
class FileReader final : public ByteReader {
 public:
  explicit FileReader(int fd) : fd_(fd) {}

  Result<size_t> Read(std::span<uint8_t> out) override;
  // Known for a regular file (its size less the current offset); unknown for pipes and the like.
  std::optional<uint64_t> Remaining() const override;

 private:
  int fd_;
};

}  // namespace voxil::encrypt_decrypt_file

#endif  // VOXIL_ENCRYPT_DECRYPT_FILE_BYTE_READER_H_
