/* Groups through the shared library, against the stand-in service: a group's sessions reach
 * its members as they come and go, administrators are set and renew the group's key, and the
 * changes the library refuses are refused with their texts. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "check.h"
#include "service.h"
#include "voxil/voxil_sdk.h"

static char untouched_text[] = "untouched";

/* A new group of `owner` with the members and administrators given, or NULL (a failed
 * check). The caller frees the id. */
static char* create_group(VoxilSdk* owner, VoxilStringArray* members, VoxilStringArray* admins) {
  char* id = NULL;
  char* error = NULL;
  if (VoxilSdk_CreateGroup(owner, "team", members, admins, NULL, NULL, &id, &error) != 0) {
    fprintf(stderr, "VoxilSdk_CreateGroup: %s\n", error);
    free(error);
    CHECK(0);
    id = NULL;
  }
  VoxilStringArray_Free(members);
  VoxilStringArray_Free(admins);
  return id;
}

/* Whether `reader` retrieves the session of `envelope` from the service and opens it. */
static int reads(VoxilSdk* reader, const char* envelope, const char* want) {
  VoxilEncryptionSession* session = NULL;
  char* error = NULL;
  int ok;
  if (VoxilSdk_RetrieveEncryptionSessionFromMessage(reader, envelope, 0, &session, &error) != 0) {
    free(error);
    return 0;
  }
  ok = opens_to(session, envelope, want);
  VoxilEncryptionSession_Free(session);
  return ok;
}

/* A message of `sender` for the group `id` (the caller frees it), or NULL. */
static char* message_for(VoxilSdk* sender, const char* id, const char* text) {
  VoxilEncryptionSession* session = new_session(sender, id, NULL);
  char* envelope = session == NULL ? NULL : encrypt_text(session, text);
  VoxilEncryptionSession_Free(session);
  return envelope;
}

static void members_come_and_go(void) {
  user alice = new_user("Alice");
  user bob = new_user("Bob");
  user carol = new_user("Carol");
  VoxilStringArray* list;
  VoxilStringArray* none;
  char* group;
  char* first;
  char* second;
  char* third;
  char* error = untouched_text;

  group = create_group(alice.sdk, strings(id_of(&alice), id_of(&bob), NULL),
                       strings(id_of(&alice), NULL));
  if (group == NULL) abort();
  CHECK(strlen(group) == 36);
  first = message_for(alice.sdk, group, "first");
  CHECK(reads(bob.sdk, first, "first"));
  CHECK(!reads(carol.sdk, first, "first"));

  /* Carol joins: she opens what was sent to the group before she came. */
  list = strings(id_of(&carol), NULL);
  none = VoxilStringArray_New();
  CHECK(VoxilSdk_AddGroupMembers(alice.sdk, group, list, none, &error) == 0);
  CHECK(error == untouched_text);
  CHECK(reads(carol.sdk, first, "first"));

  /* Bob leaves: later messages are not his; Carol's are. */
  VoxilStringArray_Free(list);
  list = strings(id_of(&bob), NULL);
  CHECK(VoxilSdk_RemoveGroupMembers(alice.sdk, group, list, &error) == 0);
  CHECK(error == untouched_text);
  second = message_for(carol.sdk, group, "second");
  CHECK(!reads(bob.sdk, second, "second"));
  CHECK(reads(alice.sdk, second, "second"));

  /* Carol renews the key once she is an administrator, not before. */
  error = NULL;
  CHECK(VoxilSdk_RenewGroupKey(carol.sdk, group, NULL, NULL, &error) == -1);
  CHECK_ERROR(error, "not admin");
  VoxilStringArray_Free(list);
  list = strings(id_of(&carol), NULL);
  error = untouched_text;
  CHECK(VoxilSdk_SetGroupAdmins(alice.sdk, group, list, none, &error) == 0);
  CHECK(VoxilSdk_RenewGroupKey(carol.sdk, group, NULL, NULL, &error) == 0);
  CHECK(error == untouched_text);
  third = message_for(alice.sdk, group, "third");
  CHECK(reads(carol.sdk, third, "third"));
  CHECK(reads(alice.sdk, third, "third"));
  CHECK(!reads(bob.sdk, third, "third"));
  /* Sessions made under the former key still open. */
  CHECK(reads(carol.sdk, first, "first"));

  /* Dave joins as an administrator, and renews the key at once. */
  {
    user dave = new_user("Dave");
    VoxilStringArray* joining = strings(id_of(&dave), NULL);
    char* fourth;
    error = untouched_text;
    CHECK(VoxilSdk_AddGroupMembers(carol.sdk, group, joining, joining, &error) == 0);
    CHECK(VoxilSdk_RenewGroupKey(dave.sdk, group, NULL, NULL, &error) == 0);
    CHECK(error == untouched_text);
    fourth = message_for(alice.sdk, group, "fourth");
    CHECK(reads(dave.sdk, fourth, "fourth"));
    CHECK(reads(carol.sdk, fourth, "fourth"));
    free(fourth);
    VoxilStringArray_Free(joining);
    drop_user(&dave);
  }

  /* Alice steps down. Her instance still believes her an administrator, so the service is
   * the one that refuses her. */
  error = untouched_text;
  VoxilStringArray_Free(list);
  list = strings(id_of(&alice), NULL);
  CHECK(VoxilSdk_SetGroupAdmins(carol.sdk, group, none, list, &error) == 0);
  CHECK(error == untouched_text);
  error = NULL;
  CHECK(VoxilSdk_RenewGroupKey(alice.sdk, group, NULL, NULL, &error) == -1);
  CHECK(error != NULL && strstr(error, "NOT_GROUP_ADMIN") != NULL);
  free(error);

  VoxilStringArray_Free(list);
  VoxilStringArray_Free(none);
  free(third);
  free(second);
  free(first);
  free(group);
  drop_user(&carol);
  drop_user(&bob);
  drop_user(&alice);
}

static void refused_changes(void) {
  user alice = new_user("Alice");
  user bob = new_user("Bob");
  user carol = new_user("Carol");
  const char* a = id_of(&alice);
  const char* b = id_of(&bob);
  const char* c = id_of(&carol);
  char* group = create_group(alice.sdk, strings(a, b, NULL), strings(a, NULL));
  char already_in_group[128];
  char not_admin_when_adding[128];
  size_t i;
  if (group == NULL) abort();
  snprintf(already_in_group, sizeof already_in_group, "already in group : %s", b);
  snprintf(not_admin_when_adding, sizeof not_admin_when_adding,
           "admin not member when adding members : %s", b);

  /* Creations the library refuses before asking the service; the id is never written. */
  {
    static const struct {
      int members, admins; /* bit masks over Alice (1), Bob (2) */
      const char* want;
    } cases[] = {
        {3, 2, "current user not admin"},
        {1, 3, "admin not member when creating group"},
    };
    for (i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
      VoxilStringArray* members = VoxilStringArray_New();
      VoxilStringArray* admins = VoxilStringArray_New();
      char* id = untouched_text;
      char* error = NULL;
      if (cases[i].members & 1) VoxilStringArray_Add(members, a);
      if (cases[i].members & 2) VoxilStringArray_Add(members, b);
      if (cases[i].admins & 1) VoxilStringArray_Add(admins, a);
      if (cases[i].admins & 2) VoxilStringArray_Add(admins, b);
      CHECK(VoxilSdk_CreateGroup(alice.sdk, "team", members, admins, NULL, NULL, &id, &error) ==
            -1);
      CHECK(id == untouched_text);
      CHECK_ERROR(error, cases[i].want);
      VoxilStringArray_Free(members);
      VoxilStringArray_Free(admins);
    }
  }

  /* Membership changes that do not fit the group as it stands. */
  {
    enum { kAdd, kRemove, kSetAdmins, kRenew };
    const struct {
      VoxilSdk* caller;
      int call;
      const char* first;  /* the members added or removed, the administrators added */
      const char* second; /* the administrators set on adding, or removed */
      const char* want;
    } cases[] = {
        {alice.sdk, kAdd, b, NULL, already_in_group},
        {alice.sdk, kAdd, c, b, not_admin_when_adding},
        {alice.sdk, kRemove, c, NULL, "not in group"},
        {alice.sdk, kSetAdmins, c, NULL,
         "one of the users you are trying to add to admins is not a group member"},
        {alice.sdk, kSetAdmins, NULL, c,
         "one of the users you are trying to remove from admins is not a group member"},
        {bob.sdk, kAdd, c, NULL, "not admin"},
        {bob.sdk, kRemove, a, NULL, "not admin"},
        {bob.sdk, kSetAdmins, b, NULL, "not admin"},
        {carol.sdk, kRenew, NULL, NULL, "not member"},
    };
    for (i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
      VoxilStringArray* first = strings(cases[i].first, NULL);
      VoxilStringArray* second = strings(cases[i].second, NULL);
      char* error = NULL;
      int rc = -2;
      switch (cases[i].call) {
        case kAdd:
          rc = VoxilSdk_AddGroupMembers(cases[i].caller, group, first, second, &error);
          break;
        case kRemove:
          rc = VoxilSdk_RemoveGroupMembers(cases[i].caller, group, first, &error);
          break;
        case kSetAdmins:
          rc = VoxilSdk_SetGroupAdmins(cases[i].caller, group, first, second, &error);
          break;
        case kRenew:
          rc = VoxilSdk_RenewGroupKey(cases[i].caller, group, NULL, NULL, &error);
          break;
      }
      if (rc != -1) fprintf(stderr, "case %u\n", (unsigned)i);
      CHECK(rc == -1);
      CHECK_ERROR(error, cases[i].want);
      VoxilStringArray_Free(first);
      VoxilStringArray_Free(second);
    }
  }
  /* None of them changed the group: Bob still reads it, Carol does not. */
  {
    char* envelope = message_for(alice.sdk, group, "unchanged");
    CHECK(reads(bob.sdk, envelope, "unchanged"));
    CHECK(!reads(carol.sdk, envelope, "unchanged"));
    free(envelope);
  }
  free(group);
  drop_user(&carol);
  drop_user(&bob);
  drop_user(&alice);
}

int main(void) {
  RUN(members_come_and_go);
  RUN(refused_changes);
  return CHECK_RESULT();
}
