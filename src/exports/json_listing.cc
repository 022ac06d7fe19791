/*
 * Appends the members of one JSON object per DLL to a caller's string: its name, machine,
 * timestamp and ordinal base, then optionally its named exports with what -d made of each, the
 * export header's fields, the -d counts and the EC view's exports. end_json_object then writes one
 * object line to run_state.json from a key, a value, run_state.json_members and run_state.error.
 * It clears both of those afterwards, so each object starts empty.
 */
#include "exports/json_listing.h"

#include <cstdint>
#include <cstdio>

#include "vortane/json_text.h"
#include "vortane/pe_layout.h"
#include "vortane/vortane.h"
#include "pe/headers.h"

namespace {

// Twenty-four bytes hold any unsigned long in decimal with its terminator, so snprintf's count is
// the exact length appended.
void append_number(std::string* out, unsigned long value) {
  char digits[24];
  int n = std::snprintf(digits, sizeof digits, "%lu", value);
  out->append(digits, static_cast<size_t>(n));
}

// string_at gives an empty string when the text cannot be read, so the member is always a valid
// JSON string, possibly "".
void append_string_at(std::string* out, const pe::ExportTable& table, uint32_t rva) {
  const char* text = nullptr;
  size_t length = 0;
  table.string_at(rva, &text, &length);
  json::append_json_string(out, text, length);
}

// `described`, when given, is indexed by name index and needs an entry for each of the table's
// names. A forwarded export gets "forward" with its text instead of "rva". kPlain adds neither
// "data" nor "stdcall_bytes".
void append_exports(std::string* line, const char* key, const pe::ExportTable& t,
                    const std::vector<ExportDescription>* described) {
  line->append(", \"").append(key).append("\": [");
  for (uint32_t i = 0; i < t.number_of_names; ++i) {
    const uint32_t k = t.ordinal_index(i);
    const uint32_t e = t.entry(k);
    if (i) line->append(", ");
    line->append("{\"ordinal\": ");
    // The sum wraps in 32 bits like the listing's ordinal; base 1 and index 0 give ordinal 1.
    append_number(line, static_cast<uint32_t>(k + t.base));  // as the listing prints it
    line->append(", \"name\": ");
    append_string_at(line, t, t.name_rva(i));
    if (t.is_forwarder(e)) {
      line->append(", \"forward\": ");
      append_string_at(line, t, e);
    } else {
      line->append(", \"rva\": ");
      append_number(line, e);
    }
    if (described) {
      const ExportDescription& d = (*described)[i];
      if (d.kind == ExportDescription::kData) line->append(", \"data\": true");
      if (d.kind == ExportDescription::kStdcall || d.kind == ExportDescription::kNoArguments) {
        line->append(", \"stdcall_bytes\": ");
        // kNoArguments is written as stdcall_bytes 0, the "@0" form, whatever `bytes` holds.
        append_number(line, d.kind == ExportDescription::kStdcall ? d.bytes : 0);
      }
    }
    line->push_back('}');
  }
  line->push_back(']');
}

// Folds only ASCII capitals; other bytes pass through unchanged.
std::string lower(const char* text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

void append_listing_members(std::string* line, const pe::ExportTable& t, bool exports, bool header,
                            const std::vector<ExportDescription>* described, const char* kind) {
  // Reserves about 64 bytes per name so the exports array grows without repeated reallocation.
  if (exports) line->reserve(line->size() + 128 + 64 * size_t{t.number_of_names});
  line->append(", \"dll\": ");
  append_string_at(line, t, t.name);
  line->append(", \"machine\": ");
  const uint16_t machine = t.view->u16(uint64_t{pe::nt_header(*t.view)} + pe::kOffsetMachine);
  // A given `kind` overrides the machine read from the file header, written in lowercase.
  if (kind) {
    line->append("\"").append(lower(kind)).append("\"");
  } else if (const char* label = pe::machine_label(machine)) {
    line->append("\"").append(label).append("\"");
  } else {
    char hex[16];
    // An unlabelled machine is written as four hex digits in a string: 0xabc becomes "0x0abc".
    std::snprintf(hex, sizeof hex, "\"0x%04x\"", static_cast<unsigned>(machine));
    line->append(hex);
  }
  json::append_number_member(line, "timestamp", t.time_date_stamp);
  json::append_number_member(line, "ordinal_base", t.base);
  if (exports) append_exports(line, "exports", t, described);
  if (header) {
    // Every field the header report prints, as numbers.
    std::string fields;
    json::append_number_member(&fields, "functions", t.number_of_functions);
    json::append_number_member(&fields, "names", t.number_of_names);
    json::append_number_member(&fields, "ordinal_base", t.base);
    json::append_number_member(&fields, "characteristics", t.characteristics);
    json::append_number_member(&fields, "timestamp", t.time_date_stamp);
    json::append_number_member(&fields, "major_version", t.major_version);
    json::append_number_member(&fields, "minor_version", t.minor_version);
    // Skipping the first two characters drops the separator in front of the first member, so the
    // object opens with its first key.
    line->append(", \"header\": {").append(fields, 2, std::string::npos).push_back('}');
  }
}

void append_describe_member(std::string* line, const DescribeSummary& summary) {
  std::string counts;
  json::append_number_member(&counts, "data", summary.data);
  json::append_number_member(&counts, "stdcall", summary.stdcall);
  json::append_number_member(&counts, "both_ways", summary.both_ways);
  json::append_number_member(&counts, "plain", summary.plain);
  // The object stays open for the "unusable" array and is closed by the "]}" below.
  line->append(", \"describe\": {").append(counts, 2, std::string::npos);
  line->append(", \"unusable\": [");
  for (size_t i = 0; i < summary.unusable.size(); ++i) {
    const DescribeSummary::UnusableDll& u = summary.unusable[i];
    line->append(i ? ", {\"dll\": " : "{\"dll\": ");
    json::append_string(line, u.dll);
    json::append_member(line, "why", u.why);
    json::append_number_member(line, "plain", u.plain);
    line->push_back('}');
  }
  line->append("]}");
}

void end_json_object(const char* key, const std::string& value) {
  // With no JSON output the pending members and error are still dropped, so they never leak into
  // the next DLL's object.
  if (run_state.json == nullptr) {
    run_state.json_members.clear();
    run_state.error.clear();
    return;
  }
  std::string line;
  line.reserve(32 + value.size() + run_state.json_members.size() + run_state.error.size());
  line.append("{\"").append(key).append("\": ");
  json::append_string(&line, value);
  line.append(run_state.json_members);
  if (!run_state.error.empty()) json::append_member(&line, "error", run_state.error);
  line.append("}\n");
  std::fwrite(line.data(), 1, line.size(), run_state.json);
  // Flushed after each line, so every object already written is complete in the file if the run
  // stops.
  std::fflush(run_state.json);
  run_state.json_members.clear();
  run_state.error.clear();
}

void append_ec_members(std::string* line, const pe::ExportTable* ec, const std::string& unusable,
                       const std::vector<ExportDescription>* described) {
  // An unusable EC view is reported only as "ec_error", with no "ec_exports" or "ec_ordinal_base".
  if (!unusable.empty()) {
    json::append_member(line, "ec_error", unusable);
    return;
  }
  if (ec) {
    append_exports(line, "ec_exports", *ec, described);
    json::append_number_member(line, "ec_ordinal_base", ec->base);
  } else {
    // Without an EC table the array is empty and no EC ordinal base is written.
    line->append(", \"ec_exports\": []");
  }
}
