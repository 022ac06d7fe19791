// The image that the per-file job has open: made by process_file for the
// span of its call and handed down, as a value, to every stage that reads
// the DLL or must not write over it.
#ifndef VORTANE_PE_OPEN_IMAGE_H
#define VORTANE_PE_OPEN_IMAGE_H

#include <string>

#include "pe/mapped_file.h"
#include "platform/win32.h"
#include "vortane/image_view.h"

struct OpenImage {
  std::string path;       // the directory and the file name, as opened
  std::string directory;  // as given: empty, or ending in a separator
  // Where its outputs go: empty for the current directory; with -o:DIR,
  // DIR and the image's place below the spec's directory, ending in a
  // separator.
  std::string output_directory;
  ImageView view{nullptr, 0};
  platform::FileIdentity identity;
  // The mapping under the view; null for bytes that lie in memory only.
  const pe::MappedFile* file = nullptr;

  // True when the file changed while it was read: nothing made of it may
  // be kept.
  bool changed() const { return file != nullptr && file->changed(); }
};

#endif  // VORTANE_PE_OPEN_IMAGE_H
