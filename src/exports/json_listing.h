// The JSON lines of -j: one object per file that a spec reached (and per
// spec that reached none), each on one line.
#ifndef VORTANE_EXPORTS_JSON_LISTING_H
#define VORTANE_EXPORTS_JSON_LISTING_H

#include <cstddef>
#include <string>
#include <vector>

#include "exports/describe.h"
#include "pe/export_table.h"

// With -j: the members that the export table gives a file's JSON object,
// appended to `line`: ", "dll": stored name, "machine": ..., "timestamp":
// ..., "ordinal_base": ..."; with `exports`, ", "exports": [{"ordinal": n,
// "name": ..., "rva": n} or {..., "forward": text}, ...]" in the listing's
// order; with `header`, ", "header": {...}" with every field the header
// report prints, as numbers. With `described` (one per name, from -d) an
// export also gets "data": true, or "stdcall_bytes": N where its size is
// known (0 for a function whose returns pop nothing). With `kind` (an
// ARM64EC or ARM64X image) "machine" is that kind in lower case.
void append_listing_members(std::string* line, const pe::ExportTable& table, bool exports,
                            bool header, const std::vector<ExportDescription>* described = nullptr,
                            const char* kind = nullptr);

// For an ARM64X DLL with exports listed: ", "ec_exports": [...]" with the
// EC view's exports as "exports" has the native ones (empty when that view
// has none) and ", "ec_ordinal_base": n"; or, when the EC view cannot be
// read, ", "ec_error": why".
void append_ec_members(std::string* line, const pe::ExportTable* ec, const std::string& unusable,
                       const std::vector<ExportDescription>* described);

// With -j and -d: ", "describe": {"data": n, "stdcall": n, "both_ways": n, "plain": n,
// "unusable": [{"dll": name, "why": ..., "plain": n}, ...]}", the counts of
// the summary line that follows the .def.
void append_describe_member(std::string* line, const DescribeSummary& summary);

// The end of a file or of a spec that failed on its own. With -j, its line
// to the JSON stream: {"<key>": value, the members the stages added,
// "error": the first failure's message}. With or without -j, the members
// and the error are then cleared, so that every file and spec begins with
// none.
void end_json_object(const char* key, const std::string& value);

#endif  // VORTANE_EXPORTS_JSON_LISTING_H
