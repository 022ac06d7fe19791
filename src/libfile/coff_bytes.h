// What the readers of libraries need of the COFF and archive layouts: the
// sizes of the fixed records, and little- and big-endian numbers read from
// bytes in memory. The caller checks that the bytes are there.
#ifndef LIBFILE_COFF_BYTES_H
#define LIBFILE_COFF_BYTES_H

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace librarian {
namespace coff {

constexpr size_t kMemberHeaderSize = 60;   // an archive member's header
constexpr size_t kShortImportHeader = 20;  // a short import member's header
constexpr size_t kFileHeaderSize = 20;
constexpr size_t kSectionHeaderSize = 40;
constexpr size_t kRelocationSize = 10;
constexpr size_t kSymbolSize = 18;
constexpr uint8_t kClassExternal = 2;

inline uint16_t le16(std::string_view b, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | (static_cast<uint8_t>(b[at + 1]) << 8));
}
inline uint32_t le32(std::string_view b, size_t at) {
  return static_cast<uint32_t>(le16(b, at)) | (static_cast<uint32_t>(le16(b, at + 2)) << 16);
}
inline uint64_t le64(std::string_view b, size_t at) {
  return static_cast<uint64_t>(le32(b, at)) | (static_cast<uint64_t>(le32(b, at + 4)) << 32);
}
inline uint32_t be32(std::string_view b, size_t at) {
  return (static_cast<uint32_t>(static_cast<uint8_t>(b[at])) << 24) |
         (static_cast<uint32_t>(static_cast<uint8_t>(b[at + 1])) << 16) |
         (static_cast<uint32_t>(static_cast<uint8_t>(b[at + 2])) << 8) |
         static_cast<uint32_t>(static_cast<uint8_t>(b[at + 3]));
}

}  // namespace coff
}  // namespace librarian

#endif  // LIBFILE_COFF_BYTES_H
