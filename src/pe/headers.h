// The headers of an image: the DOS and PE signatures, and what the
// analysis of -d reads from the file and optional headers.
#ifndef VORTANE_PE_HEADERS_H
#define VORTANE_PE_HEADERS_H

#include <cstdint>

#include "vortane/image_view.h"
#include "vortane/pe_layout.h"

namespace pe {

// True when the file begins with "MZ".
bool has_dos_signature(const ImageView& view);

// True when the DOS header points at an NT header whose first
// kNtHeaderProbeSize bytes lie inside the file and that begins with the
// four bytes "PE\0\0".
bool has_pe_header(const ImageView& view);

// True when the file at `path` is a PE image: "MZ" first and the PE header
// where its DOS header points, and the file did not change while read.
bool is_pe_image_file(const char* path);

// What a module's headers say, read once.
struct Headers {
  uint32_t nt = 0;  // file offset of the NT header
  uint16_t machine = 0;
  bool x86 = false;  // an i386 PE32 image: its code can be walked
  uint32_t image_base = 0;
  SectionTable sections;
  uint32_t export_rva = 0, export_size = 0;  // the data directory's export entry
};

// Reads the headers of a PE image; false when the view holds none.
bool read_headers(const ImageView& view, Headers* out);

// The machine in the file header of an image that passed the signature
// checks.
inline uint16_t machine(const ImageView& view) {
  return view.u16(uint64_t{nt_header(view)} + kOffsetMachine);
}

// The machine's short name ("x86", "x64", "arm", "arm64", "arm64ec", "ia64",
// "alpha", "alpha64"); null for another value.
const char* machine_label(uint16_t machine);

}  // namespace pe

#endif  // VORTANE_PE_HEADERS_H
