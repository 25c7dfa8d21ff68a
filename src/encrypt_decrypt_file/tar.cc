/*
 * Builds and parses single-entry tar archives at the byte level. Writing goes through UstarBlock,
 * which fills a zeroed 512-byte header field by field and sets the checksum last; TarHeaderBlocks
 * decides whether the name or the size needs a PAX 'x' header in front, and TarFile appends the
 * content, zero padding and the end marker. Reading walks the blocks in ReadTarEntryFromPrefix,
 * gathering PAX records and GNU long names into state that the first regular entry's own header
 * fields then yield to. UnTarFile narrows that entry's name with SafeBaseName, the same check
 * TarHeaderBlocks applies before it writes anything.
 */
#include "encrypt_decrypt_file/tar.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "encrypt_decrypt_file/errors.h"

namespace voxil::encrypt_decrypt_file {
namespace {

// ustar header layout: offset and length of each field.
struct Field {
  size_t off;
  size_t len;
};
constexpr Field kName{0, 100};
constexpr Field kMode{100, 8};
constexpr Field kUid{108, 8};
constexpr Field kGid{116, 8};
constexpr Field kSize{124, 12};
constexpr Field kMtime{136, 12};
constexpr Field kChksum{148, 8};
// The type flag is a single byte, so it is kept as a bare offset rather than a Field.
constexpr size_t kTypeflag = 156;
constexpr Field kMagic{257, 6};
constexpr Field kVersion{263, 2};
constexpr Field kDevMajor{329, 8};
constexpr Field kDevMinor{337, 8};
constexpr Field kPrefix{345, 155};

constexpr uint64_t kMaxOctalSize = 077777777777ULL;  // 11 octal digits: 8 GiB - 1

using Block = std::array<uint8_t, kTarBlockLen>;

// Shared text for checksum, number and PAX record failures; the tests match on it.
Error InvalidHeader() { return Error::Plain("invalid tar header"); }

// A byte of 0x80 or above keeps a name out of the plain ustar fields and sends it to a PAX path
// record instead.
bool IsASCII(std::string_view s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Copies at most the field's length and writes no terminator: a value exactly as long as the field
// fills it with no NUL, and shorter values rely on the block having been zero-filled.
void PutString(Block& b, Field f, std::string_view s) {
  if (!s.empty()) std::memcpy(b.data() + f.off, s.data(), std::min(s.size(), f.len));
}

// `len - 1` octal digits then a NUL, as every common writer does.
void PutOctal(Block& b, Field f, uint64_t v) {
  // Digits go from the last position backwards, so v is zero-padded on the left: mode 0600 in 8
  // bytes becomes "0000600" and a NUL. Digits beyond len - 1 are not written, which is why
  // TarHeaderBlocks keeps sizes above kMaxOctalSize out of this field.
  b[f.off + f.len - 1] = 0;
  for (size_t i = f.len - 1; i-- > 0;) {
    b[f.off + i] = static_cast<uint8_t>('0' + (v & 7));
    v >>= 3;
  }
}

uint64_t UnsignedChecksum(const Block& b) {
  uint64_t sum = 0;
  for (size_t i = 0; i < kTarBlockLen; ++i) {
    sum += (i >= kChksum.off && i < kChksum.off + kChksum.len) ? ' ' : b[i];
  }
  return sum;
}

int64_t SignedChecksum(const Block& b) {
  int64_t sum = 0;
  for (size_t i = 0; i < kTarBlockLen; ++i) {
    sum += (i >= kChksum.off && i < kChksum.off + kChksum.len) ? ' ' : static_cast<int8_t>(b[i]);
  }
  return sum;
}

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): the fields' order in the block
Block UstarBlock(std::string_view name, std::string_view prefix, uint64_t size, char type) {
  Block b{};
  PutString(b, kName, name);
  PutOctal(b, kMode, 0600);
  PutOctal(b, kUid, 0);
  PutOctal(b, kGid, 0);
  PutOctal(b, kSize, size);
  PutOctal(b, kMtime, 0);
  b[kTypeflag] = static_cast<uint8_t>(type);
  PutString(b, kMagic, std::string_view("ustar\0", 6));
  PutString(b, kVersion, "00");
  PutOctal(b, kDevMajor, 0);
  PutOctal(b, kDevMinor, 0);
  PutString(b, kPrefix, prefix);
  // Six octal digits, NUL, space: the checksum field's customary form.
  uint64_t sum = UnsignedChecksum(b);
  // The sum is taken once every other field is set; its largest possible value, 504 * 255 + 8 * 32
  // = 128776, fits the six octal digits.
  PutOctal(b, Field{kChksum.off, 7}, sum);
  b[kChksum.off + 7] = ' ';
  return b;
}

// Splits an ASCII name longer than 100 bytes at a "/" into prefix (at most 155 bytes) and
// name (1 to 100 bytes), at the first "/" that leaves a name short enough, as the common
// writers do. Returns false when no such split exists.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): the parts' order in the name
bool SplitUstarName(std::string_view name, std::string_view* prefix, std::string_view* rest) {
  // Only names that are too long yet ASCII are split. The search starts at size - 101 because a
  // "/" there leaves exactly 100 bytes after it: for kSplitName (152 bytes) it starts at 51 and
  // finds the "/" at 60, giving a 60-byte prefix and a 91-byte name.
  if (name.size() <= kName.len || !IsASCII(name)) return false;
  size_t i = name.find('/', name.size() - kName.len - 1);
  // A "/" at 0 would give an empty prefix, one past 155 a prefix too long, and a final "/" an
  // empty name.
  if (i == std::string_view::npos || i == 0 || i > kPrefix.len || i + 1 == name.size()) {
    return false;
  }
  *prefix = name.substr(0, i);
  *rest = name.substr(i + 1);
  return true;
}

// One PAX record, "<len> <key>=<value>\n", where <len> counts the whole record.
void AppendPaxRecord(std::string& out, std::string_view key, std::string_view value) {
  // The length counts its own digits, so it is found in two steps. body covers " key=value\n", and
  // adding the digits of body usually settles it. When that sum gains a digit, the total is
  // recomputed: body 98 gives 100, whose three digits make the true total 101. For "path" and a
  // 120-byte name, body 127 gives 130.
  size_t body = 1 + key.size() + 1 + value.size() + 1;
  size_t total = body + std::to_string(body).size();
  if (std::to_string(total).size() + body != total) total = body + std::to_string(total).size();
  out += std::to_string(total);
  out += ' ';
  out += key;
  out += '=';
  out += value;
  out += '\n';
}

// Fallback for the ustar name when a PAX header carries the real one: non-ASCII bytes and NULs are
// dropped, so "é.txt" becomes ".txt".
std::string ASCIIOnly(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (static_cast<unsigned char>(c) < 0x80 && c != 0) out += c;
  }
  return out;
}

// --- reading ---

// A name field or a GNU long name without its terminating NULs. A NUL followed by more of the
// name stays in, so that the name is refused rather than read as its part before the NUL.
std::string_view WithoutTrailingNuls(std::string_view s) {
  size_t last = s.find_last_not_of('\0');
  return last == std::string_view::npos ? std::string_view() : s.substr(0, last + 1);
}

// A view into the block, valid only while `b` lives.
std::string_view NameField(const Block& b, Field f) {
  return WithoutTrailingNuls(
      std::string_view(reinterpret_cast<const char*>(b.data()) + f.off, f.len));
}

// Octal with optional surrounding spaces and NULs, or GNU base-256 (high bit of the first
// byte set) for values too large for octal.
Result<uint64_t> ParseNumber(const Block& b, Field f) {
  const uint8_t* p = b.data() + f.off;
  // Base-256: bit 0x40 of the first byte marks a negative number, which is refused. The other six
  // bits and each following byte form a big-endian value.
  if (p[0] & 0x80) {
    if (p[0] & 0x40) return InvalidHeader();  // negative
    uint64_t v = p[0] & 0x3f;
    for (size_t i = 1; i < f.len; ++i) {
      // Refuses before a shift that would push set bits out of 64 bits, since a 12-byte field can
      // hold more than that.
      if (v >> 56) return InvalidHeader();
      v = (v << 8) | p[i];
    }
    return v;
  }
  // Octal: leading and trailing spaces and NULs are trimmed, so a field of padding only reads as
  // 0. A space between digits is refused as a non-digit.
  size_t i = 0, end = f.len;
  while (i < end && (p[i] == ' ' || p[i] == 0)) ++i;
  while (end > i && (p[end - 1] == ' ' || p[end - 1] == 0)) --end;
  uint64_t v = 0;
  for (; i < end; ++i) {
    // A nonzero v >> 61 means the next three-bit shift would overflow.
    if (p[i] < '0' || p[i] > '7' || (v >> 61)) return InvalidHeader();
    v = (v << 3) | static_cast<uint64_t>(p[i] - '0');
  }
  return v;
}

bool IsZeroBlock(const Block& b) {
  return std::all_of(b.begin(), b.end(), [](uint8_t c) { return c == 0; });
}

// Values from the PAX 'x' headers read so far. They apply to the regular entry that follows and
// override its ustar name and size, and a later record for the same key replaces an earlier one.
struct PaxOverrides {
  std::optional<std::string> path;
  std::optional<uint64_t> size;
};

// Each record is "<decimal length> <key>=<value>\n". For "19 size=8589934592\n" the space is at 2,
// the length 19 covers the whole record, and record becomes "size=8589934592".
Result<void> ParsePaxRecords(std::string_view data, PaxOverrides& pax) {
  while (!data.empty()) {
    size_t sp = data.find(' ');
    if (sp == std::string_view::npos || sp == 0 || sp > 20) return InvalidHeader();
    uint64_t len = 0;
    for (size_t i = 0; i < sp; ++i) {
      if (data[i] < '0' || data[i] > '9') return InvalidHeader();
      len = len * 10 + static_cast<uint64_t>(data[i] - '0');
    }
    // The length must reach past the space, stay within data and end on the newline; record is
    // what lies between the space and that newline.
    if (len <= sp + 1 || len > data.size() || data[len - 1] != '\n') return InvalidHeader();
    std::string_view record = data.substr(sp + 1, len - sp - 2);
    data.remove_prefix(len);
    size_t eq = record.find('=');
    if (eq == std::string_view::npos || eq == 0) return InvalidHeader();
    std::string_view key = record.substr(0, eq), value = record.substr(eq + 1);
    if (key == "path") {
      pax.path = std::string(value);
    } else if (key == "size") {
      // With at most 19 digits the value stays below 10^19, so it cannot overflow 64 bits.
      if (value.empty() || value.size() > 19) return InvalidHeader();
      uint64_t v = 0;
      for (char c : value) {
        if (c < '0' || c > '9') return InvalidHeader();
        v = v * 10 + static_cast<uint64_t>(c - '0');
      }
      pax.size = v;
    }
    // Other keys (times, owners, charset...) do not concern a one-file container.
  }
  return Ok();
}

}  // namespace

// Three blocks cover the longest trailer, 511 bytes of padding plus the 1024-byte end marker;
// larger requests are cut to 1536 bytes.
ByteView TarZeros(size_t n) {
  static constexpr std::array<uint8_t, 3 * kTarBlockLen> kZeros{};
  return ByteView(kZeros).first(std::min(n, kZeros.size()));
}

Result<std::string> SafeBaseName(std::string_view name) {
  // A NUL in any element: the name read back would end there.
  if (name.find('\0') != std::string_view::npos) return Error::Plain("invalid file name");
  while (!name.empty() && name.back() == '/') name.remove_suffix(1);
  // Trailing "/" is already gone, so "dir/" yields "dir", "/" alone leaves nothing to take, and
  // "a/./" ends in "." and is refused below.
  size_t slash = name.rfind('/');
  std::string_view base = slash == std::string_view::npos ? name : name.substr(slash + 1);
  if (base.empty() || base == "." || base == "..") {
    return Error::Plain("invalid file name");
  }
  return std::string(base);
}

Result<Bytes> TarHeaderBlocks(std::string_view name, uint64_t size) {
  // Checked first so that no header is produced for a name the reader would refuse; the value()
  // call below depends on this having passed.
  VOXIL_TRY(SafeBaseName(name));
  std::string_view ustarName = name, prefix;
  std::string records;
  // A name stays in the ustar fields only if it is ASCII and either fits the 100-byte name field
  // or splits at a "/". Any other name goes to a PAX path record, and the ustar fields get the
  // fallback set below.
  if (!(IsASCII(name) && name.size() <= kName.len) && !SplitUstarName(name, &prefix, &ustarName)) {
    AppendPaxRecord(records, "path", name);
    prefix = {};
    ustarName = {};
  }
  // Sizes up to 8 GiB - 1 fit the 11 octal digits. A larger size is carried by a PAX size record,
  // and the ustar size field is set to 0.
  if (size > kMaxOctalSize) AppendPaxRecord(records, "size", std::to_string(size));

  Bytes out;
  if (!records.empty()) {
    // ustarName may point into fallback, so the ustar block has to be built before fallback leaves
    // this scope, as it is here.
    std::string fallback = ASCIIOnly(name);
    if (ustarName.empty()) ustarName = std::string_view(fallback).substr(0, kName.len);
    std::string base = ASCIIOnly(SafeBaseName(name).value());
    // The PAX header's own name is "PaxHeaders.0/" followed by the ASCII part of the base name,
    // cut to 100 bytes.
    std::string paxName = ("PaxHeaders.0/" + base).substr(0, kName.len);
    Block pax = UstarBlock(paxName, {}, records.size(), 'x');
    // Records are rounded up to whole blocks, so 130 bytes of records take one 512-byte block and
    // the ustar header starts on a block boundary.
    size_t dataLen = (records.size() + kTarBlockLen - 1) / kTarBlockLen * kTarBlockLen;
    out.reserve(2 * kTarBlockLen + dataLen);
    out.insert(out.end(), pax.begin(), pax.end());
    out.insert(out.end(), records.begin(), records.end());
    // resize zero-fills the gap between the end of the records and that boundary.
    out.resize(kTarBlockLen + dataLen, 0);
    Block b = UstarBlock(ustarName, prefix, size > kMaxOctalSize ? 0 : size, '0');
    out.insert(out.end(), b.begin(), b.end());
    return out;
  }
  Block b = UstarBlock(ustarName, prefix, size, '0');
  out.assign(b.begin(), b.end());
  return out;
}

Result<Bytes> TarFile(std::optional<ByteView> content, std::string_view name) {
  // nullopt differs from an empty view: an empty file still gets an archive.
  if (!content) return ErrorTarFileNoFile.Wrap();
  VOXIL_ASSIGN_OR_RETURN(Bytes out, TarHeaderBlocks(name, content->size()));
  size_t headerLen = out.size();
  // Five content bytes give 507 bytes of padding and 1024 of end marker, so the archive is 2048
  // bytes with the header.
  size_t trailer = TarTrailerLen(content->size());
  out.resize(headerLen + content->size() + trailer, 0);
  // Skipped when empty, because an empty view's data pointer may be null.
  if (!content->empty()) std::memcpy(out.data() + headerLen, content->data(), content->size());
  return out;
}

Result<TarEntry> ReadTarEntry(ByteView tar) { return ReadTarEntryFromPrefix(tar, tar.size()); }

Result<TarEntry> ReadTarEntryFromPrefix(ByteView tar, uint64_t archiveLen) {
  size_t pos = 0;
  PaxOverrides pax;
  std::optional<std::string> longName;
  // Hands out whole blocks. It returns ErrEOF exactly at the end of the prefix and
  // ErrUnexpectedEOF for a partial block.
  auto nextBlock = [&](Block& b) -> Result<void> {
    if (pos == tar.size()) return ErrEOF;
    if (tar.size() - pos < kTarBlockLen) return ErrUnexpectedEOF;
    std::memcpy(b.data(), tar.data() + pos, kTarBlockLen);
    pos += kTarBlockLen;
    return Ok();
  };
  // The data of a meta entry, bounded by what the archive holds before anything is copied.
  auto metaData = [&](uint64_t size) -> Result<std::string_view> {
    // The size is checked against the bytes left before the view is taken. The padding skipped
    // afterwards is clamped, so pos never passes tar.size() even when the last meta entry's
    // padding lies beyond the prefix.
    if (size > tar.size() - pos) return ErrUnexpectedEOF;
    std::string_view data(reinterpret_cast<const char*>(tar.data()) + pos, size);
    uint64_t padded = (size + kTarBlockLen - 1) / kTarBlockLen * kTarBlockLen;
    pos += std::min<uint64_t>(padded, tar.size() - pos);
    return data;
  };

  // Meta entries are consumed until the first regular entry, which returns from the loop; any
  // other outcome is an error.
  for (;;) {
    Block b;
    VOXIL_TRY(nextBlock(b));
    if (IsZeroBlock(b)) {
      // One zero block must be followed by a second: together they mark the end.
      VOXIL_TRY(nextBlock(b));
      // A single zero block at the very end also gives ErrEOF, because the second nextBlock finds
      // the input exhausted.
      if (IsZeroBlock(b)) return ErrEOF;
      return InvalidHeader().Wrap();
    }
    VOXIL_ASSIGN_OR_RETURN(uint64_t chksum, ParseNumber(b, kChksum));
    // Either form of the checksum is accepted.
    if (chksum != UnsignedChecksum(b) && static_cast<int64_t>(chksum) != SignedChecksum(b)) {
      return InvalidHeader().Wrap();
    }
    VOXIL_ASSIGN_OR_RETURN(uint64_t size, ParseNumber(b, kSize));
    char type = static_cast<char>(b[kTypeflag]);
    switch (type) {
      case 'x': {
        VOXIL_ASSIGN_OR_RETURN(std::string_view data, metaData(size));
        VOXIL_TRY(ParsePaxRecords(data, pax));
        continue;
      }
      case 'L': {
        VOXIL_ASSIGN_OR_RETURN(std::string_view data, metaData(size));
        longName = std::string(WithoutTrailingNuls(data));
        continue;
      }
      // Global PAX ('g') and 'K' entries are stepped over without using their data.
      case 'g':
      case 'K': {
        VOXIL_TRY(metaData(size));
        continue;
      }
      // '0', the older NUL type and '7' are all read as regular files.
      case '0':
      case '\0':
      case '7':
        break;
      default:
        return Error::Plain("tar entry is not a regular file").Wrap();
    }

    TarEntry entry;
    // The name is taken from a PAX path first, then a GNU long name, and only then from the ustar
    // fields.
    if (pax.path) {
      entry.name = std::move(*pax.path);
    } else if (longName) {
      entry.name = std::move(*longName);
    } else {
      std::string_view prefix = NameField(b, kPrefix);
      // The prefix is joined only when the magic is exactly "ustar\0"; with any other magic, the
      // bytes at that offset are not part of the name.
      bool posix = std::memcmp(b.data() + kMagic.off, "ustar\0", 6) == 0;
      entry.name = std::string(NameField(b, kName));
      if (posix && !prefix.empty()) entry.name = std::string(prefix) + "/" + entry.name;
    }
    // A PAX size replaces the header's size, such as the 0 that TarHeaderBlocks writes when the
    // size exceeds the octal field.
    if (pax.size) size = *pax.size;
    // The content is checked against archiveLen, not against the prefix, and the first test keeps
    // the subtraction from wrapping. With a header announcing 4 GiB and only 512 bytes after it,
    // size exceeds archiveLen - 512 and reading fails.
    if (archiveLen < pos || size > archiveLen - pos) return ErrUnexpectedEOF;
    entry.offset = pos;
    entry.size = static_cast<size_t>(size);
    return entry;
  }
}

Result<UnTarred> UnTarFile(ByteView tar) {
  VOXIL_ASSIGN_OR_RETURN(TarEntry entry, ReadTarEntry(tar));
  // Any refusal of the name becomes the single message "unsafe file name in archive".
  Result<std::string> base = SafeBaseName(entry.name);
  if (!base.ok()) return Error::Plain("unsafe file name in archive").Wrap();
  UnTarred out;
  out.filename = std::move(*base);
  // ReadTarEntry bounded offset + size by tar.size(), so this range lies inside tar.
  out.content.assign(tar.begin() + static_cast<ptrdiff_t>(entry.offset),
                     tar.begin() + static_cast<ptrdiff_t>(entry.offset + entry.size));
  return out;
}

}  // namespace voxil::encrypt_decrypt_file
