// Fuzz target: any bytes as a .def file, through LINK's parser, its export
// table and both writers, in memory. The first byte picks the machine. What
// LINK accepts must give a library that our own archive reader takes whole
// (every header, both linker members, the long names, every member and the
// symbols each defines), with every member named after the DLL and one
// short import per export that is not PRIVATE, and an export file that is a
// sound COFF object. For x86 and x64 the delay-load library too: read
// whole, its members named after the DLL, one per function (not PRIVATE,
// not DATA) and two of its own. Anything else aborts. See `make fuzz`.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "archive_reader.h"
#include "bytes.h"
#include "delay_import_library.h"
#include "export_file.h"
#include "export_table.h"
#include "import_library.h"
#include "librarian.h"
#include "machine.h"
#include "module_definition.h"

namespace {

[[noreturn]] void broken(const char* what, const std::string& detail) {
  std::fprintf(stderr, "LINK wrote a broken %s: %s\n", what, detail.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace librarian;
  static const Machine* const machines[] = {find_machine("ix86"), find_machine("x64"),
                                            find_machine("arm"), find_machine("arm64")};
  const Machine& machine = *machines[size ? data[0] & 3 : 0];
  const std::string text(reinterpret_cast<const char*>(data), size);

  ModuleDefinition def;
  DefError def_error;
  if (!parse_module_definition(text, &def, &def_error)) return 0;
  def.dll_name = dll_name_for(def, "", "fuzz.lib");
  ExportTable table;
  std::string error;
  int line = 0;
  if (!make_export_table(def, &table, &error, &line)) return 0;
  if (!check_import_library(def, machine, &error, &line)) return 0;

  Bytes lib_bytes, exp_bytes;
  write_import_library(def, table, machine, &lib_bytes);
  write_export_file(def, table, machine, &exp_bytes);
  const std::string lib = lib_bytes.take(), exp = exp_bytes.take();

  ArchiveContents contents;
  if (!read_archive(lib, &contents, &error)) broken("library", error);
  size_t imports = 0;
  for (const Export& e : def.exports) imports += !e.is_private;
  if (contents.members.size() != imports + 3)
    broken("library", std::to_string(contents.members.size()) + " members for " +
                          std::to_string(imports) + " imports");
  for (const ArchiveMember& m : contents.members) {
    if (m.name != def.dll_name) broken("library", "a member named '" + m.name + "' for " + def.dll_name);
  }
  if (!check_coff_object(exp, nullptr, &error)) broken("export file", error);

  if (!delay_load_machine(machine)) return 0;
  Bytes delay_bytes;
  write_delay_import_library(def, table, machine, &delay_bytes);
  const std::string delay = delay_bytes.take();
  ArchiveContents delay_contents;
  if (!read_archive(delay, &delay_contents, &error)) broken("delay-load library", error);
  const size_t functions = imports - delay_left_out(def);
  if (delay_contents.members.size() != functions + 2)
    broken("delay-load library", std::to_string(delay_contents.members.size()) + " members for " +
                                     std::to_string(functions) + " functions");
  for (const ArchiveMember& m : delay_contents.members) {
    if (m.name != def.dll_name) broken("delay-load library", "a member named '" + m.name + "'");
  }
  return 0;
}
