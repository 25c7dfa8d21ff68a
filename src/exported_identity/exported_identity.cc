/*
 * Converts an ExportedIdentity to and from a BSON document with libbson. Writing builds the
 * document in a Writer whose buffer grows through WipingRealloc, so every abandoned buffer holding
 * key text is wiped. The finished bytes are copied out before the Writer wipes and frees its own
 * buffer. Reading validates the whole input first, then walks the top-level members once, handing
 * key members to ReadKey or ReadKeyList. The results are kept in locals that replace the record's
 * fields only after the last step succeeds.
 */
#include "exported_identity/exported_identity.h"

#include <bson/bson.h>

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "asymkey/errors.h"
#include "utils/ids.h"

namespace voxil::exported_identity {

namespace {

// Member keys of the document. The writer emits them in this order; the reader matches them in any
// order and ignores all others.
constexpr std::string_view kUserId = "userId";
constexpr std::string_view kKeyId = "keyId";
constexpr std::string_view kEncryptionKey = "encryptionKey";
constexpr std::string_view kSigningKey = "signingKey";
constexpr std::string_view kOldEncryptionKeys = "serializedOldEncryptionKeys";
constexpr std::string_view kOldSigningKeys = "serializedOldSigningKeys";

using KeyPtr = std::shared_ptr<const asymkey::PrivateKey>;

// The document holds private keys: every buffer libbson lets go of while it grows is wiped.
// `ctx` points at the buffer's current size, which libbson updates after each call.
void* WipingRealloc(void* mem, size_t size, void* ctx) {
  // With no old buffer there is nothing to copy or wipe; otherwise len_, reached through ctx,
  // gives the old buffer's size.
  size_t old = mem != nullptr ? *static_cast<size_t*>(ctx) : 0;
  void* fresh = size > 0 ? std::malloc(size) : nullptr;
  // On failure the old buffer is left as it was, as realloc leaves it.
  if (size > 0 && fresh == nullptr) return nullptr;
  if (mem != nullptr) {
    // The smaller size is copied, so shrinking works too: growing 64 bytes to 128 copies 64.
    if (fresh != nullptr) std::memcpy(fresh, mem, old < size ? old : size);
    WipeMemory(mem, old);
    std::free(mem);
  }
  return fresh;
}

// A document being written into a buffer we own.
class Writer {
 public:
  // buf_ and len_ are declared before doc_, so they are initialized before libbson writes the
  // buffer pointer and size back into them.
  Writer() : doc_(bson_new_from_buffer(&buf_, &len_, WipingRealloc, &len_)) {}
  ~Writer() {
    if (doc_ != nullptr) bson_destroy(doc_);  // leaves our buffer alone
    WipeMemory(buf_, len_);
    std::free(buf_);
  }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  bson_t* doc() { return doc_; }
  // Must run while the Writer lives, since the destructor wipes the buffer. doc_->len is the
  // document's length, which can be less than len_.
  SecureBytes Copy() const {
    const uint8_t* data = bson_get_data(doc_);
    return SecureBytes(data, data + doc_->len);
  }

 private:
  uint8_t* buf_ = nullptr;
  size_t len_ = 0;
  bson_t* doc_;
};

bool AppendString(bson_t* doc, std::string_view key, std::string_view value) {
  return bson_append_utf8(doc, key.data(), static_cast<int>(key.size()), value.data(),
                          static_cast<int>(value.size()));
}

// For a marshalled value of n bytes, the text is the n - 5 bytes from offset 4; 10 bytes give 5.
bool AppendKey(bson_t* doc, std::string_view key, const asymkey::PrivateKey& k) {
  asymkey::BSONValue v = k.MarshalBSONValue();
  // The value is int32 length, text, zero byte: the text alone goes to libbson.
  std::string_view text(reinterpret_cast<const char*>(v.bytes.data()) + 4, v.bytes.size() - 5);
  return AppendString(doc, key, text);
}

Error TooLarge() { return Error::Plain("exported identity: document too large"); }

// An empty list writes no member, which the reader turns back into an empty list.
Result<void> AppendKeyList(bson_t* doc, std::string_view key, const std::vector<KeyPtr>& keys) {
  if (keys.empty()) return Ok();
  bson_t child;
  if (!bson_append_array_begin(doc, key.data(), static_cast<int>(key.size()), &child)) {
    return TooLarge().Wrap();
  }
  for (size_t i = 0; i < keys.size(); ++i) {
    // The array begun above is ended before every early return, matching the begin call.
    if (keys[i] == nullptr) {
      bson_append_array_end(doc, &child);
      return Error::Plain("exported identity: a former key is missing").Wrap();
    }
    // Array members are keyed "0", "1", ... by index. `index` is set by the call and need not
    // point into indexBuf, so the returned pointer and length are used.
    char indexBuf[16];
    const char* index = nullptr;
    size_t indexLen =
        bson_uint32_to_string(static_cast<uint32_t>(i), &index, indexBuf, sizeof indexBuf);
    if (!AppendKey(&child, std::string_view(index, indexLen), *keys[i])) {
      bson_append_array_end(doc, &child);
      return TooLarge().Wrap();
    }
  }
  if (!bson_append_array_end(doc, &child)) return TooLarge().Wrap();
  return Ok();
}

Error NotAString(std::string_view key) {
  return Error::Plain("exported identity: \"" + std::string(key) + "\" is not a string");
}

// Only for iterators already known to hold UTF-8. The view points into the document's bytes and
// lives only as long as they do.
std::string_view StringOf(const bson_iter_t& it) {
  uint32_t len = 0;
  const char* s = bson_iter_utf8(&it, &len);
  return {s, len};
}

// A BSON null reads as an absent key, the same as a missing member.
Result<KeyPtr> ReadKey(const bson_iter_t& it) {
  if (BSON_ITER_HOLDS_NULL(&it)) return KeyPtr();
  if (!BSON_ITER_HOLDS_UTF8(&it)) return asymkey::ErrorUnmarshalBSONValueInvalidType.Wrap();
  VOXIL_ASSIGN_OR_RETURN(KeyPtr key, asymkey::PrivateKeyFromBSONString(StringOf(it)));
  return key;
}

Error Corrupt(uint32_t offset) {
  return Error::Plain("exported identity: corrupt BSON document at byte " + std::to_string(offset));
}

// `key` is used only in the error text. Element keys are not checked and elements are read in
// document order, so a list keeps its written order.
Result<std::vector<KeyPtr>> ReadKeyList(const bson_iter_t& it, std::string_view key) {
  if (BSON_ITER_HOLDS_NULL(&it)) return std::vector<KeyPtr>();
  if (!BSON_ITER_HOLDS_ARRAY(&it)) {
    return Error::Plain("exported identity: \"" + std::string(key) + "\" is not an array").Wrap();
  }
  bson_iter_t child;
  if (!bson_iter_recurse(&it, &child)) return Corrupt(it.off).Wrap();
  std::vector<KeyPtr> keys;
  while (bson_iter_next(&child)) {
    if (!BSON_ITER_HOLDS_UTF8(&child)) return asymkey::ErrorUnmarshalBSONValueInvalidType.Wrap();
    VOXIL_ASSIGN_OR_RETURN(KeyPtr k, asymkey::PrivateKeyFromBSONString(StringOf(child)));
    keys.push_back(std::move(k));
  }
  // bson_iter_next returns false both at the end and on corrupt data; a non-zero err_off tells the
  // two apart.
  if (child.err_off != 0) return Corrupt(child.err_off).Wrap();
  return keys;
}

}  // namespace

Result<SecureBytes> ExportedIdentity::MarshalBSON() const {
  // The ids are converted before any buffer exists, so a bad id fails before key text is written.
  VOXIL_ASSIGN_OR_RETURN(std::string userId, utils::B64UUID(UserId));
  VOXIL_ASSIGN_OR_RETURN(std::string keyId, utils::B64UUID(KeyId));
  Writer w;
  if (w.doc() == nullptr) return Error::Plain("exported identity: out of memory").Wrap();
  // The first failed append stops the chain. A null current key is skipped, which leaves its
  // member out.
  if (!AppendString(w.doc(), kUserId, userId) || !AppendString(w.doc(), kKeyId, keyId) ||
      (EncryptionKey != nullptr && !AppendKey(w.doc(), kEncryptionKey, *EncryptionKey)) ||
      (SigningKey != nullptr && !AppendKey(w.doc(), kSigningKey, *SigningKey))) {
    return TooLarge().Wrap();
  }
  VOXIL_TRY(AppendKeyList(w.doc(), kOldEncryptionKeys, SerializedOldEncryptionKeys));
  VOXIL_TRY(AppendKeyList(w.doc(), kOldSigningKeys, SerializedOldSigningKeys));
  return w.Copy();
}

Result<void> ExportedIdentity::UnmarshalBSON(ByteView bytes) {
  bson_t doc;
  // Refuses a length field that disagrees with the bytes (so trailing bytes too) and a
  // missing final zero.
  // libbson aborts on a null buffer; five bytes is the smallest document.
  if (bytes.size() < 5 || !bson_init_static(&doc, bytes.data(), bytes.size())) {
    return Error::Plain("exported identity: not a BSON document").Wrap();
  }
  // Iteration stops silently at corrupt data: the whole document, arrays included, is
  // walked once first so that a damaged one is refused rather than read in part.
  size_t badOffset = 0;
  if (!bson_validate(&doc, BSON_VALIDATE_NONE, &badOffset)) {
    return Corrupt(static_cast<uint32_t>(badOffset)).Wrap();
  }

  // Gathered here and moved into the record only at the end, so any failure leaves the record as
  // it was.
  std::string userId, keyId;
  KeyPtr encryptionKey, signingKey;
  std::vector<KeyPtr> oldEncryptionKeys, oldSigningKeys;
  bson_iter_t it;
  if (!bson_iter_init(&it, &doc)) return Corrupt(0).Wrap();
  // A member that appears twice is read twice, and the later value wins.
  while (bson_iter_next(&it)) {
    std::string_view key(bson_iter_key(&it), bson_iter_key_len(&it));
    // A missing id leaves its string empty, which UnB64UUID then refuses.
    if (key == kUserId || key == kKeyId) {
      if (!BSON_ITER_HOLDS_UTF8(&it)) return NotAString(key).Wrap();
      (key == kUserId ? userId : keyId) = std::string(StringOf(it));
    } else if (key == kEncryptionKey || key == kSigningKey) {
      VOXIL_ASSIGN_OR_RETURN(KeyPtr k, ReadKey(it));
      (key == kEncryptionKey ? encryptionKey : signingKey) = std::move(k);
    } else if (key == kOldEncryptionKeys || key == kOldSigningKeys) {
      VOXIL_ASSIGN_OR_RETURN(auto keys, ReadKeyList(it, key));
      (key == kOldEncryptionKeys ? oldEncryptionKeys : oldSigningKeys) = std::move(keys);
    }
  }
  if (it.err_off != 0) return Corrupt(it.err_off).Wrap();

  VOXIL_ASSIGN_OR_RETURN(std::string userUUID, utils::UnB64UUID(userId));
  VOXIL_ASSIGN_OR_RETURN(std::string keyUUID, utils::UnB64UUID(keyId));
  // Nothing after this point can fail, so the record changes as a whole.
  UserId = std::move(userUUID);
  KeyId = std::move(keyUUID);
  EncryptionKey = std::move(encryptionKey);
  SigningKey = std::move(signingKey);
  SerializedOldEncryptionKeys = std::move(oldEncryptionKeys);
  SerializedOldSigningKeys = std::move(oldSigningKeys);
  return Ok();
}

}  // namespace voxil::exported_identity
