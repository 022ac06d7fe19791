#include "pe/mapped_file.h"

namespace pe {

MappedFile::Step MappedFile::fail(Step step) {
  error_ = GetLastError();
  close();
  return step;
}

MappedFile::Step MappedFile::open(const char* path) {
  close();
  was_opened_ = false;
  file_ = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                      FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file_ == INVALID_HANDLE_VALUE) return fail(Step::kCannotOpen);
  was_opened_ = true;
  identity_ = platform::identity_of(file_);

  // The identity holds the size the file had when it was opened; the
  // mapping is of that size, and changed() compares the file with it.
  DWORD high = 0;
  DWORD low = 0;
  if (identity_.known) {
    high = static_cast<DWORD>(identity_.size >> 32);
    low = static_cast<DWORD>(identity_.size & 0xFFFFFFFFu);
  } else {
    low = GetFileSize(file_, &high);
    // All bits set is a failure only when the system says so: otherwise it
    // is the true low half of the size.
    if (low == INVALID_FILE_SIZE && GetLastError() != ERROR_SUCCESS) return fail(Step::kSizeUnknown);
  }
  if (high != 0) {
    close();
    return Step::kTooLarge;
  }
  mapping_ = CreateFileMappingA(file_, nullptr, PAGE_READONLY, 0, low, nullptr);
  if (mapping_ == nullptr) return fail(Step::kCannotMap);
  base_ = MapViewOfFile(mapping_, FILE_MAP_READ, 0, 0, 0);
  if (base_ == nullptr) return fail(Step::kCannotView);
  size_ = low;
  return Step::kMapped;
}

bool MappedFile::read_past_end() const { return base_ != nullptr && platform::view_changed(base_); }

bool MappedFile::changed() const {
  if (base_ == nullptr) return false;
  if (read_past_end()) return true;
  DWORD high = 0;
  DWORD low = GetFileSize(file_, &high);
  return ((uint64_t{high} << 32) | low) != size_;
}

void MappedFile::close() {
  if (base_ != nullptr) UnmapViewOfFile(base_);
  if (mapping_ != nullptr) CloseHandle(mapping_);
  if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
  base_ = nullptr;
  mapping_ = nullptr;
  file_ = INVALID_HANDLE_VALUE;
  size_ = 0;
}

}  // namespace pe
