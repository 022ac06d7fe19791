// -d's way from an export to what it comes to: through forwarders and
// import thunks to the DLLs they name (found beside the DLL being
// processed, else along the search order of a plain name, and mapped
// read-only like any input), to code or data. Code on x86 is handed to the
// stdcall walk.
#ifndef VORTANE_EXPORTS_FORWARDERS_H
#define VORTANE_EXPORTS_FORWARDERS_H

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "exports/module.h"
#include "exports/stdcall_walk.h"
#include "platform/win32.h"

// What an export comes to, followed through forwarders and import thunks.
struct Resolved {
  enum Kind { kUnknown, kData, kCode } kind = kUnknown;
  Walk walk;        // kCode on x86, when asked for
  std::string why;  // kUnknown
  // kUnknown: the DLL that could not be used, where the chain of forwarders
  // and imports ended in one; else null.
  const UnusableDll* unusable = nullptr;
};

// What -d has learnt of the DLLs that forwarders and import thunks led to
// (their exports, the walks of their functions, why one could not be
// used), kept for the whole run: over a tree whose DLLs all lead to
// kernelbase.dll, it is read and walked once, not once per DLL. A store
// holds the DLLs of one place and machine at a time (a name is looked for
// beside the DLL being processed first, and only DLLs for its machine are
// used). A DLL whose file is not what it was is forgotten, and with it
// every DLL whose kept walks may have gone through it.
class DllStore {
 public:
  struct Entry {
    std::unique_ptr<Module> module;  // null: the DLL cannot be used
    std::string path;                // where the name led; empty when found nowhere
    platform::FileIdentity version;  // of the file at `path` when it was read
    std::string why;                 // no module: for the trace
    UnusableDll failure;             // no module: the DLL that could not be used
    // The entries asked for while the imports of this one's module were
    // followed: its kept walks may hold answers from them.
    std::vector<Entry*> uses;
    uint64_t checked_for = 0;  // the DLL being described that last checked it
  };

  // The store for the DLL about to be described, which lies in `directory`
  // and is for `machine`: what was kept for another place is forgotten, and
  // what was kept for this one is checked before the DLL first uses it.
  void begin(const std::string& directory, uint16_t machine);

  // The entry for a DLL file name ("kernelbase.dll", as named), looked for
  // and read the first time it is asked for. Kept, it is checked the first
  // time the DLL being described asks for it, with the entries it uses.
  Entry& entry(const std::string& file);

  // `user`'s kept walks may hold answers from `used`.
  static void note_use(Entry* user, Entry* used);

 private:
  static constexpr size_t kMaxEntries = 256;  // then forgotten, to bound what stays open

  // Where `file` is found for the DLL being described: beside it, else
  // along the search order of a plain name. False when nowhere.
  bool find(const std::string& file, std::string* path, size_t* file_part) const;
  bool still_holds(const Entry& e) const;
  // The first of `e` and the entries it uses, near or far, that is not what
  // it was; those found unchanged are not checked again for this DLL.
  const Entry* first_changed(Entry& e);
  // Forgets `changed` and every entry that uses it, near or far. None of
  // them is in use: an entry the DLL being described asked for was checked
  // with all it uses.
  void forget(const Entry* changed);
  void load(const std::string& file, Entry* e) const;

  std::string directory_;
  uint16_t machine_ = 0;
  std::map<std::string, Entry> entries_;  // by file name as named; never moved while kept
  uint64_t described_ = 0;                // counts the DLLs described with this store
};

// The store of the run for DLLs of `machine`.
DllStore& run_dll_store(uint16_t machine);

class DllResolver {
 public:
  // `self` is the DLL being processed, `directory` where it lies (empty, or
  // ending in a separator): the DLLs its forwarders and imports name are
  // looked for there first.
  DllResolver(Module* self, std::string directory);

  // Export address table index `k` of `self`, for one export: followed to
  // its end, its code walked when `want_walk`.
  Resolved resolve_export(uint32_t k, bool want_walk);

 private:
  // A tail jump through the import address table: the imported function,
  // described in its own DLL.
  Walk walk_import(const Module& from, const pe::Import& import, int chain, bool* complete);
  Resolved resolve(Module& m, uint32_t k, bool want_walk, int chain);
  Resolved follow_forwarder(Module& m, uint32_t e, bool want_walk, int chain);
  bool find_export(Module& m, const std::string& entry, uint32_t* k);
  // Null when the DLL cannot be used: *why says why and, when a file was
  // looked for, *unusable is that DLL.
  Module* module_named(const std::string& name, std::string* why, const UnusableDll** unusable);

  Module* self_;
  std::string directory_;
  StdcallWalker walker_;
  DllStore& store_;
  std::map<std::string, DllStore::Entry*> named_;  // by folded file name
  std::map<const Module*, DllStore::Entry*> entry_of_;  // the store's modules asked for
  // The store's entry whose module's imports are being followed (its walks
  // keep what they find): what is asked for now is noted as its use. Null
  // for the DLL being described, whose walks end with it.
  DllStore::Entry* following_for_ = nullptr;
  std::vector<std::pair<const Module*, uint32_t>> followed_;  // the forwarder chain so far
};

#endif  // VORTANE_EXPORTS_FORWARDERS_H
