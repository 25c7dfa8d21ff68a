/* Connectors through the shared library, against the stand-in service: adding, listing,
 * retrieving, removing, resolving them to users, and the arrays and records they come in. */
#define _XOPEN_SOURCE 700
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "check.h"
#include "service.h"
#include "voxil/voxil_sdk.h"

/* This exact text is returned for connector calls made on an instance that holds no account.
   connectors_need_an_account checks it verbatim. */
#define BEFORE_ACCOUNT "this function cannot be called before creating an account"
#define ALICE_MAIL "alice@example.com"

/* These sentinel addresses are only compared, never dereferenced or freed. Each is stored in an
   out-parameter before a call expected to fail, to prove the failing call left it alone. */
static VoxilConnector* const kUntouchedConnector = (VoxilConnector*)0x1;
static VoxilConnectorsArray* const kUntouchedArray = (VoxilConnectorsArray*)0x1;
static VoxilStringArray* const kUntouchedStrings = (VoxilStringArray*)0x1;
/* The error variable starts at this buffer so that a successful call that writes anything to it is
   caught. The buffer must never be freed, which is why error is reset to NULL before each call
   expected to fail and freed afterwards. */
static char untouched_text[] = "untouched";

/* Alice signed up with a token that gave her a validated e-mail connector; Bob has none. */
static VoxilSdk* alice;
static VoxilSdk* bob;
/* Both are filled in by main before any test runs and freed after the last one. The tests compare
   their UserId against the VoxilId of connectors and resolved ids. */
static VoxilAccountInfo* alice_info;
static VoxilAccountInfo* bob_info;

/* Returns 1 only when owner, type, value and state all match and Id is non-empty. A NULL `c`
   returns 0 without printing, so the enclosing CHECK alone reports it. */
static int connector_is(const VoxilConnector* c, const char* owner, const char* type,
                        const char* value, const char* state) {
  if (c == NULL) return 0;
  if (strcmp(c->VoxilId, owner) != 0 || strcmp(c->Type, type) != 0 ||
      strcmp(c->Value, value) != 0 || strcmp(c->State, state) != 0 || c->Id[0] == '\0') {
    fprintf(stderr, "connector {%s %s %s %s %s}, want {%s %s %s %s}\n", c->VoxilId, c->Type,
            c->Value, c->Id, c->State, owner, type, value, state);
    return 0;
  }
  return 1;
}

/* Takes its expected fields from `b`, so the NULL tests must come first. The Id comparison adds to
   the field match, telling two records with equal fields apart. */
static int same_connector(const VoxilConnector* a, const VoxilConnector* b) {
  return a != NULL && b != NULL && connector_is(a, b->VoxilId, b->Type, b->Value, b->State) &&
         strcmp(a->Id, b->Id) == 0;
}

/* The caller owns and frees the returned array. On failure it returns NULL after its checks have
   already failed, so callers write `list == NULL ||` to avoid reporting that failure twice. */
static VoxilConnectorsArray* list_connectors(VoxilSdk* sdk) {
  VoxilConnectorsArray* list = NULL;
  char* error = untouched_text;
  CHECK(VoxilSdk_ListConnectors(sdk, &list, &error) == 0);
  /* A successful call must leave the error out-parameter unwritten. */
  CHECK(error == untouched_text);
  CHECK(list != NULL);
  return list;
}

static void signup_connector_is_listed_and_retrieved(void) {
  VoxilConnectorsArray* list = list_connectors(alice);
  VoxilConnector* listed;
  VoxilConnector* retrieved = NULL;
  char* error = untouched_text;
  if (list == NULL) return;
  CHECK(VoxilConnectorsArray_Size(list) == 1);
  /* Element 0 is read only when the size is exactly 1, so Get is never called out of range. */
  listed = VoxilConnectorsArray_Size(list) == 1 ? VoxilConnectorsArray_Get(list, 0) : NULL;
  CHECK(connector_is(listed, alice_info->UserId, "EM", ALICE_MAIL, "VO"));
  if (listed != NULL) {
    CHECK(VoxilSdk_RetrieveConnector(alice, listed->Id, &retrieved, &error) == 0);
    CHECK(error == untouched_text);
    CHECK(same_connector(retrieved, listed));
    /* A record of its own, not the one the array holds. */
    CHECK(retrieved != listed);
    VoxilConnector_Free(retrieved);
  }
  VoxilConnectorsArray_Free(list);

  /* No connectors: an empty array, never NULL. */
  list = list_connectors(bob);
  CHECK(list == NULL || VoxilConnectorsArray_Size(list) == 0);
  VoxilConnectorsArray_Free(list);
}

static void add_retrieve_and_remove(void) {
  VoxilConnector* pending = NULL;
  VoxilConnector* validated = NULL;
  VoxilConnector* removed = NULL;
  VoxilConnector* result;
  VoxilConnectorsArray* list;
  VoxilPreValidationToken* token;
  char* error = untouched_text;

  /* An e-mail address is sent lower-cased and waits for its validation. */
  CHECK(VoxilSdk_AddConnector(bob, "Bob@Example.COM", "EM", NULL, &pending, &error) == 0);
  CHECK(connector_is(pending, bob_info->UserId, "EM", "bob@example.com", "PE"));

  /* A pre-validation token validates at once; it stays the caller's, to free. */
  token = (VoxilPreValidationToken*)malloc(sizeof *token);
  /* The test aborts here rather than failing a check, because nothing after this point can run
     without the token. */
  if (token == NULL) abort();
  token->DomainValidationKeyId = strdup("key-1");
  token->Nonce = strdup("nonce");
  token->Token = strdup("signed-token");
  CHECK(VoxilSdk_AddConnector(bob, "bob@chat-app", "AP", token, &validated, &error) == 0);
  CHECK(connector_is(validated, bob_info->UserId, "AP", "bob@chat-app", "VO"));
  VoxilPreValidationToken_Free(token);
  /* Freeing NULL is exercised here; the program can only go on if that call returns without
     effect. */
  VoxilPreValidationToken_Free(NULL);
  CHECK(error == untouched_text);

  list = list_connectors(bob);
  /* Bob now has two connectors: the pending e-mail and the validated "AP" one. */
  CHECK(list == NULL || VoxilConnectorsArray_Size(list) == 2);
  VoxilConnectorsArray_Free(list);

  if (pending != NULL) {
    /* A wrong validation code is the service's to refuse. */
    result = kUntouchedConnector;
    /* Error starts at NULL, so the free after the call releases only what the library wrote. */
    error = NULL;
    CHECK(VoxilSdk_ValidateConnector(bob, pending->Id, "not-the-code", &result, &error) == -1);
    CHECK(result == kUntouchedConnector);
    CHECK(error != NULL);
    free(error);
    error = NULL;
    CHECK(VoxilSdk_ValidateConnector(bob, pending->Id, NULL, &result, &error) == -1);
    CHECK(result == kUntouchedConnector);
    CHECK_STREQ(error, "no validation challenge given");
    free(error);

    error = untouched_text;
    /* The removed record is handed back to the caller, who must free it, and it must match
       `pending` field for field and by Id. */
    CHECK(VoxilSdk_RemoveConnector(bob, pending->Id, &removed, &error) == 0);
    CHECK(error == untouched_text);
    CHECK(same_connector(removed, pending));
    VoxilConnector_Free(removed);

    /* Gone from the service. */
    result = kUntouchedConnector;
    error = NULL;
    CHECK(VoxilSdk_RetrieveConnector(bob, pending->Id, &result, &error) == -1);
    CHECK(result == kUntouchedConnector);
    CHECK(error != NULL);
    free(error);
  }
  list = list_connectors(bob);
  CHECK(list == NULL || VoxilConnectorsArray_Size(list) == 1);
  /* Thanks to short-circuiting, element 0 is read only when exactly one connector remains, and it
     must be the validated one. */
  CHECK(list == NULL || VoxilConnectorsArray_Size(list) != 1 ||
        same_connector(VoxilConnectorsArray_Get(list, 0), validated));
  VoxilConnectorsArray_Free(list);

  /* Refused before any request. */
  result = kUntouchedConnector;
  error = NULL;
  CHECK(VoxilSdk_AddConnector(bob, "bob@example.com", "XX", NULL, &result, &error) == -1);
  CHECK(result == kUntouchedConnector);
  CHECK_STREQ(error, "invalid connector type. Type must be \"EM\" or \"AP\"");
  free(error);
  error = NULL;
  /* The id fails UUID parsing before any request, and the error repeats the input after "invalid
     UUID : ". */
  CHECK(VoxilSdk_RetrieveConnector(bob, "not-an-id", &result, &error) == -1);
  CHECK(result == kUntouchedConnector);
  CHECK_STREQ(error, "invalid UUID : not-an-id");
  free(error);

  /* These are freed only here because `pending` supplies its Id to the steps above. Either one is
     NULL if its add failed. */
  VoxilConnector_Free(pending);
  VoxilConnector_Free(validated);
}

static void resolve_connectors_to_users(void) {
  VoxilConnectorTypeValueArray* asked = VoxilConnectorTypeValueArray_New();
  VoxilStringArray* ids = NULL;
  VoxilStringArray* refused = kUntouchedStrings;
  VoxilConnectorsArray* known = NULL;
  VoxilConnectorsArray* refused_list = kUntouchedArray;
  char* error = untouched_text;

  /* In the order asked, once per connector. */
  VoxilConnectorTypeValueArray_Add(asked, "EM", ALICE_MAIL);
  VoxilConnectorTypeValueArray_Add(asked, "AP", "bob@chat-app");
  /* A duplicate entry is resolved again rather than merged: the result has 3 ids, with Alice's at
     index 0 and at index 2. */
  VoxilConnectorTypeValueArray_Add(asked, "EM", ALICE_MAIL);
  CHECK(VoxilSdk_GetVoxilIdsFromConnectors(alice, asked, &ids, &error) == 0);
  CHECK(error == untouched_text);
  CHECK(ids != NULL && VoxilStringArray_Size(ids) == 3);
  if (ids != NULL && VoxilStringArray_Size(ids) == 3) {
    char* first = VoxilStringArray_Get(ids, 0);
    char* again = VoxilStringArray_Get(ids, 0);
    char* second = VoxilStringArray_Get(ids, 1);
    char* third = VoxilStringArray_Get(ids, 2);
    CHECK_STREQ(first, alice_info->UserId);
    CHECK_STREQ(second, bob_info->UserId);
    CHECK_STREQ(third, alice_info->UserId);
    /* Each Get returns a fresh copy, so two reads of index 0 give different pointers, and all four
       strings are freed. */
    CHECK(first != again);
    free(first);
    free(again);
    free(second);
    free(third);
  }
  VoxilStringArray_Free(ids);

  /* What the resolution taught Alice's instance, without a request; nothing for a stranger. */
  CHECK(VoxilSdk_GetConnectorsFromVoxilId(alice, bob_info->UserId, &known, &error) == 0);
  CHECK(known != NULL && VoxilConnectorsArray_Size(known) == 1);
  if (known != NULL && VoxilConnectorsArray_Size(known) == 1) {
    const VoxilConnector* c = VoxilConnectorsArray_Get(known, 0);
    CHECK(strcmp(c->VoxilId, bob_info->UserId) == 0 && strcmp(c->Type, "AP") == 0 &&
          strcmp(c->Value, "bob@chat-app") == 0);
  }
  VoxilConnectorsArray_Free(known);
  known = NULL;
  /* A well-formed UUID that belongs to no one succeeds and returns an empty array. */
  CHECK(VoxilSdk_GetConnectorsFromVoxilId(alice, "6f9619ff-8b86-4d01-b42d-00cf4fc964ff", &known,
                                          &error) == 0);
  CHECK(known != NULL && VoxilConnectorsArray_Size(known) == 0);
  VoxilConnectorsArray_Free(known);
  /* The error is still untouched after all three successful calls above. */
  CHECK(error == untouched_text);

  error = NULL;
  CHECK(VoxilSdk_GetConnectorsFromVoxilId(alice, "Not-A-UUID", &refused_list, &error) == -1);
  CHECK(refused_list == kUntouchedArray);
  CHECK_STREQ(error, "invalid UUID : Not-A-UUID");
  free(error);

  /* An unknown connector fails the whole resolution. */
  VoxilConnectorTypeValueArray_Add(asked, "EM", "nobody@example.com");
  error = NULL;
  CHECK(VoxilSdk_GetVoxilIdsFromConnectors(alice, asked, &refused, &error) == -1);
  CHECK(refused == kUntouchedStrings);
  CHECK_STREQ(error,
              "no voxil id found for a connector : type: \"EM\", value: \"nobody@example.com\"");
  free(error);
  VoxilConnectorTypeValueArray_Free(asked);

  asked = VoxilConnectorTypeValueArray_New();
  error = NULL;
  /* An empty array is refused with its own text, and nothing is written to `refused`. */
  CHECK(VoxilSdk_GetVoxilIdsFromConnectors(alice, asked, &refused, &error) == -1);
  CHECK(refused == kUntouchedStrings);
  CHECK_STREQ(error, "no connector to verify given");
  free(error);
  VoxilConnectorTypeValueArray_Free(asked);
}

static void connectors_need_an_account(void) {
  /* The instance is created without an account, so every connector call on it must be refused with
     BEFORE_ACCOUNT. */
  VoxilSdk* sdk = new_instance();
  VoxilConnectorsArray* list = kUntouchedArray;
  VoxilConnector* connector = kUntouchedConnector;
  char* error = NULL;
  if (sdk == NULL) return;
  CHECK(VoxilSdk_ListConnectors(sdk, &list, &error) == -1);
  CHECK(list == kUntouchedArray);
  CHECK_STREQ(error, BEFORE_ACCOUNT);
  free(error);
  error = NULL;
  CHECK(VoxilSdk_AddConnector(sdk, "eve@example.com", "EM", NULL, &connector, &error) == -1);
  CHECK(connector == kUntouchedConnector);
  CHECK_STREQ(error, BEFORE_ACCOUNT);
  free(error);
  close_instance(sdk);
}

/* The run order matters. Bob must still have no connectors in the first test, and the third test
   resolves the "AP" connector that the second one adds. */
int main(void) {
  alice = new_instance();
  bob = new_instance();
  alice_info = create_account(alice, "Alice",
                              "{\"connector\":{\"type\":\"EM\",\"value\":\"" ALICE_MAIL "\"}}");
  bob_info = create_account(bob, "Bob", "{}");
  /* No test runs without both accounts, because every test reads alice_info or bob_info. */
  if (alice_info == NULL || bob_info == NULL) return 1;
  RUN(signup_connector_is_listed_and_retrieved);
  RUN(add_retrieve_and_remove);
  RUN(resolve_connectors_to_users);
  RUN(connectors_need_an_account);
  VoxilAccountInfo_Free(alice_info);
  VoxilAccountInfo_Free(bob_info);
  close_instance(alice);
  close_instance(bob);
  return CHECK_RESULT();
}
