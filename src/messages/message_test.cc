#include "messages/message.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "symmetric_key/errors.h"
#include "utils/base64.h"
#include "utils/json_value.h"

namespace voxil::messages {
namespace {

using symmetric_key::SymKey;

constexpr std::string_view kId = "6f1c0b9e-3a52-4d8e-8b1a-2c7d9e4f5a60";

std::shared_ptr<const SymKey> NewKey() {
  auto k = SymKey::Generate();
  EXPECT_TRUE(k.ok());
  return *k;
}

std::string Envelope(std::string_view data, std::string_view id) {
  return "{\"data\":\"" + std::string(data) + "\",\"sessionId\":\"" + std::string(id) + "\"}";
}

TEST(Message, RoundTripAndWireForm) {
  auto key = NewKey();
  std::string clear = "hello <world> & \xE2\x80\xA8 \"quoted\"";
  auto env = EncryptMessage(clear, kId, key);
  ASSERT_TRUE(env.ok()) << env.error().Text();
  auto parsed = json::DecodeJson<VoxilMessage>(*env);
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(parsed->SessionId, kId);
  // The direct writer agrees with the record's JSON form to the byte.
  EXPECT_EQ(*env, json::EncodeJson(*parsed));
  EXPECT_EQ(*env, Envelope(parsed->Data, kId));
  auto cipher = utils::Base64Decode(parsed->Data);
  ASSERT_TRUE(cipher.ok());
  EXPECT_EQ(cipher->size(), SymKey::CiphertextLen(clear.size()));
  auto back = DecryptMessage(*env, kId, key);
  ASSERT_TRUE(back.ok()) << back.error().Text();
  EXPECT_EQ(*back, clear);
}

TEST(Message, EmptyAndLongTexts) {
  auto key = NewKey();
  for (size_t n : {0u, 1u, 15u, 16u, 12287u, 12288u, 12289u, 100000u}) {
    std::string clear(n, 'x');
    for (size_t i = 0; i < n; ++i) clear[i] = static_cast<char>(i * 7);
    auto env = EncryptMessage(clear, kId, key);
    ASSERT_TRUE(env.ok());
    auto parsed = json::DecodeJson<VoxilMessage>(*env);
    ASSERT_TRUE(parsed.ok());
    auto cipher = utils::Base64Decode(parsed->Data);
    ASSERT_TRUE(cipher.ok()) << n;
    EXPECT_EQ(cipher->size(), SymKey::CiphertextLen(n)) << n;
    auto back = DecryptMessage(*env, kId, key);
    ASSERT_TRUE(back.ok()) << n;
    EXPECT_EQ(*back, clear) << n;
  }
}

// Made with `openssl enc -aes-256-cbc` and python's hmac: HMAC key 00..1f, AES key 20..3f,
// IV 40..4f, clear text "Grüße <b>&</b>\n".
TEST(Message, OpensIndependentlyMadeEnvelope) {
  Bytes encoded;
  for (int i = 0; i < 64; ++i) encoded.push_back(static_cast<uint8_t>(i));
  auto key = SymKey::Decode(encoded);
  ASSERT_TRUE(key.ok());
  const std::string data =
      "QEFCQ0RFRkdISUpLTE1OT3HXeAetUbAFj7PaGwoJpgaBzVHaoReKtzaTbRhUy36ZK1WxN+gLFV0PvyFh5MlQDkht"
      "p/Fa4hwNTvRVmglDU3Y=";
  auto clear = DecryptMessage(Envelope(data, kId), kId, *key);
  ASSERT_TRUE(clear.ok()) << clear.error().Text();
  EXPECT_EQ(*clear,
            "Gr\xC3\xBC\xC3\x9F"
            "e <b>&</b>\n");
  // Unpadded data, member names in other letter cases and an extra member read the same.
  std::string unpadded = data.substr(0, data.size() - 1);
  auto again = DecryptMessage(
      R"({"DATA":")" + unpadded + R"(","SessionID":")" + std::string(kId) + R"(","extra":[1,{}]})",
      kId, *key);
  ASSERT_TRUE(again.ok()) << again.error().Text();
  EXPECT_EQ(*again, *clear);
}

// Envelopes that look like the written form but are not read that way by a JSON reader must
// get the JSON reader's answer.
TEST(Message, LookalikesOfTheWrittenFormReadAsJson) {
  auto key = NewKey();
  std::string clear(3000, '?');  // long enough that its base64 holds a "/"
  auto env = EncryptMessage(clear, kId, key);
  ASSERT_TRUE(env.ok());
  auto parsed = json::DecodeJson<VoxilMessage>(*env);
  ASSERT_TRUE(parsed.ok());
  std::string escaped;
  for (char c : parsed->Data) escaped += c == '/' ? std::string("\\/") : std::string(1, c);
  ASSERT_NE(escaped, parsed->Data);
  auto back = DecryptMessage(Envelope(escaped, kId), kId, key);
  ASSERT_TRUE(back.ok()) << back.error().Text();
  EXPECT_EQ(*back, clear);

  // Duplicate members: the last of each wins.
  auto other = EncryptMessage("other", kId, key);
  auto otherData = json::DecodeJson<VoxilMessage>(*other)->Data;
  std::string dup = R"({"data":")" + parsed->Data + R"(","sessionId":"x","data":")" + otherData +
                    R"(","sessionId":")" + std::string(kId) + R"("})";
  back = DecryptMessage(dup, kId, key);
  ASSERT_TRUE(back.ok()) << back.error().Text();
  EXPECT_EQ(*back, "other");
}

// The same envelope in every spelling a JSON writer may choose reads the same; text around
// or after the object that JSON does not allow is refused.
TEST(Message, ReadsEveryJsonSpellingOfAnEnvelope) {
  auto key = NewKey();
  auto env = EncryptMessage("spelled", kId, key);
  ASSERT_TRUE(env.ok());
  const std::string data = json::DecodeJson<VoxilMessage>(*env)->Data;
  const std::string id(kId);
  // kId with its first character written as a JSON escape.
  const std::string escapedId = "\\u0036" + id.substr(1);
  // data with its first character written as a JSON escape.
  char hex[8];
  std::snprintf(hex, sizeof hex, "\\u%04x", static_cast<unsigned char>(data[0]));
  const std::string escapedData = hex + data.substr(1);

  const std::string accepted[] = {
      " \n\t{ \"data\" : \"" + data + "\" ,\r\n \"sessionId\" : \"" + id + "\" } \n",
      R"({"sessionId":")" + id + R"(","data":")" + data + R"("})",
      Envelope(data, escapedId),
      Envelope(escapedData, id),
      R"({"data":")" + data + R"(","sessionId":")" + id + R"(","sessionId":")" + id + R"("})",
  };
  for (const std::string& text : accepted) {
    auto r = DecryptMessage(text, kId, key);
    ASSERT_TRUE(r.ok()) << text << ": " << r.error().Text();
    EXPECT_EQ(*r, "spelled");
  }

  const std::pair<std::string, std::string> refused[] = {
      {*env + "}", "unable to parse given encrypted message"},
      {*env + " {}", "unable to parse given encrypted message"},
      {*env + "\n,", "unable to parse given encrypted message"},
      {"x" + *env, "unable to parse given encrypted message"},
      // The last "sessionId" wins, whatever the first one said.
      {R"({"data":")" + data + R"(","sessionId":")" + id + R"(","sessionId":"other"})",
       "this session cannot decrypt this message"},
  };
  for (const auto& [text, error] : refused) {
    auto r = DecryptMessage(text, kId, key);
    ASSERT_FALSE(r.ok()) << text;
    EXPECT_EQ(r.error().Text(), error) << text;
  }
}

// An envelope comes from outside: the reader builds no more than its value budget of it. The
// envelope, its two members and an extra array of padding are all counted.
TEST(Message, AnEnvelopeOverTheValueBudgetIsNoEnvelope) {
  auto key = NewKey();
  auto env = EncryptMessage("padded", kId, key);
  ASSERT_TRUE(env.ok());
  auto padded = [&](size_t zeros) {
    std::string text = env->substr(0, env->size() - 1) + R"(,"pad":[0)";
    for (size_t i = 1; i < zeros; ++i) text += ",0";
    return text + "]}";
  };
  const size_t atTheBudget = json::kMaxValues - 4;
  auto at = DecryptMessage(padded(atTheBudget), kId, key);
  ASSERT_TRUE(at.ok()) << at.error().Text();
  EXPECT_EQ(*at, "padded");
  auto over = DecryptMessage(padded(atTheBudget + 1), kId, key);
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().Text(), "unable to parse given encrypted message");
}

// The session id the caller gives is compared with the envelope's id as JSON reads it, never
// with the raw text: an id that JSON would write escaped, or could not hold at all, cannot
// be matched by pasting it into the envelope.
TEST(Message, GivenIdIsMatchedAsJsonReadsTheEnvelope) {
  auto key = NewKey();
  auto env = EncryptMessage("payload", kId, key);
  ASSERT_TRUE(env.ok());
  const std::string data = json::DecodeJson<VoxilMessage>(*env)->Data;
  const std::pair<std::string, std::string> cases[] = {
      // JSON reads the envelope's id as "6f...", which differs from the six characters given.
      {"\\u0036f1c0b9e-3a52-4d8e-8b1a-2c7d9e4f5a60", "this session cannot decrypt this message"},
      {"a\\\\b", "this session cannot decrypt this message"},
      // Envelopes that are not JSON at all.
      {"a\"b", "unable to parse given encrypted message"},
      {"a\nb", "unable to parse given encrypted message"},
      {std::string("a\0b", 3), "unable to parse given encrypted message"},
      {"\xff", "unable to parse given encrypted message"},
  };
  for (const auto& [id, error] : cases) {
    auto r = DecryptMessage(Envelope(data, id), id, key);
    ASSERT_FALSE(r.ok()) << id;
    EXPECT_EQ(r.error().Text(), error) << id;
  }
}

TEST(Message, EncryptRefusals) {
  auto key = NewKey();
  auto r = EncryptMessage("x", kId, nullptr);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().Is(ErrorEncryptMessageNoSymKey));
  for (std::string_view id : {"", "6F1C0B9E-3A52-4D8E-8B1A-2C7D9E4F5A60",
                              "{6f1c0b9e-3a52-4d8e-8b1a-2c7d9e4f5a60}", "not-a-uuid"}) {
    r = EncryptMessage("x", id, key);
    ASSERT_FALSE(r.ok()) << id;
    EXPECT_EQ(r.error().Text(), "invalid sessionId") << id;
  }
  r = EncryptMessage("x", "", nullptr);  // the key is checked first
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().Is(ErrorEncryptMessageNoSymKey));
}

TEST(Message, DecryptRefusals) {
  auto key = NewKey();
  auto env = EncryptMessage("secret", kId, key);
  ASSERT_TRUE(env.ok());
  auto parsed = json::DecodeJson<VoxilMessage>(*env);
  ASSERT_TRUE(parsed.ok());
  std::string data = parsed->Data;
  std::string flipped = data;
  flipped[30] = flipped[30] == 'A' ? 'B' : 'A';

  struct Case {
    std::string envelope;
    std::string_view id;
    std::shared_ptr<const SymKey> key;
    std::string error;
  };
  const std::string upperId = "6F1C0B9E-3A52-4D8E-8B1A-2C7D9E4F5A60";
  const Case cases[] = {
      {*env, kId, nullptr, "decrypt message no symKey"},
      {"", kId, key, "unable to parse given encrypted message"},
      {"not json", kId, key, "unable to parse given encrypted message"},
      {"[]", kId, key, "unable to parse given encrypted message"},
      {"42", kId, key, "unable to parse given encrypted message"},
      {"\"text\"", kId, key, "unable to parse given encrypted message"},
      {env->substr(0, env->size() - 1), kId, key, "unable to parse given encrypted message"},
      {*env + "x", kId, key, "unable to parse given encrypted message"},
      {R"({"data":1,"sessionId":"x"})", kId, key, "unable to parse given encrypted message"},
      {R"({"data":"","sessionId":null,"SESSIONID":[]})", kId, key,
       "unable to parse given encrypted message"},
      {"null", kId, key, "this session cannot decrypt this message"},
      {"{}", kId, key, "this session cannot decrypt this message"},
      {Envelope(data, upperId), kId, key, "this session cannot decrypt this message"},
      {Envelope(data, kId), upperId, key, "this session cannot decrypt this message"},
      {Envelope("!!!!", kId), kId, key, ""},  // the base64 decoder's own text
      {Envelope(flipped, kId), kId, key, "macs do not match"},
      {*env, kId, NewKey(), "macs do not match"},
      {Envelope("AAAA", kId), kId, key, "ciphertext is too short"},
  };
  for (const auto& c : cases) {
    auto r = DecryptMessage(c.envelope, c.id, c.key);
    ASSERT_FALSE(r.ok()) << c.envelope;
    if (!c.error.empty()) {
      EXPECT_EQ(r.error().Text(), c.error) << c.envelope;
    } else {
      EXPECT_EQ(r.error().Text(), utils::Base64DecodeString("!!!!").error().Text());
    }
  }
  // The session check comes before any decoding: a damaged payload for another session
  // reports the session.
  auto r = DecryptMessage(Envelope("!!!!", upperId), kId, key);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().Is(ErrorDecryptMessageInvalidSessionId));
}

}  // namespace
}  // namespace voxil::messages
