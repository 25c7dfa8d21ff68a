/* Quickstart: the road of an application on the Voxil SDK, between three users.
 *
 *   quickstart [api-url [app-id]]
 *
 * Alice, Bob and Carol each get an account on their own instance. Alice shares a message and a
 * file with Bob, then gives Carol access and takes Bob's away; she makes a group with Carol and
 * shares a message with it; finally she adds a second device to her account, which gets the
 * keys of her earlier sessions through a mass re-encryption.
 *
 * The main API service's URL and the application id come from the arguments, else from
 * VOXIL_API_URL and VOXIL_APP_ID. The signup token comes from VOXIL_SIGNUP_JWT; without it an
 * unsigned demonstration token is sent, which only the local stand-in service accepts.
 * Prints one line per step; at the first step that fails it prints the library's error text,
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

/* ------------------------------------------------------------------------------------- */
/* What the demo holds: everything is released in reverse order, at the end or when a step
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

/* Dies unless `status`, a library call's return value, is success; `*error` is the text the
 * library gave on failure (released here). */
static void check(int status, const char* call, char** error) {
  char text[1024];
  if (status == 0) return;
  snprintf(text, sizeof text, "%s", *error != NULL ? *error : "(no error text)");
  free(*error);
  *error = NULL;
  die("%s: %s", call, text);
}

/* Holds `thing`, released later with `release`. A NULL `thing` is a failed allocation. */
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
  if (VoxilSdk_Close(sdk, &error) != 0) free(error); /* the failure is already being reported */
}
static void free_account(void* p) { VoxilAccountInfo_Free(p); }
static void free_session(void* p) { VoxilEncryptionSession_Free(p); }
static void free_strings(void* p) { VoxilStringArray_Free(p); }
static void free_statuses(void* p) { VoxilActionStatusArray_Free(p); }
static void free_missing_keys(void* p) { VoxilDeviceMissingKeysArray_Free(p); }
static void free_sub_identity(void* p) { VoxilCreateSubIdentityResponse_Free(p); }

/* ------------------------------------------------------------------------------------- */
/* The people of the demo, to print names instead of ids. */

static struct {
  VoxilAccountInfo* alice;
  VoxilAccountInfo* bob;
  VoxilAccountInfo* carol;
  char* group; /* the group of Alice and Carol */
} people;

static const char* name_of(const char* id) {
  if (people.alice != NULL && strcmp(id, people.alice->UserId) == 0) return "Alice";
  if (people.bob != NULL && strcmp(id, people.bob->UserId) == 0) return "Bob";
  if (people.carol != NULL && strcmp(id, people.carol->UserId) == 0) return "Carol";
  if (people.group != NULL && strcmp(id, people.group) == 0) return "the group";
  return id;
}

static void print_account(const char* who, const VoxilAccountInfo* info) {
  char expires[32] = "never";
  time_t when = (time_t)info->DeviceExpires;
  if (info->DeviceExpires != 0) {
    strftime(expires, sizeof expires, "%Y-%m-%d", gmtime(&when));
  }
  detail("%s: user %s, device %s, keys expire %s", who, info->UserId, info->DeviceId, expires);
}

/* ------------------------------------------------------------------------------------- */
/* Files. */

static char work_dir[] = "/tmp/voxil_quickstart_XXXXXX";

static int remove_entry(const char* path, const struct stat* st, int flag, struct FTW* ftw) {
  (void)st;
  (void)flag;
  (void)ftw;
  return remove(path);
}

static void remove_work_dir(void* dir) { nftw(dir, remove_entry, 16, FTW_DEPTH | FTW_PHYS); }

/* A held path: `dir`/`name`. */
static char* path_in(const char* dir, const char* name) {
  size_t size = strlen(dir) + strlen(name) + 2;
  char* path = hold(malloc(size), free);
  snprintf(path, size, "%s/%s", dir, name);
  return path;
}

static const char* base_name(const char* path) {
  const char* slash = strrchr(path, '/');
  return slash != NULL ? slash + 1 : path;
}

static void write_file(const char* path, const char* text) {
  FILE* file = fopen(path, "wb");
  size_t length = strlen(text);
  int ok = file != NULL && fwrite(text, 1, length, file) == length;
  if (file != NULL && fclose(file) != 0) ok = 0;
  if (!ok) die("cannot write %s", path);
}

/* The held content of the file at `path`, and its length in `*length`. */
static unsigned char* read_file(const char* path, long* length) {
  FILE* file = fopen(path, "rb");
  unsigned char* content;
  if (file == NULL || fseek(file, 0, SEEK_END) != 0 || (*length = ftell(file)) < 0 ||
      fseek(file, 0, SEEK_SET) != 0) {
    if (file != NULL) fclose(file);
    die("cannot read %s", path);
  }
  content = malloc((size_t)*length + 1);
  if (content != NULL && fread(content, 1, (size_t)*length, file) != (size_t)*length) {
    free(content);
    fclose(file);
    die("cannot read %s", path);
  }
  fclose(file);
  return hold(content, free);
}

static int same_files(const char* path_a, const char* path_b) {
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

/* A new random 64-byte database key as base64. */
static void new_database_key(char out[89]) {
  unsigned char key[64];
  FILE* random = fopen("/dev/urandom", "rb");
  size_t got = random != NULL ? fread(key, 1, sizeof key, random) : 0;
  if (random != NULL) fclose(random);
  if (got != sizeof key) die("cannot read 64 random bytes from /dev/urandom");
  base64(key, sizeof key, out);
  memset(key, 0, sizeof key);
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

static VoxilEncryptionSession* new_session(VoxilSdk* sdk, VoxilStringArray* recipients) {
  VoxilEncryptionSession* session = NULL;
  char* error = NULL;
  check(VoxilSdk_CreateEncryptionSession(sdk, recipients, 1, &session, &error),
        "VoxilSdk_CreateEncryptionSession", &error);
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

static void print_statuses(VoxilActionStatusArray* statuses) {
  int i;
  for (i = 0; i < VoxilActionStatusArray_Size(statuses); ++i) {
    VoxilActionStatus* status = VoxilActionStatusArray_Get(statuses, i);
    if (status->Success) {
      detail("%s: done", name_of(status->Id));
    } else {
      detail("%s: refused (%s)", name_of(status->Id),
             status->ErrorCode != NULL ? status->ErrorCode : "no error code");
    }
  }
}

/* Dies unless every status of `statuses` is a success. */
static void expect_all_done(VoxilActionStatusArray* statuses, const char* action) {
  int i;
  for (i = 0; i < VoxilActionStatusArray_Size(statuses); ++i) {
    if (!VoxilActionStatusArray_Get(statuses, i)->Success) die("%s was refused", action);
  }
}

/* ------------------------------------------------------------------------------------- */
/* Devices. */

static void print_devices_missing_keys(VoxilSdk* sdk, const char* new_device) {
  VoxilDeviceMissingKeysArray* devices = NULL;
  char* error = NULL;
  int i;
  check(VoxilSdk_DevicesMissingKeys(sdk, 0, &devices, &error), "VoxilSdk_DevicesMissingKeys",
        &error);
  hold(devices, free_missing_keys);
  for (i = 0; i < VoxilDeviceMissingKeysArray_Size(devices); ++i) {
    VoxilDeviceMissingKeys* device = VoxilDeviceMissingKeysArray_Get(devices, i);
    detail("%s device %s lacks %d session key(s)",
           strcmp(device->DeviceId, new_device) == 0 ? "new" : "first", device->DeviceId,
           device->Count);
  }
  release(devices);
}

/* ------------------------------------------------------------------------------------- */
/* The road. */

static const char* const kHello = "Hello Bob, the report is attached.";
static const char* const kReport = "Quarterly report\nrevenue: 42\ncosts: 17\n";
static const char* const kToGroup = "Carol, this one is for the group.";

static void run(const char* url, const char* app, const char* jwt) {
  VoxilInitializeOptions memory_options;
  VoxilInitializeOptions file_options;
  char* db_key = hold(malloc(89), free);
  char* db_dir = path_in(work_dir, "alice-db");
  char* files_dir = path_in(work_dir, "files");
  VoxilSdk *a, *b, *c, *laptop;
  VoxilEncryptionSession *shared, *bobs, *bobs_from_file, *carols, *group_session, *laptops;
  VoxilStringArray* recipients;
  VoxilActionStatusArray* statuses = NULL;
  VoxilCreateSubIdentityResponse* sub = NULL;
  VoxilMassReencryptResponse counts = {0, 0};
  VoxilAccountInfo* account;
  char *hello, *report_path, *encrypted_path, *clear_path, *to_group, *error = NULL;

  memset(&memory_options, 0, sizeof memory_options);
  memory_options.ApiURL = (char*)url;
  memory_options.AppId = (char*)app;
  memory_options.KeySize = 2048;
  memory_options.EncryptionSessionCacheTTL = 3600 * 1000; /* keep retrieved keys for an hour */
  memory_options.LogLevel = 7; /* no log lines: this program prints its own */
  file_options = memory_options;
  new_database_key(db_key);
  file_options.DbPath = db_dir;
  file_options.DatabaseEncryptionKeyB64 = db_key;
  if (mkdir(db_dir, 0700) != 0 || mkdir(files_dir, 0700) != 0) die("cannot make %s", work_dir);

  /* Accounts. */
  a = open_instance(&file_options);
  b = open_instance(&memory_options);
  c = open_instance(&memory_options);
  step(
      "Opened three instances: Alice's with an encrypted file database, Bob's and Carol's in "
      "memory");
  people.alice = create_account(a, "Alice", jwt);
  people.bob = create_account(b, "Bob", jwt);
  people.carol = create_account(c, "Carol", jwt);
  step("Created an account on each");
  print_account("Alice", people.alice);
  print_account("Bob  ", people.bob);
  print_account("Carol", people.carol);
  close_instance(a);
  a = open_instance(&file_options);
  account = account_of(a);
  if (strcmp(account->UserId, people.alice->UserId) != 0 ||
      strcmp(account->DeviceId, people.alice->DeviceId) != 0) {
    die("the reopened instance does not hold Alice's account");
  }
  release(account);
  step("Closed and reopened Alice's instance: her account is still in its database");

  /* Alice shares a message and a file with Bob. Alice is among the recipients so that every
   * device of hers, including later ones, may read the session. */
  shared = new_session(a, recipients = ids(people.alice->UserId, people.bob->UserId, NULL));
  release(recipients);
  step("Alice created a session for Alice and Bob: %s", id_of(shared));
  hello = encrypt_message(shared, kHello);
  step("Alice encrypted a message: %.60s...", hello);
  report_path = path_in(files_dir, "report.txt");
  write_file(report_path, kReport);
  encrypted_path = encrypt_file(shared, report_path);
  step("Alice encrypted report.txt into %s", base_name(encrypted_path));

  /* Bob reads both. */
  bobs = session_of_message(b, hello, 1);
  expect_message(bobs, hello, kHello);
  step("Bob retrieved the session from the message and read: \"%s\"", kHello);
  bobs_from_file = session_of_file(b, encrypted_path);
  clear_path = decrypt_file(bobs_from_file, encrypted_path);
  if (!same_files(clear_path, report_path)) die("Bob's copy of the report differs from Alice's");
  step("Bob retrieved the session from the file and decrypted it into %s: same bytes",
       base_name(clear_path));

  /* Carol in, Bob out. */
  recipients = ids(people.carol->UserId, NULL);
  check(VoxilEncryptionSession_AddRecipients(shared, recipients, &statuses, &error),
        "VoxilEncryptionSession_AddRecipients", &error);
  hold(statuses, free_statuses);
  step("Alice added Carol to the session");
  print_statuses(statuses);
  expect_all_done(statuses, "adding Carol");
  release(statuses);
  release(recipients);
  recipients = ids(people.bob->UserId, NULL);
  check(VoxilEncryptionSession_RevokeRecipients(shared, recipients, &statuses, &error),
        "VoxilEncryptionSession_RevokeRecipients", &error);
  hold(statuses, free_statuses);
  step("Alice revoked Bob from the session");
  print_statuses(statuses);
  expect_all_done(statuses, "revoking Bob");
  release(statuses);
  release(recipients);
  {
    VoxilEncryptionSession* refused = NULL;
    if (VoxilSdk_RetrieveEncryptionSessionFromMessage(b, hello, 0, &refused, &error) == 0) {
      hold(refused, free_session);
      die("Bob could still retrieve the session after his revocation");
    }
    step("Bob, asking the service again (cache off), is refused as expected: %s", error);
    free(error);
    error = NULL;
  }
  carols = session_of_message(c, hello, 0);
  expect_message(carols, hello, kHello);
  step("Carol retrieved the session and read: \"%s\"", kHello);

  /* A group. */
  recipients = ids(people.alice->UserId, people.carol->UserId, NULL);
  {
    VoxilStringArray* admins = ids(people.alice->UserId, NULL);
    char* group = NULL;
    check(
        VoxilSdk_CreateGroup(a, "Alice and Carol", recipients, admins, NULL, NULL, &group, &error),
        "VoxilSdk_CreateGroup", &error);
    people.group = hold(group, free);
    release(admins);
  }
  release(recipients);
  step("Alice created the group \"Alice and Carol\": %s", people.group);
  group_session = new_session(a, recipients = ids(people.group, NULL));
  release(recipients);
  to_group = encrypt_message(group_session, kToGroup);
  step("Alice created a session for the group and encrypted a message in it");
  carols = session_of_message(c, to_group, 0);
  expect_message(carols, to_group, kToGroup);
  step("Carol retrieved it through the group and read: \"%s\"", kToGroup);

  /* A second device for Alice. */
  check(VoxilSdk_CreateSubIdentity(a, "Alice's laptop", ONE_YEAR_MS, NULL, NULL, &sub, &error),
        "VoxilSdk_CreateSubIdentity", &error);
  hold(sub, free_sub_identity);
  step("Alice created a second device, her laptop: %s", sub->DeviceId);
  laptop = open_instance(&memory_options);
  check(VoxilSdk_ImportIdentity(laptop, sub->BackupKey, sub->BackupKeyLen, &error),
        "VoxilSdk_ImportIdentity", &error);
  step("A fresh instance on the laptop imported the device's backup key");
  print_account("Alice's laptop", account = account_of(laptop));
  release(account);
  step("Devices of Alice that lack session keys:");
  print_devices_missing_keys(a, sub->DeviceId);
  check(VoxilSdk_MassReencrypt(a, sub->DeviceId, VoxilMassReencryptOptions_Defaults(), &counts,
                               &error),
        "VoxilSdk_MassReencrypt", &error);
  step("Alice's first device re-encrypted for the laptop %d session key(s), %d failed",
       counts.Reencrypted, counts.Failed);
  if (counts.Reencrypted == 0 || counts.Failed != 0) die("the mass re-encryption was incomplete");
  print_devices_missing_keys(a, sub->DeviceId);
  laptops = session_of_message(laptop, hello, 0);
  expect_message(laptops, hello, kHello);
  step("The laptop retrieved Alice's first session (cache off) and read: \"%s\"", kHello);

  close_instance(laptop);
  close_instance(c);
  close_instance(b);
  close_instance(a);
  step("Closed the four instances");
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
  hold(work_dir, remove_work_dir);
  printf("Voxil SDK quickstart against %s (application %s)\n", url, app);
  run(url, app, jwt);
  release_all();
  step("Released every session, record and array, and removed %s. Done.", work_dir);
  return 0;
}
