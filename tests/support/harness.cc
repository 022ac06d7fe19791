/*
 * Runs vortane once on a fixture in a fresh TempDir, next to a LINK script that leaves a
 * linker-ran file. It writes the fixture and the requested files and directories, runs with -p,
 * the arguments and the spec, and collects stdout, status and leftover names. The leading
 * Processing block is stripped from stdout, and a .def file left behind is read back. The TempDir
 * goes away on return, so Outcome::path names a file that no longer exists.
 */
#include "harness.h"

#include <algorithm>

namespace harness {

Outcome run(const pe_fixture::Bytes& bytes, const std::vector<std::string>& args,
            const std::string& file_name, const std::vector<std::string>& existing, const std::string& spec) {
  blackbox::TempDir dir;
  blackbox::install_vortane(dir.path(), "touch linker-ran\nexit 0\n");
  blackbox::write_file(dir / file_name, bytes);
  std::vector<std::string> dirs;
  for (const std::string& e : existing) {
    // Split at the first '='. Without one the file is empty, so "a=b=c" gives a file `a` holding
    // "b=c".
    size_t eq = e.find('=');
    std::string name = e.substr(0, eq);
    if (!name.empty() && name.back() == '/') {
      name.pop_back();
      blackbox::make_dir(dir / name);
      // Directories are remembered, so a directory named like the expected .def is not read as
      // one.
      dirs.push_back(name);
    } else {
      blackbox::write_file(dir / name, eq == std::string::npos ? "" : e.substr(eq + 1));
    }
  }
  // -p: the pause after each library only costs time here.
  std::vector<std::string> argv = {"-p"};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back(spec.empty() ? file_name : spec);
  blackbox::Result r = blackbox::run(dir / "vortane", argv, dir.path());

  Outcome o;
  o.path = dir / file_name;
  o.out = r.out;
  o.status = r.status;
  // The path shown is the full path for a plain name, the name as matched
  // for a pattern.
  const std::string head = "\n   Processing:     ";
  // When stdout begins with the head, everything through the first blank line after it is dropped.
  // Output without that head, or without a blank line, stays whole.
  size_t end = o.out.find("\n\n", head.size());
  if (o.out.compare(0, head.size(), head) == 0 && end != std::string::npos) o.out.erase(0, end + 2);
  // list_dir sorts, so `files` comes out sorted. The program, the script and the fixture itself
  // are left out.
  for (const std::string& f : blackbox::list_dir(dir.path())) {
    if (f == "vortane" || f == "LINK" || f == file_name) continue;
    if (f == "linker-ran") {
      o.linker_ran = true;
      continue;
    }
    o.files.push_back(f);
  }
  size_t dot = file_name.rfind('.');
  // The fixture's name with its last extension replaced: "x.dll" gives "x.def" and "x" gives
  // "x.def".
  std::string def = (dot == std::string::npos ? file_name : file_name.substr(0, dot)) + ".def";
  if (std::find(o.files.begin(), o.files.end(), def) != o.files.end() &&
      std::find(dirs.begin(), dirs.end(), def) == dirs.end())
    o.def = blackbox::read_file(dir / def);
  return o;
}

}  // namespace harness
