// Damaged export tables and names that cannot stand in a .def file: each
// gets its one message before anything of the file is printed or created,
// no .def is left, the linker is not run, and the run ends with status 2.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"
#include "pe_writer.h"
#include "vortane/vortane.h"

using pe_fixture::Bytes;
using pe_fixture::ExportLayout;
using pe_fixture::ExportTable;
using pe_fixture::Image;

namespace {

// Three exports for most damage cases: two functions in .text and a forwarder whose text the
// writer stores as the last string of the export data, which the forwarding-text cases rely on.
ExportTable base_table() {
  ExportTable t;
  t.dll_name = "D.dll";
  t.add("First", 0x1010).add("Second", 0x1020).add_forwarder("Third", "OTHER.Third");
  return t;
}

// A fixture: the image, with the layout of its export data, and the file
// as a damage step leaves it.
struct Fixture {
  Image image;
  // RVAs of each part of the export data as the writer laid it out (directory, tables, name
  // strings, end), turned into file offsets through at().
  ExportLayout layout;
  Bytes file;
};

// shape runs after the exports are added and before build(), so it can change sections.back(), the
// export section, or export_rva, and the bytes written follow the change.
Fixture make(const ExportTable& t, const std::function<void(Image&)>& shape = nullptr) {
  Fixture f;
  f.image.add_section(".text", 0x1000, Bytes(0x100, 0xC3));
  f.layout = f.image.add_exports(t);
  if (shape) shape(f.image);
  f.file = f.image.build();
  return f;
}

// Assumes the RVA maps to file bytes; callers pass only RVAs of the unbroken layout.
uint32_t at(const Fixture& f, uint32_t rva) { return *f.image.file_offset(rva); }

bool ends_with(const std::string& s, const std::string& end) {
  // The size check comes first so that compare never starts before the beginning of s.
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

TEST(Damage, EachKindGetsItsMessage) {
  // Under -x each kind says which it is, so that a case refused for
  // another reason than its own does not pass.
  struct Case {
    const char* what;
    const char* reason;
    std::function<Bytes()> file;
  };
  // An RVA far beyond every section, so any table placed there lies wholly outside the file.
  const uint32_t huge = 0x7FFFFFF0u;
  std::vector<Case> cases = {
      {"directory cut by the end of the file", "export directory outside the file",
       [] {
         Fixture f = make(base_table());
         // The export directory is 40 bytes, so this keeps all of it but its last byte.
         f.file.resize(at(f, f.layout.directory) + 39);
         return f.file;
       }},
      {"directory past the end (through the data directory)", "export directory outside the file",
       [] {
         Fixture f = make(base_table(), [](Image& i) {
           // The section's range grows to 1 MiB and the data directory points 0x80000 past 0x2000:
           // inside the range but far past the raw bytes.
           i.sections.back().name = ".rdata";
           i.sections.back().virtual_size = 0x100000;
           i.export_rva = 0x2000 + 0x80000;
         });
         return f.file;
       }},
      {"address table past the end", "export address table outside the file", [=] { ExportTable t = base_table(); t.address_of_functions = huge; return make(t).file; }},
      {"name table past the end", "name pointer table outside the file", [=] { ExportTable t = base_table(); t.address_of_names = huge; return make(t).file; }},
      {"ordinal table past the end", "ordinal table outside the file", [=] { ExportTable t = base_table(); t.address_of_name_ordinals = huge; return make(t).file; }},
      {"NumberOfNames huge", "name pointer table outside the file", [] { ExportTable t = base_table(); t.number_of_names = 0xFFFFFFFFu; return make(t).file; }},
      {"NumberOfFunctions huge", "export address table outside the file", [] { ExportTable t = base_table(); t.number_of_functions = 0x40000000u; return make(t).file; }},
      {"ordinal not below NumberOfFunctions", "ordinal table entry not below NumberOfFunctions", [] { ExportTable t = base_table(); t.names[1].index = 3; return make(t).file; }},
      {"NumberOfFunctions 0 with names", "ordinal table entry not below NumberOfFunctions", [] { ExportTable t = base_table(); t.number_of_functions = 0; return make(t).file; }},
      {"stored DLL name outside the file", "stored DLL name outside the file", [=] { ExportTable t = base_table(); t.name_rva = huge; return make(t).file; }},
      {"stored DLL name unterminated", "stored DLL name runs to the end of the file",
       [] {
         ExportTable t = base_table();
         Fixture f = make(t);
         // The first build gives the end of the export data; the second puts the stored name on
         // its last byte, and replacing that zero with 'x' leaves the name unterminated at the
         // file's end.
         t.name_rva = f.layout.end - 1;  // the last byte, then the end of the file
         Fixture g = make(t);
         g.file.back() = 'x';
         return g.file;
       }},
      {"export name outside the file", "export name outside the file",
       [] {
         Fixture f = make(base_table());
         // The second entry of the name pointer table, four bytes in, now holds an RVA no section
         // covers.
         pe_fixture::patch_u32(f.file, at(f, f.layout.names) + 4, 0x7FFFFFFFu);
         return f.file;
       }},
      {"export name unterminated", "export name runs to the end of the file",
       [] {
         ExportTable t;
         t.add("First", 0x1010).add("Last", 0x1020);
         Fixture f = make(t);
         f.file.resize(at(f, f.layout.name_strings[1]) + 4);  // "Last" without its zero
         return f.file;
       }},
      {"forwarding text unterminated", "forwarding text runs to the end of the file",
       [] {
         Fixture f = make(base_table());
         f.file.resize(f.file.size() - 1);  // the text is the last string
         return f.file;
       }},
      {"forwarding text outside the file", "forwarding text outside the file",
       [] {
         // First's address now lies in the export section's range, so it reads as a forwarder, but
         // its text would sit past the section's raw data.
         ExportTable t = base_table();
         t.functions[0].rva = 0x2000 + 0x8000;  // in the section's range, past its raw data
         return make(t, [](Image& i) { i.sections.back().virtual_size = 0x10000; }).file;
       }},
      {"many names sharing one long string", "names and forwarding texts larger than the file",
       [] {
         ExportTable t;
         // One 2000-byte name and 3000 more entries all pointed at it: 3001 reads of 2000 bytes
         // each, about 6 MB, from a file far smaller, though every single string lies within it.
         t.add(std::string(2000, 'L'), 0x1010);
         for (int i = 0; i < 3000; ++i) t.names.push_back({"y", 0});
         Fixture f = make(t);
         for (uint32_t i = 1; i <= 3000; ++i)
           pe_fixture::patch_u32(f.file, at(f, f.layout.names) + 4 * i, f.layout.name_strings[0]);
         return f.file;
       }},
  };
  for (const Case& c : cases) {
    Bytes file = c.file();
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-e", "-r"}, std::vector<std::string>{}}) {
      harness::Outcome o = harness::run(file, args);
      EXPECT_EQ(o.out, "\n?Damaged export table in x.dll\n") << c.what;
      EXPECT_EQ(o.status, 2) << c.what;
      // The stream operands are evaluated only when the expectation fails, and then files is not
      // empty, so front() is valid.
      EXPECT_TRUE(o.files.empty()) << c.what << ": " << o.files.front();
      EXPECT_FALSE(o.linker_ran) << c.what;
    }
    // Under -x the refusal is followed by a Damage: line naming the check that failed.
    harness::Outcome traced = harness::run(file, {"-x"});
    EXPECT_TRUE(ends_with(traced.out, std::string("\n?Damaged export table in x.dll\nDamage: ") +
                                          c.reason + "\n"))
        << c.what << ":\n" << traced.out;
  }
}

TEST(Damage, TableCutByOneByteAtTheEndOfTheFile) {
  // Each table in turn is moved to the very end of the file: whole, the
  // listing is what it was; one byte short, the table is damaged, however
  // little of it is missing.
  struct Case {
    const char* what;
    const char* reason;              // the trace's reason when it is cut
    uint32_t field;                  // its directory field
    uint32_t ExportLayout::*table;  // where the writer put it
    uint32_t size;                   // its bytes for the three exports
  } cases[] = {
      {"address table", "export address table outside the file", pe::kExpOffsetAddressOfFunctions,
       &ExportLayout::functions, 3 * 4},
      {"name pointer table", "name pointer table outside the file", pe::kExpOffsetAddressOfNames,
       &ExportLayout::names, 3 * 4},
      {"ordinal table", "ordinal table outside the file", pe::kExpOffsetAddressOfNameOrdinals,
       &ExportLayout::ordinals, 3 * 2},
  };
  // Gives the export section 0x1000 bytes of range, so a table copied past the raw data still maps
  // into it.
  auto roomy = [](Image& i) { i.sections.back().virtual_size = 0x1000; };
  harness::Outcome original = harness::run(make(base_table(), roomy).file, {"-e"});
  ASSERT_EQ(original.status, 0) << original.out;
  ASSERT_NE(original.out.find("Fwd to: OTHER.Third"), std::string::npos) << original.out;
  for (const Case& c : cases) {
    for (uint32_t missing : {0u, 1u}) {
      Fixture f = make(base_table(), roomy);
      const uint32_t from = at(f, f.layout.*c.table);
      // The old size of the file, where the copy of the table begins.
      const uint32_t to = static_cast<uint32_t>(f.file.size());
      // missing is 0 or 1: either the whole table or all of it but its last byte.
      const Bytes table(f.file.begin() + from, f.file.begin() + from + c.size - missing);
      f.file.insert(f.file.end(), table.begin(), table.end());
      // .edata is the last section: the file's end is in its range.
      const uint32_t directory = at(f, f.layout.directory);
      // Directory and copy lie in one section, so RVAs and file offsets differ by the same amount;
      // for example, a directory at RVA 0x2000 and offset 0x400 with the copy at 0x600 gives RVA
      // 0x2200.
      pe_fixture::patch_u32(f.file, directory + c.field, f.layout.directory + (to - directory));
      harness::Outcome o = harness::run(f.file, {"-e"});
      if (missing == 0) {
        // The whole table read from its new place lists exactly as before, so any failure in the
        // short case comes from the missing byte alone.
        EXPECT_EQ(o.out, original.out) << c.what;
        EXPECT_EQ(o.status, 0) << c.what;
      } else {
        EXPECT_EQ(o.out, "\n?Damaged export table in x.dll\n") << c.what << " one byte short";
        EXPECT_EQ(o.status, 2) << c.what << " one byte short";
        harness::Outcome traced = harness::run(f.file, {"-e", "-x"});
        EXPECT_TRUE(ends_with(traced.out, std::string("Damage: ") + c.reason + "\n"))
            << c.what << " one byte short:\n" << traced.out;
      }
    }
  }
}

TEST(Damage, EmptyTablesAreNeverRead) {
  // No names: the name tables may point anywhere; no functions: so may the
  // address table.
  ExportTable t;
  t.dll_name = "E.dll";
  // Zero names and zero functions, so none of these three RVAs may be followed; the listing must
  // still succeed with empty counts.
  t.address_of_names = 0xFFFFFFF0u;
  t.address_of_name_ordinals = 0x7FFFFFF0u;
  t.address_of_functions = 0xDEADBEEFu;
  harness::Outcome o = harness::run(make(t).file, {"-e", "-l"});
  EXPECT_EQ(o.out,
            "   Original DLL Name:  E.dll\n\n"
            "   # of functions: 00000000 (0.)\n"
            "   # of names:     00000000 (0.)\n"
            "\n   Entry Pt   Ord  Name\n\n");
  EXPECT_EQ(o.status, 0);
}

TEST(Damage, FileAfterADamagedOneIsStillProcessed) {
  blackbox::TempDir dir;
  // The run goes through the installed program itself, as blackbox::run needs it in the directory.
  blackbox::install_vortane(dir.path(), "");
  ExportTable bad = base_table();
  bad.number_of_names = 0xFFFFFFFFu;
  blackbox::write_file(dir / "bad.dll", make(bad).file);
  blackbox::write_file(dir / "good.dll", make(base_table()).file);
  // The damaged file comes first, so the good one shows whether the run goes on after a refusal.
  blackbox::Result r = blackbox::run(dir / "vortane", {"-e", "-l", "bad.dll", "good.dll"}, dir.path());
  const std::string first = "\n?Damaged export table in bad.dll\n";
  // The refusal of bad.dll opens the output, and good.dll's listing still follows it.
  EXPECT_EQ(r.out.substr(0, first.size()), first);
  EXPECT_NE(r.out.find("   Original DLL Name:  D.dll\n"), std::string::npos) << r.out;
  // One damaged file is enough to make the whole run's status 2.
  EXPECT_EQ(r.status, 2);
}

TEST(DefNames, UnusableNamesStopTheLibrary) {
  struct Case {
    const char* what;
    std::string dll_name;
    std::string export_name;
    std::vector<std::string> args;
  } cases[] = {
      {"space", "D.dll", "a b", {}},
      {"equals", "D.dll", "a=b", {}},
      {"semicolon", "D.dll", "a;b", {}},
      {"double quote", "D.dll", "a\"b", {}},
      {"control character", "D.dll", "a\x01" "b", {}},
      {"DEL", "D.dll", "a\x7f", {}},
      {"empty name", "D.dll", "", {}},
      {"quote in the stored name", "D\".dll", "ok", {}},
      {"newline in the stored name", "D\n.dll", "ok", {}},
      {"with -e as well", "D.dll", "a b", {"-m", "-e", "-r"}},
  };
  // With no -f, the name in the message is the file's name, x.dll.
  const std::string message = "\n?Name not usable in a .def file in x.dll\n";
  for (const Case& c : cases) {
    ExportTable t;
    t.dll_name = c.dll_name;
    // A usable name comes first, so the refusal cannot be blamed on the first export.
    t.add("Fine", 0x1010).add(c.export_name, 0x1020);
    harness::Outcome o = harness::run(make(t).file, c.args);
    EXPECT_EQ(o.out, message) << c.what;
    EXPECT_EQ(o.status, 2) << c.what;
    EXPECT_TRUE(o.files.empty()) << c.what;
    EXPECT_FALSE(o.linker_ran) << c.what;
  }
}

TEST(DefNames, ListedAsTheyStandWithoutALibrary) {
  ExportTable t;
  t.dll_name = "odd \"name\".dll";
  // The listing prints names as stored, including an empty one, and status stays 0.
  t.add("a b=c;d", 0x1010).add("", 0x1020);
  harness::Outcome o = harness::run(make(t).file, {"-e", "-l"});
  EXPECT_EQ(o.out,
            "   Original DLL Name:  odd \"name\".dll\n\n"
            "   # of functions: 00000002 (2.)\n"
            "   # of names:     00000002 (2.)\n"
            "\n   Entry Pt   Ord  Name\n"
            "   00001010     1  a b=c;d\n"
            "   00001020     2  \n\n");
  EXPECT_EQ(o.status, 0);
}

TEST(DefNames, FileNameStandsInForTheStoredName) {
  // With -f the LIBRARY line holds the file name: a bad stored name does
  // not matter, a bad file name does.
  ExportTable t;
  t.dll_name = "bad\".dll";
  t.add("Fine", 0x1010);
  // Under -f the LIBRARY line takes the file name, so the stored name's quote is never written and
  // the .def is made.
  harness::Outcome ok = harness::run(make(t).file, {"-f", "-l"});
  EXPECT_EQ(ok.def, "\r\nLIBRARY \"x.dll\"\r\n\r\nEXPORTS\r\n    Fine\r\n\r\n");
  EXPECT_EQ(ok.status, 0);

  t.dll_name = "good.dll";
  // The same run with a file name holding a quote is refused with no files made.
  harness::Outcome bad = harness::run(make(t).file, {"-f"}, "q\"x.dll");
  EXPECT_EQ(bad.out, "\n?Name not usable in a .def file in q\"x.dll\n");
  EXPECT_EQ(bad.status, 2);
  EXPECT_TRUE(bad.files.empty());
}

}  // namespace
