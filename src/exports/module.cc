/*
 * Turns walk and DLL failure reasons into trace text, and gives a Module lazy lookups that fill on
 * first use, guarded by their flags: a name-to-index map over the export names and the parsed
 * import slots. KeptWalks stores walks side by side in a vector and finds them by function RVA
 * through a power-of-two slot array; grow() rebuilds that array so it stays at most half used.
 */
#include "exports/module.h"

#include <cstdio>

std::string hex(uint32_t v) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%8.8lx", static_cast<unsigned long>(v));
  return buffer;
}

std::string Walk::why() const {
  switch (reason) {
    case kNoReason: return {};
    case kRecursion: return "recursion at " + hex(at);
    case kTooLong: return "code too long to follow";
    case kOutsideCode: return "code outside an executable section at " + hex(at);
    case kBeyondFile: return "code beyond the file's bytes at " + hex(at);
    // Here `at` holds a pop amount rather than an address, so both amounts print in decimal.
    case kMixedReturns:
      return "returns pop " + std::to_string(at) + " and " + std::to_string(other_pop) + " bytes";
    case kJumpTable: return "jump table not read at " + hex(at);
    case kIndirectJump: return "indirect jump at " + hex(at);
    case kFarTransfer: return "far transfer or system call at " + hex(at);
    case kUndecodable: return "no instruction decoded at " + hex(at);
    case kImport: return import_why;
  }
  return {};
}

std::string UnusableDll::why() const {
  switch (reason) {
    case kNotFound: return file + " not found";
    case kUnreadable: return path + " cannot be read";
    case kNotPe: return path + " is no PE image";
    case kOtherMachine: return path + " is for another machine";
    case kNoExports: return path + " has no usable export table";
  }
  return {};
}

bool Module::is_forwarder(uint32_t e) const {
  const uint32_t export_rva = headers.export_rva, export_size = headers.export_size;
  // The subtraction after the `<=` test cannot wrap; e.g. rva 0x1000, size 0x200: e 0x1100 is
  // inside, e 0x1200 is not.
  bool in_entry = export_size != 0 && export_rva <= e && e - export_rva < export_size;
  // A module reached through forwarders or imports uses only the data directory's range.
  if (!processed) return in_entry;
  // The listing's rule, narrowed to the export data where the data
  // directory gives its size: data right behind the export directory in
  // the same section is no forwarding text.
  return exports.is_forwarder(e) && (export_size == 0 || in_entry);
}

bool Module::read_exports() {
  pe::Section holding;
  const uint32_t rva = headers.export_rva;
  // An RVA of 0 means the image has no export directory.
  if (rva == 0 || !sections().find(rva, &holding)) return false;
  return pe::read_export_table(view, holding.file_offset(rva), holding, rva, &exports) ==
         pe::ExportDamage::kNone;
}

bool Module::find_name(const std::string& name, uint32_t* k) {
  if (!names_indexed) {
    names_indexed = true;
    for (uint32_t i = 0; i < exports.number_of_names; ++i) {
      const char* text = nullptr;
      size_t length = 0;
      exports.string_at(exports.name_rva(i), &text, &length);
      // emplace keeps the first index when a name appears twice.
      names.emplace(std::string_view(text, length), exports.ordinal_index(i));
    }
  }
  auto it = names.find(name);
  if (it == names.end()) return false;
  *k = it->second;
  return true;
}

const pe::Import* Module::import_at(uint32_t slot) {
  if (!imports_read) {
    imports_read = true;
    imports = pe::read_imports(view, headers);
  }
  return imports.at(slot);
}

size_t KeptWalks::slot_of(uint32_t rva) const {
  // The high bits of a multiplicative hash: functions often start 16 bytes
  // apart, which leaves the low bits alike.
  const size_t mask = slots_.size() - 1;
  // bits_ is at least 6 by now, so with 64 slots the shift of 58 yields 0 to 63.
  size_t at = static_cast<size_t>((uint64_t{rva} * 0x9e3779b97f4a7c15ull) >> (64 - bits_));
  while (slots_[at].walk != 0 && slots_[at].rva != rva) at = (at + 1) & mask;
  return at;
}

const Walk* KeptWalks::find(uint32_t rva) const {
  if (slots_.empty()) return nullptr;
  const Slot& s = slots_[slot_of(rva)];
  return s.walk != 0 ? &walks_[s.walk - 1] : nullptr;
}

Walk& KeptWalks::keep(uint32_t rva) {
  // The first keep grows the empty table to 64 slots; later ones double it before it would pass
  // half full.
  if (2 * (walks_.size() + 1) > slots_.size()) grow();
  Slot& s = slots_[slot_of(rva)];
  if (s.walk == 0) {
    walks_.emplace_back();
    s.rva = rva;
    s.walk = static_cast<uint32_t>(walks_.size());
  }
  return walks_[s.walk - 1];
}

void KeptWalks::grow() {
  std::vector<Slot> old = std::move(slots_);
  bits_ = old.empty() ? 6 : bits_ + 1;
  slots_.assign(size_t{1} << bits_, Slot());
  for (const Slot& s : old)
    if (s.walk != 0) slots_[slot_of(s.rva)] = s;
}
