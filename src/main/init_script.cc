#include "main/init_script.h"

#include <glib.h>

#include <cstdio>

#include "base/utf8.h"
#include "bridge/bridge_script.h"

namespace quarn {
namespace {

// Characters that do not show as themselves: controls, format and unassigned code points,
// line and paragraph separators, and combining marks (which would attach to the quote).
bool needs_unicode_escape(char32_t cp) {
  const auto c = static_cast<gunichar>(cp);
  switch (g_unichar_type(c)) {
    case G_UNICODE_CONTROL:
    case G_UNICODE_FORMAT:
    case G_UNICODE_UNASSIGNED:
    case G_UNICODE_SURROGATE:
    case G_UNICODE_LINE_SEPARATOR:
    case G_UNICODE_PARAGRAPH_SEPARATOR:
    case G_UNICODE_NON_SPACING_MARK:
    case G_UNICODE_ENCLOSING_MARK:
    case G_UNICODE_SPACING_MARK:
      return true;
    default:
      return cp == 0x200C || cp == 0x200D;  // joiners extend graphemes too
  }
}

}  // namespace

std::string quoted_script_string(std::string_view text) {
  std::string out = "\"";
  const std::string valid = base::utf8_lossy(text);
  for (std::size_t i = 0; i < valid.size();) {
    const std::size_t start = i;
    const char32_t cp = base::next_code_point(valid, i);
    switch (cp) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\t': out += "\\t"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case 0:
        // "\0" before a digit would read as an octal escape, so spell it out there.
        out += (i < valid.size() && valid[i] >= '0' && valid[i] <= '9') ? "\\u{0}" : "\\0";
        continue;
      default:
        break;
    }
    if (needs_unicode_escape(cp)) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(cp));
      out += buf;
    } else {
      out.append(valid, start, i - start);
    }
  }
  out += '"';
  return out;
}

std::string main_window_init_script(std::string_view start_address, std::string_view boot_language) {
  return "window.__QN_PANEL_URL=" + quoted_script_string(start_address) + ";\n" +
         "window.__QN_BOOT_LANG=" + quoted_script_string(boot_language) + ";\n" + std::string(bridge_script);
}

std::string opened_window_init_script(std::string_view panel_url) {
  return "window.__QN_PANEL_URL=" + quoted_script_string(panel_url) + ";\n" + std::string(bridge_script);
}

}  // namespace quarn
