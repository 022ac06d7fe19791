// The image file that process_file has open now, and every file this run
// has opened: what the checks on the tool's outputs compare with.
#ifndef VORTANE_IMAGE_OPEN_IMAGE_H
#define VORTANE_IMAGE_OPEN_IMAGE_H

#include "platform/win32.h"

// True when `path` (a link followed) is the image file open now.
bool is_current_image(const char* path);

// True when `file` is a file that process_file opened in this run.
bool was_input(const platform::FileIdentity& file);

// True when the file at `path` is a PE image: "MZ" first and the PE
// signature where its DOS header points, inside the file.
bool is_pe_image_file(const char* path);

#endif  // VORTANE_IMAGE_OPEN_IMAGE_H
