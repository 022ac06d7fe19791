// Finds the export directory and the section that holds it: the section
// named ".edata" first, else the section whose range holds the RVA in the
// data directory's export entry. The table found there is read and checked
// whole before the walk is handed it.
#include <cstdio>

#include "image/sections.h"
#include "pe/export_table.h"
#include "pe/hybrid.h"
#include "pe/open_image.h"
#include "vortane/pe_layout.h"
#include "vortane/vortane.h"

namespace {

// The export table at file offset `directory` in `holding`, to the walk;
// a damaged one stops the file here, with the reason under -x. `entry_rva`
// is the data directory's export entry.
int walk_table(const OpenImage& image, uint32_t directory, const pe::Section& holding,
               uint32_t entry_rva, const char* file_name) {
  pe::ExportTable table;
  pe::ExportDamage damage = pe::read_export_table(image.view, directory, holding, entry_rva, &table);
  if (damage != pe::ExportDamage::kNone) {
    std::putchar('\n');
    report_failure("?Damaged export table in %s\n", file_name);
    if (option_set(OPT_TRACE)) std::printf("Damage: %s\n", pe::damage_reason(damage));
    return RESULT_FAILED;
  }
  // On Windows on Arm the load config says what kind of image this is; an
  // ARM64X DLL has a second export view, read from a copy of the file.
  // Neither stops the native view: what cannot be read is said under -x.
  pe::HybridImage hybrid;
  hybrid.kind = pe::read_kind(image.view);
  if (!hybrid.kind.damage.empty() && option_set(OPT_TRACE))
    std::printf("Damage: %s\n", hybrid.kind.damage.c_str());
  if (hybrid.kind.kind == pe::ImageKind::kArm64x) {
    hybrid.ec_usable = hybrid.ec.open(image.view, hybrid.kind);
    if (!hybrid.ec_usable && option_set(OPT_TRACE))
      std::printf("Damage: ARM64EC view: %s\n", hybrid.ec.reason().c_str());
  }
  return walk_exports(image, table, file_name, &hybrid);
}

}  // namespace

int locate_exports(const OpenImage& image, const char* file_name) {
  uint32_t nt = pe::nt_header(image.view);
  std::optional<uint32_t> edata = find_section_by_name(".edata", image.view, nt);
  if (!edata) return locate_exports_by_directory(image, file_name);
  // The directory begins at the section's first raw byte, whatever the data
  // directory says.
  pe::Section holding = pe::read_section(image.view, *edata);
  return walk_table(image, holding.pointer_to_raw_data, holding,
                    pe::export_entry_rva(image.view, nt), file_name);
}

int locate_exports_by_directory(const OpenImage& image, const char* file_name) {
  uint32_t nt = pe::nt_header(image.view);
  uint32_t rva = pe::export_entry_rva(image.view, nt);
  if (rva == 0) {
    std::putchar('\n');
    report_failure("?No Export directory in %s?\n", file_name);
    return RESULT_FAILED;
  }
  if (option_set(OPT_TRACE))
    std::printf("Found export dir - RVA=0x%8.8lx\n", static_cast<unsigned long>(rva));
  std::optional<uint32_t> section = find_section_by_rva(rva, image.view, nt);
  if (!section) {
    std::putchar('\n');
    report_failure("?No .rdata section in %s?\n", file_name);
    return RESULT_NO_HOLDING_SECTION;
  }
  pe::Section holding = pe::read_section(image.view, *section);
  return walk_table(image, holding.file_offset(rva), holding, rva, file_name);
}
