/* An instance's life through the shared library: options conversion, failures reported as
 * texts with the out-parameters left alone, and close. */
#define _XOPEN_SOURCE 700
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "check.h"
#include "voxil/voxil_sdk.h"

/* The lowercase form of the application id; option_faults_in_order passes the same text in
   uppercase and expects "the AppId is invalid". */
#define APP_ID "6f9619ff-8b86-4d01-b42d-00cf4fc964ff"
/* 64 bytes 0x00..0x3f, base64 with and without its padding. */
#define KEY_PADDED \
  "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc4OTo7PD0+Pw=="
/* The same key as KEY_PADDED with the trailing padding dropped; file_database_needs_a_valid_key
   opens a file database with each form, so the decoder must accept both. */
#define KEY_UNPADDED \
  "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc4OTo7PD0+Pw"
/* 63 and 65 bytes. */
#define KEY_63 \
  "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc4OTo7PD0+"
/* KEY_63 and KEY_65 decode to one byte too few and one too many; each is refused with "can't
   decode SymKey, invalid length". */
#define KEY_65 \
  "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc4OTo7PD0+P0A="

/* mkdtemp rewrites the trailing XXXXXX in place, so the template must be a writable array;
   base_dir then points into this same array. */
static char dir_template[] = "/tmp/voxil_c_lifecycle_XXXXXX";
static const char* base_dir;
/* A marker address that is never dereferenced; expect_failure compares the out-pointer against it
   to show a refused Initialize left `result` unwritten. */
static VoxilSdk* const kUntouched = (VoxilSdk*)0x1;
/* open_close points `error` at this array and checks it is still there after a successful
   Initialize and Close, so success never writes the error out-parameter. */
static char untouched_text[] = "untouched";

/* The memset leaves DbPath and DatabaseEncryptionKeyB64 NULL and every other field zero; callers
   change only the fields a test is about. */
static VoxilInitializeOptions memory_options(void) {
  VoxilInitializeOptions o;
  memset(&o, 0, sizeof o);
  o.ApiURL = "http://127.0.0.1:1/";
  o.AppId = APP_ID;
  o.KeySize = 1024;
  o.LogLevel = 7;
  return o;
}

static void path_of(char* out, size_t n, const char* name) {
  size_t used = strlen(base_dir);
  /* Needs room for base_dir, the '/', the name and the terminating NUL; a path that would not fit
     aborts the run. */
  if (used + 1 + strlen(name) + 1 > n) abort();
  strcpy(out, base_dir);
  out[used] = '/';
  strcpy(out + used + 1, name);
}

/* Expects a failure with `want`, `result` and no other out-parameter written. */
static void expect_failure(const VoxilInitializeOptions* o, const char* want) {
  VoxilSdk* result = kUntouched;
  char* error = NULL;
  CHECK(VoxilSdk_Initialize(o, &result, &error) == -1);
  CHECK(result == kUntouched);
  CHECK_STREQ(error, want);
  free(error);
}

static void open_close(const VoxilInitializeOptions* o) {
  VoxilSdk* sdk = NULL;
  char* error = untouched_text;
  CHECK(VoxilSdk_Initialize(o, &sdk, &error) == 0);
  CHECK(error == untouched_text);
  CHECK(sdk != NULL);
  if (sdk == NULL) return;
  CHECK(VoxilSdk_Close(sdk, &error) == 0);
  CHECK(error == untouched_text);
}

/* Without a DbPath, whether NULL or empty, the key is not decoded, so a non-base64 key still
   opens. Nonzero LogNoColor and EncryptionSessionCacheTTL values are also accepted. */
static void memory_database_ignores_the_key(void) {
  VoxilInitializeOptions o = memory_options();
  o.DatabaseEncryptionKeyB64 = "not base64 at all!";
  open_close(&o);
  o.DbPath = "";
  open_close(&o);
  o.LogNoColor = 2;
  o.EncryptionSessionCacheTTL = 1500;
  open_close(&o);
}

static void file_database_needs_a_valid_key(void) {
  char path[512];
  path_of(path, sizeof path, "db");
  VoxilInitializeOptions o = memory_options();
  o.DbPath = path;
  expect_failure(&o,
                 "Using a file database requires encryption key : if you pass DbPath you must "
                 "also pass DatabaseEncryptionKeyB64 - C");
  o.DatabaseEncryptionKeyB64 = "";
  expect_failure(&o,
                 "Using a file database requires encryption key : if you pass DbPath you must "
                 "also pass DatabaseEncryptionKeyB64 - C");
  o.DatabaseEncryptionKeyB64 = KEY_63;
  expect_failure(&o, "can't decode SymKey, invalid length");
  o.DatabaseEncryptionKeyB64 = KEY_65;
  expect_failure(&o, "can't decode SymKey, invalid length");
  /* Nothing was created by the refused calls. */
  CHECK(access(path, F_OK) != 0);
  o.DatabaseEncryptionKeyB64 = KEY_PADDED;
  open_close(&o);
  o.DatabaseEncryptionKeyB64 = KEY_UNPADDED;
  open_close(&o);
}

/* AppId and KeySize are both bad at first, yet the AppId error comes first, so AppId is checked
   before KeySize. Once the AppId is valid, KeySize 3072 is refused and 0 is accepted. */
static void option_faults_in_order(void) {
  VoxilInitializeOptions o = memory_options();
  o.AppId = "6F9619FF-8B86-4D01-B42D-00CF4FC964FF";
  o.KeySize = 3072;
  expect_failure(&o, "the AppId is invalid");
  o.AppId = NULL;
  expect_failure(&o, "the AppId is invalid");
  o.AppId = APP_ID;
  expect_failure(&o, "the KeySize is invalid");
  o.KeySize = 0;
  open_close(&o);
}

static void one_directory_one_instance(void) {
  char path[512];
  path_of(path, sizeof path, "shared/nested");
  VoxilInitializeOptions o = memory_options();
  o.DbPath = path;
  o.DatabaseEncryptionKeyB64 = KEY_PADDED;
  VoxilSdk* first = NULL;
  char* error = NULL;
  CHECK(VoxilSdk_Initialize(&o, &first, &error) == 0);
  /* While `first` is open, a second Initialize on the same DbPath fails. After `first` is closed,
     open_close succeeds on that path. */
  expect_failure(&o, "another instance of the Voxil SDK is already using this database");
  CHECK(VoxilSdk_Close(first, &error) == 0);
  open_close(&o);
}

static int remove_entry(const char* path, const struct stat* st, int flag, struct FTW* ftw) {
  (void)st;
  (void)flag;
  (void)ftw;
  return remove(path);
}

int main(void) {
  base_dir = mkdtemp(dir_template);
  if (base_dir == NULL) return 2;
  RUN(memory_database_ignores_the_key);
  RUN(file_database_needs_a_valid_key);
  RUN(option_faults_in_order);
  RUN(one_directory_one_instance);
  /* FTW_DEPTH visits a directory's entries before the directory itself, so remove() meets each
     directory already empty. FTW_PHYS does not follow symlinks. A failure here is ignored and does
     not change the result. */
  nftw(base_dir, remove_entry, 16, FTW_DEPTH | FTW_PHYS);
  return CHECK_RESULT();
}
