/*
 * Checks ParseMailbox against a table of accepted and refused texts, and against comments nested a
 * million levels deep. Each accepted row compares the extracted addr-spec and the angle form. The
 * extracted address is then parsed again, so every accepted result must itself be a bare mailbox
 * with unchanged text. The nesting test shows that the depth-counted comment scanner accepts
 * balanced nesting of any depth and refuses one that is left unclosed.
 */
#include "sdk/email_address.h"

#include <gtest/gtest.h>

#include <string>

namespace voxil::sdk {
namespace {

// One row of the table: refused rows leave `address` empty and are checked only for validity.
struct MailboxCase {
  std::string text;
  bool valid;
  std::string address;  // when valid: the addr-spec without comments and folding
  // Defaults to false so that bare addr-spec rows can leave it out; only name-addr rows spell out
  // true.
  bool angleForm = false;
};

TEST(ParseMailboxTest, Table) {
  using namespace std::string_literals;
  const MailboxCase cases[] = {
      // One bare addr-spec.
      {"alice@example.com", true, "alice@example.com"},
      {"Alice.Smith+tag@Sub.Example.co.uk", true, "Alice.Smith+tag@Sub.Example.co.uk"},
      {"!#$%&'*+-/=?^_`{|}~@example.com", true, "!#$%&'*+-/=?^_`{|}~@example.com"},
      {"user@localhost", true, "user@localhost"},
      {"user@[192.0.2.1]", true, "user@[192.0.2.1]"},
      {"user@[ IPv6:2001:db8::1 ]", true, "user@[ IPv6:2001:db8::1 ]"},
      {" alice@example.com\t", true, "alice@example.com"},
      // Display-name form.
      {"Alice Smith <alice@example.com>", true, "alice@example.com", true},
      {"<alice@example.com>", true, "alice@example.com", true},
      {"\"Smith, Alice\" <alice@example.com>", true, "alice@example.com", true},
      {"Who? <one@y.test>", true, "one@y.test", true},
      {"Joe Q. Public <john.q.public@example.com>", true, "john.q.public@example.com", true},
      {"Alice\r\n <alice@example.com>", true, "alice@example.com", true},
      {"=?utf-8?q?J=C3=B6rg?= <jorg@example.com>", true, "jorg@example.com", true},
      {"Alice< alice @ example.com >", true, "alice@example.com", true},
      // Quoted local part.
      {"\"alice smith\"@example.com", true, "\"alice smith\"@example.com"},
      {"\"a\\\"b\\\\c\"@example.com", true, "\"a\\\"b\\\\c\"@example.com"},
      {"\"\"@example.com", true, "\"\"@example.com"},
      {"\"a,b@c\"@example.com", true, "\"a,b@c\"@example.com"},
      {"\"folded\r\n text\"@example.com", true, "\"folded text\"@example.com"},
      // Comments, nested and with quoted pairs.
      {"alice@example.com (Alice)", true, "alice@example.com"},
      {"(a (nested) comment)alice@example.com", true, "alice@example.com"},
      {"Pete(A nice \\) chap) <pete(his account)@silly.test(his host)>", true, "pete@silly.test",
       true},
      // UTF-8 beyond ASCII (RFC 6532).
      {"jos\xc3\xa9@ex\xc3\xa4mple.com", true, "jos\xc3\xa9@ex\xc3\xa4mple.com"},
      {"\xe7\x94\xb0\xe4\xb8\xad <t@\xe4\xbe\x8b.jp>", true, "t@\xe4\xbe\x8b.jp", true},

      // No "@".
      {"", false, ""},
      {"alice", false, ""},
      {"alice.example.com", false, ""},
      {"Alice <alice>", false, ""},
      // Empty or doubled parts.
      {"@example.com", false, ""},
      {"alice@", false, ""},
      {"alice@@example.com", false, ""},
      {"alice..smith@example.com", false, ""},
      {".alice@example.com", false, ""},
      {"alice.@example.com", false, ""},
      {"alice@example..com", false, ""},
      {"alice@.example.com", false, ""},
      {"al ice@example.com", false, ""},
      {"alice@exa mple.com", false, ""},
      // Two addresses, groups, routes.
      {"alice@example.com, bob@example.com", false, ""},
      {"Alice <alice@example.com>, Bob <bob@example.com>", false, ""},
      {"alice@example.com bob@example.com", false, ""},
      {"alice@example.com <bob@example.com>", false, ""},
      {"friends: alice@example.com;", false, ""},
      {"friends:;", false, ""},
      {"<@route.example:alice@example.com>", false, ""},
      // Trailing garbage and unclosed constructs.
      {"alice@example.com garbage", false, ""},
      {"alice@example.com>", false, ""},
      {"Alice <alice@example.com> garbage", false, ""},
      {"Alice <alice@example.com", false, ""},
      {"\"alice@example.com", false, ""},
      {"alice@example.com (unclosed", false, ""},
      {"alice@example.com (one) two)", false, ""},
      {"alice@[192.0.2.1", false, ""},
      {"alice@[192.0.[2].1]", false, ""},
      {". <alice@example.com>", false, ""},
      // Control characters and line breaks that are not folding.
      {"alice@example.com\n", false, ""},
      {"alice@example.com\r\n", false, ""},
      {"Alice\n <alice@example.com>", false, ""},
      {"\"a\rb\"@example.com", false, ""},
      {"al\x01ice@example.com", false, ""},
      {"al\0ice@example.com"s, false, ""},
      {"alice@example.com\0"s, false, ""},
      {"\"a\\\x01\"@example.com", false, ""},
      // Ill-formed UTF-8: a stray byte, a cut sequence, an overlong form, a surrogate.
      {"al\xffice@example.com", false, ""},
      {"alice@ex\xc3", false, ""},
      {"al\xc0\xaf@example.com", false, ""},
      {"al\xed\xa0\x80@example.com", false, ""},
  };
  for (const MailboxCase& c : cases) {
    // One TEST covers every row, so the input text is attached to any failure to show which row
    // broke.
    SCOPED_TRACE(c.text);
    auto parsed = ParseMailbox(c.text);
    // ASSERT rather than EXPECT: it ends the test before `parsed` is dereferenced when it is empty
    // but a value was expected.
    ASSERT_EQ(parsed.has_value(), c.valid);
    if (!c.valid) continue;
    EXPECT_EQ(parsed->address, c.address);
    EXPECT_EQ(parsed->angleForm, c.angleForm);
    // The bare address is itself one mailbox, with the same address.
    auto again = ParseMailbox(parsed->address);
    // Comments and folding are gone from the extracted address. For example "\"folded\r\n
    // text\"@example.com" yields "\"folded text\"@example.com", which must still parse as a bare
    // mailbox.
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->address, c.address);
  }
}

// Comments nest without bound; the parser must neither recurse nor slow down on them.
TEST(ParseMailboxTest, DeeplyNestedCommentsAreFollowedWithoutRecursion) {
  // 1 << 20 = 1,048,576 parentheses on each side, so the input is about two million bytes.
  constexpr size_t kDepth = 1 << 20;
  // The parentheses after the domain form one comment, which the final SkipCfws of AddrSpec
  // consumes.
  std::string balanced = "alice@example.com" + std::string(kDepth, '(') + std::string(kDepth, ')');
  auto parsed = ParseMailbox(balanced);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->address, "alice@example.com");

  // A single ")" brings the depth down to 1,048,575 only, so Comment reaches the end of the text
  // and fails.
  std::string unbalanced = "alice@example.com" + std::string(kDepth, '(') + ")";
  EXPECT_FALSE(ParseMailbox(unbalanced).has_value());
}

}  // namespace
}  // namespace voxil::sdk
