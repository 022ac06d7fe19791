// The .exp put to work: lld-link builds a DLL from it (no .def), and real
// readers list what that DLL exports. Each export must stand at the address
// of its internal name (`Read=ReadImpl`), each forwarder must carry its text
// as written, and names with bytes of 0x80 and more must come through as
// they are, in a name table sorted for the loader's binary search.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "blackbox.h"
#include "link_test_util.h"

namespace {

using blackbox::Result;
using blackbox::TempDir;

// Three functions with bodies that differ, so that no linker folds them.
const char kDllSource[] =
    "int Read(void) { return 1; }\n"
    "int ReadImpl(void) { return 2; }\n"
    "int Write(void) { return 3; }\n";

// Forwarders, by name: their texts keep their case, every '.' and '-', and
// their bytes of 0x80 and more. Names with such bytes are many, for the
// sort of the name table.
std::map<std::string, std::string> forwarders() {
  std::map<std::string, std::string> f = {{"Fwd", "Other.Read_Data"},
                                          {"Heap", "api-ms-Win-Core-Heap-L1-1-0.HeapAlloc"}};
  for (const std::string& n : linktest::high_byte_names()) f[n] = "OTHER." + n;
  return f;
}

std::string exp_def() {
  std::string d = "LIBRARY \"exp.dll\"\nEXPORTS\n  Read=ReadImpl\n  ReadImpl\n  Write\n";
  for (const auto& f : forwarders()) d += "  " + f.first + "=" + f.second + "\n";
  return d;
}

struct Target {
  const char* label;
  const char* triple;
  const char* lld_machine;
  const char* link_machine;
};

const Target kTargets[] = {
    {"x86", "i686-pc-windows-msvc", "x86", "ix86"},
    {"x64", "x86_64-pc-windows-msvc", "x64", "x64"},
    {"arm64", "aarch64-pc-windows-msvc", "arm64", "arm64"},
    {"arm", "thumbv7-pc-windows-msvc", "arm", "arm"},
};

void PrintTo(const Target& t, std::ostream* os) { *os << t.label; }

std::string trimmed(const std::string& line) {
  return line.substr(std::min(line.find_first_not_of(' '), line.size()));
}

// Name -> RVA of every named export, as llvm-readobj --coff-exports lists them.
std::map<std::string, std::string> export_addresses(const std::string& listing) {
  std::map<std::string, std::string> rva;
  std::string name;
  for (const std::string& line : linktest::lines(listing)) {
    const std::string l = trimmed(line);
    if (l.rfind("Name: ", 0) == 0) name = l.substr(6);
    if (l.rfind("RVA: ", 0) == 0 && !name.empty()) rva[name] = l.substr(5);
    if (l == "}") name.clear();
  }
  return rva;
}

// Name -> forwarding text, from the export table llvm-objdump -p prints
// ("  3           Fwd (forwarded to Other.Read_Data)").
std::map<std::string, std::string> forwarding_texts(const std::string& listing) {
  std::map<std::string, std::string> texts;
  const std::string mark = " (forwarded to ";
  for (const std::string& line : linktest::lines(listing)) {
    const size_t at = line.find(mark);
    if (at == std::string::npos || line.back() != ')') continue;
    const size_t start = line.find_last_of(' ', at - 1) + 1;
    texts[line.substr(start, at - start)] =
        line.substr(at + mark.size(), line.size() - at - mark.size() - 1);
  }
  return texts;
}

// The names of the DLL's export name table in table order, read from the
// image's bytes as the loader reads them.
std::vector<std::string> name_table(const std::string& dll) {
  using linktest::le16;
  using linktest::le32;
  std::vector<std::string> names;
  const uint32_t coff = le32(dll, 0x3c) + 4;
  const uint32_t sections = le16(dll, coff + 2);
  const uint32_t optional = coff + 20;
  const bool plus = le16(dll, optional) == 0x20b;
  const uint32_t export_rva = le32(dll, optional + (plus ? 112 : 96));
  const uint32_t table = optional + le16(dll, coff + 16);
  auto offset = [&](uint32_t rva) -> size_t {
    for (uint32_t i = 0; i < sections; ++i) {
      const uint32_t h = table + 40 * i;
      const uint32_t va = le32(dll, h + 12), size = std::max(le32(dll, h + 8), le32(dll, h + 16));
      if (rva >= va && rva - va < size) return rva - va + le32(dll, h + 20);
    }
    ADD_FAILURE() << "RVA " << rva << " lies in no section";
    return dll.size();
  };
  const size_t directory = offset(export_rva);
  if (directory + 40 > dll.size()) return names;
  const uint32_t count = le32(dll, directory + 24);
  const size_t pointers = offset(le32(dll, directory + 32));
  for (uint32_t i = 0; i < count && pointers + 4 * (i + 1) <= dll.size(); ++i) {
    const size_t at = offset(le32(dll, pointers + 4 * i));
    if (at >= dll.size()) break;
    names.emplace_back(dll.c_str() + at);
  }
  return names;
}

class ExpInterop : public ::testing::TestWithParam<Target> {};

TEST_P(ExpInterop, DllLinkedFromOurExportFileExportsWhatTheDefSays) {
  const Target& t = GetParam();
  for (const char* tool : {"clang", "lld-link", "llvm-readobj", "llvm-objdump"}) {
    if (linktest::tool_path(tool).empty()) GTEST_SKIP() << tool << " not found along PATH";
  }
  TempDir dir;
  blackbox::write_file(dir / "dll.c", kDllSource);
  Result c = linktest::run_tool("clang", {"-target", t.triple, "-O1", "-c", "dll.c", "-o", "dll.obj"},
                                dir.path());
  ASSERT_EQ(c.status, 0) << c.err;
  Result k = linktest::make_library(dir, "exp", exp_def(), t.link_machine);
  ASSERT_EQ(k.status, 0) << k.err;
  Result d = linktest::run_tool(
      "lld-link", {"/nologo", "/dll", "/noentry", "/nodefaultlib", std::string("/machine:") + t.lld_machine,
                   "/out:exp.dll", "/implib:discarded.lib", "dll.obj", "exp.exp"},
      dir.path());
  ASSERT_EQ(d.status, 0) << d.err;

  // Every name, byte for byte; Read where ReadImpl is.
  Result x = linktest::run_tool("llvm-readobj", {"--coff-exports", "exp.dll"}, dir.path());
  ASSERT_EQ(x.status, 0) << x.err;
  std::map<std::string, std::string> rva = export_addresses(x.out);
  std::vector<std::string> want = {"Read", "ReadImpl", "Write"};
  for (const auto& f : forwarders()) want.push_back(f.first);
  std::sort(want.begin(), want.end());
  std::vector<std::string> got;
  for (const auto& e : rva) got.push_back(e.first);
  ASSERT_EQ(got, want) << x.out;
  EXPECT_EQ(rva["Read"], rva["ReadImpl"]) << "Read=ReadImpl is exported at ReadImpl's address";
  EXPECT_NE(rva["ReadImpl"], rva["Write"]);

  // The forwarding texts, as written.
  Result p = linktest::run_tool("llvm-objdump", {"-p", "exp.dll"}, dir.path());
  ASSERT_EQ(p.status, 0) << p.err;
  EXPECT_EQ(forwarding_texts(p.out), forwarders()) << p.out;

  // The name table in unsigned byte order, as std::string sorts.
  EXPECT_EQ(name_table(blackbox::read_file(dir / "exp.dll")), want);
}

INSTANTIATE_TEST_SUITE_P(Machines, ExpInterop, ::testing::ValuesIn(kTargets),
                         [](const ::testing::TestParamInfo<Target>& info) { return info.param.label; });

}  // namespace
