// -j over a tree that holds every kind of file a scan meets: standard
// output is JSON lines and nothing else, one object per file the specs
// reached and one per spec (or directory) that failed on its own, each with
// the error its message gives; everything else goes to standard error.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "blackbox.h"
#include "deep_chain.h"
#include "pe_writer.h"

namespace {

std::string image_of(pe_fixture::Image image) {
  pe_fixture::Bytes b = image.build();
  return std::string(b.begin(), b.end());
}

std::string good_dll(const std::string& name) {
  pe_fixture::ExportTable t;
  t.dll_name = name;
  t.add("Open", 0x1010).add("Close", 0x1020);
  return image_of(pe_fixture::simple_dll(t));
}

// Each line read by Python's JSON reader, as "key value|error|members":
// the reader fails the run on any line that is not one JSON object.
const char kReader[] = R"(
import json, sys
for line in open(sys.argv[1], encoding="utf-8", errors="surrogateescape"):
    o = json.loads(line)
    key = "file" if "file" in o else "spec"
    members = ",".join(k for k in o if k not in ("file", "spec", "error"))
    print(key, o[key] + "|" + o.get("error", "") + "|" + members)
)";

TEST(JsonLines, EveryFileAndFailedSpecGivesOneObject) {
  if (!blackbox::have_tool("python3")) GTEST_SKIP() << "python3 is not installed";
  blackbox::TempDir dir;
  blackbox::make_dir(dir / "tree");
  blackbox::make_dir(dir / "tree/sub");
  blackbox::write_file(dir / "tree/good.dll", good_dll("good.dll"));
  blackbox::write_file(dir / "tree/sub/second.dll", good_dll("second.dll"));
  pe_fixture::ExportTable damaged;
  damaged.add("Open", 0x1010);
  damaged.address_of_functions = 0x7FFFFFF0u;
  blackbox::write_file(dir / "tree/damaged.dll", image_of(pe_fixture::simple_dll(damaged)));
  pe_fixture::Image bare;
  bare.add_section(".text", 0x1000, pe_fixture::Bytes(0x40, 0xC3));
  blackbox::write_file(dir / "tree/noexports.dll", image_of(bare));
  blackbox::write_file(dir / "tree/text.dll", "not a program\n");
  deep_chain::make(dir / "tree", good_dll("z.dll"));
  blackbox::write_file(dir / "reader.py", kReader);

  const std::string listed = "dll,machine,timestamp,ordinal_base,exports,header";
  for (bool make : {false, true}) {
    SCOPED_TRACE(make ? "with -m" : "listing only");
    const std::string args = make ? "-j -e -r -m -p" : "-j -e -r";
    blackbox::Result r = blackbox::run(
        "/bin/sh", {"-c", blackbox::vortane_bin() + " " + args +
                              " -s 'tree/*' 'tree/sub/nothing*.dll' > out.jsonl 2> err.txt; echo $? > status"},
        dir.path());
    EXPECT_EQ(blackbox::read_file(dir / "status"), "2\n");
    blackbox::Result read = blackbox::run("/bin/sh", {"-c", "python3 reader.py out.jsonl"}, dir.path());
    ASSERT_EQ(read.status, 0) << read.err << blackbox::read_file(dir / "out.jsonl").substr(0, 2000);

    // The deep directory's object names it and the reason; the rest whole.
    std::string out = read.out;
    const std::string deep = "spec tree/*|FindFirst error: tree/dd/dd/";
    size_t at = out.find(deep);
    ASSERT_NE(at, std::string::npos) << out.substr(0, 2000);
    size_t end = out.find('\n', at);
    const std::string reason = " - Error: 0xce (206.)|";  // the name is too long
    ASSERT_NE(end, std::string::npos);
    EXPECT_EQ(out.compare(end - reason.size(), reason.size(), reason), 0) << out.substr(at, 80);
    out.replace(at, end - at, "spec tree/*|FindFirst error: <deep>");
    const std::string made = make ? ",def,lib" : "";
    EXPECT_EQ(out,
              "file tree/damaged.dll|Damaged export table in damaged.dll|\n"
              "file tree/good.dll||" + listed + made + "\n"
              "file tree/noexports.dll|No Export directory in noexports.dll?|\n"
              "file tree/text.dll|Unrecognized file format in file: tree/text.dll|\n"
              "spec tree/*|FindFirst error: <deep>\n"
              "file tree/sub/second.dll||" + listed + made + "\n"
              "spec tree/sub/nothing*.dll|No files found matching: tree/sub/nothing*.dll|\n");
    // The progress lines and the messages went to standard error.
    const std::string err = blackbox::read_file(dir / "err.txt");
    EXPECT_NE(err.find("   Processing:     tree/good.dll\n"), std::string::npos) << err.substr(0, 400);
    EXPECT_NE(err.find("?No files found matching: tree/sub/nothing*.dll\n"), std::string::npos);
    EXPECT_EQ(blackbox::file_exists(dir / "good.lib"), make);
    EXPECT_EQ(blackbox::file_exists(dir / "second.lib"), make);
  }
  deep_chain::remove(dir / "tree");
}

}  // namespace
