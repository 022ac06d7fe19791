// What the tool may write over with the .def, and with the .lib and .exp
// that the linker makes.
#ifndef VORTANE_EXPORTS_OUTPUTS_H
#define VORTANE_EXPORTS_OUTPUTS_H

#include "pe/open_image.h"

// Why no output of the tool may go into place at `path`: the message, a
// format with one %s for the name; nullptr when one may. An output replaces
// a regular file or a link there, never `image` (under any name, through a
// link too), a file this run has read, a PE image, a directory, a pipe or a
// device. For the .def's own name (`is_def`) a directory, pipe or device is
// no refusal here: the .def's creation fails at such a name instead, with
// the message of a .def that cannot be created.
const char* output_refusal(const char* path, const OpenImage& image, bool is_def);

#endif  // VORTANE_EXPORTS_OUTPUTS_H
