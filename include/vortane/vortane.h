// The tool's shared facts: option bits, result codes, run-wide counters and
// the PE layout constants every stage reads.
#ifndef VORTANE_VORTANE_H
#define VORTANE_VORTANE_H

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <set>
#include <string>
#include <utility>

#include "vortane/image_view.h"

// The option word: set by the command line before the first file spec is
// taken up, only read afterwards.
enum : uint32_t {
  OPT_TRACE = 0x01,         // x: search steps, section matches, linker command
  OPT_LOG = 0x02,           // l: logging of operations, on by default
  OPT_SUBDIRS = 0x04,       // s: also scan every subdirectory
  OPT_LOCAL_ONLY = 0x08,    // k: search only the current directory
  OPT_MAKE_LIB = 0x10,      // m: write the .def file and make the library
  OPT_LIST_EXPORTS = 0x20,  // e: list the exports
  OPT_SHOW_HEADER = 0x40,   // r: print the export directory header
  OPT_REAL_NAME = 0x80,     // f: name the DLL by its file name in the .def
  OPT_DESCRIBE = 0x100,     // d: data exports and x86 stdcall sizes in the .def
  OPT_JSON = 0x200,         // j: the listing as JSON lines
  OPT_NO_PAUSE = 0x400,     // p: no pause after each library (the pause is on by default)
  OPT_DELAY_LOAD = 0x800,   // y: the library is a delay-load library (GNU ld)
  OPT_KEEP_GOING = 0x1000,  // i: go on with the next file spec after one fails
};

inline uint32_t option_word = OPT_LOG;

inline bool option_set(uint32_t bit) { return (option_word & bit) != 0; }

// Result codes of the per-spec and per-file operations.
enum : int {
  RESULT_OK = 0,
  RESULT_FAILED = 2,
  RESULT_NO_HOLDING_SECTION = 4,
};

// Image files opened successfully during the whole run.
inline unsigned long files_opened = 0;

// The run's own state, beside the globals above: what the run has
// read, what it has made, what it runs, and whether anything failed.
struct RunState {
  // Every image file opened in this run, by volume and file number: no
  // output of the tool replaces one of them.
  std::set<std::pair<uint64_t, uint64_t>> inputs;
  // The .def names written so far, ASCII letters folded: with -s,
  // x86/foo.dll and x64/foo.dll would both write foo.def and foo.lib here,
  // and the second would silently replace the first.
  std::set<std::string> defs_made;
  // The linker that the presence check found; the library build starts
  // this one and no other.
  std::string linker;
  // Set by every failure that a spec or a file reports, so that the run
  // ends with status 2 even where the per-spec result stays 0.
  bool failed = false;

  // -o:DIR: the directory the outputs go under (empty without -o), and the
  // directory of the spec being taken up: a DLL's outputs go to DIR plus
  // its directory's path below that one.
  std::string output_dir;
  std::string output_base;

  // -c:PATH: the library, or the folder of libraries, that each DLL is
  // checked against (empty without -c). Nothing is made in this mode.
  std::string check_path;

  // Whether what goes to standard output reaches a console or terminal,
  // where names from a file are shown so that they cannot drive it.
  bool console = false;

  // -j: where the JSON lines go (the standard output the run was given;
  // every other line then goes to standard error); null without -j.
  std::FILE* json = nullptr;
  // The spec being taken up, as typed.
  std::string spec;
  // The file or spec being taken up: the first failure's message, and the
  // members of its JSON object that the stages below have added.
  std::string error;
  std::string json_members;
};

inline RunState run_state;

inline void note_failure() { run_state.failed = true; }

// A failure: the message printed as it always is; the first one of a file
// or a spec is also kept, without its '?' and line end, for -j's "error".
inline void report_failure(const char* format, ...) {
  // The message is printed from the stack: a failure met for want of
  // memory is reported all the same.
  char buffer[1024];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  note_failure();
  if (n < 0) return;
  std::string long_text;
  const char* text = buffer;
  size_t length = static_cast<size_t>(n);
  if (length >= sizeof buffer) {
    try {
      long_text.resize(length + 1);
      va_start(args, format);
      std::vsnprintf(&long_text[0], long_text.size(), format, args);
      va_end(args);
      text = long_text.data();
    } catch (const std::bad_alloc&) {
      length = sizeof buffer - 1;
    }
  }
  std::fwrite(text, 1, length, stdout);
  if (!run_state.error.empty()) return;
  size_t begin = length > 0 && text[0] == '?' ? 1 : 0;
  size_t end = length;
  while (end > begin && (text[end - 1] == '\n' || text[end - 1] == '\r')) --end;
  try {
    run_state.error.assign(text + begin, end - begin);
  } catch (const std::bad_alloc&) {
    // The message was printed; -j's object goes without it.
  }
}

// The process exit status: 2 when anything asked for failed, else 0.
inline int run_status() { return run_state.failed ? 2 : 0; }

// Where the PE structures the tool reads lie, and how big they are.
namespace pe {

// DOS header.
constexpr uint32_t kDosHeaderSize = 64;
constexpr uint32_t kOffsetLfanew = 60;
constexpr uint16_t kDosSignature = 0x5A4D;  // "MZ"

// NT header, counted from its first byte.
constexpr uint32_t kPeSignature = 0x00004550;  // "PE\0\0"
constexpr uint32_t kNtHeaderProbeSize = 248;   // signature + file header + PE32 optional header
constexpr uint32_t kOffsetMachine = 4;
constexpr uint32_t kOffsetNumberOfSections = 6;
constexpr uint32_t kOffsetSizeOfOptionalHeader = 20;
constexpr uint32_t kOffsetOptionalHeader = 24;

// Optional header, counted from its first byte.
constexpr uint16_t kMagicPe32 = 0x10b;
constexpr uint16_t kMagicPe32Plus = 0x20b;
constexpr uint32_t kOptOffsetNumberOfRvaAndSizesPe32 = 92;
constexpr uint32_t kOptOffsetNumberOfRvaAndSizesPe32Plus = 108;
constexpr uint32_t kOptOffsetExportEntryPe32 = 96;
constexpr uint32_t kOptOffsetExportEntryPe32Plus = 112;
constexpr uint32_t kDataDirectoryEntrySize = 8;
constexpr uint32_t kOptOffsetImageBasePe32 = 28;
constexpr uint32_t kDirectoryExport = 0;
constexpr uint32_t kDirectoryImport = 1;
constexpr uint32_t kOptOffsetImageBasePe32Plus = 24;  // a u64
constexpr uint32_t kOptOffsetSizeOfHeaders = 60;

// Load configuration (data directory entry 10), PE32+ layout: the fields
// that tell ARM64EC and ARM64X images apart and lead to their dynamic value
// relocation table. A field counts only where both the structure's own Size
// and the directory entry's size reach past it.
constexpr uint32_t kDirectoryLoadConfig = 10;
constexpr uint32_t kCfgOffsetSize = 0x00;
constexpr uint32_t kCfgOffsetChpeMetadataPointer = 0xC8;  // a u64 VA
constexpr uint32_t kCfgOffsetDvrtOffset = 0xE0;           // u32, inside its section
constexpr uint32_t kCfgOffsetDvrtSection = 0xE4;          // u16, 1-based; 0: none
constexpr uint32_t kCfgSizeWithChpe = 0xD0;
constexpr uint32_t kCfgSizeWithDvrt = 0xE6;

// Dynamic value relocation table: a header, then entries of one symbol each.
constexpr uint32_t kDvrtHeaderSize = 8;       // u32 Version, u32 Size of what follows
constexpr uint32_t kDvrtEntryV1Size = 12;     // u64 Symbol, u32 BaseRelocSize
constexpr uint32_t kDvrtEntryV2MinSize = 24;  // u32 HeaderSize, u32 FixupInfoSize, u64 Symbol, ...
constexpr uint64_t kDvrtSymbolArm64x = 6;     // IMAGE_DYNAMIC_RELOCATION_ARM64X
constexpr uint32_t kRelocBlockHeaderSize = 8;  // u32 PageRVA, u32 BlockSize

// Import directory: one 20-byte descriptor per DLL, a zero one at the end.
constexpr uint32_t kImportDescriptorSize = 20;
constexpr uint32_t kImpOffsetOriginalFirstThunk = 0;
constexpr uint32_t kImpOffsetName = 12;
constexpr uint32_t kImpOffsetFirstThunk = 16;
constexpr uint32_t kImportByOrdinal32 = 0x80000000u;

// Delay-load import directory (data directory entry 13): 32-byte
// descriptors, a zero one at the end.
constexpr uint32_t kDirectoryDelayImport = 13;
constexpr uint32_t kDelayDescriptorSize = 32;
constexpr uint32_t kDelayOffsetName = 4;
constexpr uint32_t kDelayOffsetAddressTable = 12;
constexpr uint32_t kDelayOffsetNameTable = 16;

// Section header.
constexpr uint32_t kSectionHeaderSize = 40;
constexpr uint32_t kSectionNameSize = 8;
constexpr uint32_t kOffsetSectionVirtualSize = 8;
constexpr uint32_t kOffsetSectionVirtualAddress = 12;
constexpr uint32_t kOffsetSectionSizeOfRawData = 16;
constexpr uint32_t kOffsetSectionPointerToRawData = 20;
constexpr uint32_t kOffsetSectionCharacteristics = 36;
constexpr uint32_t kScnCntCode = 0x00000020;     // IMAGE_SCN_CNT_CODE
constexpr uint32_t kScnMemExecute = 0x20000000;  // IMAGE_SCN_MEM_EXECUTE

// Export directory.
constexpr uint32_t kExportDirectorySize = 40;
constexpr uint32_t kExpOffsetCharacteristics = 0;
constexpr uint32_t kExpOffsetTimeDateStamp = 4;
constexpr uint32_t kExpOffsetMajorVersion = 8;
constexpr uint32_t kExpOffsetMinorVersion = 10;
constexpr uint32_t kExpOffsetName = 12;
constexpr uint32_t kExpOffsetBase = 16;
constexpr uint32_t kExpOffsetNumberOfFunctions = 20;
constexpr uint32_t kExpOffsetNumberOfNames = 24;
constexpr uint32_t kExpOffsetAddressOfFunctions = 28;
constexpr uint32_t kExpOffsetAddressOfNames = 32;
constexpr uint32_t kExpOffsetAddressOfNameOrdinals = 36;

// File header machine values.
constexpr uint16_t kMachineI386 = 0x014c;
constexpr uint16_t kMachineAlpha = 0x0184;
constexpr uint16_t kMachineArmNt = 0x01c4;
constexpr uint16_t kMachineIa64 = 0x0200;
constexpr uint16_t kMachineAlpha64 = 0x0284;
constexpr uint16_t kMachineAmd64 = 0x8664;
constexpr uint16_t kMachineArm64 = 0xaa64;
constexpr uint16_t kMachineArm64ec = 0xa641;  // the members of an ARM64X DLL's EC view

}  // namespace pe

struct OpenImage;   // pe/open_image.h
namespace pe {
struct ExportTable;  // pe/export_table.h
struct HybridImage;  // pe/hybrid.h
}  // namespace pe

// The stages, each called by the one before it. The image that
// process_file opened is handed down to the stages below it.
int process_spec(const char* spec);
int scan_directory(const char* pattern);
int process_file(const char* directory, const char* file_name);
int locate_exports(const OpenImage& image, const char* file_name);
// `hybrid`: the image's kind and, for an ARM64X DLL, its EC view.
int walk_exports(const OpenImage& image, const pe::ExportTable& table, const char* file_name,
                 const pe::HybridImage* hybrid = nullptr);
// With `native_def_file_name`, the library is the hybrid one of an ARM64X
// DLL: the .def names the EC view's exports, the other the native view's.
void build_import_library(const char* def_file_name, const OpenImage& image,
                          const char* native_def_file_name = nullptr);

// `name` cut at its last '.', with `extension` behind it: how the .def is
// named after the DLL, and the .lib and .exp after the .def.
std::string with_extension(const std::string& name, const char* extension);

// Running out of heap memory is fatal: the message, then status 2.
[[noreturn]] inline void out_of_memory(const char* message) {
  std::fputs(message, stdout);
  std::exit(2);
}

#endif  // VORTANE_VORTANE_H
