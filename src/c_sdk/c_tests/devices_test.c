/* Devices through the shared library, against the stand-in service: a sub-identity exported
 * and imported into another instance, imports that must leave no account, the refresh of the
 * current device, and renewed keys that keep every session open. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "check.h"
#include "service.h"
#include "voxil/voxil_sdk.h"

#define BEFORE_ACCOUNT "this function cannot be called before creating an account"
#define AFTER_ACCOUNT "this function cannot be called once an account has been created"

static char untouched_text[] = "untouched";
static unsigned char untouched_bytes[] = "untouched";

/* The exported identity of `sdk` (the caller frees it), or NULL (a failed check). */
static unsigned char* export_identity(VoxilSdk* sdk, int* length) {
  unsigned char* bytes = NULL;
  char* error = NULL;
  if (VoxilSdk_ExportIdentity(sdk, &bytes, length, &error) != 0) {
    fprintf(stderr, "VoxilSdk_ExportIdentity: %s\n", error);
    free(error);
    CHECK(0);
    return NULL;
  }
  return bytes;
}

static void a_sub_identity_moves_to_another_instance(void) {
  user alice = new_user("Alice");
  VoxilSdk* tablet = new_instance();
  VoxilCreateSubIdentityResponse* sub = NULL;
  VoxilAccountInfo* imported;
  VoxilEncryptionSession* session;
  char* error = untouched_text;
  if (alice.info == NULL || tablet == NULL) abort();

  long long now = (long long)time(NULL);
  CHECK(VoxilSdk_CreateSubIdentity(alice.sdk, "tablet", 86400000LL, NULL, NULL, &sub, &error) == 0);
  CHECK(error == untouched_text);
  if (sub == NULL) abort();
  CHECK(strlen(sub->DeviceId) == 36 && strcmp(sub->DeviceId, alice.info->DeviceId) != 0);
  CHECK(sub->BackupKey != NULL && sub->BackupKeyLen > 0);

  CHECK(VoxilSdk_ImportIdentity(tablet, sub->BackupKey, sub->BackupKeyLen, &error) == 0);
  CHECK(error == untouched_text);
  imported = VoxilSdk_GetCurrentAccountInfo(tablet);
  CHECK(imported != NULL && strcmp(imported->UserId, alice.info->UserId) == 0);
  CHECK(imported != NULL && strcmp(imported->DeviceId, sub->DeviceId) == 0);
  /* The tablet's keys expire a day after their creation. */
  CHECK(imported != NULL && imported->DeviceExpires >= now + 86400 - 5 &&
        imported->DeviceExpires <= (long long)time(NULL) + 86400);
  VoxilAccountInfo_Free(imported);
  /* Exported again, the very bytes that were imported. */
  {
    int length = 0;
    unsigned char* again = export_identity(tablet, &length);
    CHECK(again != NULL && length == sub->BackupKeyLen &&
          memcmp(again, sub->BackupKey, (size_t)length) == 0);
    free(again);
  }

  /* A session made for Alice now also reaches the tablet. */
  session = new_session(alice.sdk, id_of(&alice), NULL);
  if (session != NULL) {
    char* id = VoxilEncryptionSession_Id(session);
    char* envelope = encrypt_text(session, "on every device");
    VoxilEncryptionSession* at_tablet = retrieve_session(tablet, id, 0, &error);
    CHECK(at_tablet != NULL);
    CHECK(opens_to(at_tablet, envelope, "on every device"));
    free(error);
    VoxilEncryptionSession_Free(at_tablet);
    free(envelope);
    free(id);
    VoxilEncryptionSession_Free(session);
  }

  /* An instance holds one account: a second import is refused. */
  error = NULL;
  CHECK(VoxilSdk_ImportIdentity(tablet, sub->BackupKey, sub->BackupKeyLen, &error) == -1);
  CHECK_ERROR(error, AFTER_ACCOUNT);

  VoxilCreateSubIdentityResponse_Free(sub);
  close_instance(tablet);
  drop_user(&alice);
}

static void imports_of_no_identity_leave_no_account(void) {
  static const unsigned char garbage[] = {0x05, 0x00, 0x00, 0x00, 0x01};
  VoxilSdk* sdk = new_instance();
  unsigned char* bytes = untouched_bytes;
  int length = -7;
  char* error = NULL;
  if (sdk == NULL) abort();

  /* No bytes at all: the pointer is not read. */
  CHECK(VoxilSdk_ImportIdentity(sdk, NULL, 0, &error) == -1);
  CHECK_ERROR(error, "exported identity: not a BSON document");
  CHECK(VoxilSdk_ImportIdentity(sdk, garbage, (int)sizeof garbage, &error) == -1);
  CHECK_ERROR(error, "exported identity: not a BSON document");
  CHECK(VoxilSdk_GetCurrentAccountInfo(sdk) == NULL);
  /* Nothing to export either; the out-parameters keep what the caller put there. */
  CHECK(VoxilSdk_ExportIdentity(sdk, &bytes, &length, &error) == -1);
  CHECK(bytes == untouched_bytes && length == -7);
  CHECK_ERROR(error, BEFORE_ACCOUNT);

  /* The failed imports left the instance able to take a good one. */
  {
    user alice = new_user("Alice");
    unsigned char* identity = export_identity(alice.sdk, &length);
    VoxilAccountInfo* imported;
    CHECK(identity != NULL && VoxilSdk_ImportIdentity(sdk, identity, length, &error) == 0);
    imported = VoxilSdk_GetCurrentAccountInfo(sdk);
    CHECK(imported != NULL && alice.info != NULL &&
          strcmp(imported->DeviceId, alice.info->DeviceId) == 0);
    VoxilAccountInfo_Free(imported);
    free(identity);
    drop_user(&alice);
  }
  close_instance(sdk);
}

static void the_current_device_is_refreshed(void) {
  user alice = new_user("Alice");
  VoxilSdk* none = new_instance();
  VoxilAccountInfo* after;
  char* error = untouched_text;
  if (alice.info == NULL || none == NULL) abort();
  CHECK(VoxilSdk_UpdateCurrentDevice(alice.sdk, &error) == 0);
  CHECK(error == untouched_text);
  after = VoxilSdk_GetCurrentAccountInfo(alice.sdk);
  CHECK(after != NULL && strcmp(after->DeviceId, alice.info->DeviceId) == 0 &&
        after->DeviceExpires == alice.info->DeviceExpires);
  VoxilAccountInfo_Free(after);

  error = NULL;
  CHECK(VoxilSdk_UpdateCurrentDevice(none, &error) == -1);
  CHECK_ERROR(error, BEFORE_ACCOUNT);
  close_instance(none);
  drop_user(&alice);
}

static void renewed_keys_keep_every_session_open(void) {
  user alice = new_user("Alice");
  user bob = new_user("Bob");
  VoxilEncryptionSession* before = new_session(alice.sdk, id_of(&alice), id_of(&bob), NULL);
  VoxilAccountInfo* renewed;
  char* before_id;
  char* before_envelope;
  char* error = untouched_text;
  long long now = (long long)time(NULL);
  if (before == NULL) abort();
  before_id = VoxilEncryptionSession_Id(before);
  before_envelope = encrypt_text(before, "sent before");

  CHECK(VoxilSdk_RenewKeys(alice.sdk, 86400000LL, NULL, NULL, &error) == 0);
  CHECK(error == untouched_text);
  renewed = VoxilSdk_GetCurrentAccountInfo(alice.sdk);
  CHECK(renewed != NULL && strcmp(renewed->DeviceId, alice.info->DeviceId) == 0);
  /* One day from the renewal, where the account's first keys had five years. */
  CHECK(renewed != NULL && renewed->DeviceExpires >= now + 86400 - 5 &&
        renewed->DeviceExpires <= (long long)time(NULL) + 86400);
  VoxilAccountInfo_Free(renewed);

  /* Copies made for the former key still open, at both ends. */
  {
    VoxilEncryptionSession* at_alice = retrieve_session(alice.sdk, before_id, 0, &error);
    VoxilEncryptionSession* at_bob;
    CHECK(opens_to(at_alice, before_envelope, "sent before"));
    free(error);
    at_bob = retrieve_session(bob.sdk, before_id, 0, &error);
    CHECK(opens_to(at_bob, before_envelope, "sent before"));
    free(error);
    VoxilEncryptionSession_Free(at_bob);
    VoxilEncryptionSession_Free(at_alice);
  }
  /* Bob's new session reaches Alice's new key. */
  {
    VoxilEncryptionSession* from_bob = new_session(bob.sdk, id_of(&alice), NULL);
    char* id = from_bob == NULL ? NULL : VoxilEncryptionSession_Id(from_bob);
    char* envelope = from_bob == NULL ? NULL : encrypt_text(from_bob, "sent after");
    VoxilEncryptionSession* at_alice =
        id == NULL ? NULL : retrieve_session(alice.sdk, id, 0, &error);
    CHECK(opens_to(at_alice, envelope, "sent after"));
    free(error);
    VoxilEncryptionSession_Free(at_alice);
    free(envelope);
    free(id);
    VoxilEncryptionSession_Free(from_bob);
  }

  free(before_envelope);
  free(before_id);
  VoxilEncryptionSession_Free(before);
  drop_user(&bob);
  drop_user(&alice);
}

int main(void) {
  RUN(a_sub_identity_moves_to_another_instance);
  RUN(imports_of_no_identity_leave_no_account);
  RUN(the_current_device_is_refreshed);
  RUN(renewed_keys_keep_every_session_open);
  return CHECK_RESULT();
}
