/*
 * Reads a COFF archive from its bytes and checks it whole: split_members cuts it into headers and
 * data, then read_archive resolves member names and cross-checks the first and second linker
 * members against each other and against what each member defines, as read by check_short_import
 * or check_coff_object. Each check stops at its first problem, returning false with the reason in
 * *error; member data stay views into the archive bytes.
 */
#include "archive_reader.h"

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "coff_bytes.h"

namespace librarian {

namespace {

using namespace coff;

bool fail(std::string* error, const std::string& message) {
  *error = message;
  return false;
}

// A header field: decimal digits, then spaces to its end. `blank_ok` lets
// it be spaces only.
bool decimal_field(std::string_view field, bool blank_ok, size_t* value) {
  size_t i = 0, v = 0;
  for (; i < field.size() && field[i] >= '0' && field[i] <= '9'; ++i) {
    // Refused when v * 10 + 9 could overflow size_t.
    if (v > (SIZE_MAX - 9) / 10) return false;
    v = v * 10 + static_cast<size_t>(field[i] - '0');
  }
  if (i == 0 && !blank_ok) return false;
  // Only spaces may follow the digits, so "12 3" is refused.
  for (size_t j = i; j < field.size(); ++j)
    if (field[j] != ' ') return false;
  *value = v;
  return true;
}

// A NUL-terminated string at `at` that ends before `end`.
bool c_string(std::string_view b, size_t at, size_t end, std::string_view* s) {
  if (at >= end) return false;
  // Searching only the first `end` bytes makes a NUL at or past `end` count as missing.
  size_t nul = b.substr(0, end).find('\0', at);
  if (nul == std::string_view::npos) return false;
  *s = b.substr(at, nul - at);
  return true;
}

struct RawMember {
  std::string_view name;  // the 16-byte field
  size_t header_at;
  std::string_view data;
};

bool split_members(std::string_view a, std::vector<RawMember>* raw, std::string* error) {
  if (a.substr(0, 8) != "!<arch>\n") return fail(error, "no archive signature");
  size_t at = 8;
  while (at < a.size()) {
    const std::string where = "the member header at offset " + std::to_string(at);
    // Fixed slices of the header: name 0-16, date 16-28, owner 28-34, group 34-40, mode 40-48,
    // size 48-58, end mark 58-60.
    if (a.size() - at < kMemberHeaderSize) return fail(error, where + " is cut off");
    std::string_view h = a.substr(at, kMemberHeaderSize);
    size_t size = 0, ignored = 0;
    if (!decimal_field(h.substr(16, 12), true, &ignored) ||
        !decimal_field(h.substr(28, 6), true, &ignored) ||
        !decimal_field(h.substr(34, 6), true, &ignored) ||
        !decimal_field(h.substr(40, 8), true, &ignored))
      return fail(error, where + " has a date, owner or mode that is not a decimal number");
    if (!decimal_field(h.substr(48, 10), false, &size))
      return fail(error, where + " has a size that is not a decimal number");
    if (h.substr(58, 2) != "`\n") return fail(error, where + " lacks its end mark");
    size_t data_at = at + kMemberHeaderSize;
    // Compared against what remains, not by adding to data_at, so a huge size cannot overflow.
    if (size > a.size() - data_at) return fail(error, where + " claims more bytes than follow");
    raw->push_back({h.substr(0, 16), at, a.substr(data_at, size)});
    at = data_at + size;
    // Odd-sized data is followed by a '\n' pad: 5 bytes at offset 68 end at 73, the pad sits at 73
    // and the next header at 74; the last member needs its pad too.
    if (size & 1) {
      if (at >= a.size() || a[at] != '\n') return fail(error, where + ": odd size without its pad byte");
      ++at;
    }
  }
  return true;
}

// The member name a reader takes from the header field.
bool member_name(std::string_view field, std::string_view long_names, std::string* name,
                 std::string* error) {
  // "/N" refers to offset N in the long-names member; "/" or "//" alone has no digits and fails.
  if (field[0] == '/') {
    size_t offset = 0;
    if (!decimal_field(field.substr(1), false, &offset))
      return fail(error, "member name '" + std::string(field) + "' is no long-name reference");
    std::string_view s;
    // With no long-names member the view is empty, so every reference fails.
    if (!c_string(long_names, offset, long_names.size(), &s))
      return fail(error, "long-name reference " + std::to_string(offset) +
                             " does not end inside the long-names member");
    *name = std::string(s);
    return true;
  }
  // A short name ends at its first '/', with only spaces after it; a leading '#' is refused.
  size_t slash = field.find('/');
  if (slash == std::string_view::npos || slash == 0 || field[0] == '#')
    return fail(error, "member name '" + std::string(field) + "' cannot stand as a short name");
  for (size_t i = slash + 1; i < field.size(); ++i)
    if (field[i] != ' ') return fail(error, "member name '" + std::string(field) + "' has bytes after its '/'");
  *name = std::string(field.substr(0, slash));
  return true;
}

// A short import is a header whose version at offset 4 must be 0, whose SizeOfData at 12 must
// match what follows, and whose type word at 18 uses only bits 0-4 (0-2 in bits 0-1, 0-3 in bits
// 2-4), then two NUL-terminated names.
bool check_short_import(std::string_view d, std::vector<std::string>* defined, std::string* error) {
  if (d.size() < kShortImportHeader) return fail(error, "a short import shorter than its header");
  if (le16(d, 4) != 0) return fail(error, "a short import of version " + std::to_string(le16(d, 4)));
  if (le32(d, 12) != d.size() - kShortImportHeader)
    return fail(error, "a short import whose SizeOfData is not what follows its header");
  uint16_t type = le16(d, 18);
  if ((type & 3) > 2 || ((type >> 2) & 7) > 3 || (type >> 5) != 0)
    return fail(error, "a short import of type " + std::to_string(type));
  std::string_view symbol, dll;
  if (!c_string(d, kShortImportHeader, d.size(), &symbol) || symbol.empty() ||
      !c_string(d, kShortImportHeader + symbol.size() + 1, d.size(), &dll) || dll.empty() ||
      kShortImportHeader + symbol.size() + dll.size() + 2 != d.size())
    return fail(error, "a short import whose two names do not fill it");
  // The __imp_ symbol is always defined; the bare name is defined only when the type's low two
  // bits are 0.
  defined->push_back("__imp_" + std::string(symbol));
  if ((type & 3) == 0) defined->push_back(std::string(symbol));
  return true;
}

}  // namespace

// Bounds-checks the section table, each section's data and relocations, and the symbol and string
// tables, and adds each external symbol placed in a section to *defined when it is non-null.
// Offsets are summed in 64 bits so 32-bit fields cannot wrap.
bool check_coff_object(std::string_view o, std::vector<std::string>* defined, std::string* error) {
  if (o.size() < kFileHeaderSize) return fail(error, "a COFF object shorter than its file header");
  const uint64_t size = o.size();
  const uint16_t sections = le16(o, 2);
  const uint32_t symbols_at = le32(o, 8);
  const uint32_t symbols = le32(o, 12);
  const uint16_t optional = le16(o, 16);
  const uint64_t table_at = kFileHeaderSize + uint64_t{optional};
  if (table_at + uint64_t{sections} * kSectionHeaderSize > size)
    return fail(error, "the section table runs past the object's end");
  for (uint16_t i = 0; i < sections; ++i) {
    const size_t s = static_cast<size_t>(table_at + uint64_t{i} * kSectionHeaderSize);
    const uint64_t raw_size = le32(o, s + 16), raw_at = le32(o, s + 20);
    const uint64_t relocs_at = le32(o, s + 24), relocs = le16(o, s + 32);
    if (raw_size != 0 && raw_at + raw_size > size)
      return fail(error, "section " + std::to_string(i + 1) + "'s data runs past the object's end");
    if (relocs != 0 && relocs_at + relocs * kRelocationSize > size)
      return fail(error, "section " + std::to_string(i + 1) + "'s relocations run past the object's end");
    for (uint64_t r = 0; r < relocs; ++r) {
      const size_t at = static_cast<size_t>(relocs_at + r * kRelocationSize);
      // Relocation offsets must lie before raw_size unless Characteristics (offset 36) carry
      // 0x01000000; symbol indices are checked against the raw count, aux records included.
      if (le32(o, at) >= raw_size && !(le32(o, s + 36) & 0x01000000))
        return fail(error, "a relocation outside its section's data");
      if (le32(o, at + 4) >= symbols) return fail(error, "a relocation names no symbol");
    }
  }
  const uint64_t strings_at = uint64_t{symbols_at} + uint64_t{symbols} * kSymbolSize;
  // The string table follows the symbols and begins with a 4-byte size that counts itself, hence
  // the minimum of 4.
  if (symbols != 0 && strings_at + 4 > size) return fail(error, "the symbol table runs past the object's end");
  if (symbols == 0) return true;
  const uint32_t strings_size = le32(o, static_cast<size_t>(strings_at));
  if (strings_size < 4 || strings_at + strings_size > size)
    return fail(error, "the string table runs past the object's end");
  const std::string_view strings = o.substr(static_cast<size_t>(strings_at), strings_size);
  for (uint32_t i = 0; i < symbols; ++i) {
    const size_t at = static_cast<size_t>(symbols_at + uint64_t{i} * kSymbolSize);
    std::string_view name;
    if (le32(o, at) == 0) {
      // Zero first 4 bytes mean the name lives in the string table at the offset in the next 4,
      // which must clear the size field.
      if (!c_string(strings, le32(o, at + 4), strings.size(), &name) || le32(o, at + 4) < 4)
        return fail(error, "symbol " + std::to_string(i) + "'s name is not in the string table");
    } else {
      name = o.substr(at, 8);
      name = name.substr(0, std::min(name.find('\0'), name.size()));
    }
    // 0 and negative section numbers pass here, but the section > 0 test below keeps them out of
    // *defined.
    const int16_t section = static_cast<int16_t>(le16(o, at + 12));
    if (section > static_cast<int16_t>(sections))
      return fail(error, "symbol " + std::string(name) + " is in a section that does not exist");
    const uint8_t aux = static_cast<uint8_t>(o[at + 17]);
    if (defined && o[at + 16] == static_cast<char>(kClassExternal) && section > 0)
      defined->push_back(std::string(name));
    // Skips auxiliary records: with the loop's ++i, a symbol at 5 with 2 aux records moves i to 8.
    i += aux;
  }
  return true;
}

// *contents is cleared first; on failure it may keep what was read before the error.
bool read_archive(std::string_view a, ArchiveContents* contents, std::string* error) {
  *contents = ArchiveContents();
  std::vector<RawMember> raw;
  if (!split_members(a, &raw, error)) return false;
  const std::string linker_name = "/" + std::string(15, ' ');
  const std::string long_names_name = "//" + std::string(14, ' ');
  if (raw.size() < 2 || raw[0].name != linker_name || raw[1].name != linker_name)
    return fail(error, "the archive does not begin with two linker members");
  size_t first_regular = 2;
  std::string_view long_names;
  if (raw.size() > 2 && raw[2].name == long_names_name) {
    long_names = raw[2].data;
    first_regular = 3;
  }
  // Only regular members are keyed, so a symbol offset that is not at a regular member's header
  // fails below.
  std::map<size_t, size_t> member_at;  // header offset -> member index
  for (size_t i = first_regular; i < raw.size(); ++i) {
    ArchiveMember m;
    if (!member_name(raw[i].name, long_names, &m.name, error)) return false;
    m.header_at = raw[i].header_at;
    m.data = raw[i].data;
    member_at[m.header_at] = contents->members.size();
    contents->members.push_back(std::move(m));
  }

  // First linker member: big-endian count and offsets, names in member order.
  std::string_view first = raw[0].data;
  if (first.size() < 4) return fail(error, "the first linker member is cut off");
  const uint64_t n = be32(first, 0);
  if (4 + 4 * n > first.size()) return fail(error, "the first linker member's offsets run past its end");
  // Multisets, since names may repeat and the first member lists them in member order while the
  // second sorts them.
  std::multiset<std::pair<std::string, size_t>> from_first;
  size_t at = static_cast<size_t>(4 + 4 * n);
  for (uint64_t i = 0; i < n; ++i) {
    std::string_view name;
    if (!c_string(first, at, first.size(), &name))
      return fail(error, "the first linker member's names end before its count");
    auto it = member_at.find(be32(first, static_cast<size_t>(4 + 4 * i)));
    if (it == member_at.end()) return fail(error, "the first linker member points at no member header");
    from_first.emplace(std::string(name), it->second);
    at += name.size() + 1;
  }
  if (at != first.size()) return fail(error, "the first linker member has bytes after its names");

  // Second linker member: little-endian, every member's offset, sorted names.
  std::string_view second = raw[1].data;
  if (second.size() < 4) return fail(error, "the second linker member is cut off");
  const uint64_t m = le32(second, 0);
  if (m != contents->members.size()) return fail(error, "the second linker member counts other members");
  // Room for the member count, m offsets and the symbol count: m = 3 needs 4 + 12 + 4 = 20 bytes.
  if (8 + 4 * m > second.size()) return fail(error, "the second linker member's offsets run past its end");
  for (uint64_t i = 0; i < m; ++i) {
    if (le32(second, static_cast<size_t>(4 + 4 * i)) != contents->members[i].header_at)
      return fail(error, "the second linker member's offset " + std::to_string(i) + " is wrong");
  }
  at = static_cast<size_t>(4 + 4 * m);
  const uint64_t count = le32(second, at);
  at += 4;
  if (count != n) return fail(error, "the linker members count different symbols");
  if (at + 2 * count > second.size()) return fail(error, "the second linker member's indices run past its end");
  const size_t indices_at = at;
  at += static_cast<size_t>(2 * count);
  std::multiset<std::pair<std::string, size_t>> from_second;
  std::string_view previous;
  for (uint64_t i = 0; i < count; ++i) {
    std::string_view name;
    if (!c_string(second, at, second.size(), &name))
      return fail(error, "the second linker member's names end before its count");
    // Names must not decrease in byte order; equal neighbours pass.
    if (i > 0 && name < previous) return fail(error, "the second linker member's names are not sorted");
    previous = name;
    const uint16_t index = le16(second, static_cast<size_t>(indices_at + 2 * i));
    // Indices are 1-based: 0 or anything above m is refused, and one less is stored.
    if (index < 1 || index > m) return fail(error, "the second linker member names member " + std::to_string(index));
    from_second.emplace(std::string(name), index - 1);
    contents->symbols.push_back({std::string(name), size_t{index} - 1});
    at += name.size() + 1;
  }
  if (at != second.size()) return fail(error, "the second linker member has bytes after its names");
  if (from_first != from_second) return fail(error, "the linker members disagree on the symbols");

  // Each member defines what the archive says it does, and nothing else.
  std::vector<std::set<std::string>> named(contents->members.size());
  for (const ArchiveSymbol& s : contents->symbols) named[s.member].insert(s.name);
  for (size_t i = 0; i < contents->members.size(); ++i) {
    std::string_view d = contents->members[i].data;
    std::vector<std::string> defined;
    // Signature values 0 then 0xffff mark a short import; anything else is read as a COFF object.
    const bool short_import = d.size() >= 4 && le16(d, 0) == 0 && le16(d, 2) == 0xffff;
    if (short_import ? !check_short_import(d, &defined, error)
                     : !check_coff_object(d, &defined, error)) {
      *error = "member " + std::to_string(i) + ": " + *error;
      return false;
    }
    // Set equality: defining an unnamed external symbol, or missing a named one, fails the member;
    // repeats collapse.
    if (std::set<std::string>(defined.begin(), defined.end()) != named[i])
      return fail(error, "member " + std::to_string(i) + " does not define the symbols the archive names for it");
  }
  return true;
}

}  // namespace librarian
