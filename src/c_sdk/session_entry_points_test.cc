#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <memory>
#include <string>

#include "c_sdk/api.h"
#include "c_sdk/session_handle.h"
#include "sdk/encryption_session.h"
#include "symmetric_key/sym_key.h"

namespace voxil::c_sdk {
namespace {

// A session needs no instance for what it does locally.
VoxilEncryptionSession* LocalSession() {
  auto key = symmetric_key::SymKey::Generate();
  EXPECT_TRUE(key.ok());
  return RegisterSession(
      sdk::EncryptionSession(nullptr, "1b4e28ba-2fa1-41d2-883f-0016d3cca427", *key));
}

// A clear file so close to 2 GiB that its container could not come back through an int is
// refused before a byte of it is read (the buffer here holds one byte), and nothing is
// written.
TEST(SessionEntryPoints, EncryptFileRefusesContentWhoseContainerCannotFitAnInt) {
  VoxilEncryptionSession* session = LocalSession();
  const unsigned char one = 7;
  for (int length : {INT_MAX, INT_MAX - 100, INT_MAX - 1535}) {
    unsigned char* result = reinterpret_cast<unsigned char*>(0x1);
    int resultLen = -7;
    char* error = nullptr;
    EXPECT_EQ(
        VoxilEncryptionSession_EncryptFile(session, &one, length, "f", &result, &resultLen, &error),
        -1);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(std::string(error),
              "too large for the C interface: 2147483648 bytes or elements or more");
    std::free(error);
    EXPECT_EQ(result, reinterpret_cast<unsigned char*>(0x1));
    EXPECT_EQ(resultLen, -7);
  }
  VoxilEncryptionSession_Free(session);
}

TEST(SessionEntryPoints, FreeingTwiceReleasesOnce) {
  VoxilEncryptionSession* session = LocalSession();
  const size_t before = voxilEncryptionSessionRefMap().Size();
  VoxilEncryptionSession_Free(session);
  EXPECT_EQ(voxilEncryptionSessionRefMap().Size(), before - 1);
  VoxilEncryptionSession_Free(session);
  EXPECT_EQ(voxilEncryptionSessionRefMap().Size(), before - 1);
}

}  // namespace
}  // namespace voxil::c_sdk
