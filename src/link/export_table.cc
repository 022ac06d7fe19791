#include "export_table.h"

#include <algorithm>
#include <string_view>

#include "name_sort.h"

namespace librarian {

namespace {

// Where entries name one DLL export, the first holds it. False with `error`
// and `line` set when a later one disagrees with it. `by_exported` is every
// entry in the order of the names they export: entries that export one
// name stand together there, in .def order.
// Only import names make aliases (`aliases`: the .def has some).
bool find_holders(const std::vector<Export>& exports, const std::vector<uint32_t>& by_exported,
                  bool aliases, std::vector<uint32_t>* holder, std::string* error, int* line) {
  holder->resize(exports.size());
  for (size_t i = 0; i < exports.size(); ++i) (*holder)[i] = static_cast<uint32_t>(i);
  if (!aliases) return true;
  // The first entry in .def order that disagrees with its holder.
  size_t wrong = exports.size();
  const char* differs = nullptr;
  for (size_t k = 1; k < by_exported.size(); ++k) {
    const uint32_t i = by_exported[k];
    const Export& e = exports[i];
    if (e.exported() != exports[by_exported[k - 1]].exported()) continue;
    const uint32_t h = (*holder)[i] = (*holder)[by_exported[k - 1]];
    const Export& held = exports[h];
    const char* why = (e.ordinal && e.ordinal != held.ordinal) ? "its ordinal"
                      : e.noname != held.noname                ? "NONAME"
                      : (!e.internal.empty() && e.internal != held.internal) ? "what it stands for"
                                                                             : nullptr;
    if (why && i < wrong) {
      wrong = i;
      differs = why;
    }
  }
  if (wrong == exports.size()) return true;
  const Export& e = exports[wrong];
  const Export& h = exports[(*holder)[wrong]];
  *line = e.line;
  *error = "'" + std::string(e.name) + "' names the export '" + std::string(e.exported()) + "' of line " +
           std::to_string(h.line) + " but differs in " + differs;
  return false;
}

}  // namespace

bool make_export_table(const ModuleDefinition& def, ExportTable* table, std::string* error, int* line) {
  const std::vector<Export>& exports = def.exports;
  *table = ExportTable();
  *line = 0;
  // One pass over the entries for what each pass after it needs to know.
  uint32_t lowest = 0;
  bool import_names = false;
  std::vector<bool> used(65536, false);
  for (const Export& e : exports) {
    import_names |= !e.import_name.empty();
    if (e.ordinal == 0) continue;
    used[e.ordinal] = true;
    if (lowest == 0 || e.ordinal < lowest) lowest = e.ordinal;
  }
  // Every entry by the name it exports, sorted once: the named exports'
  // holders are the table's order, and the import library reuses it.
  // Without import names, the exported names are the names the parser
  // has sorted already.
  if (!import_names && def.by_name.size() == exports.size()) {
    table->by_exported = def.by_name;
  } else {
    std::vector<std::string_view> names;
    names.reserve(exports.size());
    for (const Export& e : exports) names.emplace_back(e.exported());
    table->by_exported = sorted_order(names);
  }
  if (!find_holders(exports, table->by_exported, import_names, &table->holder, error, line)) return false;
  const std::vector<uint32_t>& holder = table->holder;
  table->base = lowest ? lowest : 1;
  table->ordinal.resize(exports.size());
  uint32_t next = table->base;
  uint32_t highest = 0;
  // Whether an entry stands in the name table (a holder, not NONAME), kept
  // small: it is looked up in name order, where the entries are far apart.
  std::vector<uint8_t> named(exports.size());
  for (size_t i = 0; i < exports.size(); ++i) {
    named[i] = holder[i] == i && !exports[i].noname;
    uint32_t ord = exports[i].ordinal;
    if (holder[i] != i) {
      ord = table->ordinal[holder[i]];
    } else if (ord == 0) {
      while (next <= 65535 && used[next]) ++next;
      if (next > 65535) {
        *error = "too many exports: no ordinal is left for '" + std::string(exports[i].name) + "'";
        return false;
      }
      ord = next;
      used[next] = true;
    }
    table->ordinal[i] = static_cast<uint16_t>(ord);
    highest = std::max(highest, ord);
  }
  table->count = exports.empty() ? 0 : highest - table->base + 1;

  table->sorted.reserve(exports.size());
  for (uint32_t i : table->by_exported) {
    if (named[i]) table->sorted.push_back(i);
  }
  table->hint.assign(exports.size(), 0);
  for (size_t k = 0; k < table->sorted.size(); ++k) {
    // A hint is 16 bits; past that the loader's search finds the name anyway.
    table->hint[table->sorted[k]] = static_cast<uint16_t>(k < 65536 ? k : 0);
  }
  for (size_t i = 0; i < exports.size(); ++i) table->hint[i] = table->hint[holder[i]];
  return true;
}

}  // namespace librarian
