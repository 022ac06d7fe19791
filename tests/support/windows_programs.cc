/*
 * Runs Windows programs and checks PE imports for tests. can_run and run call a bash helper script
 * from the test sources, with WINEPREFIX set to the build's prefix. read_imports parses
 * llvm-readobj's --coff-imports text, one trimmed line at a time, into Imports. check_imports
 * compares that with the expected DLL, names and ordinals, then against what the DLL's
 * --coff-exports text lists. Every mismatch is collected as a newline-ended line, so one call
 * reports all of them.
 */
#include "windows_programs.h"

#include <algorithm>
#include <set>
#include <sstream>

namespace windows {

namespace {

blackbox::Result script(const std::vector<std::string>& args, const std::string& cwd) {
  std::vector<std::string> all = {std::string(TESTS_SOURCE_DIR) + "/support/windows-run.sh"};
  all.insert(all.end(), args.begin(), args.end());
  // This value replaces any inherited WINEPREFIX.
  return blackbox::run("/bin/bash", all, cwd, {{"WINEPREFIX", WINE_PREFIX_DIR}});
}

// "  Name: x" -> "Name: x"
std::string trimmed(const std::string& line) {
  // Only leading spaces are removed; tabs and trailing text stay.
  size_t first = line.find_first_not_of(' ');
  return first == std::string::npos ? "" : line.substr(first);
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream ss(text);
  std::string line;
  while (std::getline(ss, line)) out.push_back(trimmed(line));
  return out;
}

blackbox::Result readobj(const std::string& what, const std::string& file, const std::string& dir) {
  // Only these two fixed paths are tried, not PATH. When neither exists, the result keeps status
  // -1 and carries the message.
  for (const char* path : {"/usr/bin/llvm-readobj", "/usr/local/bin/llvm-readobj"}) {
    if (blackbox::file_exists(path)) return blackbox::run(path, {what, file}, dir);
  }
  blackbox::Result r;
  r.err = "llvm-readobj is not installed";
  return r;
}

}  // namespace

// `why` must be non-null. It gets the script's output with trailing newlines removed. The script
// runs with "/" as its directory.
bool can_run(const std::string& arch, std::string* why) {
  blackbox::Result r = script({"can-run", arch}, "/");
  if (r.status == 0) return true;
  *why = r.out + r.err;
  while (!why->empty() && why->back() == '\n') why->pop_back();
  return false;
}

blackbox::Result run(const std::string& arch, const std::string& dir, const std::string& exe,
                     const std::vector<std::string>& args) {
  std::vector<std::string> all = {"run", arch, exe};
  all.insert(all.end(), args.begin(), args.end());
  return script(all, dir);
}

std::string read_imports(const std::string& dir, const std::string& exe, Imports* imports) {
  blackbox::Result r = readobj("--coff-imports", exe, dir);
  if (r.status != 0) return "llvm-readobj --coff-imports " + exe + " failed: " + r.err;
  for (const std::string& l : lines_of(r.out)) {
    if (l.rfind("Name: ", 0) == 0) imports->dlls.push_back(l.substr(6));
    if (l.rfind("Symbol: ", 0) != 0) continue;
    // "Symbol: name (hint)", or "Symbol:  (ordinal)" for one by ordinal.
    std::string sym = l.substr(8);
    // The last " (" splits name from hint. For example, "Symbol: add (0)" gives "add", while
    // "Symbol:  (7)" gives an empty name and stoul("7)"), which stops at ')' and yields 7.
    size_t paren = sym.rfind(" (");
    if (paren == std::string::npos) return "unexpected import line: " + l;
    std::string name = sym.substr(0, paren);
    if (name.empty()) {
      imports->ordinals.push_back(std::stoul(sym.substr(paren + 2)));
    } else {
      imports->names.push_back(name);
    }
  }
  // Sorted, so the comparison ignores import order.
  std::sort(imports->names.begin(), imports->names.end());
  std::sort(imports->ordinals.begin(), imports->ordinals.end());
  return "";
}

// `names` and `ordinals` are taken by value, so they can be sorted here.
std::string check_imports(const std::string& dir, const std::string& exe,
                          const std::string& dll_name, const std::string& dll_path,
                          std::vector<std::string> names, std::vector<unsigned> ordinals) {
  Imports got;
  std::string error = read_imports(dir, exe, &got);
  if (!error.empty()) return error;
  std::sort(names.begin(), names.end());
  std::sort(ordinals.begin(), ordinals.end());

  std::string faults;
  auto fault = [&faults](const std::string& f) { faults += f + "\n"; };
  // The program must import from exactly one DLL, `dll_name`.
  if (got.dlls != std::vector<std::string>{dll_name}) {
    std::string list;
    for (const std::string& d : got.dlls) list += " " + d;
    fault("imports from" + (list.empty() ? std::string(" no DLL") : list) + ", not from " + dll_name + " alone");
  }
  if (got.names != names) {
    std::string list;
    for (const std::string& n : got.names) list += " " + n;
    fault("imports the names" + list);
  }
  if (got.ordinals != ordinals) {
    std::string list;
    for (unsigned o : got.ordinals) list += " " + std::to_string(o);
    fault("imports the ordinals" + list);
  }

  // What the DLL exports: a name or ordinal the loader would not find is a
  // program that fails to start.
  blackbox::Result r = readobj("--coff-exports", dll_path, dir);
  if (r.status != 0) return faults + "llvm-readobj --coff-exports " + dll_path + " failed: " + r.err;
  std::set<std::string> exported;
  std::set<unsigned> exported_ordinals;
  // Holds the last "Ordinal:" seen, so the RVA and ForwardedTo lines after it count toward that
  // ordinal. This relies on the Ordinal line coming first in each entry.
  unsigned ordinal = 0;
  for (const std::string& l : lines_of(r.out)) {
    if (l.rfind("Ordinal: ", 0) == 0) ordinal = std::stoul(l.substr(9));
    // The size check skips a "Name:" line with nothing after it.
    if (l.rfind("Name: ", 0) == 0 && l.size() > 6) exported.insert(l.substr(6));
    // An unused slot of the address table has address 0 and exports nothing.
    if ((l.rfind("RVA: ", 0) == 0 && l != "RVA: 0x0") || l.rfind("ForwardedTo: ", 0) == 0) {
      exported_ordinals.insert(ordinal);
    }
  }
  if (exported.empty()) fault(dll_path + " exports no name at all");
  for (const std::string& n : got.names) {
    if (!exported.count(n)) fault(dll_path + " does not export the imported name " + n);
  }
  for (unsigned o : got.ordinals) {
    if (!exported_ordinals.count(o)) fault(dll_path + " does not export the imported ordinal " + std::to_string(o));
  }
  // Empty when every check passed.
  return faults;
}

}  // namespace windows
