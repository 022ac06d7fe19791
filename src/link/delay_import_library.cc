#include "delay_import_library.h"

#include <vector>

#include "archive_writer.h"
#include "coff_object.h"
#include "import_naming.h"
#include "special_members.h"

namespace librarian {

namespace {

// Relocation types.
constexpr uint16_t kI386Dir32 = 6;
constexpr uint16_t kI386Dir32Nb = 7;
constexpr uint16_t kI386Rel32 = 20;
constexpr uint16_t kAmd64Addr64 = 1;
constexpr uint16_t kAmd64Addr32Nb = 3;
constexpr uint16_t kAmd64Rel32 = 4;

constexpr size_t kDescriptorSize = 32;  // ImgDelayDescr
constexpr uint32_t kDescriptorRvaAttribute = 1;  // dlattrRva: the descriptor holds RVAs
constexpr size_t kSpecialMembers = 2;   // the head and the terminators

const uint32_t kCode = kScnCode | kScnExecute | kScnRead;
const uint32_t kReadOnly = kScnInitializedData | kScnRead;
const uint32_t kReadWrite = kScnInitializedData | kScnRead | kScnWrite;

// The shared tail for x64, entered by a jump with the slot's address in rax
// and the caller's arguments in rcx, rdx, r8, r9 and xmm0-xmm3. Four pushes
// and 0x68 bytes leave rsp 16-aligned for the call (it came in 8 off) with
// the callee's 32 bytes of home space below the four saved xmm registers.
const unsigned char kTailX64[] = {
    0x51,                                // push rcx
    0x52,                                // push rdx
    0x41, 0x50,                          // push r8
    0x41, 0x51,                          // push r9
    0x48, 0x83, 0xec, 0x68,              // sub rsp, 0x68
    0x66, 0x0f, 0x7f, 0x44, 0x24, 0x20,  // movdqa [rsp+0x20], xmm0
    0x66, 0x0f, 0x7f, 0x4c, 0x24, 0x30,  // movdqa [rsp+0x30], xmm1
    0x66, 0x0f, 0x7f, 0x54, 0x24, 0x40,  // movdqa [rsp+0x40], xmm2
    0x66, 0x0f, 0x7f, 0x5c, 0x24, 0x50,  // movdqa [rsp+0x50], xmm3
    0x48, 0x89, 0xc2,                    // mov rdx, rax           (the slot)
    0x48, 0x8d, 0x0d, 0, 0, 0, 0,        // lea rcx, [rip+descriptor]
    0xe8, 0, 0, 0, 0,                    // call __delayLoadHelper2
    0x66, 0x0f, 0x6f, 0x44, 0x24, 0x20,  // movdqa xmm0, [rsp+0x20]
    0x66, 0x0f, 0x6f, 0x4c, 0x24, 0x30,  // movdqa xmm1, [rsp+0x30]
    0x66, 0x0f, 0x6f, 0x54, 0x24, 0x40,  // movdqa xmm2, [rsp+0x40]
    0x66, 0x0f, 0x6f, 0x5c, 0x24, 0x50,  // movdqa xmm3, [rsp+0x50]
    0x48, 0x83, 0xc4, 0x68,              // add rsp, 0x68
    0x41, 0x59,                          // pop r9
    0x41, 0x58,                          // pop r8
    0x5a,                                // pop rdx
    0x59,                                // pop rcx
    0xff, 0xe0,                          // jmp rax                (the function)
};
constexpr uint32_t kTailX64Descriptor = 0x28;
constexpr uint32_t kTailX64Helper = 0x2d;

// Its unwind information, so that an exception raised by the helper (the
// DLL or the function not found) unwinds through the tail: version 1, a
// prologue of 10 bytes, five codes (latest first, padded to an even count),
// no frame register.
const unsigned char kTailX64Unwind[] = {
    0x01, 0x0a, 0x05, 0x00,
    0x0a, 0xc2,  // at 0x0a: UWOP_ALLOC_SMALL, (0x68 - 8) / 8
    0x06, 0x90,  // at 0x06: UWOP_PUSH_NONVOL r9
    0x04, 0x80,  // at 0x04: UWOP_PUSH_NONVOL r8
    0x02, 0x20,  // at 0x02: UWOP_PUSH_NONVOL rdx
    0x01, 0x10,  // at 0x01: UWOP_PUSH_NONVOL rcx
    0x00, 0x00,
};

// The shared tail for x86, entered with the slot's address in eax; ecx and
// edx may carry arguments (fastcall, thiscall). The helper is __stdcall.
const unsigned char kTailX86[] = {
    0x51,                    // push ecx
    0x52,                    // push edx
    0x50,                    // push eax                  (the slot)
    0x68, 0, 0, 0, 0,        // push offset descriptor
    0xe8, 0, 0, 0, 0,        // call ___delayLoadHelper2@8
    0x5a,                    // pop edx
    0x59,                    // pop ecx
    0xff, 0xe0,              // jmp eax                   (the function)
};
constexpr uint32_t kTailX86Descriptor = 4;
constexpr uint32_t kTailX86Helper = 9;

// A function's code: `name` jumps through the slot; the stub at 8, where
// the slot points until the first call, loads the slot's address and jumps
// to the tail.
const unsigned char kFunctionX64[] = {
    0xff, 0x25, 0, 0, 0, 0,        // jmp [rip+__imp_name]
    0x90, 0x90,
    0x48, 0x8d, 0x05, 0, 0, 0, 0,  // lea rax, [rip+__imp_name]
    0xe9, 0, 0, 0, 0,              // jmp tail
};
const unsigned char kFunctionX86[] = {
    0xff, 0x25, 0, 0, 0, 0,  // jmp [__imp__name]
    0x90, 0x90,
    0xb8, 0, 0, 0, 0,        // mov eax, offset __imp__name
    0xe9, 0, 0, 0, 0,        // jmp tail
};
constexpr uint32_t kStubAt = 8;

struct Code {
  uint16_t coff;
  bool is64;
  size_t pointer;
  uint16_t absolute;     // a pointer-sized address
  uint16_t image_relative;
  uint16_t relative;     // 32 bits from the end of the field
};

Code code_for(const Machine& machine) {
  if (machine.coff == kMachineAmd64) {
    return {kMachineAmd64, true, 8, kAmd64Addr64, kAmd64Addr32Nb, kAmd64Rel32};
  }
  return {kMachineI386, false, 4, kI386Dir32, kI386Dir32Nb, kI386Rel32};
}

CoffObject object_for(const Code& code) {
  CoffObject o;
  o.machine = code.coff;
  o.characteristics = code.is64 ? 0 : kFile32BitMachine;
  return o;
}

uint32_t pointer_alignment(const Code& code) { return code.is64 ? kScnAlign8 : kScnAlign4; }

// The grouped section of one DLL's part: `.data$dly` or `.rdata$dly`, the
// DLL's name in upper-case hexadecimal, and a letter. A letter sorts after
// every hexadecimal digit, so no other DLL's sections come between two of
// this one's, whatever the names: where one name's digits begin with the
// other's, the longer one's sections all come first.
//   a  descriptor, module handle   b  table heads (empty)
//   c  table entries               d  terminators
//   n  DLL name, hint and name entries
std::string group(const char* section, const std::string& dll_name, char part) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string s = section;
  s += "$dly";
  for (unsigned char c : dll_name) {
    s.push_back(kHex[c >> 4]);
    s.push_back(kHex[c & 15]);
  }
  s.push_back(part);
  return s;
}

std::string terminator_symbol(const std::string& dll_name) {
  return "\x7f" + dll_stem(dll_name) + "_NULL_DELAY_THUNK_DATA";
}

const char* helper_symbol(const Code& code) {
  return code.is64 ? "__delayLoadHelper2" : "___delayLoadHelper2@8";
}

std::string bytes_of(const unsigned char* p, size_t n) {
  return std::string(reinterpret_cast<const char*>(p), n);
}

void store32(std::string* data, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) (*data)[at + i] = static_cast<char>(v >> (8 * i));
}

CoffSection section(std::string name, uint32_t characteristics, std::string data) {
  CoffSection s;
  s.name = std::move(name);
  s.characteristics = characteristics;
  s.data = std::move(data);
  return s;
}

std::string write_head(const std::string& dll, const Code& code) {
  const std::string descriptor = delay_descriptor_symbol(dll);
  const std::string tail = delay_tail_symbol(dll);
  const std::string terminator = terminator_symbol(dll);
  const uint32_t ptr_align = pointer_alignment(code);
  CoffObject o = object_for(code);
  o.sections.reserve(8);  // the symbols view the sections' names

  // Sections, 1-based in the symbols below.
  std::string tail_code = code.is64 ? bytes_of(kTailX64, sizeof kTailX64) : bytes_of(kTailX86, sizeof kTailX86);
  CoffSection text = section(".text", kCode | kScnAlign16, tail_code);
  CoffSection desc = section(group(".rdata", dll, 'a'), kReadOnly | kScnAlign4, std::string(kDescriptorSize, '\0'));
  store32(&desc.data, 0, kDescriptorRvaAttribute);
  std::string name_bytes = dll;
  name_bytes.push_back('\0');
  if (name_bytes.size() & 1) name_bytes.push_back('\0');
  CoffSection name = section(group(".rdata", dll, 'n'), kReadOnly | kScnAlign2, name_bytes);
  CoffSection handle = section(group(".data", dll, 'a'), kReadWrite | ptr_align, std::string(code.pointer, '\0'));
  CoffSection iat = section(group(".data", dll, 'b'), kReadWrite | ptr_align, "");
  CoffSection names = section(group(".rdata", dll, 'b'), kReadOnly | ptr_align, "");

  // Symbols: 0 descriptor, 1 tail, 2 helper, 3 terminators, then one per
  // section: 4 .text, 5 descriptor, 6 name, 7 handle, 8 IAT, 9 INT (10 .xdata).
  desc.relocations = {{4, 6, code.image_relative},
                      {8, 7, code.image_relative},
                      {12, 8, code.image_relative},
                      {16, 9, code.image_relative}};
  if (code.is64) {
    text.relocations = {{kTailX64Descriptor, 0, code.relative}, {kTailX64Helper, 2, code.relative}};
  } else {
    text.relocations = {{kTailX86Descriptor, 0, code.absolute}, {kTailX86Helper, 2, code.relative}};
  }
  o.sections = {text, desc, name, handle, iat, names};
  o.symbols = {
      {descriptor, 0, 2, kClassExternal},
      {tail, 0, 1, kClassExternal},
      {helper_symbol(code), 0, 0, kClassExternal},
      // Linking the head pulls the terminators in through this.
      {terminator, 0, 0, kClassExternal},
      {".text", 0, 1, kClassStatic},
      {o.sections[1].name, 0, 2, kClassStatic},
      {o.sections[2].name, 0, 3, kClassStatic},
      {o.sections[3].name, 0, 4, kClassStatic},
      {o.sections[4].name, 0, 5, kClassStatic},
      {o.sections[5].name, 0, 6, kClassStatic},
  };
  if (code.is64) {
    CoffSection xdata = section(".xdata", kReadOnly | kScnAlign4, bytes_of(kTailX64Unwind, sizeof kTailX64Unwind));
    CoffSection pdata = section(".pdata", kReadOnly | kScnAlign4, std::string(12, '\0'));
    store32(&pdata.data, 4, sizeof kTailX64);  // the end, from the tail's start
    pdata.relocations = {{0, 4, code.image_relative}, {4, 4, code.image_relative}, {8, 10, code.image_relative}};
    o.sections.push_back(xdata);
    o.sections.push_back(pdata);
    o.symbols.push_back({".xdata", 0, 7, kClassStatic});
  }
  return coff_object_bytes(o);
}

std::string write_terminators(const std::string& dll, const Code& code) {
  CoffObject o = object_for(code);
  const uint32_t ptr_align = pointer_alignment(code);
  const std::string symbol = terminator_symbol(dll);
  o.sections = {section(group(".data", dll, 'd'), kReadWrite | ptr_align, std::string(code.pointer, '\0')),
                section(group(".rdata", dll, 'd'), kReadOnly | ptr_align, std::string(code.pointer, '\0'))};
  o.symbols = {{symbol, 0, 1, kClassExternal}};
  return coff_object_bytes(o);
}

// The member of each function: one jump through its slot (`name`), the
// slot (`__imp_name`) and a stub that loads the slot's address and jumps to
// the tail, the slot's entry in the name table and, imported by name, its
// hint and name. What every function of the DLL shares is made once, in two
// objects (by name, by ordinal), and only the symbols' names and the entries
// change from one function to the next.
class FunctionMembers {
 public:
  FunctionMembers(const ModuleDefinition& def, const ExportTable& table, const Machine& machine,
                  const Code& code)
      : def_(def), table_(table), machine_(machine), code_(code), tail_(delay_tail_symbol(def.dll_name)) {
    const std::string& dll = def.dll_name;
    const uint32_t ptr_align = pointer_alignment(code);
    for (CoffObject* o : {&by_name_, &by_ordinal_}) {
      *o = object_for(code);
      o->sections.reserve(4);  // the symbols view the sections' names
      CoffSection text = section(".text", kCode | kScnAlign4,
                                 code.is64 ? bytes_of(kFunctionX64, sizeof kFunctionX64)
                                           : bytes_of(kFunctionX86, sizeof kFunctionX86));
      // Symbols: 0 name, 1 __imp_name, 2 tail, 3 .text, 4 the hint and name.
      if (code.is64) {
        text.relocations = {{2, 1, code.relative}, {kStubAt + 3, 1, code.relative}, {kStubAt + 8, 2, code.relative}};
      } else {
        text.relocations = {{2, 1, code.absolute}, {kStubAt + 1, 1, code.absolute}, {kStubAt + 6, 2, code.relative}};
      }
      // The slot: the stub's address until the helper puts the function's there.
      CoffSection slot = section(group(".data", dll, 'c'), kReadWrite | ptr_align, std::string(code.pointer, '\0'));
      store32(&slot.data, 0, kStubAt);
      slot.relocations = {{0, 3, code.absolute}};
      CoffSection entry = section(group(".rdata", dll, 'c'), kReadOnly | ptr_align, std::string(code.pointer, '\0'));
      o->sections = {text, slot, entry};
      o->symbols = {
          {"", 0, 1, kClassExternal},
          {"", 0, 2, kClassExternal},
          {tail_, 0, 0, kClassExternal},
          {".text", 0, 1, kClassStatic},
      };
    }
    // By name: the entry is the hint and name's address.
    by_name_.sections.push_back(section(group(".rdata", dll, 'n'), kReadOnly | kScnAlign2, ""));
    by_name_.sections[2].relocations = {{0, 4, code.image_relative}};
    by_name_.symbols.push_back({by_name_.sections[3].name, 0, 4, kClassStatic});
  }

  // The objects' symbols view this object's strings.
  FunctionMembers(const FunctionMembers&) = delete;
  FunctionMembers& operator=(const FunctionMembers&) = delete;

  // The object of export `i`, good until the next call.
  const CoffObject& object(size_t i) {
    const Export& e = def_.exports[i];
    symbol_.assign(import_symbol_prefix(e.name, machine_)).append(e.name);
    imp_.assign("__imp_").append(symbol_);
    CoffObject& o = e.noname ? by_ordinal_ : by_name_;
    o.symbols[0].name = symbol_;
    o.symbols[1].name = imp_;
    if (e.noname) {
      // By ordinal: the top bit of the entry, the ordinal in its low 16 bits.
      const uint16_t ordinal = table_.ordinal[i];
      std::string& entry = o.sections[2].data;
      entry.assign(code_.pointer, '\0');
      store32(&entry, 0, ordinal);
      store32(&entry, code_.pointer - 4, code_.is64 ? 0x80000000u : 0x80000000u | ordinal);
    } else {
      const uint16_t hint = table_.hint[i];
      std::string& hint_name = o.sections[3].data;
      hint_name.assign({static_cast<char>(hint & 0xff), static_cast<char>(hint >> 8)});
      hint_name.append(e.exported());
      hint_name.push_back('\0');
      if (hint_name.size() & 1) hint_name.push_back('\0');
    }
    return o;
  }

 private:
  const ModuleDefinition& def_;
  const ExportTable& table_;
  const Machine& machine_;
  const Code code_;
  const std::string tail_;
  CoffObject by_name_, by_ordinal_;
  std::string symbol_, imp_;  // the names of the last object's symbols
};

bool in_library(const Export& e) { return !e.is_private && !e.data; }

}  // namespace

bool delay_load_machine(const Machine& machine) {
  return machine.coff == kMachineI386 || machine.coff == kMachineAmd64;
}

std::string delay_descriptor_symbol(const std::string& dll_name) {
  return "__DELAY_IMPORT_DESCRIPTOR_" + dll_stem(dll_name);
}

std::string delay_tail_symbol(const std::string& dll_name) { return "__tailMerge_" + dll_stem(dll_name); }

size_t delay_left_out(const ModuleDefinition& def) {
  size_t n = 0;
  for (const Export& e : def.exports) n += !e.is_private && e.data;
  return n;
}

void write_delay_import_library(const ModuleDefinition& def, const ExportTable& table,
                                const Machine& machine, Bytes* out) {
  const std::string& dll = def.dll_name;
  const Code code = code_for(machine);
  const std::string special[kSpecialMembers] = {write_head(dll, code), write_terminators(dll, code)};

  ArchiveWriter archive;
  size_t functions = 0, symbol_bytes = 3 * (dll.size() + 40);
  for (const Export& e : def.exports) {
    if (!in_library(e)) continue;
    ++functions;
    symbol_bytes += 2 * (e.name.size() + 8);
  }
  archive.reserve(kSpecialMembers + functions, 3 + 2 * functions, symbol_bytes);
  archive.add_member(dll, special[0].size());
  archive.add_symbol({delay_descriptor_symbol(dll)});
  archive.add_symbol({delay_tail_symbol(dll)});
  archive.add_member(dll, special[1].size());
  archive.add_symbol({terminator_symbol(dll)});

  // Each function's member is made twice, in one reused object: once for
  // its size, once for its bytes as the archive is written.
  FunctionMembers members(def, table, machine, code);
  std::vector<uint32_t> export_of;
  export_of.reserve(functions);
  for (size_t i = 0; i < def.exports.size(); ++i) {
    if (!in_library(def.exports[i])) continue;
    const CoffObject& o = members.object(i);
    archive.add_member(dll, coff_object_size(o));
    archive.add_symbol({o.symbols[1].name});
    archive.add_symbol({o.symbols[0].name});
    export_of.push_back(static_cast<uint32_t>(i));
  }
  archive.write(
      [&](size_t member, Bytes* bytes) {
        if (member < kSpecialMembers) return bytes->append(special[member]);
        write_coff_object(members.object(export_of[member - kSpecialMembers]), bytes);
      },
      out);
}

}  // namespace librarian
