// Fuzz target: any bytes through the x86 instruction-length decoder (at
// every offset, each time with exactly the bytes that remain) and, as a
// DLL, through -d's analysis of every named export: DATA marks, code walks,
// jump tables, import thunks and forwarders. The input is also the file its
// forwarders and imports find beside it (x.dll), so chains into itself and
// cycles are followed too. Build and run: see docs/DEVELOPING.md, on fuzzing.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "exports/describe.h"
#include "exports/x86_decode.h"
#include "pe/export_table.h"
#include "pe/headers.h"
#include "pe/open_image.h"
#include "vortane/pe_layout.h"
#include "vortane/vortane.h"

namespace {

void decode_everywhere(const uint8_t* data, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    // A copy of exactly what remains, so that ASan sees any read past it.
    std::unique_ptr<uint8_t[]> rest(new uint8_t[size - i]);
    std::memcpy(rest.get(), data + i, size - i);
    x86::Instruction in = x86::decode(rest.get(), size - i);
    if (in.length > size - i) __builtin_trap();
  }
}

void describe_all(const uint8_t* data, size_t size, const std::string& dir) {
  OpenImage image;
  image.view = ImageView(data, size);
  image.directory = dir;
  pe::Headers headers;
  if (!pe::read_headers(image.view, &headers)) return;
  uint32_t rva = pe::export_entry_rva(image.view, headers.nt);
  pe::Section holding;
  if (rva == 0 || !headers.sections.find(rva, &holding)) return;
  pe::ExportTable table;
  if (pe::read_export_table(image.view, holding.file_offset(rva), holding, rva, &table) !=
      pe::ExportDamage::kNone)
    return;
  ExportDescriber describer(image, table);
  for (uint32_t i = 0; i < table.number_of_names && i < 4096; ++i) describer.describe(i);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string dir = [] {
    char tmpl[] = "/tmp/vortane-describe-fuzz-XXXXXX";
    std::string d = mkdtemp(tmpl) ? tmpl : "/tmp";
    if (!std::freopen("/dev/null", "w", stdout)) std::perror("freopen");
    option_word = OPT_LOG | OPT_TRACE | OPT_MAKE_LIB | OPT_DESCRIBE | OPT_LOCAL_ONLY;
    return d + "/";
  }();
  if (size <= 4096) decode_everywhere(data, size);
  std::FILE* f = std::fopen((dir + "x.dll").c_str(), "wb");
  if (f == nullptr) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  describe_all(data, size, dir);
  return 0;
}
