// A small COFF object writer: sections with raw data and relocations, a
// symbol table and its string table. Enough for the import descriptor
// members, the delay-load members and the .exp file; no line numbers, no
// auxiliary symbols.
#ifndef LINK_COFF_OBJECT_H
#define LINK_COFF_OBJECT_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "bytes.h"

namespace librarian {

constexpr uint8_t kClassExternal = 2;   // IMAGE_SYM_CLASS_EXTERNAL
constexpr uint8_t kClassStatic = 3;     // IMAGE_SYM_CLASS_STATIC
constexpr uint8_t kClassSection = 104;  // IMAGE_SYM_CLASS_SECTION

// Section characteristics.
constexpr uint32_t kScnCode = 0x00000020;
constexpr uint32_t kScnInitializedData = 0x00000040;
constexpr uint32_t kScnAlign1 = 0x00100000;
constexpr uint32_t kScnAlign16 = 0x00500000;
constexpr uint32_t kScnExecute = 0x20000000;
constexpr uint32_t kScnAlign2 = 0x00200000;
constexpr uint32_t kScnAlign4 = 0x00300000;
constexpr uint32_t kScnAlign8 = 0x00400000;
constexpr uint32_t kScnRelocOverflow = 0x01000000;  // IMAGE_SCN_LNK_NRELOC_OVFL
constexpr uint32_t kScnRead = 0x40000000;
constexpr uint32_t kScnWrite = 0x80000000;

// File header characteristics.
constexpr uint16_t kFile32BitMachine = 0x0100;

struct Relocation {
  uint32_t offset;   // in the section
  uint32_t symbol;   // index into the symbol table
  uint16_t type;
};

struct CoffSection {
  std::string name;  // a longer one goes to the string table
  uint32_t characteristics = 0;
  std::string data;
  std::vector<Relocation> relocations;
};

struct CoffSymbol {
  std::string_view name;  // held by whoever makes the object
  uint32_t value = 0;
  int16_t section = 0;  // 1-based; 0 undefined
  uint8_t storage_class = kClassExternal;
};

struct CoffObject {
  uint16_t machine = 0;
  uint16_t characteristics = 0;
  std::vector<CoffSection> sections;
  std::vector<CoffSymbol> symbols;
};

// Stores the object's bytes in `out`. Time stamp 0, so the same object gives
// the same bytes.
void write_coff_object(const CoffObject& object, Bytes* out);

// The number of bytes write_coff_object() stores for `object`.
size_t coff_object_size(const CoffObject& object);

// The parts of an object, for a writer that makes a large one as it goes
// rather than holding it whole (the .exp): the file header (time stamp 0),
// a section header, a relocation, a symbol. `relocations` is the number of
// the section's relocations; more than 0xfffe of them take an extra first
// entry (relocation_entries() counts it), which write_relocation_count()
// writes. A symbol whose name is longer than 8 bytes names it by its offset
// in the string table, `strings_size` so far, which grows by the name.
constexpr size_t kCoffFileHeaderSize = 20;
constexpr size_t kCoffSectionHeaderSize = 40;
constexpr size_t kCoffRelocationSize = 10;
size_t relocation_entries(size_t relocations);
void write_file_header(uint16_t machine, uint16_t sections, size_t symbols_at, size_t symbols,
                       uint16_t characteristics, Bytes* out);
void write_section_header(std::string_view name_field, uint32_t characteristics, size_t data_size,
                          size_t data_at, size_t relocations, size_t relocations_at, Bytes* out);
void write_relocation_count(size_t relocations, Bytes* out);
void write_relocation(const Relocation& r, Bytes* out);
void write_symbol(const CoffSymbol& symbol, uint32_t* strings_size, Bytes* out);

// The object's bytes, in memory.
std::string coff_object_bytes(const CoffObject& object);

}  // namespace librarian

#endif  // LINK_COFF_OBJECT_H
