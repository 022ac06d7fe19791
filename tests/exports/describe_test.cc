// -d seen from outside: the .def entries that say what each export is (DATA
// from section flags on every machine; x86 stdcall sizes from the code, its
// jump tables, import thunks and forwarders), the trace lines that say why
// an entry stays plain, the summary after the .def that counts the entries
// and names the DLLs that could not be used, and the targets' files left as
// they were.
#include <fcntl.h>
#include <sys/stat.h>

#include <iostream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "blackbox.h"
#include "harness.h"
#include "pe_writer.h"

using pe_fixture::Bytes;
using pe_fixture::ExportTable;
using pe_fixture::Image;

namespace {

constexpr uint32_t kCode = 0x60000020;  // code, executable, readable
constexpr uint32_t kImageBase = 0x10000000;

void put(Bytes& b, size_t at, const Bytes& bytes) {
  if (b.size() < at + bytes.size()) b.resize(at + bytes.size(), 0xcc);
  std::copy(bytes.begin(), bytes.end(), b.begin() + static_cast<long>(at));
}

Bytes le32(uint32_t v) {
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 24)};
}

std::string text(const Bytes& b) { return std::string(b.begin(), b.end()); }

std::string def_of(const std::vector<std::string>& entries, const std::string& library) {
  std::string def = "\r\nLIBRARY \"" + library + "\"\r\n\r\nEXPORTS\r\n";
  for (const std::string& e : entries) def += "    " + e + "\r\n";
  return def + "\r\n";
}

// b.dll: what a.dll's forwarders and its import thunk lead to. G pops 8
// bytes (or `g_pops`), its ordinal 2 pops 12, V is a variable.
Bytes target_dll(uint8_t g_pops = 8) {
  Bytes code(0x20, 0xcc);
  put(code, 0x00, {0xc2, g_pops, 0x00});
  put(code, 0x10, {0xc2, 0x0c, 0x00});
  ExportTable t;
  t.dll_name = "b.dll";
  t.add("G", 0x1000).add("Second", 0x1010).add("V", 0x3000);
  Image image;
  image.add_section(".text", 0x1000, code).characteristics = kCode;
  image.add_section(".data", 0x3000, Bytes(0x10, 0));
  image.add_exports(t, ".edata", 0x2000);
  return image.build();
}

// a.dll, x86: one function per way its returns can be found, names that
// must keep their own form, a variable, forwarders and an import thunk.
Bytes described_dll() {
  Bytes code(0x100, 0xcc);
  put(code, 0x00, {0xc2, 0x08, 0x00});                                // ret 8
  put(code, 0x10, {0xc3});                                            // ret
  put(code, 0x20, {0x85, 0xc9, 0x74, 0x03, 0xc2, 0x04, 0x00, 0xc2, 0x04, 0x00});  // both ret 4
  put(code, 0x30, {0x85, 0xc9, 0x74, 0x03, 0xc2, 0x04, 0x00, 0xc2, 0x08, 0x00});  // ret 4, ret 8
  put(code, 0x40, {0xeb, 0xfe});                                      // never returns
  put(code, 0x50, {0xff, 0xe0});                                      // jmp eax
  put(code, 0x60, {0xe9, 0x9b, 0xff, 0xff, 0xff});                    // tail jump to 0x00
  // A call to 0x40, which never returns, then bytes that are not its
  // epilogue (they would pop 12): only the other path's ret 8 counts.
  put(code, 0x70, {0x85, 0xc9, 0x74, 0x0a, 0xe8, 0xc7, 0xff, 0xff, 0xff, 0x8b, 0xc0, 0xc2, 0x0c,
                   0x00, 0xc2, 0x08, 0x00});
  // A switch over two cases (cmp ecx, 1) through a table at 0x3000 whose
  // third entry belongs to something else; the default never returns.
  put(code, 0x90, {0x83, 0xf9, 0x01, 0x77, 0x07, 0xff, 0x24, 0x8d});
  put(code, 0x98, le32(kImageBase + 0x3000));
  put(code, 0x9c, {0xeb, 0xfe, 0xc2, 0x04, 0x00, 0xc2, 0x04, 0x00, 0xc2, 0x08, 0x00});
  // The import thunks: jmp [b.dll!G's address table slot], and jmp [the
  // delay-load slot of b.dll!Second].
  put(code, 0xc0, {0xff, 0x25});
  put(code, 0xc2, le32(kImageBase + 0x4060));
  put(code, 0xd0, {0xff, 0x25});
  put(code, 0xd2, le32(kImageBase + 0x40e0));

  Bytes rdata(0x20, 0);
  put(rdata, 0x00, le32(kImageBase + 0x109e));
  put(rdata, 0x04, le32(kImageBase + 0x10a1));
  put(rdata, 0x08, le32(kImageBase + 0x10a4));

  // The import directory: b.dll, G by name. The delay-load import
  // directory: b.dll, Second by name.
  Bytes idata(0x110, 0);
  put(idata, 0x00, le32(0x4040));  // OriginalFirstThunk
  put(idata, 0x0c, le32(0x4080));  // Name
  put(idata, 0x10, le32(0x4060));  // FirstThunk
  put(idata, 0x40, le32(0x4090));
  put(idata, 0x60, le32(0x4090));
  put(idata, 0x80, {'b', '.', 'd', 'l', 'l', 0});
  put(idata, 0x92, {'G', 0});
  put(idata, 0xa0, le32(1));       // Attributes: RVAs
  put(idata, 0xa4, le32(0x4080));  // DllNameRVA
  put(idata, 0xac, le32(0x40e0));  // ImportAddressTableRVA
  put(idata, 0xb0, le32(0x40f0));  // ImportNameTableRVA
  put(idata, 0xe0, le32(kImageBase + 0x10f0));  // before the first call: the loader's stub
  put(idata, 0xf0, le32(0x4100));
  put(idata, 0x102, {'S', 'e', 'c', 'o', 'n', 'd', 0});

  ExportTable t;
  t.dll_name = "a.dll";
  t.add("ret8", 0x1000).add("plain_ret", 0x1010).add("branches", 0x1020).add("mixed", 0x1030);
  t.add("loops", 0x1040).add("jumps_through_eax", 0x1050).add("tail", 0x1060);
  t.add("after_noreturn", 0x1070).add("switch", 0x1090).add("thunk", 0x10c0);
  t.add("delayed_thunk", 0x10d0);
  t.add("g@4", 0x1000).add("?h@@YGXH@Z", 0x1000).add("_Z3fooi", 0x1000);
  t.add("_under", 0x1020).add("k", 0x1020).add("k@4", 0x1000);
  t.add("variable", 0x3010).add("?cpp_variable@@3HA", 0x3014).add("nowhere", 0x9000);
  t.add_forwarder("F", "b.G").add_forwarder("H", "b.#2").add_forwarder("D", "b.V");
  t.add_forwarder("M", "missing.X").add_forwarder("C1", "a.C2").add_forwarder("C2", "a.C1");
  Image image;
  image.add_section(".text", 0x1000, code).characteristics = kCode;
  image.add_section(".rdata", 0x3000, rdata);
  image.add_section(".idata", 0x4000, idata);
  image.add_exports(t, ".edata", 0x2000);
  Bytes file = image.build();
  // Data directory entry 1, the import directory (PE32: optional header + 104).
  pe_fixture::patch_u32(file, image.nt_header() + 24 + 104, 0x4000);
  pe_fixture::patch_u32(file, image.nt_header() + 24 + 108, 0x28);
  // Entry 13, the delay-load import directory.
  pe_fixture::patch_u32(file, image.nt_header() + 24 + 200, 0x40a0);
  pe_fixture::patch_u32(file, image.nt_header() + 24 + 204, 0x40);
  return file;
}

const std::vector<std::string> kDescribed = {
    "ret8@8 == ret8",
    "plain_ret",
    "plain_ret@0 == plain_ret",
    "branches@4 == branches",
    "mixed",
    "loops",
    "jumps_through_eax",
    "tail@8 == tail",
    "after_noreturn@8 == after_noreturn",
    "switch@4 == switch",
    "thunk@8 == thunk",
    "delayed_thunk@12 == delayed_thunk",
    "g@4",
    "?h@@YGXH@Z",
    "_Z3fooi",
    "__under@4 == _under",
    "k",
    "k@4",
    "variable DATA",
    "?cpp_variable@@3HA DATA",
    "nowhere",
    "F@8 == F",
    "H@12 == H",
    "D DATA",
    "M",
    "C1",
    "C2",
};

TEST(Describe, X86EntriesAndWhyTheOthersStayPlain) {
  Bytes b = target_dll();
  harness::Outcome o = harness::run(described_dll(), {"-d", "-x"}, "a.dll", {"b.dll=" + text(b)});
  ASSERT_EQ(o.status, 0) << o.out;
  EXPECT_EQ(o.def, def_of(kDescribed, "a.dll"));
  for (const char* line : {
           "Plain entry for mixed: returns pop 4 and 8 bytes\n",
           "Plain entry for loops: no return found\n",
           "Plain entry for jumps_through_eax: indirect jump at 00001050\n",
           "Plain entry for k: _k@4 is already the symbol of another export\n",
           "Plain entry for nowhere: address 00009000 in no section\n",
           "Plain entry for M: forwarder missing.X: missing.dll not found\n",
       }) {
    EXPECT_NE(o.out.find(line), std::string::npos) << line << "in:\n" << o.out;
  }
  EXPECT_NE(o.out.find("Plain entry for C1: forwarder cycle at a."), std::string::npos) << o.out;
  // Names that carry their own form and the variables get no trace.
  for (const char* name : {"g@4", "?h@@YGXH@Z", "_Z3fooi", "variable", "ret8"})
    EXPECT_EQ(o.out.find(std::string("Plain entry for ") + name + ":"), std::string::npos) << name;
  // The target was only read: no .def of its own, its bytes as they were.
  EXPECT_EQ(o.files, (std::vector<std::string>{"a.def", "b.dll"}));
  EXPECT_TRUE(o.linker_ran);
}

TEST(Describe, WithoutTheSwitchEveryEntryIsTheNameAlone) {
  Bytes b = target_dll();
  harness::Outcome o = harness::run(described_dll(), {"-x"}, "a.dll", {"b.dll=" + text(b)});
  ASSERT_EQ(o.status, 0) << o.out;
  std::vector<std::string> names;
  for (const std::string& e : kDescribed) {
    std::string name = e.substr(0, e.find(' '));
    if (e.find(" == ") != std::string::npos) name = e.substr(e.rfind(' ') + 1);
    if (e.find("@0 == ") == std::string::npos) names.push_back(name);
  }
  EXPECT_EQ(o.def, def_of(names, "a.dll"));
  EXPECT_EQ(o.out.find("Plain entry"), std::string::npos);
}

// Whether a callee returns is known best from nearest the export: a helper
// first met three calls down (where its own callees are not looked into)
// and later called by an export directly is walked again.
TEST(Describe, CalleesMetDeeperDownAreWalkedAgainNearer) {
  Bytes code(0x70, 0xcc);
  put(code, 0x00, {0xeb, 0xfe});                                      // never returns
  put(code, 0x10, {0xe8, 0xeb, 0xff, 0xff, 0xff, 0x8b, 0xc0, 0xc3});  // calls 0x00: never returns
  put(code, 0x20, {0xe8, 0xeb, 0xff, 0xff, 0xff, 0xc3});              // calls 0x10
  put(code, 0x30, {0xe8, 0xeb, 0xff, 0xff, 0xff, 0xc3});              // calls 0x20
  put(code, 0x40, {0xe8, 0xeb, 0xff, 0xff, 0xff, 0xc2, 0x04, 0x00});  // calls 0x30, pops 4
  // Calls 0x10 on one path (then bytes that would pop 12), pops 4 on the other.
  put(code, 0x50, {0x85, 0xc9, 0x74, 0x0a, 0xe8, 0xb7, 0xff, 0xff, 0xff, 0x8b, 0xc0, 0xc2, 0x0c,
                   0x00, 0xc2, 0x04, 0x00});
  ExportTable t;
  t.dll_name = "deep.dll";
  t.add("far_caller", 0x1040).add("near_caller", 0x1050);
  Image image;
  image.add_section(".text", 0x1000, code).characteristics = kCode;
  image.add_exports(t, ".edata", 0x2000);
  harness::Outcome o = harness::run(image.build(), {"-d", "-x"}, "deep.dll");
  ASSERT_EQ(o.status, 0) << o.out;
  EXPECT_EQ(o.def, def_of({"far_caller@4 == far_caller", "near_caller@4 == near_caller"}, "deep.dll"))
      << o.out;
}

// Every machine: an export in a section that is neither executable nor
// code is DATA, whatever its name; code is left as it is on x64.
TEST(Describe, DataMarksOnX64) {
  ExportTable t;
  t.dll_name = "d.dll";
  t.add("function", 0x1000).add("counter", 0x3000).add("?table@@3PAHA", 0x3008).add("lost", 0x9000);
  Image image;
  image.pe32_plus = true;
  image.add_section(".text", 0x1000, Bytes(0x10, 0xc3)).characteristics = kCode;
  image.add_section(".data", 0x3000, Bytes(0x10, 0)).characteristics = 0xc0000040;
  image.add_exports(t, ".edata", 0x2000);
  harness::Outcome o = harness::run(image.build(), {"-d", "-x"}, "d.dll");
  ASSERT_EQ(o.status, 0) << o.out;
  EXPECT_EQ(o.def, def_of({"function", "counter DATA", "?table@@3PAHA DATA", "lost"}, "d.dll"));
  // A section that only says IMAGE_SCN_CNT_CODE, or only IMAGE_SCN_MEM_EXECUTE, holds code.
  for (uint32_t flags : {0x00000020u, 0x20000000u}) {
    image.sections[1].characteristics = flags;
    o = harness::run(image.build(), {"-d"}, "d.dll");
    EXPECT_EQ(o.def, def_of({"function", "counter", "?table@@3PAHA", "lost"}, "d.dll")) << flags;
  }
}

// The target of a forwarder is looked for beside the DLL first, then along
// the search order of a plain name (here LIB); with -k only the current
// directory is searched.
TEST(Describe, ForwarderTargetsAlongTheSearchOrder) {
  blackbox::TempDir root;
  blackbox::make_dir(root / "work");
  blackbox::make_dir(root / "libs");
  blackbox::make_dir(root / "dlls");
  blackbox::install_vortane(root / "work");
  blackbox::write_file(root / "dlls/a.dll", described_dll());
  blackbox::write_file(root / "libs/b.dll", target_dll());
  auto run = [&](const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"-p"};  // the pause only costs time here
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(root / "dlls/a.dll");
    blackbox::Result r = blackbox::run(root / "work/vortane", argv, root / "work",
                                       {{"LIB", root / "libs"}, {"PATH", "/usr/bin:/bin"}});
    EXPECT_EQ(r.status, 0) << r.out;
    return blackbox::read_file(root / "work/a.def");
  };
  std::string def = run({"-d", "-l"});
  EXPECT_NE(def.find("    F@8 == F\r\n"), std::string::npos) << def;
  EXPECT_NE(def.find("    thunk@8 == thunk\r\n"), std::string::npos) << def;
  def = run({"-d", "-l", "-k"});
  EXPECT_NE(def.find("    F\r\n"), std::string::npos) << def;
  EXPECT_NE(def.find("    thunk\r\n"), std::string::npos) << def;
  EXPECT_EQ(blackbox::read_file(root / "libs/b.dll"), text(target_dll()));
}


// What -d learnt of b.dll while describing a.dll is kept for the DLLs after
// it, until b.dll is not what it was: replaced by another file, or written
// over in place with bytes of the same length. The LINK that runs for
// a.dll makes the change, so c.dll (a.dll's twin) is described after it.
TEST(Describe, ADllReplacedBetweenTwoSpecsIsReadAgain) {
  struct Case {
    const char* name;
    const char* change;  // shell: puts b2 (G pops 12) at dlls/b.dll
  };
  const Case cases[] = {
      {"replaced", "cp \"$root/b2\" \"$root/dlls/b.new\" && mv \"$root/dlls/b.new\" \"$root/dlls/b.dll\""},
      {"written over", "cat \"$root/b2\" > \"$root/dlls/b.dll\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    blackbox::TempDir root;
    blackbox::make_dir(root / "work");
    blackbox::make_dir(root / "dlls");
    blackbox::install_vortane(root / "work", "root='" + root.path() +
                                                 "'\n[ -e \"$root/changed\" ] && exit 0\n" +
                                                 c.change + " && touch \"$root/changed\"\n");
    blackbox::write_file(root / "dlls/a.dll", described_dll());
    blackbox::write_file(root / "dlls/c.dll", described_dll());
    blackbox::write_file(root / "dlls/b.dll", target_dll(8));
    blackbox::write_file(root / "b2", target_dll(12));
    // An old time on the first b.dll: a write over it must not fall in the
    // same tick of the file system's clock.
    struct timespec old_times[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (root / "dlls/b.dll").c_str(), old_times, 0), 0);
    blackbox::Result r = blackbox::run(root / "work/vortane",
                                       {"-d", "-p", root / "dlls/a.dll", root / "dlls/c.dll"},
                                       root / "work", {{"PATH", "/usr/bin:/bin"}});
    ASSERT_EQ(r.status, 0) << r.out;
    ASSERT_TRUE(blackbox::file_exists(root / "changed")) << r.out;
    std::string a = blackbox::read_file(root / "work/a.def");
    std::string b = blackbox::read_file(root / "work/c.def");
    EXPECT_NE(a.find("    F@8 == F\r\n"), std::string::npos) << a;
    EXPECT_NE(a.find("    thunk@8 == thunk\r\n"), std::string::npos) << a;
    EXPECT_NE(b.find("    F@12 == F\r\n"), std::string::npos) << b;
    EXPECT_NE(b.find("    thunk@12 == thunk\r\n"), std::string::npos) << b;
  }
}

// The summary after the .def: the counts of DATA, stdcall and plain entries,
// and a line for each DLL that left entries plain because it could not be
// used. a.dll's forwarders F, H, D and its two import thunks lead to b.dll;
// M's forwarder to missing.dll.
TEST(Describe, TheSummaryNamesTheDllsThatLeftEntriesPlain) {
  const std::string missing =
      "   missing.dll not found beside a.dll or on the search path: 1 entry left plain\n";
  Bytes b = target_dll();
  harness::Outcome with_b =
      harness::run(described_dll(), {"-d", "-p"}, "a.dll", {"b.dll=" + text(b)});
  ASSERT_EQ(with_b.status, 0) << with_b.out;
  ASSERT_EQ(with_b.def, def_of(kDescribed, "a.dll"));
  EXPECT_NE(with_b.out.find("   Original DLL Name:  a.dll\n\n"
                            "   Described:      3 DATA, 11 with a stdcall size, 12 plain\n" +
                            missing + "\n"),
            std::string::npos)
      << with_b.out;

  // Without b.dll the five entries that lead there stay plain (D was DATA).
  harness::Outcome alone = harness::run(described_dll(), {"-d", "-p"}, "a.dll");
  ASSERT_EQ(alone.status, 0) << alone.out;
  EXPECT_NE(alone.out.find("   Described:      2 DATA, 7 with a stdcall size, 17 plain\n"
                           "   b.dll not found beside a.dll or on the search path: 5 entries left plain\n" +
                           missing + "\n"),
            std::string::npos)
      << alone.out;

  // With -k only the current directory was searched, and the line says so.
  harness::Outcome local = harness::run(described_dll(), {"-d", "-p", "-k"}, "a.dll");
  EXPECT_NE(local.out.find("   b.dll not found beside a.dll or in the current directory: 5 entries "
                           "left plain\n"),
            std::string::npos)
      << local.out;

  // Logging off (-l toggles it) or no -d: no summary, and the same .def.
  harness::Outcome quiet = harness::run(described_dll(), {"-d", "-p", "-l"}, "a.dll");
  EXPECT_EQ(quiet.def, alone.def);
  EXPECT_EQ(quiet.out.find("Described:"), std::string::npos) << quiet.out;
  harness::Outcome plain = harness::run(described_dll(), {"-p"}, "a.dll");
  EXPECT_EQ(plain.out.find("Described:"), std::string::npos) << plain.out;
  EXPECT_EQ(plain.out.find("left plain"), std::string::npos) << plain.out;

  // A b.dll that is there but cannot be used is named with where it lies
  // and why; one whose exports all forward to c.dll, which is missing,
  // leaves the entries plain because of c.dll.
  ExportTable x64_exports;
  x64_exports.dll_name = "b.dll";
  x64_exports.add("G", 0x1000);
  Image no_exports;
  no_exports.add_section(".text", 0x1000, Bytes(0x10, 0xc3)).characteristics = kCode;
  ExportTable forwarded;
  forwarded.dll_name = "b.dll";
  forwarded.add_forwarder("G", "c.G").add_forwarder("Second", "c.Second").add_forwarder("V", "c.V");
  struct Case {
    std::string existing;  // as harness::run takes it
    std::string line;      // the DLL's line, after "   "; the directory stands for "@/"
  } cases[] = {
      {"b.dll=MZ but nothing more", "b.dll at @/b.dll is no PE image"},
      {"b.dll=" + text(pe_fixture::simple_dll(x64_exports, true).build()),
       "b.dll at @/b.dll is for another machine"},
      {"b.dll=" + text(no_exports.build()), "b.dll at @/b.dll has no usable export table"},
      {"b.dll/", "b.dll at @/b.dll cannot be read"},  // a directory at the name
      {"b.dll=" + text(pe_fixture::simple_dll(forwarded).build()),
       "c.dll not found beside a.dll or on the search path"},
  };
  for (const Case& c : cases) {
    harness::Outcome o = harness::run(described_dll(), {"-d", "-p"}, "a.dll", {c.existing});
    ASSERT_EQ(o.status, 0) << o.out;
    EXPECT_EQ(o.def, alone.def) << c.line;
    std::string line = c.line;
    if (size_t at = line.find("@/"); at != std::string::npos)
      line.replace(at, 1, o.path.substr(0, o.path.rfind('/')));
    EXPECT_NE(o.out.find("   Described:      2 DATA, 7 with a stdcall size, 17 plain\n   " + line +
                         ": 5 entries left plain\n" + missing + "\n"),
              std::string::npos)
        << c.line << " in:\n" << o.out;
  }
}

// The summary's numbers, and where a DLL line stands: "N entries left plain".
struct Summary {
  bool found = false;
  long data = 0, stdcall = 0, plain = 0;
  std::string plain_text;  // as printed
};

long number(const std::string& grouped) {
  EXPECT_TRUE(std::regex_match(grouped, std::regex("[0-9]{1,3}(,[0-9]{3})*"))) << grouped;
  std::string digits;
  for (char c : grouped)
    if (c != ',') digits += c;
  return std::stol(digits);
}

Summary summary_of(const std::string& out) {
  Summary s;
  std::smatch m;
  if (std::regex_search(out, m, std::regex("\n   Described:      ([0-9,]+) DATA, ([0-9,]+) with a "
                                           "stdcall size, ([0-9,]+) plain\n"))) {
    s.found = true;
    s.data = number(m[1]);
    s.stdcall = number(m[2]);
    s.plain = number(m[3]);
    s.plain_text = m[3];
  }
  return s;
}

// -1 when no line names `dll`.
long left_plain_by(const std::string& out, const std::string& dll) {
  std::smatch m;
  if (!std::regex_search(out, m, std::regex("\n   " + dll + " not found beside kernel32\\.dll or on "
                                            "the search path: ([0-9,]+) entries left plain\n")))
    return -1;
  return number(m[1]);
}

// The trace lines whose reason ends in "<dll> not found".
long traced_as_not_found(const std::string& out, const std::string& dll) {
  long n = 0;
  const std::string tail = ": " + dll + " not found\n";
  for (size_t at = 0; (at = out.find(tail, at)) != std::string::npos; at += tail.size()) {
    size_t line = out.rfind('\n', at);
    if (out.compare(line + 1, 16, "Plain entry for ") == 0) ++n;
  }
  return n;
}

// Wine's i386 kernel32.dll forwards to and imports from kernelbase.dll and
// ntdll.dll. Copied alone into a folder, a thousand of its entries stay
// plain and the summary says which DLL is to blame for how many; with the
// two beside it, those lines go and the entries get their sizes.
TEST(Describe, TheSummaryOfWinesKernel32AloneAndWithKernelbase) {
  const std::string wine = "/usr/lib/i386-linux-gnu/wine/i386-windows/";
  for (const char* dll : {"kernel32.dll", "kernelbase.dll", "ntdll.dll"}) {
    if (!blackbox::file_exists(wine + dll))
      GTEST_SKIP() << wine << dll << " is absent (Debian package wine32)";
  }
  blackbox::TempDir dir;
  // A linker that speaks: the summary stands before what it says.
  blackbox::install_vortane(dir.path(), "echo the linker speaks\nexit 0\n");
  blackbox::copy_file(wine + "kernel32.dll", dir / "kernel32.dll");
  // Nothing along the search order holds Wine's DLLs.
  const std::map<std::string, std::string> env = {{"PATH", "/usr/bin:/bin"}, {"LIB", ""}};
  auto run = [&] {
    blackbox::Result r =
        blackbox::run(dir / "vortane", {"-d", "-x", "-p", "kernel32.dll"}, dir.path(), env);
    EXPECT_EQ(r.status, 0) << r.out;
    return r.out;
  };

  const std::string alone_out = run();
  const std::string alone_def = blackbox::read_file(dir / "kernel32.def");
  Summary alone = summary_of(alone_out);
  ASSERT_TRUE(alone.found) << alone_out;
  long kernelbase = left_plain_by(alone_out, "kernelbase\\.dll");
  long ntdll = left_plain_by(alone_out, "NTDLL\\.dll");
  std::cout << "kernel32 alone: " << alone.data << " DATA, " << alone.stdcall << " stdcall, "
            << alone.plain << " plain; kernelbase.dll " << kernelbase << ", NTDLL.dll " << ntdll
            << "\n";
  ASSERT_GT(kernelbase, 0) << alone_out;
  // Each count is the entries whose -x line blames that DLL.
  EXPECT_EQ(kernelbase, traced_as_not_found(alone_out, "kernelbase.dll"));
  EXPECT_EQ(ntdll, traced_as_not_found(alone_out, "NTDLL.dll"));
  EXPECT_LE(kernelbase + ntdll, alone.plain);
  if (alone.plain >= 1000) {
    EXPECT_NE(alone.plain_text.find(','), std::string::npos) << alone.plain_text;
  }
  size_t summary_at = alone_out.find("\n   Described:");
  EXPECT_LT(summary_at, alone_out.find("the linker speaks")) << alone_out;
  EXPECT_LT(alone_out.rfind("Plain entry for "), summary_at) << alone_out;

  // With kernelbase.dll beside it, what kernelbase's own code and
  // forwarders lead to in ntdll.dll is blamed on ntdll.
  blackbox::copy_file(wine + "kernelbase.dll", dir / "kernelbase.dll");
  const std::string half_out = run();
  EXPECT_EQ(left_plain_by(half_out, "kernelbase\\.dll"), -1) << half_out;
  long ntdll_further = left_plain_by(half_out, "NTDLL\\.dll");
  EXPECT_GT(ntdll_further, ntdll) << half_out;
  EXPECT_EQ(ntdll_further, traced_as_not_found(half_out, "NTDLL.dll"));

  blackbox::copy_file(wine + "ntdll.dll", dir / "ntdll.dll");
  const std::string with_out = run();
  Summary with = summary_of(with_out);
  ASSERT_TRUE(with.found) << with_out;
  std::cout << "with kernelbase.dll and ntdll.dll: " << with.data << " DATA, " << with.stdcall
            << " stdcall, " << with.plain << " plain\n";
  EXPECT_EQ(left_plain_by(with_out, "kernelbase\\.dll"), -1) << with_out;
  EXPECT_EQ(left_plain_by(with_out, "NTDLL\\.dll"), -1) << with_out;
  EXPECT_EQ(with_out.find("kernelbase.dll not found"), std::string::npos);
  // The same names, counted once each; what the two DLLs kept plain (a few
  // of them stay plain for reasons found in their code) now has a size.
  EXPECT_EQ(with.data + with.stdcall + with.plain, alone.data + alone.stdcall + alone.plain);
  EXPECT_EQ(with.data, alone.data);
  EXPECT_LE(with.plain, alone.plain - kernelbase);
  EXPECT_NE(blackbox::read_file(dir / "kernel32.def"), alone_def);
}
}  // namespace

// With -e -j the JSON listing says of each export what the .def of the same
// run says: "data": true for a DATA entry, "stdcall_bytes": N for an
// `name@N == name` entry, 0 for a name offered both ways, nothing else.
TEST(Describe, TheJsonListingSaysWhatTheDefSays) {
  Bytes b = target_dll();
  harness::Outcome o = harness::run(described_dll(), {"-d", "-e", "-j", "-m"}, "a.dll", {"b.dll=" + text(b)});
  ASSERT_EQ(o.status, 0) << o.out;
  ASSERT_EQ(o.def, def_of(kDescribed, "a.dll"));
  // Standard output is the JSON line alone.
  ASSERT_EQ(o.out.rfind("{\"file\": ", 0), 0u) << o.out;
  ASSERT_EQ(o.out.find('\n'), o.out.size() - 1) << o.out;
  const std::string json = o.out.substr(0, o.out.size() - 1);

  // What the JSON says of an export, its "name" field up to its closing '}'.
  auto fields_of = [&json](const std::string& name) {
    size_t at = json.find("\"name\": \"" + name + "\"");
    return at == std::string::npos ? std::string("missing") : json.substr(at, json.find('}', at) - at);
  };
  std::vector<std::string> names;
  for (const std::string& e : kDescribed) {
    std::string name = e.find(" == ") != std::string::npos ? e.substr(e.rfind(' ') + 1) : e.substr(0, e.find(' '));
    if (e.find("@0 == ") == std::string::npos) names.push_back(name);
  }
  for (const std::string& name : names) {
    std::string want;
    for (const std::string& e : kDescribed) {
      if (e == name + " DATA") want = ", \"data\": true";
      const std::string tail = " == " + name;
      if (e.size() > tail.size() && e.compare(e.size() - tail.size(), std::string::npos, tail) == 0) {
        std::string symbol = e.substr(0, e.find(' '));
        want = ", \"stdcall_bytes\": " + symbol.substr(symbol.rfind('@') + 1);
      }
    }
    std::string got = fields_of(name);
    if (want.empty()) {
      EXPECT_EQ(got.find("\"data\""), std::string::npos) << name << ": " << got;
      EXPECT_EQ(got.find("stdcall_bytes"), std::string::npos) << name << ": " << got;
    } else {
      EXPECT_NE(got.find(want), std::string::npos) << name << ": " << got << " lacks " << want;
    }
  }
  // The counts of the summary agree with the exports' own marks.
  auto count = [&json](const std::string& what) {
    size_t n = 0;
    for (size_t at = json.find(what); at != std::string::npos; at = json.find(what, at + 1)) ++n;
    return n;
  };
  const size_t data = count(", \"data\": true"), sized = count(", \"stdcall_bytes\": ");
  const size_t exports = count("{\"ordinal\": ");
  EXPECT_NE(json.find(", \"describe\": {\"data\": " + std::to_string(data) +
                      ", \"stdcall\": " + std::to_string(sized) +
                      ", \"plain\": " + std::to_string(exports - data - sized) + ", \"unusable\": ["),
            std::string::npos)
      << json;
  // Without -d the JSON says nothing of the kind.
  harness::Outcome plain = harness::run(described_dll(), {"-e", "-j"}, "a.dll", {"b.dll=" + text(b)});
  EXPECT_EQ(plain.out.find("stdcall_bytes"), std::string::npos);
  EXPECT_EQ(plain.out.find("\"data\""), std::string::npos);
  EXPECT_EQ(plain.out.find("\"describe\""), std::string::npos);
}
