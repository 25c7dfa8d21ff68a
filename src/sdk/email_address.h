// The e-mail address check of connectors: does a text hold exactly one mailbox by the
// grammar of RFC 5322 (section 3.4), either a bare addr-spec ("jo@example.com") or a
// name-addr ("Jo Smith <jo@example.com>")?
//
// What is accepted:
//   - the current grammar of RFC 5322 sections 3.2 to 3.4: dot-atom and quoted-string local
//     parts, dot-atom domains and domain literals ("[192.0.2.1]"), comments (nested) and
//     folding white space wherever CFWS may stand, quoted pairs in quoted strings and
//     comments;
//   - UTF-8 beyond ASCII wherever RFC 6532 allows it (atext, qtext, ctext, dtext and
//     quoted pairs); ill-formed UTF-8 is refused;
//   - of the obsolete syntax, only the period in an unquoted display name
//     ("Joe Q. Public <jqp@example.com>"), which mail programs still write.
// What is refused: groups, address lists, routes and the other obsolete forms, bare CR or
// LF, NUL and other control characters, anything after the mailbox but CFWS.
//
// The parser is linear in the input and never recurses, so any input is safe to check.
#ifndef VOXIL_SDK_EMAIL_ADDRESS_H_
#define VOXIL_SDK_EMAIL_ADDRESS_H_

#include <optional>
#include <string>
#include <string_view>

namespace voxil::sdk {

struct MailboxAddress {
  // The addr-spec without its comments and folding white space: the local part as written
  // (a quoted local part keeps its quotes and quoted pairs), "@", the domain as written.
  std::string address;
  // Whether the address stood in angle brackets (name-addr form).
  bool angleForm = false;
};

// The one mailbox `text` holds, or nullopt when `text` is not exactly one mailbox.
std::optional<MailboxAddress> ParseMailbox(std::string_view text);

}  // namespace voxil::sdk

#endif  // VOXIL_SDK_EMAIL_ADDRESS_H_
