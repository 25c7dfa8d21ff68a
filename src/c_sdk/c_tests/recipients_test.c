/* The recipients of an encryption session through the shared library, against the stand-in
 * service: users added, revoked by name, and everybody (else) revoked, with the per-user
 * statuses the service answers. Every failed call must leave its out-parameters as the caller
 * set them. */
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "check.h"
#include "service.h"
#include "voxil/voxil_sdk.h"

static VoxilEncryptionSession* const kUntouchedSession = (VoxilEncryptionSession*)0x1;
static VoxilActionStatusArray* const kUntouchedStatuses = (VoxilActionStatusArray*)0x1;

/* The status of `id` in `statuses`, or NULL. */
static const VoxilActionStatus* status_of(VoxilActionStatusArray* statuses, const char* id) {
  int i;
  for (i = 0; i < VoxilActionStatusArray_Size(statuses); ++i) {
    const VoxilActionStatus* s = VoxilActionStatusArray_Get(statuses, i);
    if (strcmp(s->Id, id) == 0) return s;
  }
  return NULL;
}

/* Whether `statuses` holds exactly one status per id given (up to NULL), each with the success
 * wanted and no error code: the ids and successes alternate, as (id, 1, id, 0, ..., NULL). */
static int statuses_are(VoxilActionStatusArray* statuses, const char* first, ...) {
  const char* id;
  int n = 0;
  int ok = 1;
  va_list rest;
  va_start(rest, first);
  for (id = first; id != NULL; id = va_arg(rest, const char*)) {
    int success = va_arg(rest, int);
    const VoxilActionStatus* s = status_of(statuses, id);
    ++n;
    if (s == NULL || s->Success != success || s->ErrorCode != NULL) {
      fprintf(stderr, "status of %s: %s\n", id,
              s == NULL              ? "missing"
              : s->ErrorCode != NULL ? s->ErrorCode
                                     : "wrong success");
      ok = 0;
    }
  }
  va_end(rest);
  return ok && VoxilActionStatusArray_Size(statuses) == n;
}

static void recipients_are_added_and_revoked(void) {
  static const char unknown_user[] = "00000000-0000-4000-8000-00000000beef";
  user alice = new_user("Alice");
  user bob = new_user("Bob");
  user carol = new_user("Carol");
  /* The owner is a recipient only when she names herself. */
  VoxilEncryptionSession* session = new_session(alice.sdk, id_of(&alice), id_of(&bob), NULL);
  VoxilEncryptionSession* at_bob;
  VoxilEncryptionSession* none = kUntouchedSession;
  VoxilActionStatusArray* statuses = NULL;
  VoxilStringArray* list;
  char* id;
  char* envelope;
  char* error = NULL;
  if (session == NULL) abort();
  id = VoxilEncryptionSession_Id(session);
  envelope = encrypt_text(session, "for the team");

  /* Carol is added: one status, a success without error code, and she opens the message. */
  list = strings(id_of(&carol), NULL);
  CHECK(VoxilEncryptionSession_AddRecipients(session, list, &statuses, &error) == 0);
  VoxilStringArray_Free(list);
  CHECK(statuses != NULL && statuses_are(statuses, id_of(&carol), 1, NULL));
  VoxilActionStatusArray_Free(statuses);
  {
    VoxilEncryptionSession* at_carol = retrieve_session(carol.sdk, id, 0, &error);
    CHECK(opens_to(at_carol, envelope, "for the team"));
    VoxilEncryptionSession_Free(at_carol);
    free(error);
  }
  /* A user the service does not know: the whole call is refused with the service's answer,
   * which adding recipients passes on as it is. */
  statuses = kUntouchedStatuses;
  list = strings(unknown_user, NULL);
  CHECK(VoxilEncryptionSession_AddRecipients(session, list, &statuses, &error) == -1);
  VoxilStringArray_Free(list);
  CHECK(statuses == kUntouchedStatuses);
  CHECK_ERROR(error, "API Error: status: 404; code: UNKNOWN; raw: {\"model\":\"DravnUser\"}");

  /* Bob, a recipient, may revoke himself but nobody else. */
  at_bob = retrieve_session(bob.sdk, id, 0, &error);
  CHECK(at_bob != NULL);
  free(error);
  list = strings(id_of(&carol), NULL);
  statuses = NULL;
  CHECK(VoxilEncryptionSession_RevokeRecipients(at_bob, list, &statuses, &error) == 0);
  VoxilStringArray_Free(list);
  CHECK(statuses != NULL && statuses_are(statuses, id_of(&carol), 0, NULL));
  VoxilActionStatusArray_Free(statuses);

  /* The owner revokes Bob; revoking him again finds him no recipient any more. */
  list = strings(id_of(&bob), NULL);
  statuses = NULL;
  CHECK(VoxilEncryptionSession_RevokeRecipients(session, list, &statuses, &error) == 0);
  CHECK(statuses != NULL && statuses_are(statuses, id_of(&bob), 1, NULL));
  VoxilActionStatusArray_Free(statuses);
  statuses = NULL;
  CHECK(VoxilEncryptionSession_RevokeRecipients(session, list, &statuses, &error) == 0);
  CHECK(statuses != NULL && statuses_are(statuses, id_of(&bob), 0, NULL));
  VoxilActionStatusArray_Free(statuses);
  VoxilStringArray_Free(list);
  /* Without the cache, Bob no longer gets the key; his handle still holds it. */
  CHECK(VoxilSdk_RetrieveEncryptionSession(bob.sdk, id, 0, &none, &error) == -1);
  CHECK(none == kUntouchedSession);
  CHECK(error != NULL && strstr(error, "NOT_RECIPIENT") != NULL);
  free(error);
  error = NULL;
  CHECK(opens_to(at_bob, envelope, "for the team"));

  /* Revoking a named list never reports under "revoke_all", and the revocations of everybody
   * (else) report only there. */
  statuses = NULL;
  CHECK(VoxilEncryptionSession_RevokeOthers(session, &statuses, &error) == 0);
  CHECK(statuses != NULL && statuses_are(statuses, id_of(&carol), 1, NULL));
  VoxilActionStatusArray_Free(statuses);
  {
    VoxilEncryptionSession* at_alice = retrieve_session(alice.sdk, id, 0, &error);
    CHECK(opens_to(at_alice, envelope, "for the team"));
    VoxilEncryptionSession_Free(at_alice);
    free(error);
    error = NULL;
  }
  statuses = NULL;
  CHECK(VoxilEncryptionSession_RevokeAll(session, &statuses, &error) == 0);
  CHECK(statuses != NULL && statuses_are(statuses, id_of(&alice), 1, NULL));
  VoxilActionStatusArray_Free(statuses);
  /* Only the owner revokes everybody. */
  statuses = kUntouchedStatuses;
  CHECK(VoxilEncryptionSession_RevokeAll(at_bob, &statuses, &error) == -1);
  CHECK(statuses == kUntouchedStatuses);
  CHECK(error != NULL && strstr(error, "NOT_OWNER") != NULL);
  free(error);
  error = NULL;
  CHECK(VoxilEncryptionSession_RevokeOthers(at_bob, &statuses, &error) == -1);
  CHECK(statuses == kUntouchedStatuses);
  CHECK(error != NULL && strstr(error, "NOT_OWNER") != NULL);
  free(error);

  free(envelope);
  free(id);
  VoxilEncryptionSession_Free(at_bob);
  VoxilEncryptionSession_Free(session);
  drop_user(&carol);
  drop_user(&bob);
  drop_user(&alice);
}

int main(void) {
  RUN(recipients_are_added_and_revoked);
  return CHECK_RESULT();
}
