#include "encrypt_decrypt_file/file_header.h"

#include <bson/bson.h>

#include <string_view>

namespace voxil::encrypt_decrypt_file {

Result<Bytes> EncodeFileHeaderBson(const common_models::EncryptedFileHeader& header) {
  using H = common_models::EncryptedFileHeader;
  bson_t doc;
  bson_init(&doc);
  bool ok =
      bson_append_utf8(&doc, H::kVersionKey.data(), static_cast<int>(H::kVersionKey.size()),
                       header.Version.data(), static_cast<int>(header.Version.size())) &&
      bson_append_utf8(&doc, H::kMessageIdKey.data(), static_cast<int>(H::kMessageIdKey.size()),
                       header.MessageId.data(), static_cast<int>(header.MessageId.size()));
  Bytes out;
  if (ok) {
    const uint8_t* data = bson_get_data(&doc);
    out.assign(data, data + doc.len);
  }
  bson_destroy(&doc);
  if (!ok) return Error::Plain("unable to encode the file header").Wrap();
  return out;
}

Result<common_models::EncryptedFileHeader> DecodeFileHeaderBson(ByteView bytes) {
  using H = common_models::EncryptedFileHeader;
  Error corrupt = Error::Plain("invalid file header: corrupt BSON document");
  // The smallest document is 5 bytes (length and closing zero); libbson aborts on a null buffer.
  if (bytes.size() < 5) return corrupt.Wrap();
  // The document may be shorter than the header that holds it: what follows it (zeros, when
  // a writer announced more than it wrote) is not part of it.
  uint32_t docLen = 0;
  for (size_t i = 0; i < 4; ++i) docLen |= static_cast<uint32_t>(bytes[i]) << (8 * i);
  if (docLen >= 5 && docLen < bytes.size()) bytes = bytes.first(docLen);
  bson_t doc;
  // bson_init_static checks the length prefix against the buffer and the closing zero byte.
  if (!bson_init_static(&doc, bytes.data(), bytes.size())) return corrupt.Wrap();
  size_t errOffset = 0;
  // Iteration stops silently at corrupt data, so the whole document is validated first.
  if (!bson_validate(&doc, BSON_VALIDATE_NONE, &errOffset)) return corrupt.Wrap();
  bson_iter_t it;
  if (!bson_iter_init(&it, &doc)) return corrupt.Wrap();
  H out;
  while (bson_iter_next(&it)) {
    if (bson_iter_key(&it) != H::kMessageIdKey) continue;
    if (!BSON_ITER_HOLDS_UTF8(&it)) {
      return Error::Plain("invalid file header: \"mid\" is not a string").Wrap();
    }
    uint32_t len = 0;
    const char* s = bson_iter_utf8(&it, &len);
    out.MessageId.assign(s, len);
  }
  if (it.err_off != 0) return corrupt.Wrap();
  return out;
}

}  // namespace voxil::encrypt_decrypt_file
