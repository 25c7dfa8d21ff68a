/* What the C programs that keep files share: test instances with a file database, and the
 * removal of a temporary directory tree. Define _XOPEN_SOURCE 700 (for nftw) before any
 * include. */
#ifndef VOXIL_C_SDK_C_TESTS_FILE_DATABASE_H_
#define VOXIL_C_SDK_C_TESTS_FILE_DATABASE_H_

#include <ftw.h>
#include <stdio.h>
#include <sys/stat.h>

#include "service.h"
#include "voxil/voxil_sdk.h"

/* The key of the test instances' file databases (64 bytes, standard base64). */
#define TEST_DB_KEY \
  "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc4OTo7PD0+Pw=="

/* The options of a test instance talking to `url` with its database in `dir`. */
static VoxilInitializeOptions file_options(const char* dir, const char* url) {
  VoxilInitializeOptions o = test_options(url);
  o.DbPath = (char*)dir;
  o.DatabaseEncryptionKeyB64 = TEST_DB_KEY;
  return o;
}

static int remove_entry(const char* path, const struct stat* st, int flag, struct FTW* ftw) {
  (void)st;
  (void)flag;
  (void)ftw;
  return remove(path);
}

/* Removes `dir` and everything in it. */
static void remove_tree(const char* dir) { nftw(dir, remove_entry, 16, FTW_DEPTH | FTW_PHYS); }

#endif /* VOXIL_C_SDK_C_TESTS_FILE_DATABASE_H_ */
