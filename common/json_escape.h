// JSON string escaping, for the reports and manifests every floor writes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// JSON string escaping into a buffer of `size` bytes (always terminated):
// quotes, backslashes and control characters escaped, bytes that are not
// well-formed UTF-8 as \ufffd, so the text always parses. Stops before an
// escape that would not fit.
void host_report_json_escape(const char* text, char* out, size_t size);

// The body of a JSON string: quotes and backslashes escaped, tab, line feed
// and carriage return as \t \n \r, every other byte below 0x20 (a NUL
// included) as \u00XX; all other bytes unchanged.
std::string json_escape(std::string_view text);
