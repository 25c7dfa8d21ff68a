// Conversions from the library's records into the C records handed to the application, and
// from the C input records into the library's.
#ifndef VOXIL_C_SDK_RECORDS_H_
#define VOXIL_C_SDK_RECORDS_H_

#include <chrono>
#include <optional>
#include <string_view>

#include "c_sdk/api.h"
#include "c_sdk/convert.h"
#include "common_models/clear_file.h"
#include "utils/pre_validation_token.h"

namespace voxil::c_sdk {

// A new account record: the two ids copied, the expiry as Unix seconds (0 for none).
CRecord<VoxilAccountInfo> NewAccountInfo(
    std::string_view userId, std::string_view deviceId,
    std::optional<std::chrono::system_clock::time_point> deviceExpires);

// A new clear-file record; refused when the content does not fit a C int.
Result<CRecord<VoxilClearFile>> clearFileFromCommon(const common_models::ClearFile& file);

// A new sub-identity record; refused when the backup key does not fit a C int.
Result<CRecord<VoxilCreateSubIdentityResponse>> NewCreateSubIdentityResponse(
    std::string_view deviceId, ByteView backupKey);

// The token the application passed, its NULL texts read as ""; none for a NULL record.
std::optional<utils::PreValidationToken> toCommon(const VoxilPreValidationToken* token);

}  // namespace voxil::c_sdk

#endif  // VOXIL_C_SDK_RECORDS_H_
