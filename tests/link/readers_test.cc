// What LINK writes, read by independent readers: llvm-ar, llvm-nm and
// llvm-readobj must see every member and every symbol, on every machine; a
// small walker of our own checks the parts linkers mostly ignore (the first
// linker member) and the hints.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <set>

#include "archive_reader.h"
#include "blackbox.h"
#include "link_test_util.h"

namespace {

using blackbox::Result;
using blackbox::TempDir;

// The long DLL name puts the member name into the long-names member.
const char kDef[] =
    "LIBRARY \"a_long_dll_name.dll\"\n"
    "EXPORTS\n"
    "  Close\n"
    "  _Under\n"
    "  f@4\n"
    "  _g@4\n"
    "  @h@8\n"
    "  ?mul@@YAHHH@Z\n"
    "  Counter DATA\n"
    "  ByOrdinal @7 NONAME\n"
    "  Hidden PRIVATE\n"
    "  Forwarded=KERNEL32.HeapAlloc\n";

const char kDll[] = "a_long_dll_name.dll";

struct Expected {
  const char* name;
  const char* type;       // code or data
  const char* name_type;  // as llvm-readobj prints it
  std::vector<std::string> symbols;
};

std::vector<Expected> expected_imports(bool x86) {
  if (x86) {
    return {{"Close", "code", "noprefix", {"__imp__Close", "_Close"}},
            {"_Under", "code", "noprefix", {"__imp___Under", "__Under"}},
            {"f@4", "code", "noprefix", {"__imp__f@4", "_f@4"}},
            {"_g@4", "code", "name", {"__imp__g@4", "_g@4"}},
            {"@h@8", "code", "name", {"__imp_@h@8", "@h@8"}},
            {"?mul@@YAHHH@Z", "code", "name", {"__imp_?mul@@YAHHH@Z", "?mul@@YAHHH@Z"}},
            {"Counter", "data", "noprefix", {"__imp__Counter"}},
            {"ByOrdinal", "code", "ordinal", {"__imp__ByOrdinal", "_ByOrdinal"}},
            {"Forwarded", "code", "noprefix", {"__imp__Forwarded", "_Forwarded"}}};
  }
  return {{"Close", "code", "name", {"__imp_Close", "Close"}},
          {"_Under", "code", "name", {"__imp__Under", "_Under"}},
          {"f@4", "code", "name", {"__imp_f@4", "f@4"}},
          {"_g@4", "code", "name", {"__imp__g@4", "_g@4"}},
          {"@h@8", "code", "name", {"__imp_@h@8", "@h@8"}},
          {"?mul@@YAHHH@Z", "code", "name", {"__imp_?mul@@YAHHH@Z", "?mul@@YAHHH@Z"}},
          {"Counter", "data", "name", {"__imp_Counter"}},
          {"ByOrdinal", "code", "ordinal", {"__imp_ByOrdinal", "ByOrdinal"}},
          {"Forwarded", "code", "name", {"__imp_Forwarded", "Forwarded"}}};
}

struct MachineCase {
  const char* option;
  bool x86;
  const char* reloc;  // the import descriptor's relocation type
  const char* format; // llvm-readobj's Format line of the objects
};

const MachineCase kMachines[] = {
    {"ix86", true, "IMAGE_REL_I386_DIR32NB", "COFF-i386"},
    {"x64", false, "IMAGE_REL_AMD64_ADDR32NB", "COFF-x86-64"},
    {"arm", false, "IMAGE_REL_ARM_ADDR32NB", "COFF-ARM"},
    {"arm64", false, "IMAGE_REL_ARM64_ADDR32NB", "COFF-ARM64"},
};

bool have_readers() {
  return !linktest::tool_path("llvm-ar").empty() && !linktest::tool_path("llvm-nm").empty() &&
         !linktest::tool_path("llvm-readobj").empty();
}

TEST(LinkReaders, LlvmArListsTheSpecialMembersAndOnePerImport) {
  if (!have_readers()) GTEST_SKIP() << "llvm-ar, llvm-nm or llvm-readobj not found";
  for (const MachineCase& m : kMachines) {
    TempDir dir;
    Result r = linktest::make_library(dir, "lib", kDef, m.option);
    ASSERT_EQ(r.status, 0) << r.err;
    Result ar = linktest::run_tool("llvm-ar", {"t", "lib.lib"}, dir.path());
    EXPECT_EQ(ar.status, 0) << ar.err;
    EXPECT_EQ(ar.err, "");
    // 3 special members, 9 imports (Hidden is PRIVATE).
    EXPECT_EQ(linktest::lines(ar.out), std::vector<std::string>(12, kDll)) << m.option;
  }
}

TEST(LinkReaders, LlvmNmSeesEverySymbolInTheArchiveMap) {
  if (!have_readers()) GTEST_SKIP() << "llvm-ar, llvm-nm or llvm-readobj not found";
  for (const MachineCase& m : kMachines) {
    TempDir dir;
    ASSERT_EQ(linktest::make_library(dir, "lib", kDef, m.option).status, 0);
    std::vector<std::string> want = {"__IMPORT_DESCRIPTOR_a_long_dll_name", "__NULL_IMPORT_DESCRIPTOR",
                                     "\x7f" "a_long_dll_name_NULL_THUNK_DATA"};
    for (const Expected& e : expected_imports(m.x86)) {
      for (const std::string& s : e.symbols) want.push_back(s);
    }
    for (std::string& s : want) s += std::string(" in ") + kDll;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(linktest::archive_map(dir, "lib.lib"), want) << m.option;

    // And in the members themselves: the descriptor defines its symbol and
    // needs the two terminators.
    Result nm = linktest::run_tool("llvm-nm", {"lib.lib"}, dir.path());
    EXPECT_EQ(nm.status, 0) << nm.err;
    EXPECT_NE(nm.out.find("I __IMPORT_DESCRIPTOR_a_long_dll_name"), std::string::npos) << nm.out;
    EXPECT_NE(nm.out.find("U __NULL_IMPORT_DESCRIPTOR"), std::string::npos);
    EXPECT_NE(nm.out.find("U \x7f" "a_long_dll_name_NULL_THUNK_DATA"), std::string::npos);
    EXPECT_NE(nm.out.find("I \x7f" "a_long_dll_name_NULL_THUNK_DATA"), std::string::npos);
  }
}

// One record per short import, from llvm-readobj --coff-imports.
struct ImportRecord {
  std::string type, name_type;
  std::vector<std::string> symbols;
};

std::vector<ImportRecord> read_imports(const std::string& out) {
  std::vector<ImportRecord> records;
  bool in_import = false;
  for (const std::string& line : linktest::lines(out)) {
    if (line == "Format: COFF-import-file") {
      records.emplace_back();
      in_import = true;
    } else if (line.rfind("File: ", 0) == 0) {
      in_import = false;
    } else if (in_import && line.rfind("Type: ", 0) == 0) {
      records.back().type = line.substr(6);
    } else if (in_import && line.rfind("Name type: ", 0) == 0) {
      records.back().name_type = line.substr(11);
    } else if (in_import && line.rfind("Symbol: ", 0) == 0) {
      records.back().symbols.push_back(line.substr(8));
    }
  }
  return records;
}

TEST(LinkReaders, LlvmReadobjReadsEveryMember) {
  if (!have_readers()) GTEST_SKIP() << "llvm-ar, llvm-nm or llvm-readobj not found";
  for (const MachineCase& m : kMachines) {
    TempDir dir;
    ASSERT_EQ(linktest::make_library(dir, "lib", kDef, m.option).status, 0);
    Result imports = linktest::run_tool("llvm-readobj", {"--coff-imports", "lib.lib"}, dir.path());
    ASSERT_EQ(imports.status, 0) << imports.err;
    EXPECT_EQ(imports.err, "");
    std::vector<ImportRecord> got = read_imports(imports.out);
    std::vector<Expected> want = expected_imports(m.x86);
    ASSERT_EQ(got.size(), want.size()) << m.option;
    for (size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ(got[i].type, want[i].type) << m.option << " " << want[i].name;
      EXPECT_EQ(got[i].name_type, want[i].name_type) << m.option << " " << want[i].name;
      std::vector<std::string> a = got[i].symbols, b = want[i].symbols;
      std::sort(a.begin(), a.end());
      std::sort(b.begin(), b.end());
      EXPECT_EQ(a, b) << m.option << " " << want[i].name;
    }

    Result objects = linktest::run_tool(
        "llvm-readobj", {"--file-headers", "--sections", "--relocs", "--symbols", "lib.lib"}, dir.path());
    ASSERT_EQ(objects.status, 0) << objects.err;
    EXPECT_EQ(objects.err, "");
    const std::string& o = objects.out;
    EXPECT_NE(o.find(std::string("Format: ") + m.format), std::string::npos) << m.option;
    for (const char* needle :
         {"Name: .idata$2", "Name: .idata$6", "Name: .idata$3", "Name: .idata$4", "Name: .idata$5"}) {
      EXPECT_NE(o.find(needle), std::string::npos) << m.option << " lacks " << needle;
    }
    std::string r = m.reloc;
    EXPECT_NE(o.find("0xC " + r + " .idata$6"), std::string::npos) << m.option << "\n" << o;
    EXPECT_NE(o.find("0x0 " + r + " .idata$4"), std::string::npos) << m.option;
    EXPECT_NE(o.find("0x10 " + r + " .idata$5"), std::string::npos) << m.option;
  }
}

TEST(LinkReaders, LlvmReadobjReadsTheExportFile) {
  if (!have_readers()) GTEST_SKIP() << "llvm-ar, llvm-nm or llvm-readobj not found";
  for (const MachineCase& m : kMachines) {
    TempDir dir;
    ASSERT_EQ(linktest::make_library(dir, "lib", kDef, m.option).status, 0);
    Result r = linktest::run_tool("llvm-readobj",
                                  {"--file-headers", "--sections", "--relocs", "--symbols", "lib.exp"},
                                  dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find(std::string("Format: ") + m.format), std::string::npos) << m.option;
    EXPECT_NE(r.out.find("Name: .edata"), std::string::npos);
    // Every export but the forwarded one is a relocation against its own
    // symbol in the DLL; the forwarded one points into .edata.
    const char* symbols_x86[] = {"_Close", "__Under", "_f@4", "_g@4", "@h@8", "?mul@@YAHHH@Z",
                                 "_Counter", "_ByOrdinal", "_Hidden"};
    const char* symbols_other[] = {"Close", "_Under", "f@4", "_g@4", "@h@8", "?mul@@YAHHH@Z",
                                   "Counter", "ByOrdinal", "Hidden"};
    for (const char* s : m.x86 ? symbols_x86 : symbols_other) {
      EXPECT_NE(r.out.find(std::string(m.reloc) + " " + s + " ("), std::string::npos)
          << m.option << " lacks a relocation to " << s << "\n" << r.out;
    }
    EXPECT_EQ(r.out.find("Forwarded ("), std::string::npos) << "a forwarder is no symbol";
    // Directory (4) + 10 addresses + 9 name pointers.
    EXPECT_NE(r.out.find("RelocationCount: 23"), std::string::npos) << m.option;
  }
}

// --- our own walk over the archive -------------------------------------

using linktest::be32;
using linktest::le16;
using linktest::le32;
using linktest::Member;
using linktest::walk;

// Checks both linker members of `lib` against each other and against the
// member headers: the same `symbols` symbols, each at a member header, the
// first in member order, the second sorted by unsigned bytes.
void check_linker_members(const std::string& lib, const std::vector<Member>& members,
                          uint32_t symbols) {
  ASSERT_GE(members.size(), 3u);
  EXPECT_EQ(members[0].name, "/");
  EXPECT_EQ(members[1].name, "/");
  const size_t first_import = members[2].name == "//" ? 3 : 2;
  std::set<size_t> headers;
  for (size_t i = first_import; i < members.size(); ++i) headers.insert(members[i].header_at);

  // First member: big-endian count and offsets, names in member order.
  const Member& first = members[0];
  uint32_t n = be32(lib, first.data_at);
  EXPECT_EQ(n, symbols);
  std::multimap<std::string, uint32_t> from_first;
  size_t names = first.data_at + 4 + 4 * size_t{n};
  uint32_t last_offset = 0;
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t offset = be32(lib, first.data_at + 4 + 4 * i);
    EXPECT_TRUE(headers.count(offset)) << "offset " << offset;
    EXPECT_GE(offset, last_offset) << "first linker member out of member order";
    last_offset = offset;
    std::string name(lib.c_str() + names);
    names += name.size() + 1;
    from_first.emplace(name, offset);
  }
  EXPECT_EQ(names, first.data_at + first.size);

  // Second member: little-endian, sorted names, 1-based member indices. A
  // linker may binary-search it, comparing bytes as unsigned (as std::string
  // does): a name with a byte of 0x80 or more sorts after every ASCII one.
  const Member& second = members[1];
  size_t at = second.data_at;
  uint32_t m = le32(lib, at);
  EXPECT_EQ(m, members.size() - first_import);
  std::vector<uint32_t> offsets;
  for (uint32_t i = 0; i < m; ++i) offsets.push_back(le32(lib, at + 4 + 4 * i));
  at += 4 + 4 * size_t{m};
  uint32_t count = le32(lib, at);
  EXPECT_EQ(count, n);
  at += 4;
  std::vector<uint16_t> index;
  for (uint32_t i = 0; i < count; ++i) index.push_back(le16(lib, at + 2 * i));
  at += 2 * size_t{count};
  std::multimap<std::string, uint32_t> from_second;
  std::string previous;
  for (uint32_t i = 0; i < count; ++i) {
    std::string name(lib.c_str() + at);
    at += name.size() + 1;
    EXPECT_LE(previous, name) << "second linker member not sorted";
    previous = name;
    ASSERT_GE(index[i], 1);
    ASSERT_LE(index[i], m);
    from_second.emplace(name, offsets[index[i] - 1]);
  }
  EXPECT_EQ(from_first, from_second);
}

// The hint (or, for an import by ordinal, the ordinal) of every short
// import, by its symbol name.
std::map<std::string, uint16_t> hints(const std::string& lib, const std::vector<Member>& members) {
  std::map<std::string, uint16_t> hint;
  for (const Member& member : members) {
    const std::string data = lib.substr(member.data_at, member.size);
    if (data.size() < 20 || le16(data, 0) != 0 || le16(data, 2) != 0xffff) continue;
    hint[std::string(data.c_str() + 20)] = le16(data, 16);
  }
  return hint;
}

// The hint of `symbol`'s import; a missing import fails the test.
int hint_of(const std::map<std::string, uint16_t>& hints, const std::string& symbol) {
  auto it = hints.find(symbol);
  if (it == hints.end()) {
    ADD_FAILURE() << "no short import for " << symbol;
    return -1;
  }
  return it->second;
}

TEST(LinkArchive, BothLinkerMembersAgreeAndPointAtMemberHeaders) {
  TempDir dir;
  ASSERT_EQ(linktest::make_library(dir, "lib", kDef, "ix86").status, 0);
  std::string lib = blackbox::read_file(dir / "lib.lib");
  ASSERT_EQ(lib.substr(0, 8), "!<arch>\n");
  std::vector<Member> members = walk(lib);
  ASSERT_GE(members.size(), 4u);
  EXPECT_EQ(members[2].name, "//");
  for (size_t i = 3; i < members.size(); ++i) {
    EXPECT_EQ(members[i].name, "/0");  // the DLL name, first in the long names
  }
  EXPECT_EQ(lib.substr(members[2].data_at, members[2].size), std::string(kDll) + '\0');
  // Three special members' symbols, two for each import but Counter (DATA).
  check_linker_members(lib, members, 3 + 2 * 9 - 1);

  // Hints: a name import carries its index in the DLL's sorted name table
  // (PRIVATE exports are in that table too, NONAME ones are not).
  const std::map<std::string, uint16_t> hint = hints(lib, members);
  std::vector<std::string> sorted = {"Close", "_Under", "f@4", "_g@4", "@h@8", "?mul@@YAHHH@Z",
                                     "Counter", "Hidden", "Forwarded"};
  std::sort(sorted.begin(), sorted.end());
  auto position = [&](const std::string& n) {
    return std::find(sorted.begin(), sorted.end(), n) - sorted.begin();
  };
  EXPECT_EQ(hint_of(hint, "_Close"), position("Close"));
  EXPECT_EQ(hint_of(hint, "_g@4"), position("_g@4"));
  EXPECT_EQ(hint_of(hint, "?mul@@YAHHH@Z"), position("?mul@@YAHHH@Z"));
  EXPECT_EQ(hint_of(hint, "_Forwarded"), position("Forwarded"));
  EXPECT_EQ(hint_of(hint, "_ByOrdinal"), 7) << "an ordinal import carries its ordinal";
}

TEST(LinkArchive, NamesWithHighBytesSortAsUnsignedBytes) {
  const std::vector<std::string> names = linktest::high_byte_names();
  std::string def = "LIBRARY hi.dll\nEXPORTS\n";
  for (const std::string& n : names) def += "  " + n + "\n";
  TempDir dir;
  Result r = linktest::make_library(dir, "hi", def, "x64");
  ASSERT_EQ(r.status, 0) << r.err;
  std::string lib = blackbox::read_file(dir / "hi.lib");
  std::vector<Member> members = walk(lib);
  check_linker_members(lib, members, static_cast<uint32_t>(3 + 2 * names.size()));

  std::vector<std::string> sorted = names;
  std::sort(sorted.begin(), sorted.end());
  const std::map<std::string, uint16_t> hint = hints(lib, members);
  for (size_t k = 0; k < sorted.size(); ++k) {
    EXPECT_EQ(hint_of(hint, sorted[k]), static_cast<int>(k)) << "the hint of " << sorted[k];
  }
}

// The second linker member's order is made from parts: the exports' own
// symbols sorted once (or taken from the export table's order where they
// are the exported names), the `__imp_` symbols in the same order, the
// special members' symbols, merged. Names that interleave those parts, an
// export called `__imp_x` beside `x` (one symbol name, twice, kept in
// member order), import names that sort apart from their symbols, x86's
// underscores: every library's linker members agree and are sorted.
TEST(LinkArchive, SymbolsFromEveryPartMergeIntoOneOrder) {
  const std::string exports =
      "  x\n"
      "  __imp_x\n"
      "  __imp__y DATA\n"
      "  y\n"
      "  _y\n"
      "  _zeta@4 == zeta\n"
      "  @omega@8 == omega\n"
      "  _Stdcall@8\n"
      "  ?Method@@QEAAHH@Z\n"
      "  Hidden PRIVATE\n"
      "  ByOrdinal @3 NONAME\n"
      "  __IMPORT_DESCRIPTOR_m\n"
      "  ~m_NULL_THUNK_DATA\n"
      "  \xc3\xa9t\xc3\xa9\n"
      "  __imp_\n"
      "  _\n"
      "  A\n";
  struct Case {
    const char* what;
    std::string def;
    const char* machine;
    uint32_t symbols;  // 3 special, 2 per import, 1 per DATA
  } cases[] = {
      {"x64, with import names", "LIBRARY m.dll\nEXPORTS\n" + exports, "x64", 3 + 2 * 16 - 1},
      {"x86, with import names", "LIBRARY m.dll\nEXPORTS\n" + exports, "x86", 3 + 2 * 16 - 1},
      {"x64, symbols are the exported names",
       "LIBRARY m.dll\nEXPORTS\n  b\n  __imp_a\n  a\n  __imp_b DATA\n  _\n  \xff\n  Hidden PRIVATE\n", "x64",
       3 + 2 * 6 - 1},
      {"arm64, one export", "LIBRARY m.dll\nEXPORTS\n  only\n", "arm64", 3 + 2},
      {"x64, no exports but a private one", "LIBRARY m.dll\nEXPORTS\n  Hidden PRIVATE\n", "x64", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    Result r = linktest::make_library(dir, "m", c.def, c.machine);
    ASSERT_EQ(r.status, 0) << r.err;
    std::string lib = blackbox::read_file(dir / "m.lib");
    check_linker_members(lib, walk(lib), c.symbols);
  }
}

// A hint is the index in the DLL's name table, which is sorted by the names
// the DLL exports: where import names make those differ from the names
// listed, the listed names' order is not the table's.
TEST(LinkArchive, HintsFollowTheExportedNamesNotTheListedOnes) {
  TempDir dir;
  const std::string def =
      "LIBRARY m.dll\nEXPORTS\n  _zeta@4 == zeta\n  @omega@8 == omega\n  alpha\n  _aardvark@0 == aardvark\n";
  for (const char* machine : {"x64", "x86"}) {
    Result r = linktest::make_library(dir, "m", def, machine);
    ASSERT_EQ(r.status, 0) << machine << ": " << r.err;
    std::string lib = blackbox::read_file(dir / "m.lib");
    const std::map<std::string, uint16_t> hint = hints(lib, walk(lib));
    const std::string alpha = std::string(machine) == "x86" ? "_alpha" : "alpha";
    EXPECT_EQ(hint_of(hint, "_aardvark@0"), 0) << machine;
    EXPECT_EQ(hint_of(hint, alpha), 1) << machine;
    EXPECT_EQ(hint_of(hint, "@omega@8"), 2) << machine;
    EXPECT_EQ(hint_of(hint, "_zeta@4"), 3) << machine;
  }
}

// More relocations than a section header's 16-bit count holds: the count
// says 0xffff, the section is marked, and the first entry holds the real
// count (1 more than the relocations). The .exp is written as it is worked
// out; llvm-readobj must read every relocation and symbol of it back, and
// an internal name that two exports share is one symbol.
TEST(LinkReaders, ExportFileWithMoreRelocationsThanTheHeaderCounts) {
  if (!have_readers()) GTEST_SKIP() << "llvm-ar, llvm-nm or llvm-readobj not found";
  const int functions = 33000;
  std::string def = "LIBRARY big.dll\nEXPORTS\n";
  for (int i = 0; i < functions; ++i) def += "  F" + std::to_string(i) + "\n";
  // Ordinals from 1 with holes before the last.
  def += "  Fwd=other.Target\n  Alias=F7\n  Last @33010\n  First @1\n";
  // Named exports, each with an address and a name pointer to relocate,
  // and the directory's four.
  const int exports = functions + 4;
  const size_t relocations = 4 + 2 * size_t{exports};
  for (const MachineCase& m : kMachines) {
    SCOPED_TRACE(m.option);
    TempDir dir;
    Result r = linktest::make_library(dir, "big", def, m.option);
    ASSERT_EQ(r.status, 0) << r.err;
    Result sections = linktest::run_tool("llvm-readobj", {"--sections", "big.exp"}, dir.path());
    ASSERT_EQ(sections.status, 0) << sections.err;
    EXPECT_NE(sections.out.find("RelocationCount: 65535"), std::string::npos) << sections.out;
    EXPECT_NE(sections.out.find("IMAGE_SCN_LNK_NRELOC_OVFL"), std::string::npos) << sections.out;
    Result relocs = linktest::run_tool("llvm-readobj", {"--relocations", "big.exp"}, dir.path());
    ASSERT_EQ(relocs.status, 0) << relocs.err;
    size_t count = 0;
    for (size_t at = relocs.out.find(m.reloc); at != std::string::npos; at = relocs.out.find(m.reloc, at + 1)) {
      ++count;
    }
    EXPECT_EQ(count, relocations);
    Result header = linktest::run_tool("llvm-readobj", {"--file-headers", "big.exp"}, dir.path());
    // .edata, @feat.00 on x86, each function, Last and First (Alias stands
    // for F7, Fwd for another DLL's export).
    const int symbols = 1 + (m.x86 ? 1 : 0) + functions + 2;
    EXPECT_NE(header.out.find("SymbolCount: " + std::to_string(symbols) + "\n"), std::string::npos)
        << header.out;
    Result nm = linktest::run_tool("llvm-nm", {"big.exp"}, dir.path());
    ASSERT_EQ(nm.status, 0) << nm.err;
    const std::string f7 = std::string(" U ") + (m.x86 ? "_" : "") + "F7\n";
    EXPECT_EQ(nm.out.find(f7), nm.out.rfind(f7));
    EXPECT_NE(nm.out.find(f7), std::string::npos);
  }
}

// Tables of thousands of entries are stored a block at a time: the
// linker members' offsets and member numbers, the .exp's address, name
// pointer and ordinal tables. More entries than two blocks and part of a
// third, forwarders among them: every entry must be there and right.
TEST(LinkArchive, TablesOfThousandsOfEntriesAreWhole) {
  const int count = 2600;
  std::string def = "LIBRARY many.dll\nEXPORTS\n";
  std::vector<std::string> names;
  std::map<std::string, std::string> forwarded;  // name -> forwarding text
  for (int i = 0; i < count; ++i) {
    std::string name = "Entry" + std::to_string((i * 7919) % count);  // not in name order
    if (i % 500 == 7) {
      forwarded[name] = "other.Target" + std::to_string(i);
      def += "  " + name + "=" + forwarded[name] + "\n";
    } else {
      def += "  " + name + "\n";
    }
    names.push_back(name);
  }
  TempDir dir;
  Result r = linktest::make_library(dir, "many", def, "x64");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string lib = blackbox::read_file(dir / "many.lib");
  check_linker_members(lib, walk(lib), static_cast<uint32_t>(3 + 2 * count));

  // The .exp's one section: the export directory, then its tables, each
  // address relative to the section.
  const std::string exp = blackbox::read_file(dir / "many.exp");
  ASSERT_GE(exp.size(), 60u);
  const size_t data = linktest::le32(exp, 20 + 20);
  const uint32_t functions = linktest::le32(exp, data + 20), named = linktest::le32(exp, data + 24);
  ASSERT_EQ(functions, static_cast<uint32_t>(count));
  ASSERT_EQ(named, static_cast<uint32_t>(count));
  const size_t addresses = data + linktest::le32(exp, data + 28), pointers = data + linktest::le32(exp, data + 32),
               ordinals = data + linktest::le32(exp, data + 36);
  std::vector<std::string> sorted = names;
  std::sort(sorted.begin(), sorted.end());
  for (uint32_t j = 0; j < named; ++j) {
    const std::string name(exp.c_str() + data + linktest::le32(exp, pointers + 4 * j));
    ASSERT_EQ(name, sorted[j]) << "name pointer " << j;
    // Ordinals are given in .def order from 1: the ordinal table holds
    // each name's place in the .def.
    const uint16_t index = linktest::le16(exp, ordinals + 2 * j);
    ASSERT_LT(index, names.size());
    EXPECT_EQ(names[index], name) << "ordinal table entry " << j;
    // Forwarders' addresses point at their text; the others are 0 until linked.
    const uint32_t address = linktest::le32(exp, addresses + 4 * index);
    const auto it = forwarded.find(name);
    if (it == forwarded.end()) {
      EXPECT_EQ(address, 0u) << name;
    } else {
      EXPECT_EQ(std::string(exp.c_str() + data + address), it->second) << name;
    }
  }
}

TEST(LinkArchive, ShortMemberNamesEndInASlash) {
  // A name of up to 15 bytes stands in the header with '/' after it; a
  // longer one goes to the long-names member.
  struct Case {
    const char* dll;
    const char* field;  // the members' 16-byte name field
  } cases[] = {
      {"a.dll", "a.dll/          "},
      {"fifteen_chr.dll", "fifteen_chr.dll/"},
      {"sixteen_char.dll", "/0              "},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string def = std::string("LIBRARY ") + c.dll + "\nEXPORTS\n  f\n  v DATA\n";
    Result r = linktest::make_library(dir, "x", def, "x64");
    ASSERT_EQ(r.status, 0) << r.err;
    std::string lib = blackbox::read_file(dir / "x.lib");
    std::vector<Member> members = walk(lib);
    const bool long_name = std::string(c.dll).size() > 15;
    ASSERT_EQ(members.size(), (long_name ? 3u : 2u) + 5u) << c.dll;
    EXPECT_EQ(members[0].name_field, "/               ");
    EXPECT_EQ(members[1].name_field, "/               ");
    if (long_name) {
      EXPECT_EQ(members[2].name_field, "//              ");
    }
    for (size_t i = long_name ? 3 : 2; i < members.size(); ++i) {
      EXPECT_EQ(members[i].name_field, c.field) << c.dll << " member " << i;
    }
    check_linker_members(lib, members, 3 + 2 + 1);
  }
}

// Member names are the DLL's name. One that cannot stand in a member header
// (a '/' first or anywhere, a '#' first, more than 15 bytes) goes through the
// long-names member; every reader must see the name as it is.
TEST(LinkReaders, EveryDllNameGivesALibraryReadersAccept) {
  if (!have_readers()) GTEST_SKIP() << "llvm-ar, llvm-nm or llvm-readobj not found";
  const bool can_link =
      !linktest::tool_path("clang").empty() && !linktest::tool_path("lld-link").empty();
  struct Case {
    const char* library;  // as the LIBRARY line gives it
    const char* dll;      // the name LINK makes of it
  } cases[] = {
      {"/ample.dll", "/ample.dll"}, {"/", "/.dll"},         {"//", "//.dll"},
      {"/1", "/1.dll"},             {"/0", "/0.dll"},       {"a/b.dll", "a/b.dll"},
      {"#a b.dll", "#a b.dll"},     {"fifteen_ch.dll", "fifteen_ch.dll"},
      {"fifteen_chr.dll", "fifteen_chr.dll"},  {"sixteen_char.dll", "sixteen_char.dll"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    std::string def = std::string("LIBRARY \"") + c.library + "\"\nEXPORTS\n  f\n  v DATA\n";
    Result r = linktest::make_library(dir, "t", def, "x64");
    ASSERT_EQ(r.status, 0) << c.library << ": " << r.err;

    Result ar = linktest::run_tool("llvm-ar", {"t", "t.lib"}, dir.path());
    EXPECT_EQ(ar.status, 0) << c.library << ": " << ar.err;
    EXPECT_EQ(ar.err, "") << c.library;
    EXPECT_EQ(linktest::lines(ar.out), std::vector<std::string>(5, c.dll)) << c.library;
    std::vector<std::string> map = linktest::archive_map(dir, "t.lib");
    EXPECT_NE(std::find(map.begin(), map.end(), std::string("__imp_f in ") + c.dll), map.end())
        << c.library;
    Result nm = linktest::run_tool("llvm-nm", {"t.lib"}, dir.path());
    EXPECT_EQ(nm.status, 0) << c.library << ": " << nm.err;
    EXPECT_EQ(nm.err, "") << c.library;

    librarian::ArchiveContents contents;
    std::string error;
    const std::string lib = blackbox::read_file(dir / "t.lib");
    ASSERT_TRUE(librarian::read_archive(lib, &contents, &error)) << c.library << ": " << error;
    for (const librarian::ArchiveMember& m : contents.members) EXPECT_EQ(m.name, c.dll);

    // A program linked against it imports from the DLL of that name.
    if (!can_link) continue;
    blackbox::write_file(dir / "p.c",
                         "__declspec(dllimport) int f(void);\n"
                         "__declspec(dllimport) extern int v;\n"
                         "int entry(void) { return f() + v; }\n");
    Result cc = linktest::run_tool("clang", {"-target", "x86_64-pc-windows-msvc", "-c", "p.c", "-o", "p.obj"},
                                   dir.path());
    ASSERT_EQ(cc.status, 0) << cc.err;
    Result ld = linktest::run_tool("lld-link", {"/nologo", "/entry:entry", "/nodefaultlib", "/subsystem:console",
                                                "/machine:x64", "/out:p.exe", "p.obj", "t.lib"},
                                   dir.path());
    ASSERT_EQ(ld.status, 0) << c.library << ": " << ld.err;
    Result imports = linktest::run_tool("llvm-readobj", {"--coff-imports", "p.exe"}, dir.path());
    EXPECT_NE(imports.out.find(std::string("Name: ") + c.dll + "\n"), std::string::npos)
        << c.library << "\n" << imports.out;
  }
  if (!can_link) GTEST_SKIP() << "clang or lld-link not found: the libraries were read, not linked against";
}

}  // namespace
