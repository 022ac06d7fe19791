// The table of open handles on POSIX (files, mappings and enumerations, each
// with its kind), the descriptors they hold, and CloseHandle, which ends a
// file or a mapping.
#include <unistd.h>

#include <new>
#include <unordered_map>

#include "platform/posix_handles.h"
#include "platform/win32.h"

namespace platform {

Descriptor::~Descriptor() { close(fd); }

KernelObject::~KernelObject() = default;

}  // namespace platform

namespace posix {

namespace {

std::unordered_map<const void*, HandleKind>& open_handles() {
  static std::unordered_map<const void*, HandleKind> table;
  return table;
}

}  // namespace

std::shared_ptr<const platform::Descriptor> hold(int fd) {
  platform::Descriptor* descriptor = new (std::nothrow) platform::Descriptor(fd);
  if (descriptor == nullptr) {
    close(fd);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  try {
    return std::shared_ptr<const platform::Descriptor>(descriptor);
  } catch (const std::bad_alloc&) {
    // The shared pointer has deleted the descriptor, and closed it.
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
}

bool add_handle(const void* handle, HandleKind kind) {
  try {
    return open_handles().emplace(handle, kind).second;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

bool remove_handle(const void* handle, HandleKind kind) {
  auto it = open_handles().find(handle);
  if (it == open_handles().end() || it->second != kind) return false;
  open_handles().erase(it);
  return true;
}

bool is_open(const void* handle, HandleKind kind) {
  auto it = open_handles().find(handle);
  return it != open_handles().end() && it->second == kind;
}

}  // namespace posix

BOOL CloseHandle(HANDLE hObject) {
  if (!posix::remove_handle(hObject, posix::HandleKind::kFile) &&
      !posix::remove_handle(hObject, posix::HandleKind::kMapping)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  delete hObject;
  return TRUE;
}
