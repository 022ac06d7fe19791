// One image file, opened for reading and mapped whole and read-only: the one
// way the tool reads a DLL, for the file a spec reached and for the DLLs
// that -d follows its forwarders and imports into. Everything is released
// when the object goes, in the order view, mapping, file.
#ifndef VORTANE_PE_MAPPED_FILE_H
#define VORTANE_PE_MAPPED_FILE_H

#include <cstdint>
#include <string>

#include "platform/win32.h"
#include "vortane/image_view.h"

namespace pe {

class MappedFile {
 public:
  // How far open() came: each step's failure is its own.
  enum class Step {
    kMapped,         // the whole file is mapped
    kCannotOpen,     // the open failed
    kSizeUnknown,    // the size query failed
    kTooLarge,       // 2^32 bytes or more
    kCannotMap,      // no mapping (an empty file included)
    kCannotView,     // no view of the mapping
  };

  MappedFile() = default;
  ~MappedFile() { close(); }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  // Opens `path` for reading (others may read it meanwhile, not write) and
  // maps it. On failure error() holds the system's code, fetched right
  // after the failing call, and nothing stays open.
  Step open(const char* path);

  // True from a successful open() on: the file is open, counted as an
  // input, even when mapping it failed.
  bool opened() const { return was_opened_; }
  DWORD error() const { return error_; }

  ImageView view() const { return ImageView(static_cast<const uint8_t*>(base_), size_); }
  uint64_t size() const { return size_; }
  const platform::FileIdentity& identity() const { return identity_; }

  // True when the file changed while it was mapped (another process
  // shortened it, or its size is no longer what it was at the open): what
  // was read from it may be zeros or stale and must not be kept.
  bool changed() const;
  // The part of changed() that asks no system call: true when a read of
  // the view ran past the end of the file, shortened since it was mapped.
  bool read_past_end() const;

  // Releases the view, the mapping and the file, in that order.
  void close();

 private:
  Step fail(Step step);

  HANDLE file_ = INVALID_HANDLE_VALUE;
  HANDLE mapping_ = nullptr;
  const void* base_ = nullptr;
  uint64_t size_ = 0;
  DWORD error_ = 0;
  bool was_opened_ = false;
  platform::FileIdentity identity_;
};

}  // namespace pe

#endif  // VORTANE_PE_MAPPED_FILE_H
