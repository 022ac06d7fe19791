// The export walk of one DLL, whose table was found whole: in one pass over
// the name tables it prints the report and writes the .def file, and has the
// linker make the import library.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "exports/check_library.h"
#include "exports/def_file.h"
#include "exports/delay_load.h"
#include "exports/describe.h"
#include "exports/json_listing.h"
#include "exports/outputs.h"
#include "exports/report.h"
#include "pe/export_table.h"
#include "pe/hybrid.h"
#include "pe/headers.h"
#include "pe/open_image.h"
#include "platform/win32.h"
#include "vortane/pe_layout.h"
#include "vortane/vortane.h"

namespace {

// The DLL's file name, made to end in an extension; with OPT_REAL_NAME it
// names the DLL in the .def file.
std::string used_dll_name;
// The .def file's name: the file name cut at its last '.', plus ".def".
std::string def_file_name;
// For an ARM64X DLL: the native view's .def, beside the EC view's; else empty.
std::string native_def_file_name;

std::string folded(std::string name) {
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return name;
}

int fail(const char* format, const char* name) {
  report_failure(format, name);
  return RESULT_FAILED;
}

}  // namespace

namespace {

// One view's entries into its .def: with -d as the describer sees them.
// The names of DATA entries go to `data_names` where it is given.
void write_entries(DefFile* def, const pe::ExportTable& table, ExportDescriber* describer,
                   const std::vector<ExportDescription>& described, uint32_t i,
                   std::vector<std::string>* data_names = nullptr) {
  const char* name = nullptr;
  size_t length = 0;
  table.string_at(table.name_rva(i), &name, &length);
  if (describer) {
    const ExportDescription d = described.empty() ? describer->describe(i) : described[i];
    def->write_described(name, length, d);
    if (data_names && d.kind == ExportDescription::kData) data_names->emplace_back(name, length);
  } else {
    def->write_name(name, length);
  }
}

// The EC view of an ARM64X DLL, after the native one, under a line that
// names it: its names, its header fields and its rows as the native view's
// are printed.
void print_ec_view(const pe::HybridImage& hybrid, bool rows, bool header) {
  if (!hybrid.ec_usable) {
    std::fputs("   ARM64EC view: not usable\n", stdout);
    std::putchar('\n');
    return;
  }
  if (!hybrid.ec.has_exports()) {
    std::fputs("   ARM64EC view: no exports\n", stdout);
    std::putchar('\n');
    return;
  }
  const pe::ExportTable& ec = hybrid.ec.table();
  std::fputs("   ARM64EC view:\n", stdout);
  std::putchar('\n');
  print_dll_names(ec, nullptr);
  print_header(ec, header);
  if (rows) {
    print_listing_heading();
    for (uint32_t i = 0; i < ec.number_of_names; ++i) print_export_row(ec, i);
  }
  std::putchar('\n');
}

}  // namespace

int walk_exports(const OpenImage& image, const pe::ExportTable& table, const char* file_name,
                 const pe::HybridImage* hybrid) {
  const bool make_lib = option_set(OPT_MAKE_LIB);
  const bool list = option_set(OPT_LIST_EXPORTS);
  const bool header = option_set(OPT_SHOW_HEADER);
  const bool real_name = option_set(OPT_REAL_NAME);
  const pe::ImageKind kind = hybrid ? hybrid->kind.kind : pe::ImageKind::kPlain;
  const bool arm64x = kind == pe::ImageKind::kArm64x;
  // An ARM64X DLL whose EC view could be read gets a .def for each view:
  // the EC view's under the usual name (what LINK takes as -def:), the
  // native view's as NAME.native.def (-defArm64Native:).
  const pe::ExportTable* ec_table =
      arm64x && hybrid->ec_usable && hybrid->ec.has_exports() ? &hybrid->ec.table() : nullptr;
  const bool two_defs = make_lib && arm64x && hybrid->ec_usable;
  const bool delay_load = make_lib && option_set(OPT_DELAY_LOAD);

  if (real_name) {
    used_dll_name = file_name;
    if (used_dll_name.find('.') == std::string::npos) used_dll_name += ".dll";
  }

  // Everything that stops the file is decided here, before anything of it
  // is printed or created.
  const char* library_name = used_dll_name.c_str();
  size_t library_length = used_dll_name.size();
  if (!real_name) table.string_at(table.name, &library_name, &library_length);
  if (make_lib && (!def_names_usable(table, library_name, library_length) ||
                   (two_defs && ec_table && !def_names_usable(*ec_table, library_name, library_length)))) {
    std::putchar('\n');
    return fail("?Name not usable in a .def file in %s\n", file_name);
  }
  // -y: LINK makes delay-load libraries for x86 and x64 only; for another
  // machine nothing is made, and an ordinary library there stays.
  if (delay_load) {
    if (const char* refusal = delay_load_refusal(pe::machine(image.view))) {
      std::putchar('\n');
      return fail(refusal, file_name);
    }
  }

  DefFile def, native_def;
  if (make_lib) {
    def_file_name = image.output_directory + with_extension(file_name, ".def");
    native_def_file_name = two_defs ? with_extension(def_file_name, ".native.def") : std::string();
    // What stands at the names of the .def and of the linker's .lib and
    // .exp must be something an output may replace: not the DLL itself
    // (x.def, x.lib, x.exp, or a link to it), not another input, not a PE
    // image, not a directory, pipe or device.
    std::vector<std::string> outputs = {def_file_name, with_extension(def_file_name, ".lib"),
                                        with_extension(def_file_name, ".exp")};
    if (two_defs) outputs.push_back(native_def_file_name);
    for (const std::string& output : outputs) {
      const bool is_def = output == def_file_name || output == native_def_file_name;
      if (const char* refusal = output_refusal(output.c_str(), image, is_def)) {
        std::putchar('\n');
        return fail(refusal, output.c_str());
      }
    }
    for (const std::string& made : {def_file_name, native_def_file_name}) {
      if (!made.empty() && run_state.defs_made.count(folded(made)) != 0) {
        std::putchar('\n');
        return fail("?Already made in this run: %s\n", made.c_str());
      }
    }
    // With -o, the folders the outputs go into are made as needed.
    if (!image.output_directory.empty() && !platform::make_directories(image.output_directory)) {
      DWORD code = GetLastError();
      std::putchar('\n');
      report_failure("?Can't make directory: %s - Error: 0x%lx (%lu.)\n",
                     image.output_directory.c_str(), static_cast<unsigned long>(code),
                     static_cast<unsigned long>(code));
      return RESULT_FAILED;
    }
    for (const std::string& name : {def_file_name, native_def_file_name}) {
      if (name.empty()) continue;
      DefFile& file = name == native_def_file_name ? native_def : def;
      if (option_set(OPT_LOG)) {
        std::printf("   Creating file:  %s\n", name.c_str());
        std::putchar('\n');
      }
      if (!file.create(name.c_str())) return fail("?Can't open file for write: %s\n", name.c_str());
      file.write_heading(library_name, library_length);
    }
  }
  // The native view's entries go into the .def of their own when there are two.
  DefFile& native_entries = two_defs ? native_def : def;

  if (option_set(OPT_LOG) || list || header)
    print_dll_names(table, real_name ? &used_dll_name : nullptr);
  if (list || header) print_header(table, header);
  if (header && kind != pe::ImageKind::kPlain)
    std::printf("   Machine:        %s\n", pe::kind_label(kind));

  // With -j the file's JSON object stands in place of the listing table.
  const bool json = option_set(OPT_JSON);
  const bool rows = list && !json;

  // With -d, each entry says what its export is (data, x86 stdcall size);
  // the JSON object says it too, so there every export is described first.
  std::unique_ptr<ExportDescriber> describer, ec_describer;
  // The EC view of an ARM64X DLL: the file as that view sees it.
  OpenImage ec_image;
  if (ec_table) {
    ec_image = image;
    ec_image.view = hybrid->ec.view();
  }
  const bool check = !run_state.check_path.empty();
  if ((make_lib || check || (json && list)) && option_set(OPT_DESCRIBE)) {
    describer = std::make_unique<ExportDescriber>(image, table);
    if (ec_table) ec_describer = std::make_unique<ExportDescriber>(ec_image, *ec_table);
  }
  std::vector<ExportDescription> described, ec_described;
  if (json && list && describer) {
    described.reserve(table.number_of_names);
    for (uint32_t i = 0; i < table.number_of_names; ++i) described.push_back(describer->describe(i));
    if (ec_describer) {
      for (uint32_t i = 0; i < ec_table->number_of_names; ++i)
        ec_described.push_back(ec_describer->describe(i));
    }
  }
  std::string members;
  if (json) {
    append_listing_members(&members, table, list, header, describer ? &described : nullptr,
                           pe::kind_label(kind));
    if (arm64x && list) {
      append_ec_members(&members, hybrid->ec_usable ? ec_table : nullptr,
                        hybrid->ec_usable ? std::string() : hybrid->ec.reason(),
                        ec_describer ? &ec_described : nullptr);
    }
  }
  if (rows) print_listing_heading();
  // -y: the DATA entries, which the delay-load library leaves out.
  std::vector<std::string> left_out;
  for (uint32_t i = 0; (rows || make_lib) && i < table.number_of_names; ++i) {
    if (rows) print_export_row(table, i);
    if (make_lib)
      write_entries(&native_entries, table, describer.get(), described, i,
                    delay_load ? &left_out : nullptr);
  }
  if (list || header) std::putchar('\n');
  if (arm64x && (list || header)) print_ec_view(*hybrid, rows, header);
  if (two_defs && ec_table) {
    for (uint32_t i = 0; i < ec_table->number_of_names; ++i)
      write_entries(&def, *ec_table, ec_describer.get(), ec_described, i);
  }
  // Every name has been described by now, for the .def or for the listing.
  if (json && describer) append_describe_member(&members, describer->summary());
  if (json && delay_load) append_delay_member(&members, left_out);

  // A file that another process changed while it was read gave zeros or
  // stale bytes: nothing made of them may stay.
  if (image.changed()) {
    def.discard();
    native_def.discard();
    std::putchar('\n');
    return fail("?File changed while it was read: %s\n", file_name);
  }
  run_state.json_members += members;
  // -c: the library held against the DLL, after what the walk printed.
  if (check) {
    // An ARM64X DLL's EC view is held against the library's EC members.
    const CheckedView ec_view{&ec_image, ec_table, ec_describer.get()};
    check_library(image, table, file_name, describer.get(), ec_table ? &ec_view : nullptr);
  }

  if (make_lib) {
    // A .def that did not reach the disk whole would give a library that
    // silently lacks exports: it never goes into place, and no library is
    // made.
    for (const std::string& name : {native_def_file_name, def_file_name}) {
      if (name.empty()) continue;
      DefFile& file = name == native_def_file_name ? native_def : def;
      if (!file.finish() || !file.commit()) {
        def.discard();
        native_def.discard();
        std::putchar('\n');
        return fail("?Can't write file: %s\n", name.c_str());
      }
      run_state.defs_made.insert(folded(name));
    }
    // What -d made of the entries, and the DLLs that kept it from more.
    if (describer && option_set(OPT_LOG)) describer->print_summary();
    if (ec_describer && option_set(OPT_LOG)) ec_describer->print_summary();
    if (delay_load && option_set(OPT_LOG)) print_delay_left_out(left_out);
    std::fflush(nullptr);
    build_import_library(def_file_name.c_str(), image,
                         two_defs ? native_def_file_name.c_str() : nullptr);
    // The pause after each library, unless -p turned it off.
    if (!option_set(OPT_NO_PAUSE)) Sleep(1000);
    std::fflush(nullptr);
  }
  return RESULT_OK;
}
