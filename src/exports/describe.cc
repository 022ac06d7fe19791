// -d: the analysis behind each .def entry. A module is one DLL, the one
// being processed or one that its forwarders and import thunks lead to
// (mapped read-only, like any input). An export is followed through its
// forwarders to the code or data it ends in; x86 code is walked from its
// entry along jumps and branches to collect its returns.
#include "exports/describe.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "exports/x86_decode.h"
#include "platform/win32.h"
#include "vortane/pe_layout.h"
#include "vortane/vortane.h"

namespace {

// Bounds on the work for one export.
constexpr int kMaxChain = 8;             // forwarders and import thunks followed in a row
constexpr int kMaxCallDepth = 3;         // callees walked to see whether they return
constexpr uint32_t kMaxInstructions = 4096;       // in one function's walk
constexpr uint32_t kMaxExportInstructions = 65536;  // for one export, callees included
constexpr uint32_t kMaxImportEntries = 1u << 20;
constexpr uint32_t kMaxTableEntries = 1024;       // in one jump table

std::string folded(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

std::string hex(uint32_t v) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%8.8lx", static_cast<unsigned long>(v));
  return buffer;
}

// Imported functions that never come back: a call to one ends the path.
bool never_returns(const std::string& name) {
  static const char* const kNames[] = {
      "ExitProcess", "ExitThread", "FreeLibraryAndExitThread", "RtlExitUserProcess",
      "RtlExitUserThread", "RtlRaiseStatus", "RaiseFailFastException", "exit", "_exit",
      "_Exit", "abort", "_amsg_exit", "_CxxThrowException", "longjmp", "_longjmp",
      "__std_terminate", "terminate", "_invalid_parameter_noinfo_noreturn",
      "__stack_chk_fail", "quick_exit", "__wine_spec_unimplemented_stub",
  };
  for (const char* n : kNames)
    if (name == n) return true;
  return false;
}

// The instructions one walk has seen: open addressing over twice as many
// slots as a walk may decode, emptied by a new generation, not by clearing.
class SeenSet {
 public:
  // True when `pc` was not in the set.
  bool insert(uint32_t pc) {
    uint32_t h = (pc * 2654435761u) >> (32 - kBits);
    for (;; h = (h + 1) & (kSlots - 1)) {
      if (stamps_[h] != generation_) {
        stamps_[h] = generation_;
        keys_[h] = pc;
        return true;
      }
      if (keys_[h] == pc) return false;
    }
  }
  void clear() {
    if (++generation_ == 0) {
      std::fill(std::begin(stamps_), std::end(stamps_), 0u);
      generation_ = 1;
    }
  }

 private:
  static constexpr uint32_t kBits = 13;
  static constexpr uint32_t kSlots = 1u << kBits;
  uint32_t keys_[kSlots] = {};
  uint32_t stamps_[kSlots] = {};
  uint32_t generation_ = 1;
};

// What walking a function found.
struct Walk {
  enum State { kReturns, kNoReturn, kUnknown };
  State state = kUnknown;
  uint32_t pop = 0;  // kReturns: what every return pops
  std::string why;   // kUnknown
  int depth = 0;     // the call depth it was walked at

  static Walk unknown(std::string why) {
    Walk w;
    w.why = std::move(why);
    return w;
  }
};

struct Import {
  std::string dll;
  std::string name;
  uint16_t ordinal = 0;
  bool by_ordinal = false;
};

// A read-only mapping of a DLL that a forwarder or an import names.
class MappedFile {
 public:
  ~MappedFile() {
    if (base_) UnmapViewOfFile(base_);
    if (mapping_) CloseHandle(mapping_);
    if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
  }
  bool open(const std::string& path) {
    file_ = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file_ == INVALID_HANDLE_VALUE) return false;
    DWORD high = 0;
    DWORD low = GetFileSize(file_, &high);
    if ((low == INVALID_FILE_SIZE && GetLastError() != ERROR_SUCCESS) || high != 0 || low == 0)
      return false;
    mapping_ = CreateFileMappingA(file_, nullptr, PAGE_READONLY, 0, 0, nullptr);
    if (mapping_ == nullptr) return false;
    base_ = MapViewOfFile(mapping_, FILE_MAP_READ, 0, 0, 0);
    if (base_ == nullptr) return false;
    size_ = low;
    return true;
  }
  ImageView view() const { return ImageView(static_cast<const uint8_t*>(base_), size_); }

 private:
  HANDLE file_ = INVALID_HANDLE_VALUE;
  HANDLE mapping_ = nullptr;
  const void* base_ = nullptr;
  uint64_t size_ = 0;
};

struct Module {
  std::string label;  // the file name, for trace lines
  MappedFile file;    // unused for the DLL being processed
  ImageView view{nullptr, 0};
  uint16_t machine = 0;
  bool x86 = false;  // an i386 PE32 image: its code can be walked
  uint32_t image_base = 0;
  pe::SectionTable sections;

  bool has_exports = false;
  ExportTable exports;
  uint32_t export_rva = 0, export_size = 0;  // the data directory's export entry
  bool processed = false;                    // the DLL being processed

  bool names_indexed = false;
  // name -> export address table index; the names point into the mapping
  std::unordered_map<std::string_view, uint32_t> names;

  bool imports_read = false;
  std::unordered_map<uint32_t, Import> imports;  // address table slot RVA -> import

  pe::Section last_code;  // the section the last code was read from
  bool has_last_code = false;

  std::unordered_map<uint32_t, Walk> walks;  // function RVA -> what its walk found
  std::unordered_set<uint32_t> walking;      // functions being walked now

  bool is_forwarder(uint32_t e) const {
    bool in_entry = export_size != 0 && export_rva <= e && e - export_rva < export_size;
    if (!processed) return in_entry;
    // The listing's rule, narrowed to the export data where the data
    // directory gives its size: data right behind the export directory in
    // the same section is no forwarding text.
    return exports.is_forwarder(e) && (export_size == 0 || in_entry);
  }

  // Reads the headers; false when this is no PE image.
  bool read_headers() {
    uint32_t lfanew = 0;
    if (view.size() < pe::kDosHeaderSize || view.u16(0) != pe::kDosSignature ||
        !view.read_u32(pe::kOffsetLfanew, &lfanew) || !view.contains(lfanew, pe::kNtHeaderProbeSize) ||
        view.u32(lfanew) != pe::kPeSignature)
      return false;
    machine = view.u16(lfanew + pe::kOffsetMachine);
    uint64_t optional = uint64_t{lfanew} + pe::kOffsetOptionalHeader;
    x86 = machine == pe::kMachineI386 && view.u16(optional) == pe::kMagicPe32;
    image_base = view.u32(optional + pe::kOptOffsetImageBasePe32);
    sections = pe::section_table(view, lfanew);
    if (!pe::data_directory(view, lfanew, pe::kDirectoryExport, &export_rva, &export_size)) {
      export_rva = export_size = 0;
    }
    return true;
  }

  bool read_exports() {
    pe::Section holding;
    if (export_rva == 0 || !sections.find(export_rva, &holding)) return false;
    has_exports = read_export_table(view, holding.file_offset(export_rva), holding, export_rva,
                                    &exports) &&
                  export_table_intact(exports);
    return has_exports;
  }

  // The export address table index of `name`, or false.
  bool find_name(const std::string& name, uint32_t* k) {
    if (!names_indexed) {
      names_indexed = true;
      for (uint32_t i = 0; i < exports.number_of_names; ++i) {
        const char* text = nullptr;
        size_t length = 0;
        exports.string_at(exports.name_rva(i), &text, &length);
        names.emplace(std::string_view(text, length), exports.ordinal_index(i));
      }
    }
    auto it = names.find(name);
    if (it == names.end()) return false;
    *k = it->second;
    return true;
  }

  // The zero-terminated string at `rva`, through the section that holds it.
  bool string_at(uint32_t rva, std::string* out) const {
    uint64_t at = 0;
    const char* text = nullptr;
    size_t length = 0;
    if (!sections.place(rva, 1, &at) || !view.c_string(at, &text, &length)) return false;
    out->assign(text, length);
    return true;
  }

  // The import directory and the delay-load import directory: each address
  // table slot and what it imports.
  void read_imports() {
    imports_read = true;
    if (!x86) return;
    uint32_t nt = view.u32(pe::kOffsetLfanew);
    uint32_t entries = 0;
    uint32_t rva = 0, size = 0;
    if (pe::data_directory(view, nt, pe::kDirectoryImport, &rva, &size) && rva != 0) {
      for (uint32_t d = 0; d < 65536; ++d) {
        uint64_t at = 0;
        if (!sections.place(rva + d * pe::kImportDescriptorSize, pe::kImportDescriptorSize, &at)) break;
        uint32_t lookup = view.u32(at + pe::kImpOffsetOriginalFirstThunk);
        uint32_t name_rva = view.u32(at + pe::kImpOffsetName);
        uint32_t first_thunk = view.u32(at + pe::kImpOffsetFirstThunk);
        if (name_rva == 0 && first_thunk == 0) break;
        read_import_tables(name_rva, lookup != 0 ? lookup : first_thunk, first_thunk, &entries);
      }
    }
    if (pe::data_directory(view, nt, pe::kDirectoryDelayImport, &rva, &size) && rva != 0) {
      for (uint32_t d = 0; d < 65536; ++d) {
        uint64_t at = 0;
        if (!sections.place(rva + d * pe::kDelayDescriptorSize, pe::kDelayDescriptorSize, &at)) break;
        // Attributes bit 0 clear: the fields are addresses, not RVAs.
        uint32_t bias = (view.u32(at) & 1) != 0 ? 0 : image_base;
        uint32_t name_rva = view.u32(at + pe::kDelayOffsetName);
        uint32_t address_table = view.u32(at + pe::kDelayOffsetAddressTable);
        uint32_t name_table = view.u32(at + pe::kDelayOffsetNameTable);
        if (name_rva == 0 && address_table == 0) break;
        read_import_tables(name_rva - bias, name_table - bias, address_table - bias, &entries,
                           bias);
      }
    }
  }

  // One DLL's lookup table (names or ordinals) and its address table.
  void read_import_tables(uint32_t name_rva, uint32_t lookup, uint32_t address_table,
                          uint32_t* entries, uint32_t bias = 0) {
    std::string dll;
    if (!string_at(name_rva, &dll)) return;
    for (uint32_t t = 0;; ++t) {
      uint64_t entry_at = 0;
      if (++*entries > kMaxImportEntries || !sections.place(lookup + 4 * t, 4, &entry_at)) return;
      uint32_t v = view.u32(entry_at);
      if (v == 0) return;
      Import import;
      import.dll = dll;
      if (v & pe::kImportByOrdinal32) {
        import.by_ordinal = true;
        import.ordinal = static_cast<uint16_t>(v);
      } else if (!string_at(v - bias + 2, &import.name)) {
        continue;
      }
      imports.emplace(address_table + 4 * t, std::move(import));
    }
  }

  const Import* import_at(uint32_t slot) {
    if (!imports_read) read_imports();
    auto it = imports.find(slot);
    return it == imports.end() ? nullptr : &it->second;
  }
};

// What an export comes to, followed through forwarders and import thunks.
struct Resolved {
  enum Kind { kUnknown, kData, kCode } kind = kUnknown;
  Walk walk;        // kCode on x86, when asked for
  std::string why;  // kUnknown
};

}  // namespace

// Helpers that compilers call by their plain symbol although they pop their
// arguments (64-bit arithmetic, stack probes): never given an @N.
static bool is_compiler_helper(const char* name, size_t length) {
  static const char* const kNames[] = {
      "_alldiv", "_alldvrm", "_allmul", "_allrem", "_allshl", "_allshr", "_aulldiv",
      "_aulldvrm", "_aullrem", "_aullshr", "_chkstk", "_alloca_probe", "_alloca_probe_8",
      "_alloca_probe_16",
  };
  for (const char* n : kNames)
    if (std::strlen(n) == length && std::memcmp(n, name, length) == 0) return true;
  return false;
}

bool is_decorated_name(const char* name, size_t length) {
  if (length == 0) return false;
  if (std::memchr(name, '@', length) != nullptr || name[0] == '?') return true;
  return length >= 2 && name[0] == '_' && name[1] == 'Z';
}

struct ExportDescriber::Impl {
  std::string directory;
  Module self;
  std::map<std::string, std::unique_ptr<Module>> others;  // by folded file name; null: unusable
  std::map<std::string, std::string> other_failures;
  std::unordered_set<std::string> plain_symbols;  // x86: the symbol of every plain entry
  uint32_t budget = 0;                            // instructions left for this export
  std::vector<std::pair<const Module*, uint32_t>> followed;  // the forwarder chain so far
  std::vector<std::unique_ptr<SeenSet>> seen_pool;            // by nesting of walks
  size_t nesting = 0;

  // ------------------------------------------------------------ modules

  // The DLL `name` names ("kernelbase", "KERNEL32.dll"), found beside the
  // DLL being processed, else along the search order of a plain name.
  Module* module_named(const std::string& name, std::string* why) {
    // A module name, as the loader takes it: no path.
    if (name.find_first_of("/\\:") != std::string::npos) {
      *why = name + " is a path, not a DLL name";
      return nullptr;
    }
    std::string file = name;
    if (file.find('.') == std::string::npos) file += ".dll";
    std::string key = folded(file);
    auto it = others.find(key);
    if (it != others.end()) {
      if (!it->second) *why = other_failures[key];
      return it->second.get();
    }
    std::unique_ptr<Module> m = load(file, why);
    if (!m) other_failures[key] = *why;
    return (others[key] = std::move(m)).get();
  }

  std::unique_ptr<Module> load(const std::string& file, std::string* why) {
    std::string path;
    size_t file_part = 0;
    bool found = false;
    auto search = [&](const char* places, const std::string& name) {
      return platform::search_path(places, name.c_str(), nullptr, &path, &file_part);
    };
    // Beside the DLL; then the current directory, the default search path
    // and LIB, or with -k the current directory alone.
    if (!directory.empty()) found = search(".", directory + file);
    if (!found) found = search(".", file);
    if (!found && !option_set(OPT_LOCAL_ONLY)) {
      found = search(nullptr, file);
      const char* lib = std::getenv("LIB");
      if (!found && lib != nullptr) found = search(lib, file);
    }
    if (!found) {
      *why = file + " not found";
      return nullptr;
    }
    auto m = std::make_unique<Module>();
    m->label = path.substr(file_part);
    if (!m->file.open(path)) {
      *why = path + " cannot be read";
      return nullptr;
    }
    m->view = m->file.view();
    if (!m->read_headers()) {
      *why = path + " is no PE image";
      return nullptr;
    }
    if (m->machine != self.machine) {
      *why = path + " is for another machine";
      return nullptr;
    }
    if (!m->read_exports()) {
      *why = path + " has no usable export table";
      return nullptr;
    }
    return m;
  }

  // ------------------------------------------------------------ exports

  Resolved resolve(Module& m, uint32_t k, bool want_walk, int chain) {
    Resolved r;
    if (k >= m.exports.number_of_functions) {
      r.why = "ordinal beyond the export address table of " + m.label;
      return r;
    }
    uint32_t e = m.exports.entry(k);
    if (m.is_forwarder(e)) return follow_forwarder(m, e, want_walk, chain);
    pe::Section section;
    if (!m.sections.find(e, &section)) {
      r.why = "address " + hex(e) + " in no section";
      return r;
    }
    if (!section.executable()) {
      r.kind = Resolved::kData;
      return r;
    }
    r.kind = Resolved::kCode;
    if (want_walk && m.x86) r.walk = walk(m, e, 0, chain);
    return r;
  }

  Resolved follow_forwarder(Module& m, uint32_t e, bool want_walk, int chain) {
    Resolved r;
    std::string text;
    if (!m.string_at(e, &text)) {
      r.why = "forwarder text not readable";
      return r;
    }
    size_t dot = text.rfind('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == text.size()) {
      r.why = "forwarder " + text + " names no DLL and export";
      return r;
    }
    if (chain >= kMaxChain) {
      r.why = "forwarders and thunks too deep at " + text;
      return r;
    }
    std::string why;
    Module* target = module_named(text.substr(0, dot), &why);
    if (target == nullptr) {
      r.why = "forwarder " + text + ": " + why;
      return r;
    }
    std::string entry = text.substr(dot + 1);
    uint32_t k = 0;
    if (!find_export(*target, entry, &k)) {
      r.why = "forwarder " + text + ": not exported by " + target->label;
      return r;
    }
    std::pair<const Module*, uint32_t> step(target, k);
    for (const auto& before : followed) {
      if (before == step) {
        r.why = "forwarder cycle at " + text;
        return r;
      }
    }
    followed.push_back(step);
    r = resolve(*target, k, want_walk, chain + 1);
    followed.pop_back();
    return r;
  }

  // `entry` is a name or "#ordinal".
  bool find_export(Module& m, const std::string& entry, uint32_t* k) {
    if (entry.size() > 1 && entry[0] == '#') {
      char* end = nullptr;
      unsigned long ordinal = std::strtoul(entry.c_str() + 1, &end, 10);
      if (*end != '\0' || ordinal < m.exports.base || ordinal > 0xffff) return false;
      *k = static_cast<uint32_t>(ordinal - m.exports.base);
      return *k < m.exports.number_of_functions;
    }
    return m.find_name(entry, k);
  }

  // ------------------------------------------------------------ code

  // The bytes of code at `rva`: in an executable section, in the file.
  bool code_at(Module& m, uint32_t rva, const uint8_t** code, size_t* available, std::string* why) {
    // The section of the last read first: a walk stays in one section, and
    // a hostile image may have 65,535 of them.
    pe::Section s = m.last_code;
    if (!(m.has_last_code && s.holds(rva))) {
      if (!m.sections.find(rva, &s)) s = pe::Section();
      m.last_code = s;
      m.has_last_code = true;
    }
    if (!s.holds(rva) || !s.executable()) {
      *why = "code outside an executable section at " + hex(rva);
      return false;
    }
    uint64_t into = rva - s.virtual_address;
    uint64_t raw = s.size_of_raw_data < s.virtual_size ? s.size_of_raw_data : s.virtual_size;
    uint64_t at = uint64_t{s.pointer_to_raw_data} + into;
    if (into >= raw || at >= m.view.size()) {
      *why = "code beyond the file's bytes at " + hex(rva);
      return false;
    }
    uint64_t n = raw - into;
    if (n > m.view.size() - at) n = m.view.size() - at;
    *code = m.view.bytes(at, n);
    *available = static_cast<size_t>(n);
    return true;
  }

  // Walks the function at `rva` in `m`. `depth` counts the callees walked
  // on the way here, `chain` the forwarders and thunks followed.
  Walk walk(Module& m, uint32_t rva, int depth, int chain) {
    // A walk made deeper down the calls looked at fewer of its own callees:
    // it stands only for walks at its depth or below.
    auto cached = m.walks.find(rva);
    if (cached != m.walks.end() && cached->second.depth <= depth) return cached->second;
    if (m.walking.count(rva) != 0) return Walk::unknown("recursion at " + hex(rva));
    m.walking.insert(rva);
    bool complete = true;
    Walk w = walk_uncached(m, rva, depth, chain, &complete);
    w.depth = depth;
    m.walking.erase(rva);
    if (complete) m.walks[rva] = w;
    return w;
  }

  Walk walk_uncached(Module& m, uint32_t start, int depth, int chain, bool* complete) {
    std::vector<uint32_t> pending{start};
    // One set per level of nested walks (a callee's walk runs inside its
    // caller's), kept for the next walk at that level.
    if (seen_pool.size() <= nesting) seen_pool.push_back(std::make_unique<SeenSet>());
    SeenSet& seen = *seen_pool[nesting];
    seen.clear();
    struct Nest {
      size_t& n;
      explicit Nest(size_t& level) : n(level) { ++n; }
      ~Nest() { --n; }
    } nest(nesting);
    bool any_return = false;
    uint32_t pop = 0;
    uint32_t count = 0;
    auto returns = [&](uint32_t n) -> bool {
      if (any_return && pop != n) return false;
      any_return = true;
      pop = n;
      return true;
    };
    auto mixed = [&](uint32_t n) {
      return Walk::unknown("returns pop " + std::to_string(pop) + " and " + std::to_string(n) +
                           " bytes");
    };
    while (!pending.empty()) {
      uint32_t pc = pending.back();
      pending.pop_back();
      uint32_t bound = 0;  // entries of a jump table, from the last cmp r32, imm on this path
      for (;;) {
        if (!seen.insert(pc)) break;
        if (++count > kMaxInstructions || budget == 0) {
          *complete = false;
          return Walk::unknown("code too long to follow");
        }
        --budget;
        const uint8_t* code = nullptr;
        size_t available = 0;
        std::string why;
        if (!code_at(m, pc, &code, &available, &why)) return Walk::unknown(why);
        x86::Instruction in = x86::decode(code, available);
        uint32_t next = pc + in.length;
        uint32_t target = static_cast<uint32_t>(next + static_cast<uint32_t>(in.displacement));
        bool path_ends = false;
        compared_bound(code, in.length, &bound);
        switch (in.flow) {
          case x86::Flow::kNext:
            break;
          case x86::Flow::kReturn:
            if (!returns(in.pop)) return mixed(in.pop);
            path_ends = true;
            break;
          case x86::Flow::kJump:
            next = target;
            break;
          case x86::Flow::kBranch:
            pending.push_back(target);
            break;
          case x86::Flow::kCall:
            if (target != next && depth < kMaxCallDepth) {
              Walk callee = walk(m, target, depth + 1, chain);
              path_ends = callee.state == Walk::kNoReturn;
            }
            break;
          case x86::Flow::kCallIndirect:
            if (in.absolute) {
              const Import* import = m.import_at(in.disp32 - m.image_base);
              path_ends = import != nullptr && !import->by_ordinal && never_returns(import->name);
            }
            break;
          case x86::Flow::kJumpIndirect: {
            if (in.table) {
              // A switch: every target in its table is followed.
              if (!jump_table(m, in.disp32 - m.image_base, bound, &pending))
                return Walk::unknown("jump table not read at " + hex(pc));
              path_ends = true;
              break;
            }
            const Import* import = in.absolute ? m.import_at(in.disp32 - m.image_base) : nullptr;
            if (import == nullptr) return Walk::unknown("indirect jump at " + hex(pc));
            Walk callee = walk_import(*import, chain, complete);
            if (callee.state == Walk::kUnknown) return callee;
            if (callee.state == Walk::kReturns && !returns(callee.pop)) return mixed(callee.pop);
            path_ends = true;
            break;
          }
          case x86::Flow::kStop:
            path_ends = true;
            break;
          case x86::Flow::kOther:
            return Walk::unknown("far transfer or system call at " + hex(pc));
          case x86::Flow::kInvalid:
            return Walk::unknown("no instruction decoded at " + hex(pc));
        }
        if (path_ends) {
          // After a call that never returns, or a breakpoint, the compiler
          // may still have left the function's epilogue: its return counts.
          bool after_call = in.flow == x86::Flow::kCall || in.flow == x86::Flow::kCallIndirect ||
                            (in.flow == x86::Flow::kStop && in.length == 1 && code[0] == 0xcc);
          uint32_t n = 0;
          if (after_call && epilogue_return(m, next, &n) && !returns(n)) return mixed(n);
          break;
        }
        pc = next;
      }
    }
    Walk w;
    w.state = any_return ? Walk::kReturns : Walk::kNoReturn;
    w.pop = pop;
    return w;
  }

  // cmp reg, imm (83 /7 ib, 81 /7 iz, 3D iz, 3C ib, 80 /7 ib; with or
  // without the operand-size prefix): the index of a jump table that
  // follows is at most imm, so the table has imm + 1 entries.
  static void compared_bound(const uint8_t* code, uint8_t length, uint32_t* bound) {
    auto le = [](const uint8_t* p, size_t n) {
      uint32_t v = 0;
      for (size_t i = 0; i < n; ++i) v |= static_cast<uint32_t>(p[i]) << (8 * i);
      return v;
    };
    size_t imm_size = 4;
    if (length > 1 && code[0] == 0x66) {
      ++code;
      --length;
      imm_size = 2;
    }
    uint32_t imm = 0;
    bool reg_form = length >= 2 && (code[1] & 0xf8) == 0xf8;
    if (length == 3 && (code[0] == 0x83 || code[0] == 0x80) && reg_form) {
      imm = code[2] < 0x80 || code[0] == 0x80 ? code[2] : 0xffffffffu;  // 83: sign-extended
    } else if (length == 2 + imm_size && code[0] == 0x81 && reg_form) {
      imm = le(code + 2, imm_size);
    } else if (length == 1 + imm_size && code[0] == 0x3d) {
      imm = le(code + 1, imm_size);
    } else if (length == 2 && code[0] == 0x3c) {
      imm = code[1];
    } else {
      return;
    }
    *bound = imm < kMaxTableEntries ? imm + 1 : 0;
  }

  // The targets of the jump table at `rva` (absolute addresses), onto
  // `pending`: `bound` entries when a compare gave them, else up to the
  // first that is no code address.
  bool jump_table(Module& m, uint32_t rva, uint32_t bound, std::vector<uint32_t>* pending) {
    uint32_t limit = bound != 0 ? bound : kMaxTableEntries;
    uint32_t found = 0;
    for (uint32_t i = 0; i < limit; ++i) {
      uint64_t at = 0;
      const uint8_t* code = nullptr;
      size_t available = 0;
      std::string why;
      if (!m.sections.place(rva + 4 * i, 4, &at)) break;
      uint32_t target = m.view.u32(at) - m.image_base;
      if (!code_at(m, target, &code, &available, &why)) break;
      pending->push_back(target);
      ++found;
    }
    return found != 0 && (bound == 0 || found == bound);
  }

  // True when the code at `pc` is an epilogue (leave, pops, stack pointer
  // restored) that ends in a return: *pop is what the return pops.
  bool epilogue_return(Module& m, uint32_t pc, uint32_t* pop) {
    for (int i = 0; i < 8; ++i) {
      const uint8_t* code = nullptr;
      size_t available = 0;
      std::string why;
      if (!code_at(m, pc, &code, &available, &why)) return false;
      x86::Instruction in = x86::decode(code, available);
      if (in.flow == x86::Flow::kReturn) {
        *pop = in.pop;
        return true;
      }
      if (in.flow != x86::Flow::kNext) return false;
      uint8_t b0 = code[0], b1 = in.length > 1 ? code[1] : 0;
      bool restores = b0 == 0xc9 ||                                        // leave
                      (in.length == 1 && b0 >= 0x58 && b0 <= 0x5f) ||      // pop r32
                      ((b0 == 0x83 || b0 == 0x81) && b1 == 0xc4) ||        // add esp, imm
                      (b0 == 0x89 && b1 == 0xec) || (b0 == 0x8b && b1 == 0xe5) ||  // mov esp, ebp
                      (b0 == 0x8d && (b1 == 0x65 || b1 == 0xa5));          // lea esp, [ebp+d]
      if (!restores) return false;
      pc += in.length;
    }
    return false;
  }

  // A tail jump through the import address table: the imported function,
  // described in its own DLL.
  Walk walk_import(const Import& import, int chain, bool* complete) {
    std::string entry = import.by_ordinal ? "#" + std::to_string(import.ordinal) : import.name;
    std::string label = import.dll + "." + entry;
    if (!import.by_ordinal && never_returns(import.name)) {
      Walk w;
      w.state = Walk::kNoReturn;
      return w;
    }
    if (chain >= kMaxChain) return Walk::unknown("forwarders and thunks too deep at " + label);
    std::string why;
    Module* target = module_named(import.dll, &why);
    if (target == nullptr) return Walk::unknown("import " + label + ": " + why);
    uint32_t k = 0;
    if (!find_export(*target, entry, &k))
      return Walk::unknown("import " + label + ": not exported by " + target->label);
    Resolved r = resolve(*target, k, true, chain + 1);
    if (r.kind == Resolved::kUnknown) return Walk::unknown("import " + label + ": " + r.why);
    if (r.kind == Resolved::kData) return Walk::unknown("import " + label + ": data, not code");
    if (r.walk.state == Walk::kUnknown && r.walk.why == "code too long to follow") *complete = false;
    if (r.walk.state == Walk::kUnknown) return Walk::unknown("import " + label + ": " + r.walk.why);
    return r.walk;
  }
};

ExportDescriber::ExportDescriber(const ImageView& view, const ExportTable& table,
                                 const std::string& directory)
    : impl_(std::make_unique<Impl>()) {
  impl_->directory = directory;
  Module& self = impl_->self;
  self.label = "the DLL";
  self.view = view;
  self.read_headers();
  self.exports = table;
  self.has_exports = true;
  self.processed = true;
  if (self.x86) {
    for (uint32_t i = 0; i < table.number_of_names; ++i) {
      const char* name = nullptr;
      size_t length = 0;
      table.string_at(table.name_rva(i), &name, &length);
      bool own = length > 0 && (name[0] == '?' || name[0] == '@' ||
                                (name[0] == '_' && std::memchr(name, '@', length) != nullptr));
      impl_->plain_symbols.insert((own ? "" : "_") + std::string(name, length));
    }
  }
}

ExportDescriber::~ExportDescriber() = default;

ExportDescription ExportDescriber::describe(uint32_t i) {
  Impl& d = *impl_;
  Module& self = d.self;
  const ExportTable& t = self.exports;
  const char* name = nullptr;
  size_t length = 0;
  t.string_at(t.name_rva(i), &name, &length);
  bool want_size = self.x86 && !is_decorated_name(name, length) && !is_compiler_helper(name, length);
  d.budget = kMaxExportInstructions;
  d.followed.assign(1, {&self, t.ordinal_index(i)});
  Resolved r = d.resolve(self, t.ordinal_index(i), want_size, 0);

  ExportDescription out;
  std::string why;
  if (r.kind == Resolved::kData) {
    out.kind = ExportDescription::kData;
    return out;
  }
  if (r.kind == Resolved::kUnknown) {
    why = r.why;
  } else if (want_size) {
    const Walk& w = r.walk;
    if (w.state == Walk::kUnknown) {
      why = w.why;
    } else if (w.state == Walk::kNoReturn) {
      why = "no return found";
    } else {
      std::string symbol = "_" + std::string(name, length) + "@" + std::to_string(w.pop);
      if (d.plain_symbols.count(symbol) != 0) {
        why = symbol + " is already the symbol of another export";
      } else {
        out.kind = w.pop == 0 ? ExportDescription::kNoArguments : ExportDescription::kStdcall;
        out.bytes = w.pop;
        return out;
      }
    }
  }
  if (!why.empty() && option_set(OPT_TRACE)) {
    std::fputs("Plain entry for ", stdout);
    std::fwrite(name, 1, length, stdout);
    std::printf(": %s\n", why.c_str());
  }
  return out;
}
