// -d seen from outside: the .def entries that say what each export is (DATA
// from section flags on every machine; x86 stdcall sizes from the code, its
// jump tables, import thunks and forwarders), the trace lines that say why
// an entry stays plain, and the targets' files left as they were.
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
// bytes, its ordinal 2 pops 12, V is a variable.
Bytes target_dll() {
  Bytes code(0x20, 0xcc);
  put(code, 0x00, {0xc2, 0x08, 0x00});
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
  // Without -d the JSON says nothing of the kind.
  harness::Outcome plain = harness::run(described_dll(), {"-e", "-j"}, "a.dll", {"b.dll=" + text(b)});
  EXPECT_EQ(plain.out.find("stdcall_bytes"), std::string::npos);
  EXPECT_EQ(plain.out.find("\"data\""), std::string::npos);
}
