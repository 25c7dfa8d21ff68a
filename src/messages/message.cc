#include "messages/message.h"

#include <memory>
#include <optional>
#include <utility>

#include "utils/base64.h"
#include "utils/ids.h"

namespace voxil::messages {
namespace {

using symmetric_key::SymKey;

constexpr std::string_view kPrefix = R"({"data":")";
constexpr std::string_view kMiddle = R"(","sessionId":")";
constexpr std::string_view kSuffix = R"("})";

// The envelope as read: views into the parsed text, so the payload is never copied.
struct MessageView {
  std::string_view Data;
  std::string_view SessionId;
  static constexpr auto kJsonFields =
      std::tuple{json::Field("Data", "data", &MessageView::Data),
                 json::Field("SessionId", "sessionId", &MessageView::SessionId)};
};

}  // namespace

Result<std::string> EncryptMessage(std::string_view clear, std::string_view sessionId,
                                   const std::shared_ptr<const SymKey>& key) {
  if (!key) return ErrorEncryptMessageNoSymKey.Wrap();
  if (!utils::IsUUID(sessionId)) return ErrorEncryptMessageInvalidSessionId.Wrap();

  const size_t cipherLen = SymKey::CiphertextLen(clear.size());
  auto cipher = std::make_unique_for_overwrite<uint8_t[]>(cipherLen);
  const ByteView pieces[] = {AsBytes(clear)};
  VOXIL_TRY(key->EncryptTo(pieces, std::span<uint8_t>(cipher.get(), cipherLen)));

  // The envelope is written directly: base64 and a UUID need no JSON escaping, so this is
  // byte for byte what the JSON writer makes of a VoxilMessage.
  std::string out;
  out.reserve(kPrefix.size() + utils::Base64EncodedLen(cipherLen) + kMiddle.size() +
              sessionId.size() + kSuffix.size());
  out += kPrefix;
  // Encoded in slices through a small buffer, so the output is written once and never
  // zero-filled first.
  constexpr size_t kSlice = size_t{3} * 4096;
  char buf[utils::Base64EncodedLen(kSlice)];
  for (size_t at = 0; at < cipherLen; at += kSlice) {
    size_t n = std::min(kSlice, cipherLen - at);
    utils::Base64EncodeTo(ByteView(cipher.get() + at, n), buf);
    out.append(buf, utils::Base64EncodedLen(n));
  }
  out += kMiddle;
  out += sessionId;
  out += kSuffix;
  return out;
}

namespace {

// The ciphertext held in `data`, decoded from base64 (padded or not).
Result<std::pair<std::unique_ptr<uint8_t[]>, size_t>> DecodeData(std::string_view data) {
  const size_t cap = utils::Base64DecodedLen(data);
  auto cipher = std::make_unique_for_overwrite<uint8_t[]>(cap);
  VOXIL_ASSIGN_OR_RETURN(size_t len,
                         utils::Base64DecodeTo(data, std::span<uint8_t>(cipher.get(), cap)));
  return std::pair{std::move(cipher), len};
}

Result<std::string> Open(ByteView ciphertext, const SymKey& key) {
  std::string clear(ciphertext.size() > 48 ? ciphertext.size() - 48 : 0, '\0');
  VOXIL_ASSIGN_OR_RETURN(
      size_t clearLen,
      key.DecryptTo(ciphertext,
                    std::span<uint8_t>(reinterpret_cast<uint8_t*>(clear.data()), clear.size())));
  clear.resize(clearLen);
  return clear;
}

// Whether a JSON string holding `s` is `s` itself between quotes: printable ASCII without
// '"' and backslash. Only then can an id be looked for in the envelope's raw text.
bool WrittenVerbatim(std::string_view s) {
  for (char c : s) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b > 0x7e || b == '"' || b == '\\') return false;
  }
  return true;
}

// The "data" text when `envelope` is exactly what EncryptMessage writes for `sessionId`.
// Such a text is only a candidate: it is an envelope for `sessionId` exactly when "data"
// then decodes as base64, since the base64 alphabet holds nothing that JSON escapes.
std::optional<std::string_view> WrittenForm(std::string_view envelope, std::string_view sessionId) {
  if (!WrittenVerbatim(sessionId) ||
      envelope.size() < kPrefix.size() + kMiddle.size() + sessionId.size() + kSuffix.size() ||
      envelope.substr(0, kPrefix.size()) != kPrefix) {
    return std::nullopt;
  }
  std::string_view tail = envelope.substr(envelope.size() - kSuffix.size());
  std::string_view id =
      envelope.substr(envelope.size() - kSuffix.size() - sessionId.size(), sessionId.size());
  std::string_view middle = envelope.substr(
      envelope.size() - kSuffix.size() - sessionId.size() - kMiddle.size(), kMiddle.size());
  if (tail != kSuffix || id != sessionId || middle != kMiddle) return std::nullopt;
  return envelope.substr(kPrefix.size(), envelope.size() - kPrefix.size() - kMiddle.size() -
                                             sessionId.size() - kSuffix.size());
}

}  // namespace

Result<std::string> DecryptMessage(std::string_view envelope, std::string_view sessionId,
                                   const std::shared_ptr<const SymKey>& key) {
  if (!key) return ErrorDecryptMessageNoSymKey.Wrap();

  // The common case, an envelope as this library writes it, skips the JSON scan of the
  // payload: the base64 decoder checks every byte of it anyway. Anything else, including a
  // payload that does not decode, takes the general road below, which gives the errors.
  if (auto data = WrittenForm(envelope, sessionId)) {
    auto cipher = DecodeData(*data);
    if (cipher.ok()) {
      VOXIL_ASSIGN_OR_RETURN(std::string clear,
                             Open(ByteView(cipher->first.get(), cipher->second), *key));
      return clear;
    }
  }

  // The parser's own error text is not passed on: anything that is not an envelope gives
  // one error.
  auto doc = json::Document::Parse(envelope);
  if (!doc.ok()) return ErrorDecryptMessageCannotUnmarshal.Wrap();
  MessageView msg;
  if (!json::DecodeValue(doc->root(), msg).ok()) return ErrorDecryptMessageCannotUnmarshal.Wrap();

  if (msg.SessionId != sessionId) return ErrorDecryptMessageInvalidSessionId.Wrap();

  VOXIL_ASSIGN_OR_RETURN(auto cipher, DecodeData(msg.Data));
  VOXIL_ASSIGN_OR_RETURN(std::string clear,
                         Open(ByteView(cipher.first.get(), cipher.second), *key));
  return clear;
}

}  // namespace voxil::messages
