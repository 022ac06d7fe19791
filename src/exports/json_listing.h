// The listing as JSON lines: one object per DLL, on one line, in place of
// the listing table, so that `grep '^{'` picks the objects out of a run.
#ifndef VORTANE_EXPORTS_JSON_LISTING_H
#define VORTANE_EXPORTS_JSON_LISTING_H

#include <cstddef>
#include <string>
#include <vector>

#include "exports/describe.h"
#include "pe/export_table.h"

// Appends `text` as a JSON string, quotes included. Control characters and
// '"' and '\' are escaped; valid UTF-8 passes as it is; every byte that is no
// part of valid UTF-8 becomes "\udcXX" (XX the byte), the escape that
// Python's "surrogateescape" reads back to the same byte.
void append_json_string(std::string* out, const char* text, size_t length);

// {"file": path, "dll": stored name, "machine": ..., "timestamp": ...,
//  "ordinal_base": ..., "exports": [{"ordinal": n, "name": ..., "rva": n}
//  or {..., "forward": text}, ...]} and a newline, the exports in the
// listing's order. With `described` (one per name, from -d) an export also
// gets "data": true, or "stdcall_bytes": N where its size is known (0 for a
// function whose returns pop nothing).
void print_json_listing(const pe::ExportTable& table, const std::string& path,
                        const std::vector<ExportDescription>* described = nullptr);

#endif  // VORTANE_EXPORTS_JSON_LISTING_H
