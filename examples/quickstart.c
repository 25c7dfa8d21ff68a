/* Quickstart: the road of an application on the Voxil SDK, between three users.
 *
 *   quickstart [api-url [app-id]]
 *
 * Alice, Bob and Carol each get an account on their own instance. Alice shares a message and a
 * file with Bob; she lets Carol in and takes Bob's access away; she makes a group with Carol
 * and shares a message with it; finally she adds a second device, a laptop, which gets the keys
 * of her earlier sessions through a mass re-encryption.
 *
 * The main API service's URL and the application id come from the arguments, else from
 * VOXIL_API_URL and VOXIL_APP_ID. The signup token comes from VOXIL_SIGNUP_JWT; without it an
 * unsigned demonstration token is sent, which only the local stand-in service accepts.
 * Prints one line per step. At the first step that fails it prints the library's error text,
 * releases everything and exits with 1. */
#define _XOPEN_SOURCE 700
#include <ftw.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

#include "voxil/voxil_sdk.h"

/* {"alg":"HS256","typ":"JWT"}.{"sub":"quickstart"}, not signed. */
#define DEMO_SIGNUP_JWT \
  "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJzdWIiOiJxdWlja3N0YXJ0In0.bm90LXNpZ25lZA"

#define ONE_YEAR_MS (365LL * 24 * 3600 * 1000)

static const char* const kHello = "Hello Bob, the report is attached.";
static const char* const kReport = "Quarterly report\nrevenue: 42\ncosts: 17\n";
static const char* const kToGroup = "Carol, this one is for the group.";

/* ------------------------------------------------------------------------------------- */
/* What the demo holds. Everything is released in reverse order, at the end or when a step
 * fails, so that the program is leak-free on every path. */

typedef void (*release_fn)(void*);

#define MAX_HELD 64
static struct {
  void* thing;
  release_fn release;
} held[MAX_HELD];
static int held_count = 0;

static void release_all(void) {
  while (held_count > 0) {
    --held_count;
    held[held_count].release(held[held_count].thing);
  }
}

static int find_held(const void* thing) {
  int i;
  for (i = held_count - 1; i >= 0; --i) {
    if (held[i].thing == thing) return i;
  }
  return -1;
}

/* Stops holding `thing` without releasing it (it was released another way). */
static void forget(const void* thing) {
  int i = find_held(thing);
  if (i < 0) return;
  memmove(&held[i], &held[i + 1], (size_t)(held_count - i - 1) * sizeof held[0]);
  --held_count;
}

/* Releases `thing` now. */
static void release(void* thing) {
  int i = find_held(thing);
  if (i < 0) return;
  held[i].release(thing);
  forget(thing);
}

/* ------------------------------------------------------------------------------------- */
/* Printing and failing. */

static int step_number = 0;

/* Prints the next step's line. */
static void step(const char* format, ...) {
  va_list args;
  printf("%2d. ", ++step_number);
  va_start(args, format);
  vprintf(format, args);
  va_end(args);
  putchar('\n');
}

/* Prints a detail under the current step. */
static void detail(const char* format, ...) {
  va_list args;
  fputs("      ", stdout);
  va_start(args, format);
  vprintf(format, args);
  va_end(args);
  putchar('\n');
}

/* Reports the step being tried as failed, releases everything and exits with 1. */
static void die(const char* format, ...) {
  va_list args;
  fflush(stdout);
  fprintf(stderr, "%2d. FAILED: ", step_number + 1);
  va_start(args, format);
  vfprintf(stderr, format, args);
  va_end(args);
  fputc('\n', stderr);
  release_all();
  exit(1);
}

/* The one check of every library call: dies unless `status` (the call's return value) is
 * success, printing `*error`, the text the library gave on failure. */
static void check(int status, const char* call, char** error) {
  if (status == 0) return;
  fflush(stdout);
  fprintf(stderr, "%2d. FAILED: %s: %s\n", step_number + 1, call,
          *error != NULL ? *error : "(no error text)");
  free(*error);
  *error = NULL;
  release_all();
  exit(1);
}

/* Holds `thing`, to be released with `release_it`; a NULL `thing` is a failed allocation. */
static void* hold(void* thing, release_fn release_it) {
  if (thing == NULL) die("out of memory");
  if (held_count == MAX_HELD) {
    release_it(thing);
    die("the demo holds too many things at once");
  }
  held[held_count].thing = thing;
  held[held_count].release = release_it;
  ++held_count;
  return thing;
}

/* The release functions of the library's handles and records, with the type `hold` takes. */
static void close_quietly(void* sdk) {
  char* error = NULL;
  if (VoxilSdk_Close(sdk, &error) != 0) free(error); /* a failure is already being reported */
}
static void free_secret(void* text) {
  memset(text, 0, strlen(text));
  free(text);
}
static void free_account(void* p) { VoxilAccountInfo_Free(p); }
static void free_session(void* p) { VoxilEncryptionSession_Free(p); }
static void free_strings(void* p) { VoxilStringArray_Free(p); }
static void free_statuses(void* p) { VoxilActionStatusArray_Free(p); }
static void free_missing_keys(void* p) { VoxilDeviceMissingKeysArray_Free(p); }
static void free_sub_identity(void* p) { VoxilCreateSubIdentityResponse_Free(p); }

/* ------------------------------------------------------------------------------------- */
/* Files. */

static char work_dir[] = "/tmp/voxil_quickstart_XXXXXX";

static int remove_entry(const char* path, const struct stat* st, int flag, struct FTW* ftw) {
  (void)st;
  (void)flag;
  (void)ftw;
  return remove(path);
}

static void remove_tree(void* dir) { nftw(dir, remove_entry, 16, FTW_DEPTH | FTW_PHYS); }

/* A new directory `name` in the work directory; its held path. */
static char* make_dir(const char* name) {
  size_t size = strlen(work_dir) + strlen(name) + 2;
  char* path = hold(malloc(size), free);
  snprintf(path, size, "%s/%s", work_dir, name);
  if (mkdir(path, 0700) != 0) die("cannot make the directory %s", path);
  return path;
}

static const char* base_name(const char* path) {
  const char* slash = strrchr(path, '/');
  return slash != NULL ? slash + 1 : path;
}

/* Writes `text` to the file `name` of `dir`; the file's held path. */
static char* write_file(const char* dir, const char* name, const char* text) {
  size_t size = strlen(dir) + strlen(name) + 2, length = strlen(text);
  char* path = hold(malloc(size), free);
  FILE* file;
  int ok;
  snprintf(path, size, "%s/%s", dir, name);
  file = fopen(path, "wb");
  ok = file != NULL && fwrite(text, 1, length, file) == length;
  if (file != NULL && fclose(file) != 0) ok = 0;
  if (!ok) die("cannot write %s", path);
  return path;
}

/* The held content of the file at `path`, and its length in `*length`. */
static unsigned char* read_file(const char* path, long* length) {
  FILE* file = fopen(path, "rb");
  unsigned char* content = NULL;
  int ok = file != NULL && fseek(file, 0, SEEK_END) == 0 && (*length = ftell(file)) >= 0 &&
           fseek(file, 0, SEEK_SET) == 0 && (content = malloc((size_t)*length + 1)) != NULL &&
           fread(content, 1, (size_t)*length, file) == (size_t)*length;
  if (file != NULL) fclose(file);
  if (!ok) {
    free(content);
    die("cannot read %s", path);
  }
  return hold(content, free);
}

static int same_content(const char* path_a, const char* path_b) {
  long length_a, length_b;
  unsigned char* a = read_file(path_a, &length_a);
  unsigned char* b = read_file(path_b, &length_b);
  int same = length_a == length_b && memcmp(a, b, (size_t)length_a) == 0;
  release(b);
  release(a);
  return same;
}

/* ------------------------------------------------------------------------------------- */
/* Instances and accounts. */

/* The instances, one per device, and the accounts made on them. */
static VoxilSdk *alice, *bob, *carol, *laptop;
static VoxilAccountInfo *alice_account, *bob_account, *carol_account;
static char* group_id; /* the group of Alice and Carol */

static VoxilInitializeOptions memory_options, file_options;

static const char* name_of(const char* id) {
  if (alice_account != NULL && strcmp(id, alice_account->UserId) == 0) return "Alice";
  if (bob_account != NULL && strcmp(id, bob_account->UserId) == 0) return "Bob";
  if (carol_account != NULL && strcmp(id, carol_account->UserId) == 0) return "Carol";
  if (group_id != NULL && strcmp(id, group_id) == 0) return "the group";
  return id;
}

static void print_account(const char* who, const VoxilAccountInfo* info) {
  char expires[16] = "never";
  time_t when = (time_t)info->DeviceExpires;
  if (info->DeviceExpires != 0) strftime(expires, sizeof expires, "%Y-%m-%d", gmtime(&when));
  detail("%-14s user %s, device %s, keys expire %s", who, info->UserId, info->DeviceId, expires);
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

/* A new random 64-byte database key as a held base64 text. */
static char* new_database_key(void) {
  unsigned char key[64];
  char* text = hold(calloc(89, 1), free_secret);
  FILE* random = fopen("/dev/urandom", "rb");
  size_t got = random != NULL ? fread(key, 1, sizeof key, random) : 0;
  if (random != NULL) fclose(random);
  if (got != sizeof key) die("cannot read 64 random bytes from /dev/urandom");
  base64(key, sizeof key, text);
  memset(key, 0, sizeof key);
  return text;
}

static VoxilSdk* open_instance(const VoxilInitializeOptions* options) {
  VoxilSdk* sdk = NULL;
  char* error = NULL;
  check(VoxilSdk_Initialize(options, &sdk, &error), "VoxilSdk_Initialize", &error);
  return hold(sdk, close_quietly);
}

static void close_instance(VoxilSdk* sdk) {
  char* error = NULL;
  check(VoxilSdk_Close(sdk, &error), "VoxilSdk_Close", &error);
  forget(sdk);
}

static VoxilAccountInfo* create_account(VoxilSdk* sdk, const char* name, const char* jwt) {
  VoxilAccountInfo* info = NULL;
  char* error = NULL;
  /* NULL keys: the library generates the device's key pairs. */
  check(
      VoxilSdk_CreateAccount(sdk, name, "quickstart", jwt, ONE_YEAR_MS, NULL, NULL, &info, &error),
      "VoxilSdk_CreateAccount", &error);
  return hold(info, free_account);
}

static VoxilAccountInfo* account_of(VoxilSdk* sdk) {
  VoxilAccountInfo* info = VoxilSdk_GetCurrentAccountInfo(sdk);
  if (info == NULL) die("the instance has no account");
  return hold(info, free_account);
}

/* A held array of the given ids, ended by NULL. */
static VoxilStringArray* ids(const char* first, ...) {
  VoxilStringArray* array = hold(VoxilStringArray_New(), free_strings);
  const char* id;
  va_list args;
  va_start(args, first);
  for (id = first; id != NULL; id = va_arg(args, const char*)) VoxilStringArray_Add(array, id);
  va_end(args);
  return array;
}

/* ------------------------------------------------------------------------------------- */
/* Sessions and their content. */

/* A new session for `recipients`, a held array that is released here. */
static VoxilEncryptionSession* new_session(VoxilSdk* sdk, VoxilStringArray* recipients) {
  VoxilEncryptionSession* session = NULL;
  char* error = NULL;
  check(VoxilSdk_CreateEncryptionSession(sdk, recipients, 1, &session, &error),
        "VoxilSdk_CreateEncryptionSession", &error);
  release(recipients);
  return hold(session, free_session);
}

static VoxilEncryptionSession* session_of_message(VoxilSdk* sdk, const char* message,
                                                  int use_cache) {
  VoxilEncryptionSession* session = NULL;
  char* error = NULL;
  check(VoxilSdk_RetrieveEncryptionSessionFromMessage(sdk, message, use_cache, &session, &error),
        "VoxilSdk_RetrieveEncryptionSessionFromMessage", &error);
  return hold(session, free_session);
}

static VoxilEncryptionSession* session_of_file(VoxilSdk* sdk, const char* path) {
  VoxilEncryptionSession* session = NULL;
  char* error = NULL;
  check(VoxilSdk_RetrieveEncryptionSessionFromFile(sdk, path, 1, &session, &error),
        "VoxilSdk_RetrieveEncryptionSessionFromFile", &error);
  return hold(session, free_session);
}

/* The held id of `session`. */
static char* id_of(VoxilEncryptionSession* session) {
  return hold(VoxilEncryptionSession_Id(session), free);
}

static char* encrypt_message(VoxilEncryptionSession* session, const char* text) {
  char* message = NULL;
  char* error = NULL;
  check(VoxilEncryptionSession_EncryptMessage(session, text, &message, &error),
        "VoxilEncryptionSession_EncryptMessage", &error);
  return hold(message, free);
}

/* Decrypts `message` and dies unless it reads `expected`. */
static void expect_message(VoxilEncryptionSession* session, const char* message,
                           const char* expected) {
  char* text = NULL;
  char* error = NULL;
  check(VoxilEncryptionSession_DecryptMessage(session, message, &text, &error),
        "VoxilEncryptionSession_DecryptMessage", &error);
  hold(text, free);
  if (strcmp(text, expected) != 0) die("decrypted \"%s\" instead of \"%s\"", text, expected);
  release(text);
}

/* The held path of the encrypted file written beside `clear_path`. */
static char* encrypt_file(VoxilEncryptionSession* session, const char* clear_path) {
  char* path = NULL;
  char* error = NULL;
  check(VoxilEncryptionSession_EncryptFileFromPath(session, clear_path, &path, &error),
        "VoxilEncryptionSession_EncryptFileFromPath", &error);
  return hold(path, free);
}

/* The held path of the clear file written beside `encrypted_path`. */
static char* decrypt_file(VoxilEncryptionSession* session, const char* encrypted_path) {
  char* path = NULL;
  char* error = NULL;
  check(VoxilEncryptionSession_DecryptFileFromPath(session, encrypted_path, &path, &error),
        "VoxilEncryptionSession_DecryptFileFromPath", &error);
  return hold(path, free);
}

/* Prints each recipient's status; dies when one of them was refused. */
static void expect_all_done(VoxilActionStatusArray* statuses) {
  int i, refused = 0;
  for (i = 0; i < VoxilActionStatusArray_Size(statuses); ++i) {
    VoxilActionStatus* status = VoxilActionStatusArray_Get(statuses, i);
    if (status->Success) {
      detail("%s: done", name_of(status->Id));
    } else {
      detail("%s: refused (%s)", name_of(status->Id),
             status->ErrorCode != NULL ? status->ErrorCode : "no error code");
      refused = 1;
    }
  }
  if (refused) die("the service refused the change for a recipient");
}

/* VoxilEncryptionSession_AddRecipients or VoxilEncryptionSession_RevokeRecipients. */
typedef int (*recipients_change)(VoxilEncryptionSession*, VoxilStringArray*,
                                 VoxilActionStatusArray**, char**);

/* Applies `change` (named `call`) to the session's `recipients`, a held array released here,
 * and prints each recipient's status. */
static void change_recipients(recipients_change change, const char* call,
                              VoxilEncryptionSession* session, VoxilStringArray* recipients) {
  VoxilActionStatusArray* statuses = NULL;
  char* error = NULL;
  check(change(session, recipients, &statuses, &error), call, &error);
  release(recipients);
  hold(statuses, free_statuses);
  expect_all_done(statuses);
  release(statuses);
}

/* ------------------------------------------------------------------------------------- */
/* The road, in five parts. */

static void open_accounts(const char* jwt) {
  VoxilAccountInfo* reopened;
  alice = open_instance(&file_options);
  bob = open_instance(&memory_options);
  carol = open_instance(&memory_options);
  step("Opened instances for Alice (encrypted file database), Bob and Carol (in memory)");
  alice_account = create_account(alice, "Alice", jwt);
  bob_account = create_account(bob, "Bob", jwt);
  carol_account = create_account(carol, "Carol", jwt);
  step("Created an account on each");
  print_account("Alice", alice_account);
  print_account("Bob", bob_account);
  print_account("Carol", carol_account);

  close_instance(alice);
  alice = open_instance(&file_options);
  reopened = account_of(alice);
  if (strcmp(reopened->UserId, alice_account->UserId) != 0 ||
      strcmp(reopened->DeviceId, alice_account->DeviceId) != 0) {
    die("the reopened instance does not hold Alice's account");
  }
  release(reopened);
  step("Closed and reopened Alice's instance: her account is still in its database");
}

/* Alice shares a message and a file with Bob; the session and its message, for later. */
static VoxilEncryptionSession* share_with_bob(const char* files_dir, char** hello) {
  VoxilEncryptionSession *session, *bobs;
  char *report, *encrypted, *decrypted;

  /* Alice is among the recipients so that her other devices, even later ones, may read it. */
  session = new_session(alice, ids(alice_account->UserId, bob_account->UserId, NULL));
  step("Alice created a session for Alice and Bob: %s", id_of(session));
  *hello = encrypt_message(session, kHello);
  step("Alice encrypted a message: %.56s...", *hello);
  report = write_file(files_dir, "report.txt", kReport);
  encrypted = encrypt_file(session, report);
  step("Alice encrypted report.txt into %s", base_name(encrypted));

  bobs = session_of_message(bob, *hello, 1);
  expect_message(bobs, *hello, kHello);
  step("Bob retrieved the session from the message and read: \"%s\"", kHello);
  release(bobs);
  bobs = session_of_file(bob, encrypted);
  decrypted = decrypt_file(bobs, encrypted);
  if (!same_content(decrypted, report)) die("Bob's copy of the report differs from Alice's");
  step("Bob retrieved the session from the file and decrypted it into %s: the same bytes",
       base_name(decrypted));
  release(bobs);
  return session;
}

static void let_carol_in_and_bob_out(VoxilEncryptionSession* session, const char* hello) {
  VoxilEncryptionSession* carols;
  char* error = NULL;

  step("Alice added Carol to the session");
  change_recipients(VoxilEncryptionSession_AddRecipients, "VoxilEncryptionSession_AddRecipients",
                    session, ids(carol_account->UserId, NULL));
  step("Alice revoked Bob from the session");
  change_recipients(VoxilEncryptionSession_RevokeRecipients,
                    "VoxilEncryptionSession_RevokeRecipients", session,
                    ids(bob_account->UserId, NULL));

  /* Bob's instance may still have the key in its cache; without the cache it must ask the
   * service, which now refuses him. */
  {
    VoxilEncryptionSession* refused = NULL;
    if (VoxilSdk_RetrieveEncryptionSessionFromMessage(bob, hello, 0, &refused, &error) == 0) {
      hold(refused, free_session);
      die("Bob could still retrieve the session after his revocation");
    }
    step("Bob, asking the service again (cache off), is refused as expected:");
    detail("%s", error);
    free(error);
  }
  carols = session_of_message(carol, hello, 0);
  expect_message(carols, hello, kHello);
  step("Carol retrieved the session and read: \"%s\"", kHello);
  release(carols);
}

/* Alice makes a group with Carol and shares a message with it; the message, for later. */
static char* share_with_a_group(void) {
  VoxilStringArray* members = ids(alice_account->UserId, carol_account->UserId, NULL);
  VoxilStringArray* admins = ids(alice_account->UserId, NULL);
  VoxilEncryptionSession *session, *carols;
  char *message, *error = NULL;

  check(VoxilSdk_CreateGroup(alice, "Alice and Carol", members, admins, NULL, NULL, &group_id,
                             &error),
        "VoxilSdk_CreateGroup", &error);
  hold(group_id, free);
  release(admins);
  release(members);
  step("Alice created the group \"Alice and Carol\": %s", group_id);

  session = new_session(alice, ids(group_id, NULL));
  message = encrypt_message(session, kToGroup);
  step("Alice created a session for the group and encrypted a message in it");
  release(session);
  carols = session_of_message(carol, message, 0);
  expect_message(carols, message, kToGroup);
  step("Carol retrieved it through the group and read: \"%s\"", kToGroup);
  release(carols);
  return message;
}

/* Prints how many session keys each of Alice's devices lacks; the laptop's count. */
static int print_devices_missing_keys(const char* laptop_id) {
  VoxilDeviceMissingKeysArray* devices = NULL;
  char* error = NULL;
  int i, laptop_lacks = -1;
  check(VoxilSdk_DevicesMissingKeys(alice, 0, &devices, &error), "VoxilSdk_DevicesMissingKeys",
        &error);
  hold(devices, free_missing_keys);
  for (i = 0; i < VoxilDeviceMissingKeysArray_Size(devices); ++i) {
    VoxilDeviceMissingKeys* device = VoxilDeviceMissingKeysArray_Get(devices, i);
    int is_laptop = strcmp(device->DeviceId, laptop_id) == 0;
    if (is_laptop) laptop_lacks = device->Count;
    detail("%s %s lacks %d session key(s)", is_laptop ? "the laptop  " : "first device",
           device->DeviceId, device->Count);
  }
  release(devices);
  if (laptop_lacks < 0) die("the laptop is not among Alice's devices");
  return laptop_lacks;
}

/* Alice adds a laptop to her account; it gets the keys of her sessions from her first device
 * and reads both earlier messages. */
static void add_a_laptop(const char* hello, const char* to_group) {
  VoxilCreateSubIdentityResponse* created = NULL;
  VoxilMassReencryptResponse counts = {0, 0};
  VoxilEncryptionSession* session;
  VoxilAccountInfo* account;
  char* error = NULL;

  check(VoxilSdk_CreateSubIdentity(alice, "laptop", ONE_YEAR_MS, NULL, NULL, &created, &error),
        "VoxilSdk_CreateSubIdentity", &error);
  hold(created, free_sub_identity);
  step("Alice created a second device for her laptop: %s", created->DeviceId);
  laptop = open_instance(&memory_options);
  check(VoxilSdk_ImportIdentity(laptop, created->BackupKey, created->BackupKeyLen, &error),
        "VoxilSdk_ImportIdentity", &error);
  step("A fresh instance on the laptop imported the device's backup key");
  print_account("Alice's laptop", account = account_of(laptop));
  release(account);

  step("Alice's devices that lack session keys (the laptop came after them):");
  if (print_devices_missing_keys(created->DeviceId) == 0) die("the laptop lacks no key");
  check(VoxilSdk_MassReencrypt(alice, created->DeviceId, VoxilMassReencryptOptions_Defaults(),
                               &counts, &error),
        "VoxilSdk_MassReencrypt", &error);
  step("Alice's first device re-encrypted %d session key(s) for the laptop, %d failed",
       counts.Reencrypted, counts.Failed);
  if (counts.Failed != 0 || print_devices_missing_keys(created->DeviceId) != 0) {
    die("the laptop still lacks session keys");
  }

  session = session_of_message(laptop, hello, 0);
  expect_message(session, hello, kHello);
  release(session);
  step("The laptop retrieved Alice's first session (cache off) and read: \"%s\"", kHello);
  session = session_of_message(laptop, to_group, 0);
  expect_message(session, to_group, kToGroup);
  release(session);
  step("The laptop retrieved the group's session and read: \"%s\"", kToGroup);
  release(created);
}

static void run(const char* url, const char* app, const char* jwt) {
  VoxilEncryptionSession* shared;
  char *hello, *to_group;

  memory_options.ApiURL = (char*)url;
  memory_options.AppId = (char*)app;
  memory_options.KeySize = 2048;
  memory_options.EncryptionSessionCacheTTL = 3600 * 1000; /* retrieved keys kept for an hour */
  memory_options.LogLevel = 7; /* no log lines: this program prints its own */
  file_options = memory_options;
  file_options.DbPath = make_dir("alice-db");
  file_options.DatabaseEncryptionKeyB64 = new_database_key();

  open_accounts(jwt);
  shared = share_with_bob(make_dir("files"), &hello);
  let_carol_in_and_bob_out(shared, hello);
  to_group = share_with_a_group();
  add_a_laptop(hello, to_group);

  close_instance(laptop);
  close_instance(carol);
  close_instance(bob);
  close_instance(alice);
  step("Closed the four instances");
  /* Sessions outlive their instance: Alice's still encrypts and decrypts locally. */
  expect_message(shared, encrypt_message(shared, kHello), kHello);
  step("Alice's session still encrypts and decrypts after her instance was closed");
}

int main(int argc, char** argv) {
  const char* url = argc > 1 ? argv[1] : getenv("VOXIL_API_URL");
  const char* app = argc > 2 ? argv[2] : getenv("VOXIL_APP_ID");
  const char* jwt = getenv("VOXIL_SIGNUP_JWT");
  if (url == NULL || url[0] == '\0' || app == NULL || app[0] == '\0') {
    fprintf(stderr,
            "usage: %s [api-url [app-id]]\n"
            "  (or set VOXIL_API_URL and VOXIL_APP_ID; ./run demo starts a local service)\n",
            argv[0]);
    return 2;
  }
  if (jwt == NULL || jwt[0] == '\0') jwt = DEMO_SIGNUP_JWT;
  if (mkdtemp(work_dir) == NULL) {
    perror("mkdtemp");
    return 1;
  }
  hold(work_dir, remove_tree);
  printf("Voxil SDK quickstart against %s (application %s)\n", url, app);
  run(url, app, jwt);
  release_all();
  step("Released every session, record and array, and removed %s. Done.", work_dir);
  return 0;
}
