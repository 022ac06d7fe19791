// The import directory and the delay-load import directory of an i386
// image: what each slot of their address tables imports.
#ifndef VORTANE_PE_IMPORTS_H
#define VORTANE_PE_IMPORTS_H

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "pe/headers.h"
#include "vortane/image_view.h"

namespace pe {

// The names point into the view they were read from.
struct Import {
  std::string_view dll;
  std::string_view name;
  uint16_t ordinal = 0;
  bool by_ordinal = false;
};

// What each address table slot imports, by slot RVA: a slot that two
// tables give keeps the first one's.
class ImportSlots {
 public:
  // What the slot at `slot` imports, or null.
  const Import* at(uint32_t slot) const;

 private:
  friend ImportSlots read_imports(const ImageView& view, const Headers& headers);
  std::vector<std::pair<uint32_t, Import>> slots_;  // sorted by slot, each once
};

// The slots of the import directory and the delay-load import directory.
// None for an image that is not i386 PE32. Tables that leave the sections'
// raw data end where they leave it; at most 2^20 entries are read in all.
ImportSlots read_imports(const ImageView& view, const Headers& headers);

}  // namespace pe

#endif  // VORTANE_PE_IMPORTS_H
