// Opens one file, maps it whole and read-only, checks the DOS and PE
// signatures and hands the open image on to the export directory location.
#include <cstdio>
#include <string>

#include "pe/headers.h"
#include "pe/mapped_file.h"
#include "pe/open_image.h"
#include "vortane/vortane.h"

namespace {

// The directory and the file name joined: the name that is opened and that
// the messages print.
std::string full_path;

int fail(const char* format, DWORD code) {
  std::printf(format, static_cast<unsigned long>(code), static_cast<unsigned long>(code));
  note_failure();
  return RESULT_FAILED;
}

int fail(const char* format) {
  std::printf(format, full_path.c_str());
  note_failure();
  return RESULT_FAILED;
}

}  // namespace

int process_file(const char* directory, const char* file_name) {
  full_path = directory;
  full_path += file_name;

  if (option_set(OPT_LOG)) {
    std::putchar('\n');
    std::printf("   Processing:     %s\n", full_path.c_str());
    std::putchar('\n');
  }

  pe::MappedFile file;
  pe::MappedFile::Step step = file.open(full_path.c_str());
  if (file.opened()) {
    ++files_opened;
    const platform::FileIdentity& id = file.identity();
    if (id.known) run_state.inputs.insert({id.volume, id.index});
  }
  switch (step) {
    case pe::MappedFile::Step::kMapped:
      break;
    case pe::MappedFile::Step::kCannotOpen: {
      DWORD code = file.error();
      std::putchar('\n');
      std::printf("?Can't open file: %s - Error: 0x%lx (%lu.)\n", full_path.c_str(),
                  static_cast<unsigned long>(code), static_cast<unsigned long>(code));
      note_failure();
      return RESULT_FAILED;
    }
    case pe::MappedFile::Step::kSizeUnknown:
      std::putchar('\n');
      return fail("?Get file size error - Error: 0x%lx (%lu.)\n", file.error());
    case pe::MappedFile::Step::kTooLarge:
      std::putchar('\n');
      std::printf("?Large files (>2GB) not currently supported\n");
      note_failure();
      return RESULT_FAILED;
    case pe::MappedFile::Step::kCannotMap:
      std::putchar('\n');
      return fail("?Couldn't create file mapping - Error: 0x%lx (%lu.)\n", file.error());
    case pe::MappedFile::Step::kCannotView:
      return fail("Couldn't map view of file - Error: 0x%lx (%lu.)\n", file.error());
  }

  if (option_set(OPT_TRACE)) std::printf("Dump of file: %s\n", full_path.c_str());

  OpenImage image;
  image.path = full_path;
  image.directory = directory;
  image.view = file.view();
  image.identity = file.identity();
  image.file = &file;
  if (!pe::has_dos_signature(image.view)) {
    file.close();
    std::putchar('\n');
    return fail("?Unrecognized file format in file: %s\n");
  }
  if (!pe::has_pe_header(image.view)) {
    file.close();
    return fail("?Unknown EXE type, or invalid .EXE in: %s\n");
  }
  // What the location and the walk give is theirs to report: the file was
  // a PE image.
  locate_exports(image, file_name);
  return RESULT_OK;
}
