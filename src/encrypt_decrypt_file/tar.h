// A one-entry tar codec: writes a POSIX ustar archive holding one regular file (with a PAX
// extended header only when the name or the size does not fit the ustar fields) and reads
// the first regular entry of ustar, PAX and GNU archives.
//
// Reading fails with ErrEOF when the archive holds no entry (empty input or the end marker),
// with ErrUnexpectedEOF when it ends inside a header or the entry's content, and with a plain
// error for a damaged header (bad checksum, bad number) or an unsupported entry type.
#ifndef VOXIL_ENCRYPT_DECRYPT_FILE_TAR_H_
#define VOXIL_ENCRYPT_DECRYPT_FILE_TAR_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "utils/bytes.h"
#include "utils/result.h"

namespace voxil::encrypt_decrypt_file {

inline constexpr size_t kTarBlockLen = 512;

// The header blocks of the entry `name` with `size` bytes of content: a PAX extended header
// when needed, then the ustar header (mode 0600, times and ids 0, type "0"). Fails when the
// name has no usable last element (see SafeBaseName).
Result<Bytes> TarHeaderBlocks(std::string_view name, uint64_t size);

// Length of what follows `size` bytes of content: zero padding to a whole block, then the
// end-of-archive marker (two zero blocks).
constexpr size_t TarTrailerLen(uint64_t size) {
  return static_cast<size_t>((kTarBlockLen - size % kTarBlockLen) % kTarBlockLen) +
         2 * kTarBlockLen;
}

// `n` zero bytes (n at most 3 blocks, enough for any trailer), from static storage.
ByteView TarZeros(size_t n);

// The archive of one regular file. Absent content (not merely empty) fails with
// ErrorTarFileNoFile.
Result<Bytes> TarFile(std::optional<ByteView> content, std::string_view name);

// Where the first regular entry of `tar` lies: its full stored name and its content, which is
// the `size` bytes at `offset`, checked to lie within `tar`. Entries after it are ignored.
struct TarEntry {
  std::string name;
  size_t offset = 0;
  size_t size = 0;
};
Result<TarEntry> ReadTarEntry(ByteView tar);

// The same from the first bytes `prefix` of an archive of `archiveLen` bytes: the headers
// must lie within `prefix`, and the content is checked against `archiveLen`. A failure may
// come from `prefix` being too short; reading the whole archive then decides.
Result<TarEntry> ReadTarEntryFromPrefix(ByteView prefix, uint64_t archiveLen);

// The content and the base name (SafeBaseName) of the first entry of `tar`.
struct UnTarred {
  Bytes content;
  std::string filename;
};
Result<UnTarred> UnTarFile(ByteView tar);

// The last "/"-separated element of `name` (trailing "/" ignored). Names whose last element
// is empty, "." or "..", or that hold a NUL byte anywhere, are refused: that element becomes a file
// name in a directory the caller chose, so it must not name the directory or its parent.
Result<std::string> SafeBaseName(std::string_view name);

}  // namespace voxil::encrypt_decrypt_file

#endif  // VOXIL_ENCRYPT_DECRYPT_FILE_TAR_H_
