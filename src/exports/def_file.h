// The module-definition file: CRLF line ends on every host, so the file is
// the same wherever it is made. It is written to a new temporary file
// beside its name and goes into place by rename only once it is whole, so
// a .def is never seen half-written, and nothing that stood at its name
// (a link included) is ever written through.
#ifndef VORTANE_EXPORTS_DEF_FILE_H
#define VORTANE_EXPORTS_DEF_FILE_H

#include <cstddef>
#include <cstdio>
#include <string>

#include "exports/describe.h"
#include "pe/export_table.h"

// True when `library_name` and every export name can stand in a .def file:
// the library name holds no control character (0x00-0x1f, 0x7f) and no '"';
// an export name is not empty and holds none of those, nor ' ', '=' or ';'.
// Only for an intact table.
bool def_names_usable(const pe::ExportTable& table, const char* library_name, size_t library_length);

class DefFile {
 public:
  DefFile() = default;
  ~DefFile() { discard(); }
  DefFile(const DefFile&) = delete;
  DefFile& operator=(const DefFile&) = delete;

  // Creates the temporary file for the .def `path`; false when none can be
  // created, or when a directory, pipe or device stands at `path`.
  bool create(const char* path);
  // The blank line, LIBRARY "<name>", a blank line and EXPORTS.
  void write_heading(const char* library_name, size_t length);
  // One export name behind four spaces.
  void write_name(const char* name, size_t length);
  // The entry -d makes for the export: "name DATA"; for an x86 stdcall
  // function "name@N == name", whose symbol is _name@N (so a name that
  // begins with '_' gets one more: "_name@N == name"); for one whose
  // returns pop nothing, the name and also "name@0 == name".
  void write_described(const char* name, size_t length, const ExportDescription& description);
  // The closing blank line, then the temporary file is closed. False when
  // any write or the close failed (a full disk): it is then incomplete.
  bool finish();
  // Puts the finished file into place under its name, replacing what stood
  // there. False when it cannot; the temporary file is then gone.
  bool commit();
  // Closes and removes the temporary file, if there is one.
  void discard();

 private:
  std::FILE* file_ = nullptr;
  std::string path_;
  std::string temp_;  // empty when there is no temporary file
};

#endif  // VORTANE_EXPORTS_DEF_FILE_H
