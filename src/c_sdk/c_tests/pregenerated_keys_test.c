/* The pre-generated key pairs of key renewal, sub-identities, group creation and group key
 * renewal, through the shared library: a pair is both keys or neither, the refused pairs are
 * refused before any request leaves the instance, and the accepted ones are the keys used. */
#define _XOPEN_SOURCE 700
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "check.h"
#include "fixture_keys.h"
#include "file_database.h"
#include "service.h"
#include "silent_service.h"
#include "voxil/voxil_sdk.h"


enum { kRenewKeys, kCreateSubIdentity, kCreateGroup, kRenewGroupKey, kCalls };
static const char* const kCallNames[kCalls] = {"RenewKeys", "CreateSubIdentity", "CreateGroup",
                                               "RenewGroupKey"};

static char untouched_text[] = "untouched";
static VoxilCreateSubIdentityResponse* const kUntouchedSub = (VoxilCreateSubIdentityResponse*)0x1;

/* Calls `call` of `sdk` with the key pair given; `sub` and `group_id` receive what the call
 * writes (the caller frees it), `group` is the group that RenewGroupKey renews. */
static int call_with_keys(int call, VoxilSdk* sdk, const char* group, const char* encryptionKey,
                          const char* signingKey, VoxilCreateSubIdentityResponse** sub,
                          char** group_id, char** error) {
  switch (call) {
    case kRenewKeys:
      return VoxilSdk_RenewKeys(sdk, 0, encryptionKey, signingKey, error);
    case kCreateSubIdentity:
      return VoxilSdk_CreateSubIdentity(sdk, "phone", 0, encryptionKey, signingKey, sub, error);
    case kCreateGroup: {
      VoxilAccountInfo* self = VoxilSdk_GetCurrentAccountInfo(sdk);
      VoxilStringArray* members = strings(self == NULL ? "" : self->UserId, NULL);
      int rc = VoxilSdk_CreateGroup(sdk, "keys", members, members, encryptionKey, signingKey,
                                    group_id, error);
      VoxilStringArray_Free(members);
      VoxilAccountInfo_Free(self);
      return rc;
    }
    default:
      return VoxilSdk_RenewGroupKey(sdk, group, encryptionKey, signingKey, error);
  }
}

static VoxilSdk* instance_in(const char* dir, const char* url) {
  VoxilInitializeOptions o = file_options(dir, url);
  VoxilSdk* sdk = open_instance(&o);
  if (sdk == NULL) abort();
  return sdk;
}

static void refused_pairs_send_nothing(void) {
  static const RefusedKeyPair cases[] = REFUSED_KEY_PAIRS;
  char dir[] = "/tmp/voxil_c_keys_XXXXXX";
  char url[64];
  int fd = silent_service(url, sizeof url);
  VoxilSdk* sdk;
  VoxilAccountInfo* before;
  VoxilAccountInfo* after;
  char* group = NULL;
  char* error = NULL;
  size_t i;
  int call;
  if (mkdtemp(dir) == NULL) abort();

  /* An account with a group, kept in files, then reopened against a service that never
   * answers: any request would show there as a connection. */
  sdk = instance_in(dir, api_url());
  VoxilAccountInfo_Free(create_account(sdk, "Alice", "{}"));
  CHECK(call_with_keys(kCreateGroup, sdk, NULL, NULL, NULL, NULL, &group, &error) == 0);
  close_instance(sdk);
  if (group == NULL) abort();
  sdk = instance_in(dir, url);
  before = VoxilSdk_GetCurrentAccountInfo(sdk);
  CHECK(before != NULL);

  for (call = 0; call < kCalls; ++call) {
    for (i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
      VoxilCreateSubIdentityResponse* sub = kUntouchedSub;
      char* group_id = untouched_text;
      error = NULL;
      CHECK(call_with_keys(call, sdk, group, cases[i].encryptionKey, cases[i].signingKey, &sub,
                           &group_id, &error) == -1);
      CHECK(sub == kUntouchedSub && group_id == untouched_text);
      if (error == NULL || strncmp(error, cases[i].want, strlen(cases[i].want)) != 0) {
        fprintf(stderr, "%s, case %u\n", kCallNames[call], (unsigned)i);
      }
      CHECK_PREFIX(error, cases[i].want);
      free(error);
    }
  }
  CHECK(connections_to(fd) == 0);
  after = VoxilSdk_GetCurrentAccountInfo(sdk);
  CHECK(before != NULL && after != NULL && strcmp(before->DeviceId, after->DeviceId) == 0 &&
        before->DeviceExpires == after->DeviceExpires);
  VoxilAccountInfo_Free(after);
  VoxilAccountInfo_Free(before);
  free(group);
  close_instance(sdk);
  close(fd);
  remove_tree(dir);
}

/* The DER bytes of a base64 key text, as the exported identity writes them: each byte taken as
 * a Latin-1 character and written in UTF-8. `out` must hold twice the text's length. */
static size_t key_as_written(const char* b64, unsigned char* out) {
  static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  unsigned long bits = 0;
  int have = 0;
  size_t n = 0;
  for (; *b64 != '\0' && *b64 != '='; ++b64) {
    const char* digit = strchr(digits, *b64);
    if (digit == NULL) abort();
    bits = bits << 6 | (unsigned long)(digit - digits);
    have += 6;
    if (have >= 8) {
      unsigned char byte = (unsigned char)(bits >> (have - 8));
      have -= 8;
      if (byte < 0x80) {
        out[n++] = byte;
      } else {
        out[n++] = (unsigned char)(0xc0 | byte >> 6);
        out[n++] = (unsigned char)(0x80 | (byte & 0x3f));
      }
    }
  }
  return n;
}

/* Whether the `n` bytes at `hay` hold the key text `key` as the exported identity writes it. */
static int holds_key(const unsigned char* hay, size_t n, const char* key) {
  unsigned char needle[2048];
  size_t m = key_as_written(key, needle);
  size_t i;
  for (i = 0; i + m <= n; ++i) {
    if (memcmp(hay + i, needle, m) == 0) return 1;
  }
  return 0;
}

/* Whether `member` retrieves a session made by `owner` for `group` and opens its message. */
static int group_session_works(VoxilSdk* owner, VoxilSdk* member, const char* group) {
  VoxilEncryptionSession* session = new_session(owner, group, NULL);
  char* envelope = session == NULL ? NULL : encrypt_text(session, "keys at work");
  VoxilEncryptionSession* at_member = NULL;
  char* error = NULL;
  int ok = 0;
  if (envelope != NULL &&
      VoxilSdk_RetrieveEncryptionSessionFromMessage(member, envelope, 0, &at_member, &error) == 0) {
    ok = opens_to(at_member, envelope, "keys at work");
  }
  free(error);
  VoxilEncryptionSession_Free(at_member);
  free(envelope);
  VoxilEncryptionSession_Free(session);
  return ok;
}

static void accepted_pairs_are_the_keys_used(void) {
  /* Both NULL or both empty: new keys; both given: those keys. */
  static const struct {
    const char* encryptionKey;
    const char* signingKey;
  } cases[] = {{NULL, NULL}, {"", ""}, {FIXTURE_KEY_1, FIXTURE_KEY_2}};
  size_t i;
  int call;
  for (call = 0; call < kCalls; ++call) {
    for (i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
      int given = cases[i].encryptionKey != NULL && cases[i].encryptionKey[0] != '\0';
      user owner = new_user("Owner");
      user member = new_user("Member");
      VoxilCreateSubIdentityResponse* sub = NULL;
      char* group = NULL;
      char* error = NULL;
      int rc;
      if (owner.info == NULL || member.info == NULL) abort();
      if (call == kRenewGroupKey) {
        VoxilStringArray* members = strings(id_of(&owner), id_of(&member), NULL);
        VoxilStringArray* admins = strings(id_of(&owner), NULL);
        CHECK(VoxilSdk_CreateGroup(owner.sdk, "keys", members, admins, NULL, NULL, &group,
                                   &error) == 0);
        VoxilStringArray_Free(members);
        VoxilStringArray_Free(admins);
      }
      rc = call_with_keys(call, owner.sdk, group, cases[i].encryptionKey, cases[i].signingKey, &sub,
                          call == kCreateGroup ? &group : NULL, &error);
      if (rc != 0) fprintf(stderr, "%s, case %u: %s\n", kCallNames[call], (unsigned)i, error);
      CHECK(rc == 0);
      free(error);
      error = NULL;

      if (call == kRenewKeys) {
        unsigned char* identity = NULL;
        int length = 0;
        CHECK(VoxilSdk_ExportIdentity(owner.sdk, &identity, &length, &error) == 0);
        CHECK(identity != NULL && holds_key(identity, (size_t)length, FIXTURE_KEY_1) == given &&
              holds_key(identity, (size_t)length, FIXTURE_KEY_2) == given);
        free(identity);
        /* The renewed device still receives what is sent to it. */
        {
          VoxilEncryptionSession* s = new_session(member.sdk, id_of(&owner), NULL);
          char* id = s == NULL ? NULL : VoxilEncryptionSession_Id(s);
          char* envelope = s == NULL ? NULL : encrypt_text(s, "renewed");
          VoxilEncryptionSession* at_owner = retrieve_session(owner.sdk, id, 0, &error);
          CHECK(opens_to(at_owner, envelope, "renewed"));
          VoxilEncryptionSession_Free(at_owner);
          free(error);
          free(envelope);
          free(id);
          VoxilEncryptionSession_Free(s);
        }
      } else if (call == kCreateSubIdentity) {
        CHECK(sub != NULL &&
              holds_key(sub->BackupKey, (size_t)sub->BackupKeyLen, FIXTURE_KEY_1) == given &&
              holds_key(sub->BackupKey, (size_t)sub->BackupKeyLen, FIXTURE_KEY_2) == given);
        VoxilCreateSubIdentityResponse_Free(sub);
      } else if (call == kCreateGroup) {
        /* A group of the owner alone: the owner's sessions for it open through its keys. */
        CHECK(group != NULL && group_session_works(owner.sdk, owner.sdk, group));
      } else {
        CHECK(group_session_works(owner.sdk, member.sdk, group));
      }
      free(group);
      drop_user(&member);
      drop_user(&owner);
    }
  }
}

int main(void) {
  RUN(refused_pairs_send_nothing);
  RUN(accepted_pairs_are_the_keys_used);
  return CHECK_RESULT();
}
