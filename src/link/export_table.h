// The export table a .def file describes, as the DLL holds it: every export
// with its ordinal, and the named ones in the loader's sorted order.
#ifndef LINK_EXPORT_TABLE_H
#define LINK_EXPORT_TABLE_H

#include <cstdint>
#include <string>
#include <vector>

#include "module_definition.h"

namespace librarian {

// Entries of the .def that name the same DLL export (`f` and `f@0 == f`)
// are one export of the DLL, held by the first of them; the others only add
// symbols to the import library.
struct ExportTable {
  uint32_t base = 1;                 // the lowest ordinal
  uint32_t count = 0;                // address table entries: highest ordinal - base + 1
  std::vector<uint16_t> ordinal;     // per entry of the .def, in .def order
  std::vector<uint32_t> sorted;      // the named exports' holders, sorted by exported name
  std::vector<uint32_t> by_exported;  // every entry, sorted by exported name (ties in .def order)
  std::vector<uint16_t> hint;        // per entry: its export's index in `sorted` (0 for NONAME)
  std::vector<uint32_t> holder;      // per entry: the first entry naming the same DLL export
};

// Ordinals given in the .def stay; the others take the free ones from the
// lowest given ordinal (or 1) upwards, in .def order. False with `error` set
// when there are more exports than ordinals, or when two entries of one DLL
// export disagree on its ordinal, its NONAME or what it stands for; `line`
// is then the later entry's line (0 where no line is to blame).
bool make_export_table(const ModuleDefinition& def, ExportTable* table, std::string* error, int* line);

}  // namespace librarian

#endif  // LINK_EXPORT_TABLE_H
