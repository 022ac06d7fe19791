// -d: the analysis behind each .def entry. An export is followed through
// its forwarders to the code or data it ends in; x86 code is walked from
// its entry to learn what its returns pop.
#include "exports/describe.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "exports/forwarders.h"
#include "exports/module.h"
#include "exports/report.h"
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

// 1017 as "1,017".
std::string grouped(uint32_t n) {
  std::string digits = std::to_string(n), out;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i != 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

}  // namespace

bool is_decorated_name(const char* name, size_t length) {
  if (length == 0) return false;
  if (std::memchr(name, '@', length) != nullptr || name[0] == '?') return true;
  return length >= 2 && name[0] == '_' && name[1] == 'Z';
}

struct ExportDescriber::Impl {
  Module self;
  std::string file_name;  // of the DLL being processed, for the summary
  std::unique_ptr<DllResolver> resolver;
  // x86: the names that hold an '@'. A plain entry's symbol is its name
  // when the name is its own symbol ("?f@@YAXXZ", "_f@4", "@f@8"), else
  // "_" + name; a symbol "_f@N" given to an undecorated name can be only
  // such a name's, "_f@N" itself or "f@N".
  std::unordered_set<std::string_view> names_with_at;

  // What each name came to, for the summary.
  struct Outcome {
    bool described = false;
    ExportDescription::Kind kind = ExportDescription::kPlain;
    const UnusableDll* unusable = nullptr;  // kPlain: the DLL that left it so
  };
  std::vector<Outcome> outcomes;  // by name index

  ExportDescription describe(uint32_t i, const UnusableDll** unusable);
  bool symbol_taken(const std::string& symbol, std::string_view f) const;
};

ExportDescriber::ExportDescriber(const OpenImage& image, const pe::ExportTable& table)
    : impl_(std::make_unique<Impl>()) {
  Module& self = impl_->self;
  self.label = "the DLL";
  self.view = image.view;
  pe::read_headers(self.view, &self.headers);
  self.exports = table;
  self.processed = true;
  impl_->file_name = image.path;
  if (image.path.compare(0, image.directory.size(), image.directory) == 0)
    impl_->file_name = image.path.substr(image.directory.size());
  impl_->outcomes.resize(table.number_of_names);
  impl_->resolver = std::make_unique<DllResolver>(&self, image.directory);
  if (self.x86()) {
    for (uint32_t i = 0; i < table.number_of_names; ++i) {
      const char* name = nullptr;
      size_t length = 0;
      table.string_at(table.name_rva(i), &name, &length);
      if (std::memchr(name, '@', length) != nullptr)
        impl_->names_with_at.insert(std::string_view(name, length));
    }
  }
}

ExportDescriber::~ExportDescriber() = default;

ExportDescription ExportDescriber::describe(uint32_t i) {
  const UnusableDll* unusable = nullptr;
  ExportDescription out = impl_->describe(i, &unusable);
  if (i < impl_->outcomes.size()) impl_->outcomes[i] = {true, out.kind, unusable};
  return out;
}

// True when `symbol` ("_f@N", for the undecorated name f) is the symbol of
// a plain entry: of the name "_f@N", its own symbol, or of "f@N" when that
// is not its own (f is not empty and starts with no '?', '@' or '_').
bool ExportDescriber::Impl::symbol_taken(const std::string& symbol, std::string_view f) const {
  if (names_with_at.empty()) return false;
  const std::string_view s(symbol);
  if (names_with_at.count(s) != 0) return true;
  return !f.empty() && f[0] != '?' && f[0] != '@' && f[0] != '_' &&
         names_with_at.count(s.substr(1)) != 0;
}

// Name i's entry; *unusable is the DLL that left it plain, if one did.
ExportDescription ExportDescriber::Impl::describe(uint32_t i, const UnusableDll** unusable) {
  Impl& d = *this;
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
    *unusable = r.unusable;
  } else if (want_size) {
    const Walk& w = r.walk;
    if (w.state == Walk::kUnknown) {
      why = w.why();
      *unusable = w.unusable;
    } else if (w.state == Walk::kNoReturn) {
      why = "no return found";
    } else {
      // Only a name with an '@' can hold the symbol: most DLLs have none.
      std::string symbol;
      if (!d.names_with_at.empty())
        symbol = "_" + std::string(name, length) + "@" + std::to_string(w.pop);
      if (!symbol.empty() && d.symbol_taken(symbol, std::string_view(name, length))) {
        why = symbol + " is already the symbol of another export";
      } else {
        out.kind = w.pop == 0 ? ExportDescription::kNoArguments : ExportDescription::kStdcall;
        out.bytes = w.pop;
        return out;
      }
    }
  }
  if (!why.empty() && option_set(OPT_TRACE)) {
    // The name and the reason come from the file's bytes: on a terminal
    // they are shown so that they cannot drive it.
    std::fputs("Plain entry for ", stdout);
    print_text(name, length);
    std::fputs(": ", stdout);
    print_text(why.data(), why.size());
    std::putchar('\n');
  }
  return out;
}

DescribeSummary ExportDescriber::summary() const {
  DescribeSummary s;
  std::unordered_map<const UnusableDll*, size_t> listed;  // DLL -> its place in s.unusable
  for (const Impl::Outcome& o : impl_->outcomes) {
    if (!o.described) continue;
    switch (o.kind) {
      case ExportDescription::kData: ++s.data; continue;
      case ExportDescription::kStdcall: ++s.stdcall; continue;
      case ExportDescription::kNoArguments: ++s.both_ways; continue;
      case ExportDescription::kPlain: ++s.plain; break;
    }
    if (o.unusable == nullptr) continue;
    auto at = listed.emplace(o.unusable, s.unusable.size());
    if (at.second) {
      const UnusableDll& u = *o.unusable;
      DescribeSummary::UnusableDll entry;
      entry.dll = u.file;
      entry.path = u.path;
      switch (u.reason) {
        case UnusableDll::kNotFound:
          entry.why = "not found beside " + impl_->file_name +
                      (option_set(OPT_LOCAL_ONLY) ? " or in the current directory"
                                                  : " or on the search path");
          break;
        case UnusableDll::kUnreadable: entry.why = "at " + u.path + " cannot be read"; break;
        case UnusableDll::kNotPe: entry.why = "at " + u.path + " is no PE image"; break;
        case UnusableDll::kOtherMachine:
          entry.why = "at " + u.path + " is for another machine";
          break;
        case UnusableDll::kNoExports:
          entry.why = "at " + u.path + " has no usable export table";
          break;
      }
      s.unusable.push_back(std::move(entry));
    }
    ++s.unusable[at.first->second].plain;
  }
  return s;
}

void ExportDescriber::print_summary() const {
  DescribeSummary s = summary();
  std::printf("   Described:      %s DATA, %s with a stdcall size, %s written both ways (@0), "
              "%s plain\n",
              grouped(s.data).c_str(), grouped(s.stdcall).c_str(), grouped(s.both_ways).c_str(),
              grouped(s.plain).c_str());
  for (const DescribeSummary::UnusableDll& u : s.unusable) {
    // The DLL's name came from a forwarding text or an import: the file's
    // bytes, shown so that they cannot drive a terminal.
    std::fputs("   ", stdout);
    print_text(u.dll.data(), u.dll.size());
    std::putchar(' ');
    print_text(u.why.data(), u.why.size());
    std::printf(": %s %s left plain\n", grouped(u.plain).c_str(), u.plain == 1 ? "entry" : "entries");
  }
  std::putchar('\n');
}
