/*
 * Checks ExportedIdentity against hand-built golden documents and against documents assembled with
 * libbson. Sample gives a record with two current keys and no former ones; the tests change it,
 * marshal or unmarshal it, and compare fields, with keys compared through ToB64. BadDocs makes
 * damaged copies of a golden document by editing bytes at offsets found by searching for a member
 * key, and it builds others member by member. One test reads each of them and checks the error
 * text's prefix and that the record is unchanged.
 */
#include "exported_identity/exported_identity.h"

#include <bson/bson.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "asymkey/errors.h"
#include "asymkey/test_keys.h"
#include "utils/base64.h"

namespace voxil::exported_identity {
namespace {

namespace tk = asymkey::test_keys;

constexpr std::string_view kUser =
    "0f8fad5b-d9cb-469f-a165-70867728950e";  // D4+tW9nLRp+hZXCGdyiVDg
constexpr std::string_view kDevice =
    "7c9e6679-7425-40de-944b-e07fc1f90ae7";  // fJ5meXQlQN6US+B%wfkK5w

// userId, keyId, encryptionKey = kKeyA, signingKey = kKeyB; assembled by hand in python3.
constexpr std::string_view kGoldenNoFormerKeys =
    "qAcAAAJ1c2VySWQAFwAAAEQ0K3RXOW5MUnAraFpYQ0dkeWlWRGcAAmtleUlkABcAAABmSjVtZVhRbFFONlVT"
    "K0Ild2ZrSzV3AAJlbmNyeXB0aW9uS2V5AKoDAAAwwoICeAIBADANBgkqwoZIwobDtw0BAQEFAATCggJiMMKC"
    "Al4CAQACwoHCgQDCrsKnwp/CgVh7SnAvU2nCiUnDrMKqwofCo8KBahpNNcKTwpUBfsKKJWnDsw1MNEPDtV1m"
    "w5RKEMOAwrrDlm46dTDCn8KxGhA0wqnDjMK0XkrDi2gxOEINc8O5MsOaK8K7MA4baz0Fw6MpwpNdwoTChcK1"
    "f3bCgV7DgQMwKsKNw49UZsOBIcKKGMKewonCmcOnwrPDv1/ClcOvw7pOw6YHSMOHcG41w4rDuVrCh1Acw68d"
    "w4jCqMOSwrUCAwEAAQLCgcKAGMK+wozDncKhcMKOQkjCojPCsMKMwrXCqA9hfcOjT2jCosOvwo7Di8OQZsK4"
    "GEPCpB3CqMOFw7wMSMKWSQwIwpIvw7Ebw70gb2/CgsO2w4rDj0fCvkIhwqzCocONX2AUUcKfCVFSw7MoZMK0"
    "wrnDlMOuwr0rwrjCkcOUwq/DpTxLOQEfwpIPHMKIb8K+w7fCi8OKw5XDh0d/SG/DpTB3wqQzw4zChMO2OMOj"
    "QcOBEUvDjjfDv8ONI8Kvwr7DvMOHw7jCqcKdAkEAw5pZwohFKsK8HcKnw6zDm8KyKMKgD8KmD8KqH8KMw4LC"
    "mSfCtTLDpHkcMMOBeyJVJAQ9TMOWMyMWw53DqsK1wqLDq8KtJcO5wrMTw7tvw6vCn2LCoCIBwpXDm8K4wofC"
    "u8OrAkEAw4zDhUsOOcOlwp7CpMOGw4PCr8KXw7Mzw6HDocK3wo1XMA17YTJ1XV0ZQVs1TMOIZVlrTsKFwq1v"
    "QMKcDS/DqXlmwrbCpcK8ZS8LAMKUw5zDqMO9FcKVW3Ejw58CQQDDisOOwq5Lw5BNwrodw6dawog4Q8KzRULD"
    "t3kmfMO5VHBxPMOVYMOhw4hUXsKnRjTDicObPHlyw7YiWcKHLDRLNyLCnsK6w4jCqEPDql7DqMOtwq0bTGIx"
    "cMORAkEAworDrynDt8KjDMOKw5DDnhPCk8KmM1rDtl3CocKewoLCk8KVw7IqwobCg8OfLsO1wp3DhHbCq3wk"
    "V8OBWMOrwpY7L8OJMcKhWnYGXMOSwqLCusK8amjCoMKYKnTDnRoTworDtl0CQQDCssKqw5sQRsKFwrQ5w6R3"
    "wq3CgcOpwr9rw44XwonDtcOYw47Di3J1wpV6WyA4FcO2CnxEw63DqFjCoArDq1jDsmrCt0kxw4PCrcOPwq4Z"
    "ZMKzwoACW3jDgMKUwpfDrTLCmMO7AAJzaWduaW5nS2V5AJEDAAAwwoICdwIBADANBgkqwoZIwobDtw0BAQEF"
    "AATCggJhMMKCAl0CAQACwoHCgQDDqcOoNkEWw6wKHMKdGzsfD3hDwrgSb3DCqAPDqn3DosKqwpd+w6s5w7oP"
    "wr0Fw7t7fcKNcih+wo08IlQ8wp3DhnktNER0bnvDih7CvhzChMOzOHgawpJ8w4YrCi8GwqHDjcKYcMKOwrrC"
    "qcOrw5IRw6DCmMOTbsKxw5rDnEvDslsywqnDvcOuw6g+w4XDj8ORIAPCkzoIwrtkfsOewonDrhJtw5DDmQ3C"
    "nHEgw7Asw7/DillOwpvDuMOeUQIDAQABAsKBwoEAwrjCtQ5iw4fDnwzDvRtyw610w5HCmn7Cn1TCr3vCnsKx"
    "wrjDsj/Ck8OGwp4Kw5J1wo0IDzlPwoMNwrcgEw8kdVdfwqbCl8KcCMO+RTBMLsKkwqUyKwMxwq1dw6pcUGF3"
    "w7dgw651Im/DosKBOsOeAWjChiFvworDkBQIwrRgw49QwpLDnB8mcWrCnRbCklofw53CkHPCmcOIw6EFH8KP"
    "QHjDjcOXbMOfQDvDnEFtw70jw4kwwqd3wqECQQDDuxzDjDsrwrnCr8Kfw5PCpMKuwoQmw7RBwrDDm1AoeVdp"
    "QX7ClMK7wrhyw5/DncOdH2BUGmwDw5PDtXRvFMKYw4c6wpfDtMOxMTpVUcOww5rChsKMJcO2DRpcTsK1w5cC"
    "QQDDrnXCr8KSw5thwrtJP1TCosOEwr3DsyPCmBjDmDgKDkzDv0/Cn3dWw5pjHADCoWbDuy7CpcKBEwsIwqwY"
    "w5bCoMK0wql+w77DicOiGcKRwqDDsn7CscObOMKvwr1Ew6zCuBcCQQDDsnjDojQYworCmizDqD5STUUYAcO+"
    "dibCtsKORHtcRMKPw7XCm8KrQMODwojDqsOtJwjDhFgFw6kzXsK3MsK2w53CuzFHXFPCiWMwAMKyfsONwoED"
    "McO7A8O9w40CQBlbaF0seMO7CnHDssKVEGjDhsKHHXBew6XCrsKkEMKqAcKUworCgzDDm8OjKWoAYmt2bABT"
    "ZwvCrcOkfMOYWUHDiMOkPMOnw40lwplDw4HCs8O3FjEBOE7DpwJAFXfDmcKVO2Ucw7hEwqXDocOnJlEfw4HD"
    "qjDDhVPCpsO0w5RowrdIY8KrGC8DVRdqbsKDTBDCl8KwNMOUw7svN3PDvj0/XDJQRFg+wpp0w4DDlMKSwr3D"
    "vMKwwpIAAA==";

// The same followed by "serializedOldEncryptionKeys": [kKeyC].
constexpr std::string_view kGoldenOneFormerEncryptionKey =
    "ZgsAAAJ1c2VySWQAFwAAAEQ0K3RXOW5MUnAraFpYQ0dkeWlWRGcAAmtleUlkABcAAABmSjVtZVhRbFFONlVT"
    "K0Ild2ZrSzV3AAJlbmNyeXB0aW9uS2V5AKoDAAAwwoICeAIBADANBgkqwoZIwobDtw0BAQEFAATCggJiMMKC"
    "Al4CAQACwoHCgQDCrsKnwp/CgVh7SnAvU2nCiUnDrMKqwofCo8KBahpNNcKTwpUBfsKKJWnDsw1MNEPDtV1m"
    "w5RKEMOAwrrDlm46dTDCn8KxGhA0wqnDjMK0XkrDi2gxOEINc8O5MsOaK8K7MA4baz0Fw6MpwpNdwoTChcK1"
    "f3bCgV7DgQMwKsKNw49UZsOBIcKKGMKewonCmcOnwrPDv1/ClcOvw7pOw6YHSMOHcG41w4rDuVrCh1Acw68d"
    "w4jCqMOSwrUCAwEAAQLCgcKAGMK+wozDncKhcMKOQkjCojPCsMKMwrXCqA9hfcOjT2jCosOvwo7Di8OQZsK4"
    "GEPCpB3CqMOFw7wMSMKWSQwIwpIvw7Ebw70gb2/CgsO2w4rDj0fCvkIhwqzCocONX2AUUcKfCVFSw7MoZMK0"
    "wrnDlMOuwr0rwrjCkcOUwq/DpTxLOQEfwpIPHMKIb8K+w7fCi8OKw5XDh0d/SG/DpTB3wqQzw4zChMO2OMOj"
    "QcOBEUvDjjfDv8ONI8Kvwr7DvMOHw7jCqcKdAkEAw5pZwohFKsK8HcKnw6zDm8KyKMKgD8KmD8KqH8KMw4LC"
    "mSfCtTLDpHkcMMOBeyJVJAQ9TMOWMyMWw53DqsK1wqLDq8KtJcO5wrMTw7tvw6vCn2LCoCIBwpXDm8K4wofC"
    "u8OrAkEAw4zDhUsOOcOlwp7CpMOGw4PCr8KXw7Mzw6HDocK3wo1XMA17YTJ1XV0ZQVs1TMOIZVlrTsKFwq1v"
    "QMKcDS/DqXlmwrbCpcK8ZS8LAMKUw5zDqMO9FcKVW3Ejw58CQQDDisOOwq5Lw5BNwrodw6dawog4Q8KzRULD"
    "t3kmfMO5VHBxPMOVYMOhw4hUXsKnRjTDicObPHlyw7YiWcKHLDRLNyLCnsK6w4jCqEPDql7DqMOtwq0bTGIx"
    "cMORAkEAworDrynDt8KjDMOKw5DDnhPCk8KmM1rDtl3CocKewoLCk8KVw7IqwobCg8OfLsO1wp3DhHbCq3wk"
    "V8OBWMOrwpY7L8OJMcKhWnYGXMOSwqLCusK8amjCoMKYKnTDnRoTworDtl0CQQDCssKqw5sQRsKFwrQ5w6R3"
    "wq3CgcOpwr9rw44XwonDtcOYw47Di3J1wpV6WyA4FcO2CnxEw63DqFjCoArDq1jDsmrCt0kxw4PCrcOPwq4Z"
    "ZMKzwoACW3jDgMKUwpfDrTLCmMO7AAJzaWduaW5nS2V5AJEDAAAwwoICdwIBADANBgkqwoZIwobDtw0BAQEF"
    "AATCggJhMMKCAl0CAQACwoHCgQDDqcOoNkEWw6wKHMKdGzsfD3hDwrgSb3DCqAPDqn3DosKqwpd+w6s5w7oP"
    "wr0Fw7t7fcKNcih+wo08IlQ8wp3DhnktNER0bnvDih7CvhzChMOzOHgawpJ8w4YrCi8GwqHDjcKYcMKOwrrC"
    "qcOrw5IRw6DCmMOTbsKxw5rDnEvDslsywqnDvcOuw6g+w4XDj8ORIAPCkzoIwrtkfsOewonDrhJtw5DDmQ3C"
    "nHEgw7Asw7/DillOwpvDuMOeUQIDAQABAsKBwoEAwrjCtQ5iw4fDnwzDvRtyw610w5HCmn7Cn1TCr3vCnsKx"
    "wrjDsj/Ck8OGwp4Kw5J1wo0IDzlPwoMNwrcgEw8kdVdfwqbCl8KcCMO+RTBMLsKkwqUyKwMxwq1dw6pcUGF3"
    "w7dgw651Im/DosKBOsOeAWjChiFvworDkBQIwrRgw49QwpLDnB8mcWrCnRbCklofw53CkHPCmcOIw6EFH8KP"
    "QHjDjcOXbMOfQDvDnEFtw70jw4kwwqd3wqECQQDDuxzDjDsrwrnCr8Kfw5PCpMKuwoQmw7RBwrDDm1AoeVdp"
    "QX7ClMK7wrhyw5/DncOdH2BUGmwDw5PDtXRvFMKYw4c6wpfDtMOxMTpVUcOww5rChsKMJcO2DRpcTsK1w5cC"
    "QQDDrnXCr8KSw5thwrtJP1TCosOEwr3DsyPCmBjDmDgKDkzDv0/Cn3dWw5pjHADCoWbDuy7CpcKBEwsIwqwY"
    "w5bCoMK0wql+w77DicOiGcKRwqDDsn7CscObOMKvwr1Ew6zCuBcCQQDDsnjDojQYworCmizDqD5STUUYAcO+"
    "dibCtsKORHtcRMKPw7XCm8KrQMODwojDqsOtJwjDhFgFw6kzXsK3MsK2w53CuzFHXFPCiWMwAMKyfsONwoED"
    "McO7A8O9w40CQBlbaF0seMO7CnHDssKVEGjDhsKHHXBew6XCrsKkEMKqAcKUworCgzDDm8OjKWoAYmt2bABT"
    "ZwvCrcOkfMOYWUHDiMOkPMOnw40lwplDw4HCs8O3FjEBOE7DpwJAFXfDmcKVO2Ucw7hEwqXDocOnJlEfw4HD"
    "qjDDhVPCpsO0w5RowrdIY8KrGC8DVRdqbsKDTBDCl8KwNMOUw7svN3PDvj0/XDJQRFg+wpp0w4DDlMKSwr3D"
    "vMKwwpIABHNlcmlhbGl6ZWRPbGRFbmNyeXB0aW9uS2V5cwChAwAAAjAAlQMAADDCggJ3AgEAMA0GCSrChkjC"
    "hsO3DQEBAQUABMKCAmEwwoICXQIBAALCgcKBAMONasOHVQ3ClhlvwpUGNSrCssOYwr/Dp3c7w7NlfnxtD30H"
    "w5lTwppbYVF6FjnDtGnDscOgUXTDgno1MMKswpjDtyPCpDQAwoEVQ2l9wq3Cki0bw77DpQQ4TsOJwpAZwok4"
    "wovCowggwprDmysew7dlcsKQdRQTUxzCu8OrVXTDtFzCtMO7wqHDlXfCvMOzElgqw6VtNT09XnzDqzDDoDE6"
    "w5bDvUxqZ33CsBEYw6rCj8KDAgMBAAECwoHCgHXDpjZ4Y8Kuw6XDtHw1LsOow43Ds8OHw5ljPx7CiMO/Ww0B"
    "wpnDgsKawoLDuMKSQD4Sc8KVWcOqQMOwfcOwJMO7HXJNbhJSw7vCmMO5PR1mLsKyw7rCn27CksKlw67DrT/D"
    "vnvCo8OjwpdzwoRTUyLDuyTCow9qw4wDwo4Zb8Oiw4bCiCYGwr/DsMOFwrJ8DXfDmMKmJ2DCqQfDqsOyw47C"
    "sTzDnsKaw6rCt8Kbwo1dwonCmnk1EXrCvcOww77CucOwXcK5AkEAw7kBZk3Dg17CkcK4dsOSwqDDnEvDrMOz"
    "QMOaw5XDrsONw4LDhnrCm8K/MUskSTVRai53FDXDkcKiL8OsAMO5wrbCmzzCvW9Jw4g8fSjCscOFw4HCjFLD"
    "kEgXKw4BXwJBAMOTL8OvSsOqw4hOwqMMw4wOAsOFE0fCv0HCucOnBMKvwrctN1MEwqHDjUBJwpp2w4sFDk/D"
    "s1N5QVTCqsOkwr4/YUfDnsO1Yi01G08bc8KzXz5OwoFVw7BdAkEAwqzDg8Oyw5Zbwopew7LCrMOGw4FDeA7C"
    "hExoSWzCsijDhQtGw4rCpgnDq8K4O8KdLF3DpsOTB8OwVmbCh8KJwrnCuMKgBsOJwqzDkHV0wrrCpiTCigAb"
    "O041w6bClUHDl2MCQCvDjMKNPGRlFsKqCkVnw4J7TMO8XFYtUBRQwr0Uw4vCnMKUIVrCiDLCu8KuV3zCvMOz"
    "J8Orw7ABw7TCpVzCu3g5wpzDhkjDrgvCoi/Dv8OAGcOGw6HDgcOyVjDClMKhAkEAwrhUMcOqw4vCuQRwwpZ7"
    "w7p+wo15E8KywpjDp8O6wrtmMWR1AcOpMMOjccKHw7XCpwLDksOmL8OIPXdxNMOiQlgoU8K+ak4+WiNbw6wc"
    "wqbCjsK4wqhVwpPCvcKbwroAAAA=";

// value() is taken without a check, so these helpers are for inputs known to be good.
Bytes FromB64(std::string_view s) { return utils::Base64Decode(s).value(); }

std::shared_ptr<const asymkey::PrivateKey> Key(std::string_view b64) {
  return asymkey::PrivateKeyFromB64(b64).value();
}

// Current keys only; tests that need former keys set the lists afterwards.
ExportedIdentity Sample() {
  ExportedIdentity id;
  id.UserId = std::string(kUser);
  id.KeyId = std::string(kDevice);
  id.EncryptionKey = Key(tk::kKeyA);
  id.SigningKey = Key(tk::kKeyB);
  return id;
}

// Copies into Bytes so EXPECT_EQ can compare the result with FromB64's output.
Bytes Plain(const SecureBytes& s) { return Bytes(s.begin(), s.end()); }

// A document built with libbson from the appends `fill` makes.
template <class F>
Bytes BuildDoc(F fill) {
  // A stack bson_t using libbson's own allocation, unlike the wiping Writer. Its bytes are copied
  // out before bson_destroy frees them.
  bson_t doc;
  bson_init(&doc);
  fill(&doc);
  const uint8_t* data = bson_get_data(&doc);
  Bytes out(data, data + doc.len);
  bson_destroy(&doc);
  return out;
}

// A key length of -1 makes libbson read the key up to its zero byte.
void AppendText(bson_t* doc, const char* key, std::string_view text) {
  bson_append_utf8(doc, key, -1, text.data(), static_cast<int>(text.size()));
}

// Writes a key as AppendKey does, stripping the 4-byte length and the final zero, so hand-built
// documents hold well-formed key text.
void AppendKeyText(bson_t* doc, const char* key, std::string_view b64) {
  asymkey::BSONValue v = Key(b64)->MarshalBSONValue();
  AppendText(
      doc, key,
      std::string_view(reinterpret_cast<const char*>(v.bytes.data()) + 4, v.bytes.size() - 5));
}

// Comparing whole documents byte for byte pins the member order, the key names, and that an empty
// former-key list is left out.
TEST(ExportedIdentityTest, WritesTheDocumentToTheByte) {
  ExportedIdentity id = Sample();
  auto noFormer = id.MarshalBSON();
  ASSERT_TRUE(noFormer.ok()) << noFormer.error().Text();
  EXPECT_EQ(Plain(*noFormer), FromB64(kGoldenNoFormerKeys));

  // Only the encryption list is set; the empty signing list must still add nothing.
  id.SerializedOldEncryptionKeys = {Key(tk::kKeyC)};
  auto oneFormer = id.MarshalBSON();
  ASSERT_TRUE(oneFormer.ok()) << oneFormer.error().Text();
  EXPECT_EQ(Plain(*oneFormer), FromB64(kGoldenOneFormerEncryptionKey));
}

// Reading must replace every field, even a list the document lacks: the former signing key set
// here has to be gone afterwards.
TEST(ExportedIdentityTest, ReadsTheDocument) {
  ExportedIdentity id;
  id.SerializedOldSigningKeys = {Key(tk::kKeyC)};  // replaced: the document has none
  ASSERT_TRUE(id.UnmarshalBSON(FromB64(kGoldenOneFormerEncryptionKey)).ok());
  EXPECT_EQ(id.UserId, kUser);
  EXPECT_EQ(id.KeyId, kDevice);
  EXPECT_EQ(id.EncryptionKey->ToB64(), tk::kKeyA);
  EXPECT_EQ(id.SigningKey->ToB64(), tk::kKeyB);
  ASSERT_EQ(id.SerializedOldEncryptionKeys.size(), 1u);
  EXPECT_EQ(id.SerializedOldEncryptionKeys[0]->ToB64(), tk::kKeyC);
  EXPECT_TRUE(id.SerializedOldSigningKeys.empty());

  // A document with no list members yields two empty lists.
  ExportedIdentity none;
  ASSERT_TRUE(none.UnmarshalBSON(FromB64(kGoldenNoFormerKeys)).ok());
  EXPECT_TRUE(none.SerializedOldEncryptionKeys.empty());
  EXPECT_TRUE(none.SerializedOldSigningKeys.empty());
}

// Upper-case ids are accepted and come back lower-case. Lists keep their order and may hold a key
// that is also a current key.
TEST(ExportedIdentityTest, RoundTripsBothListsAndLowerCasesIds) {
  ExportedIdentity id = Sample();
  std::string upper(kUser);
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  id.UserId = upper;
  id.SerializedOldEncryptionKeys = {Key(tk::kKeyC), Key(tk::kKeyB)};
  id.SerializedOldSigningKeys = {Key(tk::kKeyA)};
  auto bytes = id.MarshalBSON();
  ASSERT_TRUE(bytes.ok());
  ExportedIdentity back;
  auto r = back.UnmarshalBSON(*bytes);
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_EQ(back.UserId, kUser);
  EXPECT_EQ(back.KeyId, kDevice);
  ASSERT_EQ(back.SerializedOldEncryptionKeys.size(), 2u);
  EXPECT_EQ(back.SerializedOldEncryptionKeys[0]->ToB64(), tk::kKeyC);
  EXPECT_EQ(back.SerializedOldEncryptionKeys[1]->ToB64(), tk::kKeyB);
  ASSERT_EQ(back.SerializedOldSigningKeys.size(), 1u);
  EXPECT_EQ(back.SerializedOldSigningKeys[0]->ToB64(), tk::kKeyA);
}

// When which is 0 the user id is spoiled, when it is 1 the key id is; both must fail with the same
// text.
TEST(ExportedIdentityTest, MarshalRefusesBadIds) {
  for (int which = 0; which < 2; ++which) {
    ExportedIdentity id = Sample();
    (which == 0 ? id.UserId : id.KeyId) = "not-a-uuid";
    auto r = id.MarshalBSON();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().Text(), "invalid UUID");
  }
  // A null former key cannot be written, so the whole marshal fails.
  ExportedIdentity missingFormer = Sample();
  missingFormer.SerializedOldSigningKeys = {nullptr};
  EXPECT_FALSE(missingFormer.MarshalBSON().ok());
}

// A null signing key is left out on writing and comes back null.
TEST(ExportedIdentityTest, MissingKeysStayAbsentAndUnknownMembersAreIgnored) {
  ExportedIdentity id = Sample();
  id.SigningKey = nullptr;
  auto bytes = id.MarshalBSON();
  ASSERT_TRUE(bytes.ok());
  ExportedIdentity back;
  ASSERT_TRUE(back.UnmarshalBSON(*bytes).ok());
  EXPECT_EQ(back.SigningKey, nullptr);
  EXPECT_EQ(back.EncryptionKey->ToB64(), tk::kKeyA);

  // The unknown int32 member sits between the ids and is skipped. encryptionKey is a BSON null and
  // signingKey is missing, and both read as absent.
  Bytes extra = BuildDoc([](bson_t* d) {
    AppendText(d, "userId", "D4+tW9nLRp+hZXCGdyiVDg");
    bson_append_int32(d, "someday", -1, 7);
    AppendText(d, "keyId", "fJ5meXQlQN6US+B%wfkK5w");
    bson_append_null(d, "encryptionKey", -1);
  });
  ExportedIdentity fromExtra;
  auto r = fromExtra.UnmarshalBSON(extra);
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_EQ(fromExtra.KeyId, kDevice);
  EXPECT_EQ(fromExtra.EncryptionKey, nullptr);
  EXPECT_EQ(fromExtra.SigningKey, nullptr);
}

// A document that must be refused, and the start of the error text it must be refused with
// ("" = any).
struct BadDoc {
  std::string name;
  // The whole input handed to UnmarshalBSON.
  Bytes bytes;
  std::string error;
  // When set, the error must also match this value through Is, whatever its text.
  const Error* is = nullptr;
};

std::vector<BadDoc> BadDocs() {
  // Every byte edit starts from this golden document, the only golden one holding an array.
  Bytes golden = FromB64(kGoldenOneFormerEncryptionKey);
  std::string_view arrayKey = "serializedOldEncryptionKeys";
  // The first match is taken as the array member's key.
  size_t arrayAt =
      std::search(golden.begin(), golden.end(), arrayKey.begin(), arrayKey.end()) - golden.begin();
  // Past the key, its zero, the array's length, the element type and "0\0".
  size_t elementLengthAt = arrayAt + arrayKey.size() + 1 + 4 + 1 + 2;
  Bytes hugeElement = golden;
  // Setting the top byte of the little-endian length makes it at least 0x7F000000, far past the
  // array's end.
  hugeElement.at(elementLengthAt + 3) = 0x7F;
  Bytes shortElement = golden;
  shortElement.at(elementLengthAt) -= 10;  // its text then ends on a non-zero byte
  Bytes badType = golden;
  // arrayAt - 1 is the type byte in front of the array's key.
  badType.at(arrayAt - 1) = 0x20;  // no such BSON type
  // Dropping the last byte, adding a zero, or replacing the final zero breaks the length field or
  // the terminator, which bson_init_static refuses.
  Bytes truncated(golden.begin(), golden.end() - 1);
  Bytes trailing = golden;
  trailing.push_back(0);
  Bytes noEnd = golden;
  noEnd.back() = 1;

  // The first seven fail in the size check, bson_init_static, or validation; the rest fail while
  // members are read.
  std::vector<BadDoc> docs = {
      {"empty", {}, "exported identity: not a BSON document"},
      {"truncated", truncated, "exported identity: not a BSON document"},
      {"trailing byte", trailing, "exported identity: not a BSON document"},
      {"no final zero", noEnd, "exported identity: not a BSON document"},
      {"element longer than its array", hugeElement,
       "exported identity: corrupt BSON document at byte"},
      {"element cut short", shortElement, "exported identity: corrupt BSON document at byte"},
      {"unknown element type", badType, "exported identity: corrupt BSON document at byte"},
      {"dashed user id", BuildDoc([](bson_t* d) {
         // The dashed UUID text is not the 22-character form, so UnB64UUID refuses it.
         AppendText(d, "userId", kUser);
         AppendText(d, "keyId", "fJ5meXQlQN6US+B%wfkK5w");
       }),
       "invalid UUID"},
      {"missing key id",
       BuildDoc([](bson_t* d) { AppendText(d, "userId", "D4+tW9nLRp+hZXCGdyiVDg"); }),
       "invalid UUID"},
      {"user id not a string", BuildDoc([](bson_t* d) {
         // An int32 under userId is caught by the string check before any id is decoded.
         bson_append_int32(d, "userId", -1, 1);
         AppendText(d, "keyId", "fJ5meXQlQN6US+B%wfkK5w");
       }),
       "exported identity: \"userId\" is not a string"},
      {"key as binary", BuildDoc([](bson_t* d) {
         AppendText(d, "userId", "D4+tW9nLRp+hZXCGdyiVDg");
         AppendText(d, "keyId", "fJ5meXQlQN6US+B%wfkK5w");
         const uint8_t der[3] = {0x30, 0x00, 0x00};
         // Binary key bytes fail ReadKey's type check, which gives the asymkey type error.
         bson_append_binary(d, "signingKey", -1, BSON_SUBTYPE_BINARY, der, 3);
       }),
       "Cannot unmarshal, type is not String", &asymkey::ErrorUnmarshalBSONValueInvalidType},
      {"key that does not decode", BuildDoc([](bson_t* d) {
         AppendText(d, "userId", "D4+tW9nLRp+hZXCGdyiVDg");
         AppendText(d, "keyId", "fJ5meXQlQN6US+B%wfkK5w");
         // Well-formed text that is no key. The error comes from the key decoder, so any text is
         // accepted.
         AppendText(d, "encryptionKey", "garbage");
       }),
       ""},
      {"key above U+00FF", BuildDoc([](bson_t* d) {
         AppendText(d, "userId", "D4+tW9nLRp+hZXCGdyiVDg");
         AppendText(d, "keyId", "fJ5meXQlQN6US+B%wfkK5w");
         // The second and third bytes are the UTF-8 form of U+0100, which ISO-8859-1 cannot hold,
         // so the error names byte 1.
         AppendText(d, "encryptionKey", "0\xC4\x80");
       }),
       "ISO-8859-1: character above U+00FF at byte 1"},
      {"former keys not an array", BuildDoc([](bson_t* d) {
         AppendText(d, "userId", "D4+tW9nLRp+hZXCGdyiVDg");
         AppendText(d, "keyId", "fJ5meXQlQN6US+B%wfkK5w");
         // A single key string where an array belongs.
         AppendKeyText(d, "serializedOldSigningKeys", tk::kKeyA);
       }),
       "exported identity: \"serializedOldSigningKeys\" is not an array"},
      {"former key not a string", BuildDoc([](bson_t* d) {
         AppendText(d, "userId", "D4+tW9nLRp+hZXCGdyiVDg");
         AppendText(d, "keyId", "fJ5meXQlQN6US+B%wfkK5w");
         // The first element is a valid key, so the failure comes from the second, an int64.
         bson_t child;
         bson_append_array_begin(d, "serializedOldEncryptionKeys", -1, &child);
         AppendKeyText(&child, "0", tk::kKeyA);
         bson_append_int64(&child, "1", -1, 5);
         bson_append_array_end(d, &child);
       }),
       "", &asymkey::ErrorUnmarshalBSONValueInvalidType},
  };
  return docs;
}

// Each bad document is read into a record with every field set, so a change to any field would
// show.
TEST(ExportedIdentityTest, RefusesBadDocumentsAndLeavesTheRecordAsItWas) {
  for (const auto& bad : BadDocs()) {
    SCOPED_TRACE(bad.name);
    ExportedIdentity id = Sample();
    id.SerializedOldSigningKeys = {Key(tk::kKeyC)};
    // The copy shares the key objects, so the shared_ptr comparisons below check that the very
    // same keys are still held.
    ExportedIdentity before = id;
    auto r = id.UnmarshalBSON(bad.bytes);
    ASSERT_FALSE(r.ok());
    // Only the prefix is compared, since corrupt-document errors end with a byte offset.
    if (!bad.error.empty()) {
      EXPECT_EQ(r.error().Text().substr(0, bad.error.size()), bad.error) << r.error().Text();
    }
    if (bad.is != nullptr) {
      EXPECT_TRUE(r.error().Is(*bad.is));
    }
    EXPECT_EQ(id.UserId, before.UserId);
    EXPECT_EQ(id.KeyId, before.KeyId);
    EXPECT_EQ(id.EncryptionKey, before.EncryptionKey);
    EXPECT_EQ(id.SigningKey, before.SigningKey);
    EXPECT_EQ(id.SerializedOldEncryptionKeys, before.SerializedOldEncryptionKeys);
    EXPECT_EQ(id.SerializedOldSigningKeys, before.SerializedOldSigningKeys);
  }
}

}  // namespace
}  // namespace voxil::exported_identity
