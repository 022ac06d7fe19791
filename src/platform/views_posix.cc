// File mappings and their views on POSIX: CreateFileMappingA, MapViewOfFile
// and UnmapViewOfFile, and what keeps a view readable when its file shrinks
// while mapped (the SIGBUS handler and view_changed), all over one table of
// the views handed out.
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>

#include "platform/posix_handles.h"
#include "platform/win32.h"

namespace {

// A mapped file that another process shortens makes every read of the view
// past its new end raise SIGBUS. The handler puts zero pages over the view
// from the faulting page to its end, so the read goes on and reads zeros,
// and marks the view: the caller asks view_changed before it trusts what it
// read.
//
// Every view handed out has a slot here, which UnmapViewOfFile, view_changed
// and the handler all read. The table is fixed, so that the handler reads it
// without taking a lock or allocating: a slot is in use while its base is
// not 0, and its size is written before its base.
struct View {
  std::atomic<uintptr_t> base;
  size_t size;
  volatile sig_atomic_t changed;
};
static_assert(std::atomic<uintptr_t>::is_always_lock_free, "the handler reads a slot's base");

// Room for the image being read and every DLL that -d opens beside it to
// follow forwarders and imports; a view past it is refused, not unwatched.
constexpr size_t kMaxViews = 1024;
View views[kMaxViews];
uintptr_t page_size = 4096;
struct sigaction previous_bus_action;

void on_bus_error(int, siginfo_t* info, void*) {
  const int saved_errno = errno;
  const uintptr_t at = reinterpret_cast<uintptr_t>(info->si_addr);
  for (View& v : views) {
    const uintptr_t base = v.base.load(std::memory_order_acquire);
    if (base == 0 || at < base || at - base >= v.size) continue;
    const uintptr_t from = at & ~(page_size - 1);
    const uintptr_t end = (base + v.size + page_size - 1) & ~(page_size - 1);
    if (mmap(reinterpret_cast<void*>(from), end - from, PROT_READ,
             MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) == MAP_FAILED)
      break;
    v.changed = 1;
    errno = saved_errno;
    return;
  }
  // Not a view of ours, or no memory to repair it: the fault is handled as
  // it was before, when the read is made again.
  sigaction(SIGBUS, &previous_bus_action, nullptr);
}

// Installs the handler once; false when the host refuses it.
bool handling_bus_errors() {
  static bool installed = false;
  if (!installed) {
    page_size = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_sigaction = on_bus_error;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    if (sigaction(SIGBUS, &action, &previous_bus_action) != 0) return false;
    installed = true;
  }
  return true;
}

// The slot of the view at `base`, else nullptr.
View* view_at(const void* base) {
  const uintptr_t at = reinterpret_cast<uintptr_t>(base);
  if (at == 0) return nullptr;
  for (View& v : views)
    if (v.base.load(std::memory_order_relaxed) == at) return &v;
  return nullptr;
}

View* free_slot() {
  for (View& v : views)
    if (v.base.load(std::memory_order_relaxed) == 0) return &v;
  return nullptr;
}

}  // namespace

HANDLE CreateFileMappingA(HANDLE hFile, void*, DWORD, DWORD dwMaximumSizeHigh,
                          DWORD dwMaximumSizeLow, LPCSTR) {
  auto* file = posix::open_as<posix::FileObject>(hFile);
  if (file == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  uint64_t size = (static_cast<uint64_t>(dwMaximumSizeHigh) << 32) | dwMaximumSizeLow;
  if (size == 0) {
    // No size given: the file's size now.
    struct stat st;
    if (fstat(file->fd, &st) != 0) {
      SetLastError(ERROR_INVALID_HANDLE);
      return nullptr;
    }
    size = static_cast<uint64_t>(st.st_size);
  }
  if (size == 0) {
    SetLastError(ERROR_FILE_INVALID);  // an empty file cannot be mapped
    return nullptr;
  }
  // The mapping holds the file's own descriptor, which outlives the file's
  // handle for as long as the mapping is open.
  return posix::new_handle<posix::MappingObject>(file->descriptor, size);
}

LPVOID MapViewOfFile(HANDLE hFileMappingObject, DWORD, DWORD, DWORD, size_t) {
  auto* mapping = posix::open_as<posix::MappingObject>(hFileMappingObject);
  if (mapping == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  const size_t size = static_cast<size_t>(mapping->size);
  void* base = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, mapping->fd, 0);
  if (base == MAP_FAILED) {
    SetLastError(static_cast<DWORD>(errno));
    return nullptr;
  }
  // A view that could not be watched would end the process if its file
  // shrank: it is not handed out.
  View* slot = handling_bus_errors() ? free_slot() : nullptr;
  if (slot == nullptr) {
    munmap(base, size);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  slot->size = size;
  slot->changed = 0;
  slot->base.store(reinterpret_cast<uintptr_t>(base), std::memory_order_release);
  return base;
}

BOOL UnmapViewOfFile(LPCVOID lpBaseAddress) {
  View* v = view_at(lpBaseAddress);
  if (v == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  const size_t size = v->size;
  v->base.store(0, std::memory_order_release);
  munmap(const_cast<void*>(lpBaseAddress), size);
  return TRUE;
}

namespace platform {

bool view_changed(const void* base) {
  const View* v = view_at(base);
  return v != nullptr && v->changed != 0;
}

}  // namespace platform
