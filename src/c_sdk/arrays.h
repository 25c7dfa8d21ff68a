// The array objects behind the five array handle kinds, and the conversions between them and
// the library's lists. An array takes no lock of its own: a change must not run while any
// other call uses the same array (the registries themselves are concurrent).
#ifndef VOXIL_C_SDK_ARRAYS_H_
#define VOXIL_C_SDK_ARRAYS_H_

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "c_sdk/api.h"
#include "c_sdk/convert.h"
#include "c_sdk/handles.h"
#include "c_sdk/registry.h"
#include "common_models/connector.h"

namespace voxil::c_sdk {

struct StringArray {
  std::vector<std::string> items;
};

// One connector to look a user up by: its type and its value.
struct TypeValue {
  std::string Type;
  std::string Value;
};

struct ConnectorTypeValueArray {
  std::vector<TypeValue> items;
};

// An array of C records that owns them: whatever it still holds when it dies is released
// with the record's own _Free, in index order.
template <class R, void (*FreeRecord)(R*)>
struct RecordArray {
  RecordArray() = default;
  RecordArray(const RecordArray&) = delete;
  RecordArray& operator=(const RecordArray&) = delete;
  ~RecordArray() { ReleaseAll(); }

  // Appends `record`, taking ownership. Should the list fail to grow, the record is
  // released rather than lost.
  void Add(R* record) {
    try {
      items.push_back(record);
    } catch (...) {
      FreeRecord(record);
      throw;
    }
  }
  void Add(CRecord<R> record) {
    items.push_back(record.get());
    (void)record.release();
  }
  void ReleaseAll() noexcept {
    std::vector<R*> taken = std::exchange(items, {});
    for (R* record : taken) FreeRecord(record);
  }

  std::vector<R*> items;
};

using ConnectorsArray = RecordArray<VoxilConnector, &VoxilConnector_Free>;
using DeviceMissingKeysArray = RecordArray<VoxilDeviceMissingKeys, &VoxilDeviceMissingKeys_Free>;
using ActionStatusArray = RecordArray<VoxilActionStatus, &VoxilActionStatus_Free>;

// The handle kind of each array object.
template <>
struct HandleOf<StringArray> {
  using type = VoxilStringArray;
};
template <>
struct HandleOf<ConnectorTypeValueArray> {
  using type = VoxilConnectorTypeValueArray;
};
template <>
struct HandleOf<ConnectorsArray> {
  using type = VoxilConnectorsArray;
};
template <>
struct HandleOf<DeviceMissingKeysArray> {
  using type = VoxilDeviceMissingKeysArray;
};
template <>
struct HandleOf<ActionStatusArray> {
  using type = VoxilActionStatusArray;
};

// The registries of the five array kinds. (Those of the instance, the session and the two
// plugins are RefMap<sdk::State>() and so on, named beside their entry points.)
inline Registry<StringArray>& voxilStringArrayRefMap() { return RefMap<StringArray>(); }
inline Registry<ConnectorsArray>& voxilConnectorsArrayRefMap() { return RefMap<ConnectorsArray>(); }
inline Registry<ConnectorTypeValueArray>& voxilConnectorTypeValueArrayRefMap() {
  return RefMap<ConnectorTypeValueArray>();
}
inline Registry<DeviceMissingKeysArray>& voxilDeviceMissingKeysArrayRefMap() {
  return RefMap<DeviceMissingKeysArray>();
}
inline Registry<ActionStatusArray>& voxilActionStatusArrayRefMap() {
  return RefMap<ActionStatusArray>();
}

// The elements of a string array, in insertion order, for an operation.
std::vector<std::string> StringsOf(VoxilStringArray* array);

// The elements of a connector type-and-value array, in insertion order, for an operation.
std::vector<TypeValue> TypeValuesOf(VoxilConnectorTypeValueArray* array);

// A new registered string array holding a copy of `list`, in order.
VoxilStringArray* sliceToStringArray(const std::vector<std::string>& list);

// A new registered connector array with one new record per connector, in order.
VoxilConnectorsArray* sliceToConnectorsArray(const std::vector<common_models::Connector>& list);

// A new record for `connector`, or a null record for none.
CRecord<VoxilConnector> connectorFromCommon(const common_models::Connector* connector);

// A new device-missing-keys record; refused when the count does not fit a C int.
Result<CRecord<VoxilDeviceMissingKeys>> NewDeviceMissingKeys(std::string_view deviceId,
                                                             std::size_t count);

// A new registered device-missing-keys array, one record per element (each with `DeviceId`
// and `Count`), in order.
template <class List>
Result<VoxilDeviceMissingKeysArray*> sliceToDeviceMissingKeysArray(const List& list) {
  auto array = std::make_shared<DeviceMissingKeysArray>();
  for (const auto& element : list) {
    VOXIL_ASSIGN_OR_RETURN(auto record, NewDeviceMissingKeys(element.DeviceId, element.Count));
    array->Add(std::move(record));
  }
  return Register(std::move(array));
}

// A new action-status record; `errorCode` null gives a null `ErrorCode`.
CRecord<VoxilActionStatus> NewActionStatus(std::string_view id, bool success,
                                           const std::string* errorCode);

// A new registered action-status array from the per-recipient answer of adding recipients:
// success exactly when the status is 200; the error code "<id> <code>" whenever the entry
// carries an error, whatever its status.
template <class Map>
VoxilActionStatusArray* actionStatusArrayFromAddKey(const Map& statuses) {
  auto array = std::make_shared<ActionStatusArray>();
  for (const auto& [id, status] : statuses) {
    std::optional<std::string> errorCode;
    if (status.Error) errorCode = status.Error->Id + " " + status.Error->Code;
    array->Add(NewActionStatus(id, status.StatusCode == 200, errorCode ? &*errorCode : nullptr));
  }
  return Register(std::move(array));
}

// A new registered action-status array from a revocation's map of user id to status text:
// success exactly when the text is "ok"; never an error code. Any map type whose entries
// are (id, text) pairs.
template <class Map>
VoxilActionStatusArray* actionStatusArrayFromRevoke(const Map& statuses) {
  auto array = std::make_shared<ActionStatusArray>();
  for (const auto& [id, status] : statuses) {
    array->Add(NewActionStatus(id, status == "ok", nullptr));
  }
  return Register(std::move(array));
}

}  // namespace voxil::c_sdk

#endif  // VOXIL_C_SDK_ARRAYS_H_
