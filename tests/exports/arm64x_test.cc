// Windows on Arm DLLs: ARM64X DLLs listed with both export views, the kind
// under -r and in -j, a .def for each view and LINK run for the hybrid
// library; damaged load configs and relocation tables leave the native
// view listed and libraried, with the reason under -x.
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "arm64x_writer.h"
#include "blackbox.h"
#include "harness.h"

using pe_fixture::Bytes;
using pe_fixture::HybridDll;
using pe_fixture::HybridLayout;

namespace {

const char kNativeListing[] =
    "   Original DLL Name:  hybrid.dll\n"
    "\n"
    "   # of functions: 00000005 (5.)\n"
    "   # of names:     00000005 (5.)\n"
    "\n"
    "   Entry Pt   Ord  Name\n"
    "   00001020     1  ?cpp@@YAHXZ\n"
    "   00001000     2  Both\n"
    "                3  NFwd  Fwd to: arm64dll.Target\n"
    "   00001010     4  NativeOnly\n"
    "   00004000     5  Var\n"
    "\n";

const char kEcListing[] =
    "   ARM64EC view:\n"
    "\n"
    "   Original DLL Name:  hybrid.dll\n"
    "\n"
    "   # of functions: 00000005 (5.)\n"
    "   # of names:     00000005 (5.)\n"
    "\n"
    "   Entry Pt   Ord  Name\n"
    "   00001060     5  ?cpp@@YAHXZ\n"
    "   00001040     6  Both\n"
    "                7  EFwd  Fwd to: x64dll.Target\n"
    "   00001050     8  EcOnly\n"
    "   00004010     9  Var\n"
    "\n";

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(Arm64x, ListsBothViews) {
  struct Case {
    const char* what;
    HybridDll::EcExports ec_exports;
    std::string expected;
  } cases[] = {
      {"an export table of its own", HybridDll::EcExports::kOwnTable,
       std::string(kNativeListing) + kEcListing},
      {"no record on the export entry: one table for both views", HybridDll::EcExports::kShared,
       std::string(kNativeListing) + "   ARM64EC view:\n\n" + kNativeListing},
      {"the export entry cleared", HybridDll::EcExports::kNone,
       std::string(kNativeListing) + "   ARM64EC view: no exports\n\n"},
  };
  for (const Case& c : cases) {
    HybridDll dll = pe_fixture::sample_hybrid();
    dll.ec_exports = c.ec_exports;
    harness::Outcome o = harness::run(pe_fixture::build_hybrid(dll), {"-e"}, "hybrid.dll");
    EXPECT_EQ(o.status, 0) << c.what;
    EXPECT_EQ(o.out, c.expected) << c.what;
  }
}

TEST(Arm64x, RecordsOfEveryTypeReachTheEcExportTables) {
  // The EC export address table is at 0x3028 (after the 40-byte directory);
  // records may patch it as well as the headers. Records on the native
  // table's page change the EC view's copy only: the native view is read
  // from the file as it stands.
  HybridDll dll = pe_fixture::sample_hybrid();
  dll.extra_blocks = {
      {0x2000, {0x2028, 0x0004}},  // the native table's first slot, in the copy only
      {0x3000,
       {
           0x2028, 0x0004,                  // delta x4, added: 0x1060 + 16
           0xE02C, 0x0002,                  // delta x8, taken off: 0x1040 - 16
           0x8030,                          // zero fill, 4 bytes: the forwarder's slot
           0xD034, 0x2222, 0, 0x3333, 0,    // an 8-byte value over two slots
       }},
  };
  harness::Outcome o = harness::run(pe_fixture::build_hybrid(dll), {"-e"}, "hybrid.dll");
  EXPECT_EQ(o.out, std::string(kNativeListing) +
                       "   ARM64EC view:\n"
                       "\n"
                       "   Original DLL Name:  hybrid.dll\n"
                       "\n"
                       "   # of functions: 00000005 (5.)\n"
                       "   # of names:     00000005 (5.)\n"
                       "\n"
                       "   Entry Pt   Ord  Name\n"
                       "   00001070     5  ?cpp@@YAHXZ\n"
                       "   00001030     6  Both\n"
                       "   00000000     7  EFwd\n"
                       "   00002222     8  EcOnly\n"
                       "   00003333     9  Var\n"
                       "\n");
}

TEST(Arm64x, HeaderAndJsonNameTheKind) {
  HybridDll ec_only = pe_fixture::sample_hybrid();
  ec_only.arm64ec = true;
  struct Case {
    const char* what;
    Bytes file;
    const char* machine_line;  // under -r; nullptr: none
    const char* json_machine;
  } cases[] = {
      {"ARM64X", pe_fixture::build_hybrid(pe_fixture::sample_hybrid()), "   Machine:        ARM64X\n", "\"arm64x\""},
      {"ARM64EC", pe_fixture::build_hybrid(ec_only), "   Machine:        ARM64EC\n", "\"arm64ec\""},
      {"plain ARM64", [] {
         pe_fixture::Image i = pe_fixture::simple_dll(pe_fixture::sample_hybrid().native, true);
         i.machine = 0xAA64;
         return i.build();
       }(), nullptr, "\"arm64\""},
  };
  for (const Case& c : cases) {
    harness::Outcome r = harness::run(c.file, {"-r"}, "hybrid.dll");
    EXPECT_EQ(r.status, 0) << c.what;
    const std::string version = "   Version:        0.00\n";
    EXPECT_TRUE(contains(r.out, version + (c.machine_line ? c.machine_line : "\n"))) << c.what << r.out;
    harness::Outcome j = harness::run(c.file, {"-j", "-e"}, "hybrid.dll");
    EXPECT_TRUE(contains(j.out, std::string("\"machine\": ") + c.json_machine)) << c.what << j.out;
  }
  // A pure ARM64EC DLL has one view: nothing listed after it.
  harness::Outcome e = harness::run(pe_fixture::build_hybrid(ec_only), {"-e"}, "hybrid.dll");
  EXPECT_EQ(e.out, kNativeListing);
}

TEST(Arm64x, JsonHasBothViews) {
  HybridDll dll = pe_fixture::sample_hybrid();
  harness::Outcome o = harness::run(pe_fixture::build_hybrid(dll), {"-j", "-e"}, "hybrid.dll");
  EXPECT_TRUE(contains(o.out, "\"exports\": [{\"ordinal\": 1, \"name\": \"?cpp@@YAHXZ\", \"rva\": 4128}, "
                              "{\"ordinal\": 2, \"name\": \"Both\", \"rva\": 4096}, {\"ordinal\": 3, \"name\": "
                              "\"NFwd\", \"forward\": \"arm64dll.Target\"}, {\"ordinal\": 4, \"name\": "
                              "\"NativeOnly\", \"rva\": 4112}, {\"ordinal\": 5, \"name\": \"Var\", \"rva\": 16384}]"))
      << o.out;
  EXPECT_TRUE(contains(o.out, "\"ec_exports\": [{\"ordinal\": 5, \"name\": \"?cpp@@YAHXZ\", \"rva\": 4192}, "
                              "{\"ordinal\": 6, \"name\": \"Both\", \"rva\": 4160}, {\"ordinal\": 7, \"name\": "
                              "\"EFwd\", \"forward\": \"x64dll.Target\"}, {\"ordinal\": 8, \"name\": \"EcOnly\", "
                              "\"rva\": 4176}, {\"ordinal\": 9, \"name\": \"Var\", \"rva\": 16400}], "
                              "\"ec_ordinal_base\": 5"))
      << o.out;
  // With -d, the EC view's exports say what they are too.
  harness::Outcome d = harness::run(pe_fixture::build_hybrid(dll), {"-j", "-e", "-d"}, "hybrid.dll");
  EXPECT_TRUE(contains(d.out, "{\"ordinal\": 9, \"name\": \"Var\", \"rva\": 16400, \"data\": true}"))
      << d.out;
  dll.extra_records = {0x3000};
  harness::Outcome bad = harness::run(pe_fixture::build_hybrid(dll), {"-j", "-e"}, "hybrid.dll");
  EXPECT_TRUE(contains(bad.out, "\"ec_error\": \"relocation record type 3 not valid\"")) << bad.out;
}

TEST(Arm64x, ADefForEachViewAndTheHybridLibrary) {
  harness::Outcome o = harness::run(pe_fixture::build_hybrid(pe_fixture::sample_hybrid()), {"-m", "-d", "-x"},
                                    "hybrid.dll");
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.files, (std::vector<std::string>{"hybrid.def", "hybrid.native.def"}));
  // The EC view's under the usual name: LINK takes it as -def:.
  EXPECT_EQ(o.def,
            "\r\nLIBRARY \"hybrid.dll\"\r\n\r\nEXPORTS\r\n    ?cpp@@YAHXZ\r\n    Both\r\n    EFwd\r\n"
            "    EcOnly\r\n    Var DATA\r\n\r\n");
  EXPECT_TRUE(o.linker_ran);
  EXPECT_TRUE(contains(o.out, "Cmd: LINK -lib -nologo -machine:arm64x -out:hybrid.lib -def:hybrid.def "
                              "-defArm64Native:hybrid.native.def\n"))
      << o.out;
  EXPECT_TRUE(contains(o.out, "   Creating file:  hybrid.def\n\n   Creating file:  hybrid.native.def\n")) << o.out;
}

TEST(Arm64x, NativeDefHoldsTheNativeView) {
  // The harness keeps only x.def; the native .def is read through a spec
  // that names it beside the DLL.
  blackbox::TempDir dir;
  blackbox::install_vortane(dir.path(), "exit 0\n");
  blackbox::write_file(dir / "hybrid.dll", pe_fixture::build_hybrid(pe_fixture::sample_hybrid()));
  blackbox::Result r = blackbox::run(dir / "vortane", {"-p", "-m", "-d", "hybrid.dll"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(blackbox::read_file(dir / "hybrid.native.def"),
            "\r\nLIBRARY \"hybrid.dll\"\r\n\r\nEXPORTS\r\n    ?cpp@@YAHXZ\r\n    Both\r\n    NFwd\r\n"
            "    NativeOnly\r\n    Var DATA\r\n\r\n");
}

// -d follows each view's forwarders into DLLs of that view's machine: the
// native view's NFwd to an ARM64 DLL's variable, the EC view's EFwd to an
// x64 DLL's. Each view's .def marks its forwarder DATA, and neither view's
// DLL counts for the other.
TEST(Arm64x, EachViewFollowsItsForwardersIntoDllsOfItsMachine) {
  auto target = [](uint16_t machine) {
    pe_fixture::ExportTable t;
    t.dll_name = machine == 0xaa64 ? "arm64dll.dll" : "x64dll.dll";
    t.add("Target", 0x3000);
    pe_fixture::Image image;
    image.pe32_plus = true;
    image.machine = machine;
    image.add_section(".data", 0x3000, Bytes(0x10, 0));
    image.add_exports(t, ".edata", 0x2000);
    return image.build();
  };
  blackbox::TempDir dir;
  blackbox::install_vortane(dir.path(), "exit 0\n");
  blackbox::write_file(dir / "hybrid.dll", pe_fixture::build_hybrid(pe_fixture::sample_hybrid()));
  blackbox::write_file(dir / "arm64dll.dll", target(0xaa64));
  blackbox::write_file(dir / "x64dll.dll", target(0x8664));
  blackbox::Result r = blackbox::run(dir / "vortane", {"-p", "-m", "-d", "hybrid.dll"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(contains(blackbox::read_file(dir / "hybrid.native.def"), "    NFwd DATA\r\n"))
      << blackbox::read_file(dir / "hybrid.native.def");
  EXPECT_TRUE(contains(blackbox::read_file(dir / "hybrid.def"), "    EFwd DATA\r\n"))
      << blackbox::read_file(dir / "hybrid.def");
}

TEST(Arm64x, RealLinkMakesTheHybridLibrary) {
  // vortane and the real LINK: one library with both symbol maps.
  blackbox::TempDir dir;
  blackbox::install_vortane(dir.path(), "");
  blackbox::copy_file(blackbox::link_bin(), dir / "LINK");
  blackbox::write_file(dir / "hybrid.dll", pe_fixture::build_hybrid(pe_fixture::sample_hybrid()));
  blackbox::Result r = blackbox::run(dir / "vortane", {"-p", "-m", "hybrid.dll"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(contains(r.out, "   Creating library hybrid.lib and object hybrid.exp\n")) << r.out;
  EXPECT_FALSE(blackbox::file_exists(dir / "hybrid.exp"));
  const std::string lib = blackbox::read_file(dir / "hybrid.lib");
  EXPECT_TRUE(contains(lib, "/<ECSYMBOLS>/   ")) << "no EC symbol map";
  // An EC member (machine 0xA641, name type EXPORTAS) and a native one (0xAA64).
  const std::string dll(1, '\0');
  EXPECT_TRUE(contains(lib, "#EcOnly" + dll + "hybrid.dll" + dll + "EcOnly" + dll));
  EXPECT_TRUE(contains(lib, "NativeOnly" + dll + "hybrid.dll" + dll));
  EXPECT_FALSE(contains(lib, "#NativeOnly"));

  // -c holds the library against the DLL: its EC members against the EC
  // view, its native ones against the native view. Made without -d, the
  // variable of each view is offered as code.
  r = blackbox::run(dir / "vortane", {"-p", "-c:hybrid.lib", "hybrid.dll"}, dir.path());
  EXPECT_EQ(r.status, 2) << r.out;
  EXPECT_TRUE(contains(r.out, "   Data as code: 2\n      Var\n      ARM64EC view: Var\n")) << r.out;
  EXPECT_FALSE(contains(r.out, "Wrong machine")) << r.out;
  EXPECT_FALSE(contains(r.out, "Missing")) << r.out;
  // Made with -d, it holds.
  r = blackbox::run(dir / "vortane", {"-p", "-m", "-d", "hybrid.dll"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.out;
  r = blackbox::run(dir / "vortane", {"-p", "-d", "-c:hybrid.lib", "hybrid.dll"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(contains(r.out, "   Checked:        10 imports (short import) against 10 exports: the library holds\n"))
      << r.out;
}

TEST(Arm64x, AnArm64EcDllKeepsItsX64Library) {
  HybridDll dll = pe_fixture::sample_hybrid();
  dll.arm64ec = true;
  harness::Outcome o = harness::run(pe_fixture::build_hybrid(dll), {"-m", "-x"}, "ec.dll");
  EXPECT_EQ(o.files, std::vector<std::string>{"ec.def"});
  EXPECT_TRUE(contains(o.out, "Cmd: LINK -lib -nologo -machine:x64 -out:ec.lib -def:ec.def\n")) << o.out;
}

// Damage to the load config or to the relocations: the native view is
// listed and libraried as for a plain ARM64 DLL, the reason under -x.
TEST(Arm64x, DamageLeavesTheNativeView) {
  struct Case {
    const char* what;
    const char* reason;  // the -x line after "Damage: "
    bool kind_read;      // still ARM64X (only the EC view lost)
    std::function<Bytes()> file;
  };
  auto with = [](std::function<void(HybridDll&)> change) {
    return [change] {
      HybridDll dll = pe_fixture::sample_hybrid();
      change(dll);
      return pe_fixture::build_hybrid(dll);
    };
  };
  auto patched = [](std::function<void(Bytes&, const HybridLayout&)> change) {
    return [change] {
      HybridLayout at;
      Bytes file = pe_fixture::build_hybrid(pe_fixture::sample_hybrid(), &at);
      change(file, at);
      return file;
    };
  };
  std::vector<Case> cases = {
      {"a block past the end of its entry", "ARM64EC view: relocation block size 4096 not valid", true,
       patched([](Bytes& f, const HybridLayout& at) { pe_fixture::patch_u32(f, at.block + 4, 0x1000); })},
      {"a block size not a multiple of four", "ARM64EC view: relocation block size 10 not valid", true,
       patched([](Bytes& f, const HybridLayout& at) { pe_fixture::patch_u32(f, at.block + 4, 10); })},
      {"a record of type 3", "ARM64EC view: relocation record type 3 not valid", true,
       with([](HybridDll& d) { d.extra_records = {0x3000}; })},
      {"a one-byte value", "ARM64EC view: relocation value of one byte not valid", true,
       with([](HybridDll& d) { d.extra_records = {0x1000, 0}; })},
      {"a target outside the headers and sections",
       "ARM64EC view: relocation target 0xff0 outside the headers and sections", true,
       with([](HybridDll& d) { d.extra_records = {0x9FF0, 0, 0}; })},
      {"a value cut by the end of its block", "ARM64EC view: relocation value runs past its block", true,
       with([](HybridDll& d) { d.extra_records = {0xD000}; })},
      {"a zero record before the end of its block",
       "ARM64EC view: empty relocation record before the end of its block", true,
       with([](HybridDll& d) { d.extra_records = {0, 0, 0x5044, 0x8664}; })},
      {"table version 3", "ARM64EC view: dynamic value relocation table version 3 not known", true,
       with([](HybridDll& d) { d.dvrt_version = 3; })},
      // Every record may look through the whole section table: 40,000 zero
      // fills into .data over 1,000 sections is stopped, not left to run.
      {"records too many for the sections",
       "ARM64EC view: relocation records too many to apply over 1006 sections", true,
       [] {
         HybridDll d = pe_fixture::sample_hybrid();
         d.empty_sections = 1000;
         d.dvrt_section = 1006;
         HybridDll::Block block{pe_fixture::kHybridData, {}};
         for (int i = 0; i < 40000; ++i) block.records.push_back(static_cast<uint16_t>(0x4000 | (i * 4 % 0x100)));
         d.extra_blocks.push_back(block);
         HybridLayout at;
         Bytes file = pe_fixture::build_hybrid(d, &at);
         // SizeOfHeaders cut back below .data, so that the records' targets
         // are looked for among the sections.
         pe_fixture::patch_u32(file, at.image.nt_header() + 24 + 60, 0x400);
         return file;
       }},
      {"table in a section the image lacks",
       "ARM64EC view: dynamic value relocation table in section 9, which the image lacks", true,
       with([](HybridDll& d) { d.dvrt_section = 9; })},
      {"no table", "ARM64EC view: no dynamic value relocation table", true,
       with([](HybridDll& d) { d.dvrt_section = 0; })},
      {"table size past its section", "ARM64EC view: dynamic value relocation table runs past its section", true,
       patched([](Bytes& f, const HybridLayout& at) { pe_fixture::patch_u32(f, at.dvrt + 4, 0x7FFFFFF0); })},
      {"file cut inside the table", "ARM64EC view: dynamic value relocation table runs past its section", true,
       patched([](Bytes& f, const HybridLayout& at) { f.resize(at.dvrt + 12); })},
      {"entry size past the table", "ARM64EC view: dynamic relocation entry runs past the table", true,
       patched([](Bytes& f, const HybridLayout& at) { pe_fixture::patch_u32(f, at.dvrt + 16, 0x1000); })},
      {"the EC view's export table damaged", "ARM64EC view: export address table outside the file", true,
       with([](HybridDll& d) { d.ec.address_of_functions = 0x7FFFFFF0u; })},
      {"CHPE pointer outside the image", "CHPE metadata pointer 0x180090000 outside the image", false,
       with([](HybridDll& d) { d.chpe_pointer = 0x180090000ull; })},
      {"CHPE pointer below the image base", "CHPE metadata pointer 0x5400 outside the image", false,
       with([](HybridDll& d) { d.chpe_pointer = 0x5400; })},
      {"load config directory entry too small",
       "load config directory entry of 128 bytes too small for its CHPE pointer", false,
       with([](HybridDll& d) { d.load_config_directory_size = 0x80; })},
      {"load config outside the file", "load config outside the file", false,
       patched([](Bytes& f, const HybridLayout& at) {
         pe_fixture::patch_u32(f, at.image.nt_header() + 24 + 112 + 80, 0x9000);
       })},
      {"load config cut by the end of the file", "load config outside the file", false,
       patched([](Bytes& f, const HybridLayout& at) { f.resize(at.load_config + 0x40); })},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes file = c.file();
    harness::Outcome o = harness::run(file, {"-e", "-x"}, "hybrid.dll");
    EXPECT_EQ(o.status, 0);
    EXPECT_TRUE(contains(o.out, std::string("Damage: ") + c.reason + "\n")) << o.out;
    EXPECT_TRUE(contains(o.out, "   00001010     4  NativeOnly\n")) << o.out;
    EXPECT_EQ(contains(o.out, "   ARM64EC view: not usable\n"), c.kind_read) << o.out;
    EXPECT_FALSE(contains(o.out, "EcOnly")) << o.out;
    // Libraried as an ARM64 DLL: the native view in the one .def.
    harness::Outcome m = harness::run(file, {"-m", "-x"}, "hybrid.dll");
    EXPECT_EQ(m.files, std::vector<std::string>{"hybrid.def"});
    EXPECT_TRUE(contains(m.def, "    NativeOnly\r\n")) << m.def;
    EXPECT_TRUE(contains(m.out, "-machine:arm64 -out:hybrid.lib -def:hybrid.def\n")) << m.out;
  }
}

TEST(Arm64x, SmallLoadConfigIsPlainAndSilent) {
  // A structure too small for the CHPE pointer is an ordinary ARM64 DLL's,
  // as LLVM reads it; no damage.
  HybridDll dll = pe_fixture::sample_hybrid();
  dll.load_config_size = 0xCF;
  dll.load_config_directory_size = 0xCF;
  harness::Outcome o = harness::run(pe_fixture::build_hybrid(dll), {"-e", "-r", "-x"}, "hybrid.dll");
  EXPECT_FALSE(contains(o.out, "Damage:")) << o.out;
  EXPECT_FALSE(contains(o.out, "ARM64")) << o.out;
  // The pointer read as 0: plain too.
  dll = pe_fixture::sample_hybrid();
  dll.chpe_pointer = 0;
  o = harness::run(pe_fixture::build_hybrid(dll), {"-e", "-r", "-x"}, "hybrid.dll");
  EXPECT_FALSE(contains(o.out, "Damage:")) << o.out;
  EXPECT_FALSE(contains(o.out, "ARM64")) << o.out;
}

// llvm-readobj-19 reads the fixtures as ARM64X with the native exports, and
// once the ARM64X records are applied to a copy (decoded here on their own,
// VALUE records only, which is all the fixtures hold) as ARM64EC with the
// EC exports: the rows our listing shows for each view.
std::string readobj_rows(const std::string& out) {
  std::string rows;
  std::string ordinal, name, entry;
  for (size_t at = 0; at < out.size();) {
    size_t end = out.find('\n', at);
    std::string line = out.substr(at, end - at);
    at = end == std::string::npos ? out.size() : end + 1;
    auto value = [&](const char* key) {
      size_t k = line.find(key);
      return k == std::string::npos ? std::string() : line.substr(k + std::strlen(key));
    };
    if (!value("Ordinal: ").empty()) ordinal = value("Ordinal: ");
    if (!value("Name: ").empty()) name = value("Name: ");
    if (!value("RVA: 0x").empty()) entry = value("RVA: 0x");
    if (!value("ForwardedTo: ").empty()) entry = "fwd " + value("ForwardedTo: ");
    if (line == "}") rows += ordinal + " " + name + " " + entry + "\n";
  }
  return rows;
}

Bytes apply_value_records(Bytes file, const HybridLayout& at) {
  auto u16 = [&](size_t o) { return static_cast<uint32_t>(file[o] | file[o + 1] << 8); };
  auto u32 = [&](size_t o) { return u16(o) | u16(o + 2) << 16; };
  const uint32_t block_size = u32(at.block + 4);
  Bytes copy = file;
  for (size_t r = at.records; r < at.block + block_size;) {
    const uint32_t record = u16(r);
    r += 2;
    if (record == 0) break;
    const uint32_t offset = record & 0xFFF, size = 1u << (record >> 14);
    EXPECT_EQ((record >> 12) & 3, 1u);
    for (uint32_t k = 0; k < size; ++k) copy[u32(at.block) + offset + k] = file[r + k];
    r += size;
  }
  return copy;
}

TEST(Arm64x, LlvmReadobjReadsBothViewsAsWeList) {
  if (!blackbox::have_tool("llvm-readobj-19")) GTEST_SKIP() << "llvm-readobj-19 not found (llvm-19)";
  HybridDll dll = pe_fixture::sample_hybrid();
  HybridLayout at;
  const Bytes file = pe_fixture::build_hybrid(dll, &at);
  blackbox::TempDir dir;
  blackbox::write_file(dir / "hybrid.dll", file);
  blackbox::write_file(dir / "ec_view.dll", apply_value_records(file, at));
  blackbox::Result native = blackbox::run("/usr/bin/env", {"llvm-readobj-19", "--coff-exports", "hybrid.dll"}, dir.path());
  blackbox::Result ec = blackbox::run("/usr/bin/env", {"llvm-readobj-19", "--coff-exports", "ec_view.dll"}, dir.path());
  EXPECT_TRUE(contains(native.out, "Format: COFF-ARM64X\n")) << native.out;
  EXPECT_TRUE(contains(ec.out, "Format: COFF-ARM64EC\n")) << ec.out;
  EXPECT_EQ(readobj_rows(native.out),
            "1 ?cpp@@YAHXZ 1020\n2 Both 1000\n3 NFwd fwd arm64dll.Target\n4 NativeOnly 1010\n5 Var 4000\n");
  EXPECT_EQ(readobj_rows(ec.out),
            "5 ?cpp@@YAHXZ 1060\n6 Both 1040\n7 EFwd fwd x64dll.Target\n8 EcOnly 1050\n9 Var 4010\n");
  // The same rows as our listing of each view (kNativeListing, kEcListing).
  harness::Outcome o = harness::run(file, {"-e"}, "hybrid.dll");
  EXPECT_EQ(o.out, std::string(kNativeListing) + kEcListing);
}

}  // namespace

namespace {

// A pure ARM64EC DLL as clang-19 and lld-link-19 make one: its own load
// config with a CHPE metadata pointer (CHPE version 1), the dispatch
// pointers the EC code refers to as plain variables.
const char kArm64EcSource[] = R"(
struct chpe { unsigned v[20]; };
const struct chpe chpe_metadata = {{1}};
struct load_config { unsigned size; unsigned char pad[0xC8 - 4]; const void* chpe; unsigned char rest[0x140 - 0xD0]; };
const struct load_config _load_config_used = {0x140, {0}, &chpe_metadata, {0}};
void* __os_arm64x_dispatch_ret;
void* __os_arm64x_dispatch_call_no_redirect;
void* __os_arm64x_check_icall;
void* __os_arm64x_check_icall_cfg;
void* __os_arm64x_dispatch_icall;
void* __os_arm64x_dispatch_icall_cfg;
__declspec(dllexport) int ec_func(int x) { return x + 1; }
__declspec(dllexport) int ec_data = 5;
)";

TEST(Arm64x, Arm64EcDllFromClangAndLld) {
  for (const char* tool : {"clang-19", "lld-link-19", "llvm-readobj-19"}) {
    if (!blackbox::have_tool(tool)) GTEST_SKIP() << tool << " not found (clang-19, lld-19, llvm-19)";
  }
  blackbox::TempDir dir;
  blackbox::write_file(dir / "ecdll.c", std::string(kArm64EcSource));
  blackbox::Result cc = blackbox::run(
      "/usr/bin/env", {"clang-19", "--target=arm64ec-pc-windows-msvc", "-O1", "-c", "ecdll.c", "-o", "ecdll.obj"},
      dir.path());
  ASSERT_EQ(cc.status, 0) << cc.err;
  blackbox::Result ld = blackbox::run(
      "/usr/bin/env", {"lld-link-19", "-machine:arm64ec", "-dll", "-nodefaultlib", "-noentry", "ecdll.obj",
                       "-out:ecdll.dll"},
      dir.path());
  ASSERT_EQ(ld.status, 0) << ld.err;
  blackbox::install_vortane(dir.path(), "");
  blackbox::copy_file(blackbox::link_bin(), dir / "LINK");
  blackbox::Result r = blackbox::run(dir / "vortane", {"-p", "-e", "-r", "-x", "-m", "ecdll.dll"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(contains(r.out, "   Machine:        ARM64EC\n")) << r.out;
  EXPECT_TRUE(contains(r.out, "     1  ec_data\n") && contains(r.out, "     2  ec_func\n")) << r.out;
  EXPECT_FALSE(contains(r.out, "ARM64EC view")) << r.out;
  // Its library is the x64 one it always got.
  EXPECT_TRUE(contains(r.out, "Cmd: LINK -lib -nologo -machine:x64 -out:ecdll.lib -def:ecdll.def\n")) << r.out;
  blackbox::Result lib = blackbox::run("/usr/bin/env", {"llvm-readobj-19", "ecdll.lib"}, dir.path());
  EXPECT_TRUE(contains(lib.out, "Format: COFF-import-file-x86-64\n")) << lib.out;
  EXPECT_FALSE(contains(lib.out, "ARM64EC")) << lib.out;
}

}  // namespace
