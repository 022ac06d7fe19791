// The table of open handles on POSIX (files, mappings and enumerations, each
// with its kind), and CloseHandle, which ends a file or a mapping.
#include <unistd.h>

#include <new>
#include <unordered_map>

#include "platform/posix_handles.h"
#include "platform/win32.h"

namespace platform {

KernelObject::~KernelObject() { close(fd); }

}  // namespace platform

namespace posix {

namespace {

std::unordered_map<const void*, HandleKind>& open_handles() {
  static std::unordered_map<const void*, HandleKind> table;
  return table;
}

}  // namespace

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
