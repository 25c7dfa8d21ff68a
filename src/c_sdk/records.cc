/*
 * Builds the C records the library hands out and frees them again. Each builder makes a record
 * through NewRecord with its matching _Free function, then fills it with C copies whose ownership
 * is released into the record. Each _Free releases the members and then the record, wiping the
 * buffers that hold secrets first. toCommon goes the other way, reading a C token into the
 * library's type.
 */
#include "c_sdk/records.h"

#include <cstdlib>
#include <cstring>

namespace voxil::c_sdk {

// The record's field order.
// NOLINTBEGIN(bugprone-easily-swappable-parameters)
CRecord<VoxilAccountInfo> NewAccountInfo(
    std::string_view userId, std::string_view deviceId,
    std::optional<std::chrono::system_clock::time_point> deviceExpires) {
  // NOLINTEND(bugprone-easily-swappable-parameters)
  auto record = NewRecord(&VoxilAccountInfo_Free);
  // TextOut makes a C copy, and release() gives its ownership to the record, which
  // VoxilAccountInfo_Free later frees.
  record->UserId = TextOut(userId).release();
  record->DeviceId = TextOut(deviceId).release();
  record->DeviceExpires = UnixSeconds(deviceExpires);
  return record;
}

Result<CRecord<VoxilClearFile>> clearFileFromCommon(const common_models::ClearFile& file) {
  // The content copy is the only step that can fail, and it runs first, so no record has been
  // allocated when it does.
  VOXIL_ASSIGN_OR_RETURN(CBytes content, BytesOut(file.FileContent));
  auto record = NewRecord(&VoxilClearFile_Free);
  record->Filename = TextOut(file.Filename).release();
  record->SessionId = TextOut(file.SessionId).release();
  record->FileContent = content.data.release();
  // The size comes from the same copy as the pointer, so the length matches the buffer the record
  // now owns.
  record->FileContentLen = content.size;
  return record;
}

Result<CRecord<VoxilCreateSubIdentityResponse>> NewCreateSubIdentityResponse(
    std::string_view deviceId, ByteView backupKey) {
  // As in the clear file, the fallible copy of the backup key comes before the record is
  // allocated.
  VOXIL_ASSIGN_OR_RETURN(CBytes key, BytesOut(backupKey));
  auto record = NewRecord(&VoxilCreateSubIdentityResponse_Free);
  record->DeviceId = TextOut(deviceId).release();
  record->BackupKey = key.data.release();
  record->BackupKeyLen = key.size;
  return record;
}

std::optional<utils::PreValidationToken> toCommon(const VoxilPreValidationToken* token) {
  // A NULL token means none was given, which becomes nullopt rather than a token of empty texts.
  if (token == nullptr) return std::nullopt;
  return utils::PreValidationToken{TextIn(token->DomainValidationKeyId), TextIn(token->Nonce),
                                   TextIn(token->Token)};
}

}  // namespace voxil::c_sdk

using voxil::c_sdk::Guard;

// Each record's members go in field order, then the record; free(NULL) does nothing.

void VoxilAccountInfo_Free(VoxilAccountInfo* info) {
  Guard([info] {
    // A NULL record is accepted and does nothing.
    if (info == nullptr) return;
    std::free(info->UserId);
    std::free(info->DeviceId);
    // The record itself goes last, after each member pointer has been read from it.
    std::free(info);
  });
}

void VoxilClearFile_Free(VoxilClearFile* file) {
  Guard([file] {
    if (file == nullptr) return;
    std::free(file->Filename);
    std::free(file->SessionId);
    std::free(file->FileContent);
    std::free(file);
  });
}

void VoxilCreateSubIdentityResponse_Free(VoxilCreateSubIdentityResponse* response) {
  Guard([response] {
    if (response == nullptr) return;
    std::free(response->DeviceId);
    // The backup key is a whole exported identity: wiped before its memory goes back.
    if (response->BackupKey != nullptr && response->BackupKeyLen > 0) {
      // The wipe runs only for a non-null buffer with a positive length; otherwise the buffer goes
      // straight to free.
      voxil::WipeMemory(response->BackupKey, static_cast<std::size_t>(response->BackupKeyLen));
    }
    // free runs whether or not the wipe did, as free(NULL) does nothing.
    std::free(response->BackupKey);
    std::free(response);
  });
}

void VoxilConnector_Free(VoxilConnector* connector) {
  Guard([connector] {
    if (connector == nullptr) return;
    std::free(connector->VoxilId);
    std::free(connector->Type);
    std::free(connector->Value);
    std::free(connector->Id);
    std::free(connector->State);
    std::free(connector);
  });
}

void VoxilPreValidationToken_Free(VoxilPreValidationToken* token) {
  Guard([token] {
    if (token == nullptr) return;
    std::free(token->DomainValidationKeyId);
    std::free(token->Nonce);
    std::free(token->Token);
    std::free(token);
  });
}

void VoxilDeviceMissingKeys_Free(VoxilDeviceMissingKeys* record) {
  Guard([record] {
    if (record == nullptr) return;
    std::free(record->DeviceId);
    std::free(record);
  });
}

void VoxilActionStatus_Free(VoxilActionStatus* status) {
  Guard([status] {
    if (status == nullptr) return;
    std::free(status->Id);
    std::free(status->ErrorCode);
    std::free(status);
  });
}

void VoxilQuvoTMRPluginRetrieveIdentityResponse_Free(
    VoxilQuvoTMRPluginRetrieveIdentityResponse* response) {
  Guard([response] {
    if (response == nullptr) return;
    // The identity holds private keys: wiped before its memory goes back.
    if (response->Identity != nullptr && response->IdentityLen > 0) {
      voxil::WipeMemory(response->Identity, static_cast<std::size_t>(response->IdentityLen));
    }
    std::free(response->Identity);
    // The session id opens the user's backup on the service: wiped as well.
    if (response->AuthenticatedSessionId != nullptr) {
      // strlen measures the text up to its NUL, so the whole session id is overwritten before it
      // is freed.
      voxil::WipeMemory(response->AuthenticatedSessionId,
                        std::strlen(response->AuthenticatedSessionId));
    }
    std::free(response->AuthenticatedSessionId);
    std::free(response);
  });
}

VoxilMassReencryptOptions VoxilMassReencryptOptions_Defaults(void) {
  voxil::c_sdk::WaitForStartUp();
  // Each field is set explicitly, since options is declared without an initializer and any field
  // left out would hold an indeterminate value.
  VoxilMassReencryptOptions options;
  options.Retries = 3;
  options.RetrieveBatchSize = 1000;
  options.WaitBetweenRetries = 3;  // milliseconds
  options.WaitProvisioning = 1;
  options.WaitProvisioningTime = 5;
  options.WaitProvisioningTimeMax = 10;
  options.WaitProvisioningTimeStep = 1;
  options.WaitProvisioningRetries = 100;
  options.ForceLocalAccountUpdate = 0;
  return options;
}
