// -c:PATH: an existing import library (or .def) held against the DLL it
// names, for every promise it makes that the DLL breaks.
#ifndef VORTANE_EXPORTS_CHECK_LIBRARY_H
#define VORTANE_EXPORTS_CHECK_LIBRARY_H

#include "exports/describe.h"
#include "pe/export_table.h"
#include "pe/open_image.h"

// Finds the library for the DLL `file_name` (PATH itself when it is a
// file; else in the folder PATH, first at the DLL's place below the spec's
// directory, then in PATH itself: name.lib, libname.a, libname.dll.a,
// name.def), reads it and compares what it offers with the DLL's exports.
// `describer` (with -d, else null) adds what the DLL's code says of data
// and x86 stdcall sizes. With logging, the findings grouped by kind and a
// summary line; with -j, the file's "check" member. A finding that would
// keep a program from starting or running makes the run end with status 2;
// so does a library that cannot be read. A DLL without a library is
// reported and left unchecked.
//
// For an ARM64X DLL `ec` is its EC view: the library's ARM64EC and x64
// imports are held against that view, the others against the native one.
struct CheckedView {
  const OpenImage* image;
  const pe::ExportTable* table;
  ExportDescriber* describer;
};
void check_library(const OpenImage& image, const pe::ExportTable& table, const char* file_name,
                   ExportDescriber* describer, const CheckedView* ec = nullptr);

#endif  // VORTANE_EXPORTS_CHECK_LIBRARY_H
