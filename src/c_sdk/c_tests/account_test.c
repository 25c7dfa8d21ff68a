/* The account through the shared library, against the stand-in service: creation with
 * generated and pre-generated keys, the refused key pairs (checked before anything is sent),
 * the account record, and the calls that need an account. */
#define _XOPEN_SOURCE 700
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "check.h"
#include "fixture_keys.h"
#include "file_database.h"
#include "service.h"
#include "silent_service.h"
#include "voxil/voxil_sdk.h"

#define BEFORE_ACCOUNT "this function cannot be called before creating an account"
#define AFTER_ACCOUNT "this function cannot be called once an account has been created"

static VoxilAccountInfo* const kUntouchedInfo = (VoxilAccountInfo*)0x1;
static char untouched_text[] = "untouched";

static int is_uuid(const char* s) {
  size_t i;
  if (s == NULL || strlen(s) != 36) return 0;
  for (i = 0; i < 36; ++i) {
    int dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? s[i] != '-' : strchr("0123456789abcdef", s[i]) == NULL) return 0;
  }
  return 1;
}

static int same_account(const VoxilAccountInfo* a, const VoxilAccountInfo* b) {
  return a != NULL && b != NULL && strcmp(a->UserId, b->UserId) == 0 &&
         strcmp(a->DeviceId, b->DeviceId) == 0 && a->DeviceExpires == b->DeviceExpires;
}

static void account_record_before_and_after_creation(void) {
  char jwt[256];
  VoxilSdk* sdk = new_instance();
  VoxilAccountInfo* created = NULL;
  VoxilAccountInfo* first;
  VoxilAccountInfo* second;
  char* error = untouched_text;
  long long now;
  if (sdk == NULL) return;
  CHECK(VoxilSdk_GetCurrentAccountInfo(sdk) == NULL);

  now = (long long)time(NULL);
  CHECK(VoxilSdk_CreateAccount(sdk, "Alice", "laptop", jwt_with("{}", jwt, sizeof jwt), 86400000LL,
                               NULL, NULL, &created, &error) == 0);
  CHECK(error == untouched_text);
  CHECK(created != NULL);
  if (created == NULL) return;
  CHECK(is_uuid(created->UserId));
  CHECK(is_uuid(created->DeviceId));
  /* One day from now, give or take the time the creation took. */
  CHECK(created->DeviceExpires >= now + 86400 - 5 && created->DeviceExpires <= time(NULL) + 86400);

  /* A fresh record on every call, each the caller's to free. */
  first = VoxilSdk_GetCurrentAccountInfo(sdk);
  second = VoxilSdk_GetCurrentAccountInfo(sdk);
  CHECK(same_account(first, created));
  CHECK(same_account(second, created));
  CHECK(first != second && first != created);
  CHECK(first == NULL || second == NULL || first->UserId != second->UserId);
  VoxilAccountInfo_Free(first);
  VoxilAccountInfo_Free(second);

  /* A second account is refused; the out-parameter keeps what the caller put there. */
  {
    VoxilAccountInfo* again = kUntouchedInfo;
    error = NULL;
    CHECK(VoxilSdk_CreateAccount(sdk, "Alice", "phone", jwt, 0, NULL, NULL, &again, &error) == -1);
    CHECK(again == kUntouchedInfo);
    CHECK_STREQ(error, AFTER_ACCOUNT);
    free(error);
  }
  VoxilAccountInfo_Free(created);
  VoxilAccountInfo_Free(NULL);
  close_instance(sdk);
}

static void refused_key_pairs_send_nothing(void) {
  /* The signup token is malformed too: the keys are read first, so their error wins. */
  static const RefusedKeyPair cases[] = REFUSED_KEY_PAIRS;
  char url[64];
  int fd = silent_service(url, sizeof url);
  VoxilSdk* sdk = new_instance_at(url);
  size_t i;
  if (sdk == NULL) return;
  for (i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    VoxilAccountInfo* result = kUntouchedInfo;
    char* error = NULL;
    CHECK(VoxilSdk_CreateAccount(sdk, "Alice", "laptop", "not a jwt", 0, cases[i].encryptionKey,
                                 cases[i].signingKey, &result, &error) == -1);
    CHECK(result == kUntouchedInfo);
    CHECK_PREFIX(error, cases[i].want);
    free(error);
  }
  CHECK(connections_to(fd) == 0);
  CHECK(VoxilSdk_GetCurrentAccountInfo(sdk) == NULL);
  close_instance(sdk);
  close(fd);
}

static void accepted_key_pairs_create_the_account(void) {
  /* Both NULL or both empty: new keys; both given: those keys. */
  static const struct {
    const char* encryptionKey;
    const char* signingKey;
  } cases[] = {{NULL, NULL}, {"", ""}, {FIXTURE_KEY_1, FIXTURE_KEY_2}};
  char jwt[256];
  size_t i;
  jwt_with("{}", jwt, sizeof jwt);
  for (i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    VoxilSdk* sdk = new_instance();
    VoxilAccountInfo* result = NULL;
    VoxilAccountInfo* current;
    char* error = untouched_text;
    if (sdk == NULL) return;
    CHECK(VoxilSdk_CreateAccount(sdk, "Bob", "phone", jwt, 0, cases[i].encryptionKey,
                                 cases[i].signingKey, &result, &error) == 0);
    CHECK(error == untouched_text);
    current = VoxilSdk_GetCurrentAccountInfo(sdk);
    CHECK(same_account(result, current));
    /* With no expiry span asked for, the keys get one far in the future (five years). */
    CHECK(result == NULL || result->DeviceExpires > (long long)time(NULL) + 4LL * 365 * 86400);
    VoxilAccountInfo_Free(current);
    VoxilAccountInfo_Free(result);
    close_instance(sdk);
  }
}

static void calls_that_need_an_account(void) {
  char jwt[256];
  VoxilSdk* sdk = new_instance();
  VoxilAccountInfo* info = kUntouchedInfo;
  char* error = NULL;
  if (sdk == NULL) return;
  CHECK(VoxilSdk_PushJWT(sdk, jwt_with("{}", jwt, sizeof jwt), &error) == -1);
  CHECK_STREQ(error, BEFORE_ACCOUNT);
  free(error);
  error = NULL;
  CHECK(VoxilSdk_Heartbeat(sdk, &error) == -1);
  CHECK_STREQ(error, BEFORE_ACCOUNT);
  free(error);

  /* A malformed signup token: refused, and the instance still has no account. */
  error = NULL;
  CHECK(VoxilSdk_CreateAccount(sdk, "Carol", "desk", "not a jwt", 0, NULL, NULL, &info, &error) ==
        -1);
  CHECK(info == kUntouchedInfo);
  CHECK_STREQ(error, "invalid JWT : not a jwt");
  free(error);
  CHECK(VoxilSdk_GetCurrentAccountInfo(sdk) == NULL);

  info = create_account(sdk, "Carol", "{}");
  error = untouched_text;
  CHECK(VoxilSdk_Heartbeat(sdk, &error) == 0);
  CHECK(VoxilSdk_PushJWT(sdk, jwt_with("{\"join_team\":false}", jwt, sizeof jwt), &error) == 0);
  CHECK(error == untouched_text);
  /* A token that would join a team is the service's to refuse after signup. */
  error = NULL;
  CHECK(VoxilSdk_PushJWT(sdk, jwt_with("{\"join_team\":true}", jwt, sizeof jwt), &error) == -1);
  CHECK_STREQ(error, "cannot join team");
  free(error);
  VoxilAccountInfo_Free(info);
  close_instance(sdk);
}

static char dir_template[] = "/tmp/voxil_c_account_XXXXXX";

static void file_database_keeps_the_account(void) {
  const char* dir = mkdtemp(dir_template);
  VoxilInitializeOptions o;
  VoxilSdk* sdk;
  VoxilAccountInfo* created;
  VoxilAccountInfo* reopened;
  if (dir == NULL) abort();
  o = file_options(dir, api_url());
  sdk = open_instance(&o);
  created = create_account(sdk, "Dave", "{}");
  close_instance(sdk);

  sdk = open_instance(&o);
  reopened = sdk == NULL ? NULL : VoxilSdk_GetCurrentAccountInfo(sdk);
  CHECK(same_account(created, reopened));
  VoxilAccountInfo_Free(reopened);
  VoxilAccountInfo_Free(created);
  close_instance(sdk);
  remove_tree(dir);
}

int main(void) {
  RUN(account_record_before_and_after_creation);
  RUN(refused_key_pairs_send_nothing);
  RUN(accepted_key_pairs_create_the_account);
  RUN(calls_that_need_an_account);
  RUN(file_database_keeps_the_account);
  return CHECK_RESULT();
}
