/* What the C programs that talk to the main API service share: the stand-in's address (the
 * test runs under testing/stand_in/with_stand_in.sh, which starts voxil-stand-in and sets
 * VOXIL_API_URL and VOXIL_APP_ID), instances in memory, and signup tokens. */
#ifndef VOXIL_C_SDK_C_TESTS_SERVICE_H_
#define VOXIL_C_SDK_C_TESTS_SERVICE_H_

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

/* A new instance with a memory database talking to `url`, or NULL (a failed check). */
static VoxilSdk* new_instance_at(const char* url) {
  VoxilInitializeOptions o;
  VoxilSdk* sdk = NULL;
  char* error = NULL;
  memset(&o, 0, sizeof o);
  o.ApiURL = (char*)url;
  o.AppId = (char*)app_id();
  o.KeySize = 1024;
  o.LogLevel = 7;
  if (VoxilSdk_Initialize(&o, &sdk, &error) != 0) {
    fprintf(stderr, "VoxilSdk_Initialize: %s\n", error);
    free(error);
    CHECK(0);
    return NULL;
  }
  return sdk;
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

#endif /* VOXIL_C_SDK_C_TESTS_SERVICE_H_ */
