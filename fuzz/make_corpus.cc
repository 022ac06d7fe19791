// Writes the seed corpora the fuzz targets start from: PE images made by the
// tests' fixture writer (PE32 and PE32+, exports in .edata or another
// section, forwarders, names without exports, damage, ARM64X and ARM64EC
// DLLs) for image_fuzz, and
// .def files as vortane writes them and as people write them (every
// keyword, decorated names, DLL names that need the long-names member) for
// link_fuzz. The build adds the bundled sample and its .def.
//
//   make_fuzz_corpus <image dir> <link dir>
#include <cstdio>
#include <string>

#include "arm64x_writer.h"
#include "pe_writer.h"

namespace {

bool write(const std::string& path, const std::string& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

bool write(const std::string& path, const pe_fixture::Bytes& bytes) {
  return write(path, std::string(bytes.begin(), bytes.end()));
}

pe_fixture::ExportTable mixed() {
  pe_fixture::ExportTable t;
  t.dll_name = "SAMPLE.dll";
  t.add("Close", 0x1010).add("Open", 0x1020).add_forwarder("Read", "OTHER.ReadData");
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_fuzz_corpus <image dir> <link dir>\n");
    return 2;
  }
  const std::string image = std::string(argv[1]) + "/", link = std::string(argv[2]) + "/";
  bool ok = true;

  ok &= write(image + "pe32.dll", pe_fixture::simple_dll(mixed()).build());
  ok &= write(image + "pe32plus.dll", pe_fixture::simple_dll(mixed(), true).build());
  {
    // Exports in .rdata, found through the data directory.
    pe_fixture::Image i;
    i.add_section(".text", 0x1000, pe_fixture::Bytes(0x40, 0xC3));
    i.add_exports(mixed(), ".rdata", 0x3000, 0x10);
    ok &= write(image + "rdata.dll", i.build());
  }
  {
    // More functions than names, ordinals out of order, a base of 0.
    pe_fixture::ExportTable t = mixed();
    t.functions.push_back({0x1030, ""});
    t.names[0].index = 2;
    t.names[2].index = 0;
    t.base = 0;
    ok &= write(image + "unnamed.dll", pe_fixture::simple_dll(t).build());
  }
  {
    // An ordinal table entry past the address table.
    pe_fixture::ExportTable t = mixed();
    t.names[1].index = 9;
    ok &= write(image + "damaged.dll", pe_fixture::simple_dll(t).build());
  }
  {
    pe_fixture::Image i;
    i.add_section(".text", 0x1000, pe_fixture::Bytes(0x40, 0xC3));
    ok &= write(image + "noexports.dll", i.build());
  }
  {
    // Windows on Arm: an ARM64X DLL with two export views and its relocation
    // table, one whose views share a table, and a pure ARM64EC DLL.
    pe_fixture::HybridDll dll = pe_fixture::sample_hybrid();
    ok &= write(image + "arm64x.dll", pe_fixture::build_hybrid(dll));
    dll.ec_exports = pe_fixture::HybridDll::EcExports::kShared;
    dll.extra_records = {0xA044, 0x0001, 0x6048, 0x0002};  // two deltas, as LLVM's tests write them
    ok &= write(image + "arm64x-shared.dll", pe_fixture::build_hybrid(dll));
    dll = pe_fixture::sample_hybrid();
    dll.arm64ec = true;
    ok &= write(image + "arm64ec.dll", pe_fixture::build_hybrid(dll));
  }
  ok &= write(image + "mz-only", std::string("MZ") + std::string(62, '\0'));

  ok &= write(link + "vortane.def",
              "\r\nLIBRARY \"SAMPLE.dll\"\r\n\r\nEXPORTS\r\n    Close\r\n    Open\r\n    Read\r\n\r\n");
  ok &= write(link + "keywords.def",
              "; every statement\n"
              "LIBRARY \"kw.dll\" BASE=0x10000000\n"
              "DESCRIPTION \"a library\"\nVERSION 1.2\nHEAPSIZE 4096\nSTACKSIZE 8192\nSTUB stub.exe\n"
              "SECTIONS\n  .data READ WRITE\n"
              "EXPORTS\n"
              "    Close\n    Counter DATA\n    Hidden @9 NONAME\n    Internal PRIVATE\n"
              "    Read=ReadImpl @3\n    Heap=KERNEL32.HeapAlloc\n    \"EXPORTS\"\n");
  ok &= write(link + "decorated.def",
              "NAME deco\nEXPORTS\n  f@4\n  _g@4\n  @h@8\n  ?mul@@YAHHH@Z\n  _Under\n  data_x DATA\n");
  ok &= write(link + "slash.def", "LIBRARY \"/ample.dll\"\nEXPORTS\n  f\n");
  ok &= write(link + "inner-slash.def", "LIBRARY \"a/b.dll\"\nEXPORTS\n  f @2\n  g @1 NONAME\n");
  ok &= write(link + "long.def", "LIBRARY a_dll_name_longer_than_fifteen.dll\nEXPORTS\n  f\n");
  return ok ? 0 : 1;
}
