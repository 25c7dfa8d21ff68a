#include "sdk/errors.h"

#include <gtest/gtest.h>

namespace voxil::sdk {
namespace {

// Two pairs share a message, one registered and one plain: each matches only itself, so a
// caller can tell which step failed.
TEST(SdkErrorsTest, PlainValuesMatchOnlyThemselves) {
  const std::pair<const Error*, const Error*> pairs[] = {
      {&ErrorSessionRetrievedUnexpectedNumEncMK, &ErrorGroupsRetrievedUnexpectedNumEncMK},
      {&ErrorSessionUnexpectedDeviceId, &ErrorGroupsUnexpectedDeviceId},
  };
  for (const auto& [plain, registered] : pairs) {
    EXPECT_EQ(plain->Text(), registered->Text());
    EXPECT_EQ(plain->AsVoxilError(), nullptr);
    ASSERT_NE(registered->AsVoxilError(), nullptr);
    EXPECT_FALSE(plain->Is(*registered));
    EXPECT_FALSE(registered->Is(*plain));
    EXPECT_TRUE(plain->Wrap().Is(*plain));
    EXPECT_FALSE(Error::Plain(plain->Text()).Is(*plain));
    EXPECT_TRUE(registered->Wrap().Is(*registered));
  }
  EXPECT_EQ(ErrorAddConnectorInvalidType.Text(),
            "invalid connector type. Type must be \"EM\" or \"AP\"");
}

}  // namespace
}  // namespace voxil::sdk
