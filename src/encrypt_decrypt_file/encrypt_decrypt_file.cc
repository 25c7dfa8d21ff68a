#include "encrypt_decrypt_file/encrypt_decrypt_file.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <new>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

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

namespace {

// The archive's headers are read from its first bytes (a PAX header takes a few blocks);
// larger headers are read from the whole archive.
constexpr size_t kHeadLen = 16 * kTarBlockLen;
// The content is decrypted in slices small enough to stay in cache on their way to the
// result, which is written once, at its final place.
constexpr size_t kSliceLen = size_t{256} * 1024;

// The first entry of the archive in `ciphertext` (verified, `clearLen` clear bytes) and its
// safe base name, read from the first blocks alone; nullopt when its headers reach further.
// Errors are DecryptFile's for the archive.
struct Head {
  TarEntry entry;
  std::string name;
};
Result<std::optional<Head>> ReadHead(ByteView ciphertext, size_t clearLen,
                                     const symmetric_key::SymKey& key) {
  std::array<uint8_t, kHeadLen> head;
  const size_t headLen = std::min(clearLen, head.size());
  struct Wipe {
    std::span<uint8_t> s;
    ~Wipe() { WipeMemory(s.data(), s.size()); }
  } wipeHead{head};
  VOXIL_TRY(key.DecryptPiece(ciphertext, 0, std::span<uint8_t>(head).first(headLen)));
  Result<TarEntry> entry = ReadTarEntryFromPrefix(ByteView(head).first(headLen), clearLen);
  if (!entry.ok() && headLen < clearLen) return std::nullopt;
  if (!entry.ok()) {
    const Error& err = entry.error();
    if (err.Is(ErrEOF) || err.Is(ErrUnexpectedEOF)) {
      return ErrorDecryptFileUntarUnexpectedEOF.AddDetails(err.Text()).Wrap();
    }
    return std::move(entry).error().Wrap();
  }
  Result<std::string> name = SafeBaseName(entry->name);
  if (!name.ok()) return Error::Plain("unsafe file name in archive").Wrap();
  return Head{std::move(*entry), std::move(*name)};
}

// Decrypts the entry's content slice by slice; `put(done, slice)` takes each slice, `done`
// bytes into the content. The slices pass through a buffer small enough to stay in cache,
// wiped afterwards.
template <class Put>
Result<void> DecryptContent(ByteView ciphertext, const TarEntry& entry,
                            const symmetric_key::SymKey& key, Put put) {
  std::vector<uint8_t> slice(std::min(kSliceLen, std::max<size_t>(entry.size, 1)));
  Result<void> status = Ok();
  for (size_t done = 0; done < entry.size && status.ok();) {
    const size_t n = std::min(slice.size(), entry.size - done);
    status = key.DecryptPiece(ciphertext, entry.offset + done, std::span<uint8_t>(slice).first(n));
    if (status.ok()) put(done, ByteView(slice).first(n));
    done += n;
  }
  WipeMemory(slice.data(), slice.size());
  return status;
}

}  // namespace

namespace internal {

Result<OpenedContainer> OpenInPlace(std::span<uint8_t> buffer, const symmetric_key::SymKey* key) {
  VOXIL_ASSIGN_OR_RETURN(auto located, LocateCiphertext(buffer, key));
  const ByteView ciphertext = ByteView(buffer).subspan(located.second);
  VOXIL_ASSIGN_OR_RETURN(size_t clearLen, key->VerifyForPieces(ciphertext));
  VOXIL_ASSIGN_OR_RETURN(std::optional<Head> head, ReadHead(ciphertext, clearLen, *key));
  if (head) {
    // Slice by slice to the front of the buffer. A slice is written below the ciphertext it
    // came from (the content lies past the container's header, the IV and the tar header),
    // so it never overwrites ciphertext that a later slice reads.
    Result<void> decrypted =
        DecryptContent(ciphertext, head->entry, *key, [&buffer](size_t done, ByteView slice) {
          std::memcpy(buffer.data() + done, slice.data(), slice.size());
        });
    if (!decrypted.ok()) {
      WipeMemory(buffer.data(), head->entry.size);
      return std::move(decrypted).error().Wrap();
    }
    return OpenedContainer{std::move(located.first), std::move(head->name), head->entry.size};
  }
  // Headers beyond the first blocks: the whole archive is decrypted where it lies.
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
  // The MAC is verified over the whole ciphertext before anything is decrypted.
  VOXIL_ASSIGN_OR_RETURN(size_t clearLen, key->VerifyForPieces(ciphertext));
  VOXIL_ASSIGN_OR_RETURN(std::optional<Head> head, ReadHead(ciphertext, clearLen, *key));
  if (head) {
    // The content is decrypted straight into the result, which is written once.
    Bytes content;
    try {
      content.reserve(head->entry.size);
    } catch (const std::exception&) {
      return Error::Plain("out of memory").Wrap();
    }
    Result<void> decrypted =
        DecryptContent(ciphertext, head->entry, *key, [&content](size_t, ByteView slice) {
          content.insert(content.end(), slice.begin(), slice.end());
        });
    if (!decrypted.ok()) {
      WipeMemory(content.data(), content.size());
      return std::move(decrypted).error().Wrap();
    }
    return common_models::ClearFile{std::move(head->name), std::move(located.first),
                                    std::move(content)};
  }
  // Headers beyond the first blocks (a long PAX header, never written here): the whole
  // archive is decrypted into a buffer of its own, and the content moves to its front.
  VOXIL_ASSIGN_OR_RETURN(Bytes clear, Allocate(clearLen));
  VOXIL_TRY(key->DecryptPiece(ciphertext, 0, clear));
  VOXIL_ASSIGN_OR_RETURN(
      internal::OpenedContainer opened,
      TakeEntry(std::span<uint8_t>(clear), clear.data(), std::move(located.first)));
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
