/* Record release and defaults through the shared library. */
#include <stdlib.h>
#include <string.h>

#include "check.h"
#include "voxil/voxil_sdk.h"

/* Copies `text` into a fresh malloc block, so the record's _Free has heap memory to release;
   running out of memory aborts rather than leaving a NULL member. */
static char* dup_text(const char* text) {
  char* copy = malloc(strlen(text) + 1);
  if (copy == NULL) abort();
  strcpy(copy, text);
  return copy;
}

static unsigned char* dup_bytes(const unsigned char* bytes, size_t n) {
  /* At least one byte is allocated: malloc(0) may return NULL, which would abort, so n == 0 still
     gives a real block that the free function must release. */
  unsigned char* copy = malloc(n == 0 ? 1 : n);
  if (copy == NULL) abort();
  if (n > 0) memcpy(copy, bytes, n);
  return copy;
}

/* Each _Free must return without touching anything when given NULL; the test passes simply by not
   crashing. */
static void free_of_null_does_nothing(void) {
  VoxilAccountInfo_Free(NULL);
  VoxilClearFile_Free(NULL);
  VoxilCreateSubIdentityResponse_Free(NULL);
  VoxilConnector_Free(NULL);
  VoxilPreValidationToken_Free(NULL);
  VoxilDeviceMissingKeys_Free(NULL);
  VoxilActionStatus_Free(NULL);
  VoxilQuvoTMRPluginRetrieveIdentityResponse_Free(NULL);
}

/* Each _Free releases every member and the record: the leak checker holds us to it. */
static void free_releases_every_member(void) {
  static const unsigned char content[] = {1, 2, 3};
  /* Every record is built with malloc, as the _Free functions release the record itself along with
     its members. */
  VoxilAccountInfo* info = malloc(sizeof *info);
  VoxilClearFile* file = malloc(sizeof *file);
  VoxilCreateSubIdentityResponse* sub = malloc(sizeof *sub);
  VoxilConnector* connector = malloc(sizeof *connector);
  VoxilPreValidationToken* token = malloc(sizeof *token);
  VoxilDeviceMissingKeys* missing = malloc(sizeof *missing);
  VoxilActionStatus* status = malloc(sizeof *status);
  VoxilQuvoTMRPluginRetrieveIdentityResponse* retrieved = malloc(sizeof *retrieved);
  /* Any failed allocation aborts here, before a member is written through a NULL record. */
  if (!info || !file || !sub || !connector || !token || !missing || !status || !retrieved) abort();

  info->UserId = dup_text("user");
  info->DeviceId = dup_text("device");
  /* Plain fields are set too, so that no member is left uninitialised when the record is released. */
  info->DeviceExpires = 0;
  VoxilAccountInfo_Free(info);

  file->Filename = dup_text("a.txt");
  file->SessionId = dup_text("session");
  file->FileContent = dup_bytes(content, sizeof content);
  file->FileContentLen = (int)sizeof content;
  VoxilClearFile_Free(file);

  sub->DeviceId = dup_text("device-2");
  sub->BackupKey = dup_bytes(content, sizeof content);
  sub->BackupKeyLen = (int)sizeof content;
  VoxilCreateSubIdentityResponse_Free(sub);

  connector->VoxilId = dup_text("user");
  connector->Type = dup_text("EM");
  connector->Value = dup_text("a@example.com");
  connector->Id = dup_text("c1");
  connector->State = dup_text("VO");
  VoxilConnector_Free(connector);

  token->DomainValidationKeyId = dup_text("k");
  token->Nonce = dup_text("n");
  token->Token = dup_text("t");
  VoxilPreValidationToken_Free(token);

  missing->DeviceId = dup_text("device-3");
  missing->Count = 1;
  VoxilDeviceMissingKeys_Free(missing);

  status->Id = dup_text("u");
  status->Success = 0;
  /* A NULL ErrorCode makes the release of this record meet an absent text member. */
  status->ErrorCode = NULL;
  VoxilActionStatus_Free(status);

  /* An empty identity still comes in a buffer the free function accepts. */
  retrieved->Identity = dup_bytes(content, 0);
  retrieved->IdentityLen = 0;
  retrieved->ShouldRenewKey = 1;
  retrieved->AuthenticatedSessionId = dup_text("tmr-session");
  VoxilQuvoTMRPluginRetrieveIdentityResponse_Free(retrieved);
}

static void mass_reencrypt_defaults(void) {
  /* Pins each default of the mass re-encryption options, so a change to any of them in the library
     fails here. */
  VoxilMassReencryptOptions o = VoxilMassReencryptOptions_Defaults();
  CHECK(o.Retries == 3);
  CHECK(o.RetrieveBatchSize == 1000);
  CHECK(o.WaitBetweenRetries == 3);
  CHECK(o.WaitProvisioning == 1);
  CHECK(o.WaitProvisioningTime == 5);
  CHECK(o.WaitProvisioningTimeMax == 10);
  CHECK(o.WaitProvisioningTimeStep == 1);
  CHECK(o.WaitProvisioningRetries == 100);
  CHECK(o.ForceLocalAccountUpdate == 0);
}

static void log_level_is_signed(void) {
  VoxilInitializeOptions options;
  memset(&options, 0, sizeof options);
  /* Stored as -1, the level must read back negative: an unsigned field would turn it into a large
     positive value and fail both checks. */
  options.LogLevel = -1; /* trace must stay -1 on every platform */
  CHECK(options.LogLevel < 0);
  CHECK((int)options.LogLevel == -1);
}

int main(void) {
  /* Each test runs in turn; the exit status is what CHECK_RESULT reports after all of them. */
  RUN(free_of_null_does_nothing);
  RUN(free_releases_every_member);
  RUN(mass_reencrypt_defaults);
  RUN(log_level_is_signed);
  return CHECK_RESULT();
}
