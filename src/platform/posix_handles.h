// The objects behind the POSIX layer's handles, and the table of those still
// open. A HANDLE points to a KernelObject: an open file (FileObject) or a
// file mapping (MappingObject); a find handle points to a FindObject
// (find_posix.cc). Every call that takes a handle looks it up in the table
// first, with the kind it wants: a handle closed already, of another kind,
// or never handed out is refused with ERROR_INVALID_HANDLE and never read
// through.
#ifndef VORTANE_PLATFORM_POSIX_HANDLES_H
#define VORTANE_PLATFORM_POSIX_HANDLES_H

#include <unistd.h>

#include <cstdint>
#include <new>

#include "platform/win32.h"

namespace platform {

// What a HANDLE points to: an object that owns a descriptor of the host,
// closed with it.
struct KernelObject {
  explicit KernelObject(int descriptor) : fd(descriptor) {}
  KernelObject(const KernelObject&) = delete;
  KernelObject& operator=(const KernelObject&) = delete;
  virtual ~KernelObject();
  const int fd;
};

}  // namespace platform

namespace posix {

enum class HandleKind { kFile, kMapping, kFind };

// A file CreateFileA opened.
struct FileObject final : platform::KernelObject {
  static constexpr HandleKind kKind = HandleKind::kFile;
  using KernelObject::KernelObject;
};

// A file mapping: a descriptor of its own on the file (the file's handle may
// be closed first), and the size every view of it maps.
struct MappingObject final : platform::KernelObject {
  static constexpr HandleKind kKind = HandleKind::kMapping;
  MappingObject(int descriptor, uint64_t mapped_size) : KernelObject(descriptor), size(mapped_size) {}
  const uint64_t size;
};

// Records `handle` as open, of `kind`; false when no memory is left for it.
bool add_handle(const void* handle, HandleKind kind);

// Forgets `handle` when it is open and of `kind`; false when it is not.
bool remove_handle(const void* handle, HandleKind kind);

// True when `handle` is open and of `kind`.
bool is_open(const void* handle, HandleKind kind);

// A new object of T's kind that owns the open descriptor `fd` (and
// `args`), recorded as open. When no memory is left for it: nullptr,
// ERROR_NOT_ENOUGH_MEMORY, and `fd` closed.
template <class T, class... Args>
T* new_handle(int fd, Args... args) {
  T* object = new (std::nothrow) T(fd, args...);
  if (object == nullptr) {
    close(fd);
  } else if (add_handle(object, T::kKind)) {
    return object;
  } else {
    delete object;
  }
  SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return nullptr;
}

// The object of an open handle of T's kind, else nullptr.
template <class T, class Object>
T* open_as(Object* handle) {
  return is_open(handle, T::kKind) ? static_cast<T*>(handle) : nullptr;
}

}  // namespace posix

#endif  // VORTANE_PLATFORM_POSIX_HANDLES_H
