/* Mass re-encryption through the shared library, against the stand-in service: a device added
 * after sessions were made lacks their keys, is listed with what it lacks, and receives them;
 * a run that fails leaves the caller's counts as they were. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "check.h"
#include "service.h"
#include "voxil/voxil_sdk.h"

#define SESSIONS 3

/* What `sdk` counts as missing for `device`, or -1 when the device is not listed. */
static int missing_for(VoxilSdk* sdk, const char* device) {
  VoxilDeviceMissingKeysArray* devices = NULL;
  char* error = NULL;
  int count = -1;
  int i;
  if (VoxilSdk_DevicesMissingKeys(sdk, 1, &devices, &error) != 0) {
    fprintf(stderr, "VoxilSdk_DevicesMissingKeys: %s\n", error);
    free(error);
    CHECK(0);
    return -1;
  }
  for (i = 0; i < VoxilDeviceMissingKeysArray_Size(devices); ++i) {
    const VoxilDeviceMissingKeys* d = VoxilDeviceMissingKeysArray_Get(devices, i);
    if (strcmp(d->DeviceId, device) == 0) count = d->Count;
  }
  VoxilDeviceMissingKeysArray_Free(devices);
  return count;
}

/* The defaults, but giving up after two pauses of one try, for a target never provisioned. */
static VoxilMassReencryptOptions impatient_options(void) {
  VoxilMassReencryptOptions options = VoxilMassReencryptOptions_Defaults();
  options.Retries = 1;
  options.WaitProvisioningRetries = 2;
  return options;
}

static void a_new_device_receives_the_keys_it_lacks(void) {
  static const VoxilMassReencryptResponse kUntouched = {7, 9};
  user alice = new_user("Alice");
  user bob = new_user("Bob");
  VoxilSdk* tablet = new_instance();
  VoxilCreateSubIdentityResponse* sub = NULL;
  VoxilDeviceMissingKeysArray* devices = NULL;
  VoxilMassReencryptResponse counts;
  char* ids[SESSIONS];
  char* envelopes[SESSIONS];
  char* error = NULL;
  int i;
  if (alice.info == NULL || tablet == NULL) abort();

  /* With one device only, nobody lacks anything: an empty array, not NULL. */
  CHECK(VoxilSdk_DevicesMissingKeys(alice.sdk, 0, &devices, &error) == 0);
  CHECK(devices != NULL && VoxilDeviceMissingKeysArray_Size(devices) == 0);
  VoxilDeviceMissingKeysArray_Free(devices);

  /* Two sessions of Alice's for herself (one shared with Bob), one of Bob's for her. */
  for (i = 0; i < SESSIONS; ++i) {
    VoxilEncryptionSession* s = i == 0   ? new_session(alice.sdk, id_of(&alice), NULL)
                                : i == 1 ? new_session(alice.sdk, id_of(&alice), id_of(&bob), NULL)
                                         : new_session(bob.sdk, id_of(&alice), NULL);
    if (s == NULL) abort();
    ids[i] = VoxilEncryptionSession_Id(s);
    envelopes[i] = encrypt_text(s, ids[i]);
    VoxilEncryptionSession_Free(s);
  }
  CHECK(VoxilSdk_CreateSubIdentity(alice.sdk, "tablet", 0, NULL, NULL, &sub, &error) == 0);
  if (sub == NULL) abort();

  /* Runs that fail write nothing into the caller's record. */
  {
    VoxilMassReencryptOptions impatient = impatient_options();
    const struct {
      const char* device;
      VoxilMassReencryptOptions options;
      const char* want; /* the error text, or a part of it */
    } cases[] = {
        {"not-a-uuid", VoxilMassReencryptOptions_Defaults(),
         "given device id is invalid (must be UUIDv4)"},
        {"00000000-0000-4000-8000-00000000dead", VoxilMassReencryptOptions_Defaults(),
         "could not find device with given device id"},
        /* Not provisioned yet (it has never logged in), and the run gives up waiting. */
        {sub->DeviceId, impatient, "DEVICE_NOT_PROVISIONED_YET"},
    };
    size_t c;
    for (c = 0; c < sizeof cases / sizeof cases[0]; ++c) {
      counts = kUntouched;
      error = NULL;
      CHECK(VoxilSdk_MassReencrypt(alice.sdk, cases[c].device, cases[c].options, &counts, &error) ==
            -1);
      CHECK(counts.Reencrypted == kUntouched.Reencrypted && counts.Failed == kUntouched.Failed);
      CHECK(error != NULL && strstr(error, cases[c].want) != NULL);
      if (error != NULL && strstr(error, cases[c].want) == NULL) fprintf(stderr, "%s\n", error);
      free(error);
    }
  }
  CHECK(VoxilSdk_ImportIdentity(tablet, sub->BackupKey, sub->BackupKeyLen, &error) == 0);

  CHECK(missing_for(alice.sdk, sub->DeviceId) == SESSIONS);
  CHECK(missing_for(alice.sdk, alice.info->DeviceId) == 0);
  for (i = 0; i < SESSIONS; ++i) {
    VoxilEncryptionSession* none = retrieve_session(tablet, ids[i], 0, &error);
    CHECK(none == NULL && error != NULL);
    VoxilEncryptionSession_Free(none);
    free(error);
  }

  CHECK(missing_for(alice.sdk, sub->DeviceId) == SESSIONS);

  /* The tablet (provisioned by its first login, during the import) has nothing to give
   * itself. */
  {
    VoxilMassReencryptOptions announce = VoxilMassReencryptOptions_Defaults();
    announce.WaitProvisioning = 0;
    counts = kUntouched;
    CHECK(VoxilSdk_MassReencrypt(tablet, sub->DeviceId, announce, &counts, &error) == 0);
    CHECK(counts.Reencrypted == 0 && counts.Failed == 0);
  }
  counts = kUntouched;
  CHECK(VoxilSdk_MassReencrypt(alice.sdk, sub->DeviceId, VoxilMassReencryptOptions_Defaults(),
                               &counts, &error) == 0);
  CHECK(counts.Reencrypted == SESSIONS && counts.Failed == 0);
  CHECK(missing_for(alice.sdk, sub->DeviceId) == 0);
  for (i = 0; i < SESSIONS; ++i) {
    VoxilEncryptionSession* at_tablet = retrieve_session(tablet, ids[i], 0, &error);
    CHECK(opens_to(at_tablet, envelopes[i], ids[i]));
    VoxilEncryptionSession_Free(at_tablet);
    free(error);
  }
  /* Nothing is left to do. */
  counts = kUntouched;
  CHECK(VoxilSdk_MassReencrypt(alice.sdk, sub->DeviceId, VoxilMassReencryptOptions_Defaults(),
                               &counts, &error) == 0);
  CHECK(counts.Reencrypted == 0 && counts.Failed == 0);

  for (i = 0; i < SESSIONS; ++i) {
    free(envelopes[i]);
    free(ids[i]);
  }
  VoxilCreateSubIdentityResponse_Free(sub);
  close_instance(tablet);
  drop_user(&bob);
  drop_user(&alice);
}

int main(void) {
  RUN(a_new_device_receives_the_keys_it_lacks);
  return CHECK_RESULT();
}
