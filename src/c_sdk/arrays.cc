/*
 * Bridges the C SDK's array handles to C++ containers in both directions. Each C array is a shared
 * object put into a registry by Register; the C code holds only the handle, and ObjectOf finds the
 * object again on every call. Arrays come in three shapes: plain strings, connector type/value
 * pairs, and families of C records such as connectors, missing-key counts and action statuses.
 * Every exported function runs its body inside Guard and returns what Guard returns. A caller
 * creates an array with _New, fills and reads it with _Add, _Get and _Size, and ends with _Free.
 * For record families, _Free first lets the array release each record it holds, then releases the
 * array itself.
 */
#include "c_sdk/arrays.h"

using voxil::c_sdk::ActionStatusArray;
using voxil::c_sdk::ConnectorsArray;
using voxil::c_sdk::ConnectorTypeValueArray;
using voxil::c_sdk::DeviceMissingKeysArray;
using voxil::c_sdk::Guard;
using voxil::c_sdk::ObjectOf;
using voxil::c_sdk::Register;
using voxil::c_sdk::StringArray;
using voxil::c_sdk::TextIn;
using voxil::c_sdk::TextOut;

namespace voxil::c_sdk {

// The returned vector is a separate object from the one behind the handle, so adding to the C
// array afterwards does not change it.
std::vector<std::string> StringsOf(VoxilStringArray* array) {
  return ObjectOf<StringArray>(array).items;
}

std::vector<TypeValue> TypeValuesOf(VoxilConnectorTypeValueArray* array) {
  return ObjectOf<ConnectorTypeValueArray>(array).items;
}

// The whole list is copied into a fresh StringArray before it is registered. The returned handle
// is then owned by the C side and ends through VoxilStringArray_Free.
VoxilStringArray* sliceToStringArray(const std::vector<std::string>& list) {
  auto array = std::make_shared<StringArray>();
  array->items = list;
  return Register(std::move(array));
}

CRecord<VoxilConnector> connectorFromCommon(const common_models::Connector* connector) {
  // A null connector is not an error here: it yields an empty CRecord that still carries
  // VoxilConnector_Free as its deleter.
  if (connector == nullptr) return CRecord<VoxilConnector>(nullptr, &VoxilConnector_Free);
  auto record = NewRecord(&VoxilConnector_Free);
  // release() takes each string out of the holder TextOut returns, so the pointer stays valid in
  // the record after this function's temporaries are gone.
  record->VoxilId = TextOut(connector->VoxilId).release();
  record->Type = TextOut(connector->Type).release();
  record->Value = TextOut(connector->Value).release();
  record->Id = TextOut(connector->Id).release();
  record->State = TextOut(connector->State).release();
  return record;
}

VoxilConnectorsArray* sliceToConnectorsArray(const std::vector<common_models::Connector>& list) {
  auto array = std::make_shared<ConnectorsArray>();
  array->items.reserve(list.size());
  // Connectors are converted and added in list order, so index i in the C array matches list[i].
  // reserve sizes items once, before the loop.
  for (const auto& connector : list) array->Add(connectorFromCommon(&connector));
  return Register(std::move(array));
}

Result<CRecord<VoxilDeviceMissingKeys>> NewDeviceMissingKeys(std::string_view deviceId,
                                                             std::size_t count) {
  // The size_t count is converted before NewRecord runs. If the conversion fails, the error
  // returns at this point and nothing has been allocated yet.
  VOXIL_ASSIGN_OR_RETURN(int c_count, CInt(count));
  auto record = NewRecord(&VoxilDeviceMissingKeys_Free);
  record->DeviceId = TextOut(deviceId).release();
  record->Count = c_count;
  return record;
}

CRecord<VoxilActionStatus> NewActionStatus(std::string_view id, bool success,
                                           const std::string* errorCode) {
  auto record = NewRecord(&VoxilActionStatus_Free);
  record->Id = TextOut(id).release();
  record->Success = success ? 1 : 0;
  // With a null errorCode, ErrorCode keeps whatever NewRecord gave it. Only a present code gets a
  // string of its own.
  if (errorCode != nullptr) record->ErrorCode = TextOut(*errorCode).release();
  return record;
}

namespace {

// _New, _Free, _Size and the record families' _Add and _Get are the same for every family.
template <class A>
Handle<A>* NewArray() {
  // The handle that Register returns is the value Guard hands back to the caller.
  return Guard([] { return Register(std::make_shared<A>()); });
}

template <class A>
void FreeArray(Handle<A>* handle) {
  Guard([handle] {
    // Looked up first: a handle released already is ignored, never read.
    std::shared_ptr<A> array = RefMap<A>().Find(handle);
    if (array == nullptr) return;
    // A record array's records go first, in index order; then the array itself.
    if constexpr (requires(A & a) { a.ReleaseAll(); }) array->ReleaseAll();
    // This runs only after ReleaseAll (when the array type has it), so the records are let go
    // while the array that lists them still exists.
    Release<A>(handle);
  });
}

template <class A>
int SizeOf(Handle<A>* handle) {
  // The same code counts items for every family. The size_t count is narrowed to the int the C
  // header uses.
  return Guard([handle] { return static_cast<int>(ObjectOf<A>(handle).items.size()); });
}

template <class A, class R>
void AddRecord(Handle<A>* handle, R* record) {
  Guard([handle, record] { ObjectOf<A>(handle).Add(record); });
}

template <class A>
auto GetRecord(Handle<A>* handle, int index) {
  // at() throws std::out_of_range for an index at or past the end. A negative int also throws,
  // because it converts to a very large size_t.
  return Guard([handle, index] { return ObjectOf<A>(handle).items.at(index); });
}

}  // namespace
}  // namespace voxil::c_sdk

using voxil::c_sdk::AddRecord;
using voxil::c_sdk::FreeArray;
using voxil::c_sdk::GetRecord;
using voxil::c_sdk::NewArray;
using voxil::c_sdk::SizeOf;

VoxilStringArray* VoxilStringArray_New(void) { return NewArray<StringArray>(); }
void VoxilStringArray_Free(VoxilStringArray* array) { FreeArray<StringArray>(array); }
void VoxilStringArray_Add(VoxilStringArray* array, const char* value) {
  // TextIn turns the C string into a std::string before push_back, so the array keeps its own copy
  // and not the caller's pointer.
  Guard([&] { ObjectOf<StringArray>(array).items.push_back(TextIn(value)); });
}
char* VoxilStringArray_Get(VoxilStringArray* array, int index) {
  // Each call builds a new C string, so calling _Get twice on one index returns two distinct
  // pointers.
  return Guard([&] { return TextOut(ObjectOf<StringArray>(array).items.at(index)).release(); });
}
int VoxilStringArray_Size(VoxilStringArray* array) { return SizeOf<StringArray>(array); }

VoxilConnectorTypeValueArray* VoxilConnectorTypeValueArray_New(void) {
  return NewArray<ConnectorTypeValueArray>();
}
void VoxilConnectorTypeValueArray_Free(VoxilConnectorTypeValueArray* array) {
  FreeArray<ConnectorTypeValueArray>(array);
}
void VoxilConnectorTypeValueArray_Add(VoxilConnectorTypeValueArray* array,
                                      const char* connectorType, const char* connectorValue) {
  Guard([&] {
    ObjectOf<ConnectorTypeValueArray>(array).items.push_back(
        {TextIn(connectorType), TextIn(connectorValue)});
  });
}
// The order of the public header.
// NOLINTBEGIN(bugprone-easily-swappable-parameters)
void VoxilConnectorTypeValueArray_Get(VoxilConnectorTypeValueArray* array, int index,
                                      char** connectorType, char** connectorValue) {
  // NOLINTEND(bugprone-easily-swappable-parameters)
  Guard([&] {
    // at() rejects an index out of range before any string is made.
    const auto& element = ObjectOf<ConnectorTypeValueArray>(array).items.at(index);
    // Both strings are built before either output pointer is written. If the second conversion
    // throws, neither *connectorType nor *connectorValue has changed, and the first string is
    // still held by its holder, which frees it.
    auto type = TextOut(element.Type);
    auto value = TextOut(element.Value);
    *connectorType = type.release();
    *connectorValue = value.release();
  });
}
int VoxilConnectorTypeValueArray_Size(VoxilConnectorTypeValueArray* array) {
  // Reports the number of type/value pairs, each pair counting as one item.
  return SizeOf<ConnectorTypeValueArray>(array);
}

VoxilConnectorsArray* VoxilConnectorsArray_New(void) { return NewArray<ConnectorsArray>(); }
void VoxilConnectorsArray_Free(VoxilConnectorsArray* array) { FreeArray<ConnectorsArray>(array); }
void VoxilConnectorsArray_Add(VoxilConnectorsArray* array, VoxilConnector* connector) {
  AddRecord<ConnectorsArray>(array, connector);
}
VoxilConnector* VoxilConnectorsArray_Get(VoxilConnectorsArray* array, int index) {
  // Goes through GetRecord, so an out-of-range index fails inside Guard the same way as in the
  // other families.
  return GetRecord<ConnectorsArray>(array, index);
}
int VoxilConnectorsArray_Size(VoxilConnectorsArray* array) {
  return SizeOf<ConnectorsArray>(array);
}

VoxilDeviceMissingKeysArray* VoxilDeviceMissingKeysArray_New(void) {
  return NewArray<DeviceMissingKeysArray>();
}
void VoxilDeviceMissingKeysArray_Free(VoxilDeviceMissingKeysArray* array) {
  FreeArray<DeviceMissingKeysArray>(array);
}
void VoxilDeviceMissingKeysArray_Add(VoxilDeviceMissingKeysArray* array,
                                     VoxilDeviceMissingKeys* record) {
  AddRecord<DeviceMissingKeysArray>(array, record);
}
VoxilDeviceMissingKeys* VoxilDeviceMissingKeysArray_Get(VoxilDeviceMissingKeysArray* array,
                                                        int index) {
  // Like the other record families, the value comes from items.at(index) inside Guard.
  return GetRecord<DeviceMissingKeysArray>(array, index);
}
int VoxilDeviceMissingKeysArray_Size(VoxilDeviceMissingKeysArray* array) {
  return SizeOf<DeviceMissingKeysArray>(array);
}

VoxilActionStatusArray* VoxilActionStatusArray_New(void) { return NewArray<ActionStatusArray>(); }
void VoxilActionStatusArray_Free(VoxilActionStatusArray* array) {
  FreeArray<ActionStatusArray>(array);
}
void VoxilActionStatusArray_Add(VoxilActionStatusArray* array, VoxilActionStatus* status) {
  AddRecord<ActionStatusArray>(array, status);
}
VoxilActionStatus* VoxilActionStatusArray_Get(VoxilActionStatusArray* array, int index) {
  // Shares GetRecord with the connector and missing-key families, so all three behave the same on
  // a bad index.
  return GetRecord<ActionStatusArray>(array, index);
}
int VoxilActionStatusArray_Size(VoxilActionStatusArray* array) {
  return SizeOf<ActionStatusArray>(array);
}
