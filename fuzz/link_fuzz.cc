// Fuzz target: any bytes as a .def file, through LINK's parser, its export
// table and both writers, in memory. The first byte picks the machine. What
// LINK accepts must give a library that our own archive reader takes whole
// (every header, both linker members, the long names, every member and the
// symbols each defines), with every member named after the DLL and one
// short import per export that is not PRIVATE, and an export file that is a
// sound COFF object; and the tool's reader of import libraries (vortane
// -c) must read that library back as the .def's imports, each for the DLL
// and the machine, by the name the DLL exports or by ordinal. The input
// itself also goes through that reader, as an archive when it begins like
// one, so its bounds are tried on any bytes. For x86 and x64 the delay-load
// library too: read whole, its members named after the DLL, one per
// function (not PRIVATE, not DATA) and two of its own. Anything else
// aborts. See `make fuzz`.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "archive_reader.h"
#include "bytes.h"
#include "delay_import_library.h"
#include "export_file.h"
#include "export_table.h"
#include "hybrid_library.h"
#include "import_library.h"
#include "import_library_reader.h"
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

  ImportLibrary read_back;
  std::string read_error;
  read_import_library(text, &read_back, &read_error);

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

  if (!read_import_archive(lib, &read_back, &error)) broken("library for -c", error);
  if (read_back.imports.size() != imports)
    broken("library for -c", std::to_string(read_back.imports.size()) + " imports read for " +
                                 std::to_string(imports));
  size_t i = 0;
  for (const Export& e : def.exports) {
    if (e.is_private) continue;
    const LibraryImport& import = read_back.imports[i++];
    if (import.dll_name != def.dll_name || import.machine != machine.coff)
      broken("library for -c", "an import of " + import.dll_name + " for another DLL or machine");
    if (e.noname ? !import.by_ordinal
                 : import.by_ordinal || import.import_name != e.exported())
      broken("library for -c", "import '" + import.symbol + "' asks for '" + import.import_name + "'");
    if ((import.type == LibraryImport::kData) != e.data)
      broken("library for -c", "import '" + import.symbol + "' of the wrong type");
  }

  // For ARM64, the same .def as the EC view of a hybrid library (and as its
  // native view, for every other input): headers whole, sizes that add up
  // to the file, the two linker members, the EC map, and one member per
  // import of each view after the three descriptors.
  if (&machine == machines[3]) {
    ModuleDefinition none;
    none.dll_name = def.dll_name;
    ExportTable none_table;
    const bool native = size > 1 && (data[1] & 1);
    const ModuleDefinition& second = native ? def : none;
    const ExportTable& second_table = native ? table : none_table;
    bool in_native = false;
    if (!check_hybrid_library(def, second, &error, &line, &in_native)) return 0;
    Bytes hybrid_bytes;
    write_hybrid_library(def, table, second, second_table, &hybrid_bytes);
    const std::string hybrid = hybrid_bytes.take();
    if (hybrid.compare(0, 8, "!<arch>\n") != 0) broken("hybrid library", "no archive signature");
    size_t at = 8, members = 0;
    bool ec_map = false;
    while (at < hybrid.size()) {
      if (hybrid.size() - at < 60 || hybrid.compare(at + 58, 2, "`\n") != 0)
        broken("hybrid library", "a header cut short or without its end mark at " + std::to_string(at));
      const size_t member_size = std::strtoul(hybrid.substr(at + 48, 10).c_str(), nullptr, 10);
      if (hybrid.compare(at, 16, "/<ECSYMBOLS>/   ") == 0) ec_map = true;
      at += 60 + member_size + (member_size & 1);
      ++members;
    }
    if (at != hybrid.size()) broken("hybrid library", "members run past the end");
    const bool long_names = def.dll_name.size() > 15;
    if (!ec_map || members != 2 + long_names + 1 + 3 + imports * (native ? 2 : 1))
      broken("hybrid library", std::to_string(members) + " members for " + std::to_string(imports) + " imports");
  }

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
