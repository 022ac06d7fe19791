// Opens one file, maps it whole and read-only, checks the DOS and PE
// signatures and hands the open image on to the export directory location.
#include <cstdio>
#include <string>

#include "exports/json_listing.h"
#include "pe/headers.h"
#include "pe/mapped_file.h"
#include "pe/open_image.h"
#include "platform/win32.h"
#include "vortane/vortane.h"

namespace {

// The directory and the file name joined: the name that is opened and that
// the messages print.
std::string full_path;

int fail(const char* format, DWORD code) {
  report_failure(format, static_cast<unsigned long>(code), static_cast<unsigned long>(code));
  return RESULT_FAILED;
}

int fail(const char* format) {
  report_failure(format, full_path.c_str());
  return RESULT_FAILED;
}

// With -o:DIR, DIR and the place of `directory` below the spec's
// directory, ending in a separator; else empty (the current directory).
std::string output_directory(const std::string& directory) {
  const std::string& dir = run_state.output_dir;
  if (dir.empty()) return {};
  const std::string& base = run_state.output_base;
  std::string below =
      directory.compare(0, base.size(), base) == 0 ? directory.substr(base.size()) : std::string();
  std::string out = dir;
  if (!platform::is_path_separator(out.back())) out += platform::kPathSeparator;
  return out + below;
}

// With -j, the file's JSON object once it is done, whatever became of it.
struct JsonObjectAtTheEnd {
  ~JsonObjectAtTheEnd() { end_json_object("file", full_path); }
};

}  // namespace

int process_file(const char* directory, const char* file_name) {
  full_path = directory;
  full_path += file_name;

  if (option_set(OPT_LOG)) {
    std::putchar('\n');
    std::printf("   Processing:     %s\n", full_path.c_str());
    std::putchar('\n');
  }

  JsonObjectAtTheEnd json_object;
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
      report_failure("?Can't open file: %s - Error: 0x%lx (%lu.)\n", full_path.c_str(),
                     static_cast<unsigned long>(code), static_cast<unsigned long>(code));
      return RESULT_FAILED;
    }
    case pe::MappedFile::Step::kSizeUnknown:
      std::putchar('\n');
      return fail("?Get file size error - Error: 0x%lx (%lu.)\n", file.error());
    case pe::MappedFile::Step::kTooLarge:
      std::putchar('\n');
      report_failure("?Large files (>2GB) not currently supported\n");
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
  image.output_directory = output_directory(directory);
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
