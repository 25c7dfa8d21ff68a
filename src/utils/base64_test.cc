/*
 * Tests the public base64 functions against known vectors, malformed text, reported error
 * positions and line-end skipping, then checks each SIMD path against the scalar path. Paths are
 * compared through a text outcome of each decode ("ok: " plus the bytes, or "error: " plus the
 * message), so bytes and error messages are matched at once. FastPaths lists only the vector paths
 * this CPU supports, so on a machine with neither, the path tests run the scalar reference alone.
 * GuardedBuffer places each buffer directly before a PROT_NONE page, so a kernel that touches a
 * byte past its buffer faults at once.
 */
#include "utils/base64.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace voxil::utils {
namespace {

TEST(Base64Test, EncodesKnownVectors) {
  // RFC 4648 section 10.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, enc] : cases) {
    EXPECT_EQ(Base64Encode(AsBytes(plain)), enc);
    auto d = Base64Decode(enc);
    ASSERT_TRUE(d.ok()) << enc;
    EXPECT_EQ(AsText(*d), plain);
  }
}

TEST(Base64Test, PaddedAndUnpaddedDecodeToTheSameBytes) {
  auto padded = Base64DecodeString("Zm9vYmE=");
  auto unpadded = Base64DecodeString("Zm9vYmE");
  ASSERT_TRUE(padded.ok());
  ASSERT_TRUE(unpadded.ok());
  EXPECT_EQ(*padded, *unpadded);
}

// Among these, "Zg=" and "Zm9vYmE" have lengths that are not a multiple of 4, "Zm9vYg==Zm9v" has
// padding before data, and " Zm9v" and "Zm9v\n" show that the strict decoder skips no whitespace.
TEST(Base64Test, RefusesMalformedText) {
  for (const char* bad : {"Zm9vYmE", "Zm9vY===", "Zg=", "Zg===", "Z===", "Zm9v!A==", "Zm=v", "=Zm9",
                          "Zm9vYg==Zm9v", " Zm9v", "Zm9v\n"}) {
    EXPECT_FALSE(Base64Decode(bad).ok()) << bad;
  }
  EXPECT_FALSE(Base64DecodeString("Zm9vYg=").ok());  // wrong number of "="
  EXPECT_FALSE(Base64DecodeUnpadded("Zm9vY").ok());  // a length that leaves a gap
  // Positions count from 0: the '!' follows the four characters "Zm9v".
  EXPECT_EQ(Base64Decode("Zm9v!A==").error().Text(), "illegal base64 data at input byte 4");
}

// A reader going through the text from the start stops at its first illegal character, also
// in a text whose length could never be right; only a text of legal characters is refused
// where its data runs out.
TEST(Base64Test, ReportsWhereAReaderFromTheStartWouldStop) {
  struct Case {
    std::string_view in;
    Base64Padding padding;
    size_t at;
  };
  // "not base64!" is refused at its space (index 3) even though 11 characters could never be
  // valid. "Zm9vYmE" holds only legal characters, so it is refused at 4, where its incomplete last
  // group begins. "Zm9vY" without padding leaves one character at 4. "Zm9v Y" holds no "=", so
  // kAuto decodes it unpadded and stops at the space.
  const Case cases[] = {
      {"not base64!", Base64Padding::kRequired, 3}, {"Zm9vYmE", Base64Padding::kRequired, 4},
      {"a!bcde", Base64Padding::kRequired, 1},      {"Zm9v!", Base64Padding::kRequired, 4},
      {"Zm9vY", Base64Padding::kNone, 4},           {"Z!9vY", Base64Padding::kNone, 1},
      {"Zm9v Y", Base64Padding::kAuto, 4},
  };
  for (const Case& c : cases) {
    std::array<uint8_t, 16> out{};
    auto r = Base64DecodeTo(c.in, out, c.padding);
    ASSERT_FALSE(r.ok()) << c.in;
    EXPECT_EQ(r.error().Text(), "illegal base64 data at input byte " + std::to_string(c.at))
        << c.in;
  }
}

TEST(Base64Test, SkippingLineEndsDecodesWrappedTextAndReportsOriginalPositions) {
  struct Case {
    std::string_view in;
    std::string_view want;  // decoded text, or the error text when `error`
    bool error;
  };
  // Error positions count the skipped line ends. In "Zm\r\n9v!A==" the '!' is at 6, not 4. In
  // "Zm9v\n YmF" the LF is skipped but the space at 5 is not.
  const Case cases[] = {
      {"Zm9v\r\nYmFy", "foobar", false},
      {"\nZm\n9vYg\r==\r\n", "foob", false},
      {"Zm9vYg==", "foob", false},
      {"", "", false},
      {"\r\n", "", false},
      {"Zm9vYg", "", true},                                           // padding required
      {"Zm\r\n9v!A==", "illegal base64 data at input byte 6", true},  // position in the input
      {"Zm9v\n YmF", "illegal base64 data at input byte 5", true},    // only CR and LF skip
  };
  for (const Case& c : cases) {
    auto d = Base64DecodeSkippingLineEnds(c.in);
    if (c.error) {
      ASSERT_FALSE(d.ok()) << c.in;
      // An empty `want` on an error case checks only that decoding fails, not the message.
      if (!c.want.empty()) {
        EXPECT_EQ(d.error().Text(), c.want);
      }
    } else {
      ASSERT_TRUE(d.ok()) << c.in;
      EXPECT_EQ(AsText(*d), c.want);
    }
  }
}

TEST(Base64Test, AllByteValuesRoundTrip) {
  Bytes all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<uint8_t>(i);
  // Lengths 0, 37, 74 and so on up to 222 cover all three remainders modulo 3, so every padding
  // form is exercised.
  for (size_t n = 0; n <= all.size(); n += 37) {
    ByteView part(all.data(), n);
    auto d = Base64Decode(Base64Encode(part));
    ASSERT_TRUE(d.ok());
    EXPECT_EQ(*d, Bytes(part.begin(), part.end()));
  }
}

}  // namespace
}  // namespace voxil::utils

namespace voxil::utils {
namespace {

using base64_internal::Path;

// Scalar is left out because it is the reference every fast path is compared with.
std::vector<Path> FastPaths() {
  std::vector<Path> out;
  for (Path p : {Path::kAvx2, Path::kAvx512Vbmi}) {
    if (base64_internal::Supported(p)) out.push_back(p);
  }
  return out;
}

const char* Name(Path p) {
  switch (p) {
    case Path::kScalar:
      return "scalar";
    case Path::kAvx2:
      return "avx2";
    case Path::kAvx512Vbmi:
      return "avx512vbmi";
  }
  // Reached only for a value outside the three enumerators.
  return "?";
}

Bytes RandomBytes(std::mt19937_64& rng, size_t n) {
  Bytes b(n);
  for (auto& x : b) x = static_cast<uint8_t>(rng());
  return b;
}

std::string EncodeWith(Path p, ByteView in) {
  std::string out(Base64EncodedLen(in.size()), '\0');
  base64_internal::EncodeTo(p, in, out.data());
  return out;
}

// The outcome of one decode: the bytes, or the error text.
std::string DecodeOutcome(Path p, std::string_view text, Base64Padding padding) {
  // The buffer is sized by Base64DecodedLen for the same mode, so a failure always comes from the
  // text, never from a short buffer.
  Bytes out(Base64DecodedLen(text, padding));
  auto n = base64_internal::DecodeTo(p, text, out, padding);
  if (!n.ok()) return "error: " + n.error().Text();
  // Only the *n decoded bytes are kept; the buffer can be longer than the result.
  return "ok: " + std::string(AsText(ByteView(out).first(*n)));
}

// Every length 0..300 covers all short tails and remainders. The larger lengths run many full
// vector steps before reaching a tail.
std::vector<size_t> Lengths() {
  std::vector<size_t> out;
  for (size_t n = 0; n <= 300; ++n) out.push_back(n);
  for (size_t n : {1023, 4096, 65537, (1 << 20) + 2}) out.push_back(n);
  return out;
}

TEST(Base64PathsTest, ScalarPathIsAlwaysThere) {
  EXPECT_TRUE(base64_internal::Supported(Path::kScalar));
  // Best() must never choose a path this CPU cannot run.
  EXPECT_TRUE(base64_internal::Supported(base64_internal::Best()));
}

TEST(Base64PathsTest, EveryPathEncodesAndDecodesLikeTheScalarOne) {
  std::mt19937_64 rng(1);
  for (size_t n : Lengths()) {
    const Bytes data = RandomBytes(rng, n);
    const std::string padded = EncodeWith(Path::kScalar, data);
    // Stripping "=" gives the unpadded form. For example, 4 bytes encode to "xxxxxx==", and 6
    // characters remain.
    std::string unpadded = padded;
    while (!unpadded.empty() && unpadded.back() == '=') unpadded.pop_back();
    const std::string expected = "ok: " + std::string(AsText(data));
    ASSERT_EQ(DecodeOutcome(Path::kScalar, padded, Base64Padding::kRequired), expected) << n;
    // The default kAuto mode does not count trailing "=", so the padded text predicts exactly n
    // bytes.
    ASSERT_EQ(Base64DecodedLen(padded), n);
    for (Path p : FastPaths()) {
      ASSERT_EQ(EncodeWith(p, data), padded) << Name(p) << " n=" << n;
      ASSERT_EQ(DecodeOutcome(p, padded, Base64Padding::kRequired), expected) << Name(p) << n;
      ASSERT_EQ(DecodeOutcome(p, padded, Base64Padding::kAuto), expected) << Name(p) << n;
      ASSERT_EQ(DecodeOutcome(p, unpadded, Base64Padding::kNone), expected) << Name(p) << n;
    }
  }
}

// Every byte value at every position of a text long enough for every kernel's widest step,
// on each path: the fast kernels' tables must agree with the scalar table on all 256 values
// in every lane.
TEST(Base64PathsTest, EveryByteValueAtEveryPositionIsJudgedAlike) {
  std::mt19937_64 rng(2);
  // 288 bytes are a multiple of 3, so the 384 characters have no "=" and kNone accepts the text
  // before it is changed.
  const std::string base = EncodeWith(Path::kScalar, RandomBytes(rng, 288));  // 384 characters
  for (size_t pos = 0; pos < base.size(); ++pos) {
    for (int c = 0; c < 256; ++c) {
      std::string text = base;
      text[pos] = static_cast<char>(c);
      const std::string want = DecodeOutcome(Path::kScalar, text, Base64Padding::kNone);
      for (Path p : FastPaths()) {
        ASSERT_EQ(DecodeOutcome(p, text, Base64Padding::kNone), want)
            << Name(p) << " pos=" << pos << " c=" << c;
      }
    }
  }
}

TEST(Base64PathsTest, ErrorsComeAtTheSamePositionOnEveryPath) {
  std::mt19937_64 rng(3);
  const char bad[] = {'!', '=', '-', '_', ' ',    '\n',   '\0',   '@',   '[',
                      '`', '{', ':', '.', '\x80', '\xff', '\xab', '\x7f'};
  for (size_t n : Lengths()) {
    // Only 65537 and (1 << 20) + 2 are skipped, which keeps the random trials short.
    if (n > 5000) continue;
    const std::string good = EncodeWith(Path::kScalar, RandomBytes(rng, n));
    // Length 0 encodes to an empty text, which has no position to corrupt, and rng() % 0 would
    // divide by zero.
    if (good.empty()) continue;
    for (int trial = 0; trial < 4; ++trial) {
      std::string text = good;
      // One or two bad characters; the first must be the one reported.
      const int count = 1 + trial % 2;
      for (int k = 0; k < count; ++k) {
        text[rng() % text.size()] = bad[rng() % sizeof bad];
      }
      for (Base64Padding mode :
           {Base64Padding::kAuto, Base64Padding::kRequired, Base64Padding::kNone}) {
        const std::string want = DecodeOutcome(Path::kScalar, text, mode);
        for (Path p : FastPaths()) {
          ASSERT_EQ(DecodeOutcome(p, text, mode), want) << Name(p) << " n=" << n;
        }
      }
    }
  }
  // A known position: the bad character sits deep inside a long text, past many fast steps.
  std::string text = EncodeWith(Path::kScalar, Bytes(3000, 0x41));
  text[1234] = '*';
  for (Path p : FastPaths()) {
    EXPECT_EQ(DecodeOutcome(p, text, Base64Padding::kAuto),
              "error: illegal base64 data at input byte 1234");
  }
  // The public function goes through Best(), so it must report the same position.
  EXPECT_EQ(Base64Decode(text).error().Text(), "illegal base64 data at input byte 1234");
}

// `n` bytes that end right before an inaccessible page, so that a kernel reading or writing
// past them faults (the sanitizers do not see accesses made by vector intrinsics).
class GuardedBuffer {
 public:
  // size_ rounds n up to whole pages and adds one guard page. With n = 5000 and 4096-byte pages,
  // size_ is 12288 and the guard page starts at 8192.
  explicit GuardedBuffer(size_t n) : n_(n) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    size_ = (n + page - 1) / page * page + page;
    void* m = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    EXPECT_NE(m, MAP_FAILED);
    base_ = static_cast<uint8_t*>(m);
    EXPECT_EQ(mprotect(base_ + size_ - page, page, PROT_NONE), 0);
  }
  ~GuardedBuffer() { munmap(base_, size_); }
  GuardedBuffer(const GuardedBuffer&) = delete;
  GuardedBuffer& operator=(const GuardedBuffer&) = delete;
  uint8_t* data() const {
    // The data ends where the guard page starts. With n = 5000 that gives base_ + 3192 to base_ +
    // 8191. With n = 0 the span is empty and points at the guard page itself.
    return base_ + (size_ - static_cast<size_t>(sysconf(_SC_PAGESIZE))) - n_;
  }
  std::span<uint8_t> span() const { return {data(), n_}; }

 private:
  size_t n_;
  size_t size_ = 0;
  uint8_t* base_ = nullptr;
};

// The scalar path is checked here too, since it must also stay inside the buffers.
TEST(Base64PathsTest, KernelsStayInsideTheirBuffers) {
  std::mt19937_64 rng(4);
  std::vector<Path> paths = FastPaths();
  paths.push_back(Path::kScalar);
  for (size_t n = 0; n <= 700; ++n) {
    const Bytes data = RandomBytes(rng, n);
    GuardedBuffer clear(n);
    // For n = 0 the copy is skipped: the empty vector's data pointer may be null.
    if (n > 0) std::memcpy(clear.data(), data.data(), n);
    const std::string want = EncodeWith(Path::kScalar, data);
    for (Path p : paths) {
      // The output buffer is exactly the encoded length, so writing even one byte past it faults.
      GuardedBuffer text(want.size());
      base64_internal::EncodeTo(p, clear.span(), reinterpret_cast<char*>(text.data()));
      const std::string_view encoded(reinterpret_cast<const char*>(text.data()), want.size());
      ASSERT_EQ(encoded, want) << Name(p) << " n=" << n;
      // Exactly n bytes suffice because Base64DecodedLen of the padded text is n, as checked
      // above.
      GuardedBuffer out(n);
      auto got = base64_internal::DecodeTo(p, encoded, out.span(), Base64Padding::kRequired);
      ASSERT_TRUE(got.ok()) << Name(p) << " n=" << n;
      ASSERT_EQ(Bytes(out.data(), out.data() + n), data) << Name(p) << " n=" << n;
    }
  }
}

TEST(Base64PathsTest, DecodeToChecksTheBufferAndMatchesTheByteDecoders) {
  const std::string text = "Zm9vYmE=";  // "fooba"
  EXPECT_EQ(Base64DecodedLen(text), 5u);
  EXPECT_EQ(Base64DecodedLen("Zm9vYmE"), 5u);
  EXPECT_EQ(Base64DecodedLen("Zm9vYg=="), 4u);
  // The buffer is one byte short of the five "fooba" needs. The 0xcc fill shows whether anything
  // was written.
  Bytes small(4, 0xcc);
  auto r = Base64DecodeTo(text, small);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(small, Bytes(4, 0xcc)) << "nothing is written when the buffer is too small";
  Bytes exact(5);
  auto n = Base64DecodeTo(text, exact);
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(*n, 5u);
  EXPECT_EQ(AsText(exact), "fooba");
  // The padding mode picks the same decoder, and so the same error, as the byte decoders.
  Bytes buf(16);
  // kRequired on unpadded text must give Base64Decode's error.
  EXPECT_EQ(Base64DecodeTo("Zm9vYmE", buf, Base64Padding::kRequired).error().Text(),
            Base64Decode("Zm9vYmE").error().Text());
  // kNone must refuse the "=" with Base64DecodeUnpadded's error.
  EXPECT_EQ(Base64DecodeTo("Zm9vYmE=", buf, Base64Padding::kNone).error().Text(),
            Base64DecodeUnpadded("Zm9vYmE=").error().Text());
  // With a "=" present, kAuto picks the padded decoder, which refuses the wrong count of "=".
  EXPECT_EQ(Base64DecodeTo("Zm9vYg=", buf).error().Text(),
            Base64DecodeString("Zm9vYg=").error().Text());
}

}  // namespace
}  // namespace voxil::utils
