/*
 * Checks the DOS and PE signatures of an image and reads the fields the analysis needs from its
 * file and optional headers. read_headers and is_pe_image_file both rest on the two signature
 * checks; is_pe_image_file maps the file itself and also refuses one that changed while it was
 * read.
 */
#include "pe/headers.h"

#include "pe/mapped_file.h"

namespace pe {

bool has_dos_signature(const ImageView& view) {
  return view.size() >= 2 && view.u16(0) == kDosSignature;
}

bool has_pe_header(const ImageView& view) {
  uint32_t lfanew = 0;
  // e_lfanew is read only when the file holds a whole DOS header.
  if (view.size() < kDosHeaderSize || !view.read_u32(kOffsetLfanew, &lfanew)) return false;
  if (!view.contains(lfanew, kNtHeaderProbeSize)) return false;
  return view.u32(lfanew) == kPeSignature;
}

bool is_pe_image_file(const char* path) {
  MappedFile file;
  if (file.open(path) != MappedFile::Step::kMapped) return false;
  // changed() is asked last, after the signatures were read, so a file modified during the checks
  // is not reported as an image.
  return has_dos_signature(file.view()) && has_pe_header(file.view()) && !file.changed();
}

bool read_headers(const ImageView& view, Headers* h) {
  if (!has_dos_signature(view) || !has_pe_header(view)) return false;
  h->nt = nt_header(view);
  h->machine = view.u16(uint64_t{h->nt} + kOffsetMachine);
  uint64_t optional = uint64_t{h->nt} + kOffsetOptionalHeader;
  // x86 needs both the i386 machine and the PE32 magic.
  h->x86 = h->machine == kMachineI386 && view.u16(optional) == kMagicPe32;
  h->image_base = view.u32(optional + kOptOffsetImageBasePe32);
  h->sections = section_table(view, h->nt);
  if (!data_directory(view, h->nt, kDirectoryExport, &h->export_rva, &h->export_size))
    h->export_rva = h->export_size = 0;
  return true;
}

const char* machine_label(uint16_t machine) {
  switch (machine) {
    case kMachineI386: return "x86";
    case kMachineAmd64: return "x64";
    case kMachineArmNt: return "arm";
    case kMachineArm64: return "arm64";
    case kMachineArm64ec: return "arm64ec";
    case kMachineIa64: return "ia64";
    case kMachineAlpha: return "alpha";
    case kMachineAlpha64: return "alpha64";
    default: return nullptr;
  }
}

}  // namespace pe
