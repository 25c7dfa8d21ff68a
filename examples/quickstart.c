/* Quickstart: two SDK instances, one account each, and an account that outlives its
 * instance in a file database.
 *
 *   quickstart [api-url [app-id]]
 *
 * The main API service's URL and the application id come from the arguments, else from
 * VOXIL_API_URL and VOXIL_APP_ID. The signup token comes from VOXIL_SIGNUP_JWT; without it an
 * unsigned demonstration token is sent, which only the local stand-in service accepts.
 * Prints one line per step; exits with 1 at the first step that fails. */
#define _XOPEN_SOURCE 700
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "voxil/voxil_sdk.h"

/* {"alg":"HS256","typ":"JWT"}.{"sub":"quickstart"}, not signed. */
#define DEMO_SIGNUP_JWT \
  "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJzdWIiOiJxdWlja3N0YXJ0In0.bm90LXNpZ25lZA"

static int step = 0;

static void say(const char* what) { printf("%d. %s\n", ++step, what); }

/* Reports a failed call with the library's error text and releases that text. */
static int failed(const char* call, char* error) {
  fprintf(stderr, "%d. FAILED: %s: %s\n", step + 1, call, error != NULL ? error : "(no text)");
  free(error);
  return 0;
}

static const char* setting(int argc, char** argv, int index, const char* variable) {
  const char* value = argc > index ? argv[index] : getenv(variable);
  return value != NULL && value[0] != '\0' ? value : NULL;
}

/* The standard padded base64 text of `n` bytes, in `out` (4 * ceil(n / 3) + 1 bytes). */
static void base64(const unsigned char* in, size_t n, char* out) {
  static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  size_t i;
  for (i = 0; i < n; i += 3) {
    unsigned long v = (unsigned long)in[i] << 16;
    if (i + 1 < n) v |= (unsigned long)in[i + 1] << 8;
    if (i + 2 < n) v |= in[i + 2];
    *out++ = digits[v >> 18 & 63];
    *out++ = digits[v >> 12 & 63];
    *out++ = i + 1 < n ? digits[v >> 6 & 63] : '=';
    *out++ = i + 2 < n ? digits[v & 63] : '=';
  }
  *out = '\0';
}

/* A new random 64-byte database key as base64; 0 when no randomness can be read. */
static int new_database_key(char out[89]) {
  unsigned char key[64];
  FILE* random = fopen("/dev/urandom", "rb");
  size_t got = random != NULL ? fread(key, 1, sizeof key, random) : 0;
  if (random != NULL) fclose(random);
  if (got != sizeof key) return 0;
  base64(key, sizeof key, out);
  memset(key, 0, sizeof key);
  return 1;
}

static void print_account(const char* who, const VoxilAccountInfo* info) {
  char expires[32] = "never";
  time_t when = (time_t)info->DeviceExpires;
  if (info->DeviceExpires != 0) {
    strftime(expires, sizeof expires, "%Y-%m-%d %H:%M:%S UTC", gmtime(&when));
  }
  printf("   %s: user %s, device %s, device keys expire %s\n", who, info->UserId, info->DeviceId,
         expires);
}

static int open_instance(VoxilInitializeOptions* options, VoxilSdk** sdk) {
  char* error = NULL;
  if (VoxilSdk_Initialize(options, sdk, &error) != 0) return failed("VoxilSdk_Initialize", error);
  return 1;
}

static int close_instance(VoxilSdk** sdk) {
  char* error = NULL;
  if (*sdk == NULL) return 1;
  if (VoxilSdk_Close(*sdk, &error) != 0) return failed("VoxilSdk_Close", error);
  *sdk = NULL;
  return 1;
}

static int create_account(VoxilSdk* sdk, const char* name, const char* jwt,
                          VoxilAccountInfo** info) {
  char* error = NULL;
  /* Keys valid for a year (in ms); NULL keys: the library generates them. */
  if (VoxilSdk_CreateAccount(sdk, name, "quickstart", jwt, 365LL * 24 * 3600 * 1000, NULL, NULL,
                             info, &error) != 0) {
    return failed("VoxilSdk_CreateAccount", error);
  }
  return 1;
}

static int remove_entry(const char* path, const struct stat* st, int flag, struct FTW* ftw) {
  (void)st;
  (void)flag;
  (void)ftw;
  return remove(path);
}

struct demo {
  VoxilSdk* a;
  VoxilSdk* b;
  VoxilAccountInfo* alice;
  VoxilAccountInfo* bob;
};

static int run(const char* url, const char* app, const char* jwt, const char* dir) {
  struct demo d = {NULL, NULL, NULL, NULL};
  VoxilInitializeOptions file_options;
  VoxilInitializeOptions memory_options;
  VoxilAccountInfo* kept = NULL;
  char db_key[89];
  int ok = 0;

  memset(&memory_options, 0, sizeof memory_options);
  memory_options.ApiURL = (char*)url;
  memory_options.AppId = (char*)app;
  memory_options.KeySize = 2048;
  memory_options.LogLevel = 7; /* no log lines: this program prints its own */
  file_options = memory_options;
  file_options.DbPath = (char*)dir;
  file_options.DatabaseEncryptionKeyB64 = db_key;
  if (!new_database_key(db_key)) {
    fprintf(stderr, "cannot read 64 random bytes from /dev/urandom\n");
    return 0;
  }

  if (!open_instance(&file_options, &d.a)) goto done;
  printf("%d. Opened instance A with an encrypted file database in %s\n", ++step, dir);
  if (!open_instance(&memory_options, &d.b)) goto done;
  say("Opened instance B with a memory database");

  if (!create_account(d.a, "Alice", jwt, &d.alice)) goto done;
  say("Created Alice's account on instance A");
  print_account("Alice", d.alice);
  if (!create_account(d.b, "Bob", jwt, &d.bob)) goto done;
  say("Created Bob's account on instance B");
  print_account("Bob", d.bob);

  if (!close_instance(&d.a)) goto done;
  say("Closed instance A");
  if (!open_instance(&file_options, &d.a)) goto done;
  kept = VoxilSdk_GetCurrentAccountInfo(d.a);
  if (kept == NULL || strcmp(kept->UserId, d.alice->UserId) != 0 ||
      strcmp(kept->DeviceId, d.alice->DeviceId) != 0) {
    fprintf(stderr, "%d. FAILED: the reopened instance A does not hold Alice's account\n", ++step);
    goto done;
  }
  say("Reopened instance A from its database: Alice's account is still there");
  print_account("Alice", kept);

  if (!close_instance(&d.a) || !close_instance(&d.b)) goto done;
  say("Closed both instances");
  ok = 1;

done:
  VoxilAccountInfo_Free(kept);
  VoxilAccountInfo_Free(d.alice);
  VoxilAccountInfo_Free(d.bob);
  memset(db_key, 0, sizeof db_key);
  if (!ok) {
    /* Best effort: the failure is already reported. */
    char* error = NULL;
    if (d.a != NULL && VoxilSdk_Close(d.a, &error) != 0) free(error);
    error = NULL;
    if (d.b != NULL && VoxilSdk_Close(d.b, &error) != 0) free(error);
  }
  return ok;
}

int main(int argc, char** argv) {
  const char* url = setting(argc, argv, 1, "VOXIL_API_URL");
  const char* app = setting(argc, argv, 2, "VOXIL_APP_ID");
  const char* jwt = setting(0, argv, 0, "VOXIL_SIGNUP_JWT");
  char dir[] = "/tmp/voxil_quickstart_XXXXXX";
  int ok;
  if (url == NULL || app == NULL) {
    fprintf(stderr,
            "usage: %s [api-url [app-id]]\n"
            "  (or set VOXIL_API_URL and VOXIL_APP_ID; ./run demo starts a local service)\n",
            argv[0]);
    return 2;
  }
  if (jwt == NULL) jwt = DEMO_SIGNUP_JWT;
  if (mkdtemp(dir) == NULL) {
    perror("mkdtemp");
    return 1;
  }
  printf("Voxil SDK quickstart against %s (application %s)\n", url, app);
  ok = run(url, app, jwt, dir);
  nftw(dir, remove_entry, 16, FTW_DEPTH | FTW_PHYS);
  if (ok) printf("%d. Removed the temporary database directory. Done.\n", ++step);
  return ok ? 0 : 1;
}
