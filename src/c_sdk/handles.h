// Handles: the address of a library object, typed for C code as a pointer to an opaque
// struct. Each object type names its handle type once, by specialising HandleOf:
//
//   template <> struct HandleOf<sdk::State> { using type = VoxilSdk; };
//
// after which Register enters a new object in its registry (RefMap<T>) and gives the handle,
// ObjectOf gives the object behind a handle, and Release drops the registry's reference.
#ifndef VOXIL_C_SDK_HANDLES_H_
#define VOXIL_C_SDK_HANDLES_H_

#include <memory>
#include <utility>

#include "c_sdk/registry.h"

namespace voxil::c_sdk {

template <class T>
struct HandleOf;

template <class T>
using Handle = typename HandleOf<T>::type;

// Keeps `object` alive in its registry and gives its handle. The last step of an entry
// point's body: nothing that can fail may follow it.
template <class T>
Handle<T>* Register(std::shared_ptr<T> object) {
  return reinterpret_cast<Handle<T>*>(RefMap<T>().Enter(std::move(object)));
}

// The object behind a handle. The handle must be registered (the caller's contract): the
// address is used as it is, never looked up.
template <class T>
T& ObjectOf(Handle<T>* handle) {
  return *reinterpret_cast<T*>(handle);
}

// Drops the registry's reference; an unregistered handle is ignored.
template <class T>
void Release(Handle<T>* handle) {
  RefMap<T>().Release(handle);
}

}  // namespace voxil::c_sdk

#endif  // VOXIL_C_SDK_HANDLES_H_
