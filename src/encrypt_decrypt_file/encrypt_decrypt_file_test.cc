/*
 * Tests for the file container: the exact bytes written for an empty file, the BSON header
 * encoding, round trips, and how encryption and decryption fail. Every decryption failure is
 * checked through both DecryptFile overloads, which must give the same error text. Further tests
 * check that the in-place overload gives the same result, reuses the caller's buffer, and leaves
 * no clear text after a failure. ParseFileHeader is tested against hand-built BSON documents and a
 * reader that delivers one byte at a time. Each ContainerTest gets two fresh keys, so wrong-key
 * cases need no fixtures on disk.
 */
#include "encrypt_decrypt_file/encrypt_decrypt_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "encrypt_decrypt_file/file_header.h"
#include "encrypt_decrypt_file/internal.h"
#include "symmetric_key/sym_key.h"
#include "utils/ids.h"

namespace voxil::encrypt_decrypt_file {
namespace {

using symmetric_key::SymKey;

constexpr char kSessionId[] = "6f1c2a3e-9b4d-4e5f-a1b2-c3d4e5f60718";

// Reads two hex digits at a time. A trailing odd digit is dropped because the loop needs both
// digits; a non-hex pair makes std::stoi throw.
Bytes FromHex(std::string_view hex) {
  Bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

Bytes Concat(std::initializer_list<ByteView> parts) {
  Bytes out;
  for (ByteView p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Magic, N = 46 and the header {"v": "1", "mid": "bxwqPptNTl+hssPU5fYHGA"}, built by hand in
// python3 from the BSON layout.
const Bytes kPrefix = FromHex(
    "564f58494c454e435f2e000000"
    "2e000000027600020000003100026d69640017000000627877715070744e546c2b68737350553566594847410000");

// The same header with "v" = "2".
const Bytes kHeaderV2 = FromHex(
    "2e000000027600020000003200026d69640017000000627877715070744e546c2b68737350553566594847410000");

// SetUp runs before each test, so no key is shared between tests. otherKey_ only serves the
// wrong-session cases, where the MAC must fail.
class ContainerTest : public testing::Test {
 protected:
  void SetUp() override {
    key_ = SymKey::Generate().value();
    otherKey_ = SymKey::Generate().value();
  }
  std::shared_ptr<const SymKey> key_, otherKey_;
};

// 9 magic bytes + 4 length bytes + 46 header bytes = 59 bytes of prefix. The 1600-byte ciphertext
// is the 1536-byte archive (three 512-byte blocks) plus 64 bytes that SymKey adds.
TEST_F(ContainerTest, EmptyFileLayoutToTheByte) {
  Result<Bytes> c = EncryptFile(ByteView(), "notes", kSessionId, key_.get());
  ASSERT_TRUE(c.ok()) << c.error().Text();
  ASSERT_EQ(c->size(), 9u + 4u + 46u + 1600u);
  EXPECT_EQ(Bytes(c->begin(), c->begin() + 59), kPrefix);

  // The ciphertext opens with the key alone to the 1536-byte archive of the empty file.
  Result<Bytes> tar = key_->Decrypt(ByteView(*c).subspan(59));
  ASSERT_TRUE(tar.ok());
  EXPECT_EQ(*tar, TarFile(ByteView(), "notes").value());
  EXPECT_EQ(tar->size(), 1536u);

  Result<common_models::ClearFile> clear = DecryptFile(*c, key_.get());
  ASSERT_TRUE(clear.ok()) << clear.error().Text();
  EXPECT_EQ(clear->Filename, "notes");
  EXPECT_EQ(clear->SessionId, kSessionId);
  EXPECT_TRUE(clear->FileContent.empty());
}

// Offset 13 skips the 9 magic bytes and the 4 length bytes, leaving only the BSON document to
// compare.
TEST_F(ContainerTest, HeaderEncodingMatchesIndependentBson) {
  Result<Bytes> doc =
      EncodeFileHeaderBson(common_models::EncryptedFileHeader{"1", "bxwqPptNTl+hssPU5fYHGA"});
  ASSERT_TRUE(doc.ok());
  EXPECT_EQ(*doc, Bytes(kPrefix.begin() + 13, kPrefix.end()));
}

// The names check that only the last path element is stored, including after "..", and that
// 120-character and UTF-8 names survive. The lengths 1, 511, 513 and 4096 sit on either side of
// the 512-byte tar block size.
TEST_F(ContainerTest, RoundTrips) {
  struct Case {
    std::string name;
    size_t len;
    std::string stored;
  } cases[] = {
      {"report.pdf", 1, "report.pdf"},
      {"dir/sub/report.pdf", 4096, "report.pdf"},
      {"../../escape.txt", 100000, "escape.txt"},
      {std::string(120, 'n'), 513, std::string(120, 'n')},
      {"r\xc3\xa9sum\xc3\xa9.txt", 511, "r\xc3\xa9sum\xc3\xa9.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes content(c.len);
    // i * 31 + 7 wraps modulo 256, so neighbouring bytes differ and a shifted or truncated copy
    // cannot compare equal.
    for (size_t i = 0; i < c.len; ++i) content[i] = static_cast<uint8_t>(i * 31 + 7);
    Result<Bytes> container = EncryptFile(content, c.name, kSessionId, key_.get());
    ASSERT_TRUE(container.ok()) << container.error().Text();
    Result<common_models::ClearFile> clear = DecryptFile(*container, key_.get());
    ASSERT_TRUE(clear.ok()) << clear.error().Text();
    EXPECT_EQ(clear->Filename, c.stored);
    EXPECT_EQ(clear->SessionId, kSessionId);
    EXPECT_EQ(clear->FileContent, content);
  }
}

// The error text is compared exactly, so a changed message breaks this test as well as a changed
// error.
TEST_F(ContainerTest, EncryptFailures) {
  struct Case {
    const char* what;
    std::string name;
    std::string sessionId;
    bool withKey;
    std::string text;
  } cases[] = {
      {"no key", "notes", kSessionId, false, "encrypt file no symkey"},
      {"bad session id", "notes", "not-a-uuid", true, "invalid UUID"},
      {"name without last element", "dir/..", kSessionId, true, "invalid file name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Result<Bytes> r =
        EncryptFile(ByteView(), c.name, c.sessionId, c.withKey ? key_.get() : nullptr);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().Text(), c.text);
  }
  // Is checks the error's identity, beyond its text.
  EXPECT_TRUE(
      EncryptFile(ByteView(), "n", kSessionId, nullptr).error().Is(ErrorEncryptFileNoSymKey));
  // An uppercase id is accepted and stored lower-cased.
  Result<Bytes> upper =
      EncryptFile(ByteView(), "n", "6F1C2A3E-9B4D-4E5F-A1B2-C3D4E5F60718", key_.get());
  ASSERT_TRUE(upper.ok());
  EXPECT_EQ(DecryptFile(*upper, key_.get())->SessionId, kSessionId);
}

// A container whose clear archive is `clear`, encrypted under `key`.
Bytes ContainerOf(ByteView clear, const SymKey& key) {
  return Concat({kPrefix, key.Encrypt(clear).value()});
}

// An empty view with a non-null pointer: SymKey::Encrypt hands an empty view's data pointer to
// memcpy, which the sanitizer flags when that pointer is null.
const ByteView kNoBytes = ByteView(kPrefix).first(0);

// The archive of "x" stored under "..": our writer refuses such a name, so it is patched in.
Bytes ArchiveNamedDotDot() {
  // The entry is written as "ab" and then renamed to "..", so the header checksum must be
  // recomputed. The sum counts the eight checksum bytes (offsets 148 to 155) as spaces. "%06o"
  // gives six octal digits plus a NUL, and the memcpy of 7 bytes puts that NUL at offset 154.
  // Offset 155 then gets the closing space, as tar requires.
  Bytes tar = TarFile(ByteView(AsBytes("x")), "ab").value();
  tar[0] = '.';
  tar[1] = '.';
  unsigned sum = 0;
  for (size_t i = 0; i < 512; ++i) sum += (i >= 148 && i < 156) ? ' ' : tar[i];
  char field[8];
  std::snprintf(field, sizeof field, "%06o", sum);
  std::memcpy(tar.data() + 148, field, 7);
  tar[155] = ' ';
  return tar;
}

// Both overloads of DecryptFile, which must fail alike.
using Opener = Result<common_models::ClearFile> (*)(const Bytes& container, const SymKey* key);
// The in-place opener copies the container into a new Bytes, so the shared case data is not
// consumed before the other opener uses it.
const std::pair<const char*, Opener> kOpeners[] = {
    {"from a view", [](const Bytes& c, const SymKey* k) { return DecryptFile(ByteView(c), k); }},
    {"in place", [](const Bytes& c, const SymKey* k) { return DecryptFile(Bytes(c), k); }},
};

TEST_F(ContainerTest, DecryptFailures) {
  Bytes good = EncryptFile(AsBytes("hello"), "notes", kSessionId, key_.get()).value();
  Bytes tar = TarFile(ByteView(AsBytes("hello")), "notes").value();
  // The header announces 1 << 32 content bytes, but only 1024 follow. The entry must be refused as
  // ending early, without trusting the size.
  Bytes hugeEntry = Concat({TarHeaderBlocks("notes", 1ULL << 32).value(), Bytes(1024, 'x')});
  Bytes flipped = good;
  // Even the smallest container here is well past 118 bytes, so its middle byte lies beyond the
  // 59-byte prefix. The flipped bit is therefore in the ciphertext, where only the MAC can catch
  // it.
  flipped[good.size() / 2] ^= 0x40;
  struct Case {
    const char* what;
    Bytes container;
    const SymKey* key;
    std::string text;
    const Error* is;
  } cases[] = {
      {"no key", good, nullptr, "decrypt file no symkey", &ErrorDecryptFileNoSymKey},
      {"no key and no header", Bytes(), nullptr, "decrypt file no symkey",
       &ErrorDecryptFileNoSymKey},
      {"empty container", Bytes(), key_.get(), "EOF", &ErrEOF},
      {"wrong magic", Concat({AsBytes("VOXILENX_"), ByteView(good).subspan(9)}), key_.get(),
       "file does not include correct header", &ErrorParseFileHeaderNoHeader},
      {"header cut short", Bytes(kPrefix.begin(), kPrefix.begin() + 40), key_.get(),
       "unexpected end of file - bad header length : header length 46",
       &ErrorParseFileHeaderIncorrectHeaderLength},
      {"nothing after the header", kPrefix, key_.get(), "unexpected end of file - bad data length",
       &ErrorDecryptFileUnexpectedEOF},
      {"another session's key", good, otherKey_.get(), "macs do not match",
       &symmetric_key::ErrorDecryptMacMismatch},
      {"flipped ciphertext bit", flipped, key_.get(), "macs do not match",
       &symmetric_key::ErrorDecryptMacMismatch},
      {"ciphertext too short", Concat({kPrefix, Bytes(20, 1)}), key_.get(),
       "ciphertext is too short", &symmetric_key::ErrorDecryptCipherTooShort},
      {"empty archive", ContainerOf(kNoBytes, *key_), key_.get(),
       "unable to untar file after decryption : EOF", &ErrorDecryptFileUntarUnexpectedEOF},
      {"archive cut in the header", ContainerOf(ByteView(tar).first(300), *key_), key_.get(),
       "unable to untar file after decryption : unexpected EOF",
       &ErrorDecryptFileUntarUnexpectedEOF},
      {"archive cut in the content", ContainerOf(ByteView(tar).first(514), *key_), key_.get(),
       "unable to untar file after decryption : unexpected EOF",
       &ErrorDecryptFileUntarUnexpectedEOF},
      {"entry announcing 4 GiB", ContainerOf(hugeEntry, *key_), key_.get(),
       "unable to untar file after decryption : unexpected EOF",
       &ErrorDecryptFileUntarUnexpectedEOF},
      {"archive that is no tar", ContainerOf(Bytes(1024, 'z'), *key_), key_.get(),
       "invalid tar header", nullptr},
      {"entry named ..", ContainerOf(ArchiveNamedDotDot(), *key_), key_.get(),
       "unsafe file name in archive", nullptr},
  };
  // Each case runs through both overloads, so the view path and the in-place path keep the same
  // order of checks and the same messages.
  for (const Case& c : cases) {
    for (const auto& [how, open] : kOpeners) {
      SCOPED_TRACE(std::string(c.what) + ", " + how);
      Result<common_models::ClearFile> r = open(c.container, c.key);
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().Text(), c.text);
      if (c.is != nullptr) {
        EXPECT_TRUE(r.error().Is(*c.is));
      }
    }
  }
}

// 3 MiB + 7 bytes is twelve full 256 KiB decryption slices plus a 7-byte last one. The
// 9009-character name needs a PAX header longer than the 16 blocks (8192 bytes) read first, which
// forces the whole-archive path.
TEST_F(ContainerTest, InPlaceGivesWhatTheViewGives) {
  // The long name needs a PAX header of several blocks: the headers then reach beyond the
  // first blocks that are decrypted to read them.
  const std::string longName = std::string(9000, 'd') + "/data.bin";
  for (size_t len :
       {size_t{0}, size_t{1}, size_t{511}, size_t{512}, size_t{513}, (size_t{3} << 20) + 7}) {
    for (const std::string& name : {std::string("dir/data.bin"), longName}) {
      SCOPED_TRACE(std::to_string(len) + " bytes, name of " + std::to_string(name.size()));
      Bytes content(len);
      for (size_t i = 0; i < len; ++i) content[i] = static_cast<uint8_t>(i * 131 + (i >> 11));
      Bytes container = EncryptFile(content, name, kSessionId, key_.get()).value();
      Result<common_models::ClearFile> fromView = DecryptFile(ByteView(container), key_.get());
      ASSERT_TRUE(fromView.ok()) << fromView.error().Text();
      EXPECT_EQ(fromView->FileContent, content);
      EXPECT_EQ(fromView->Filename, "data.bin");

      // The buffer address is taken before the move, so the test can check that the result's
      // FileContent reuses the same allocation.
      const uint8_t* buffer = container.data();
      Result<common_models::ClearFile> inPlace = DecryptFile(std::move(container), key_.get());
      ASSERT_TRUE(inPlace.ok()) << inPlace.error().Text();
      EXPECT_EQ(*inPlace, *fromView);
      // The container's own buffer became the content, and the caller's vector gave it up.
      EXPECT_EQ(inPlace->FileContent.data(), buffer);
      EXPECT_TRUE(container.empty());  // NOLINT(bugprone-use-after-move): the contract says so
    }
  }
}

// The container handed over is gone once the call returns: a result that still pointed into
// it would be a use after free under the address sanitizer.
TEST_F(ContainerTest, InPlaceResultOutlivesTheContainer) {
  // 100000 bytes, so a result still pointing into the freed container would read far into released
  // memory.
  const Bytes content(100000, 'q');
  const Bytes sealed = EncryptFile(content, "notes", kSessionId, key_.get()).value();
  Result<common_models::ClearFile> clear = DecryptFile(Bytes(sealed), key_.get());
  ASSERT_TRUE(clear.ok()) << clear.error().Text();
  EXPECT_EQ(clear->FileContent, content);
  EXPECT_EQ(clear->Filename, "notes");
  EXPECT_EQ(clear->SessionId, kSessionId);

  Result<common_models::ClearFile> failed = DecryptFile(Bytes(sealed), otherKey_.get());
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().Text(), "macs do not match");
}

// What is left in the buffer after a failure: nothing decrypted. A failure found before
// decryption, or in headers read from the first blocks, leaves the container as it was; one
// found in headers too long for those blocks wipes the archive decrypted in place.
TEST_F(ContainerTest, FailedInPlaceOpeningLeavesNoClearText) {
  // Cases with clearLen 0 must leave the buffer byte-for-byte unchanged. Those failures come
  // before decryption, or while reading the first blocks, which are decrypted into a separate
  // stack array.
  const Bytes noTar(1024, 'z');
  const Bytes dotDot = ArchiveNamedDotDot();
  // A PAX header longer than the first blocks, whose path is edited to end in "/.".
  Bytes longDot = TarFile(ByteView(), std::string(9000, 'd') + "/x").value();
  const std::string end = "/x\n";
  // The path's last element "x" becomes ".", so the name check fails only after the whole archive
  // is decrypted in place. The edited record lies in the extended header's data, which the header
  // checksum does not cover.
  auto at = std::search(longDot.begin(), longDot.end(), end.begin(), end.end());
  ASSERT_NE(at, longDot.end());
  at[1] = '.';
  const Bytes good = EncryptFile(AsBytes("hello"), "notes", kSessionId, key_.get()).value();
  struct Case {
    const char* what;
    Bytes container;
    const SymKey* key;
    size_t clearLen;  // 0: the failure comes before decryption
  } cases[] = {
      {"wrong key", good, otherKey_.get(), 0},
      {"no key", good, nullptr, 0},
      {"entry named ..", ContainerOf(dotDot, *key_), key_.get(), 0},
      {"archive that is no tar", ContainerOf(noTar, *key_), key_.get(), 0},
      {"long PAX name ending in /.", ContainerOf(longDot, *key_), key_.get(), longDot.size()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes buffer = c.container;
    // OpenInPlace is called directly because DecryptFile releases the buffer on failure, and the
    // test must inspect that buffer afterwards.
    Result<internal::OpenedContainer> r = internal::OpenInPlace(buffer, c.key);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().Text(), DecryptFile(ByteView(c.container), c.key).error().Text());
    if (c.clearLen == 0) {
      EXPECT_EQ(buffer, c.container);
      continue;
    }
    // The clear archive lay just after the IV.
    const size_t at = kPrefix.size() + SymKey::kIvLen;
    // The wiped archive must read back as all zeros, while everything before it stays as it was.
    EXPECT_EQ(Bytes(buffer.begin() + at, buffer.begin() + at + c.clearLen), Bytes(c.clearLen, 0));
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + at),
              Bytes(c.container.begin(), c.container.begin() + at));
  }
}

// Little-endian 4-byte length.
Bytes Len(uint32_t n) {
  // Same little-endian order as the container's own length field.
  return {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n >> 16),
          static_cast<uint8_t>(n >> 24)};
}

// A BSON document's length counts its own 4 length bytes and the closing NUL, hence body size + 5.
Bytes BsonDoc(std::initializer_list<ByteView> elements) {
  Bytes body = Concat(elements);
  return Concat({Len(static_cast<uint32_t>(body.size() + 5)), body, Bytes{0}});
}

// Builds a BSON string element: type 0x02, the key as a NUL-terminated name, an int32 length
// counting the value's NUL, the value, then that NUL.
Bytes BsonString(std::string_view key, std::string_view value) {
  return Concat({Bytes{0x02}, AsBytes(key), Bytes{0}, Len(static_cast<uint32_t>(value.size() + 1)),
                 AsBytes(value), Bytes{0}});
}

// Builds only the clear prefix, magic plus length plus document, with no ciphertext after it.
Bytes WithHeader(ByteView doc) {
  return Concat({AsBytes(kMagic), Len(static_cast<uint32_t>(doc.size())), doc});
}

TEST(ParseFileHeaderTest, ErrorTable) {
  const Bytes kMid = BsonString("mid", "bxwqPptNTl+hssPU5fYHGA");
  Bytes hugeString = kMid;
  // Bytes 5 to 8 of the element hold the little-endian string length, originally 23. Setting byte
  // 5 to 0xff and byte 8 to 0x7f gives 0x7f0000ff, about 2.1 billion bytes.
  hugeString[5] = 0xff;  // string length far beyond the document
  hugeString[8] = 0x7f;
  struct Case {
    const char* what;
    Bytes source;
    std::string text;
  } cases[] = {
      {"empty source", {}, "EOF"},
      {"eight letters of the magic and X",
       Bytes(AsBytes("VOXILENCX").begin(), AsBytes("VOXILENCX").end()),
       "file does not include correct header"},
      {"short magic", Bytes(AsBytes("VOXIL").begin(), AsBytes("VOXIL").end()),
       "file does not include correct header"},
      {"magic only", Concat({AsBytes(kMagic)}), "EOF"},
      {"magic and 2 bytes", Concat({AsBytes(kMagic), Bytes{46, 0}}),
       "unexpected end of file - bad header length"},
      {"magic and length, nothing after", Concat({AsBytes(kMagic), Len(46)}), "EOF"},
      {"magic and a huge length, nothing after", Concat({AsBytes(kMagic), Len(0xffffffff)}), "EOF"},
      {"header of 4 GiB announced", Concat({AsBytes(kMagic), Len(0xffffffff), Bytes(100, 0)}),
       "unexpected end of file - bad header length : header length 4294967295"},
      {"header above the cap", Concat({AsBytes(kMagic), Len(70000), Bytes(70000, 0)}),
       "unexpected end of file - bad header length : header length 70000"},
      {"header cut short",
       Concat({AsBytes(kMagic), Len(46), Bytes(kHeaderV2.begin(), kHeaderV2.begin() + 20)}),
       "unexpected end of file - bad header length : header length 46"},
      {"empty header", WithHeader(ByteView()), "invalid file header: corrupt BSON document"},
      {"length prefix disagrees",
       [&] {
         // Adding 1 to the document's own length makes it claim one byte more than the header
         // holds.
         Bytes d = BsonDoc({BsonString("v", "1"), kMid});
         d[0] += 1;
         return WithHeader(d);
       }(),
       "invalid file header: corrupt BSON document"},
      {"string running past the document", WithHeader(BsonDoc({BsonString("v", "1"), hugeString})),
       "invalid file header: corrupt BSON document"},
      {"mid not a string",
       WithHeader(BsonDoc({Concat({Bytes{0x10}, AsBytes("mid"), Bytes{0}, Len(7)})})),
       "invalid file header: \"mid\" is not a string"},
      {"mid missing", WithHeader(BsonDoc({BsonString("v", "1")})), "invalid UUID"},
      {"mid of version 0", WithHeader(BsonDoc({BsonString("mid", "AAAAAAAAAAAAAAAAAAAAAA")})),
       "invalid UUID"},
      {"mid in another alphabet",
       WithHeader(BsonDoc({BsonString("mid", "bxwqPptNTl/hssPU5fYHGA")})), "invalid UUID"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BytesReader reader(c.source);
    Result<std::string> r = ParseFileHeader(reader);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().Text(), c.text);
  }
  // Beyond the text, the empty-source error must be ErrEOF itself, so callers can test for it with
  // Is.
  BytesReader empty{ByteView()};
  EXPECT_TRUE(ParseFileHeader(empty).error().Is(ErrEOF));
}

// Versions "1" and "2" are read alike; only "mid" is used.
TEST(ParseFileHeaderTest, ReadsVersionTwoLikeOneAndStopsAfterTheHeader) {
  // The last one announces more than its document: the zeros after the document are part
  // of the header, not of the document.
  Bytes padded = Concat({Bytes(kPrefix.begin() + 13, kPrefix.end()), Bytes(14, 0)});
  for (const Bytes& doc : {Bytes(kPrefix.begin() + 13, kPrefix.end()), kHeaderV2, padded}) {
    Bytes source = Concat({WithHeader(doc), AsBytes("rest")});
    BytesReader reader(source);
    Result<std::string> id = ParseFileHeader(reader);
    ASSERT_TRUE(id.ok()) << id.error().Text();
    EXPECT_EQ(*id, kSessionId);
    EXPECT_EQ(AsText(reader.Rest()), "rest");
  }
}

// A source that hands out one byte per read and does not know its length.
class TrickleReader : public ByteReader {
 public:
  explicit TrickleReader(ByteView data) : data_(data) {}
  // Hands out one byte per call and ErrEOF at the end. It never reports a known remaining length,
  // so ParseFileHeader cannot bound the header by the source size.
  Result<size_t> Read(std::span<uint8_t> out) override {
    if (out.empty()) return size_t{0};
    if (pos_ == data_.size()) return ErrEOF;
    out[0] = data_[pos_++];
    return size_t{1};
  }
  // Public so the test can see exactly how many bytes ParseFileHeader consumed.
  size_t pos_ = 0;

 private:
  ByteView data_;
};

TEST(ParseFileHeaderTest, SourceDeliveringInPieces) {
  Bytes source = Concat({kPrefix, AsBytes("rest")});
  TrickleReader reader(source);
  Result<std::string> id = ParseFileHeader(reader);
  ASSERT_TRUE(id.ok()) << id.error().Text();
  EXPECT_EQ(*id, kSessionId);
  // The position must equal the prefix size: parsing read nothing past the header.
  EXPECT_EQ(reader.pos_, kPrefix.size());

  // Without a known length a truncated header is still refused, not padded with zeros.
  Bytes cut(kPrefix.begin(), kPrefix.end() - 1);
  TrickleReader cutReader(cut);
  EXPECT_TRUE(ParseFileHeader(cutReader).error().Is(ErrorParseFileHeaderIncorrectHeaderLength));
}

}  // namespace
}  // namespace voxil::encrypt_decrypt_file
