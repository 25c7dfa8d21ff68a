/* What the C programs that talk to the main API service share: the stand-in's address (the
 * test runs under testing/stand_in/with_stand_in.sh, which starts voxil-stand-in and sets
 * VOXIL_API_URL and VOXIL_APP_ID), instances in memory, and signup tokens. */
#ifndef VOXIL_C_SDK_C_TESTS_SERVICE_H_
#define VOXIL_C_SDK_C_TESTS_SERVICE_H_

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "check.h"
#include "voxil/voxil_sdk.h"

static const char* service_env(const char* name) {
  const char* value = getenv(name);
  if (value == NULL || value[0] == '\0') {
    fprintf(stderr, "%s is not set: run this test through with_stand_in.sh\n", name);
    exit(2);
  }
  return value;
}

static const char* api_url(void) { return service_env("VOXIL_API_URL"); }
static const char* app_id(void) { return service_env("VOXIL_APP_ID"); }

/* The options of a test instance talking to `url`: a memory database, 1024-bit keys, the
 * most detailed log. */
static VoxilInitializeOptions test_options(const char* url) {
  VoxilInitializeOptions o;
  memset(&o, 0, sizeof o);
  o.ApiURL = (char*)url;
  o.AppId = (char*)app_id();
  o.KeySize = 1024;
  o.LogLevel = 7;
  return o;
}

/* A new instance opened with `o`, or NULL (a failed check). */
static VoxilSdk* open_instance(const VoxilInitializeOptions* o) {
  VoxilSdk* sdk = NULL;
  char* error = NULL;
  if (VoxilSdk_Initialize(o, &sdk, &error) != 0) {
    fprintf(stderr, "VoxilSdk_Initialize: %s\n", error);
    free(error);
    CHECK(0);
    return NULL;
  }
  return sdk;
}

/* A new instance with a memory database talking to `url`, or NULL (a failed check). */
static VoxilSdk* new_instance_at(const char* url) {
  VoxilInitializeOptions o = test_options(url);
  return open_instance(&o);
}

static VoxilSdk* new_instance(void) { return new_instance_at(api_url()); }

static void close_instance(VoxilSdk* sdk) {
  char* error = NULL;
  if (sdk == NULL) return;
  if (VoxilSdk_Close(sdk, &error) != 0) {
    fprintf(stderr, "VoxilSdk_Close: %s\n", error);
    free(error);
    CHECK(0);
  }
}

/* Writes the unpadded base64url form of `n` bytes at `in` to `out` (NUL-terminated). */
static void base64url(const char* in, size_t n, char* out) {
  static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  size_t i;
  for (i = 0; i + 2 < n; i += 3) {
    unsigned long v = (unsigned long)(unsigned char)in[i] << 16 |
                      (unsigned long)(unsigned char)in[i + 1] << 8 | (unsigned char)in[i + 2];
    *out++ = digits[v >> 18 & 63];
    *out++ = digits[v >> 12 & 63];
    *out++ = digits[v >> 6 & 63];
    *out++ = digits[v & 63];
  }
  if (n - i == 1) {
    unsigned long v = (unsigned long)(unsigned char)in[i] << 16;
    *out++ = digits[v >> 18 & 63];
    *out++ = digits[v >> 12 & 63];
  } else if (n - i == 2) {
    unsigned long v =
        (unsigned long)(unsigned char)in[i] << 16 | (unsigned long)(unsigned char)in[i + 1] << 8;
    *out++ = digits[v >> 18 & 63];
    *out++ = digits[v >> 12 & 63];
    *out++ = digits[v >> 6 & 63];
  }
  *out = '\0';
}

/* A well-formed JWT carrying the JSON `claims` (the stand-in checks no signature), in `out`
 * of `size` bytes. */
static const char* jwt_with(const char* claims, char* out, size_t size) {
  static const char header[] = "{\"alg\":\"HS256\",\"typ\":\"JWT\"}";
  size_t n = strlen(claims);
  if ((sizeof header + n) * 4 / 3 + 32 > size) abort();
  base64url(header, sizeof header - 1, out);
  strcat(out, ".");
  base64url(claims, n, out + strlen(out));
  strcat(out, ".c2lnbmF0dXJl");
  return out;
}

/* Creates an account with generated keys; NULL (a failed check) on failure. */
static VoxilAccountInfo* create_account(VoxilSdk* sdk, const char* name, const char* claims) {
  char jwt[1024];
  VoxilAccountInfo* info = NULL;
  char* error = NULL;
  if (sdk == NULL) return NULL;
  if (VoxilSdk_CreateAccount(sdk, name, "laptop", jwt_with(claims, jwt, sizeof jwt), 0, NULL, NULL,
                             &info, &error) != 0) {
    fprintf(stderr, "VoxilSdk_CreateAccount: %s\n", error);
    free(error);
    CHECK(0);
    return NULL;
  }
  return info;
}

/* A user of the service: an instance in memory with a new account. */
typedef struct {
  VoxilSdk* sdk;
  VoxilAccountInfo* info; /* NULL when the account could not be made (a failed check) */
} user;

static inline user new_user(const char* name) {
  user u;
  u.sdk = new_instance();
  u.info = create_account(u.sdk, name, "{}");
  return u;
}

/* The user's id, or "" when the account could not be made. */
static inline const char* id_of(const user* u) { return u->info == NULL ? "" : u->info->UserId; }

static inline void drop_user(user* u) {
  VoxilAccountInfo_Free(u->info);
  close_instance(u->sdk);
  u->info = NULL;
  u->sdk = NULL;
}

/* A new string array holding the texts given, up to a NULL. */
static inline VoxilStringArray* strings(const char* first, ...) {
  VoxilStringArray* array = VoxilStringArray_New();
  const char* item;
  va_list rest;
  va_start(rest, first);
  for (item = first; item != NULL; item = va_arg(rest, const char*))
    VoxilStringArray_Add(array, item);
  va_end(rest);
  return array;
}

/* A new encryption session of `sdk` for `recipients` (a NULL-terminated list of user ids), or
 * NULL (a failed check). */
static inline VoxilEncryptionSession* new_session(VoxilSdk* sdk, const char* first, ...) {
  VoxilStringArray* recipients = VoxilStringArray_New();
  VoxilEncryptionSession* session = NULL;
  char* error = NULL;
  const char* item;
  va_list rest;
  va_start(rest, first);
  for (item = first; item != NULL; item = va_arg(rest, const char*)) {
    VoxilStringArray_Add(recipients, item);
  }
  va_end(rest);
  if (VoxilSdk_CreateEncryptionSession(sdk, recipients, 1, &session, &error) != 0) {
    fprintf(stderr, "VoxilSdk_CreateEncryptionSession: %s\n", error);
    free(error);
    CHECK(0);
    session = NULL;
  }
  VoxilStringArray_Free(recipients);
  return session;
}

/* The session `id` as `sdk` retrieves it (cache allowed when `useCache`), or NULL with the
 * error text in `*error` (the caller frees it). */
static inline VoxilEncryptionSession* retrieve_session(VoxilSdk* sdk, const char* id, int useCache,
                                                       char** error) {
  VoxilEncryptionSession* session = NULL;
  *error = NULL;
  if (VoxilSdk_RetrieveEncryptionSession(sdk, id, useCache, &session, error) != 0) return NULL;
  return session;
}

/* Encrypts `text` with `session`; the envelope, or NULL (a failed check). */
static inline char* encrypt_text(VoxilEncryptionSession* session, const char* text) {
  char* envelope = NULL;
  char* error = NULL;
  if (VoxilEncryptionSession_EncryptMessage(session, text, &envelope, &error) != 0) {
    fprintf(stderr, "VoxilEncryptionSession_EncryptMessage: %s\n", error);
    free(error);
    CHECK(0);
    return NULL;
  }
  return envelope;
}

/* Whether `session` opens `envelope` to exactly `want`. */
static inline int opens_to(VoxilEncryptionSession* session, const char* envelope,
                           const char* want) {
  char* clear = NULL;
  char* error = NULL;
  int same;
  if (session == NULL || envelope == NULL) return 0;
  if (VoxilEncryptionSession_DecryptMessage(session, envelope, &clear, &error) != 0) {
    fprintf(stderr, "VoxilEncryptionSession_DecryptMessage: %s\n", error);
    free(error);
    return 0;
  }
  same = strcmp(clear, want) == 0;
  free(clear);
  return same;
}

#endif /* VOXIL_C_SDK_C_TESTS_SERVICE_H_ */
