// The import directory and the delay-load import directory of an i386
// image: what each slot of their address tables imports.
#ifndef VORTANE_PE_IMPORTS_H
#define VORTANE_PE_IMPORTS_H

#include <cstdint>
#include <string>
#include <unordered_map>

#include "pe/headers.h"
#include "vortane/image_view.h"

namespace pe {

struct Import {
  std::string dll;
  std::string name;
  uint16_t ordinal = 0;
  bool by_ordinal = false;
};

// Address table slot RVA -> what it imports. Empty for an image that is not
// i386 PE32. Tables that leave the sections' raw data end where they leave
// it; at most 2^20 entries are read in all.
std::unordered_map<uint32_t, Import> read_imports(const ImageView& view, const Headers& headers);

}  // namespace pe

#endif  // VORTANE_PE_IMPORTS_H
