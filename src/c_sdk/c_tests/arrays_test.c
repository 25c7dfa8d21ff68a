/* The array families through the shared library: ownership, copies, NULL handling. */
#include <stdlib.h>
#include <string.h>

#include "check.h"
#include "voxil/voxil_sdk.h"

/* A text in malloc()ed memory, as records handed to an array must hold. */
static char* dup_text(const char* text) {
  /* Returns NULL if malloc fails, and the callers store that as the member unchanged. */
  char* copy = malloc(strlen(text) + 1);
  if (copy != NULL) strcpy(copy, text);
  return copy;
}

static void string_array_copies_on_add_and_on_every_get(void) {
  /* A new string array starts empty. */
  VoxilStringArray* array = VoxilStringArray_New();
  char source[] = "alice";
  char *first, *second, *empty;
  CHECK(array != NULL);
  CHECK(VoxilStringArray_Size(array) == 0);

  /* Add stores a copy, so the later write to source[0] must not show in either Get. */
  VoxilStringArray_Add(array, source);
  /* A NULL text still adds an element, and Get returns it as "". */
  VoxilStringArray_Add(array, NULL);
  source[0] = 'X'; /* the array kept its own copy */
  CHECK(VoxilStringArray_Size(array) == 2);

  first = VoxilStringArray_Get(array, 0);
  second = VoxilStringArray_Get(array, 0);
  CHECK_STREQ(first, "alice");
  CHECK_STREQ(second, "alice");
  CHECK(first != second); /* two fresh buffers, each the caller's */
  empty = VoxilStringArray_Get(array, 1);
  CHECK_STREQ(empty, "");

  /* Each Get result is a separate malloc'd buffer, so each one is freed with free(), apart from
     the array's own _Free. */
  free(first);
  free(second);
  free(empty);
  VoxilStringArray_Free(array);
}

/* Get writes a new copy to both out-parameters on every call, so the same two variables are reused
   once they are freed. */
static void type_value_array_get_writes_both_copies(void) {
  VoxilConnectorTypeValueArray* array = VoxilConnectorTypeValueArray_New();
  char *type = NULL, *value = NULL;
  VoxilConnectorTypeValueArray_Add(array, "EM", "bob@example.com");
  /* A NULL type and a NULL value are each stored as "". */
  VoxilConnectorTypeValueArray_Add(array, NULL, NULL);
  CHECK(VoxilConnectorTypeValueArray_Size(array) == 2);

  VoxilConnectorTypeValueArray_Get(array, 0, &type, &value);
  CHECK_STREQ(type, "EM");
  CHECK_STREQ(value, "bob@example.com");
  free(type);
  free(value);
  VoxilConnectorTypeValueArray_Get(array, 1, &type, &value);
  CHECK_STREQ(type, "");
  CHECK_STREQ(value, "");
  free(type);
  free(value);
  VoxilConnectorTypeValueArray_Free(array);
}

/* Unlike string arrays, a record array keeps the caller's own malloc'd record and its texts, and
   frees them in its _Free. */
static void connectors_array_owns_what_is_added(void) {
  VoxilConnectorsArray* array = VoxilConnectorsArray_New();
  int i;
  for (i = 0; i < 3; ++i) {
    VoxilConnector* connector = malloc(sizeof *connector);
    if (connector == NULL) abort();
    connector->VoxilId = dup_text("user");
    /* The first record gets a different type, so the checks by index below show that Add keeps the
       order. */
    connector->Type = dup_text(i == 0 ? "EM" : "AP");
    connector->Value = dup_text("value");
    connector->Id = dup_text("id");
    connector->State = NULL; /* a NULL member is released like any other */
    VoxilConnectorsArray_Add(array, connector);
  }
  CHECK(VoxilConnectorsArray_Size(array) == 3);
  /* _Get hands back the stored record itself, still the array's. */
  CHECK(VoxilConnectorsArray_Get(array, 1) == VoxilConnectorsArray_Get(array, 1));
  CHECK_STREQ(VoxilConnectorsArray_Get(array, 0)->Type, "EM");
  CHECK_STREQ(VoxilConnectorsArray_Get(array, 2)->Type, "AP");
  /* Releases the three records and their texts: the leak checker holds us to it. */
  VoxilConnectorsArray_Free(array);
}

static void device_missing_keys_array_owns_what_is_added(void) {
  VoxilDeviceMissingKeysArray* array = VoxilDeviceMissingKeysArray_New();
  VoxilDeviceMissingKeys* record = malloc(sizeof *record);
  if (record == NULL) abort();
  record->DeviceId = dup_text("device-1");
  record->Count = 12;
  VoxilDeviceMissingKeysArray_Add(array, record);
  CHECK(VoxilDeviceMissingKeysArray_Size(array) == 1);
  /* Get returns the very pointer given to Add, with its Count as set. */
  CHECK(VoxilDeviceMissingKeysArray_Get(array, 0) == record);
  CHECK(VoxilDeviceMissingKeysArray_Get(array, 0)->Count == 12);
  VoxilDeviceMissingKeysArray_Free(array);
}

static void action_status_array_owns_what_is_added(void) {
  VoxilActionStatusArray* array = VoxilActionStatusArray_New();
  /* One record without an error code and one with, so both ErrorCode cases go through the array's
     release. */
  VoxilActionStatus* ok = malloc(sizeof *ok);
  VoxilActionStatus* refused = malloc(sizeof *refused);
  if (ok == NULL || refused == NULL) abort();
  ok->Id = dup_text("u1");
  ok->Success = 1;
  ok->ErrorCode = NULL;
  refused->Id = dup_text("u2");
  refused->Success = 0;
  refused->ErrorCode = dup_text("x forbidden");
  VoxilActionStatusArray_Add(array, ok);
  VoxilActionStatusArray_Add(array, refused);
  CHECK(VoxilActionStatusArray_Size(array) == 2);
  CHECK(VoxilActionStatusArray_Get(array, 0)->ErrorCode == NULL);
  CHECK_STREQ(VoxilActionStatusArray_Get(array, 1)->ErrorCode, "x forbidden");
  VoxilActionStatusArray_Free(array);
}

static void empty_arrays_free_cleanly(void) {
  /* Each kind is created and freed with no elements, so its release runs over an empty list. */
  VoxilStringArray_Free(VoxilStringArray_New());
  VoxilConnectorTypeValueArray_Free(VoxilConnectorTypeValueArray_New());
  VoxilConnectorsArray_Free(VoxilConnectorsArray_New());
  VoxilDeviceMissingKeysArray_Free(VoxilDeviceMissingKeysArray_New());
  VoxilActionStatusArray_Free(VoxilActionStatusArray_New());
}

static void arrays_are_independent(void) {
  /* Two handles from _New are distinct, and adding to one leaves the other's size at zero. */
  VoxilStringArray* a = VoxilStringArray_New();
  VoxilStringArray* b = VoxilStringArray_New();
  char* text;
  CHECK(a != b);
  VoxilStringArray_Add(a, "only in a");
  CHECK(VoxilStringArray_Size(b) == 0);
  VoxilStringArray_Free(a);
  /* b outlives a untouched */
  VoxilStringArray_Add(b, "b");
  text = VoxilStringArray_Get(b, 0);
  CHECK_STREQ(text, "b");
  free(text);
  VoxilStringArray_Free(b);
}

/* Each kind holding one element, released twice: the second release finds the handle gone and
 * is ignored (AddressSanitizer reports any read of the released array or its records). */
static void* string_array_with_one(void) {
  /* Each maker returns void* and each release takes void*, so a single table can drive all five
     kinds. */
  VoxilStringArray* array = VoxilStringArray_New();
  VoxilStringArray_Add(array, "alice");
  return array;
}
static void string_array_free(void* array) { VoxilStringArray_Free(array); }

static void* type_value_array_with_one(void) {
  VoxilConnectorTypeValueArray* array = VoxilConnectorTypeValueArray_New();
  VoxilConnectorTypeValueArray_Add(array, "EM", "bob@example.com");
  return array;
}
static void type_value_array_free(void* array) { VoxilConnectorTypeValueArray_Free(array); }

static void* connectors_array_with_one(void) {
  VoxilConnectorsArray* array = VoxilConnectorsArray_New();
  VoxilConnector* connector = malloc(sizeof *connector);
  if (connector == NULL) abort();
  connector->VoxilId = dup_text("user");
  connector->Type = dup_text("EM");
  connector->Value = dup_text("bob@example.com");
  connector->Id = dup_text("id");
  connector->State = dup_text("VO");
  VoxilConnectorsArray_Add(array, connector);
  return array;
}
static void connectors_array_free(void* array) { VoxilConnectorsArray_Free(array); }

static void* device_missing_keys_array_with_one(void) {
  VoxilDeviceMissingKeysArray* array = VoxilDeviceMissingKeysArray_New();
  VoxilDeviceMissingKeys* record = malloc(sizeof *record);
  if (record == NULL) abort();
  record->DeviceId = dup_text("device-1");
  record->Count = 3;
  VoxilDeviceMissingKeysArray_Add(array, record);
  return array;
}
static void device_missing_keys_array_free(void* array) { VoxilDeviceMissingKeysArray_Free(array); }

static void* action_status_array_with_one(void) {
  VoxilActionStatusArray* array = VoxilActionStatusArray_New();
  VoxilActionStatus* status = malloc(sizeof *status);
  if (status == NULL) abort();
  status->Id = dup_text("u1");
  status->Success = 0;
  status->ErrorCode = dup_text("x forbidden");
  VoxilActionStatusArray_Add(array, status);
  return array;
}
static void action_status_array_free(void* array) { VoxilActionStatusArray_Free(array); }

static void every_kind_freed_twice_is_released_once(void) {
  /* A table entry pairs a kind's name with its maker and its release function. */
  static const struct {
    const char* kind;
    void* (*make)(void);
    void (*release)(void*);
  } kinds[] = {
      {"string", string_array_with_one, string_array_free},
      {"connector type-and-value", type_value_array_with_one, type_value_array_free},
      {"connectors", connectors_array_with_one, connectors_array_free},
      {"device missing keys", device_missing_keys_array_with_one, device_missing_keys_array_free},
      {"action status", action_status_array_with_one, action_status_array_free},
  };
  size_t i;
  for (i = 0; i < sizeof kinds / sizeof kinds[0]; ++i) {
    void* array = kinds[i].make();
    /* The kind is printed before the two releases, so any report from the second release can be
       traced to its kind. */
    fprintf(stderr, "%s array, freed twice\n", kinds[i].kind);
    kinds[i].release(array);
    /* The same pointer is released a second time, after the first release has already given it up. */
    kinds[i].release(array);
  }
}

int main(void) {
  /* Each test runs in turn, and CHECK_RESULT turns the failures recorded by CHECK into the exit
     status. */
  RUN(string_array_copies_on_add_and_on_every_get);
  RUN(type_value_array_get_writes_both_copies);
  RUN(connectors_array_owns_what_is_added);
  RUN(device_missing_keys_array_owns_what_is_added);
  RUN(action_status_array_owns_what_is_added);
  RUN(empty_arrays_free_cleanly);
  RUN(arrays_are_independent);
  RUN(every_kind_freed_twice_is_released_once);
  return CHECK_RESULT();
}
