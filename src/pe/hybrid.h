// Windows on Arm images: what kind an image is (plain, ARM64EC, ARM64X), and
// for an ARM64X DLL its second export view, the one x64 and ARM64EC callers
// load. That view is the file with the ARM64X records of its dynamic value
// relocation table applied to it: they rewrite the machine and the data
// directory (and may patch anything else the file holds). The records are
// applied to a private copy of the file; the mapping is only read.
#ifndef VORTANE_PE_HYBRID_H
#define VORTANE_PE_HYBRID_H

#include <cstdint>
#include <string>
#include <vector>

#include "pe/export_table.h"
#include "vortane/image_view.h"

namespace pe {

enum class ImageKind {
  kPlain,    // whatever the machine field says
  kArm64ec,  // machine x64, with CHPE metadata
  kArm64x,   // machine ARM64, with CHPE metadata: two export views
};

// "ARM64EC", "ARM64X"; nullptr for a plain image.
const char* kind_label(ImageKind kind);

// What the load configuration says about the image's kind. `damage` is set
// (and the kind plain) when a load configuration that would decide it
// cannot be read: outside the file, cut short by its directory entry, or a
// CHPE pointer that points outside the image.
struct KindReading {
  ImageKind kind = ImageKind::kPlain;
  std::string damage;
  // Where the load configuration lies and how much of it counts, for the
  // dynamic value relocation table.
  uint64_t load_config = 0;
  uint32_t load_config_size = 0;
};

// Reads the kind of a PE image that passed the signature checks. Only
// PE32+ images for x64 or ARM64 can be anything but plain.
KindReading read_kind(const ImageView& view);

// The EC view of an ARM64X image.
class EcView {
 public:
  EcView() = default;
  EcView(const EcView&) = delete;
  EcView& operator=(const EcView&) = delete;

  // Makes the view from `view`, an image read_kind found to be ARM64X.
  // False with `reason` set when the relocations cannot be applied or the
  // view's export table is damaged; the native view is not affected.
  bool open(const ImageView& view, const KindReading& kind);

  const std::string& reason() const { return reason_; }
  // The file as the EC view sees it.
  const ImageView& view() const { return view_; }
  // False when the view has no export directory (the data directory's
  // export entry is 0 in it).
  bool has_exports() const { return has_exports_; }
  // Its export table, read and checked whole; only with has_exports().
  const ExportTable& table() const { return table_; }

 private:
  std::vector<uint8_t> bytes_;
  ImageView view_{nullptr, 0};
  bool has_exports_ = false;
  ExportTable table_;
  std::string reason_;
};

// What the per-file job learnt of an image's kind, and for an ARM64X DLL
// its EC view.
struct HybridImage {
  KindReading kind;
  bool ec_usable = false;  // kind ARM64X and ec.open() succeeded
  EcView ec;
};

// Applies the ARM64X records of the dynamic value relocation table of
// `view` (an ARM64X image, as `kind` read it) to `copy`, a copy of the
// file of the same size. False with `reason` set at the first record or
// table that cannot be applied; `copy` is then partly changed.
bool apply_arm64x_relocations(const ImageView& view, const KindReading& kind,
                              std::vector<uint8_t>* copy, std::string* reason);

}  // namespace pe

#endif  // VORTANE_PE_HYBRID_H
