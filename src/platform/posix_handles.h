// The objects behind the POSIX layer's handles, and the table of those still
// open. A HANDLE points to a KernelObject: an open file (FileObject) or a
// file mapping (MappingObject); a find handle points to a FindObject
// (find_posix.cc). Every call that takes a handle looks it up in the table
// first, with the kind it wants: a handle closed already, of another kind,
// or never handed out is refused with ERROR_INVALID_HANDLE and never read
// through.
#ifndef VORTANE_PLATFORM_POSIX_HANDLES_H
#define VORTANE_PLATFORM_POSIX_HANDLES_H

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <new>

#include "platform/win32.h"

namespace platform {

// An open descriptor of the host, closed when the last object holding it
// goes: a file and the mappings made of it share one, so that the file's
// handle may be closed first without costing the mapping a descriptor of
// its own.
class Descriptor {
 public:
  explicit Descriptor(int descriptor) : fd(descriptor) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor();
  const int fd;
};

// What a HANDLE points to: an object that holds a descriptor of the host.
struct KernelObject {
  explicit KernelObject(std::shared_ptr<const Descriptor> held)
      : fd(held->fd), descriptor(std::move(held)) {}
  KernelObject(const KernelObject&) = delete;
  KernelObject& operator=(const KernelObject&) = delete;
  virtual ~KernelObject();
  const int fd;
  const std::shared_ptr<const Descriptor> descriptor;
};

}  // namespace platform

namespace posix {

enum class HandleKind { kFile, kMapping, kFind };

// A file CreateFileA opened, and what the host said of it right after the
// open: its identity, and its size and last write as they were then.
struct FileObject final : platform::KernelObject {
  static constexpr HandleKind kKind = HandleKind::kFile;
  FileObject(std::shared_ptr<const platform::Descriptor> held, const struct stat& opened)
      : KernelObject(std::move(held)), at_open(opened) {}
  const struct stat at_open;
};

// A file mapping: the file's descriptor, held for as long as the mapping is
// open (the file's handle may be closed first), and the size every view of
// it maps.
struct MappingObject final : platform::KernelObject {
  static constexpr HandleKind kKind = HandleKind::kMapping;
  MappingObject(std::shared_ptr<const platform::Descriptor> held, uint64_t mapped_size)
      : KernelObject(std::move(held)), size(mapped_size) {}
  const uint64_t size;
};

// Records `handle` as open, of `kind`; false when no memory is left for it.
bool add_handle(const void* handle, HandleKind kind);

// Forgets `handle` when it is open and of `kind`; false when it is not.
bool remove_handle(const void* handle, HandleKind kind);

// True when `handle` is open and of `kind`.
bool is_open(const void* handle, HandleKind kind);

// The open descriptor `fd`, held from now on. When no memory is left for
// it: nullptr, ERROR_NOT_ENOUGH_MEMORY, and `fd` closed.
std::shared_ptr<const platform::Descriptor> hold(int fd);

// A new object of T's kind that holds `descriptor` (and `args`), recorded
// as open. When no memory is left for it: nullptr and
// ERROR_NOT_ENOUGH_MEMORY; the descriptor is closed unless another object
// holds it.
template <class T, class... Args>
T* new_handle(std::shared_ptr<const platform::Descriptor> descriptor, const Args&... args) {
  T* object = new (std::nothrow) T(std::move(descriptor), args...);
  if (object != nullptr) {
    if (add_handle(object, T::kKind)) return object;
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
