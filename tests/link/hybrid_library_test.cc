// Hybrid import libraries for ARM64X DLLs (-machine:arm64x or arm64ec with
// -defArm64Native:): member for member what llvm-lib-19 writes from the same
// two .def files, read back by llvm-nm-19 with both symbol maps, and linked
// by lld-link-19 into a native ARM64 caller.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "blackbox.h"
#include "hybrid_library.h"
#include "link_test_util.h"

namespace {

using blackbox::TempDir;

// The reference librarian; each test that needs it, directly or through make_both, skips when it
// is not found.
const char kLlvmLib[] = "llvm-lib-19";

// One hybrid case: `what` labels the trace, `ec` feeds -def:, and `native` feeds -defArm64Native:,
// which make_both leaves off both command lines when `native` is empty.
struct DefPair {
  const char* what;
  std::string ec, native;  // .def texts; an empty native: no -defArm64Native:
};

// Lines end in CRLF, and `entries` must come indented and CRLF-terminated already; an empty
// `entries` gives an EXPORTS section with nothing in it, as the "empty.dll" case needs.
std::string def(const std::string& dll, const std::string& entries) {
  return "LIBRARY \"" + dll + "\"\r\nEXPORTS\r\n" + entries;
}

// The cases are built once, on the first call, and shared by reference. Tests below take
// pairs()[0] as the hybrid.dll case, so it must stay first.
const std::vector<DefPair>& pairs() {
  static const std::vector<DefPair> all = {
      {"C, C++, a forwarder's name, DATA, in each view",
       def("hybrid.dll", "    ?cpp@@YAHXZ\r\n    Both\r\n    EFwd\r\n    EcOnly\r\n    Var DATA\r\n"),
       def("hybrid.dll", "    ?cpp@@YAHXZ\r\n    Both\r\n    NFwd\r\n    NativeOnly\r\n    Var DATA\r\n")},
      {"ordinals and NONAME",
       def("ord.dll", "    f @5\r\n    g @7 NONAME\r\n    h\r\n"),
       def("ord.dll", "    f @2\r\n    k @3 NONAME\r\n")},
      {"names already mangled for EC, C++ members and templates",
       def("m.dll", "    #cfunc\r\n    ?f@ns@@YAXXZ\r\n    ?m@C@@QEAAXXZ\r\n    ??0C@@QEAA@XZ\r\n"
                    "    ??$tmpl@H@@YAXXZ\r\n    ?g@@$$hYAXXZ\r\n"),
       def("m.dll", "    cfunc\r\n")},
      {"a DLL name too long for a member header", def("a_rather_long_name.dll", "    f\r\n    d DATA\r\n"),
       def("a_rather_long_name.dll", "    f\r\n")},
      {"EC members only", def("ec.dll", "    f\r\n    d DATA\r\n"), ""},
      {"names given as symbol == export, code and DATA",
       def("eq.dll", "    _v == v DATA\r\n    _g == g\r\n"), def("eq.dll", "    n\r\n")},
      {"an EC view without exports", def("empty.dll", ""), def("empty.dll", "    f\r\n")},
  };
  return all;
}

// LINK's and llvm-lib's libraries for `p`, in `dir`: ours.lib and ref.lib.
bool make_both(const TempDir& dir, const DefPair& p, const std::string& machine) {
  // Both tools run in the same directory on the same .def files, so any difference comes from the
  // librarians alone.
  blackbox::write_file(dir / "ec.def", p.ec);
  std::vector<std::string> ours = {"-lib", "-nologo", "-machine:" + machine, "-out:ours.lib", "-def:ec.def"};
  std::vector<std::string> ref = {"-machine:" + machine, "-out:ref.lib", "-def:ec.def"};
  if (!p.native.empty()) {
    blackbox::write_file(dir / "native.def", p.native);
    ours.push_back("-defArm64Native:native.def");
    ref.push_back("-defArm64Native:native.def");
  }
  // EXPECT rather than ASSERT lets the second tool run and report even when the first fails; the
  // returned bool tells the caller whether to compare.
  blackbox::Result r = blackbox::run(blackbox::link_bin(), ours, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  blackbox::Result l = linktest::run_tool(kLlvmLib, ref, dir.path());
  EXPECT_EQ(l.status, 0) << l.err;
  return r.status == 0 && l.status == 0;
}

// Each case runs for both hybrid machines in a fresh directory; when either librarian fails,
// make_both has already recorded the failure and the case is skipped.
TEST(HybridLibrary, MemberForMemberAsLlvmLib) {
  if (linktest::tool_path(kLlvmLib).empty()) GTEST_SKIP() << "llvm-lib-19 not found (llvm-19)";
  for (const char* machine : {"arm64x", "arm64ec"}) {
    for (const DefPair& p : pairs()) {
      SCOPED_TRACE(std::string(p.what) + " -machine:" + machine);
      TempDir dir;
      if (!make_both(dir, p, machine)) continue;
      const std::string ours = blackbox::read_file(dir / "ours.lib");
      const std::string ref = blackbox::read_file(dir / "ref.lib");
      // Members are matched by index, so both archives must hold the same members in the same
      // order; the equal header offsets also show that every earlier member has the same size.
      std::vector<linktest::Member> a = linktest::walk(ours), b = linktest::walk(ref);
      ASSERT_EQ(a.size(), b.size());
      for (size_t i = 0; i < a.size(); ++i) {
        SCOPED_TRACE("member " + std::to_string(i) + " " + a[i].name);
        // 60 bytes is the size of an ar member header.
        std::string ha = ours.substr(a[i].header_at, 60), hb = ref.substr(b[i].header_at, 60);
        std::string da = ours.substr(a[i].data_at, a[i].size), db = ref.substr(b[i].data_at, b[i].size);
        EXPECT_EQ(a[i].header_at, b[i].header_at);
        // The two differences, both LINK's in every library it writes: the
        // import descriptor keeps the DLL name in .idata$6 padded to an even
        // length (one byte more where the name and its NUL are odd), and a
        // short import imported by name carries as its hint the name's
        // index in the DLL's sorted name table, where llvm-lib writes 0 (or
        // the ordinal, when the entry gives one).
        const size_t descriptor = ours.compare(a[2].header_at, 2, "//") == 0 ? 4 : 3;
        // The padding difference: ours is exactly one byte longer and llvm-lib's length is odd.
        // The first 48 header bytes (name, date, ids, mode) must still match; only the size field
        // may differ.
        if (i == descriptor && da.size() != db.size()) {
          EXPECT_EQ(da.size(), db.size() + 1);
          EXPECT_EQ(db.size() % 2, 1u);
          EXPECT_EQ(ha.substr(0, 48), hb.substr(0, 48));
          continue;
        }
        // A short import starts with signatures 0 and 0xFFFF and has a 20-byte header. Bits 2 to 4
        // of the word at offset 18 give the name type, and a nonzero value means the import is by
        // name. In that case the 16-bit hint at offset 16 is zeroed in both copies, so that only
        // the hint difference is ignored.
        const bool short_import = da.size() >= 20 && da.compare(0, 4, std::string("\0\0\xff\xff", 4)) == 0;
        if (short_import && (linktest::le16(da, 18) >> 2 & 7) != 0) {
          da[16] = da[17] = db[16] = db[17] = 0;
        }
        EXPECT_EQ(ha, hb);
        EXPECT_EQ(da, db);
      }
    }
  }
}

}  // namespace

namespace {

// llvm-nm prints the regular map first and then the "Archive EC map" section. `regular` is
// everything before that heading, and `ec` runs from the heading to the next blank line, or to the
// end of the output when none follows.
TEST(HybridLibrary, BothSymbolMapsAsLlvmNmReadsThem) {
  if (linktest::tool_path("llvm-nm-19").empty()) GTEST_SKIP() << "llvm-nm-19 not found (llvm-19)";
  TempDir dir;
  blackbox::write_file(dir / "ec.def", pairs()[0].ec);
  blackbox::write_file(dir / "native.def", pairs()[0].native);
  blackbox::Result r = blackbox::run(blackbox::link_bin(),
                                     {"-lib", "-nologo", "-machine:arm64x", "-out:h.lib", "-def:ec.def",
                                      "-defArm64Native:native.def"},
                                     dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  blackbox::Result nm = linktest::run_tool("llvm-nm-19", {"--print-armap", "h.lib"}, dir.path());
  ASSERT_EQ(nm.status, 0) << nm.err;
  const std::string& out = nm.out;
  const size_t ec_map = out.find("Archive EC map\n");
  ASSERT_NE(ec_map, std::string::npos) << out;
  const std::string regular = out.substr(0, ec_map), ec = out.substr(ec_map, out.find("\n\n", ec_map) - ec_map);
  // The native view in the regular map only, the EC view's in the EC map
  // only; the descriptors in both.
  for (const char* s : {"NativeOnly in hybrid.dll", "__imp_NFwd in hybrid.dll", "__IMPORT_DESCRIPTOR_hybrid in"}) {
    EXPECT_NE(regular.find(s), std::string::npos) << s;
  }
  for (const char* s : {"#EcOnly in", "__imp_aux_EcOnly in", "?cpp@@$$hYAHXZ in", "__imp_Var in",
                        "__IMPORT_DESCRIPTOR_hybrid in", "hybrid_NULL_THUNK_DATA in"}) {
    EXPECT_NE(ec.find(s), std::string::npos) << s;
  }
  // Each view's own export must not leak into the other view's map.
  EXPECT_EQ(regular.find("EcOnly"), std::string::npos);
  EXPECT_EQ(ec.find("NativeOnly"), std::string::npos);
  // Data is not mangled and gets no thunk symbols.
  EXPECT_EQ(ec.find("#Var"), std::string::npos);
  EXPECT_EQ(ec.find("__imp_aux_Var"), std::string::npos);
}

// Each name must mangle to `mangled`, and the mangled form must come back plain. A leading '#' is
// dropped, the one name that already holds "$$h" comes back as ?g@@YAXXZ, and every other name,
// the MD5 one included, comes back exactly as given.
TEST(HybridLibrary, Arm64EcNames) {
  struct Case {
    const char* name;
    const char* mangled;
  } cases[] = {
      {"func", "#func"},
      {"#func", "#func"},
      {"?f@@YAXXZ", "?f@@$$hYAXXZ"},
      {"?f@ns@@YAXXZ", "?f@ns@@$$hYAXXZ"},
      {"?m@C@@QEAAXXZ", "?m@C@@$$hQEAAXXZ"},
      {"??0C@@QEAA@XZ", "??0C@@$$hQEAA@XZ"},
      {"??$tmpl@H@@YAXXZ", "??$tmpl@H@@$$hYAXXZ"},
      {"?g@@$$hYAXXZ", "?g@@$$hYAXXZ"},
      // MD5-hashed C++ names: llvm-lib 19 aborts on them; later LLVM puts
      // "$$h@" at the end, as here.
      {"??@0123456789abcdef0123456789abcdef@", "??@0123456789abcdef0123456789abcdef@$$h@"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(librarian::arm64ec_mangled(c.name), c.mangled) << c.name;
    const std::string plain = c.name[0] == '#' ? c.name + 1
                              : std::string(c.name).find("$$h") != std::string::npos
                                  ? std::string("?g@@YAXXZ")
                                  : std::string(c.name);
    EXPECT_EQ(librarian::arm64ec_demangled(c.mangled), plain) << c.mangled;
  }
}

// The test looks for three NUL-terminated strings in a row anywhere in the library: the mangled
// name with "$$h@", the DLL name, then the name as exported. Appending '\0' as a char keeps the
// NULs in the std::string.
TEST(HybridLibrary, Md5NamedExportGetsItsMember) {
  // llvm-lib 19 aborts here; LINK writes the member.
  TempDir dir;
  const std::string md5 = "??@0123456789abcdef0123456789abcdef@";
  blackbox::write_file(dir / "ec.def", def("h.dll", "    " + md5 + "\r\n"));
  blackbox::Result r = blackbox::run(blackbox::link_bin(),
                                     {"-lib", "-nologo", "-machine:arm64x", "-out:h.lib", "-def:ec.def"},
                                     dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string lib = blackbox::read_file(dir / "h.lib");
  const std::string strings = md5 + "$$h@" + '\0' + "h.dll" + '\0' + md5 + '\0';
  EXPECT_NE(lib.find(strings), std::string::npos);
}

TEST(HybridLibrary, CommandLineFaults) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"-machine:arm64", "-defArm64Native:native.def"}, "-defArm64Native: needs -machine:arm64x or -machine:arm64ec"},
      {{"-defArm64Native:native.def"}, "-defArm64Native: needs -machine:arm64x or -machine:arm64ec"},
      {{"-machine:arm64x", "-defArm64Native:missing.def"}, "cannot read missing.def"},
      {{"-machine:arm64x", "-defArm64Native:bad.def"}, "bad.def(2): error:"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    blackbox::write_file(dir / "ec.def", def("h.dll", "    f\r\n"));
    blackbox::write_file(dir / "bad.def", "EXPORTS\r\n    f CONSTANT\r\n");
    std::vector<std::string> args = {"-lib", "-nologo", "-def:ec.def", "-out:h.lib"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    blackbox::Result r = blackbox::run(blackbox::link_bin(), args, dir.path());
    EXPECT_EQ(r.status, 1) << c.message;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_FALSE(blackbox::file_exists(dir / "h.lib")) << c.message;
  }
}

TEST(HybridLibrary, EcSymbolsMeetInOneMember) {
  // `f` and `#f` are one ARM64EC function: two members would define `#f` twice.
  TempDir dir;
  blackbox::write_file(dir / "ec.def", def("h.dll", "    f\r\n    #f\r\n"));
  blackbox::Result r = blackbox::run(blackbox::link_bin(),
                                     {"-lib", "-nologo", "-machine:arm64x", "-out:h.lib", "-def:ec.def"},
                                     dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("ec.def(4): error: '#f' and 'f' (line 3) would both be the symbol '#f'"),
            std::string::npos)
      << r.err;
}

// One library and two aarch64 objects: `caller` uses names from the native view, and `ec_only`
// uses a name present only in the EC view.
TEST(HybridLibrary, NativeCallerLinksWithLld) {
  for (const char* tool : {"clang-19", "lld-link-19", "llvm-readobj-19"}) {
    if (linktest::tool_path(tool).empty()) GTEST_SKIP() << tool << " not found (clang-19, lld-19)";
  }
  TempDir dir;
  blackbox::write_file(dir / "ec.def", pairs()[0].ec);
  blackbox::write_file(dir / "native.def", pairs()[0].native);
  blackbox::Result r = blackbox::run(blackbox::link_bin(),
                                     {"-lib", "-nologo", "-machine:arm64x", "-out:hybrid.lib", "-def:ec.def",
                                      "-defArm64Native:native.def"},
                                     dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  blackbox::write_file(dir / "caller.c",
                       "__declspec(dllimport) int Both(void);\n"
                       "__declspec(dllimport) int NativeOnly(void);\n"
                       "__declspec(dllimport) int __cdecl cpp(void);\n"
                       "__declspec(dllimport) extern int Var;\n"
                       "int mainCRTStartup(void) { return Both() + NativeOnly() + Var; }\n");
  blackbox::write_file(dir / "ec_only.c",
                       "__declspec(dllimport) int EcOnly(void);\n"
                       "int mainCRTStartup(void) { return EcOnly(); }\n");
  for (const char* c : {"caller", "ec_only"}) {
    blackbox::Result cc = linktest::run_tool(
        "clang-19", {"--target=aarch64-pc-windows-msvc", "-c", std::string(c) + ".c", "-o", std::string(c) + ".obj"},
        dir.path());
    ASSERT_EQ(cc.status, 0) << cc.err;
  }
  // The shared link options are copied into `args` and restored before the second link, so each
  // link names exactly one object.
  const std::vector<std::string> link = {"-machine:arm64", "-nodefaultlib", "-entry:mainCRTStartup",
                                         "-subsystem:console", "hybrid.lib"};
  std::vector<std::string> args = link;
  args.insert(args.end(), {"caller.obj", "-out:caller.exe"});
  blackbox::Result l = linktest::run_tool("lld-link-19", args, dir.path());
  ASSERT_EQ(l.status, 0) << l.err;
  blackbox::Result imports = linktest::run_tool("llvm-readobj-19", {"--coff-imports", "caller.exe"}, dir.path());
  EXPECT_NE(imports.out.find("Name: hybrid.dll"), std::string::npos) << imports.out;
  // `cpp` is declared but never called, so only the three names used in mainCRTStartup are
  // expected among the imports.
  for (const char* s : {"Symbol: Both (", "Symbol: NativeOnly (", "Symbol: Var ("}) {
    EXPECT_NE(imports.out.find(s), std::string::npos) << s << "\n" << imports.out;
  }
  // The native map has no EC-only export: the caller does not link, and
  // the message names it.
  args = link;
  args.insert(args.end(), {"ec_only.obj", "-out:ec_only.exe"});
  blackbox::Result bad = linktest::run_tool("lld-link-19", args, dir.path());
  EXPECT_NE(bad.status, 0);
  EXPECT_NE(bad.err.find("undefined symbol: __declspec(dllimport) EcOnly"), std::string::npos) << bad.err;
}

}  // namespace
