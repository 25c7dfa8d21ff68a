/* The two key-storage plugins through the shared library, against a running key-storage
 * stand-in. Run by its harness (plugins_harness_test.cc), which starts the service, prepares
 * the two-man-rule sessions and challenges, and passes them as arguments:
 *
 *   plugins_test <url> <app id> <open session> <save session> <save challenge>
 *                <retrieve session> <retrieve challenge> <empty-identity session>
 *
 * The open session belongs to the factor ("email", "alice@example.com"); the two challenges
 * were sent to that factor under the two sessions named before them; the empty-identity
 * session belongs to ("email", "empty@example.com"), whose stored identity is empty. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "check.h"
#include "voxil/voxil_sdk.h"

/* Expected when no identity matches: a wrong password, an unknown user, a wrong current password
   in a change, or a user whose saved identity was empty. */
#define NOT_FOUND "quvo password cannot find identity with this id/password combination"
/* Returned for any raw or two-man-rule key whose length is not 64 (63, 65 and 0 are tried), both
   at save and at retrieve. */
#define BAD_KEY_LENGTH "can't decode SymKey, invalid length"

static const char* url;
static const char* app_id;
static const char* open_session;
static const char* save_session;
static const char* save_challenge;
static const char* retrieve_session;
static const char* retrieve_challenge;
static const char* empty_identity_session;

/* main sets key[i] = i for all 65 bytes. Calls pass `key` with lengths 64, 63, 65 or 0, or `key +
   1` with 64. The extra byte keeps key + 1 readable for 64 bytes and gives a second, different
   key. */
static unsigned char key[65]; /* 0x00..0x40: the first 64 bytes are the key */
/* Holds a 0x00 byte and bytes above 0x7f, so results are compared by length and memcmp, never as C
   strings. */
static const unsigned char identity[] = {'i', 'd', 0x00, 0xff, 0x80, 'x'};
static const unsigned char other_identity[] = {'o', 't', 'h', 'e', 'r'};
static char untouched_text[] = "untouched";
/* Like untouched_text, a marker buffer: a byte out-pointer still equal to it after a call was not
   written. It also serves as a non-NULL pointer for zero-length identities. */
static unsigned char untouched_bytes[1];
/* A marker address that is never dereferenced. After a failed two-man-rule retrieval, `record`
   must still equal it. */
static VoxilQuvoTMRPluginRetrieveIdentityResponse* const kUntouchedRecord =
    (VoxilQuvoTMRPluginRetrieveIdentityResponse*)0x1;

static VoxilQuvoPasswordPlugin* new_password_plugin(const char* service, const char* app) {
  VoxilQuvoPasswordPlugin* plugin = NULL;
  char* error = untouched_text;
  /* Success must leave `error` pointing at untouched_text, not NULL, so a write on success would
     be caught. */
  CHECK(VoxilQuvoPasswordPlugin_Initialize(service, app, &plugin, &error) == 0);
  CHECK(error == untouched_text);
  CHECK(plugin != NULL);
  return plugin;
}

static VoxilQuvoTMRPlugin* new_tmr_plugin(const char* service, const char* app) {
  VoxilQuvoTMRPlugin* plugin = NULL;
  char* error = untouched_text;
  CHECK(VoxilQuvoTMRPlugin_Initialize(service, app, &plugin, &error) == 0);
  CHECK(error == untouched_text);
  CHECK(plugin != NULL);
  return plugin;
}

/* A call's result, taken after the call: 0 with errorMsg untouched, or -1 with `want` (any
 * text when NULL), which is freed. */
static void expect_ok(int rc, char** errorp) {
  /* Reads the error only after the call has run. If the call failed and wrote a text, the text is
     printed and freed so the test does not leak. */
  char* error = *errorp;
  CHECK(rc == 0);
  CHECK(error == untouched_text);
  if (rc != 0 && error != untouched_text) {
    fprintf(stderr, "  error: %s\n", error == NULL ? "(null)" : error);
    free(error);
  }
}

static void expect_error(int rc, char** errorp, const char* want) {
  char* error = *errorp;
  CHECK(rc == -1);
  /* A failure must replace the marker with a non-NULL text. When `want` is NULL, any non-empty
     text is accepted; otherwise the whole text must match. Only a text the callee wrote is freed. */
  CHECK(error != untouched_text && error != NULL);
  if (error == untouched_text || error == NULL) return;
  if (want != NULL) {
    CHECK_STREQ(error, want);
  } else {
    CHECK(error[0] != '\0');
  }
  free(error);
}

/* Retrieves by password and expects `want` (NULL: a failure with `error_want`), the
 * out-parameters written only on success. */
static void expect_password_retrieval(VoxilQuvoPasswordPlugin* plugin, const char* user,
                                      const char* password, const unsigned char* want, int want_len,
                                      const char* error_want) {
  unsigned char* got = untouched_bytes;
  /* -7 is a length no call would return, so got_len still being -7 shows a failed call did not
     touch it. */
  int got_len = -7;
  char* error = untouched_text;
  int rc = VoxilQuvoPasswordPlugin_RetrieveIdentityFromPassword(plugin, user, password, &got,
                                                                &got_len, &error);
  if (want == NULL) {
    expect_error(rc, &error, error_want);
    CHECK(got == untouched_bytes);
    CHECK(got_len == -7);
    return;
  }
  expect_ok(rc, &error);
  CHECK(got != untouched_bytes && got != NULL);
  CHECK(got_len == want_len);
  if (got != untouched_bytes && got != NULL) {
    /* Comparing with memcmp only after the length check keeps it from reading past either buffer. */
    CHECK(got_len == want_len && memcmp(got, want, (size_t)want_len) == 0);
    free(got);
  }
}

static void password_save_and_retrieve(void) {
  VoxilQuvoPasswordPlugin* plugin = new_password_plugin(url, app_id);
  char* error = untouched_text;
  /* The password holds the two UTF-8 bytes of a precomposed "ä" and a space. The next retrievals
     must accept the decomposed form as equal. */
  expect_ok(VoxilQuvoPasswordPlugin_SaveIdentityFromPassword(plugin, "alice", "p\xc3\xa4ss word",
                                                             identity, sizeof identity, &error),
            &error);
  expect_password_retrieval(plugin, "alice", "p\xc3\xa4ss word", identity, sizeof identity, NULL);
  /* The same password with a combining diaeresis has the same NFKC form. */
  expect_password_retrieval(plugin, "alice", "pa\xcc\x88ss word", identity, sizeof identity, NULL);
  /* A wrong password and an unknown user give the same text, so a failure does not reveal which of
     the two was wrong. */
  expect_password_retrieval(plugin, "alice", "wrong", NULL, 0, NOT_FOUND);
  expect_password_retrieval(plugin, "bob", "p\xc3\xa4ss word", NULL, 0, NOT_FOUND);

  error = untouched_text;
  /* A NULL password is refused with a text naming the operation: "at save" here, "at retrieve" in
     the next call. */
  expect_error(VoxilQuvoPasswordPlugin_SaveIdentityFromPassword(plugin, "alice", NULL, identity,
                                                                sizeof identity, &error),
               &error, "user password was not provided at save");
  expect_password_retrieval(plugin, "alice", NULL, NULL, 0,
                            "user password was not provided at retrieve");
  VoxilQuvoPasswordPlugin_Free(plugin);
}

static void password_empty_identity(void) {
  VoxilQuvoPasswordPlugin* plugin = new_password_plugin(url, app_id);
  char* error = untouched_text;
  /* identityLen 0: the pointer is not read. */
  expect_ok(VoxilQuvoPasswordPlugin_SaveIdentityFromPassword(plugin, "carol", "secret",
                                                             untouched_bytes, 0, &error),
            &error);
  /* Saving zero bytes succeeds, but retrieving that user then gives NOT_FOUND instead of an empty
     result. */
  expect_password_retrieval(plugin, "carol", "secret", NULL, 0, NOT_FOUND);
  VoxilQuvoPasswordPlugin_Free(plugin);
}

static void password_change(void) {
  VoxilQuvoPasswordPlugin* plugin = new_password_plugin(url, app_id);
  char* error = untouched_text;
  expect_ok(VoxilQuvoPasswordPlugin_SaveIdentityFromPassword(plugin, "dave", "old password",
                                                             identity, sizeof identity, &error),
            &error);
  error = untouched_text;
  /* After a successful change, only the new password retrieves the identity; the old one gives
     NOT_FOUND. */
  expect_ok(VoxilQuvoPasswordPlugin_ChangeIdentityPassword(plugin, "dave", "old password",
                                                           "new password", &error),
            &error);
  expect_password_retrieval(plugin, "dave", "old password", NULL, 0, NOT_FOUND);
  expect_password_retrieval(plugin, "dave", "new password", identity, sizeof identity, NULL);

  {
    /* Refusals are checked in this order: a NULL current password, an empty new password, a new
       password equal to the current one, then a wrong current password. Each text must match
       verbatim. */
    static const struct {
      const char* current;
      const char* next;
      const char* want;
    } cases[] = {
        {NULL, "x", "user current password was not provided"},
        {"x", "", "user new password was not provided"},
        {"new password", "new password", "new password cannot be the same as the current password"},
        {"wrong", "newer", NOT_FOUND},
    };
    size_t i;
    for (i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
      error = untouched_text;
      expect_error(VoxilQuvoPasswordPlugin_ChangeIdentityPassword(plugin, "dave", cases[i].current,
                                                                  cases[i].next, &error),
                   &error, cases[i].want);
    }
  }
  /* Nothing of the failed changes reached the backup. */
  expect_password_retrieval(plugin, "dave", "new password", identity, sizeof identity, NULL);
  VoxilQuvoPasswordPlugin_Free(plugin);
}

static void raw_keys(void) {
  VoxilQuvoPasswordPlugin* plugin = new_password_plugin(url, app_id);
  char* error = untouched_text;
  unsigned char* got = untouched_bytes;
  int got_len = -7;
  expect_ok(
      VoxilQuvoPasswordPlugin_SaveIdentityFromRawKeys(
          plugin, "alice", "storage-key-1", key, 64, other_identity, sizeof other_identity, &error),
      &error);
  error = untouched_text;
  expect_ok(VoxilQuvoPasswordPlugin_RetrieveIdentityFromRawKeys(plugin, "alice", "storage-key-1",
                                                                key, 64, &got, &got_len, &error),
            &error);
  /* In raw-key mode the stored identity is other_identity, so this result can be told apart from
     anything saved under a password. */
  CHECK(got_len == (int)sizeof other_identity);
  if (got != untouched_bytes && got_len == (int)sizeof other_identity) {
    CHECK(memcmp(got, other_identity, sizeof other_identity) == 0);
    free(got);
  }

  {
    /* The first three cases vary only the key length; the last two pass a malformed or NULL
       storage key with a valid 64-byte key. Save and retrieve must give the same text, and a
       failed retrieve writes neither `got` nor `got_len`. */
    static const struct {
      const char* storage_key;
      int key_len;
      const char* want;
    } cases[] = {
        {"storage-key-1", 63, BAD_KEY_LENGTH},      {"storage-key-1", 65, BAD_KEY_LENGTH},
        {"storage-key-1", 0, BAD_KEY_LENGTH},       {"---", 64, "invalid rawStorageKey format"},
        {NULL, 64, "invalid rawStorageKey format"},
    };
    size_t i;
    for (i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
      error = untouched_text;
      expect_error(VoxilQuvoPasswordPlugin_SaveIdentityFromRawKeys(
                       plugin, "alice", cases[i].storage_key, key, cases[i].key_len, identity,
                       sizeof identity, &error),
                   &error, cases[i].want);
      got = untouched_bytes;
      got_len = -7;
      error = untouched_text;
      expect_error(
          VoxilQuvoPasswordPlugin_RetrieveIdentityFromRawKeys(
              plugin, "alice", cases[i].storage_key, key, cases[i].key_len, &got, &got_len, &error),
          &error, cases[i].want);
      CHECK(got == untouched_bytes && got_len == -7);
    }
  }
  /* An unknown storage key: the service's 404 comes back as it is in this mode. */
  got = untouched_bytes;
  error = untouched_text;
  {
    /* With a valid key but a storage key never saved, the error contains "404". It differs from
       the NOT_FOUND text that password lookups give. */
    int rc = VoxilQuvoPasswordPlugin_RetrieveIdentityFromRawKeys(plugin, "alice", "storage-key-2",
                                                                 key, 64, &got, &got_len, &error);
    CHECK(rc == -1);
    CHECK(error != untouched_text && error != NULL && strstr(error, "404") != NULL);
    CHECK(error == untouched_text || error == NULL || strcmp(error, NOT_FOUND) != 0);
    /* The free is guarded because `error` may still point at the static untouched_text array. */
    if (error != untouched_text) free(error);
    CHECK(got == untouched_bytes);
  }
  VoxilQuvoPasswordPlugin_Free(plugin);
}

/* Plugins made with NULL texts still come into being; their requests fail cleanly. */
static void null_url(void) {
  /* NULL service and app texts still yield plugins, since the helpers check for success. Each
     request then fails with some non-empty text and leaves its out-parameters as they were. */
  VoxilQuvoPasswordPlugin* password = new_password_plugin(NULL, NULL);
  VoxilQuvoTMRPlugin* tmr = new_tmr_plugin(NULL, NULL);
  unsigned char* got = untouched_bytes;
  int got_len = -7;
  VoxilQuvoTMRPluginRetrieveIdentityResponse* record = kUntouchedRecord;
  char* error = untouched_text;
  expect_error(VoxilQuvoPasswordPlugin_SaveIdentityFromPassword(password, "alice", "pw", identity,
                                                                sizeof identity, &error),
               &error, NULL);
  error = untouched_text;
  expect_error(VoxilQuvoPasswordPlugin_RetrieveIdentityFromRawKeys(
                   password, "alice", "storage-key-1", key, 64, &got, &got_len, &error),
               &error, NULL);
  CHECK(got == untouched_bytes && got_len == -7);
  error = untouched_text;
  /* A TMR save with an empty challenge and a valid 64-byte key, so the failure can only come from
     the missing URL. */
  expect_error(VoxilQuvoTMRPlugin_SaveIdentity(tmr, "s", "email", "a@b.c", "", key, 64, identity,
                                               sizeof identity, &error),
               &error, NULL);
  error = untouched_text;
  expect_error(
      VoxilQuvoTMRPlugin_RetrieveIdentity(tmr, "s", "email", "a@b.c", "", key, 64, &record, &error),
      &error, NULL);
  CHECK(record == kUntouchedRecord);
  VoxilQuvoPasswordPlugin_Free(password);
  VoxilQuvoTMRPlugin_Free(tmr);
}

/* Each Free is called twice on the same handle, and the response Free once with NULL. The run only
   continues past here if these calls return. */
static void double_free(void) {
  VoxilQuvoPasswordPlugin* password = new_password_plugin(url, app_id);
  VoxilQuvoTMRPlugin* tmr = new_tmr_plugin(url, app_id);
  VoxilQuvoPasswordPlugin_Free(password);
  VoxilQuvoPasswordPlugin_Free(password);
  VoxilQuvoTMRPlugin_Free(tmr);
  VoxilQuvoTMRPlugin_Free(tmr);
  VoxilQuvoTMRPluginRetrieveIdentityResponse_Free(NULL);
}

/* Retrieves through the two-man rule; the record is checked against `want` and freed. Gives
 * the new session id (free()), or NULL on failure. */
static char* tmr_retrieve(VoxilQuvoTMRPlugin* plugin, const char* session, const char* factor,
                          const char* challenge, const unsigned char* want, int want_len,
                          int want_renew) {
  /* `record` starts at the marker so the check below can tell "not written" apart from a NULL the
     callee wrote. */
  VoxilQuvoTMRPluginRetrieveIdentityResponse* record = kUntouchedRecord;
  char* error = untouched_text;
  char* session_out = NULL;
  expect_ok(VoxilQuvoTMRPlugin_RetrieveIdentity(plugin, session, "email", factor, challenge, key,
                                                64, &record, &error),
            &error);
  CHECK(record != kUntouchedRecord && record != NULL);
  if (record == kUntouchedRecord || record == NULL) return NULL;
  CHECK(record->Identity != NULL);
  CHECK(record->IdentityLen == want_len);
  /* When want_len is 0, want may be NULL (tmr_empty_identity passes NULL), so memcmp is skipped. */
  if (record->Identity != NULL && record->IdentityLen == want_len && want_len > 0) {
    CHECK(memcmp(record->Identity, want, (size_t)want_len) == 0);
  }
  CHECK(record->ShouldRenewKey == want_renew);
  CHECK(record->AuthenticatedSessionId != NULL && record->AuthenticatedSessionId[0] != '\0');
  if (record->AuthenticatedSessionId != NULL) {
    /* The session id is copied because VoxilQuvoTMRPluginRetrieveIdentityResponse_Free releases
       the record and its text right after. The caller owns the copy. */
    session_out = malloc(strlen(record->AuthenticatedSessionId) + 1);
    if (session_out == NULL) abort();
    strcpy(session_out, record->AuthenticatedSessionId);
  }
  VoxilQuvoTMRPluginRetrieveIdentityResponse_Free(record);
  return session_out;
}

static void tmr_save_and_retrieve(void) {
  VoxilQuvoTMRPlugin* plugin = new_tmr_plugin(url, app_id);
  char* error = untouched_text;
  char* carried;
  char* authenticated;
  VoxilQuvoTMRPluginRetrieveIdentityResponse* record = kUntouchedRecord;

  /* Without a challenge: the push goes under the open session itself; a retrieval carries the
   * session on, unauthenticated, so the key should be renewed. */
  expect_ok(VoxilQuvoTMRPlugin_SaveIdentity(plugin, open_session, "email", "alice@example.com", "",
                                            key, 64, identity, sizeof identity, &error),
            &error);
  /* Retrieving with no challenge returns a new session id that differs from open_session, and
     ShouldRenewKey is 1. */
  carried =
      tmr_retrieve(plugin, open_session, "alice@example.com", "", identity, sizeof identity, 1);
  CHECK(carried != NULL && strcmp(carried, open_session) != 0);

  /* With a challenge: the validation opens an authenticated session for the push. */
  error = untouched_text;
  expect_ok(VoxilQuvoTMRPlugin_SaveIdentity(plugin, save_session, "email", "alice@example.com",
                                            save_challenge, key, 64, other_identity,
                                            sizeof other_identity, &error),
            &error);
  /* A retrieval with its own challenge returns other_identity, the value the challenged save
     stored, with ShouldRenewKey 0. */
  authenticated = tmr_retrieve(plugin, retrieve_session, "alice@example.com", retrieve_challenge,
                               other_identity, sizeof other_identity, 0);
  CHECK(authenticated != NULL);

  /* A challenge is good for one session only. */
  error = untouched_text;
  /* retrieve_challenge was used once just above; using it again fails, and `record` stays at the
     marker. */
  expect_error(
      VoxilQuvoTMRPlugin_RetrieveIdentity(plugin, retrieve_session, "email", "alice@example.com",
                                          retrieve_challenge, key, 64, &record, &error),
      &error, NULL);
  CHECK(record == kUntouchedRecord);
  /* The wrong key fails before any request; so does an empty identity at save. */
  error = untouched_text;
  expect_error(
      VoxilQuvoTMRPlugin_RetrieveIdentity(plugin, authenticated, "email", "alice@example.com", "",
                                          key, 63, &record, &error),
      &error, BAD_KEY_LENGTH);
  CHECK(record == kUntouchedRecord);
  error = untouched_text;
  expect_error(VoxilQuvoTMRPlugin_SaveIdentity(plugin, authenticated, "email", "alice@example.com",
                                               "", key, 64, untouched_bytes, 0, &error),
               &error, "tmr identity was not provided");
  /* A blob under another key does not decrypt. */
  error = untouched_text;
  /* key + 1 holds bytes 1..64, so it is a valid 64-byte key that differs from the one used to
     save. The failure comes from the MAC check, with this exact text. */
  expect_error(
      VoxilQuvoTMRPlugin_RetrieveIdentity(plugin, authenticated, "email", "alice@example.com", "",
                                          key + 1, 64, &record, &error),
      &error, "cannot decrypt returned value : macs do not match");
  CHECK(record == kUntouchedRecord);

  /* NULL factor texts are sent as two empty texts, not refused as a missing factor; the
   * service refuses such a factor. */
  error = untouched_text;
  {
    /* The expected text only needs to contain "INVALID_REQUEST" and differ from the local "cannot
       be nil" refusal, which shows the request reached the service. */
    int rc = VoxilQuvoTMRPlugin_SaveIdentity(plugin, "null-factor-session", NULL, NULL, "12345678",
                                             key, 64, identity, sizeof identity, &error);
    CHECK(rc == -1);
    CHECK(error != untouched_text && error != NULL);
    if (error != untouched_text && error != NULL) {
      CHECK(strcmp(error, "save authentication factor cannot be nil") != 0);
      CHECK(strstr(error, "INVALID_REQUEST") != NULL);
      free(error);
    }
  }
  free(carried);
  free(authenticated);
  VoxilQuvoTMRPlugin_Free(plugin);
}

/* A stored empty identity comes back as 0 bytes in a buffer that is still there. */
static void tmr_empty_identity(void) {
  VoxilQuvoTMRPlugin* plugin = new_tmr_plugin(url, app_id);
  /* The stored identity is empty, so want is NULL, want_len is 0 and renewal is expected. The
     returned session copy is freed at once. */
  free(tmr_retrieve(plugin, empty_identity_session, "empty@example.com", "", NULL, 0, 1));
  VoxilQuvoTMRPlugin_Free(plugin);
}

int main(int argc, char** argv) {
  int i;
  /* Nine counts the program name plus the eight arguments the harness passes. */
  if (argc != 9) {
    fprintf(stderr,
            "usage: %s <url> <app id> <open session> <save session> <save challenge> "
            "<retrieve session> <retrieve challenge> <empty-identity session>\n",
            argv[0]);
    return 2;
  }
  url = argv[1];
  app_id = argv[2];
  open_session = argv[3];
  save_session = argv[4];
  save_challenge = argv[5];
  retrieve_session = argv[6];
  retrieve_challenge = argv[7];
  empty_identity_session = argv[8];
  /* Fills all 65 bytes so both `key` and `key + 1` hold defined values. */
  for (i = 0; i < (int)sizeof key; ++i) key[i] = (unsigned char)i;

  RUN(password_save_and_retrieve);
  RUN(password_empty_identity);
  RUN(password_change);
  RUN(raw_keys);
  RUN(null_url);
  RUN(double_free);
  /* Runs once against the harness's session and challenge values. Its retrieval with
     retrieve_challenge uses that challenge up, so a second retrieval with it is expected to fail. */
  RUN(tmr_save_and_retrieve);
  RUN(tmr_empty_identity);
  return CHECK_RESULT();
}
