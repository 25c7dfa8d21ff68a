#include "encrypt_decrypt_file/encrypt_decrypt_file.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <new>
#include <stdexcept>
#include <utility>

#include "encrypt_decrypt_file/file_header.h"
#include "encrypt_decrypt_file/internal.h"
#include "utils/ids.h"

namespace voxil::encrypt_decrypt_file {
namespace {

constexpr size_t kPrefixLen = kMagic.size() + kLengthLen;  // magic and header length

// A zeroed buffer of `n` bytes, or an error instead of an exception when memory runs out.
// (No huge-page advice: with it, sealing 64 MiB was faster at best but several times slower
// whenever memory had been churned by other large buffers.)
Result<Bytes> Allocate(size_t n) {
  try {
    return Bytes(n);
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

  // A source that ends right after the length fails as an empty read does.
  std::optional<uint64_t> remaining = reader.Remaining();
  if (n > 0 && remaining && *remaining == 0) return ErrEOF.Wrap();
  // The length comes from the file: bound it before allocating (a header of a few GiB would
  // otherwise be allocated, and bytes the source lacks must not be read as zeros).
  if (n > kMaxHeaderLen || (remaining && *remaining < n)) {
    return ErrorParseFileHeaderIncorrectHeaderLength
        .AddDetails("header length " + std::to_string(n))
        .Wrap();
  }
  Bytes header(n);
  if (n > 0) {
    Result<size_t> read = ReadFull(reader, header);
    if (!read.ok()) return std::move(read).error().Wrap();
    if (*read < n) {
      return ErrorParseFileHeaderIncorrectHeaderLength
          .AddDetails("header length " + std::to_string(n))
          .Wrap();
    }
  }

  VOXIL_ASSIGN_OR_RETURN(common_models::EncryptedFileHeader fields, DecodeFileHeaderBson(header));
  VOXIL_ASSIGN_OR_RETURN(std::string sessionId, utils::UnB64UUID(fields.MessageId));
  return sessionId;
}

namespace {

// The checks of DecryptFile that come before the MAC, in its order: a key, the header, a
// ciphertext after it. Returns the session id and where the ciphertext starts.
Result<std::pair<std::string, size_t>> LocateCiphertext(ByteView container,
                                                        const symmetric_key::SymKey* key) {
  if (key == nullptr) return ErrorDecryptFileNoSymKey.Wrap();
  BytesReader reader(container);
  VOXIL_ASSIGN_OR_RETURN(std::string sessionId, ParseFileHeader(reader));
  if (reader.Rest().empty()) return ErrorDecryptFileUnexpectedEOF.Wrap();
  return std::pair{std::move(sessionId), container.size() - reader.Rest().size()};
}

// The steps of DecryptFile after decryption: finds the entry in the clear archive `clear`,
// checks its name, and moves its content to `dest`, which may lie anywhere before it in the
// same buffer (one move, no second copy). On failure `clear` is wiped.
Result<internal::OpenedContainer> TakeEntry(std::span<uint8_t> clear, uint8_t* dest,
                                            std::string sessionId) {
  auto fail = [clear](Error err) {
    WipeMemory(clear.data(), clear.size());
    return err;
  };
  Result<TarEntry> entry = ReadTarEntry(clear);
  if (!entry.ok()) {
    const Error& err = entry.error();
    if (err.Is(ErrEOF) || err.Is(ErrUnexpectedEOF)) {
      return fail(ErrorDecryptFileUntarUnexpectedEOF.AddDetails(err.Text()).Wrap());
    }
    return fail(std::move(entry).error().Wrap());
  }
  Result<std::string> name = SafeBaseName(entry->name);
  if (!name.ok()) return fail(Error::Plain("unsafe file name in archive").Wrap());

  if (entry->size > 0) std::memmove(dest, clear.data() + entry->offset, entry->size);
  return internal::OpenedContainer{std::move(sessionId), std::move(*name), entry->size};
}

}  // namespace

namespace internal {

Result<OpenedContainer> OpenInPlace(std::span<uint8_t> buffer, const symmetric_key::SymKey* key) {
  VOXIL_ASSIGN_OR_RETURN(auto located, LocateCiphertext(buffer, key));
  // The MAC is verified over the whole ciphertext before anything is decrypted.
  VOXIL_ASSIGN_OR_RETURN(std::span<uint8_t> clear,
                         key->DecryptInPlace(buffer.subspan(located.second)));
  // The content lies past the container's header and the tar header: it moves down to where
  // the buffer starts.
  return TakeEntry(clear, buffer.data(), std::move(located.first));
}

}  // namespace internal

Result<common_models::ClearFile> DecryptFile(Bytes&& container, const symmetric_key::SymKey* key) {
  // Consumed whatever the outcome: the buffer becomes the content, or is released here.
  Bytes buffer = std::move(container);
  VOXIL_ASSIGN_OR_RETURN(internal::OpenedContainer opened, internal::OpenInPlace(buffer, key));
  buffer.resize(opened.contentLen);
  return common_models::ClearFile{std::move(opened.filename), std::move(opened.sessionId),
                                  std::move(buffer)};
}

Result<common_models::ClearFile> DecryptFile(ByteView container, const symmetric_key::SymKey* key) {
  VOXIL_ASSIGN_OR_RETURN(auto located, LocateCiphertext(container, key));
  const ByteView ciphertext = container.subspan(located.second);
  // The clear archive gets one buffer of its own (decrypting into it is cheaper than copying
  // the container first and decrypting that in place); the content then moves to its front.
  constexpr size_t kOverhead = symmetric_key::SymKey::kIvLen + symmetric_key::SymKey::kMacLen;
  VOXIL_ASSIGN_OR_RETURN(
      Bytes clear, Allocate(ciphertext.size() > kOverhead ? ciphertext.size() - kOverhead : 0));
  VOXIL_ASSIGN_OR_RETURN(size_t clearLen, key->DecryptTo(ciphertext, clear));
  VOXIL_ASSIGN_OR_RETURN(
      internal::OpenedContainer opened,
      TakeEntry(std::span<uint8_t>(clear).first(clearLen), clear.data(), std::move(located.first)));
  // The capacity beyond the content (headers and padding) is at most a few KiB.
  clear.resize(opened.contentLen);
  return common_models::ClearFile{std::move(opened.filename), std::move(opened.sessionId),
                                  std::move(clear)};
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
  VOXIL_ASSIGN_OR_RETURN(common_models::ClearFile clear,
                         DecryptFile(std::move(container.content), key));
  VOXIL_ASSIGN_OR_RETURN(std::string dir, AbsPath(DirName(path)));
  StemExt name = SplitExt(clear.Filename);
  VOXIL_ASSIGN_OR_RETURN(std::string out,
                         WriteNewFile(dir, name.stem, name.ext, clear.FileContent, container.perm));
  return out;
}

}  // namespace voxil::encrypt_decrypt_file
