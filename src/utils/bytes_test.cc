#include "utils/bytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <new>
#include <string>
#include <string_view>

namespace voxil {
namespace {

// A short secret lives in the object itself (the inline short-text buffer), not on the heap.
// Whatever later gives the object a heap buffer instead (a long value moved or copied in, or
// the value outgrowing the inline buffer), no byte of the short secret may outlive the object:
// the object may itself sit in a heap block that goes back unwiped.
TEST(SecretStringTest, NoPartOfAnInlineSecretOutlivesTheObject) {
  constexpr std::string_view kShort = "inline-secret!!";  // fits the inline buffer
  const std::string kLong(64, 'L');
  ASSERT_LE(kShort.size(), SecretString().capacity());

  struct Case {
    const char* name;
    std::function<void(SecretString&)> change;
  };
  const Case cases[] = {
      {"move-assigned a long value", [&](SecretString& s) { s = SecretString(kLong); }},
      {"copy-assigned a long value",
       [&](SecretString& s) {
         const SecretString other(kLong);
         s = other;
       }},
      {"grown past the inline buffer", [&](SecretString& s) { s.append(kLong); }},
      {"move-assigned a short value", [&](SecretString& s) { s = SecretString("x"); }},
  };
  for (const Case& c : cases) {
    alignas(SecretString) unsigned char storage[sizeof(SecretString)];
    auto* s = new (storage) SecretString(kShort);
    c.change(*s);
    s->~SecretString();
    const std::string_view left(reinterpret_cast<const char*>(storage), sizeof storage);
    // Any four bytes in a row of the secret would be a part of it that survived.
    for (size_t i = 0; i + 4 <= kShort.size(); ++i) {
      EXPECT_EQ(left.find(kShort.substr(i, 4)), std::string_view::npos)
          << c.name << ": \"" << kShort.substr(i, 4) << "\" is left in the object";
    }
  }
}

}  // namespace
}  // namespace voxil
