// JSON string escaping, for the reports and manifests every floor writes.
#pragma once

#include <cstddef>

// JSON string escaping into a buffer of `size` bytes (always terminated):
// quotes, backslashes and control characters escaped, bytes that are not
// well-formed UTF-8 as \ufffd, so the text always parses. Stops before an
// escape that would not fit.
void host_report_json_escape(const char* text, char* out, size_t size);
