// What the tool may write over. Every output (the .def, and the .lib and
// .exp that the linker makes) goes into place by rename, so what stands at
// its name is replaced, a link included, and never written through. What
// must not be replaced is decided by what the name holds, not how it is
// spelt: the image being read (also through a link), any file this run has
// read, any PE image, and anything but a regular file or a link (at the
// .def's name the .def's creation fails there, see DefFile::create).
#include "exports/outputs.h"

#include "pe/headers.h"
#include "platform/win32.h"
#include "vortane/vortane.h"

namespace {

bool was_input(const platform::FileIdentity& file) {
  return file.known && run_state.inputs.count({file.volume, file.index}) != 0;
}

}  // namespace

const char* output_refusal(const char* path, const OpenImage& image, bool is_def) {
  if (image.identity.known && platform::identity_of(path) == image.identity)
    return "?Output would overwrite the DLL itself: %s\n";
  const platform::Entry entry = platform::entry_at(path);
  switch (entry.kind) {
    case platform::EntryKind::kNone:
    case platform::EntryKind::kLink:
      return nullptr;
    case platform::EntryKind::kDirectory:
    case platform::EntryKind::kOther:
      return is_def ? nullptr : "?Output name is taken by a directory, pipe or device: %s\n";
    case platform::EntryKind::kFile:
      break;
  }
  if (was_input(entry.identity)) return "?Output would overwrite an input: %s\n";
  if (pe::is_pe_image_file(path)) return "?Output would overwrite a PE image: %s\n";
  return nullptr;
}
