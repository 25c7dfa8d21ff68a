#include "encrypt_decrypt_file/encrypt_decrypt_file.h"

#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <new>
#include <stdexcept>

#include "encrypt_decrypt_file/file_header.h"
#include "utils/ids.h"

namespace voxil::encrypt_decrypt_file {
namespace {

constexpr size_t kPrefixLen = kMagic.size() + kLengthLen;  // magic and header length

// A buffer of `n` bytes, or an error instead of an exception when memory runs out.
// Whole files pass through these buffers, and a fresh one faults in every page when it is
// zeroed: for large buffers the pages are advised to be huge before that happens (where the
// system leaves it to the program), which removes most of that cost. The advice is a hint;
// its failure changes nothing.
Result<Bytes> Allocate(size_t n) {
  constexpr size_t kHugeAdviceFrom = 4u << 20;
  try {
    Bytes b;
    b.reserve(n);  // allocates without touching the pages
#ifdef MADV_HUGEPAGE
    if (n >= kHugeAdviceFrom && b.data() != nullptr) {
      // madvise wants a page-aligned start; advise the whole pages inside the buffer.
      const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
      const size_t misalign = reinterpret_cast<uintptr_t>(b.data()) % page;
      const size_t skip = misalign == 0 ? 0 : page - misalign;
      if (n > skip + page) {
        ::madvise(b.data() + skip, (n - skip) / page * page, MADV_HUGEPAGE);
      }
    }
#endif
    b.resize(n);
    return b;
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  return Error::Plain("out of memory");
}

}  // namespace

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): the container's documented order
Result<Bytes> EncryptFile(ByteView content, std::string_view filename, std::string_view sessionId,
                          const symmetric_key::SymKey* key) {
  if (key == nullptr) return ErrorEncryptFileNoSymKey.Wrap();
  VOXIL_ASSIGN_OR_RETURN(Bytes tarHeader, TarHeaderBlocks(filename, content.size()));
  VOXIL_ASSIGN_OR_RETURN(std::string mid, utils::B64UUID(sessionId));
  VOXIL_ASSIGN_OR_RETURN(
      Bytes header,
      EncodeFileHeaderBson(common_models::EncryptedFileHeader{
          std::string(common_models::EncryptedFileHeader::kCurrentVersion), std::move(mid)}));

  if (content.size() > SIZE_MAX / 2) return Error::Plain("out of memory").Wrap();
  size_t trailerLen = TarTrailerLen(content.size());
  size_t tarLen = tarHeader.size() + content.size() + trailerLen;
  size_t prefixLen = kPrefixLen + header.size();
  VOXIL_ASSIGN_OR_RETURN(Bytes out,
                         Allocate(prefixLen + symmetric_key::SymKey::CiphertextLen(tarLen)));
  std::memcpy(out.data(), kMagic.data(), kMagic.size());
  uint32_t n = static_cast<uint32_t>(header.size());
  for (size_t i = 0; i < kLengthLen; ++i) {
    out[kMagic.size() + i] = static_cast<uint8_t>(n >> (8 * i));
  }
  std::memcpy(out.data() + kPrefixLen, header.data(), header.size());

  // Empty pieces are left out: an empty view may carry a null pointer, which must not reach
  // memcpy inside EncryptTo.
  const std::array<ByteView, 3> pieces{ByteView(tarHeader), content, TarZeros(trailerLen)};
  std::array<ByteView, 3> nonEmpty;
  size_t count = 0;
  for (ByteView p : pieces) {
    if (!p.empty()) nonEmpty[count++] = p;
  }
  VOXIL_TRY(key->EncryptTo(std::span<const ByteView>(nonEmpty.data(), count),
                           std::span<uint8_t>(out).subspan(prefixLen)));
  return out;
}

Result<std::string> ParseFileHeader(ByteReader& reader) {
  std::array<uint8_t, kMagic.size()> magic;
  VOXIL_ASSIGN_OR_RETURN(size_t got, ReadFull(reader, magic));
  if (got < magic.size() || std::memcmp(magic.data(), kMagic.data(), magic.size()) != 0) {
    return ErrorParseFileHeaderNoHeader.Wrap();
  }

  std::array<uint8_t, kLengthLen> lenBytes;
  VOXIL_ASSIGN_OR_RETURN(got, ReadFull(reader, lenBytes));
  if (got < lenBytes.size()) return ErrorParseFileHeaderIncorrectHeaderLength.Wrap();
  uint32_t n = 0;
  for (size_t i = 0; i < kLengthLen; ++i) n |= static_cast<uint32_t>(lenBytes[i]) << (8 * i);

  // The length comes from the file: bound it before allocating (a header of a few GiB would
  // otherwise be allocated, and bytes the source lacks must not be read as zeros).
  std::optional<uint64_t> remaining = reader.Remaining();
  if (n > kMaxHeaderLen || (remaining && *remaining < n)) {
    return ErrorParseFileHeaderIncorrectHeaderLength
        .AddDetails("header length " + std::to_string(n))
        .Wrap();
  }
  Bytes header(n);
  if (n > 0) {
    Result<size_t> read = ReadFull(reader, header);
    if (!read.ok() && !read.error().Is(ErrEOF)) return std::move(read).error().Wrap();
    if (!read.ok() || *read < n) {
      return ErrorParseFileHeaderIncorrectHeaderLength
          .AddDetails("header length " + std::to_string(n))
          .Wrap();
    }
  }

  VOXIL_ASSIGN_OR_RETURN(common_models::EncryptedFileHeader fields, DecodeFileHeaderBson(header));
  VOXIL_ASSIGN_OR_RETURN(std::string sessionId, utils::UnB64UUID(fields.MessageId));
  return sessionId;
}

Result<common_models::ClearFile> DecryptFile(ByteView container, const symmetric_key::SymKey* key) {
  if (key == nullptr) return ErrorDecryptFileNoSymKey.Wrap();
  BytesReader reader(container);
  VOXIL_ASSIGN_OR_RETURN(std::string sessionId, ParseFileHeader(reader));
  ByteView ciphertext = reader.Rest();
  if (ciphertext.empty()) return ErrorDecryptFileUnexpectedEOF.Wrap();

  constexpr size_t kOverhead = symmetric_key::SymKey::kIvLen + symmetric_key::SymKey::kMacLen;
  VOXIL_ASSIGN_OR_RETURN(
      Bytes clear, Allocate(ciphertext.size() > kOverhead ? ciphertext.size() - kOverhead : 0));
  VOXIL_ASSIGN_OR_RETURN(size_t clearLen, key->DecryptTo(ciphertext, clear));
  clear.resize(clearLen);

  Result<TarEntry> entry = ReadTarEntry(clear);
  if (!entry.ok()) {
    const Error& err = entry.error();
    if (err.Is(ErrEOF) || err.Is(ErrUnexpectedEOF)) {
      return ErrorDecryptFileUntarUnexpectedEOF.AddDetails(err.Text()).Wrap();
    }
    return std::move(entry).error().Wrap();
  }
  Result<std::string> name = SafeBaseName(entry->name);
  if (!name.ok()) return Error::Plain("unsafe file name in archive").Wrap();

  // The content lies inside the clear archive: move it to the front instead of copying it
  // into a second buffer. The capacity beyond it (headers and padding) is at most a few KiB.
  if (entry->size > 0) std::memmove(clear.data(), clear.data() + entry->offset, entry->size);
  clear.resize(entry->size);
  return common_models::ClearFile{std::move(*name), std::move(sessionId), std::move(clear)};
}

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): the container's documented order
Result<std::string> EncryptFileFromPath(std::string_view path, std::string_view sessionId,
                                        const symmetric_key::SymKey* key) {
  std::string filename = BaseName(path);
  VOXIL_ASSIGN_OR_RETURN(FileData clear, ReadWholeFile(std::string(path)));
  VOXIL_ASSIGN_OR_RETURN(Bytes container, EncryptFile(clear.content, filename, sessionId, key));
  clear.content = Bytes();  // the clear copy is no longer needed while the container is written
  VOXIL_ASSIGN_OR_RETURN(std::string dir, AbsPath(DirName(path)));
  StemExt name = SplitExt(filename);
  VOXIL_ASSIGN_OR_RETURN(std::string out,
                         WriteNewFile(dir, name.stem, name.ext + ".voxil", container, clear.perm));
  return out;
}

Result<std::string> DecryptFileFromPath(std::string_view path, const symmetric_key::SymKey* key) {
  VOXIL_ASSIGN_OR_RETURN(FileData container, ReadWholeFile(std::string(path)));
  VOXIL_ASSIGN_OR_RETURN(common_models::ClearFile clear, DecryptFile(container.content, key));
  container.content = Bytes();
  VOXIL_ASSIGN_OR_RETURN(std::string dir, AbsPath(DirName(path)));
  StemExt name = SplitExt(clear.Filename);
  VOXIL_ASSIGN_OR_RETURN(std::string out,
                         WriteNewFile(dir, name.stem, name.ext, clear.FileContent, container.perm));
  return out;
}

}  // namespace voxil::encrypt_decrypt_file
