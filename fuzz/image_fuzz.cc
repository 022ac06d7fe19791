// Fuzz target: any bytes as a DLL, read the whole way through the signature
// checks, the export directory location and the walk (listing, header
// report and traces on; no library is made). The bytes are read where they
// lie in memory: nothing is written per input. Build and run: see
// docs/DEVELOPING.md, on fuzzing.
#include <cstdint>
#include <cstdio>

#include "pe/headers.h"
#include "pe/open_image.h"
#include "vortane/vortane.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    if (!std::freopen("/dev/null", "w", stdout)) std::perror("freopen");
    option_word = OPT_LOG | OPT_TRACE | OPT_LIST_EXPORTS | OPT_SHOW_HEADER;
    return true;
  }();
  (void)ready;
  OpenImage image;
  image.path = "x.dll";
  image.view = ImageView(data, size);
  if (!pe::has_dos_signature(image.view) || !pe::has_pe_header(image.view)) return 0;
  locate_exports(image, "x.dll");
  return 0;
}
