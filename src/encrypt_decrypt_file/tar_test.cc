/*
 * Tests the one-entry tar codec from both sides. Exact output is pinned by byte length and SHA-256
 * against archives from an independent ustar writer, and header fields are read directly at their
 * offsets. libarchive serves as a second implementation: it must read what TarFile writes, and
 * ReadTarEntry and UnTarFile must read what libarchive writes in ustar, PAX and GNU formats. The
 * remaining tests feed damaged, truncated or oddly named archives and check the error text or the
 * error identity that each one produces.
 */
#include "encrypt_decrypt_file/tar.h"

#include <archive.h>
#include <archive_entry.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "encrypt_decrypt_file/errors.h"

namespace voxil::encrypt_decrypt_file {
namespace {

// Lower-case hex of the SHA-256 digest, high nibble first, for comparison with the pinned digests.
std::string Sha256Hex(ByteView b) {
  uint8_t md[SHA256_DIGEST_LENGTH];
  SHA256(b.data(), b.size(), md);
  static const char* kHex = "0123456789abcdef";
  std::string out;
  for (uint8_t c : md) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

// Byte i is (i * 7 + 3) mod 256, giving 3, 10, 17..., so content that is shifted or cut at a block
// edge shows up as a mismatch.
Bytes Filled(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7 + 3);
  return b;
}

// Length of a plain ustar archive: one header block, the content rounded up to whole blocks, then
// 1024 bytes of end marker. For 513 content bytes that is 512 + 1024 + 1024 = 2560.
size_t ArchiveLen(size_t contentLen) { return 512 + (contentLen + 511) / 512 * 512 + 1024; }

const std::string kSplitName = std::string(60, 'a') + "/" + std::string(60, 'b') + "/" +
                               std::string(30, 'c');  // 152 bytes: prefix "a...a" (60 bytes),
                                                      // name "b...b/c...c" (91 bytes)
const std::string k150Name = std::string(70, 'p') + "/" + std::string(79, 'q');
const std::string k120Name = std::string(120, 'r');  // no "/": needs a PAX path
const std::string kNonASCII =
    "d\xc3\xad"
    "a/r\xc3\xa9sum\xc3\xa9.txt";  // "día/résumé.txt"

// Archives written by GNU tar 1.34 ("tar --format=ustar --owner=0 --group=0 --numeric-owner
// --mtime=@0" on files of mode 0600), cut after the end marker; SHA-256 of those bytes. The
// long name has one "/" only: GNU tar splits a name at the last "/" that fits the prefix, we
// (as Python's tarfile) at the first, so names with several candidates differ. GNU tar writes the
// device numbers as the other numbers, "0000000\0"; Python's tarfile leaves them empty on regular
// files and libarchive writes "000000 \0", so neither serves.
TEST(TarFileTest, MatchesIndependentUstarWriter) {
  // len is the expected length of the whole archive: 1536 for an empty file, which is a header
  // plus the end marker.
  struct Case {
    std::string name;
    Bytes content;
    size_t len;
    const char* sha256;
  } cases[] = {
      {"notes", {}, 1536, "aaa195eb9eb40851765ad430903790d271208f1e61d3234ac8c5b4a692dbab5e"},
      {"notes",
       {'h', 'e', 'l', 'l', 'o'},
       2048,
       "d93227bf3536a7c212034138aca660e432049a9a7f7a9b5cc934b8974531e371"},
      {k150Name, Bytes(513, 'x'), 2560,
       "5651a22bf979521449c84a58d1cd0c4859653448c3f598e62c9f7cf4f1317f4d"},
      {std::string(100, 'n'),
       {0x00, 0xff},
       2048,
       "78ab71d9fc4e2af02b794c7aa781e3b9ef76dee5a5abece8aef61e3f2678bcfa"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A view of an empty Bytes is empty content, not absent content, so the first case still
    // yields an archive.
    Result<Bytes> tar = TarFile(ByteView(c.content), c.name);
    ASSERT_TRUE(tar.ok()) << tar.error().Text();
    EXPECT_EQ(tar->size(), c.len);
    EXPECT_EQ(Sha256Hex(*tar), c.sha256);
  }
}

TEST(TarFileTest, HeaderFieldsOfAnEmptyFile) {
  Result<Bytes> tar = TarFile(ByteView(), "notes");
  ASSERT_TRUE(tar.ok());
  // Each number is its field's length minus one in octal digits, then a NUL, except the checksum,
  // which ends in a NUL and then a space.
  std::string h(reinterpret_cast<const char*>(tar->data()), 512);
  EXPECT_EQ(h.substr(100, 8), std::string("0000600\0", 8));
  EXPECT_EQ(h.substr(124, 12), std::string("00000000000\0", 12));
  EXPECT_EQ(h.substr(148, 8), std::string("010236\0 ", 8));
  EXPECT_EQ(h[156], '0');
  EXPECT_EQ(h.substr(257, 8), std::string("ustar\0"
                                          "00",
                                          8));
  EXPECT_EQ(h.substr(329, 16), std::string("0000000\0"
                                           "0000000\0",
                                           16));  // device numbers
}

// A long name goes into the prefix and name fields split at the first "/" that leaves at
// most 100 bytes after it.
TEST(TarFileTest, LongNameSplitsAtTheFirstSlashThatFits) {
  // The first "/" at or after byte 51 of kSplitName is at 60. The prefix field therefore holds the
  // 60 'a' bytes and the name field the remaining 91 bytes, each followed by a NUL from the zeroed
  // block.
  Result<Bytes> tar = TarFile(ByteView(), kSplitName);
  ASSERT_TRUE(tar.ok());
  std::string h(reinterpret_cast<const char*>(tar->data()), 512);
  EXPECT_EQ(h.substr(345, 61), std::string(60, 'a') + '\0');
  EXPECT_EQ(h.substr(0, 92), std::string(60, 'b') + "/" + std::string(30, 'c') + '\0');
}

TEST(TarFileTest, AbsentContentIsRefused) {
  Result<Bytes> tar = TarFile(std::nullopt, "notes");
  ASSERT_FALSE(tar.ok());
  EXPECT_TRUE(tar.error().Is(ErrorTarFileNoFile));
  EXPECT_EQ(tar.error().Text(), "file cannot be nil");
}

TEST(TarFileTest, PaxHeaderOnlyWhenAValueDoesNotFit) {
  // Boundary cases: a 120-byte name with no "/" cannot be split, a non-ASCII name cannot use the
  // ustar fields, and 077777777777, one below 2^33, is the largest size the octal field holds.
  struct Case {
    std::string name;
    uint64_t size;
    std::string records;  // empty: plain ustar
  } cases[] = {
      {"notes", 5, ""},
      {kSplitName, 5, ""},
      {k120Name, 5, "130 path=" + k120Name + "\n"},
      {"\xc3\xa9.txt", 0, "15 path=\xc3\xa9.txt\n"},
      {"big.bin", 077777777777ULL, ""},
      {"big.bin", 1ULL << 33, "19 size=8589934592\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<Bytes> h = TarHeaderBlocks(c.name, c.size);
    ASSERT_TRUE(h.ok()) << h.error().Text();
    if (c.records.empty()) {
      EXPECT_EQ(h->size(), 512u);
      continue;
    }
    // With records, the output is the PAX header, one block of records, and then the ustar header
    // of type '0'.
    ASSERT_EQ(h->size(), 3 * 512u);
    EXPECT_EQ((*h)[156], 'x');
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(h->data()) + 512, c.records.size()),
              c.records);
    EXPECT_EQ((*h)[512 + 512 + 156], '0');
  }
}

TEST(TarFileTest, NamesWithoutAUsableLastElementAreRefused) {
  // "" and "/" leave an empty last element, "a/./" ends in "." once the trailing "/" is dropped,
  // and the last two names hold a NUL.
  for (const std::string& name :
       std::vector<std::string>{"", "/", ".", "..", "dir/..", "a/./", std::string("a\0b", 3),
                                std::string("a\0b/c.txt", 9)}) {
    EXPECT_FALSE(TarFile(ByteView(), name).ok()) << name;
  }
  EXPECT_TRUE(TarFile(ByteView(), "dir/").ok());  // stored as given, read back as "dir"
}

// --- cross-checks with libarchive ---

struct ArchiveEntry {
  std::string name;
  Bytes content;
};

// libarchive converts names to the locale's character set; ours are UTF-8.
void UseUTF8Locale() { std::setlocale(LC_CTYPE, "C.UTF-8"); }

// Reads the first entry and checks that it is a regular file with the mode TarFile writes. It then
// expects no second entry, so the end marker has to be read as such.
ArchiveEntry ReadWithLibarchive(ByteView tar) {
  UseUTF8Locale();
  ArchiveEntry out;
  archive* a = archive_read_new();
  archive_read_support_format_tar(a);
  EXPECT_EQ(archive_read_open_memory(a, tar.data(), tar.size()), ARCHIVE_OK);
  archive_entry* e = nullptr;
  EXPECT_EQ(archive_read_next_header(a, &e), ARCHIVE_OK) << archive_error_string(a);
  if (e != nullptr) {
    out.name = archive_entry_pathname_utf8(e);
    EXPECT_EQ(archive_entry_filetype(e), static_cast<unsigned>(AE_IFREG));
    EXPECT_EQ(archive_entry_perm(e), 0600u);
    out.content.resize(static_cast<size_t>(archive_entry_size(e)));
    if (!out.content.empty()) {
      EXPECT_EQ(archive_read_data(a, out.content.data(), out.content.size()),
                static_cast<la_ssize_t>(out.content.size()));
    }
    EXPECT_EQ(archive_read_next_header(a, &e), ARCHIVE_EOF);
  }
  archive_read_free(a);
  return out;
}

enum class Writer { kUstar, kPax, kGnu };

// Writes one regular entry into a memory buffer that has room for the content plus 16384 bytes for
// headers; used receives the number of bytes written.
Bytes WriteWithLibarchive(Writer w, const std::string& name, ByteView content) {
  UseUTF8Locale();
  archive* a = archive_write_new();
  switch (w) {
    case Writer::kUstar:
      archive_write_set_format_ustar(a);
      break;
    case Writer::kPax:
      archive_write_set_format_pax(a);
      break;
    case Writer::kGnu:
      archive_write_set_format_gnutar(a);
      break;
  }
  // With one byte per last block, the output ends after the end marker instead of being padded out
  // to a full record.
  archive_write_set_bytes_in_last_block(a, 1);
  std::vector<uint8_t> buf(content.size() + 16384);
  size_t used = 0;
  EXPECT_EQ(archive_write_open_memory(a, buf.data(), buf.size(), &used), ARCHIVE_OK);
  archive_entry* e = archive_entry_new();
  archive_entry_update_pathname_utf8(e, name.c_str());
  archive_entry_set_filetype(e, AE_IFREG);
  // This mode differs from TarFile's 0600, and the reader never looks at it.
  archive_entry_set_perm(e, 0644);
  archive_entry_set_size(e, static_cast<la_int64_t>(content.size()));
  EXPECT_EQ(archive_write_header(a, e), ARCHIVE_OK) << archive_error_string(a);
  if (!content.empty()) {
    EXPECT_EQ(archive_write_data(a, content.data(), content.size()),
              static_cast<la_ssize_t>(content.size()));
  }
  archive_entry_free(e);
  EXPECT_EQ(archive_write_close(a), ARCHIVE_OK);
  archive_write_free(a);
  buf.resize(used);
  return buf;
}

// Lengths around one block: empty, one byte, one byte short of a block, exactly a block, and one
// byte over.
const size_t kContentLens[] = {0, 1, 511, 512, 513};

TEST(TarCrossCheckTest, LibarchiveReadsOurs) {
  for (const std::string& name : {std::string("notes.txt"), k150Name, k120Name, kNonASCII}) {
    for (size_t len : kContentLens) {
      SCOPED_TRACE(name + " / " + std::to_string(len));
      Bytes content = Filled(len);
      Result<Bytes> tar = TarFile(ByteView(content), name);
      ASSERT_TRUE(tar.ok());
      // k120Name and kNonASCII need a PAX path, which adds a PAX header and one block of records;
      // k150Name splits into prefix and name instead.
      size_t paxBlocks = (name == k120Name || name == kNonASCII) ? 1024 : 0;
      EXPECT_EQ(tar->size(), ArchiveLen(len) + paxBlocks);
      ArchiveEntry e = ReadWithLibarchive(*tar);
      EXPECT_EQ(e.name, name);
      EXPECT_EQ(e.content, content);
    }
  }
}

TEST(TarCrossCheckTest, LibarchiveReadsAPaxSizeBeyondUstar) {
  // Only header blocks are given. libarchive still takes the size, 2^33 + 5, from the PAX record
  // and the ASCII name from the ustar field.
  Result<Bytes> h = TarHeaderBlocks("big.bin", (1ULL << 33) + 5);
  ASSERT_TRUE(h.ok());
  archive* a = archive_read_new();
  archive_read_support_format_tar(a);
  ASSERT_EQ(archive_read_open_memory(a, h->data(), h->size()), ARCHIVE_OK);
  archive_entry* e = nullptr;
  ASSERT_EQ(archive_read_next_header(a, &e), ARCHIVE_OK) << archive_error_string(a);
  EXPECT_EQ(archive_entry_size(e), static_cast<la_int64_t>((1ULL << 33) + 5));
  EXPECT_STREQ(archive_entry_pathname(e), "big.bin");
  archive_read_free(a);
}

TEST(TarCrossCheckTest, WeReadLibarchives) {
  const std::string kBase150 = std::string(79, 'q');
  // ustarCanHold is false for a name that a plain ustar header cannot hold, such as a 120-byte
  // name with no "/"; the ustar writer is skipped for that name.
  struct NameCase {
    std::string name;
    std::string base;
    bool ustarCanHold;
  } names[] = {
      {"notes.txt", "notes.txt", true},
      {k150Name, kBase150, true},
      {k120Name, k120Name, false},
      {kNonASCII, "r\xc3\xa9sum\xc3\xa9.txt", true},
  };
  for (Writer w : {Writer::kUstar, Writer::kPax, Writer::kGnu}) {
    for (const NameCase& n : names) {
      if (w == Writer::kUstar && !n.ustarCanHold) continue;
      for (size_t len : kContentLens) {
        SCOPED_TRACE(n.name + " / " + std::to_string(len) + " / " + std::to_string(int(w)));
        Bytes content = Filled(len);
        Bytes tar = WriteWithLibarchive(w, n.name, content);
        Result<TarEntry> entry = ReadTarEntry(tar);
        ASSERT_TRUE(entry.ok()) << entry.error().Text();
        // ReadTarEntry returns the full stored name, while UnTarFile returns only its last
        // element.
        EXPECT_EQ(entry->name, n.name);
        Result<UnTarred> u = UnTarFile(tar);
        ASSERT_TRUE(u.ok()) << u.error().Text();
        EXPECT_EQ(u->filename, n.base);
        EXPECT_EQ(u->content, content);
      }
    }
  }
}

// --- reading failures ---

Bytes Header(const std::string& name, uint64_t size) { return TarHeaderBlocks(name, size).value(); }

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Rewrites the checksum of the header block at the front of `tar` after an edit.
void FixChecksum(Bytes& tar) {
  // The same unsigned sum as the codec computes, written as six octal digits, the NUL from
  // snprintf, and a space, the form UstarBlock uses.
  unsigned sum = 0;
  for (size_t i = 0; i < 512; ++i) sum += (i >= 148 && i < 156) ? ' ' : tar[i];
  char field[8];
  std::snprintf(field, sizeof field, "%06o", sum);
  std::memcpy(tar.data() + 148, field, 7);
  tar[155] = ' ';
}

TEST(UnTarFileTest, Failures) {
  // badSum edits the name without fixing the checksum. symlink changes the type to '2' and does
  // fix the checksum, so that the type check is what fails.
  Bytes badSum = TarFile(ByteView(), "notes").value();
  badSum[0] = 'N';
  Bytes symlink = Header("link", 0);
  symlink[156] = '2';
  FixChecksum(symlink);
  Bytes cut = Header("notes", 0);
  struct Case {
    const char* what;
    Bytes tar;
    std::string text;
  } cases[] = {
      {"empty input", {}, "EOF"},
      {"end marker only", Bytes(1024, 0), "EOF"},
      {"one zero block", Bytes(512, 0), "EOF"},
      {"cut inside the header", Bytes(cut.begin(), cut.begin() + 100), "unexpected EOF"},
      {"content cut short", Concat({Header("notes", 5), Bytes(3, 'x')}), "unexpected EOF"},
      {"4 GiB announced", Concat({Header("notes", 1ULL << 32), Bytes(512, 'x')}), "unexpected EOF"},
      {"PAX size of 16 GiB announced", Concat({Header("notes", 1ULL << 34), Bytes(512, 'x')}),
       "unexpected EOF"},
      {"bad checksum", badSum, "invalid tar header"},
      {"zero block then garbage", Concat({Bytes(512, 0), Header("notes", 0)}),
       "invalid tar header"},
      {"not a regular file", Concat({symlink, Bytes(1024, 0)}), "tar entry is not a regular file"},
  };
  // "one zero block" gives EOF because the second read finds the input ended. The 16 GiB case goes
  // through a PAX size record, since 2^34 exceeds the octal field. "zero block then garbage" is a
  // zero block followed by a header instead of a second zero block.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Result<UnTarred> u = UnTarFile(c.tar);
    ASSERT_FALSE(u.ok());
    EXPECT_EQ(u.error().Text(), c.text);
  }
  // Beyond their text, the errors keep their identity: no input is ErrEOF, and a 100-byte partial
  // block is ErrUnexpectedEOF.
  EXPECT_TRUE(UnTarFile(Bytes()).error().Is(ErrEOF));
  EXPECT_TRUE(UnTarFile(Bytes(100, 1)).error().Is(ErrUnexpectedEOF));
}

TEST(UnTarFileTest, ReturnsTheBaseNameAndRefusesUnsafeNames) {
  // Stored names are narrowed to their last element when that element is usable, as with
  // "../../etc/passwd", and refused when it is "." or "..".
  struct Case {
    const char* stored;
    const char* base;  // nullptr: refused
  } cases[] = {
      {"report.pdf", "report.pdf"},
      {"a/b/report.pdf", "report.pdf"},
      {"../../etc/passwd", "passwd"},
      {"/abs/x", "x"},
      {"dir/", "dir"},
      {"..", nullptr},
      {"a/..", nullptr},
      {".", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    // Written with libarchive: our own writer refuses the unsafe names.
    Bytes tar = WriteWithLibarchive(Writer::kPax, c.stored, ByteView());
    Result<UnTarred> u = UnTarFile(tar);
    if (c.base == nullptr) {
      ASSERT_FALSE(u.ok());
      EXPECT_EQ(u.error().Text(), "unsafe file name in archive");
    } else {
      ASSERT_TRUE(u.ok()) << u.error().Text();
      EXPECT_EQ(u->filename, c.base);
    }
  }
}

// A NUL inside the name or the prefix field is refused instead of ending the name there.
TEST(UnTarFileTest, NulInsideAStoredNameIsRefused) {
  struct Case {
    size_t field;  // offset of the edited field
    std::string value;
  } cases[] = {
      {0, std::string("a\0b/c.txt", 9)},
      {345, std::string("dir\0x", 5)},
  };
  for (const Case& c : cases) {
    Bytes tar = TarFile(ByteView(), "c.txt").value();
    // The edit overwrites the start of the field with a value holding an inner NUL, and
    // FixChecksum stops the checksum from failing first.
    std::memcpy(tar.data() + c.field, c.value.data(), c.value.size());
    FixChecksum(tar);
    Result<UnTarred> u = UnTarFile(tar);
    ASSERT_FALSE(u.ok()) << c.field;
    EXPECT_EQ(u.error().Text(), "unsafe file name in archive");
  }
  // Trailing NULs only end the field: the same name without the inner NUL reads back.
  Bytes tar = TarFile(ByteView(), "c.txt").value();
  // The prefix "dir" joined with the name "c.txt" reads back as "dir/c.txt", whose base name is
  // "c.txt".
  std::memcpy(tar.data() + 345, "dir", 3);
  FixChecksum(tar);
  Result<UnTarred> u = UnTarFile(tar);
  ASSERT_TRUE(u.ok()) << u.error().Text();
  EXPECT_EQ(u->filename, "c.txt");
}

TEST(UnTarFileTest, EntriesAfterTheFirstAreIgnored) {
  Bytes first = TarFile(ByteView(Bytes{'1'}), "one").value();
  Bytes second = TarFile(ByteView(Bytes{'2'}), "two").value();
  // first is a 512-byte header, one block holding the byte and its padding, then the end marker;
  // cutting it to 1024 bytes lets the second archive's header follow directly.
  first.resize(1024);  // drop the end marker
  Result<UnTarred> u = UnTarFile(Concat({first, second}));
  ASSERT_TRUE(u.ok());
  // Reading stops at the first regular entry, so the second entry is never examined.
  EXPECT_EQ(u->filename, "one");
  EXPECT_EQ(u->content, Bytes{'1'});
}

}  // namespace
}  // namespace voxil::encrypt_decrypt_file
