// ARM64X and ARM64EC fixtures on top of the PE writer: an ARM64X DLL has
// two export tables (the native one in .edata, the EC one in .rdata), two
// load configs with a CHPE metadata pointer, and a dynamic value relocation
// table in .reloc whose ARM64X records turn the headers into the EC view's
// (machine x64, the EC export table, the EC load config).
//
//   pe_fixture::HybridDll dll = pe_fixture::sample_hybrid();
//   dll.ec.base = 10;
//   pe_fixture::HybridLayout at;
//   pe_fixture::Bytes file = pe_fixture::build_hybrid(dll, &at);
//   pe_fixture::patch_u16(file, at.records + 2, 0x3000);  // a record of type 3
#ifndef VORTANE_TESTS_ARM64X_WRITER_H
#define VORTANE_TESTS_ARM64X_WRITER_H

#include <cstdint>
#include <optional>
#include <vector>

#include "pe_writer.h"

namespace pe_fixture {

// RVAs of the fixture's parts.
constexpr uint32_t kHybridText = 0x1000;   // .text, 0x100 bytes of code
constexpr uint32_t kHybridEdata = 0x2000;  // the native export table
constexpr uint32_t kHybridRdata = 0x3000;  // the EC export table
constexpr uint32_t kHybridData = 0x4000;   // .data, 0x100 bytes, not code: DATA exports point here
constexpr uint32_t kHybridCfg = 0x5000;    // native load config; EC load config at +0x200;
                                           // CHPE metadata at +0x400
constexpr uint32_t kHybridReloc = 0x6000;  // the dynamic value relocation table

struct HybridDll {
  bool arm64ec = false;  // a pure ARM64EC DLL: machine x64, one view, no relocation table
  ExportTable native;    // ARM64X: the native view; ARM64EC: the only one
  ExportTable ec;        // ARM64X: the EC view
  // What the relocations do with the export entry of the data directory:
  // point it at the EC table (default), leave it alone (one table shared by
  // both views), or clear it (no exports in the EC view).
  enum class EcExports { kOwnTable, kShared, kNone } ec_exports = EcExports::kOwnTable;
  uint32_t load_config_size = 0x140;            // the structure's own Size
  uint32_t load_config_directory_size = 0x140;  // the data directory entry's
  std::optional<uint64_t> chpe_pointer;         // default: the metadata's VA
  uint16_t dvrt_section = 6;                    // 1-based; .reloc is the sixth
  uint32_t dvrt_version = 1;
  std::vector<uint16_t> extra_records;          // appended to the header block's records
  struct Block {
    uint32_t page;
    std::vector<uint16_t> records;  // padded to a multiple of four by the writer
  };
  std::vector<Block> extra_blocks;  // after the header block, in the same entry
  uint32_t empty_sections = 0;      // sections of no size after .data (dvrt_section counts them)
};

// Where build_hybrid put things, as file offsets.
struct HybridLayout {
  Image image;
  uint32_t load_config = 0;  // the native load config
  uint32_t dvrt = 0;         // the table header
  uint32_t block = 0;        // the first block's header (PageRVA, BlockSize)
  uint32_t records = 0;      // its first record
};

// The ARM64X DLL the tests start from: in both views a C function, a C++
// name, a DATA export and a forwarder; a function in each view only; the
// native ordinal base 1, the EC one 5.
HybridDll sample_hybrid();

Bytes build_hybrid(const HybridDll& dll, HybridLayout* layout = nullptr);

}  // namespace pe_fixture

#endif  // VORTANE_TESTS_ARM64X_WRITER_H
