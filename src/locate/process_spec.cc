// File spec resolution: a plain name is looked for along the search order
// (current directory, default search path, LIB); a directory or a wildcard
// pattern is completed and handed to the directory scan.
#include <cstdio>
#include <cstring>
#include <string>

#include "exports/json_listing.h"
#include "locate/split_path.h"
#include "pe/dll_search.h"
#include "platform/win32.h"
#include "vortane/vortane.h"

namespace {

std::string spec_buffer;  // the spec as typed; completed in place for a scan
std::string found_path;   // the full path the search found

bool has_wildcard(const std::string& s) { return s.find_first_of("*?") != std::string::npos; }

// With -j, the spec's own JSON object: for a spec that failed before it
// reached a file.
int spec_failed(int result) {
  end_json_object("spec", run_state.spec);
  return result;
}

}  // namespace

int process_spec(const char* spec) {
  if (option_set(OPT_TRACE)) std::printf("Doing spec: %s\n", spec);
  bool is_directory = false;
  spec_buffer = spec;
  run_state.spec = spec;

  if (!has_wildcard(spec_buffer)) {
    size_t file_part = 0;
    if (!pe::search_dll(spec_buffer.c_str(), &found_path, &file_part)) {
      std::putchar('\n');
      report_failure("?Can't find file: %s\n", spec_buffer.c_str());
      return spec_failed(RESULT_FAILED);
    }
    DWORD attributes = GetFileAttributesA(found_path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      DWORD code = GetLastError();
      report_failure("?Can't get attributes on file: %s\n", found_path.c_str());
      char error_was[64];
      std::snprintf(error_was, sizeof error_was, "Error was: 0x%lx (%lu.)",
                    static_cast<unsigned long>(code), static_cast<unsigned long>(code));
      std::printf("?%s\n", error_was);
      run_state.error += std::string(" - ") + error_was;
      return spec_failed(code != 0 ? static_cast<int>(code) : RESULT_FAILED);
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
      is_directory = true;
    } else {
      std::string directory = found_path.substr(0, file_part);
      std::string name = found_path.substr(file_part);
      // With -o, a DLL found by name puts its outputs right under DIR.
      run_state.output_base = directory;
      return process_file(directory.c_str(), name.c_str());
    }
  }

  // Every wildcard pattern and every directory spec is refused with -k,
  // without a message; -j's object says why.
  if (option_set(OPT_LOCAL_ONLY)) {
    note_failure();
    run_state.error = "Patterns and directories are not searched with -k";
    return spec_failed(RESULT_FAILED);
  }

  if (is_directory) {
    spec_buffer += platform::kPathSeparator;
    spec_buffer += "*.dll";
  } else if (spec_buffer.find('.') == std::string::npos) {
    spec_buffer += ".dll";
  }
  if (option_set(OPT_TRACE)) std::printf("Looking for files: %s\n", spec_buffer.c_str());

  // With -o, the outputs of a DLL the scan finds are laid out below DIR as
  // its directory lies below the pattern's.
  PathParts parts = split_path(spec_buffer.c_str());
  run_state.output_base = parts.drive + parts.directory;

  unsigned long opened_before = files_opened;
  int result = scan_directory(spec_buffer.c_str());
  if (files_opened != opened_before) return result;
  std::putchar('\n');
  report_failure("?No files found matching: %s\n", spec_buffer.c_str());
  return spec_failed(RESULT_FAILED);
}
