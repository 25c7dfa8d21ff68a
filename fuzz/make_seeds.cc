// Writes the seed corpus of every fuzz target into the directory given as the only argument
// (one folder per target). The seeds that hold ciphertext are sealed under the fuzz targets'
// fixed key, so they open there; ciphertext has a random IV, so each run writes new bytes.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "asymkey/private_key.h"
#include "asymkey/test_keys.h"
#include "chain_builder/chain_builder.h"
#include "encrypt_decrypt_file/encrypt_decrypt_file.h"
#include "exported_identity/exported_identity.h"
#include "fuzz/fuzz_common.h"
#include "messages/message.h"
#include "utils/base64.h"
#include "utils/ids.h"
#include "utils/json.h"

namespace {

namespace fs = std::filesystem;
using voxil::Bytes;
using voxil::ByteView;

// Corpus directory from argv[1]; each seed is written to root/target/name.
fs::path root;

// Returns the value, or prints the label and the error text and exits with status 1, so a seed
// that cannot be built stops the run.
template <class T>
T Must(voxil::Result<T> r, const char* what) {
  if (!r.ok()) {
    std::fprintf(stderr, "%s: %s\n", what, r.error().Text().c_str());
    std::exit(1);
  }
  return std::move(r).value();
}

// Creates the target folder when needed and truncates any earlier file of the same name; a failed
// open or write exits with status 1.
void Write(const std::string& target, const std::string& name, ByteView bytes) {
  fs::create_directories(root / target);
  std::ofstream out(root / target / name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    std::fprintf(stderr, "cannot write %s/%s\n", target.c_str(), name.c_str());
    std::exit(1);
  }
}

// Writes the text's bytes as they are, with no terminating NUL.
void Write(const std::string& target, const std::string& name, std::string_view text) {
  Write(target, name, voxil::AsBytes(text));
}

// A mode byte followed by `rest`, for the targets whose first byte picks what the rest is.
Bytes WithMode(uint8_t mode, ByteView rest) {
  // Example: WithMode(1, "hi") gives 0x01 'h' 'i'; the targets test bit 0 of that byte, so 0 and 1
  // pick their two paths.
  Bytes out{mode};
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}

// Decodes base64 or exits; turns the test key texts into raw DER bytes.
Bytes B64(std::string_view text) { return Must(voxil::utils::Base64Decode(text), "base64"); }

std::shared_ptr<const voxil::asymkey::PrivateKey> Key(std::string_view b64) {
  return Must(voxil::asymkey::PrivateKeyFromB64(b64), "private key");
}

}  // namespace

// A wrong argument count returns 2; every later failure exits with 1 through Must or Write.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <corpus dir>\n", argv[0]);
    return 2;
  }
  root = argv[1];
  // Start-up runs before any key, envelope or container is built.
  voxil::StartUp();
  namespace keys = voxil::asymkey::test_keys;
  namespace edf = voxil::encrypt_decrypt_file;
  // The targets' own key and session, so the sealed seeds below open under the targets' fixed key.
  const auto symKey = voxil::fuzz::FixedKey();
  const std::string_view sid = voxil::fuzz::kSessionId;

  // The same text with and without its trailing '=' padding.
  Write("base64", "padded", "aGVsbG8gd29ybGQ=");
  Write("base64", "unpadded", "aGVsbG8gd29ybGQ");
  // The fixed session in its 22-character id form.
  Write("base64", "id22", Must(voxil::utils::B64UUID(sid), "B64UUID"));
  Write("base64", "long", voxil::utils::Base64Encode(B64(keys::kKeyASPKI)));

  // Reaches each Record member of the json target: a big value one past 2^53, the uint32 maximum,
  // the int8 minimum, a leap-day time with a fraction and an offset, an explicit null, map keys
  // out of order, "tags":null, and "secret", which is read but never written.
  Write("json", "record",
        R"({"id":"r1","Text":"caf\u00e9 <b>","big":-9007199254740993,"small":4294967295,)"
        R"("tiny":-128,"on":true,"ratio":0.1,"when":"2024-02-29T23:59:59.5+01:00",)"
        R"("nested":{"name":"n","count":3,"flag":true,"tags":["a","\u2028"]},)"
        R"("maybe_nested":null,"list":[1,-2,3],"note":"x","labels":{"b":"2","a":"1"},)"
        R"("children":{"k":{"count":1,"tags":[]}},"items":[{"count":0,"tags":null}],)"
        R"("secret":"s"})");
  // Member names in other cases than declared, two spellings of the Text member, an empty list and
  // a null Note.
  Write("json", "cases", R"({"TEXT":"upper","text":"exact","BIG":1,"list":[],"Note":null})");

  const std::string envelope = Must(voxil::messages::EncryptMessage("hello", sid, symKey), "seal");
  // Mode 0 hands the envelope to the opening path; mode 1 hands a clear text containing byte 0xff,
  // which is not UTF-8, to the seal-and-open path.
  Write("message", "envelope", WithMode(0, voxil::AsBytes(envelope)));
  Write("message", "clear", WithMode(1, voxil::AsBytes("hello \xff world")));

  const Bytes tar = Must(edf::TarFile(voxil::AsBytes("hello"), "dir/a.txt"), "tar");
  // The path is 120 + 1 + 110 = 231 characters and its last part is longer than the 100-byte ustar
  // name field.
  const Bytes paxTar =
      Must(edf::TarFile(voxil::AsBytes("x"), std::string(120, 'n') + "/" + std::string(110, 'f')),
           "pax tar");
  const Bytes container =
      Must(edf::EncryptFile(voxil::AsBytes("hello"), "a.txt", sid, symKey.get()), "container");
  // Mode 0 opens the whole container with the fixed key; mode 1 gives a clear tar that the target
  // seals behind its own header.
  Write("file_container", "container", WithMode(0, container));
  Write("file_container", "clear_tar", WithMode(1, tar));
  Write("untar", "ustar", tar);
  Write("untar", "pax", paxTar);

  // DER bytes of the test keys, so the key targets start from real encodings.
  Write("private_key", "rsa1024", B64(keys::kKeyA));
  Write("private_key", "three_primes", B64(keys::kKeyThreePrimes));
  Write("private_key", "ec", B64(keys::kEcP256));
  Write("public_key", "rsa1024", B64(keys::kKeyASPKI));
  Write("public_key", "ec", B64(keys::kEcP256SPKI));
  // The mode byte is the BSON string type tag, followed by the value bytes.
  Write("bson_value", "rsa1024",
        WithMode(voxil::asymkey::kBSONTypeString, B64(keys::kKeyABSONValue)));

  // Old encryption keys stay empty and old signing keys hold one key, so the seed has both an
  // empty and a one-element list.
  voxil::exported_identity::ExportedIdentity identity;
  identity.UserId = "0b1e6a56-8c3d-4f2a-9e7b-5d4c3b2a1f00";
  identity.KeyId = std::string(sid);
  identity.EncryptionKey = Key(keys::kKeyA);
  identity.SigningKey = Key(keys::kKeyB);
  identity.SerializedOldSigningKeys = {Key(keys::kKeyC)};
  const auto bson = Must(identity.MarshalBSON(), "identity");
  Write("exported_identity", "identity", ByteView(bson.data(), bson.size()));

  Write("ids", "id22", Must(voxil::utils::B64UUID(sid), "B64UUID"));
  Write("ids", "uuid", sid);
  Write("ids", "jwt", "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2ln");
  // The prefix is 11 characters, so the ids target finds the UUID at offset 11.
  Write("ids", "challenge", "DRAVN-AUTH-" + std::string(sid));

  // Addresses that exercise quoting, a domain literal, comments with an escaped parenthesis,
  // folded whitespace, non-ASCII domain bytes and a phrase containing a period.
  Write("email", "bare", "alice.smith+tag@example.com");
  Write("email", "name_addr", "\"Smith, Alice\" <alice@[192.0.2.1]>");
  Write("email", "comments", "Pete(A nice \\) chap) <pete(his account)@silly.test(his host)>");
  Write("email", "quoted_folded", "\"a\\\"b\r\n c\"@ex\xC3\xA4mple.com");
  Write("email", "obsolete_phrase", "Joe Q. Public <john.q.public@example.com>");

  // compat holds compatibility characters that NFKC rewrites; ill_formed mixes truncated UTF-8
  // sequences with valid ones.
  Write("normalize", "compat", "\xEF\xAC\x81 A\xCC\x8A \xE2\x91\xA0 \xEF\xB7\xBA");
  Write("normalize", "ill_formed", "pa\xC3ss\xE2\x82w\xF0\x9F\x98\x80rd\xCC\x81");

  // One user chain with a device creation, a second device, a renewal and a revocation, and one
  // group chain with members set and then removed by the server, each written as the JSON block
  // list the sigchain target reads.
  voxil::testing::ChainBuilder b;
  auto alice = voxil::testing::ChainBuilder::NewDevice(0, 1);
  auto phone = voxil::testing::ChainBuilder::NewDevice(2, 3);
  b.CreateFirstDevice(alice);
  b.Advance(60).CreateDevice(phone, alice.Id);
  b.Advance(60).Renew(phone.Id, 4, 5);
  b.Advance(60).Revoke(phone.Id);
  Write("sigchain", "user_chain", voxil::json::EncodeJson(b.Blocks()));
  voxil::testing::ChainBuilder g;
  auto group = voxil::testing::ChainBuilder::NewDevice(6, 7);
  g.CreateFirstDevice(group);
  g.Advance(60).SetMembers(group.Id, {"user-1", "user-2"});
  g.Advance(60).ServerRemoveMembers({"user-2"});
  Write("sigchain", "group_chain", voxil::json::EncodeJson(g.Blocks()));

  // Answers of the main API service, one per shape the client reads.
  const std::string spki(voxil::asymkey::test_keys::kKeyASPKI);
  // A page whose entries are the user chain's blocks, each placed at Position equal to its index.
  std::string page = R"({"Status":"ok","NbPage":2,"Results":[)";
  // The conditional puts a comma only between entries.
  for (size_t i = 0; i < b.Blocks().size(); ++i) {
    page += (i ? "," : "") + std::string(R"({"Created":"2024-01-02T03:04:05.5Z","Hash":"h",)") +
            R"("Position":)" + std::to_string(i) + R"(,"Transaction":)" +
            voxil::json::EncodeJson(b.Blocks()[i]) + "}";
  }
  Write("api_answers", "sigchain_page", page + "]}");
  // Both public keys reuse the test SPKI text; the two times differ in fraction and offset.
  Write(
      "api_answers", "search",
      R"({"user":"u1","display_name":"Ann","status":"ok","is_group":false,"keys":[{"id":"d1",)"
      R"("encryption_pub_key":")" +
          spki + R"(","signing_pub_key":")" + spki +
          R"(","state":"VO","created":"2024-01-02T03:04:05Z","updated":"2024-01-02T03:04:05.123+02:00"}]})");
  Write(
      "api_answers", "create_account",
      R"({"status":"ok","user":{"id":"u1","display_name":"Ann"},"device_id":"d1","device_data":)"
      R"({"device_name":"laptop","id":"d1","state":"VO","created":"2024-01-02T03:04:05Z"},)"
      R"("challenge":"DRAVN-AUTH-x","additional_jwt_status":{"status":"ok","team_joined":{"id":"t"},)"
      R"("connector_added":{"type":"EM","value":"a@b.c","id":"c1","state":"VO","dravnuser":"u1"}}})");
  // One recipient succeeds and one fails with an error id and code.
  Write("api_answers", "add_key",
        R"({"status":{"u1":{"status":200},"u2":{"status":409,"error":{"id":"e","code":"GONE"}}}})");
  Write("api_answers", "group",
        R"({"group":{"created":"2024-01-02T03:04:05Z","is_group_initialized":true,"dravnuser":)"
        R"({"id":"g1","display_name":"G"},"device_id":"gd","deviceId":"gd","primary_email":""},)"
        R"("groupdevicekey":{"created":"2024-01-02T03:04:05Z","generated_by_user_id":"u1",)"
        R"("group_id":"g1","message_id":"m1","encrypted_encryption_privkey":"x",)"
        R"("encrypted_signing_privkey":"y"},"NbPage":1,"results":[{"id":"u1","is_admin":true}]})");
  Write("api_answers", "missing_keys",
        R"({"nb_page":2,"data":[{"message_id":"m1","token":"t","created_for_key_hash":"h"}],)"
        R"("devices_missing_keys":{"d1":{"count":3}},"success":["m1"],"errors":[]})");
  Write("api_answers", "connectors",
        R"({"connectors":[{"type":"AP","value":"v","id":"c","state":"PE","dravnuser":"u"}],)"
        R"("results":[{"type":"EM","value":"a@b.c","dravnuser_id":"u"}],"pre_validated":true,)"
        R"("user_ids":{"u2":"ok"},"revoke_all":{"user_ids":{}},"users":{"u1":"hash"}})");
  // Every seed was written; the corpus is complete.
  return 0;
}
