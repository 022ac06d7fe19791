// LINK run as vortane runs it: the command line, what it prints, the files
// it leaves, and that a failed run leaves none.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "blackbox.h"
#include "link_test_util.h"

namespace {

using blackbox::Result;
using blackbox::TempDir;

// What vortane writes for a DLL.
const char kVortaneDef[] =
    "\r\nLIBRARY \"foo.dll\"\r\n\r\nEXPORTS\r\n    Close\r\n    _PfAddFiltersToInterface@24\r\n"
    "    @x@8\r\n    ?mul@@YAHHH@Z\r\n\r\n";

Result link(const TempDir& dir, const std::vector<std::string>& args) {
  return blackbox::run(blackbox::link_bin(), args, dir.path());
}

// The exact command line vortane runs must exit 0, print one "Creating library" line on standard
// output and nothing on standard error. It must also leave only foo.exp and foo.lib beside
// foo.def.
TEST(LinkCli, VortanesCommandLineWritesLibAndExpAndSaysSo) {
  TempDir dir;
  blackbox::write_file(dir / "foo.def", kVortaneDef);
  // No -nologo banner and a valid -machine: mean the only output line is the one naming both
  // files.
  Result r = link(dir, {"-lib", "-nologo", "-machine:ix86", "-out:foo.lib", "-def:foo.def"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "   Creating library foo.lib and object foo.exp\n");
  EXPECT_EQ(r.err, "");
  // The listing must hold these three names and nothing else, so no temporary or stray file may
  // remain after a successful run.
  EXPECT_EQ(blackbox::list_dir(dir.path()),
            (std::vector<std::string>{"foo.def", "foo.exp", "foo.lib"}));
}

// For each machine LINK runs three times: twice in a, so the second run writes over the first
// run's files, and once in b, a different directory. Every run must give the same bytes, so a time
// stamp, a directory path or anything else that changes between runs would fail the comparisons.
TEST(LinkCli, SameInputSameBytes) {
  TempDir a, b;
  blackbox::write_file(a / "foo.def", kVortaneDef);
  blackbox::write_file(b / "foo.def", kVortaneDef);
  for (const char* machine : {"ix86", "x64", "arm", "arm64"}) {
    std::vector<std::string> args = {"-lib", "-nologo", std::string("-machine:") + machine,
                                     "-out:foo.lib", "-def:foo.def"};
    ASSERT_EQ(link(a, args).status, 0);
    // The first run's bytes are the reference that both later runs are compared against.
    std::string lib = blackbox::read_file(a / "foo.lib"), exp = blackbox::read_file(a / "foo.exp");
    ASSERT_EQ(link(a, args).status, 0);  // again, over the first run's files
    ASSERT_EQ(link(b, args).status, 0);
    // The .lib from both directories, and the .exp from b, must equal the first run's output byte
    // for byte.
    EXPECT_EQ(blackbox::read_file(a / "foo.lib"), lib) << machine;
    EXPECT_EQ(blackbox::read_file(b / "foo.lib"), lib) << machine;
    EXPECT_EQ(blackbox::read_file(b / "foo.exp"), exp) << machine;
  }
}

// Only the last extension is replaced, and a name without one gets ".exp" appended. For example
// "a.b.lib" gives "a.b.exp" and "noext" gives "noext.exp". The dot in the directory "sub.d" is not
// taken as the extension of "sub.d/plain", which gives "sub.d/plain.exp".
TEST(LinkCli, ExportFileTakesTheLibrarysNameWithItsLastExtensionReplaced) {
  struct {
    const char* out;
    const char* exp;
  } cases[] = {{"foo.lib", "foo.exp"}, {"a.b.lib", "a.b.exp"}, {"noext", "noext.exp"},
               {"sub.d/x.lib", "sub.d/x.exp"}, {"sub.d/plain", "sub.d/plain.exp"}};
  for (const auto& c : cases) {
    TempDir dir;
    // sub.d is made for every case so the cases that write into it have a directory; its dot tests
    // that the extension search stops at the last slash.
    blackbox::make_dir(dir / "sub.d");
    blackbox::write_file(dir / "foo.def", kVortaneDef);
    Result r = link(dir, {"-lib", "-nologo", "-machine:x64", std::string("-out:") + c.out, "-def:foo.def"});
    EXPECT_EQ(r.status, 0) << c.out << ": " << r.err;
    // The message names both outputs as they were spelt on the command line, directory part
    // included.
    EXPECT_EQ(r.out, std::string("   Creating library ") + c.out + " and object " + c.exp + "\n");
    EXPECT_TRUE(blackbox::file_exists(dir / c.out)) << c.out;
    EXPECT_TRUE(blackbox::file_exists(dir / c.exp)) << c.exp;
  }
}

// The machine field of every member of `lib` but the linker and long-names
// members: from the import header of a short import, from the file header of
// an object. One value when the library is made for one machine.
std::set<uint16_t> member_machines(const std::string& lib) {
  std::set<uint16_t> machines;
  for (const linktest::Member& m : linktest::walk(lib)) {
    // "/" is the linker member and "//" the long-names member; neither starts with a COFF header,
    // so they have no machine field.
    if (m.name == "/" || m.name == "//") continue;
    // A short import begins with Sig1 0 and Sig2 0xffff. Its Machine follows Version at offset 6,
    // while an object's file header has Machine first, at offset 0.
    const bool short_import =
        linktest::le16(lib, m.data_at) == 0 && linktest::le16(lib, m.data_at + 2) == 0xffff;
    // The set drops repeats, so a one-machine library gives a single value and any member built
    // for another machine adds a second.
    machines.insert(linktest::le16(lib, m.data_at + (short_import ? 6 : 0)));
  }
  return machines;
}

// Options may begin with "/" or "-" and be in any case, while the value of -out: keeps its case in
// both the file name and the message.
TEST(LinkCli, OptionsTakeSlashesAndAnyCase) {
  TempDir dir;
  blackbox::write_file(dir / "foo.def", kVortaneDef);
  Result r = link(dir, {"/LIB", "/NoLogo", "/MACHINE:AMD64", "/OUT:Foo.lib", "/Def:foo.def", "/VERBOSE"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(blackbox::file_exists(dir / "Foo.lib"));
  // /VERBOSE may add more output lines, so the test only requires the "Creating library" line to
  // appear somewhere rather than to be the whole output.
  EXPECT_NE(r.out.find("   Creating library Foo.lib and object Foo.exp\n"), std::string::npos);
  // 0x8664 is the COFF machine value for x64, the machine AMD64 names.
  EXPECT_EQ(member_machines(blackbox::read_file(dir / "Foo.lib")), std::set<uint16_t>{0x8664});
}

// Each spelling is paired with the COFF machine value its members must carry: 0x8664 for x64 and
// AMD64, 0xaa64 for ARM64, 0x01c4 for ARM and 0x014c for the x86 names.
TEST(LinkCli, EveryMachineSpellingMakesItsMachine) {
  // Without a -machine: that LINK takes, it warns and makes an x86 library:
  // so no warning either.
  const struct {
    const char* option;
    uint16_t machine;
  } cases[] = {
      {"/MACHINE:AMD64", 0x8664}, {"-machine:X64", 0x8664},   {"/Machine:arm64", 0xaa64},
      {"-MACHINE:Arm", 0x01c4},   {"/machine:I386", 0x014c},  {"-Machine:IX86", 0x014c},
      {"/MACHINE:x86", 0x014c},
  };
  for (const auto& c : cases) {
    TempDir dir;
    blackbox::write_file(dir / "foo.def", kVortaneDef);
    // No -out: is given, so the library takes its name from the .def and is read back as foo.lib.
    Result r = link(dir, {"-lib", "-nologo", c.option, "-def:foo.def"});
    EXPECT_EQ(r.status, 0) << c.option << ": " << r.err;
    EXPECT_EQ(r.err, "") << c.option;
    // Every member, short import or object, must carry the one expected machine value.
    EXPECT_EQ(member_machines(blackbox::read_file(dir / "foo.lib")), std::set<uint16_t>{c.machine})
        << c.option;
  }
}

// Without -nologo the first of exactly two output lines is a banner containing "LINK". Without
// -machine: LINK still succeeds, but warns on standard error that it chose x86 and says how to
// pick a machine.
TEST(LinkCli, BannerWithoutNologoAndWarningWithoutMachine) {
  TempDir dir;
  // This .def exports the plain name f, which is decorated only when the machine is x86.
  blackbox::write_file(dir / "foo.def", "LIBRARY foo.dll\nEXPORTS\n  f\n");
  Result r = link(dir, {"-lib", "-out:foo.lib", "-def:foo.def"});
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::string> out = linktest::lines(r.out);
  ASSERT_EQ(out.size(), 2u) << r.out;
  EXPECT_NE(out[0].find("LINK"), std::string::npos);
  EXPECT_EQ(out[1], "   Creating library foo.lib and object foo.exp");
  EXPECT_NE(r.err.find("warning"), std::string::npos);
  EXPECT_NE(r.err.find("x86"), std::string::npos);
  EXPECT_NE(r.err.find("(-machine:x86, x64, arm or arm64 says which)"), std::string::npos) << r.err;
  // x86 it is: the plain name got its underscore.
  std::vector<std::string> map = linktest::archive_map(dir, "foo.lib");
  // Without llvm-nm, archive_map gets no output and returns an empty list, so the check is skipped
  // rather than failed.
  if (!linktest::tool_path("llvm-nm").empty()) {
    EXPECT_NE(std::find(map.begin(), map.end(), "__imp__f in foo.dll"), map.end());
  }
}

// The .def has no LIBRARY line and no -out: is given. The DLL name therefore comes from -name:,
// while the library and export file take the .def's stem x.
TEST(LinkCli, NameOptionAndDefaultsFillWhatTheDefLeavesOpen) {
  TempDir dir;
  blackbox::write_file(dir / "x.def", "EXPORTS\n  f\n");
  Result r = link(dir, {"-lib", "-nologo", "-machine:x64", "-name:other.dll", "-def:x.def"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "   Creating library x.lib and object x.exp\n");
  std::string lib = blackbox::read_file(dir / "x.lib");
  // The import descriptor's name is the DLL name without its extension, here "other".
  EXPECT_NE(lib.find("__IMPORT_DESCRIPTOR_other"), std::string::npos);
  // The explicit length 10 keeps the trailing NUL in the pattern, so only a whole, NUL-ended
  // "other.dll" matches, not the start of a longer name.
  EXPECT_NE(lib.find(std::string("other.dll\0", 10)), std::string::npos);
}

// Every place `lib` names the DLL: each member's name (through the
// long-names member for a long one) and each short import's DLL name.
std::set<std::string> dll_names(const std::string& lib) {
  std::set<std::string> names;
  std::string long_names;
  for (const linktest::Member& m : linktest::walk(lib)) {
    if (m.name == "/") continue;
    // The long-names table is kept for the members after it. A "/N" name met before it finds the
    // table empty and is reported as a failure below.
    if (m.name == "//") {
      long_names = lib.substr(m.data_at, m.size);
      continue;
    }
    // A name of the form "/N" gives N, a decimal offset into the long-names table. The name there
    // is read up to the next NUL byte or the end of the table.
    if (m.name.size() > 1 && m.name[0] == '/') {
      const size_t at = std::stoul(m.name.substr(1));
      // An offset past the table is recorded as a failure and skipped, so it is never read outside
      // the table.
      if (at >= long_names.size()) {
        ADD_FAILURE() << "member name " << m.name << " outside the long names";
        continue;
      }
      names.insert(std::string(long_names.c_str() + at));
    } else {
      // A short member name ends with "/", as in "foo.dll/". Cutting at the last slash leaves
      // "foo.dll", and a name with no slash is kept whole.
      names.insert(m.name.substr(0, m.name.rfind('/')));
    }
    // After a short import's 20-byte header come the symbol name and the DLL name, each ending in
    // NUL. Stepping past the symbol and its NUL reaches the DLL name.
    if (linktest::le16(lib, m.data_at) == 0 && linktest::le16(lib, m.data_at + 2) == 0xffff) {
      const char* symbol = lib.c_str() + m.data_at + 20;
      names.insert(std::string(symbol + std::strlen(symbol) + 1));
    }
  }
  return names;
}

TEST(LinkCli, DllNameFromLibraryNameOrTheLibrarysFileName) {
  // LIBRARY names the DLL; without it -name: does, else the library's file
  // name with .dll. A name without an extension gets .dll.
  const struct {
    const char* what;
    const char* def;
    std::vector<std::string> args;
    const char* lib;
    const char* dll;
  } cases[] = {
      {"LIBRARY without extension", "LIBRARY foo\nEXPORTS\n  f\n", {}, "x.lib", "foo.dll"},
      {"LIBRARY, quoted, without extension", "LIBRARY \"foo\"\nEXPORTS\n  f\n", {}, "x.lib", "foo.dll"},
      {"LIBRARY with another extension", "LIBRARY foo.drv\nEXPORTS\n  f\n", {}, "x.lib", "foo.drv"},
      {"LIBRARY over -name:", "LIBRARY foo.dll\nEXPORTS\n  f\n", {"-name:other.dll"}, "x.lib", "foo.dll"},
      {"-name: without extension", "EXPORTS\n  f\n", {"-name:other"}, "x.lib", "other.dll"},
      {"-name: with another extension", "EXPORTS\n  f\n", {"-name:other.ocx"}, "x.lib", "other.ocx"},
      {"the library's name, not the .def's", "EXPORTS\n  f\n", {"-out:y.lib"}, "y.lib", "y.dll"},
      {"the library's file name, last extension replaced", "EXPORTS\n  f\n", {"-out:sub.d/lib.v2.lib"},
       "sub.d/lib.v2.lib", "lib.v2.dll"},
      {"the default library", "EXPORTS\n  f\n", {}, "x.lib", "x.dll"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    blackbox::make_dir(dir / "sub.d");
    blackbox::write_file(dir / "x.def", c.def);
    std::vector<std::string> args = {"-lib", "-nologo", "-machine:x64", "-def:x.def"};
    // Each case's own options go after the common ones.
    args.insert(args.end(), c.args.begin(), c.args.end());
    Result r = link(dir, args);
    ASSERT_EQ(r.status, 0) << c.what << ": " << r.err;
    // c.lib is where the library should be, which also checks which name LINK chose for it.
    const std::string lib = blackbox::read_file(dir / c.lib);
    // The set must hold exactly the expected name, so every member name and every short import's
    // DLL name agree.
    EXPECT_EQ(dll_names(lib), std::set<std::string>{c.dll}) << c.what;
    const std::string dll = c.dll;
    // The descriptor drops only the last extension of the DLL name. For example "lib.v2.dll" gives
    // "__IMPORT_DESCRIPTOR_lib.v2", and the NUL appended makes the match cover the whole symbol.
    const std::string descriptor = "__IMPORT_DESCRIPTOR_" + dll.substr(0, dll.rfind('.')) + '\0';
    EXPECT_NE(lib.find(descriptor), std::string::npos) << c.what;
  }
}

// message_part is a piece that must appear somewhere in the single line on standard error.
struct BadRun {
  const char* what;
  std::vector<std::string> args;
  const char* message_part;
};

// Every fault that names an option also says what would be right.
TEST(LinkCli, CommandLineFaultsAreErrorsAndWriteNothing) {
  const BadRun cases[] = {
      {"no -lib", {"-nologo", "-def:foo.def"}, "library mode"},
      {"-lib not first", {"-nologo", "-lib", "-def:foo.def"},
       "must begin with -lib, as in LINK -lib -def:file.def (LINK -help lists the options)"},
      {"unknown option", {"-lib", "-def:foo.def", "-frob"},
       "unknown option '-frob': LINK takes -lib, -def:, -out:, -machine:, -name:, -defArm64Native:, "
       "-delaylib, -nologo and -verbose (LINK -help lists the options)"},
      {"no -def", {"-lib", "-out:foo.lib"}, "no -def: given"},
      {"no -def, and what to write", {"-lib", "-out:foo.lib"}, "name one as -def:file.def"},
      {"unknown machine", {"-lib", "-machine:mips", "-def:foo.def"},
       "unknown machine 'mips'; -machine: takes ix86, x86, i386, x64, amd64, arm, arm64"},
      {"unsupported machine", {"-lib", "-machine:IA64", "-def:foo.def"},
       "not supported: LINK writes libraries for x86, x64, ARM and ARM64 (-machine:x86, x64, arm or arm64)"},
      {"input file", {"-lib", "-def:foo.def", "foo.obj"}, "'foo.obj'"},
      {"input file, and what to write", {"-lib", "foo.obj"}, "as -def:file.def"},
      {"a .def as an input file", {"-lib", "foo.def"},
       "'foo.def': LINK takes no input files, only a module-definition file, as -def:foo.def"},
      {"empty value", {"-lib", "-def:foo.def", "-out:"}, "option '-out:' needs a value after ':', as -out:file.lib"},
      {"no value", {"-lib", "-def"}, "option '-def' needs a value after ':', as -def:file.def"},
      {"no machine", {"-lib", "-def:foo.def", "/MACHINE"}, "as /MACHINE:x86"},
      {"no DLL name", {"-lib", "-def:foo.def", "-Name:"}, "as -Name:file.dll"},
      {"value on a flag", {"-lib", "-nologo:yes", "-def:foo.def"}, "option '-nologo:yes' takes no value: write -nologo"},
      {"value on -lib", {"-lib", "/LIB:x", "-def:foo.def"}, "takes no value: write /LIB"},
      {"missing .def", {"-lib", "-machine:x64", "-def:absent.def"}, "cannot read absent.def"},
      {"output over the .def", {"-lib", "-machine:x64", "-def:foo.def", "-out:foo.def"}, "overwrite"},
  };
  // Each case gets a fresh directory holding only foo.def, so every file found afterwards was
  // written by that run.
  for (const BadRun& c : cases) {
    TempDir dir;
    blackbox::write_file(dir / "foo.def", kVortaneDef);
    Result r = link(dir, c.args);
    EXPECT_NE(r.status, 0) << c.what;
    EXPECT_NE(r.err.find(c.message_part), std::string::npos) << c.what << ": " << r.err;
    // Every fault must be reported as exactly one line.
    EXPECT_EQ(linktest::lines(r.err).size(), 1u) << c.what << ": " << r.err;
    // Nothing may be created, not even a partial library or a temporary file. Checking that
    // foo.def keeps its bytes also covers the case that aims -out: at it.
    EXPECT_EQ(blackbox::list_dir(dir.path()), std::vector<std::string>{"foo.def"}) << c.what;
    EXPECT_EQ(blackbox::read_file(dir / "foo.def"), kVortaneDef) << c.what;
  }
}

// LINK with nothing to do, or asked for help, says what it does, its
// options and one command that makes a library; it writes nothing.
TEST(LinkCli, UsageForNoArgumentsAndForHelp) {
  TempDir dir;
  blackbox::write_file(dir / "foo.def", kVortaneDef);
  Result bare = link(dir, {});
  // With no arguments LINK exits 1 but prints its usage on standard output and leaves standard
  // error empty.
  EXPECT_EQ(bare.status, 1);
  EXPECT_EQ(bare.err, "");
  // rfind with position 0 can only match at the start, so this checks that the output begins with
  // the banner.
  EXPECT_EQ(bare.out.rfind("LINK, the VORTANE librarian", 0), 0u) << bare.out;
  // Each expected piece begins with a newline, so it must start a line of the usage text.
  for (const char* part : {"\nUsage: LINK -lib -def:file.def", "\n  -machine:M ", "\n  -out:file.lib ",
                           "\n  -name:file.dll ", "\n  -nologo ", "\n  -verbose ", "\nExample: "}) {
    EXPECT_NE(bare.out.find(part), std::string::npos) << part << " in:\n" << bare.out;
  }
  // A help request wins wherever it appears, even after an unknown option or on a complete valid
  // command. Each of these must exit 0 and print exactly the text of the bare run.
  const std::vector<std::vector<std::string>> asks = {
      {"/?"}, {"-?"}, {"/help"}, {"-help"}, {"--help"}, {"-HELP"}, {"/Help"},
      {"-lib", "-help"}, {"-lib", "--help"}, {"-lib", "/?"},
      {"-lib", "-def:foo.def", "-out:foo.lib", "-?"},  // asked for anywhere: nothing is made
      {"-lib", "-frob", "-help"},
  };
  for (const auto& args : asks) {
    Result r = link(dir, args);
    EXPECT_EQ(r.status, 0) << ::testing::PrintToString(args);
    EXPECT_EQ(r.out, bare.out) << ::testing::PrintToString(args);
    EXPECT_EQ(r.err, "") << ::testing::PrintToString(args);
  }
  // This is checked after all the runs, so none of them, including the one with -def: and -out:,
  // wrote foo.lib or foo.exp.
  EXPECT_EQ(blackbox::list_dir(dir.path()), std::vector<std::string>{"foo.def"});
}

// The example the usage text shows, run as written on a .def of that name,
// makes a library that llvm-readobj reads.
TEST(LinkCli, TheUsageExampleMakesALibrary) {
  if (linktest::tool_path("llvm-readobj").empty()) GTEST_SKIP() << "llvm-readobj not found along PATH";
  TempDir dir;
  // The help text is the same as the bare usage text, as the test before this one requires.
  const std::string usage = link(dir, {"-help"}).out;
  const size_t at = usage.find("\nExample: ");
  ASSERT_NE(at, std::string::npos) << usage;
  // caption is the "Example:" line itself, without its newline.
  const std::string caption = usage.substr(at + 1, usage.find('\n', at + 1) - at - 1);
  // The command is the first line after the caption that begins with two spaces and "LINK ".
  const size_t line_at = usage.find("\n  LINK ", at + 1);
  ASSERT_NE(line_at, std::string::npos) << usage;
  // Adding 3 skips the newline and the two spaces, so the line starts at "LINK".
  const std::string line = usage.substr(line_at + 3, usage.find('\n', line_at + 1) - line_at - 3);
  std::vector<std::string> words;
  // The command is split at each single space into words.
  for (size_t from = 0, to; from < line.size(); from = to + 1) {
    to = line.find(' ', from);
    if (to == std::string::npos) to = line.size();
    words.push_back(line.substr(from, to - from));
  }
  ASSERT_EQ(words[0], "LINK") << line;
  // The .def and the library the example names.
  std::string def, lib;
  for (const std::string& w : words) {
    if (w.rfind("-def:", 0) == 0) def = w.substr(5);
    if (w.rfind("-out:", 0) == 0) lib = w.substr(5);
  }
  ASSERT_FALSE(def.empty()) << line;
  ASSERT_FALSE(lib.empty()) << line;
  // The caption must mention the .def by name, so the file the text tells the user to write is the
  // one the command reads.
  EXPECT_NE(caption.find(def), std::string::npos) << caption;
  // Add@8 == Add is a decorated export with an internal name, and Version is a DATA export.
  blackbox::write_file(dir / def, "LIBRARY calc.dll\nEXPORTS\n  Add@8 == Add\n  Version DATA\n");
  // "LINK" is dropped and the rest of the words are run as the arguments.
  Result r = link(dir, std::vector<std::string>(words.begin() + 1, words.end()));
  ASSERT_EQ(r.status, 0) << line << ": " << r.err;
  // An empty standard error also means the example names a machine, since without one LINK warns.
  // Arch i386 below shows that machine is x86.
  EXPECT_EQ(r.err, "") << line;
  Result x = linktest::run_tool("llvm-readobj", {"--coff-imports", lib}, dir.path());
  ASSERT_EQ(x.status, 0) << x.err;
  // On x86, Add@8 gets a leading underscore, giving the thunk _Add@8 and the import symbol
  // __imp__Add@8. Only the __imp_ symbol is looked for with the DATA export Version.
  EXPECT_NE(x.out.find("Symbol: __imp__Add@8\n"), std::string::npos) << x.out;
  EXPECT_NE(x.out.find("Symbol: _Add@8\n"), std::string::npos) << x.out;
  EXPECT_NE(x.out.find("Symbol: __imp__Version\n"), std::string::npos) << x.out;
  EXPECT_NE(x.out.find("Arch: i386"), std::string::npos) << x.out;
}

struct BadDefRun {
  const char* what;
  std::string text;
  // expected_start must be where standard error begins, in the form "file(line): error: ...".
  const char* expected_start;  // the start of the message on standard error
};

TEST(LinkCli, BadDefFilesNameFileAndLineAndWriteNothing) {
  // The line numbers come from the .def's lines, with CRLF counted as one line ending: the CRLF
  // file with no EXPORTS fails on its second, last line. An ordinal of 70000 is above 65535, the
  // largest 16-bit value. A duplicate is reported at the line that completes the pair, with the
  // earlier line in parentheses.
  const BadDefRun cases[] = {
      {"unknown keyword", "LIBRARY bad.dll\nFROB x\nEXPORTS\n  f\n",
       "bad.def(2): error: unknown keyword 'FROB'"},
      {"missing EXPORTS", "LIBRARY bad.dll\r\n\r\n", "bad.def(2): error: no EXPORTS"},
      {"bad ordinal", "LIBRARY bad.dll\nEXPORTS\n  f @70000\n", "bad.def(3): error: bad ordinal '@70000'"},
      {"empty file", "", "bad.def(1): error: the file is empty"},
      {"a name that does not fit", "LIBRARY " + std::string(256, 'a') + "\nEXPORTS\n  f\n",
       "bad.def(1): error: the DLL name is 256 characters long and does not fit"},
      // On x86 both names would be the symbol _f@4: a caller could get either.
      {"two exports, one symbol", "LIBRARY bad.dll\nEXPORTS\n  f@4\n  _f@4\n",
       "bad.def(4): error: '_f@4' and 'f@4' (line 3) would both be the symbol '_f@4'"},
      {"the decorated name first", "LIBRARY bad.dll\nEXPORTS\n  _f@4\n  f@4\n",
       "bad.def(4): error: 'f@4' and '_f@4' (line 3) would both be the symbol '_f@4'"},
      // g's pair begins first, but f's is complete first.
      {"two pairs", "LIBRARY bad.dll\nEXPORTS\n  g@4\n  f@4\n  _f@4\n  _g@4\n",
       "bad.def(5): error: '_f@4' and 'f@4' (line 4) would both be the symbol '_f@4'"},
  };
  for (const BadDefRun& c : cases) {
    TempDir dir;
    blackbox::write_file(dir / "bad.def", c.text);
    Result r = link(dir, {"-lib", "-nologo", "-machine:ix86", "-out:bad.lib", "-def:bad.def"});
    EXPECT_NE(r.status, 0) << c.what;
    // A failed run prints nothing on standard output, not even the "Creating library" line.
    EXPECT_EQ(r.out, "") << c.what;
    // A start position of 0 makes rfind a starts-with test.
    EXPECT_EQ(r.err.rfind(c.expected_start, 0), 0u) << c.what << ": " << r.err;
    EXPECT_EQ(linktest::lines(r.err).size(), 1u) << c.what << ": " << r.err;
    // Only bad.def remains, so neither bad.lib nor bad.exp was written.
    EXPECT_EQ(blackbox::list_dir(dir.path()), std::vector<std::string>{"bad.def"}) << c.what;
  }
}

// The export file cannot be placed, yet foo.lib must keep "old library". So the library may not be
// replaced while the export file still fails, and the listing must show no temporary file.
TEST(LinkCli, AFailedWriteLeavesNoTemporaryFileAndKeepsTheOldLibrary) {
  TempDir dir;
  blackbox::write_file(dir / "foo.def", kVortaneDef);
  blackbox::write_file(dir / "foo.lib", "old library");
  // foo.exp is a directory that is not empty: the export file cannot take its place.
  blackbox::make_dir(dir / "foo.exp");
  blackbox::write_file(dir / "foo.exp/keep", "x");
  Result r = link(dir, {"-lib", "-nologo", "-machine:ix86", "-out:foo.lib", "-def:foo.def"});
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("foo.exp"), std::string::npos) << r.err;
  EXPECT_EQ(blackbox::list_dir(dir.path()), (std::vector<std::string>{"foo.def", "foo.exp", "foo.lib"}));
  EXPECT_EQ(blackbox::read_file(dir / "foo.lib"), "old library");
  // The blocking directory and its contents are also left exactly as they were.
  EXPECT_EQ(blackbox::list_dir(dir / "foo.exp"), std::vector<std::string>{"keep"});

  // A directory that does not exist: nothing can be written at all.
  Result r2 = link(dir, {"-lib", "-nologo", "-machine:ix86", "-out:absent/foo.lib", "-def:foo.def"});
  EXPECT_NE(r2.status, 0);
  // The message must name the path that failed.
  EXPECT_NE(r2.err.find("absent/foo"), std::string::npos) << r2.err;
  // The listing is unchanged, so LINK neither created absent nor left a temporary file in the
  // current directory.
  EXPECT_EQ(blackbox::list_dir(dir.path()), (std::vector<std::string>{"foo.def", "foo.exp", "foo.lib"}));
}

}  // namespace
