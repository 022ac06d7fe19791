// -d: the analysis behind each .def entry. An export is followed through
// its forwarders to the code or data it ends in; x86 code is walked from
// its entry to learn what its returns pop.
#include "exports/describe.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_set>

#include "exports/forwarders.h"
#include "exports/module.h"
#include "pe/open_image.h"
#include "vortane/vortane.h"

namespace {

// Helpers that compilers call by their plain symbol although they pop their
// arguments (64-bit arithmetic, stack probes): never given an @N.
bool is_compiler_helper(const char* name, size_t length) {
  static const char* const kNames[] = {
      "_alldiv", "_alldvrm", "_allmul", "_allrem", "_allshl", "_allshr", "_aulldiv",
      "_aulldvrm", "_aullrem", "_aullshr", "_chkstk", "_alloca_probe", "_alloca_probe_8",
      "_alloca_probe_16",
  };
  for (const char* n : kNames)
    if (std::strlen(n) == length && std::memcmp(n, name, length) == 0) return true;
  return false;
}

}  // namespace

bool is_decorated_name(const char* name, size_t length) {
  if (length == 0) return false;
  if (std::memchr(name, '@', length) != nullptr || name[0] == '?') return true;
  return length >= 2 && name[0] == '_' && name[1] == 'Z';
}

struct ExportDescriber::Impl {
  Module self;
  std::unique_ptr<DllResolver> resolver;
  std::unordered_set<std::string> plain_symbols;  // x86: the symbol of every plain entry
};

ExportDescriber::ExportDescriber(const OpenImage& image, const pe::ExportTable& table)
    : impl_(std::make_unique<Impl>()) {
  Module& self = impl_->self;
  self.label = "the DLL";
  self.view = image.view;
  pe::read_headers(self.view, &self.headers);
  self.exports = table;
  self.processed = true;
  impl_->resolver = std::make_unique<DllResolver>(&self, image.directory);
  if (self.x86()) {
    for (uint32_t i = 0; i < table.number_of_names; ++i) {
      const char* name = nullptr;
      size_t length = 0;
      table.string_at(table.name_rva(i), &name, &length);
      bool own = length > 0 && (name[0] == '?' || name[0] == '@' ||
                                (name[0] == '_' && std::memchr(name, '@', length) != nullptr));
      impl_->plain_symbols.insert((own ? "" : "_") + std::string(name, length));
    }
  }
}

ExportDescriber::~ExportDescriber() = default;

ExportDescription ExportDescriber::describe(uint32_t i) {
  Impl& d = *impl_;
  const pe::ExportTable& t = d.self.exports;
  const char* name = nullptr;
  size_t length = 0;
  t.string_at(t.name_rva(i), &name, &length);
  bool want_size =
      d.self.x86() && !is_decorated_name(name, length) && !is_compiler_helper(name, length);
  Resolved r = d.resolver->resolve_export(t.ordinal_index(i), want_size);

  ExportDescription out;
  std::string why;
  if (r.kind == Resolved::kData) {
    out.kind = ExportDescription::kData;
    return out;
  }
  if (r.kind == Resolved::kUnknown) {
    why = r.why;
  } else if (want_size) {
    const Walk& w = r.walk;
    if (w.state == Walk::kUnknown) {
      why = w.why();
    } else if (w.state == Walk::kNoReturn) {
      why = "no return found";
    } else {
      std::string symbol = "_" + std::string(name, length) + "@" + std::to_string(w.pop);
      if (d.plain_symbols.count(symbol) != 0) {
        why = symbol + " is already the symbol of another export";
      } else {
        out.kind = w.pop == 0 ? ExportDescription::kNoArguments : ExportDescription::kStdcall;
        out.bytes = w.pop;
        return out;
      }
    }
  }
  if (!why.empty() && option_set(OPT_TRACE)) {
    std::fputs("Plain entry for ", stdout);
    std::fwrite(name, 1, length, stdout);
    std::printf(": %s\n", why.c_str());
  }
  return out;
}
