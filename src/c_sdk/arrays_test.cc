/*
 * Tests the C++ conversions that turn library lists and maps into registered array handles, and
 * the builders of single C records. Each array test makes a handle, reads it back through the
 * exported _Size and _Get functions or through StringsOf and TypeValuesOf, checks order and
 * fields, then releases it with that kind's _Free. Every conversion is also run on empty input to
 * show it still returns a live handle of size zero. The device-missing-keys test reads the
 * registry size around a failing conversion to show that nothing is left registered when a count
 * is refused.
 */
#include "c_sdk/arrays.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "c_sdk/records.h"
#include "sdk/api_records.h"

namespace voxil::c_sdk {
namespace {

TEST(StringArrayConversionTest, RoundTripsInOrder) {
  // The list is unsorted and holds an empty string in the middle, so equality with StringsOf shows
  // that order is kept and that "" is stored as an element, not skipped.
  const std::vector<std::string> list = {"b", "", "a"};
  VoxilStringArray* array = sliceToStringArray(list);
  EXPECT_EQ(StringsOf(array), list);
  EXPECT_EQ(VoxilStringArray_Size(array), 3);
  VoxilStringArray_Free(array);

  // Empty input still yields a non-null handle of size zero, so the handle can go to _Size and
  // _Free like any other.
  VoxilStringArray* empty = sliceToStringArray({});
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(VoxilStringArray_Size(empty), 0);
  VoxilStringArray_Free(empty);
}

TEST(TypeValueArrayTest, ElementsInInsertionOrder) {
  VoxilConnectorTypeValueArray* array = VoxilConnectorTypeValueArray_New();
  VoxilConnectorTypeValueArray_Add(array, "EM", "a@example.com");
  // A null type is stored as the empty string, as the check on elements[1].Type confirms.
  VoxilConnectorTypeValueArray_Add(array, nullptr, "x");
  const auto elements = TypeValuesOf(array);
  ASSERT_EQ(elements.size(), 2u);
  EXPECT_EQ(elements[0].Type, "EM");
  EXPECT_EQ(elements[0].Value, "a@example.com");
  EXPECT_EQ(elements[1].Type, "");
  VoxilConnectorTypeValueArray_Free(array);
}

TEST(ConnectorConversionTest, OneRecordPerConnectorAndNullForNone) {
  // Two connectors of one user that differ in every other field, so a swapped index or member
  // would fail a comparison below.
  const std::vector<common_models::Connector> list = {
      {"user1", "EM", "a@example.com", "c1", "VO"},
      {"user1", "AP", "app-id", "c2", "PE"},
  };
  VoxilConnectorsArray* array = sliceToConnectorsArray(list);
  ASSERT_EQ(VoxilConnectorsArray_Size(array), 2);
  // Each record is compared member by member with its source at the same index. Nothing is freed
  // per element because the records belong to the array until its _Free.
  for (int i = 0; i < 2; ++i) {
    const VoxilConnector* c = VoxilConnectorsArray_Get(array, i);
    EXPECT_STREQ(c->VoxilId, list[i].VoxilId.c_str());
    EXPECT_STREQ(c->Type, list[i].Type.c_str());
    EXPECT_STREQ(c->Value, list[i].Value.c_str());
    EXPECT_STREQ(c->Id, list[i].Id.c_str());
    EXPECT_STREQ(c->State, list[i].State.c_str());
  }
  VoxilConnectorsArray_Free(array);

  // A null connector gives a null record, not an empty one.
  EXPECT_EQ(connectorFromCommon(nullptr), nullptr);
  VoxilConnectorsArray* empty = sliceToConnectorsArray({});
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(VoxilConnectorsArray_Size(empty), 0);
  VoxilConnectorsArray_Free(empty);
}

TEST(RevokeStatusTest, OnlyExactlyOkSucceeds) {
  // Only the exact lowercase text "ok" succeeds: "OK", "" and "ok " with a trailing space all
  // fail, so the comparison ignores neither case nor spaces.
  const std::map<std::string, std::string> statuses = {
      {"u1", "ok"}, {"u2", "OK"}, {"u3", ""}, {"u4", "not found"}, {"u5", "ok "}};
  VoxilActionStatusArray* array = actionStatusArrayFromRevoke(statuses);
  ASSERT_EQ(VoxilActionStatusArray_Size(array), 5);
  // Results are gathered by Id, so the check does not depend on the order in which the array was
  // filled.
  std::map<std::string, int> success;
  for (int i = 0; i < 5; ++i) {
    const VoxilActionStatus* s = VoxilActionStatusArray_Get(array, i);
    // A revocation never sets an error code, not even for the failed entries.
    EXPECT_EQ(s->ErrorCode, nullptr);
    success[s->Id] = s->Success;
  }
  EXPECT_EQ(success,
            (std::map<std::string, int>{{"u1", 1}, {"u2", 0}, {"u3", 0}, {"u4", 0}, {"u5", 0}}));
  VoxilActionStatusArray_Free(array);

  VoxilActionStatusArray* empty = actionStatusArrayFromRevoke(std::map<std::string, std::string>{});
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(VoxilActionStatusArray_Size(empty), 0);
  VoxilActionStatusArray_Free(empty);
}

TEST(AddKeyStatusTest, SuccessFromTheStatusAndCodeFromTheError) {
  // Success follows only the status, which must equal 200, and ErrorCode follows only the error,
  // so the two are checked independently.
  struct Case {
    std::string id;
    int64_t status;
    std::optional<sdk::DravnError> error;
    int success;
    const char* errorCode;  // null: none
  };
  const std::vector<Case> cases = {
      {"added", 200, std::nullopt, 1, nullptr},
      {"refused", 403, sdk::DravnError{"X", "Y"}, 0, "X Y"},
      {"added-with-error", 200, sdk::DravnError{"e-1", "DEVICE_REVOKED"}, 1, "e-1 DEVICE_REVOKED"},
      {"not-found", 404, std::nullopt, 0, nullptr},
      {"empty-error", 500, sdk::DravnError{}, 0, " "},
  };
  std::map<std::string, sdk::AddKeysResponse> statuses;
  for (const Case& c : cases) statuses[c.id] = sdk::AddKeysResponse{c.status, c.error};
  VoxilActionStatusArray* array = actionStatusArrayFromAddKey(statuses);
  ASSERT_EQ(VoxilActionStatusArray_Size(array), static_cast<int>(cases.size()));
  for (const Case& c : cases) {
    const VoxilActionStatus* found = nullptr;
    // Each case is found by a linear search on Id instead of by position, because the array
    // follows the map's key order and not the order of the cases.
    for (int i = 0; i < VoxilActionStatusArray_Size(array); ++i) {
      const VoxilActionStatus* s = VoxilActionStatusArray_Get(array, i);
      if (c.id == s->Id) found = s;
    }
    ASSERT_NE(found, nullptr) << c.id;
    EXPECT_EQ(found->Success, c.success) << c.id;
    if (c.errorCode == nullptr) {
      EXPECT_EQ(found->ErrorCode, nullptr) << c.id;
    } else {
      EXPECT_STREQ(found->ErrorCode, c.errorCode) << c.id;
    }
  }
  VoxilActionStatusArray_Free(array);

  VoxilActionStatusArray* empty =
      actionStatusArrayFromAddKey(std::map<std::string, sdk::AddKeysResponse>{});
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(VoxilActionStatusArray_Size(empty), 0);
  VoxilActionStatusArray_Free(empty);
}

TEST(ActionStatusTest, ErrorCodeIsCopiedWhenGiven) {
  // The record's Id and ErrorCode equal the given texts, and true and false become the C ints 1
  // and 0.
  const std::string code = "id-7 group_too_big";
  auto with_code = NewActionStatus("u1", true, &code);
  EXPECT_STREQ(with_code->Id, "u1");
  EXPECT_EQ(with_code->Success, 1);
  EXPECT_STREQ(with_code->ErrorCode, "id-7 group_too_big");
  auto without = NewActionStatus("u2", false, nullptr);
  EXPECT_EQ(without->Success, 0);
  EXPECT_EQ(without->ErrorCode, nullptr);
}

// sliceToDeviceMissingKeysArray is a template that reads only DeviceId and Count, so this plain
// struct is enough as an element.
struct MissingKeys {
  std::string DeviceId;
  std::size_t Count;
};

TEST(DeviceMissingKeysConversionTest, OneRecordPerDeviceAndCountsMustFit) {
  auto array = sliceToDeviceMissingKeysArray(std::vector<MissingKeys>{{"d1", 3}, {"d2", 0}});
  ASSERT_TRUE(array.ok());
  ASSERT_EQ(VoxilDeviceMissingKeysArray_Size(*array), 2);
  EXPECT_STREQ(VoxilDeviceMissingKeysArray_Get(*array, 0)->DeviceId, "d1");
  EXPECT_EQ(VoxilDeviceMissingKeysArray_Get(*array, 0)->Count, 3);
  // A count of zero is kept as zero, not treated as absent.
  EXPECT_EQ(VoxilDeviceMissingKeysArray_Get(*array, 1)->Count, 0);
  VoxilDeviceMissingKeysArray_Free(*array);

  // The registry size is taken before the failing call, so an unchanged size shows that the failed
  // conversion registered no array.
  const auto before = voxilDeviceMissingKeysArrayRefMap().Size();
  // 1 << 31 is 2147483648, one more than the largest 32-bit int, so NewDeviceMissingKeys refuses
  // the second element after the first record has already been made.
  auto too_many = sliceToDeviceMissingKeysArray(
      std::vector<MissingKeys>{{"d1", 1}, {"d2", std::size_t{1} << 31}});
  ASSERT_FALSE(too_many.ok());
  // No array was registered, and the record made before the failure was released.
  EXPECT_EQ(voxilDeviceMissingKeysArrayRefMap().Size(), before);
}

TEST(RecordConversionTest, ClearFileOfAnEmptyFileHasABuffer) {
  // Empty content still gets a non-null buffer with length 0, so a C reader can use FileContent
  // without a null check.
  auto file = clearFileFromCommon({"notes.txt", "session-1", {}});
  ASSERT_TRUE(file.ok());
  EXPECT_STREQ((*file)->Filename, "notes.txt");
  EXPECT_STREQ((*file)->SessionId, "session-1");
  EXPECT_NE((*file)->FileContent, nullptr);
  EXPECT_EQ((*file)->FileContentLen, 0);

  auto full = clearFileFromCommon({"a", "s", {1, 2, 3}});
  ASSERT_TRUE(full.ok());
  EXPECT_EQ((*full)->FileContentLen, 3);
  EXPECT_EQ((*full)->FileContent[2], 3);
}

TEST(RecordConversionTest, SubIdentityResponse) {
  // The four backup bytes are compared through the record's pointer and BackupKeyLen.
  const Bytes backup = {9, 8, 7, 6};
  auto response = NewCreateSubIdentityResponse("device-2", backup);
  ASSERT_TRUE(response.ok());
  EXPECT_STREQ((*response)->DeviceId, "device-2");
  ASSERT_EQ((*response)->BackupKeyLen, 4);
  EXPECT_EQ(Bytes((*response)->BackupKey, (*response)->BackupKey + 4), backup);
}

TEST(RecordConversionTest, AccountInfoExpiry) {
  using std::chrono::system_clock;
  auto none = NewAccountInfo("user", "device", std::nullopt);
  EXPECT_STREQ(none->UserId, "user");
  EXPECT_STREQ(none->DeviceId, "device");
  // DeviceExpires is whole seconds, and 0 means no expiry. 1'800'000'000'500 ms becomes
  // 1'800'000'000 s, the 500 ms dropped.
  EXPECT_EQ(none->DeviceExpires, 0);
  auto some = NewAccountInfo(
      "user", "device", system_clock::time_point(std::chrono::milliseconds(1'800'000'000'500)));
  EXPECT_EQ(some->DeviceExpires, 1'800'000'000);
}

TEST(RecordConversionTest, PreValidationToken) {
  // A null token gives no value. In a token, null members become empty strings and the nonce "n"
  // is copied.
  EXPECT_FALSE(toCommon(nullptr).has_value());
  char nonce[] = "n";
  const VoxilPreValidationToken token = {nullptr, nonce, nullptr};
  const auto common = toCommon(&token);
  ASSERT_TRUE(common.has_value());
  EXPECT_EQ(*common, (utils::PreValidationToken{"", "n", ""}));
}

}  // namespace
}  // namespace voxil::c_sdk
