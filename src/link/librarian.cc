#include "librarian.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "atomic_write.h"
#include "command_line.h"
#include "delay_import_library.h"
#include "export_file.h"
#include "export_table.h"
#include "hybrid_library.h"
#include "import_library.h"
#include "module_definition.h"
#include "text.h"

namespace librarian {

namespace {

const char kBanner[] = "LINK, the VORTANE librarian: import libraries from module-definition files\n";

// What LINK does, its options, and one command that makes a library.
const char kUsage[] =
    "\n"
    "Usage: LINK -lib -def:file.def [-out:file.lib] [-machine:M] [-name:file.dll]\n"
    "            [-defArm64Native:native.def] [-delaylib] [-nologo] [-verbose]\n"
    "\n"
    "Reads a module-definition file (.def) and writes an import library (.lib)\n"
    "and an export file (.exp) beside it.\n"
    "\n"
    "Options begin with - or /, in any case; a value follows a colon:\n"
    "  -lib            library mode, the only mode; it comes first\n"
    "  -def:file.def   the module-definition file to read\n"
    "  -out:file.lib   the library (default: the .def's name with .lib, in the\n"
    "                  current directory); the .exp goes beside it\n"
    "  -machine:M      x86 (also ix86, i386), x64 (also amd64), arm, arm64, or\n"
    "                  arm64x / arm64ec for the hybrid library of an ARM64X DLL;\n"
    "                  without it, x86 and a warning\n"
    "  -defArm64Native:native.def\n"
    "                  with arm64x or arm64ec: the native view's .def, beside\n"
    "                  -def: (the EC view's)\n"
    "  -delaylib       write a delay-load import library (x86, x64; for GNU ld\n"
    "                  and lld in MinGW mode)\n"
    "  -name:file.dll  the DLL's name where the .def has no LIBRARY line\n"
    "  -nologo         no banner line\n"
    "  -verbose        say how many exports of which DLL were written\n"
    "  -help, -?       this text\n"
    "\n"
    "Example: an x86 import library for calc.dll from calc.def:\n"
    "  LINK -lib -def:calc.def -out:calc.lib -machine:x86\n";

int fail(std::FILE* err, const std::string& message) {
  std::fprintf(err, "LINK: error: %s\n", message.c_str());
  return 1;
}

// Read straight into one string of the file's size: the .def's text is the
// block that every name of the run is a view into. A file whose size cannot
// be told, or that grows meanwhile, is read on in doubling steps.
bool read_file(const std::string& path, std::string* text) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  long size = -1;
  if (std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
  if (std::fseek(f, 0, SEEK_SET) != 0) size = -1;
  text->assign(size >= 0 ? static_cast<size_t>(size) + 1 : 64 * 1024, '\0');
  size_t used = 0;
  bool ok = true;
  for (;;) {
    if (used == text->size()) text->resize(2 * text->size());
    const size_t n = std::fread(&(*text)[used], 1, text->size() - used, f);
    used += n;
    if (n == 0) {
      ok = !std::ferror(f);
      break;
    }
  }
  std::fclose(f);
  text->resize(used);
  return ok;
}

// The .def at `path`, read and parsed; false after its message.
bool read_definition(const std::string& path, ModuleDefinition* def, std::FILE* err) {
  std::string text;
  if (!read_file(path, &text)) {
    fail(err, "cannot read " + path);
    return false;
  }
  DefError def_error;
  if (!parse_module_definition(std::move(text), def, &def_error)) {
    std::fprintf(err, "%s(%d): error: %s\n", path.c_str(), def_error.line, def_error.message.c_str());
    return false;
  }
  return true;
}

// -machine:arm64x or arm64ec: the hybrid library of an ARM64X DLL from the
// EC view's .def (-def:) and the native view's (-defArm64Native:, which may
// be absent: EC members only). The .exp is the ARM64 one of the native
// view (of the EC view when there is no native .def).
int run_hybrid(const Options& options, ModuleDefinition ec, const std::string& lib_path,
               const std::string& exp_path, std::FILE* out, std::FILE* err) {
  std::string error;
  for (const std::string& output : {exp_path, lib_path}) {
    if (!may_replace(output, {options.def, options.def_native}, &error)) return fail(err, error);
  }
  ModuleDefinition native;
  if (!options.def_native.empty() && !read_definition(options.def_native, &native, err)) return 1;
  native.dll_name = ec.dll_name;
  ExportTable ec_table, native_table;
  int line = 0;
  bool in_native = false;
  bool made = make_export_table(ec, &ec_table, &error, &line);
  if (made) {
    in_native = true;
    made = make_export_table(native, &native_table, &error, &line);
  }
  if (made) made = check_hybrid_library(ec, native, &error, &line, &in_native);
  if (!made) {
    const std::string& blamed = in_native ? options.def_native : options.def;
    if (line == 0) return fail(err, blamed + ": " + error);
    std::fprintf(err, "%s(%d): error: %s\n", blamed.c_str(), line, error.c_str());
    return 1;
  }
  const Machine& arm64 = *find_machine("arm64");
  const bool exp_native = !options.def_native.empty();
  const OutputFile files[] = {
      {exp_path, [&](Bytes* bytes) {
         write_export_file(exp_native ? native : ec, exp_native ? native_table : ec_table, arm64, bytes);
       }},
      {lib_path, [&](Bytes* bytes) { write_hybrid_library(ec, ec_table, native, native_table, bytes); }},
  };
  if (!write_files_atomically({files[0], files[1]}, &error)) return fail(err, error);
  if (options.verbose) {
    std::fprintf(out, "LINK: %zu EC and %zu native exports of %s for %s, from %s and %s\n",
                 ec.exports.size(), native.exports.size(), ec.dll_name.c_str(),
                 options.machine->label, options.def.c_str(),
                 exp_native ? options.def_native.c_str() : "no native .def");
  }
  std::fprintf(out, "   Creating library %s and object %s\n", lib_path.c_str(), exp_path.c_str());
  return 0;
}

}  // namespace

std::string dll_name_for(const ModuleDefinition& def, const std::string& name_option,
                         const std::string& library_path) {
  std::string name = def.dll_name;
  if (name.empty()) {
    name = !name_option.empty() ? name_option : replace_extension(file_part(library_path), ".dll");
  }
  if (name.find('.') == std::string::npos) name += ".dll";
  return name;
}

int run_librarian(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
  // With nothing to do, or asked for help: what LINK does and how.
  if (args.empty() || asks_for_help(args)) {
    std::fputs(kBanner, out);
    std::fputs(kUsage, out);
    return args.empty() ? 1 : 0;
  }
  Options options;
  std::string error;
  if (!parse_command_line(args, &options, &error)) return fail(err, error);
  if (!options.nologo) std::fputs(kBanner, out);
  const Machine* machine = options.machine;
  if (!machine) {
    machine = &default_machine();
    std::fprintf(err, "LINK: warning: no -machine: given; assuming x86 "
                      "(-machine:x86, x64, arm or arm64 says which)\n");
  }
  if (options.delay && !delay_load_machine(*machine)) {
    return fail(err, std::string("-delaylib: no delay-load library for ") + machine->label +
                         ": it is made for GNU ld and lld in MinGW mode, which link x86 and x64 programs only");
  }

  std::string text;
  if (!read_file(options.def, &text)) return fail(err, "cannot read " + options.def);
  ModuleDefinition def;
  DefError def_error;
  if (!parse_module_definition(std::move(text), &def, &def_error)) {
    std::fprintf(err, "%s(%d): error: %s\n", options.def.c_str(), def_error.line,
                 def_error.message.c_str());
    return 1;
  }

  const std::string lib_path = library_path(options);
  const std::string exp_path = export_file_path(lib_path);
  // Decided by what stands at each name, not by the names: "./x.def" and
  // the .def's full path are the .def too.
  if (exp_path == lib_path) {
    return fail(err, "the output " + lib_path + " and its export file would be one file");
  }
  if (is_hybrid(*machine)) {
    def.dll_name = dll_name_for(def, options.name, lib_path);
    return run_hybrid(options, std::move(def), lib_path, exp_path, out, err);
  }
  for (const std::string& output : {exp_path, lib_path}) {
    if (!may_replace(output, {options.def}, &error)) return fail(err, error);
  }
  def.dll_name = dll_name_for(def, options.name, lib_path);

  ExportTable table;
  int line = 0;
  if (!make_export_table(def, &table, &error, &line) || !check_import_library(def, *machine, &error, &line)) {
    if (line == 0) return fail(err, options.def + ": " + error);
    std::fprintf(err, "%s(%d): error: %s\n", options.def.c_str(), line, error.c_str());
    return 1;
  }
  // Each file is written as it is made. The .exp goes into place first: when
  // that fails, an older .lib stays.
  const OutputFile files[] = {
      {exp_path, [&](Bytes* out) { write_export_file(def, table, *machine, out); }},
      {lib_path,
       [&](Bytes* out) {
         if (options.delay) return write_delay_import_library(def, table, *machine, out);
         write_import_library(def, table, *machine, out);
       }},
  };
  if (!write_files_atomically({files[0], files[1]}, &error)) return fail(err, error);

  if (options.verbose) {
    std::fprintf(out, "LINK: %zu exports of %s for %s, from %s\n", def.exports.size(),
                 def.dll_name.c_str(), machine->label, options.def.c_str());
    if (options.delay) {
      std::fprintf(out, "LINK: a delay-load library; DATA entries left out: %zu\n", delay_left_out(def));
    }
  }
  std::fprintf(out, "   Creating library %s and object %s\n", lib_path.c_str(), exp_path.c_str());
  return 0;
}

}  // namespace librarian
