/* Encryption sessions through the shared library, against the stand-in service: creation,
 * the four ways of retrieving a session, messages and files in memory and on disk, the
 * session cache, and a session that outlives its instance. Every failed call
 * must leave its out-parameters as the caller set them. */
#define _XOPEN_SOURCE 700
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "check.h"
#include "file_database.h"
#include "service.h"
#include "silent_service.h"
#include "voxil/voxil_sdk.h"

/* The checks compare pointers with this text's address, never its content, to prove that a call
   left an out-parameter as the caller set it; a variable holding it must not be freed, which is
   why `error` is set to NULL before any call that may write a fresh message. */
static char untouched_text[] = "untouched";
/* Only ever compared, never dereferenced or freed: a failed call must leave the handle at this
   address. The same holds for the two constants below. */
static VoxilEncryptionSession* const kUntouchedSession = (VoxilEncryptionSession*)0x1;
static VoxilClearFile* const kUntouchedClearFile = (VoxilClearFile*)0x1;
static VoxilActionStatusArray* const kUntouchedStatuses = (VoxilActionStatusArray*)0x1;

/* Any failure to open, write every byte or close stops the whole program, so no later check runs
   against a partial file. */
static void write_file(const char* path, const unsigned char* bytes, size_t n) {
  FILE* f = fopen(path, "wb");
  if (f == NULL || fwrite(bytes, 1, n, f) != n || fclose(f) != 0) abort();
}

/* The whole content of `path` (the caller frees it) and its size, or NULL. */
static unsigned char* read_file(const char* path, size_t* n) {
  /* Gives NULL only when the file cannot be opened; every later failure aborts instead. One spare
     byte is allocated so that even an empty file asks malloc for at least one byte, and a NULL
     from it then means only that memory ran out. */
  FILE* f = fopen(path, "rb");
  unsigned char* bytes;
  long size;
  if (f == NULL) return NULL;
  /* The size comes from seeking to the end and back; a negative ftell aborts rather than being
     cast to a huge size_t. */
  if (fseek(f, 0, SEEK_END) != 0 || (size = ftell(f)) < 0 || fseek(f, 0, SEEK_SET) != 0) abort();
  bytes = malloc((size_t)size + 1);
  if (bytes == NULL || fread(bytes, 1, (size_t)size, f) != (size_t)size) abort();
  fclose(f);
  *n = (size_t)size;
  return bytes;
}

/* The session's id, compared with `want` and released. */
static int has_id(VoxilEncryptionSession* session, const char* want) {
  /* Each call returns a new string, which this function frees; a NULL id counts as a mismatch. */
  char* id = VoxilEncryptionSession_Id(session);
  int same = id != NULL && strcmp(id, want) == 0;
  free(id);
  return same;
}

/* Alice makes a session for Bob only, seals a message and a file, and stores the file on disk; Bob
   then gets the session from its id, the message, the file on disk and the bytes in memory. */
static void the_recipient_retrieves_the_session_four_ways(void) {
  /* Holds a NUL and 0xff, so its length is always passed explicitly and a copy cut at the NUL
     would fail the memcmp below. */
  static const unsigned char content[] = {'r', 'e', 0, 'p', 'o', 'r', 't', 0xff};
  /* An array rather than a pointer because mkdtemp writes the random suffix into it. */
  char dir[] = "/tmp/voxil_c_sessions_XXXXXX";
  /* 28 bytes of directory plus "/report.bin.voxil" (17) and a NUL make 46, within 64. */
  char path[64];
  user alice = new_user("Alice");
  user bob = new_user("Bob");
  VoxilEncryptionSession* session = new_session(alice.sdk, id_of(&bob), NULL);
  VoxilEncryptionSession* at_bob[4] = {NULL, NULL, NULL, NULL};
  char* id;
  char* envelope;
  unsigned char* container = NULL;
  int container_len = 0;
  /* Starts at the sentinel so that the checks after the successful calls show that none of them
     wrote an error. */
  char* error = untouched_text;
  int i;
  /* Aborts rather than checking, since everything below uses the session and the directory. */
  if (session == NULL || mkdtemp(dir) == NULL) abort();

  id = VoxilEncryptionSession_Id(session);
  envelope = encrypt_text(session, "meet at noon");
  CHECK(VoxilEncryptionSession_EncryptFile(session, content, sizeof content, "report.bin",
                                           &container, &container_len, &error) == 0);
  CHECK(error == untouched_text);
  /* The container must be longer than the 8 clear bytes, because it also carries what decryption
     needs. */
  CHECK(container != NULL && container_len > (int)sizeof content);
  snprintf(path, sizeof path, "%s/report.bin.voxil", dir);
  write_file(path, container, (size_t)container_len);

  /* With the cache off every retrieval asks the service for Bob's copy of the key. */
  CHECK(VoxilSdk_RetrieveEncryptionSession(bob.sdk, id, 0, &at_bob[0], &error) == 0);
  CHECK(VoxilSdk_RetrieveEncryptionSessionFromMessage(bob.sdk, envelope, 0, &at_bob[1], &error) ==
        0);
  CHECK(VoxilSdk_RetrieveEncryptionSessionFromFile(bob.sdk, path, 0, &at_bob[2], &error) == 0);
  CHECK(VoxilSdk_RetrieveEncryptionSessionFromBytes(bob.sdk, container, container_len, 0,
                                                    &at_bob[3], &error) == 0);
  CHECK(error == untouched_text);
  /* Every handle, however it was obtained, must report the same id and open both the message and
     the file to their original content and name. */
  for (i = 0; i < 4; ++i) {
    VoxilClearFile* clear = NULL;
    CHECK(at_bob[i] != NULL);
    /* A failed CHECK records the fault; skipping keeps the NULL handle out of the calls below. */
    if (at_bob[i] == NULL) continue;
    CHECK(has_id(at_bob[i], id));
    CHECK(opens_to(at_bob[i], envelope, "meet at noon"));
    CHECK(VoxilEncryptionSession_DecryptFile(at_bob[i], container, container_len, &clear, &error) ==
          0);
    CHECK(clear != NULL && clear->FileContentLen == (int)sizeof content &&
          memcmp(clear->FileContent, content, sizeof content) == 0);
    CHECK(clear != NULL && strcmp(clear->Filename, "report.bin") == 0 &&
          strcmp(clear->SessionId, id) == 0);
    VoxilClearFile_Free(clear);
  }
  /* Every retrieval makes a handle of its own, even for one session. */
  CHECK(at_bob[0] != at_bob[1] && at_bob[1] != at_bob[2] && at_bob[2] != at_bob[3]);
  /* Each of the four handles is freed on its own, since each retrieval gave a separate one. */
  for (i = 0; i < 4; ++i) VoxilEncryptionSession_Free(at_bob[i]);
  /* A second free of a handle does nothing. */
  VoxilEncryptionSession_Free(at_bob[0]);

  /* Someone the session was not made for is refused, and gets no handle. */
  {
    user carol = new_user("Carol");
    /* Starts at the sentinel so that the refusal can be seen to hand out no handle. */
    VoxilEncryptionSession* none = kUntouchedSession;
    /* Reset from the sentinel, so the message written on failure can be freed below. */
    error = NULL;
    CHECK(VoxilSdk_RetrieveEncryptionSession(carol.sdk, id, 0, &none, &error) == -1);
    CHECK(none == kUntouchedSession);
    CHECK(error != NULL && strstr(error, "NOT_RECIPIENT") != NULL);
    free(error);
    error = NULL;
    /* A NULL buffer of length 0 is a container with no bytes at all: refused before any recipient
       check. */
    CHECK(VoxilSdk_RetrieveEncryptionSessionFromBytes(carol.sdk, NULL, 0, 0, &none, &error) == -1);
    CHECK(none == kUntouchedSession);
    CHECK_ERROR(error, "EOF");
    drop_user(&carol);
  }

  /* The session and every returned string are released before the users' instances close and the
     directory is removed. */
  free(container);
  free(envelope);
  free(id);
  VoxilEncryptionSession_Free(session);
  drop_user(&bob);
  drop_user(&alice);
  remove_tree(dir);
}

/* Each case must fail with -1, leave the handle at the sentinel, and give an error starting with
   `want`. */
static void refused_creations_and_retrievals(void) {
  enum { kCreate, kById, kFromMessage };
  user alice = new_user("Alice");
  /* The table below keeps only this buffer's address, so filling it after the table is built still
     gives the third case its text. */
  char not_unique[80];
  const struct {
    int call;
    const char* input; /* the recipient, the session id or the message */
    int twice;         /* the recipient named twice */
    const char* want;
  } cases[] = {
      {kCreate, "00000000-0000-4000-8000-00000000beef", 0, "recipients unknown user id"},
      {kCreate, "not-a-uuid", 0, "invalid UUID in slice : not-a-uuid"},
      {kCreate, id_of(&alice), 1, not_unique},
      {kById, "not-a-uuid", 0, "invalid message id"},
      {kById, "00000000-0000-4000-8000-00000000beef", 0,
       "API Error: status: 404; code: MESSAGE_NOT_FOUND"},
      {kFromMessage, "{}", 0, "invalid message id"},
      {kFromMessage, "not json", 0, "invalid JSON at offset 0"},
  };
  size_t i;
  /* Must run before the loop reads the table. */
  snprintf(not_unique, sizeof not_unique, "not unique : %s", id_of(&alice));
  for (i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    VoxilEncryptionSession* none = kUntouchedSession;
    char* error = NULL;
    int rc = 0;
    if (cases[i].call == kCreate) {
      /* With `twice` unset the second argument is NULL and ends the list at one element; with it
         set the same id appears twice. */
      VoxilStringArray* recipients =
          strings(cases[i].input, cases[i].twice ? cases[i].input : NULL, NULL);
      rc = VoxilSdk_CreateEncryptionSession(alice.sdk, recipients, 1, &none, &error);
      VoxilStringArray_Free(recipients);
    } else if (cases[i].call == kById) {
      rc = VoxilSdk_RetrieveEncryptionSession(alice.sdk, cases[i].input, 0, &none, &error);
    } else {
      rc = VoxilSdk_RetrieveEncryptionSessionFromMessage(alice.sdk, cases[i].input, 0, &none,
                                                         &error);
    }
    CHECK(rc == -1);
    CHECK(none == kUntouchedSession);
    CHECK_PREFIX(error, cases[i].want);
    free(error);
  }
  drop_user(&alice);
}

/* Both sessions name Alice alone, so she can create, encrypt and decrypt without a second user. */
static void ids_and_message_edge_cases(void) {
  user alice = new_user("Alice");
  VoxilEncryptionSession* session = new_session(alice.sdk, id_of(&alice), NULL);
  /* A second session for the same recipient, which must still get an id of its own. */
  VoxilEncryptionSession* other = new_session(alice.sdk, id_of(&alice), NULL);
  char* first;
  char* second;
  char* envelope;
  /* Lets a refused decryption be seen to leave the clear-text pointer untouched. */
  char* result = untouched_text;
  char* error = NULL;
  if (session == NULL || other == NULL) abort();

  /* A fresh text on every call. */
  first = VoxilEncryptionSession_Id(session);
  /* The second call must give another buffer holding the same text. */
  second = VoxilEncryptionSession_Id(session);
  CHECK(first != second);
  CHECK_STREQ(first, second);
  CHECK(!has_id(other, first));
  free(first);
  free(second);

  /* NULL is the empty message. */
  envelope = NULL;
  /* A NULL text is accepted and opens to the empty string. */
  CHECK(VoxilEncryptionSession_EncryptMessage(session, NULL, &envelope, &error) == 0);
  CHECK(opens_to(session, envelope, ""));
  free(envelope);

  /* A C text ends at its first NUL: what follows it is never encrypted. */
  envelope = encrypt_text(session, "before\0after");
  /* The literal holds "before", a NUL, then "after"; only the six bytes before the NUL are sealed. */
  CHECK(opens_to(session, envelope, "before"));

  /* Another session's message, and a text that is no envelope, are refused. */
  CHECK(VoxilEncryptionSession_DecryptMessage(other, envelope, &result, &error) == -1);
  /* The envelope comes from `session`, so `other` must refuse it and give no clear text. */
  CHECK(result == untouched_text);
  CHECK_ERROR(error, "this session cannot decrypt this message");
  /* A text that does not parse as an envelope is refused before any key is used. */
  CHECK(VoxilEncryptionSession_DecryptMessage(session, "not an envelope", &result, &error) == -1);
  CHECK(result == untouched_text);
  CHECK_ERROR(error, "unable to parse given encrypted message");
  free(envelope);

  VoxilEncryptionSession_Free(other);
  VoxilEncryptionSession_Free(session);
  drop_user(&alice);
}

static void file_edge_cases(void) {
  /* sizeof counts the closing NUL, so 33 bytes are sealed: 32 digits and letters plus the NUL. */
  static const unsigned char content[] = "0123456789abcdef0123456789abcdef";
  user alice = new_user("Alice");
  VoxilEncryptionSession* session = new_session(alice.sdk, id_of(&alice), NULL);
  unsigned char* container = NULL;
  int container_len = 0;
  VoxilClearFile* clear = NULL;
  char* error = NULL;
  if (session == NULL) abort();

  /* An empty file still makes a container, and comes back as an empty buffer, not NULL. */
  CHECK(VoxilEncryptionSession_EncryptFile(session, NULL, 0, "empty.txt", &container,
                                           &container_len, &error) == 0);
  /* Even with no content the container is not empty. */
  CHECK(container != NULL && container_len > 0);
  CHECK(VoxilEncryptionSession_DecryptFile(session, container, container_len, &clear, &error) == 0);
  /* An empty file comes back with a buffer pointer that is not NULL and a length of 0. */
  CHECK(clear != NULL && clear->FileContentLen == 0 && clear->FileContent != NULL);
  CHECK(clear != NULL && strcmp(clear->Filename, "empty.txt") == 0);
  VoxilClearFile_Free(clear);
  free(container);

  /* One byte changed in the sealed content: refused, and nothing handed out. */
  container = NULL;
  CHECK(VoxilEncryptionSession_EncryptFile(session, content, (int)sizeof content, "data.bin",
                                           &container, &container_len, &error) == 0);
  if (container == NULL) abort();
  /* Flips the lowest bit of the last byte (0x41 would become 0x40); the expected MAC error shows
     that this byte is covered by the check. */
  container[container_len - 1] ^= 0x01;
  /* From here on `clear` stays at the sentinel; each refusal below must leave it there. */
  clear = kUntouchedClearFile;
  CHECK(VoxilEncryptionSession_DecryptFile(session, container, container_len, &clear, &error) ==
        -1);
  CHECK(clear == kUntouchedClearFile);
  CHECK_ERROR(error, "macs do not match");
  /* Cut short, and empty. */
  CHECK(VoxilEncryptionSession_DecryptFile(session, container, container_len / 2, &clear, &error) ==
        -1);
  /* Half the container, rounded down, is refused; only the presence of an error is checked, not
     its text. */
  CHECK(clear == kUntouchedClearFile);
  CHECK(error != NULL);
  free(error);
  error = NULL;
  /* No bytes at all fail with an error starting "EOF", as with retrieval from bytes. */
  CHECK(VoxilEncryptionSession_DecryptFile(session, NULL, 0, &clear, &error) == -1);
  CHECK(clear == kUntouchedClearFile);
  CHECK_ERROR(error, "EOF");
  free(container);

  /* A file of another session: its header is not compared, its MAC fails. */
  {
    /* Another session for the same recipient, so its key differs from `session`'s. */
    VoxilEncryptionSession* other = new_session(alice.sdk, id_of(&alice), NULL);
    container = NULL;
    CHECK(VoxilEncryptionSession_EncryptFile(other, content, (int)sizeof content, "data.bin",
                                             &container, &container_len, &error) == 0);
    /* Cleared so the refusal below writes a fresh message into it. */
    error = NULL;
    /* The container is not rejected by comparing its header with `session`; it fails at the MAC
       instead. */
    CHECK(VoxilEncryptionSession_DecryptFile(session, container, container_len, &clear, &error) ==
          -1);
    CHECK(clear == kUntouchedClearFile);
    CHECK_ERROR(error, "macs do not match");
    free(container);
    VoxilEncryptionSession_Free(other);
  }
  VoxilEncryptionSession_Free(session);
  drop_user(&alice);
}

static void files_on_disk(void) {
  /* Written without its closing NUL, so the file holds 18 bytes. */
  static const unsigned char content[] = "quarterly figures\n";
  char dir[] = "/tmp/voxil_c_session_files_XXXXXX";
  /* 33 bytes of directory plus "/figures.txt" (12) and a NUL make 46, within 96; the missing path
     has the same length. */
  char clear_path[96];
  char missing_path[96];
  /* The expected error is "open ", the 45-byte missing path and ": no such file or directory", 77
     bytes in all. */
  char no_such_file[160];
  user alice = new_user("Alice");
  VoxilEncryptionSession* session = new_session(alice.sdk, id_of(&alice), NULL);
  char* encrypted_path = NULL;
  char* decrypted_path = NULL;
  char* result = untouched_text;
  char* error = NULL;
  if (session == NULL || mkdtemp(dir) == NULL) abort();
  snprintf(clear_path, sizeof clear_path, "%s/figures.txt", dir);
  snprintf(missing_path, sizeof missing_path, "%s/missing.txt", dir);
  /* The clear file must exist before encrypting it from its path. */
  write_file(clear_path, content, sizeof content - 1);

  CHECK(VoxilEncryptionSession_EncryptFileFromPath(session, clear_path, &encrypted_path, &error) ==
        0);
  /* Written beside the clear file. */
  CHECK(encrypted_path != NULL && strncmp(encrypted_path, dir, strlen(dir)) == 0);
  /* The decrypted file is written back into the same directory. */
  CHECK(VoxilEncryptionSession_DecryptFileFromPath(session, encrypted_path, &decrypted_path,
                                                   &error) == 0);
  CHECK(decrypted_path != NULL && strncmp(decrypted_path, dir, strlen(dir)) == 0);
  /* The clear file is still there, so the decrypted one takes another name. */
  CHECK(decrypted_path != NULL && strcmp(decrypted_path, clear_path) != 0);
  /* The read is skipped when decryption gave no path, which the check above has already recorded. */
  if (decrypted_path != NULL) {
    size_t n = 0;
    unsigned char* got = read_file(decrypted_path, &n);
    CHECK(got != NULL && n == sizeof content - 1 && memcmp(got, content, n) == 0);
    free(got);
  }
  /* The encrypted file names its session. */
  {
    /* The session can be found from the encrypted file alone, and the result is a new handle, not
       `session`. */
    VoxilEncryptionSession* again = NULL;
    CHECK(VoxilSdk_RetrieveEncryptionSessionFromFile(alice.sdk, encrypted_path, 0, &again,
                                                     &error) == 0);
    CHECK(again != NULL && again != session);
    VoxilEncryptionSession_Free(again);
  }

  /* A file that is not there, and a clear file given to decryption. */
  snprintf(no_such_file, sizeof no_such_file, "open %s: no such file or directory", missing_path);
  /* The path out-parameter starts at the sentinel and a failure must leave it there. */
  CHECK(VoxilEncryptionSession_EncryptFileFromPath(session, missing_path, &result, &error) == -1);
  CHECK(result == untouched_text);
  CHECK_ERROR(error, no_such_file);
  /* A clear file has no header, so decryption refuses it before reading further. */
  CHECK(VoxilEncryptionSession_DecryptFileFromPath(session, clear_path, &result, &error) == -1);
  CHECK(result == untouched_text);
  CHECK_ERROR(error, "file does not include correct header");
  {
    /* Retrieval from a missing file fails with the same open error as encryption does. */
    VoxilEncryptionSession* none = kUntouchedSession;
    CHECK(VoxilSdk_RetrieveEncryptionSessionFromFile(alice.sdk, missing_path, 0, &none, &error) ==
          -1);
    CHECK(none == kUntouchedSession);
    CHECK_ERROR(error, no_such_file);
  }

  /* Paths returned by the library belong to the caller. */
  free(decrypted_path);
  free(encrypted_path);
  VoxilEncryptionSession_Free(session);
  drop_user(&alice);
  remove_tree(dir);
}

static void a_session_outlives_its_instance(void) {
  user alice = new_user("Alice");
  user bob = new_user("Bob");
  /* The session names Bob only; its key is then needed only by Alice's handle and Bob's retrieval. */
  VoxilEncryptionSession* session = new_session(alice.sdk, id_of(&bob), NULL);
  VoxilStringArray* list = strings(id_of(&bob), NULL);
  /* Starts at the sentinel so the refusal of AddRecipients can be seen to hand out no statuses. */
  VoxilActionStatusArray* statuses = kUntouchedStatuses;
  unsigned char* container = NULL;
  int container_len = 0;
  VoxilClearFile* clear = NULL;
  char* envelope;
  char* error = NULL;
  if (session == NULL) abort();
  /* Closes Alice's instance while `session` is still held; everything below runs on a session
     whose instance is gone. */
  drop_user(&alice);

  /* Messages and files in memory use only the key held by the handle, so they still work. */
  envelope = encrypt_text(session, "still here");
  CHECK(opens_to(session, envelope, "still here"));
  CHECK(VoxilEncryptionSession_EncryptFile(session, (const unsigned char*)"abc", 3, "a.txt",
                                           &container, &container_len, &error) == 0);
  CHECK(VoxilEncryptionSession_DecryptFile(session, container, container_len, &clear, &error) == 0);
  CHECK(clear != NULL && clear->FileContentLen == 3);
  VoxilClearFile_Free(clear);
  free(container);
  /* What needs the service goes through the closed instance and is refused. */
  CHECK(VoxilEncryptionSession_AddRecipients(session, list, &statuses, &error) == -1);
  /* Needs the service, so it goes through the closed instance and fails without writing
     `statuses`. */
  CHECK(statuses == kUntouchedStatuses);
  CHECK_ERROR(error, "this SDK instance has already been closed");
  /* The recipient is not affected. */
  {
    char* id = VoxilEncryptionSession_Id(session);
    /* Bob fetches the session from the service with the cache off; `error` is set to NULL first
       and stays NULL on success, so the free below is harmless either way. */
    VoxilEncryptionSession* at_bob = retrieve_session(bob.sdk, id, 0, &error);
    CHECK(opens_to(at_bob, envelope, "still here"));
    VoxilEncryptionSession_Free(at_bob);
    free(error);
    free(id);
  }
  free(envelope);
  VoxilStringArray_Free(list);
  /* Freeing the session after its instance was closed is part of what this test covers. */
  VoxilEncryptionSession_Free(session);
  drop_user(&bob);
}

/* An instance keeping its state, and its cached session keys for good, in `dir`. */
static VoxilSdk* instance_in(const char* dir, const char* url) {
  /* Puts the instance's state under `dir`, so a second instance opened there finds what the first
     one stored. */
  VoxilInitializeOptions o = file_options(dir, url);
  VoxilSdk* sdk;
  /* Set after file_options so it overrides whatever TTL those options hold; the reopen below needs
     the cached key still present. */
  o.EncryptionSessionCacheTTL = -1;
  sdk = open_instance(&o);
  /* Aborts, since the test has nothing to check without the instance. */
  if (sdk == NULL) abort();
  return sdk;
}

/* A session made with cache flag 7 and one made with flag 0; the first instance is closed and a
   second opened at an address where nothing is listening, so only keys from the cache can serve. */
static void any_non_zero_flag_allows_the_cache(void) {
  char dir[] = "/tmp/voxil_c_session_cache_XXXXXX";
  char gone[64];
  VoxilSdk* sdk;
  VoxilAccountInfo* info;
  VoxilEncryptionSession* cached = NULL;
  VoxilEncryptionSession* uncached = NULL;
  VoxilStringArray* self;
  char* cached_id;
  char* uncached_id;
  char* envelope;
  char* error = NULL;
  if (mkdtemp(dir) == NULL) abort();
  /* A port that refuses every connection: a listener that was closed. */
  close(silent_service(gone, sizeof gone));

  sdk = instance_in(dir, api_url());
  info = create_account(sdk, "Alice", "{}");
  if (info == NULL) abort();
  self = strings(info->UserId, NULL);
  /* 7 rather than 1, to show that any non-zero flag allows the cache. */
  CHECK(VoxilSdk_CreateEncryptionSession(sdk, self, 7, &cached, &error) == 0);
  CHECK(VoxilSdk_CreateEncryptionSession(sdk, self, 0, &uncached, &error) == 0);
  if (cached == NULL || uncached == NULL) abort();
  cached_id = VoxilEncryptionSession_Id(cached);
  uncached_id = VoxilEncryptionSession_Id(uncached);
  /* Sealed while the service is reachable; opened later only from the cache. */
  envelope = encrypt_text(cached, "from the cache");
  /* Closed so that the second instance can reopen the same state in `dir`. */
  close_instance(sdk);

  /* Reopened where no service answers: only the key created with the cache allowed opens. */
  sdk = instance_in(dir, gone);
  {
    /* With the cache allowed, the key stored at creation opens the message without the service. */
    VoxilEncryptionSession* again = retrieve_session(sdk, cached_id, 1, &error);
    CHECK(opens_to(again, envelope, "from the cache"));
    VoxilEncryptionSession_Free(again);
    free(error);
    /* The key made with flag 0 was never cached, so even with the cache allowed the retrieval
       needs the unreachable service and fails. */
    again = retrieve_session(sdk, uncached_id, 1, &error);
    CHECK(again == NULL && error != NULL);
    free(error);
    /* And a retrieval that does not allow the cache asks the service. */
    again = retrieve_session(sdk, cached_id, 0, &error);
    /* Flag 0 skips the cache, so the cached key is not used and the retrieval fails. */
    CHECK(again == NULL && error != NULL);
    free(error);
  }
  close_instance(sdk);

  /* The two handles from the first instance are freed only after it was closed. */
  free(envelope);
  free(uncached_id);
  free(cached_id);
  VoxilEncryptionSession_Free(uncached);
  VoxilEncryptionSession_Free(cached);
  VoxilStringArray_Free(self);
  VoxilAccountInfo_Free(info);
  remove_tree(dir);
}

/* Each test makes its own users, sessions and temporary directories. */
int main(void) {
  RUN(the_recipient_retrieves_the_session_four_ways);
  RUN(refused_creations_and_retrievals);
  RUN(ids_and_message_edge_cases);
  RUN(file_edge_cases);
  RUN(files_on_disk);
  RUN(a_session_outlives_its_instance);
  RUN(any_non_zero_flag_allows_the_cache);
  return CHECK_RESULT();
}
