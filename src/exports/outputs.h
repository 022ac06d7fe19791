// What the tool may write over with the .def, and with the .lib and .exp
// that the linker makes.
#ifndef VORTANE_EXPORTS_OUTPUTS_H
#define VORTANE_EXPORTS_OUTPUTS_H

#include "pe/open_image.h"

// Why no output of the tool may go into place at `path`: the message, a
// format with one %s for the name; nullptr when one may. An output replaces
// a regular file or a link there, never `image` (under any name, through a
// link too), a file this run has read, a PE image, a directory, a pipe or a
// device.
const char* output_refusal(const char* path, const OpenImage& image);

#endif  // VORTANE_EXPORTS_OUTPUTS_H
