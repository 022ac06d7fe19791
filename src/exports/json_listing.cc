#include "exports/json_listing.h"

#include <cstdint>
#include <cstdio>

#include "vortane/pe_layout.h"
#include "vortane/vortane.h"

namespace {

// The length of the valid UTF-8 sequence at `s` (at most `n` bytes there),
// or 0 when the byte at `s` begins none.
size_t utf8_sequence(const unsigned char* s, size_t n) {
  unsigned char c = s[0];
  size_t length;
  unsigned char low = 0x80, high = 0xbf;  // the second byte's range
  if (c >= 0xc2 && c <= 0xdf) {
    length = 2;
  } else if (c >= 0xe0 && c <= 0xef) {
    length = 3;
    if (c == 0xe0) low = 0xa0;
    if (c == 0xed) high = 0x9f;  // no surrogates
  } else if (c >= 0xf0 && c <= 0xf4) {
    length = 4;
    if (c == 0xf0) low = 0x90;
    if (c == 0xf4) high = 0x8f;
  } else {
    return 0;
  }
  if (n < length || s[1] < low || s[1] > high) return 0;
  for (size_t i = 2; i < length; ++i) {
    if (s[i] < 0x80 || s[i] > 0xbf) return 0;
  }
  return length;
}

const char kHex[] = "0123456789abcdef";

void append_number(std::string* out, unsigned long value) {
  char digits[24];
  int n = std::snprintf(digits, sizeof digits, "%lu", value);
  out->append(digits, static_cast<size_t>(n));
}

void append_string_at(std::string* out, const pe::ExportTable& table, uint32_t rva) {
  const char* text = nullptr;
  size_t length = 0;
  table.string_at(rva, &text, &length);
  append_json_string(out, text, length);
}

const char* machine_label(uint16_t machine) {
  switch (machine) {
    case pe::kMachineI386: return "x86";
    case pe::kMachineAmd64: return "x64";
    case pe::kMachineArmNt: return "arm";
    case pe::kMachineArm64: return "arm64";
    case pe::kMachineIa64: return "ia64";
    case pe::kMachineAlpha: return "alpha";
    case pe::kMachineAlpha64: return "alpha64";
    default: return nullptr;
  }
}

}  // namespace

void append_json_string(std::string* out, const char* text, size_t length) {
  const unsigned char* s = reinterpret_cast<const unsigned char*>(text);
  out->push_back('"');
  size_t i = 0;
  while (i < length) {
    unsigned char c = s[i];
    if (c >= 0x80) {
      size_t n = utf8_sequence(s + i, length - i);
      if (n) {
        out->append(text + i, n);
        i += n;
      } else {
        out->append("\\udc");
        out->push_back(kHex[c >> 4]);
        out->push_back(kHex[c & 15]);
        ++i;
      }
      continue;
    }
    switch (c) {
      case '"': out->append("\\\""); break;
      case '\\': out->append("\\\\"); break;
      case '\n': out->append("\\n"); break;
      case '\r': out->append("\\r"); break;
      case '\t': out->append("\\t"); break;
      case '\b': out->append("\\b"); break;
      case '\f': out->append("\\f"); break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out->append("\\u00");
          out->push_back(kHex[c >> 4]);
          out->push_back(kHex[c & 15]);
        } else {
          out->push_back(static_cast<char>(c));
        }
    }
    ++i;
  }
  out->push_back('"');
}

void print_json_listing(const pe::ExportTable& t, const std::string& path,
                        const std::vector<ExportDescription>* described) {
  std::string line;
  line.reserve(128 + 64 * size_t{t.number_of_names});
  line.append("{\"file\": ");
  append_json_string(&line, path.data(), path.size());
  line.append(", \"dll\": ");
  append_string_at(&line, t, t.name);
  line.append(", \"machine\": ");
  const uint16_t machine = t.view->u16(uint64_t{pe::nt_header(*t.view)} + pe::kOffsetMachine);
  if (const char* label = machine_label(machine)) {
    line.append("\"").append(label).append("\"");
  } else {
    char hex[16];
    std::snprintf(hex, sizeof hex, "\"0x%04x\"", static_cast<unsigned>(machine));
    line.append(hex);
  }
  line.append(", \"timestamp\": ");
  append_number(&line, t.time_date_stamp);
  line.append(", \"ordinal_base\": ");
  append_number(&line, t.base);
  line.append(", \"exports\": [");
  for (uint32_t i = 0; i < t.number_of_names; ++i) {
    const uint32_t k = t.ordinal_index(i);
    const uint32_t e = t.entry(k);
    if (i) line.append(", ");
    line.append("{\"ordinal\": ");
    append_number(&line, static_cast<uint32_t>(k + t.base));  // as the listing prints it
    line.append(", \"name\": ");
    append_string_at(&line, t, t.name_rva(i));
    if (t.is_forwarder(e)) {
      line.append(", \"forward\": ");
      append_string_at(&line, t, e);
    } else {
      line.append(", \"rva\": ");
      append_number(&line, e);
    }
    if (described) {
      const ExportDescription& d = (*described)[i];
      if (d.kind == ExportDescription::kData) line.append(", \"data\": true");
      if (d.kind == ExportDescription::kStdcall || d.kind == ExportDescription::kNoArguments) {
        line.append(", \"stdcall_bytes\": ");
        append_number(&line, d.kind == ExportDescription::kStdcall ? d.bytes : 0);
      }
    }
    line.push_back('}');
  }
  line.append("]}\n");
  std::fwrite(line.data(), 1, line.size(), stdout);
}
