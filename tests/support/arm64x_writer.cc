/*
 * Builds an ARM64X DLL, or a pure ARM64EC one, as PE bytes from a HybridDll description.
 * sample_hybrid gives the starting description. build_hybrid lays out code, both export tables,
 * data, two load configs with the CHPE metadata, and a dynamic value relocation table through the
 * Image writer. It then builds the image and patches the load config directory entry in the
 * returned bytes. It reports file offsets in HybridLayout, so tests can corrupt exact fields
 * afterwards.
 */
#include "arm64x_writer.h"

namespace pe_fixture {

namespace {

constexpr uint64_t kImageBase = 0x180000000ull;
constexpr uint32_t kChpe = kHybridCfg + 0x400;
constexpr uint32_t kEcLoadConfig = kHybridCfg + 0x200;

// Writes the value least significant byte first, as PE fields are stored; the caller must leave
// room at `at`.
void put_u16(Bytes& b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void put_u32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
void put_u64(Bytes& b, size_t at, uint64_t v) {
  put_u32(b, at, static_cast<uint32_t>(v));
  put_u32(b, at + 4, static_cast<uint32_t>(v >> 32));
}

// Fills one load config copy: its own Size, the CHPE pointer at 0xC8 and the dynamic relocation
// table's offset and 1-based section at 0xE0 and 0xE4. By default the pointer is the metadata's
// VA, 0x180000000 + 0x5400 = 0x180005400. A pure ARM64EC DLL gets section 0, which means no table.
void load_config(Bytes& b, size_t at, const HybridDll& dll) {
  put_u32(b, at, dll.load_config_size);
  put_u64(b, at + 0xC8, dll.chpe_pointer.value_or(kImageBase + kChpe));
  put_u32(b, at + 0xE0, 0);  // the table starts .reloc
  put_u16(b, at + 0xE4, dll.arm64ec ? 0 : dll.dvrt_section);
}

// A VALUE record of `size` bytes (2, 4 or 8) at `offset` in the page, and its payload.
void value(std::vector<uint16_t>* records, uint32_t offset, uint32_t size, uint64_t v) {
  // Size code in the record's top two bits: 2 bytes gives 1, 4 gives 2, and any other size gives
  // 3.
  const uint16_t arg = size == 2 ? 1 : size == 4 ? 2 : 3;
  // The offset takes the low 12 bits and must stay below 0x1000, bit 12 marks the VALUE type, and
  // the size code goes in bits 14 and 15. For example, offset 0x84 with size 2 gives 0x84 | 0x1000
  // | 0x4000 = 0x5084.
  records->push_back(static_cast<uint16_t>(offset | (1u << 12) | (arg << 14)));
  // `k` counts bytes, so the payload follows as 16-bit words, lowest first: one word for size 2,
  // two for 4, four for 8.
  for (uint32_t k = 0; k < size; k += 2) records->push_back(static_cast<uint16_t>(v >> (8 * k)));
}

}  // namespace

HybridDll sample_hybrid() {
  HybridDll dll;
  dll.native.dll_name = "hybrid.dll";
  dll.native.base = 1;
  dll.native.add("?cpp@@YAHXZ", kHybridText + 0x20)
      .add("Both", kHybridText)
      .add_forwarder("NFwd", "arm64dll.Target")
      .add("NativeOnly", kHybridText + 0x10)
      .add("Var", kHybridData);
  dll.ec.dll_name = "hybrid.dll";
  dll.ec.base = 5;
  dll.ec.add("?cpp@@YAHXZ", kHybridText + 0x60)
      .add("Both", kHybridText + 0x40)
      .add_forwarder("EFwd", "x64dll.Target")
      .add("EcOnly", kHybridText + 0x50)
      .add("Var", kHybridData + 0x10);
  return dll;
}

Bytes build_hybrid(const HybridDll& dll, HybridLayout* layout) {
  HybridLayout l;
  Image& image = l.image;
  image.pe32_plus = true;
  // An ARM64X image says ARM64 here, and the first VALUE record rewrites it to x64 for the EC
  // view.
  image.machine = dll.arm64ec ? 0x8664 : 0xAA64;
  Section& text = image.add_section(".text", kHybridText, Bytes(0x100, 0xC3));
  text.characteristics = 0x60000020;
  // The native table goes through add_exports. Its returned layout is never read afterwards.
  ExportLayout native = image.add_exports(dll.native, ".edata", kHybridEdata);
  ExportLayout ec;
  // The EC table is built for its own RVA and stored as a plain section, so only the relocations
  // make it visible. `ec` receives the directory and end RVAs that the records below use.
  image.add_section(".rdata", kHybridRdata, build_exports(dll.ec, kHybridRdata, &ec));
  image.add_section(".data", kHybridData, Bytes(0x100, 0)).characteristics = 0xC0000040;
  // Sections of RVA 0 and no bytes come before .reloc, so each one raises .reloc's 1-based index;
  // dvrt_section has to count them.
  for (uint32_t i = 0; i < dll.empty_sections; ++i) image.add_section(".empty", 0, Bytes());
  // 0x460 bytes: the native load config at 0, the EC copy at 0x200, and the CHPE metadata at
  // 0x400.
  Bytes cfg(0x460, 0);
  load_config(cfg, 0, dll);
  load_config(cfg, 0x200, dll);
  put_u32(cfg, 0x400, 2);  // CHPE metadata version 2; the rest is not read
  image.add_section(".lcfg", kHybridCfg, cfg);

  // The relocations: one block for the headers (page 0).
  const uint32_t nt = image.nt_header();
  // "PE\0\0" (4) plus the file header (20) gives 24, and the PE32+ optional header puts its data
  // directory 112 bytes in. Entry i sits at directory + 8 * i: 0 is exports and 10 is the load
  // config. The headers occupy the same offsets in the file and in page 0, so these offsets serve
  // as both.
  const uint32_t directory = nt + 24 + 112;
  std::vector<uint16_t> records;
  value(&records, nt + 4, 2, 0x8664);
  // kShared writes no export record, so both views keep the native entry.
  if (dll.ec_exports == HybridDll::EcExports::kOwnTable) {
    value(&records, directory, 4, ec.directory);
    value(&records, directory + 4, 4, ec.end - ec.directory);
  } else if (dll.ec_exports == HybridDll::EcExports::kNone) {
    value(&records, directory, 4, 0);
    value(&records, directory + 4, 4, 0);
  }
  // The EC view's load config entry points at the EC copy with size 0x140.
  value(&records, directory + 8 * 10, 4, kEcLoadConfig);
  value(&records, directory + 8 * 10 + 4, 4, 0x140);
  records.insert(records.end(), dll.extra_records.begin(), dll.extra_records.end());
  // Block sizes must be multiples of four bytes, so an odd count of 16-bit words gets a zero word.
  // For example, 9 records (18 bytes) become 10 (20 bytes).
  if (records.size() % 2) records.push_back(0);  // the pad to a multiple of four
  std::vector<HybridDll::Block> blocks = {{0, records}};
  // `b` is a copy, so padding it leaves `dll` unchanged.
  for (HybridDll::Block b : dll.extra_blocks) {
    if (b.records.size() % 2) b.records.push_back(0);
    blocks.push_back(b);
  }
  uint32_t blocks_size = 0;
  for (const HybridDll::Block& b : blocks) blocks_size += 8 + 2 * static_cast<uint32_t>(b.records.size());
  // An 8-byte table header (version, size after it), a 12-byte entry (8-byte symbol, 4-byte block
  // size), then the blocks. For example, one block of 10 words gives blocks_size 28, a 48-byte
  // table and 40 in its size field.
  Bytes dvrt(8 + 12 + blocks_size, 0);
  put_u32(dvrt, 0, dll.dvrt_version);
  put_u32(dvrt, 4, 12 + blocks_size);
  put_u64(dvrt, 8, 6);  // IMAGE_DYNAMIC_RELOCATION_ARM64X
  put_u32(dvrt, 16, blocks_size);
  size_t at = 20;
  for (const HybridDll::Block& b : blocks) {
    put_u32(dvrt, at, b.page);
    put_u32(dvrt, at + 4, 8 + 2 * static_cast<uint32_t>(b.records.size()));
    for (size_t i = 0; i < b.records.size(); ++i) put_u16(dvrt, at + 8 + 2 * i, b.records[i]);
    at += 8 + 2 * b.records.size();
  }
  image.add_section(".reloc", kHybridReloc, dvrt).characteristics = 0x42000040;

  Bytes file = image.build();
  // File offsets exist only once build has placed the sections. The first block starts after the 8
  // + 12 header bytes, and its records start 8 bytes further on.
  l.load_config = *image.file_offset(kHybridCfg);
  l.dvrt = *image.file_offset(kHybridReloc);
  l.block = l.dvrt + 20;
  l.records = l.dvrt + 28;
  // The load config entry of the data directory.
  put_u32(file, directory + 8 * 10, kHybridCfg);
  put_u32(file, directory + 8 * 10 + 4, dll.load_config_directory_size);
  (void)native;
  if (layout) *layout = std::move(l);
  return file;
}

}  // namespace pe_fixture
