#include "exports/forwarders.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <set>

#include "pe/dll_search.h"
#include "platform/win32.h"

namespace {

constexpr int kMaxChain = 8;  // forwarders and import thunks followed in a row

std::string folded(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

}  // namespace

DllStore& run_dll_store(uint16_t machine) {
  // One for each machine: an ARM64X DLL's two views are described side by
  // side, each through DLLs of its own machine.
  static std::map<uint16_t, DllStore> stores;
  return stores[machine];
}

void DllStore::begin(const std::string& directory, uint16_t machine) {
  if (directory != directory_ || machine != machine_ || entries_.size() >= kMaxEntries)
    entries_.clear();
  directory_ = directory;
  machine_ = machine;
  ++described_;
}

DllStore::Entry& DllStore::entry(const std::string& file) {
  // What is kept is checked when the DLL being described first asks for
  // it: a DLL that leads nowhere costs no look at the files, and one that
  // leads to a few of those kept looks at those.
  auto found = entries_.find(file);
  if (found != entries_.end()) {
    const Entry* changed = first_changed(found->second);
    if (changed == nullptr) return found->second;
    forget(changed);  // the entry asked for too: it is or uses `changed`
  }
  Entry& e = entries_[file];
  load(file, &e);
  e.checked_for = described_;
  return e;
}

const DllStore::Entry* DllStore::first_changed(Entry& e) {
  std::vector<Entry*> pending(1, &e);
  while (!pending.empty()) {
    Entry* next = pending.back();
    pending.pop_back();
    if (next->checked_for == described_) continue;
    next->checked_for = described_;
    if (!still_holds(*next)) return next;
    pending.insert(pending.end(), next->uses.begin(), next->uses.end());
  }
  return nullptr;
}

void DllStore::forget(const Entry* changed) {
  std::set<const Entry*> gone = {changed};
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& [file, e] : entries_) {
      if (gone.count(&e) != 0) continue;
      for (const Entry* used : e.uses) {
        if (gone.count(used) != 0) {
          gone.insert(&e);
          grew = true;
          break;
        }
      }
    }
  }
  for (auto it = entries_.begin(); it != entries_.end();)
    it = gone.count(&it->second) != 0 ? entries_.erase(it) : std::next(it);
}

void DllStore::note_use(Entry* user, Entry* used) {
  if (user != used && std::find(user->uses.begin(), user->uses.end(), used) == user->uses.end())
    user->uses.push_back(used);
}

bool DllStore::find(const std::string& file, std::string* path, size_t* file_part) const {
  return (!directory_.empty() &&
          platform::search_path(".", (directory_ + file).c_str(), nullptr, path, file_part)) ||
         pe::search_dll(file.c_str(), path, file_part);
}

// True when the file a name led to is still the same version of the same
// file, and did not change while it was mapped. The search is not made
// again for every DLL (over PATH it reads whole directories): a name found
// nowhere stays so for the folder, and a DLL put in the way of a name
// during the run is seen from the next folder on. One look at the path
// does: a file replaced there is another file, and one written over in
// place, the mapped one, shows another size or last write.
bool DllStore::still_holds(const Entry& e) const {
  if (e.path.empty()) return true;
  if (!platform::identity_of(e.path.c_str()).same_version(e.version)) return false;
  return !(e.module && e.module->file.read_past_end());
}

void DllStore::load(const std::string& file, Entry* e) const {
  UnusableDll& unusable = e->failure;
  unusable.file = file;
  auto unusable_for = [&](UnusableDll::Reason reason) {
    unusable.reason = reason;
    e->why = unusable.why();
    e->module.reset();
  };
  size_t file_part = 0;
  if (!find(file, &e->path, &file_part)) {
    e->path.clear();
    return unusable_for(UnusableDll::kNotFound);
  }
  unusable.path = e->path;
  e->version = platform::identity_of(e->path.c_str());
  auto m = std::make_unique<Module>();
  m->label = e->path.substr(file_part);
  if (m->file.open(e->path.c_str()) != pe::MappedFile::Step::kMapped)
    return unusable_for(UnusableDll::kUnreadable);
  e->version = m->file.identity();
  m->view = m->file.view();
  if (!pe::read_headers(m->view, &m->headers)) return unusable_for(UnusableDll::kNotPe);
  if (m->headers.machine != machine_) return unusable_for(UnusableDll::kOtherMachine);
  if (!m->read_exports()) return unusable_for(UnusableDll::kNoExports);
  e->module = std::move(m);
}

DllResolver::DllResolver(Module* self, std::string directory)
    : self_(self),
      directory_(std::move(directory)),
      walker_([this](const Module& from, const pe::Import& import, int chain, bool* complete) {
        return walk_import(from, import, chain, complete);
      }),
      store_(run_dll_store(self_->headers.machine)) {
  store_.begin(directory_, self_->headers.machine);
}

Resolved DllResolver::resolve_export(uint32_t k, bool want_walk) {
  walker_.start_export();
  followed_.assign(1, {self_, k});
  return resolve(*self_, k, want_walk, 0);
}

// The DLL `name` names ("kernelbase", "KERNEL32.dll"), found beside the
// DLL being processed, else along the search order of a plain name.
Module* DllResolver::module_named(const std::string& name, std::string* why,
                                  const UnusableDll** unusable) {
  *unusable = nullptr;
  // A module name, as the loader takes it: no path.
  if (name.find_first_of("/\\:") != std::string::npos) {
    *why = name + " is a path, not a DLL name";
    return nullptr;
  }
  std::string file = name;
  if (file.find('.') == std::string::npos) file += ".dll";
  // Within one DLL's analysis a name leads where its first spelling led.
  DllStore::Entry*& named = named_[folded(file)];
  if (named == nullptr) {
    named = &store_.entry(file);
    if (named->module) entry_of_[named->module.get()] = named;
  }
  if (following_for_ != nullptr) DllStore::note_use(following_for_, named);
  const DllStore::Entry& e = *named;
  if (!e.module) {
    *why = e.why;
    *unusable = &e.failure;
  }
  return e.module.get();
}

Resolved DllResolver::resolve(Module& m, uint32_t k, bool want_walk, int chain) {
  Resolved r;
  if (k >= m.exports.number_of_functions) {
    r.why = "ordinal beyond the export address table of " + m.label;
    return r;
  }
  uint32_t e = m.exports.entry(k);
  if (m.is_forwarder(e)) return follow_forwarder(m, e, want_walk, chain);
  pe::Section section;
  if (!m.sections().find(e, &section)) {
    r.why = "address " + hex(e) + " in no section";
    return r;
  }
  if (!section.executable()) {
    r.kind = Resolved::kData;
    return r;
  }
  r.kind = Resolved::kCode;
  if (want_walk && m.x86()) r.walk = walker_.walk(m, e, 0, chain);
  return r;
}

Resolved DllResolver::follow_forwarder(Module& m, uint32_t e, bool want_walk, int chain) {
  Resolved r;
  std::string text;
  if (!m.sections().string_at(e, &text)) {
    r.why = "forwarder text not readable";
    return r;
  }
  size_t dot = text.rfind('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == text.size()) {
    r.why = "forwarder " + text + " names no DLL and export";
    return r;
  }
  if (chain >= kMaxChain) {
    r.why = "forwarders and thunks too deep at " + text;
    return r;
  }
  std::string why;
  Module* target = module_named(text.substr(0, dot), &why, &r.unusable);
  if (target == nullptr) {
    r.why = "forwarder " + text + ": " + why;
    return r;
  }
  std::string entry = text.substr(dot + 1);
  uint32_t k = 0;
  if (!find_export(*target, entry, &k)) {
    r.why = "forwarder " + text + ": not exported by " + target->label;
    return r;
  }
  std::pair<const Module*, uint32_t> step(target, k);
  for (const auto& before : followed_) {
    if (before == step) {
      r.why = "forwarder cycle at " + text;
      return r;
    }
  }
  followed_.push_back(step);
  r = resolve(*target, k, want_walk, chain + 1);
  followed_.pop_back();
  return r;
}

// `entry` is a name or "#ordinal".
bool DllResolver::find_export(Module& m, const std::string& entry, uint32_t* k) {
  if (entry.size() > 1 && entry[0] == '#') {
    char* end = nullptr;
    unsigned long ordinal = std::strtoul(entry.c_str() + 1, &end, 10);
    if (*end != '\0' || ordinal < m.exports.base || ordinal > 0xffff) return false;
    *k = static_cast<uint32_t>(ordinal - m.exports.base);
    return *k < m.exports.number_of_functions;
  }
  return m.find_name(entry, k);
}

Walk DllResolver::walk_import(const Module& from, const pe::Import& import, int chain,
                              bool* complete) {
  struct FollowingFor {
    DllStore::Entry*& now;
    DllStore::Entry* before;
    FollowingFor(DllStore::Entry*& following, DllStore::Entry* entry)
        : now(following), before(following) {
      now = entry;
    }
    ~FollowingFor() { now = before; }
  };
  auto from_store = entry_of_.find(&from);
  FollowingFor following(following_for_,
                         from_store != entry_of_.end() ? from_store->second : nullptr);
  if (!import.by_ordinal && never_returns(import.name)) {
    Walk w;
    w.state = Walk::kNoReturn;
    return w;
  }
  const std::string entry =
      import.by_ordinal ? "#" + std::to_string(import.ordinal) : std::string(import.name);
  // "dll.entry", for the reasons alone.
  auto label = [&] { return std::string(import.dll) + "." + entry; };
  if (chain >= kMaxChain)
    return Walk::import_failed("forwarders and thunks too deep at " + label());
  std::string why;
  const UnusableDll* unusable = nullptr;
  Module* target = module_named(std::string(import.dll), &why, &unusable);
  if (target == nullptr) return Walk::import_failed("import " + label() + ": " + why, unusable);
  uint32_t k = 0;
  if (!find_export(*target, entry, &k))
    return Walk::import_failed("import " + label() + ": not exported by " + target->label);
  Resolved r = resolve(*target, k, true, chain + 1);
  if (r.kind == Resolved::kUnknown)
    return Walk::import_failed("import " + label() + ": " + r.why, r.unusable);
  if (r.kind == Resolved::kData)
    return Walk::import_failed("import " + label() + ": data, not code");
  if (r.walk.state == Walk::kUnknown && r.walk.reason == Walk::kTooLong) *complete = false;
  if (r.walk.state == Walk::kUnknown)
    return Walk::import_failed("import " + label() + ": " + r.walk.why(), r.walk.unusable);
  return r.walk;
}
