// The library check of -c:PATH: every import the library offers is looked
// for in the DLL (by name, or by ordinal), and what the library says of it
// (its DLL, its machine, code or data, its stdcall size) is held against
// what the DLL and, with -d, its code say.
#include "exports/check_library.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "exports/report.h"
#include "libfile/import_library_reader.h"
#include "libfile/import_names.h"
#include "pe/headers.h"
#include "pe/mapped_file.h"
#include "platform/win32.h"
#include "vortane/json_text.h"
#include "vortane/pe_layout.h"
#include "vortane/vortane.h"

namespace {

using librarian::ImportLibrary;
using librarian::LibraryImport;

// These are the kinds of finding, in the order that the log and the JSON object list them. kKinds
// sizes every per-kind array, so a new kind needs its row in kKindText at the same position.
enum Kind {
  kMissing,
  kWrongDll,
  kWrongMachine,
  kDataAsCode,
  kCodeAsData,
  kWrongStdcallSize,
  kOrdinalMoved,
  kNotInLibrary,
  kKinds
};

struct KindText {
  const char* heading;  // the group's heading in the log
  const char* summary;  // in the summary line, after the count
  const char* key;      // the JSON member
  bool breaks;          // a program built against the library fails
};

// The rows are indexed by Kind. Only the code-as-data and not-in-library rows leave breaks false,
// so only those two neither mark the run failed nor turn "holds" false in report.
const KindText kKindText[kKinds] = {
    {"Missing from the DLL", "missing", "missing", true},
    {"Wrong DLL", "wrong DLL", "wrong_dll", true},
    {"Wrong machine", "wrong machine", "wrong_machine", true},
    {"Data as code", "data as code", "data_as_code", true},
    {"Code as data", "code as data", "code_as_data", false},
    {"Wrong stdcall size", "wrong stdcall size", "wrong_stdcall_size", true},
    {"By ordinal, ordinal moved", "ordinal moved", "ordinal_moved", true},
    {"Not in the library", "not in the library", "not_in_library", false},
};

struct Finding {
  std::string line;  // what the log shows, after the indent
  std::string json;  // the JSON object
};

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// A path counts only when it exists and is not a directory; a failed GetFileAttributesA gives
// INVALID_FILE_ATTRIBUTES, which counts as no file.
bool is_file(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// A separator is added only where the directory is non-empty and does not already end in one, so
// joined("", "foo.lib") gives foo.lib as it stands.
std::string joined(std::string directory, const std::string& name) {
  if (!directory.empty() && !platform::is_path_separator(directory.back()))
    directory += platform::kPathSeparator;
  return directory + name;
}

// The library for the DLL `file_name` found in `directory` ("" if none).
std::string library_in(const std::string& directory, const std::string& file_name) {
  const std::string stem = with_extension(file_name, "");
  // The stem as it stands is tried before its lower-case form, and within each the names .lib,
  // lib-prefixed .a, lib-prefixed .dll.a and .def, in that order. For a stem CALC that is
  // CALC.lib, libCALC.a, libCALC.dll.a and CALC.def, then calc.lib and so on; the first existing
  // file wins.
  for (const std::string& s : {stem, lower(stem)}) {
    for (const std::string& name : {s + ".lib", "lib" + s + ".a", "lib" + s + ".dll.a", s + ".def"}) {
      const std::string path = joined(directory, name);
      if (is_file(path)) return path;
    }
  }
  return {};
}

// PATH when it is a file; else the library in the folder PATH, at the
// DLL's place below the spec's directory first.
std::string find_library(const OpenImage& image, const char* file_name) {
  const std::string& path = run_state.check_path;
  const DWORD attributes = GetFileAttributesA(path.c_str());
  // A path that does not exist, or that is a file, is returned unchanged, so a missing -c path
  // surfaces later as a file that cannot be opened, not as "no library".
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return path;
  const std::string& base = run_state.output_base;
  // When the image's directory lies strictly below the spec's directory (a byte-wise prefix test),
  // the rest of that directory is joined under PATH and searched first; PATH itself is searched
  // after that.
  if (image.directory.compare(0, base.size(), base) == 0 && image.directory.size() > base.size()) {
    std::string found = library_in(joined(path, image.directory.substr(base.size())), file_name);
    if (!found.empty()) return found;
  }
  return library_in(path, file_name);
}

std::string number(unsigned long value) { return std::to_string(value); }

std::string hex_machine(uint16_t machine) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%04x", static_cast<unsigned>(machine));
  return text;
}

std::string machine_name(uint16_t machine) {
  const char* label = pe::machine_label(machine);
  return label ? label : hex_machine(machine);
}

std::string json_text(const std::string& text) {
  std::string out;
  json::append_string(&out, text);
  return out;
}

// The size a decorated x86 symbol promises: N of "_name@N" or "name@N";
// false for a symbol without one.
bool stdcall_bytes(const std::string& symbol, uint32_t* bytes) {
  // Names with no '@', with '@' first or last, or led by '?' or '@' are refused. Otherwise the
  // digits after the last '@' give the size: _Add@8 gives 8. The n > 100000 test fails a long
  // digit run before the multiply can overflow uint32_t, and any non-digit fails too.
  const size_t at = symbol.rfind('@');
  if (at == std::string::npos || at == 0 || at + 1 == symbol.size() || symbol[0] == '?' ||
      symbol[0] == '@')
    return false;
  uint32_t n = 0;
  for (size_t i = at + 1; i < symbol.size(); ++i) {
    if (symbol[i] < '0' || symbol[i] > '9' || n > 100000) return false;
    n = n * 10 + static_cast<uint32_t>(symbol[i] - '0');
  }
  *bytes = n;
  return true;
}

// What the library's entry of an import by ordinal is called: the name as
// the loader would take it from the symbol, in each of the ways a linker
// may.
bool names_the_symbol(const std::string& name, const std::string& symbol) {
  // The three name types are tried in turn, and a match under any one of them counts.
  for (librarian::NameType type : {librarian::kNameName, librarian::kNameNoPrefix, librarian::kNameUndecorate})
    if (librarian::name_looked_up(symbol, type) == name) return true;
  return false;
}

// Check holds one export table against a library's imports. The constructor indexes the table's
// names; run sorts each import into findings by kind and marks the names the library offered;
// absorb merges a second view's findings for an ARM64X DLL; report prints and emits them. Findings
// and counts accumulate across calls.
class Check {
 public:
  Check(const OpenImage& image, const pe::ExportTable& table, const char* file_name,
        ExportDescriber* describer)
      : table_(table), file_name_(file_name), describer_(describer) {
    pe::read_headers(image.view, &headers_);
    // names_ maps each name to its name index, and emplace keeps the first index when a name
    // repeats. names_at_index_ maps an address-table index to every name index that points at it,
    // since several names may share one entry.
    for (uint32_t i = 0; i < table.number_of_names; ++i) {
      names_.emplace(name(i), i);
      names_at_index_.emplace(table.ordinal_index(i), i);
    }
    offered_.assign(table.number_of_names, false);
    exports_ = table.number_of_names;
    // Until serve is called, only imports that name the DLL's own machine, or a machine of 0,
    // count as the right machine.
    machines_ = {headers_.machine};
  }

  // The machines whose imports this DLL (or view) serves; else the DLL's own.
  void serve(std::vector<uint16_t> machines) { machines_ = std::move(machines); }
  void run(const std::vector<LibraryImport>& imports);
  // Takes in `view`'s findings and counts, each line led by `label`.
  void absorb(const Check& view, const std::string& label);
  void report(const std::string& path, const ImportLibrary& library) const;

 private:
  std::string_view name(uint32_t i) const {
    const char* text = nullptr;
    size_t length = 0;
    table_.string_at(table_.name_rva(i), &text, &length);
    return std::string_view(text, length);
  }
  void add(Kind kind, std::string line, std::string json) {
    findings_[kind].push_back({std::move(line), std::move(json)});
  }
  // Every name that points at address-table index k is marked offered, so an import by ordinal
  // keeps those names out of not-in-library.
  void offer_index(uint32_t k) {
    for (auto [at, end] = names_at_index_.equal_range(k); at != end; ++at) offered_[at->second] = true;
  }
  void check_by_ordinal(const LibraryImport& import);
  void check_by_name(const LibraryImport& import);

  const pe::ExportTable& table_;
  const char* file_name_;
  ExportDescriber* describer_;
  pe::Headers headers_;
  std::unordered_map<std::string_view, uint32_t> names_;  // name -> name index
  std::multimap<uint32_t, uint32_t> names_at_index_;  // address table index -> its name indexes
  std::vector<bool> offered_;                    // per name index
  std::vector<Finding> findings_[kKinds];
  // The imports seen by run, plus those of any absorbed view.
  size_t imports_ = 0;
  size_t exports_ = 0;  // the names held against: this view's, and those absorbed
  std::vector<uint16_t> machines_;
};

void Check::check_by_ordinal(const LibraryImport& import) {
  const uint32_t ordinal = import.ordinal_or_hint;
  // k is the address-table index. An ordinal below base wraps around as unsigned: with base 1,
  // ordinal 0 gives 0xFFFFFFFF, which fails the bound test and lands in missing, as an
  // out-of-range ordinal or an empty (zero) entry does.
  const uint32_t k = ordinal - table_.base;
  const std::string shown = "ordinal " + number(ordinal) + " (" + import.symbol + ")";
  const std::string json_head =
      "{\"ordinal\": " + number(ordinal) + ", \"symbol\": " + json_text(import.symbol);
  if (k >= table_.number_of_functions || table_.entry(k) == 0) {
    add(kMissing, shown, json_head + "}");
    return;
  }
  offer_index(k);
  const auto [first, end] = names_at_index_.equal_range(k);
  // A named ordinal passes when any of its names matches the symbol under some lookup rule.
  // Otherwise the first name, which is the lowest name index since a multimap keeps equal keys in
  // insertion order, is reported as what the ordinal now carries.
  if (first != end) {
    // The ordinal carries a name: it must be the one the library means.
    for (auto at = first; at != end; ++at)
      if (names_the_symbol(std::string(name(at->second)), import.symbol)) return;
    const std::string now(name(first->second));
    add(kOrdinalMoved, shown + ": now " + now, json_head + ", \"now\": " + json_text(now) + "}");
    return;
  }
  // An unnamed ordinal: moved when the name it had stands at another one.
  for (librarian::NameType type : {librarian::kNameName, librarian::kNameNoPrefix, librarian::kNameUndecorate}) {
    auto found = names_.find(librarian::name_looked_up(import.symbol, type));
    if (found == names_.end()) continue;
    const uint32_t at = table_.ordinal_index(found->second) + table_.base;
    add(kOrdinalMoved, shown + ": " + std::string(found->first) + " is ordinal " + number(at),
        json_head + ", \"now\": null, \"ordinal_now\": " + number(at) + "}");
    return;
  }
}

void Check::check_by_name(const LibraryImport& import) {
  // Only the exact import_name is looked up, case and decoration included. A hit marks the name
  // offered and resolves its entry through the ordinal table.
  auto found = names_.find(import.import_name);
  const std::string json_head = "{\"name\": " + json_text(import.import_name) +
                                ", \"symbol\": " + json_text(import.symbol);
  if (found == names_.end()) {
    add(kMissing, import.import_name, json_head + "}");
    return;
  }
  const uint32_t i = found->second;
  offered_[i] = true;
  const uint32_t entry = table_.entry(table_.ordinal_index(i));
  const bool forwarder = table_.is_forwarder(entry);
  ExportDescription described;
  if (describer_ != nullptr) described = describer_->describe(i);

  // Code or data: the section that holds the entry point, and -d's word.
  bool dll_data = described.kind == ExportDescription::kData;
  bool dll_code = false;
  pe::Section section;
  if (!forwarder && headers_.sections.find(entry, &section)) {
    const bool executable = (section.characteristics & (pe::kScnCntCode | pe::kScnMemExecute)) != 0;
    dll_code = executable && !dll_data;
    dll_data = dll_data || !executable;
  }
  // A code import of a data export breaks callers; any other import type taken from a code export
  // is only noted.
  if (import.type == LibraryImport::kCode && dll_data) {
    add(kDataAsCode, import.import_name, json_head + "}");
  } else if (import.type != LibraryImport::kCode && dll_code) {
    add(kCodeAsData, import.import_name, json_head + "}");
  }

  // The @N of an undecorated x86 export, where -d is sure of what the code pops.
  uint32_t promised = 0;
  // This test runs only with -d, on an x86 DLL, for an import whose name has no '@' but whose
  // symbol promises a size, and only where -d found the code stdcall or argument-free. An export
  // Add imported as _Add@8 passes when its code pops 8 bytes and is reported when it pops 12.
  if (describer_ != nullptr && headers_.machine == pe::kMachineI386 &&
      import.import_name.find('@') == std::string::npos && stdcall_bytes(import.symbol, &promised) &&
      (described.kind == ExportDescription::kStdcall || described.kind == ExportDescription::kNoArguments)) {
    const uint32_t pops = described.kind == ExportDescription::kStdcall ? described.bytes : 0;
    if (pops != promised) {
      add(kWrongStdcallSize,
          import.symbol + ": the code pops " + number(pops) + (pops == 1 ? " byte" : " bytes"),
          json_head + ", \"library_bytes\": " + number(promised) + ", \"code_bytes\": " + number(pops) + "}");
    }
  }
}

// An import's DLL name passes when, with ASCII case folded, it equals either the name stored in
// the export directory or the DLL's file name. Wrong-DLL and wrong-machine imports are counted per
// name and per machine and reported once each after the loop, yet each import is still checked
// against the exports. A machine of 0 or an empty DLL name skips those two tests.
void Check::run(const std::vector<LibraryImport>& imports) {
  const char* stored = nullptr;
  size_t stored_length = 0;
  table_.string_at(table_.name, &stored, &stored_length);
  const std::string stored_name = lower(std::string(stored, stored_length));
  const std::string own_name = lower(file_name_);
  std::map<std::string, size_t> other_dlls;
  std::map<uint16_t, size_t> other_machines;
  for (const LibraryImport& import : imports) {
    ++imports_;
    if (import.machine != 0 &&
        std::find(machines_.begin(), machines_.end(), import.machine) == machines_.end())
      ++other_machines[import.machine];
    if (!import.dll_name.empty()) {
      const std::string dll = lower(import.dll_name);
      if (dll != stored_name && dll != own_name) ++other_dlls[import.dll_name];
    }
    if (import.by_ordinal) {
      check_by_ordinal(import);
    } else {
      check_by_name(import);
    }
  }
  for (const auto& [dll, count] : other_dlls) {
    add(kWrongDll, dll + " named by " + number(count) + (count == 1 ? " import" : " imports"),
        "{\"dll\": " + json_text(dll) + ", \"imports\": " + number(count) + "}");
  }
  for (const auto& [machine, count] : other_machines) {
    add(kWrongMachine,
        machine_name(machine) + " for " + number(count) + (count == 1 ? " import" : " imports") +
            "; the DLL is " + machine_name(headers_.machine),
        "{\"machine\": " + json_text(machine_name(machine)) + ", \"imports\": " + number(count) + "}");
  }
  // Every name that no import, by name or by ordinal, claimed goes to not-in-library; its JSON is
  // the bare name string.
  for (uint32_t i = 0; i < table_.number_of_names; ++i) {
    if (offered_[i]) continue;
    const std::string n(name(i));
    add(kNotInLibrary, n, json_text(n));
  }
}

// Each of the view's log lines is prefixed with the label while its JSON stays as it is, and the
// view's import and export counts are added, so report shows the sums of both views.
void Check::absorb(const Check& view, const std::string& label) {
  for (int k = 0; k < kKinds; ++k)
    for (const Finding& f : view.findings_[k]) findings_[k].push_back({label + f.line, f.json});
  imports_ += view.imports_;
  exports_ += view.exports_;
}

void Check::report(const std::string& path, const ImportLibrary& library) const {
  bool breaks = false;
  // Any finding of a breaking kind marks the run failed, even where logging is off.
  for (int k = 0; k < kKinds; ++k) breaks = breaks || (kKindText[k].breaks && !findings_[k].empty());
  if (breaks) note_failure();

  if (option_set(OPT_LOG)) {
    for (int k = 0; k < kKinds; ++k) {
      if (findings_[k].empty()) continue;
      std::printf("   %s: %zu\n", kKindText[k].heading, findings_[k].size());
      for (const Finding& f : findings_[k]) {
        std::fputs("      ", stdout);
        print_text(f.line.data(), f.line.size());
        std::putchar('\n');
      }
    }
    std::string counts;
    bool any = false;
    for (int k = 0; k < kKinds; ++k) any = any || !findings_[k].empty();
    if (any) std::putchar('\n');
    // The summary counts each non-empty kind in Kind order. With 2 missing and 1 not in the
    // library, it reads "2 missing, 1 not in the library"; with the second alone, the verdict
    // reads "the library holds; 1 not in the library".
    for (int k = 0; k < kKinds; ++k) {
      if (findings_[k].empty()) continue;
      counts += counts.empty() ? "" : ", ";
      counts += number(findings_[k].size()) + " " + kKindText[k].summary;
    }
    // Findings that break nothing (exports left out, code taken as data)
    // leave the library holding.
    std::string verdict = breaks ? counts
                          : counts.empty() ? std::string("the library holds")
                                           : "the library holds; " + counts;
    std::printf("   Checked:        %zu %s (%s) against %lu %s: %s\n", imports_,
                imports_ == 1 ? "import" : "imports", library.form,
                static_cast<unsigned long>(exports_), exports_ == 1 ? "export" : "exports",
                verdict.c_str());
    std::putchar('\n');
  }

  // Under -j the result is appended to the file's JSON object as a check member, with an array for
  // every kind, empty ones included, so each key is always present.
  if (run_state.json != nullptr) {
    std::string member = ", \"check\": {\"library\": " + json_text(path) +
                         ", \"form\": " + json_text(library.form);
    json::append_number_member(&member, "imports", imports_);
    member += ", \"holds\": ";
    member += breaks ? "false" : "true";
    for (int k = 0; k < kKinds; ++k) {
      member += ", \"";
      member += kKindText[k].key;
      member += "\": [";
      for (size_t i = 0; i < findings_[k].size(); ++i) {
        if (i) member += ", ";
        member += findings_[k][i].json;
      }
      member += "]";
    }
    member += "}";
    run_state.json_members += member;
  }
}

}  // namespace

// Each outcome appends exactly one check member to json_members: a null library when none is
// found, the path alone when it cannot be opened, the path and why when it does not read as an
// import library, and otherwise the full result from report.
void check_library(const OpenImage& image, const pe::ExportTable& table, const char* file_name,
                   ExportDescriber* describer, const CheckedView* ec) {
  const std::string path = find_library(image, file_name);
  if (path.empty()) {
    if (option_set(OPT_LOG)) {
      std::printf("   No library for %s in %s\n", file_name, run_state.check_path.c_str());
      std::putchar('\n');
    }
    run_state.json_members += ", \"check\": {\"library\": null}";
    return;
  }
  if (option_set(OPT_LOG)) {
    std::printf("   Checking:       %s\n", path.c_str());
    std::putchar('\n');
  }
  pe::MappedFile file;
  const pe::MappedFile::Step step = file.open(path.c_str());
  if (step == pe::MappedFile::Step::kCannotOpen) {
    const DWORD code = file.error();
    std::putchar('\n');
    report_failure("?Can't open file: %s - Error: 0x%lx (%lu.)\n", path.c_str(),
                   static_cast<unsigned long>(code), static_cast<unsigned long>(code));
    run_state.json_members += ", \"check\": {\"library\": " + json_text(path) + "}";
    return;
  }
  ImportLibrary library;
  std::string why = "the file cannot be read whole";
  bool read = false;
  if (step == pe::MappedFile::Step::kMapped) {
    const ImageView view = file.view();
    // The whole mapping is read as one span, and a null pointer from bytes counts as unreadable. A
    // file that changed while it was mapped is refused even after a successful read, and it gets
    // its own reason.
    const char* bytes = reinterpret_cast<const char*>(view.bytes(0, view.size()));
    read = bytes != nullptr && librarian::read_import_library(std::string_view(bytes, view.size()), &library, &why);
    if (file.changed()) {
      read = false;
      why = "the file changed while it was read";
    }
  } else if (step == pe::MappedFile::Step::kCannotMap) {
    why = "the file is empty or cannot be mapped";
  }
  if (!read) {
    std::putchar('\n');
    report_failure("?Not an import library: %s\n", path.c_str());
    if (option_set(OPT_LOG)) {
      std::printf("   Why:            %s\n", why.c_str());
      std::putchar('\n');
    }
    run_state.json_members += ", \"check\": {\"library\": " + json_text(path) + ", \"why\": " + json_text(why) + "}";
    return;
  }
  Check check(image, table, file_name, describer);
  if (ec == nullptr) {
    check.run(library.imports);
    check.report(path, library);
    return;
  }
  // An ARM64X DLL: its EC view serves ARM64EC and x64 code, the native view
  // ARM64 code (and shows any other machine as wrong).
  const std::vector<uint16_t> ec_machines = {pe::kMachineArm64ec, pe::kMachineAmd64};
  std::vector<LibraryImport> native_imports, ec_imports;
  // Imports for ARM64EC or x64 go to the EC view, and every other machine, zero included, goes to
  // the native view, which then serves ARM64 alone. The EC findings are folded in with their label
  // before one report covers both views.
  for (const LibraryImport& import : library.imports) {
    const bool for_ec =
        std::find(ec_machines.begin(), ec_machines.end(), import.machine) != ec_machines.end();
    (for_ec ? ec_imports : native_imports).push_back(import);
  }
  Check ec_check(*ec->image, *ec->table, file_name, ec->describer);
  ec_check.serve(ec_machines);
  check.serve({pe::kMachineArm64});
  check.run(native_imports);
  ec_check.run(ec_imports);
  check.absorb(ec_check, "ARM64EC view: ");
  check.report(path, library);
}
