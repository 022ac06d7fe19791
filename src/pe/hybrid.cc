/*
 * Decides from the load configuration's CHPE metadata pointer whether a PE32+ x64 or ARM64 image
 * is plain, ARM64EC or ARM64X, and builds the EC view of an ARM64X image. read_kind records where
 * the load configuration lies and how much of it counts. EcView::open copies the whole file, has
 * RelocationReader apply the ARM64X records of the dynamic value relocation table to that copy,
 * then reads the export table from the patched bytes. RelocationReader walks the table's entries
 * and then the relocation blocks of each ARM64X entry, leaving the text of any failure in the
 * caller's reason.
 */
#include "pe/hybrid.h"

#include <cstdarg>
#include <cstdio>
#include <new>

#include "vortane/pe_layout.h"
#include "vortane/vortane.h"

namespace pe {

namespace {

// The word at `offset` is the low half and the one at offset + 4 the high half.
uint64_t u64(const ImageView& view, uint64_t offset) {
  return uint64_t{view.u32(offset)} | (uint64_t{view.u32(offset + 4)} << 32);
}

// "0x" and `value` in lower-case hexadecimal, without leading zeros.
std::string hex(uint64_t value) {
  std::string digits;
  do {
    // Digits come lowest first and are inserted at the front: 0x1a0 gives 0, a, 1 and so 0x1a0;
    // the do-while makes 0 print as 0x0.
    digits.insert(digits.begin(), "0123456789abcdef"[value & 15]);
    value >>= 4;
  } while (value != 0);
  return "0x" + digits;
}

std::string format(const char* format, ...) {
  char text[160];
  va_list args;
  va_start(args, format);
  // vsnprintf cuts longer text to 159 characters plus the terminator.
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

// Reads the records of the ARM64X entries, in table order, into the copy.
class RelocationReader {
 public:
  RelocationReader(const ImageView& view, std::vector<uint8_t>* copy, std::string* reason)
      : view_(view), copy_(*copy), reason_(*reason) {
    nt_ = nt_header(view);
    sections_ = section_table(view, nt_);
    size_of_headers_ = view.u32(uint64_t{nt_} + kOffsetOptionalHeader + kOptOffsetSizeOfHeaders);
  }

  bool apply(const KindReading& kind) {
    // load_config_size is the smaller of the structure's own size and its directory entry's size,
    // as read_kind stored it.
    if (kind.load_config_size < kCfgSizeWithDvrt)
      return fail("load config too small for a dynamic value relocation table");
    const uint32_t offset = view_.u32(kind.load_config + kCfgOffsetDvrtOffset);
    const uint16_t index = view_.u16(kind.load_config + kCfgOffsetDvrtSection);
    if (index == 0) return fail("no dynamic value relocation table");
    // The section index is one-based, hence the test against count and the index - 1 below.
    if (index > sections_.count)
      return fail("dynamic value relocation table in section %u, which the image lacks", index);
    const Section s = sections_.at(index - 1u);
    // Only bytes both in the raw data and within the virtual size count as the table's room: 0x200
    // raw and 0x180 virtual bytes allow 0x180.
    const uint64_t raw = s.size_of_raw_data < s.virtual_size ? s.size_of_raw_data : s.virtual_size;
    const uint64_t at = uint64_t{s.pointer_to_raw_data} + offset;
    if (uint64_t{offset} + kDvrtHeaderSize > raw || !view_.contains(at, kDvrtHeaderSize))
      return fail("dynamic value relocation table outside the file");
    const uint32_t version = view_.u32(at);
    const uint32_t size = view_.u32(at + 4);
    if (version != 1 && version != 2)
      return fail("dynamic value relocation table version %lu not known",
                  static_cast<unsigned long>(version));
    // The sum is taken in 64 bits, so a huge size field cannot wrap past the check.
    if (uint64_t{offset} + kDvrtHeaderSize + size > raw || !view_.contains(at + kDvrtHeaderSize, size))
      return fail("dynamic value relocation table runs past its section");
    const uint64_t end = at + kDvrtHeaderSize + size;
    // Each entry holds a symbol and a data size followed by its data; an entry whose symbol is not
    // ARM64X is skipped by moving p past its data.
    for (uint64_t p = at + kDvrtHeaderSize; p < end;) {
      uint64_t symbol = 0, data = 0, data_size = 0;
      if (version == 1) {
        if (end - p < kDvrtEntryV1Size) return fail("dynamic relocation entry cut short");
        symbol = u64(view_, p);
        data = p + kDvrtEntryV1Size;
        data_size = view_.u32(p + 8);
      } else {
        if (end - p < kDvrtEntryV2MinSize) return fail("dynamic relocation entry cut short");
        // A version 2 entry states its own header size, which must cover the minimum and stay
        // inside the table; its data starts right after it.
        const uint32_t header_size = view_.u32(p);
        if (header_size < kDvrtEntryV2MinSize || header_size > end - p)
          return fail("dynamic relocation entry header size %lu not valid",
                      static_cast<unsigned long>(header_size));
        symbol = u64(view_, p + 8);
        data = p + header_size;
        data_size = view_.u32(p + 4);
      }
      // end - data cannot underflow: data is at most end, since both versions checked their header
      // against end - p.
      if (data_size > end - data) return fail("dynamic relocation entry runs past the table");
      if (symbol == kDvrtSymbolArm64x && !apply_blocks(data, data + data_size)) return false;
      p = data + data_size;
    }
    return true;
  }

 private:
  // Always false, so a caller can return fail(...) directly; the text is cut to 159 characters.
  bool fail(const char* text, ...) {
    char buffer[160];
    va_list args;
    va_start(args, text);
    std::vsnprintf(buffer, sizeof buffer, text, args);
    va_end(args);
    reason_ = buffer;
    return false;
  }

  // The copy's offset of the `length` bytes at `rva`: in the headers, or in
  // the raw data of a section.
  bool target(uint64_t rva, uint32_t length, uint64_t* at) {
    // An RVA inside the headers is its own file offset.
    if (rva + length <= size_of_headers_ && view_.contains(rva, length)) {
      *at = rva;
      return true;
    }
    // Each record may look through the whole section table: a hostile
    // image of many records and many sections is stopped at a bound far
    // above what a real one needs, not left to run for minutes.
    if (sections_.count > kMaxSectionLooks - section_looks_)
      return fail("relocation records too many to apply over %lu sections",
                  static_cast<unsigned long>(sections_.count));
    section_looks_ += sections_.count;
    for (uint32_t i = 0; i < sections_.count; ++i) {
      const Section s = sections_.at(i);
      // Only raw data counts: a target in a section's tail beyond size_of_raw_data has no bytes in
      // the file to patch.
      if (s.virtual_address <= rva && rva + length <= uint64_t{s.virtual_address} + s.size_of_raw_data) {
        const uint64_t offset = s.pointer_to_raw_data + (rva - s.virtual_address);
        // A matching section whose raw bytes leave the file ends the search with the same failure
        // as no match.
        if (!view_.contains(offset, length)) break;
        *at = offset;
        return true;
      }
    }
    return fail("relocation target %s outside the headers and sections", hex(rva).c_str());
  }

  bool apply_blocks(uint64_t p, uint64_t end) {
    while (p < end) {
      if (end - p < kRelocBlockHeaderSize) return fail("relocation block cut short");
      const uint32_t page = view_.u32(p);
      const uint32_t block_size = view_.u32(p + 4);
      // A block must be a multiple of four long, at least its header, and fit what remains, so
      // each pass moves p forward.
      if (block_size < kRelocBlockHeaderSize || block_size % 4 != 0 || block_size > end - p)
        return fail("relocation block size %lu not valid", static_cast<unsigned long>(block_size));
      const uint64_t block_end = p + block_size;
      for (uint64_t r = p + kRelocBlockHeaderSize; r < block_end;) {
        const uint16_t record = view_.u16(r);
        r += 2;
        if (record == 0) {
          // The pad to a multiple of four, and nothing after it.
          if (r != block_end) return fail("empty relocation record before the end of its block");
          break;
        }
        // Example: record 0x5123 on page 0x4000 targets RVA 0x4123 with type 1 from bits 12-13 and
        // length 1 << 1 = 2 from bits 14-15.
        const uint64_t rva = uint64_t{page} + (record & 0xFFFu);
        const unsigned type = (record >> 12) & 3u;
        const uint32_t length = 1u << (record >> 14);
        uint64_t at = 0;
        switch (type) {
          case 0:  // zero fill
            if (!target(rva, length, &at)) return false;
            // target() proved the length bytes at `at` inside the view, which is as large as the
            // copy.
            for (uint32_t k = 0; k < length; ++k) copy_[at + k] = 0;
            break;
          case 1:  // a value, in the bytes after the record
            if (length == 1) return fail("relocation value of one byte not valid");
            if (length > block_end - r) return fail("relocation value runs past its block");
            if (!target(rva, length, &at)) return false;
            // The value's bytes come from the unpatched file view, while they are written to the
            // copy.
            for (uint32_t k = 0; k < length; ++k) copy_[at + k] = *view_.bytes(r + k, 1);
            r += length;
            break;
          case 2: {  // a delta to the 32-bit value there
            if (block_end - r < 2) return fail("relocation delta runs past its block");
            const uint16_t v = view_.u16(r);
            r += 2;
            if (!target(rva, 4, &at)) return false;
            // For a delta, bits 14-15 are flags instead of a length: bit 15 scales v by 8 instead
            // of 4 and bit 14 negates. Example: a record with bits 0xA000 and v = 3 adds 24.
            uint32_t delta = uint32_t{v} * ((record & 0x8000u) ? 8u : 4u);
            if (record & 0x4000u) delta = 0u - delta;
            // The value is read from the copy, so an earlier record's patch to the same place is
            // built upon; the unsigned sum wraps modulo 2^32.
            uint32_t value = static_cast<uint32_t>(copy_[at]) | (static_cast<uint32_t>(copy_[at + 1]) << 8) |
                             (static_cast<uint32_t>(copy_[at + 2]) << 16) |
                             (static_cast<uint32_t>(copy_[at + 3]) << 24);
            value += delta;
            for (int k = 0; k < 4; ++k) copy_[at + k] = static_cast<uint8_t>(value >> (8 * k));
            break;
          }
          default:
            return fail("relocation record type 3 not valid");
        }
      }
      p = block_end;
    }
    return true;
  }

  const ImageView& view_;
  std::vector<uint8_t>& copy_;
  std::string& reason_;
  uint32_t nt_ = 0;
  SectionTable sections_;
  // Section headers looked at for record targets, and the most there may be.
  static constexpr uint64_t kMaxSectionLooks = uint64_t{1} << 24;
  uint64_t section_looks_ = 0;
  uint32_t size_of_headers_ = 0;
};

}  // namespace

const char* kind_label(ImageKind kind) {
  switch (kind) {
    case ImageKind::kArm64ec: return "ARM64EC";
    case ImageKind::kArm64x: return "ARM64X";
    case ImageKind::kPlain: break;
  }
  return nullptr;
}

KindReading read_kind(const ImageView& view) {
  KindReading k;
  const uint32_t nt = nt_header(view);
  const uint16_t machine = view.u16(uint64_t{nt} + kOffsetMachine);
  const uint64_t optional = uint64_t{nt} + kOffsetOptionalHeader;
  // Any other machine, or a non-PE32+ magic, stays plain with no damage.
  if (machine != kMachineAmd64 && machine != kMachineArm64) return k;
  if (view.u16(optional) != kMagicPe32Plus) return k;
  const SectionTable sections = section_table(view, nt);
  uint32_t rva = 0, directory_size = 0;
  // No load config entry, or an RVA of 0, also leaves the image plain without damage.
  if (!data_directory(view, nt, kDirectoryLoadConfig, &rva, &directory_size) || rva == 0) return k;
  uint64_t at = 0;
  if (!sections.place(rva, 4, &at)) {
    k.damage = "load config outside the file";
    return k;
  }
  // The structure's first field is its own size, and the smaller of that and the directory entry's
  // size counts. Example: own size 0x140 under an entry of 0x100 gives 0x100.
  const uint32_t own_size = view.u32(at + kCfgOffsetSize);
  const uint32_t size = own_size < directory_size ? own_size : directory_size;
  if (size < kCfgSizeWithChpe) {
    // A structure whose CHPE pointer its directory entry cuts off.
    uint64_t pointer_at = 0;
    // Damage only when the structure itself reaches the CHPE pointer and that pointer is non-zero;
    // a short structure without one is simply plain.
    if (own_size >= kCfgSizeWithChpe &&
        sections.place(rva + kCfgOffsetChpeMetadataPointer, 8, &pointer_at) &&
        u64(view, pointer_at) != 0) {
      k.damage = format("load config directory entry of %lu bytes too small for its CHPE pointer",
                        static_cast<unsigned long>(directory_size));
    }
    return k;
  }
  // The part that counts lies in the file, up to the relocation table's
  // fields when it reaches them.
  if (!sections.place(rva, size >= kCfgSizeWithDvrt ? kCfgSizeWithDvrt : kCfgSizeWithChpe, &at)) {
    k.damage = "load config outside the file";
    return k;
  }
  const uint64_t chpe = u64(view, at + kCfgOffsetChpeMetadataPointer);
  if (chpe == 0) return k;
  const uint64_t image_base = u64(view, optional + kOptOffsetImageBasePe32Plus);
  uint64_t chpe_at = 0;
  // The pointer is a virtual address: less the image base it gives an RVA, which must fit 32 bits
  // and lie in a section.
  if (chpe < image_base || chpe - image_base > UINT32_MAX ||
      !sections.place(static_cast<uint32_t>(chpe - image_base), 4, &chpe_at)) {
    k.damage = "CHPE metadata pointer " + hex(chpe) + " outside the image";
    return k;
  }
  // Only the machine field tells the two hybrid kinds apart.
  k.kind = machine == kMachineArm64 ? ImageKind::kArm64x : ImageKind::kArm64ec;
  // The load config's file offset and counted size are kept for RelocationReader::apply.
  k.load_config = at;
  k.load_config_size = size;
  return k;
}

bool apply_arm64x_relocations(const ImageView& view, const KindReading& kind,
                              std::vector<uint8_t>* copy, std::string* reason) {
  RelocationReader reader(view, copy, reason);
  return reader.apply(kind);
}

bool EcView::open(const ImageView& view, const KindReading& kind) {
  try {
    const uint8_t* all = view.bytes(0, view.size());
    // The copy is as large as the file, so a failed allocation is turned into a reason instead of
    // escaping.
    bytes_.assign(all, all + view.size());
  } catch (const std::bad_alloc&) {
    reason_ = "no memory for a copy of the file";
    return false;
  }
  // The relocations go into bytes_ before view_ points at it, so every read below sees the EC
  // view.
  if (!apply_arm64x_relocations(view, kind, &bytes_, &reason_)) return false;
  view_ = ImageView(bytes_.data(), bytes_.size());
  // The NT header and the data directory are read again from the copy, since the records may have
  // rewritten them.
  const uint32_t nt = nt_header(view_);
  uint32_t rva = 0, size = 0;
  // No export entry in the EC view is not a failure: open succeeds with has_exports() false.
  if (!data_directory(view_, nt, kDirectoryExport, &rva, &size) || rva == 0) return true;
  Section holding;
  if (!section_table(view_, nt).find(rva, &holding)) {
    reason_ = "no section holds its export directory";
    return false;
  }
  ExportDamage damage = read_export_table(view_, holding.file_offset(rva), holding, rva, &table_);
  if (damage != ExportDamage::kNone) {
    reason_ = damage_reason(damage);
    return false;
  }
  has_exports_ = true;
  return true;
}

}  // namespace pe
