/* Looks inside every block handed to free() while the key-storage plugins run, for the
 * passwords, keys, derived secrets, session ids, challenges and the identity that went through
 * them: each must have been wiped before its memory went back.
 *
 * Every block released while a row runs is scanned (its whole size) for the markers of the
 * row, then wiped so that a stale copy cannot be blamed on the code that reuses the memory. In
 * a plain build the program replaces free() and realloc() with its own; under AddressSanitizer,
 * whose runtime owns the allocator and releases C++ memory without calling free(), it installs
 * the runtime's free hook instead. ThreadSanitizer's realloc runs that hook before it copies
 * the block, so the wipe would empty what it copies: its harness does not run it there. Blocks that
 * libcurl releases are counted but not failed: they hold what we passed to it, in buffers we do
 * not own.
 *
 * A watch that sees nothing passes too, so before the row the program proves that it sees: a
 * marker released through free(), through realloc() and by the library's own C++ code must each
 * be found, exactly as often as it was released.
 *
 * Run by its harness (secrets_wiped_harness_test.cc), once to list the rows:
 *   secrets_wiped_test --rows
 * which prints "<row> <path refused> <requests let through> <sessions issued>" (0 or 1: whether
 * the row leads the service to hand out a new two-man-rule session), and then once per row,
 * against a key-storage stand-in prepared for it:
 *   secrets_wiped_test <row> <url> <app id> <open session> <back-end session> <challenge>
 *                      <issued session>
 * The open session belongs to the factor ("email", "alice@example.com"); the challenge was sent
 * to that factor under the back-end session; the issued session is the id the service hands out
 * next, known beforehand so that it is watched from the start of the row. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <execinfo.h>
#include <malloc.h>
#include <openssl/evp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "check.h"
#include "voxil/voxil_sdk.h"

/* ---- markers ---- */

static const char kUser[] = "user-of-the-secrets-row";
static const char kCurrentPassword[] = "current-password-marker-Q7w!";
static const char kNewPassword[] = "new-password-marker-K2x#z9";
static const char kRawStorageKey[] = "raw-storage-key-marker-5T8w<&>";
/* The form the library holds it in once it is written into a request body. */
static const char kRawStorageKeyEscaped[] = "raw-storage-key-marker-5T8w\\u003c\\u0026\\u003e";
/* 64-byte keys: the first half is the HMAC key, the second the AES key. */
static const char kRawEncryptionKey[] =
    "ENCRYPTION-KEY-HMAC-HALF-MARKER+ENCRYPTION-KEY-AES--HALF-MARKER+";
static const char kTmrKey[] = "TWO-MAN-RULE-KEY-HMAC-HALF-MARK+TWO-MAN-RULE-KEY-AES--HALF-MARK+";
/* Released by this program and by the library before the row, to show that the watch sees. */
static const char kControl[] = "control-marker-the-watch-must-see-9Zq";
static const char kIdentity[] =
    "IDENTITY-MARKER-HEAD{private signature key, private encryption key, and some "
    "more bytes so that the identity spans several cipher blocks}IDENTITY-MARKER-TAIL";

typedef struct {
  char name[48];
  unsigned char bytes[160];
  size_t len;
} needle;

#define MAX_NEEDLES 32
static needle needles[MAX_NEEDLES];
static int needle_count = 0;

static void add_needle(const char* name, const void* bytes, size_t len) {
  needle* n;
  if (needle_count == MAX_NEEDLES || len > sizeof needles[0].bytes || len == 0) abort();
  n = &needles[needle_count];
  strncpy(n->name, name, sizeof n->name - 1);
  memcpy(n->bytes, bytes, len);
  n->len = len;
  /* Visible to the scan only once complete: the plugins run threads of their own. */
  __sync_synchronize();
  ++needle_count;
}

static void add_text_needle(const char* name, const char* text) {
  add_needle(name, text, strlen(text));
}

/* ---- the look at every released block ---- */

typedef struct {
  int needle;
  size_t block_size;
  void* releaser; /* the innermost frame of a library that released the block */
} finding;

#define MAX_FINDINGS 256
static finding findings[MAX_FINDINGS];
static int finding_count = 0;
static int ignored_count = 0; /* hits in blocks libcurl released */
static volatile int scanning = 0;

static int holds(const unsigned char* block, size_t size, const needle* n) {
  const unsigned char* p = block;
  const unsigned char* end = block + size;
  while ((size_t)(end - p) >= n->len) {
    p = memchr(p, n->bytes[0], (size_t)(end - p) - n->len + 1);
    if (p == NULL) return 0;
    if (memcmp(p, n->bytes, n->len) == 0) return 1;
    ++p;
  }
  return 0;
}

static int named(const char* file, const char* part) { return strstr(file, part) != NULL; }

/* The innermost frame of the stack that belongs to a library other than this program, the C
 * and C++ runtimes and the sanitizers: the code that released the block. Written to `file`. */
static void* releaser(const char** file) {
  void* frames[64];
  int n = backtrace(frames, 64);
  int i;
  Dl_info self;
  *file = "?";
  if (dladdr((void*)needles, &self) == 0) self.dli_fname = "";
  for (i = 0; i < n; ++i) {
    Dl_info info;
    if (dladdr(frames[i], &info) == 0 || info.dli_fname == NULL) continue;
    if (strcmp(info.dli_fname, self.dli_fname) == 0 || named(info.dli_fname, "libc.so") ||
        named(info.dli_fname, "libstdc++") || named(info.dli_fname, "libgcc") ||
        named(info.dli_fname, "libasan") || named(info.dli_fname, "libubsan") ||
        named(info.dli_fname, "libtsan")) {
      continue;
    }
    *file = info.dli_fname;
    return frames[i];
  }
  return NULL;
}

static void scan(const unsigned char* block, size_t size) {
  int i;
  int count = needle_count;
  __sync_synchronize();
  for (i = 0; i < count; ++i) {
    const char* file;
    void* frame;
    if (!holds(block, size, &needles[i])) continue;
    frame = releaser(&file);
    /* What we passed to libcurl sits in its buffers, which we do not own. */
    if (named(file, "libcurl")) {
      __sync_fetch_and_add(&ignored_count, 1);
      continue;
    }
    {
      int slot = __sync_fetch_and_add(&finding_count, 1);
      if (slot < MAX_FINDINGS) {
        findings[slot].needle = i;
        findings[slot].block_size = size;
        findings[slot].releaser = frame;
      }
    }
  }
}

#if defined(VOXIL_SECRETS_WIPED_HOOKS)
/* Under AddressSanitizer the runtime owns the allocator, and C++ memory never reaches free():
 * the runtime's free hook sees every block instead, before it is released (its realloc copies
 * the block before it runs the hook). */
extern int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*,
                                                                         size_t),
                                                     void (*free_hook)(const volatile void*));
extern size_t __sanitizer_get_allocated_size(const volatile void* p);

static void on_free(const volatile void* p) {
  size_t size;
  if (p == NULL) return;
  size = __sanitizer_get_allocated_size(p);
  if (scanning) scan((const unsigned char*)p, size);
  /* As below: no stale secret may be found again in a block reused later. */
  memset((void*)p, 0, size);
}

static void on_malloc(const volatile void* p, size_t size) {
  (void)p;
  (void)size;
}

/* The runtime installs hooks only in pairs; without them the test would see nothing. */
static void watch_releases(void) {
  if (__sanitizer_install_malloc_and_free_hooks(&on_malloc, &on_free) == 0) {
    fprintf(stderr, "the sanitizer runtime refused the free hook\n");
    exit(2);
  }
}
#else
/* glibc's own allocator, under the names it keeps for callers that replace free(). */
extern void* __libc_malloc(size_t n);
extern void __libc_free(void* p);

/* Every block is wiped once scanned, whoever frees it: memory that a library released as it
 * was must not be found again, stale, in a later block of ours and blamed on the code that
 * reused it. realloc() is replaced too, for the blocks it would release inside the C library. */
static void release(void* p) {
  size_t size;
  if (p == NULL) return;
  size = malloc_usable_size(p);
  if (scanning) scan((const unsigned char*)p, size);
  memset(p, 0, size);
  __libc_free(p);
}

void free(void* p) { release(p); }

void* realloc(void* p, size_t n) {
  void* grown;
  size_t old;
  if (p == NULL) return __libc_malloc(n);
  if (n == 0) {
    release(p);
    return NULL;
  }
  grown = __libc_malloc(n);
  if (grown == NULL) return NULL;
  old = malloc_usable_size(p);
  memcpy(grown, p, old < n ? old : n);
  release(p);
  return grown;
}

static void watch_releases(void) {}
#endif

/* Wipes what this program was handed before it goes back: the caller's part of the contract. */
static void wipe_and_free(void* p, size_t n) {
  volatile unsigned char* v = (volatile unsigned char*)p;
  size_t i;
  for (i = 0; i < n; ++i) v[i] = 0;
  free(p);
}

/* ---- helpers ---- */

static const char* url;
static const char* app_id;
static const char* open_session;
static const char* backend_session;
static const char* challenge;
static const char* issued_session;

static char untouched_text[] = "untouched";

static void expect_rc(const char* what, int rc, char* error, int want_rc) {
  if (rc != want_rc) {
    fprintf(stderr, "%s returned %d, want %d: %s\n", what, rc, want_rc,
            error == NULL || error == untouched_text ? "(no error)" : error);
    CHECK(rc == want_rc);
  }
  if (error != untouched_text && error != NULL) free(error);
}

/* The storage secret a password yields for kUser: scrypt over the password (ASCII, so its own
 * NFKC form) with "vexor-qimb-cipher|<app id>|<user>", in lowercase hexadecimal. */
static void add_secret_needle(const char* name, const char* password) {
  static const char hex[] = "0123456789abcdef";
  char salt[256];
  unsigned char out[64];
  char text[129];
  int i;
  snprintf(salt, sizeof salt, "vexor-qimb-cipher|%s|%s", app_id, kUser);
  if (EVP_PBE_scrypt(password, strlen(password), (const unsigned char*)salt, strlen(salt), 16384, 8,
                     1, 64 * 1024 * 1024, out, sizeof out) != 1) {
    abort();
  }
  for (i = 0; i < 64; ++i) {
    text[2 * i] = hex[out[i] >> 4];
    text[2 * i + 1] = hex[out[i] & 15];
  }
  text[128] = '\0';
  add_text_needle(name, text);
}

static VoxilQuvoPasswordPlugin* password_plugin(void) {
  VoxilQuvoPasswordPlugin* plugin = NULL;
  char* error = untouched_text;
  expect_rc("VoxilQuvoPasswordPlugin_Initialize",
            VoxilQuvoPasswordPlugin_Initialize(url, app_id, &plugin, &error), error, 0);
  return plugin;
}

static VoxilQuvoTMRPlugin* tmr_plugin(void) {
  VoxilQuvoTMRPlugin* plugin = NULL;
  char* error = untouched_text;
  expect_rc("VoxilQuvoTMRPlugin_Initialize",
            VoxilQuvoTMRPlugin_Initialize(url, app_id, &plugin, &error), error, 0);
  return plugin;
}

static void save_with_password(VoxilQuvoPasswordPlugin* plugin, const char* password) {
  char* error = untouched_text;
  int rc = VoxilQuvoPasswordPlugin_SaveIdentityFromPassword(
      plugin, kUser, password, (const unsigned char*)kIdentity, (int)strlen(kIdentity), &error);
  expect_rc("SaveIdentityFromPassword", rc, error, 0);
}

static void retrieve_with_password(VoxilQuvoPasswordPlugin* plugin, const char* password) {
  char* error = untouched_text;
  unsigned char* identity = NULL;
  int len = -1;
  int rc = VoxilQuvoPasswordPlugin_RetrieveIdentityFromPassword(plugin, kUser, password, &identity,
                                                                &len, &error);
  expect_rc("RetrieveIdentityFromPassword", rc, error, 0);
  if (rc != 0) return;
  CHECK(len == (int)strlen(kIdentity) && memcmp(identity, kIdentity, strlen(kIdentity)) == 0);
  wipe_and_free(identity, (size_t)len);
}

static void save_with_raw_keys(VoxilQuvoPasswordPlugin* plugin) {
  char* error = untouched_text;
  int rc = VoxilQuvoPasswordPlugin_SaveIdentityFromRawKeys(
      plugin, kUser, kRawStorageKey, (const unsigned char*)kRawEncryptionKey, 64,
      (const unsigned char*)kIdentity, (int)strlen(kIdentity), &error);
  expect_rc("SaveIdentityFromRawKeys", rc, error, 0);
}

static void change_password(VoxilQuvoPasswordPlugin* plugin, int want_rc) {
  char* error = untouched_text;
  int rc = VoxilQuvoPasswordPlugin_ChangeIdentityPassword(plugin, kUser, kCurrentPassword,
                                                          kNewPassword, &error);
  expect_rc("ChangeIdentityPassword", rc, error, want_rc);
}

static void tmr_save(VoxilQuvoTMRPlugin* plugin, const char* session, const char* answer,
                     int want_rc) {
  char* error = untouched_text;
  int rc = VoxilQuvoTMRPlugin_SaveIdentity(
      plugin, session, "email", "alice@example.com", answer, (const unsigned char*)kTmrKey, 64,
      (const unsigned char*)kIdentity, (int)strlen(kIdentity), &error);
  expect_rc("VoxilQuvoTMRPlugin_SaveIdentity", rc, error, want_rc);
}

/* Retrieves under `session` with `answer` (empty: the session is carried on); on success the
 * session handed back must be the one the service issued in the row. */
static void tmr_retrieve(VoxilQuvoTMRPlugin* plugin, const char* session, const char* answer,
                         int want_rc) {
  VoxilQuvoTMRPluginRetrieveIdentityResponse* response = NULL;
  char* error = untouched_text;
  int rc =
      VoxilQuvoTMRPlugin_RetrieveIdentity(plugin, session, "email", "alice@example.com", answer,
                                          (const unsigned char*)kTmrKey, 64, &response, &error);
  expect_rc("VoxilQuvoTMRPlugin_RetrieveIdentity", rc, error, want_rc);
  if (rc != 0) return;
  CHECK(response->IdentityLen == (int)strlen(kIdentity));
  /* The record's release must wipe the session id it hands over, as it does the identity. */
  CHECK_STREQ(response->AuthenticatedSessionId, issued_session);
  VoxilQuvoTMRPluginRetrieveIdentityResponse_Free(response);
}

/* ---- the rows ---- */

static void row_password_save(void) {
  VoxilQuvoPasswordPlugin* plugin = password_plugin();
  save_with_password(plugin, kCurrentPassword);
  VoxilQuvoPasswordPlugin_Free(plugin);
}

static void row_password_retrieve(void) {
  VoxilQuvoPasswordPlugin* plugin = password_plugin();
  save_with_password(plugin, kCurrentPassword);
  retrieve_with_password(plugin, kCurrentPassword);
  VoxilQuvoPasswordPlugin_Free(plugin);
}

static void row_raw_keys_save(void) {
  VoxilQuvoPasswordPlugin* plugin = password_plugin();
  save_with_raw_keys(plugin);
  VoxilQuvoPasswordPlugin_Free(plugin);
}

static void row_raw_keys_retrieve(void) {
  VoxilQuvoPasswordPlugin* plugin = password_plugin();
  char* error = untouched_text;
  unsigned char* identity = NULL;
  int len = -1;
  int rc;
  save_with_raw_keys(plugin);
  rc = VoxilQuvoPasswordPlugin_RetrieveIdentityFromRawKeys(plugin, kUser, kRawStorageKey,
                                                           (const unsigned char*)kRawEncryptionKey,
                                                           64, &identity, &len, &error);
  expect_rc("RetrieveIdentityFromRawKeys", rc, error, 0);
  if (rc == 0) {
    CHECK(len == (int)strlen(kIdentity));
    wipe_and_free(identity, (size_t)len);
  }
  VoxilQuvoPasswordPlugin_Free(plugin);
}

static void row_password_change(void) {
  VoxilQuvoPasswordPlugin* plugin = password_plugin();
  save_with_password(plugin, kCurrentPassword);
  change_password(plugin, 0);
  retrieve_with_password(plugin, kNewPassword);
  VoxilQuvoPasswordPlugin_Free(plugin);
}

/* The stand-in refuses the push after the first one: the save under the new password. */
static void row_password_change_new_save_refused(void) {
  VoxilQuvoPasswordPlugin* plugin = password_plugin();
  save_with_password(plugin, kCurrentPassword);
  change_password(plugin, -1);
  VoxilQuvoPasswordPlugin_Free(plugin);
}

/* The stand-in refuses the final push: the empty identity under the current password. */
static void row_password_change_final_push_refused(void) {
  VoxilQuvoPasswordPlugin* plugin = password_plugin();
  save_with_password(plugin, kCurrentPassword);
  change_password(plugin, -1);
  VoxilQuvoPasswordPlugin_Free(plugin);
}

static void row_tmr_save_in_session(void) {
  VoxilQuvoTMRPlugin* plugin = tmr_plugin();
  tmr_save(plugin, open_session, "", 0);
  VoxilQuvoTMRPlugin_Free(plugin);
}

/* The challenge opens the issued session, under which the identity is pushed. */
static void row_tmr_save_with_challenge(void) {
  VoxilQuvoTMRPlugin* plugin = tmr_plugin();
  tmr_save(plugin, backend_session, challenge, 0);
  VoxilQuvoTMRPlugin_Free(plugin);
}

/* The stand-in refuses the push under the issued session. */
static void row_tmr_save_with_challenge_push_refused(void) {
  VoxilQuvoTMRPlugin* plugin = tmr_plugin();
  tmr_save(plugin, backend_session, challenge, -1);
  VoxilQuvoTMRPlugin_Free(plugin);
}

static void row_tmr_retrieve(void) {
  VoxilQuvoTMRPlugin* plugin = tmr_plugin();
  tmr_save(plugin, open_session, "", 0);
  tmr_retrieve(plugin, backend_session, challenge, 0);
  VoxilQuvoTMRPlugin_Free(plugin);
}

/* No challenge: the service retires the open session and issues the next one. */
static void row_tmr_retrieve_in_session(void) {
  VoxilQuvoTMRPlugin* plugin = tmr_plugin();
  tmr_save(plugin, open_session, "", 0);
  tmr_retrieve(plugin, open_session, "", 0);
  VoxilQuvoTMRPlugin_Free(plugin);
}

/* The stand-in refuses the search under the issued session. */
static void row_tmr_retrieve_search_refused(void) {
  VoxilQuvoTMRPlugin* plugin = tmr_plugin();
  tmr_save(plugin, open_session, "", 0);
  tmr_retrieve(plugin, backend_session, challenge, -1);
  VoxilQuvoTMRPlugin_Free(plugin);
}

typedef struct {
  const char* name;
  void (*run)(void);
  const char* refused_path; /* "-": no refusal */
  int let_through;          /* requests to that path answered before the refused one */
  int issues_session;       /* whether the service hands out a session during the row */
} row;

static const row rows[] = {
    {"password_save", row_password_save, "-", 0, 0},
    {"password_retrieve", row_password_retrieve, "-", 0, 0},
    {"raw_keys_save", row_raw_keys_save, "-", 0, 0},
    {"raw_keys_retrieve", row_raw_keys_retrieve, "-", 0, 0},
    {"password_change", row_password_change, "-", 0, 0},
    {"password_change_new_save_refused", row_password_change_new_save_refused, "/push/", 1, 0},
    {"password_change_final_push_refused", row_password_change_final_push_refused, "/push/", 2, 0},
    {"tmr_save_in_session", row_tmr_save_in_session, "-", 0, 0},
    {"tmr_save_with_challenge", row_tmr_save_with_challenge, "-", 0, 1},
    {"tmr_save_with_challenge_push_refused", row_tmr_save_with_challenge_push_refused,
     "/tmr/front/push/", 0, 1},
    {"tmr_retrieve", row_tmr_retrieve, "-", 0, 1},
    {"tmr_retrieve_in_session", row_tmr_retrieve_in_session, "-", 0, 1},
    {"tmr_retrieve_search_refused", row_tmr_retrieve_search_refused, "/tmr/front/search/", 0, 1},
};

/* ---- the proof that the watch sees ---- */

/* Called through pointers the compiler cannot see through: it may otherwise drop a block that
 * is filled and freed unread, with its malloc and its free. */
static void* (*volatile allocate)(size_t) = malloc;
static void* (*volatile reallocate)(void*, size_t) = realloc;
static void (*volatile release_block)(void*) = free;

/* Exactly `want` findings, all of the control marker, released in `library` when given; then
 * forgets them, so that the row starts with none. */
static void expect_control_findings(const char* how, int control, int want, const char* library) {
  int f;
  int got = finding_count;
  if (got != want) {
    fprintf(stderr, "the watch is blind: a marker released %s was found %d times, want %d\n", how,
            got, want);
    CHECK(got == want);
  }
  for (f = 0; f < got && f < MAX_FINDINGS; ++f) {
    CHECK(findings[f].needle == control);
    if (library != NULL) {
      Dl_info info;
      int in_library = findings[f].releaser != NULL && dladdr(findings[f].releaser, &info) != 0 &&
                       info.dli_fname != NULL && named(info.dli_fname, library);
      if (!in_library) fprintf(stderr, "the marker released %s was not seen there\n", how);
      CHECK(in_library);
    }
  }
  finding_count = 0;
}

static void prove_the_watch_sees(int control) {
  size_t n = sizeof kControl;
  char* block;
  char* grown;
  VoxilStringArray* array;

  block = (char*)allocate(n);
  if (block == NULL) abort();
  memcpy(block, kControl, n);
  release_block(block);
  expect_control_findings("through free()", control, 1, NULL);

  /* The old block goes back inside realloc; the new one is wiped before it does. */
  block = (char*)allocate(n);
  if (block == NULL) abort();
  memcpy(block, kControl, n);
  grown = (char*)reallocate(block, 64 * 1024);
  if (grown == NULL) abort();
  memset(grown, 0, n);
  release_block(grown);
  expect_control_findings("through realloc()", control, 1, NULL);

  /* C++ memory of the library: the array's copy of the text goes with the array. */
  array = VoxilStringArray_New();
  VoxilStringArray_Add(array, kControl);
  VoxilStringArray_Free(array);
  expect_control_findings("by the library", control, 1, "libvoxilsdk");
}

int main(int argc, char** argv) {
  const row* r = NULL;
  size_t i;
  int f;
  int control;
  if (argc == 2 && strcmp(argv[1], "--rows") == 0) {
    for (i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
      printf("%s %s %d %d\n", rows[i].name, rows[i].refused_path, rows[i].let_through,
             rows[i].issues_session);
    }
    return 0;
  }
  if (argc != 8) {
    fprintf(stderr,
            "usage: %s --rows | <row> <url> <app id> <open session> <back-end session> "
            "<challenge> <issued session>\n",
            argv[0]);
    return 2;
  }
  for (i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
    if (strcmp(rows[i].name, argv[1]) == 0) r = &rows[i];
  }
  if (r == NULL) {
    fprintf(stderr, "no row %s\n", argv[1]);
    return 2;
  }
  url = argv[2];
  app_id = argv[3];
  open_session = argv[4];
  backend_session = argv[5];
  challenge = argv[6];
  issued_session = argv[7];

  add_text_needle("current password", kCurrentPassword);
  add_text_needle("new password", kNewPassword);
  add_text_needle("raw storage key", kRawStorageKey);
  add_text_needle("raw storage key, JSON-escaped", kRawStorageKeyEscaped);
  add_needle("raw encryption key, first half", kRawEncryptionKey, 32);
  add_needle("raw encryption key, second half", kRawEncryptionKey + 32, 32);
  add_needle("two-man-rule key, first half", kTmrKey, 32);
  add_needle("two-man-rule key, second half", kTmrKey + 32, 32);
  add_needle("identity head", kIdentity, 32);
  add_needle("identity tail", kIdentity + strlen(kIdentity) - 32, 32);
  add_secret_needle("storage secret of the current password", kCurrentPassword);
  add_secret_needle("storage secret of the new password", kNewPassword);
  add_text_needle("session id given", open_session);
  add_text_needle("back-end session id given", backend_session);
  add_text_needle("challenge", challenge);
  add_text_needle("session id issued in the row", issued_session);
  control = needle_count;
  add_text_needle("control marker", kControl);

  {
    /* The unwinder loads what it needs on its first use, not in the middle of a release. */
    void* frames[4];
    (void)backtrace(frames, 4);
  }
  watch_releases();
  scanning = 1;
  prove_the_watch_sees(control);
  r->run();
  scanning = 0;

  for (f = 0; f < finding_count && f < MAX_FINDINGS; ++f) {
    Dl_info info;
    const char* where = "?";
    const char* function = "?";
    unsigned long offset = 0;
    if (findings[f].releaser != NULL && dladdr(findings[f].releaser, &info) != 0) {
      if (info.dli_fname != NULL) where = info.dli_fname;
      if (info.dli_sname != NULL) function = info.dli_sname;
      offset = (unsigned long)((char*)findings[f].releaser - (char*)info.dli_fbase);
    }
    fprintf(stderr, "%s: %s found in a released block of %zu bytes (released in %s, %s, +0x%lx)\n",
            r->name, needles[findings[f].needle].name, findings[f].block_size, where, function,
            offset);
  }
  if (ignored_count > 0) {
    printf("%s: %d released blocks of libcurl held a secret passed to it\n", r->name,
           ignored_count);
  }
  CHECK(finding_count == 0);
  return CHECK_RESULT();
}
