// The listing as JSON lines: the escaping of any byte, the object in place
// of the table and only the table, and names that come back byte for byte
// through a real JSON parser.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "blackbox.h"
#include "exports/json_listing.h"
#include "vortane/json_text.h"
#include "pe_writer.h"

namespace {

using blackbox::Result;
using blackbox::TempDir;

TEST(JsonString, EscapesControlsAndEveryByteOutsideValidUtf8) {
  struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"plain_name@4", "\"plain_name@4\""},
      {"q\"b\\", "\"q\\\"b\\\\\""},
      {"\n\r\t\b\f", "\"\\n\\r\\t\\b\\f\""},
      {std::string("\x01\x1f\x7f", 3), "\"\\u0001\\u001f\\u007f\""},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
      {"\x80", "\"\\udc80\""},                                 // a lone continuation byte
      {"\xc0\x80", "\"\\udcc0\\udc80\""},                      // an overlong NUL
      {"\xed\xa0\x80", "\"\\udced\\udca0\\udc80\""},           // an encoded surrogate
      {"\xe2\x82", "\"\\udce2\\udc82\""},                      // cut short at the end
      {"\xe2\x82x", "\"\\udce2\\udc82x\""},                    // cut short before a letter
      {"\xf4\x90\x80\x80", "\"\\udcf4\\udc90\\udc80\\udc80\""},  // beyond U+10FFFF
      {"\xff\xfe", "\"\\udcff\\udcfe\""},
  };
  for (const auto& c : cases) {
    std::string out;
    json::append_json_string(&out, c.in.data(), c.in.size());
    EXPECT_EQ(out, c.out);
  }
}

// Names no source file would hold, as a hostile or foreign DLL may export
// them; a .def could not carry them, the listing must.
const std::vector<std::string> kOddNames = {
    "plain", "with\ttab", "q\"uote\\back", std::string("ctl\x01\x7f", 5), "caf\xc3\xa9", "bad\xff\x80",
    "\xe6\x97\xa5\xe6\x9c\xac"};

std::string odd_dll(const TempDir& dir) {
  pe_fixture::ExportTable t;
  t.dll_name = "odd\xe9.dll";
  t.time_date_stamp = 0x5f000000;
  t.base = 3;
  uint32_t rva = 0x1000;
  for (const std::string& n : kOddNames) t.add(n, rva += 0x10);
  t.add_forwarder("fw", "OTHER.Fn");
  blackbox::write_file(dir / "odd.dll", pe_fixture::simple_dll(t).build());
  return dir / "odd.dll";
}

TEST(JsonListing, StandardOutputCarriesTheJsonLineAlone) {
  TempDir dir;
  odd_dll(dir);
  Result table = blackbox::run(blackbox::vortane_bin(), {"-e", "-r", "odd.dll"}, dir.path());
  Result json = blackbox::run(blackbox::vortane_bin(), {"-e", "-r", "-j", "odd.dll"}, dir.path());
  ASSERT_EQ(table.status, 0);
  ASSERT_EQ(json.status, 0);
  // One line on standard output; everything the table run printed before
  // its heading, and the blank line it ends with, on standard error.
  ASSERT_EQ(json.out.rfind("{\"file\": \"", 0), 0u) << json.out;
  EXPECT_EQ(json.out.find('\n'), json.out.size() - 1) << "one line";
  EXPECT_NE(json.out.find(", \"exports\": ["), std::string::npos) << json.out;
  EXPECT_NE(json.out.find(", \"header\": {\"functions\": "), std::string::npos) << json.out;
  size_t heading = table.out.find("\n   Entry Pt   Ord  Name\n");
  ASSERT_NE(heading, std::string::npos);
  EXPECT_EQ(json.err, table.out.substr(0, heading) + "\n");

  // What the run asked for is what the object holds: without -e no
  // "exports", without -r no "header"; a library made names its files.
  pe_fixture::ExportTable t;
  t.dll_name = "good.dll";
  t.add("Open", 0x1010).add("Close", 0x1020);
  blackbox::write_file(dir / "good.dll", pe_fixture::simple_dll(t).build());
  Result made = blackbox::run(blackbox::vortane_bin(), {"-r", "-j", "-p", "good.dll"}, dir.path());
  EXPECT_EQ(made.out.find("\"exports\""), std::string::npos) << made.out;
  EXPECT_NE(made.out.find(", \"header\": {"), std::string::npos) << made.out;
  EXPECT_NE(made.out.find(", \"def\": \"good.def\", \"lib\": \"good.lib\"}\n"), std::string::npos)
      << made.out;
  Result plain = blackbox::run(blackbox::vortane_bin(), {"-e", "-j", "good.dll"}, dir.path());
  EXPECT_EQ(plain.out.find("\"header\""), std::string::npos) << plain.out;
  EXPECT_EQ(plain.out.find("\"def\""), std::string::npos) << plain.out;
}

TEST(JsonListing, NamesComeBackByteForByteThroughAJsonParser) {
  if (!blackbox::have_tool("python3")) GTEST_SKIP() << "python3 is not installed";
  TempDir dir;
  std::string path = odd_dll(dir);
  Result json = blackbox::run(blackbox::vortane_bin(), {"-e", "-j", "-l", "odd.dll"}, dir.path());
  ASSERT_EQ(json.status, 0);
  blackbox::write_file(dir / "out.txt", json.out);
  blackbox::write_file(dir / "read.py", R"(import json, sys
# The other lines print names as they stand; the objects are UTF-8 throughout.
objects = [json.loads(l.decode("utf-8")) for l in open("out.txt", "rb") if l.startswith(b"{")]
assert len(objects) == 1, objects
o = objects[0]
out = sys.stdout.buffer
def raw(s): return s.encode("utf-8", "surrogateescape")
out.write(b"file=" + raw(o["file"]) + b"\n")
out.write(b"dll=" + raw(o["dll"]) + b"\n")
out.write(("%s %d %d\n" % (o["machine"], o["timestamp"], o["ordinal_base"])).encode())
for e in o["exports"]:
    out.write(b"%d [" % e["ordinal"] + raw(e["name"]) + b"] " +
              (raw(e["forward"]) if "forward" in e else b"%d" % e["rva"]) + b"\n")
)");
  Result py = blackbox::run("/usr/bin/python3", {"read.py"}, dir.path());
  ASSERT_EQ(py.status, 0) << py.err;
  std::string want = "file=" + path + "\ndll=odd\xe9.dll\nx86 1593835520 3\n";
  // The listing's order, the name pointer table's.
  uint32_t rva = 0x1000, ordinal = 3;
  for (const std::string& n : kOddNames) {
    want += std::to_string(ordinal++) + " [" + n + "] " + std::to_string(rva += 0x10) + "\n";
  }
  want += std::to_string(ordinal) + " [fw] OTHER.Fn\n";
  EXPECT_EQ(py.out, want);
}

}  // namespace
