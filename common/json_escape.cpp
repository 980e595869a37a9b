/*
 * Two independent escapers walk their text once, byte by byte: one fills a caller's fixed buffer
 * and may cut the text short, the other grows a string to hold it whole.
 */
#include "common/json_escape.h"

#include <cstdio>
#include <cstring>

#include "common/util.h"

void host_report_json_escape(const char* text, char* out, size_t size) {
  if (!out || size == 0) return;
  size_t o = 0;
  for (const unsigned char* p = (const unsigned char*)(text ? text : ""); *p; ++p) {
    if (size - o < 7) break;
    unsigned char c = *p;
    if (c == '\\' || c == '"') {
      out[o++] = '\\';
      out[o++] = (char)c;
    } else if (c == '\n') {
      out[o++] = '\\';
      out[o++] = 'n';
    } else if (c == '\r') {
      out[o++] = '\\';
      out[o++] = 'r';
    } else if (c == '\t') {
      out[o++] = '\\';
      out[o++] = 't';
    } else if (c < 0x20) {
      o += (size_t)snprintf(out + o, size - o, "\\u%04x", c);
    } else if (int len = Utf8SequenceLength(p)) {
      memcpy(out + o, p, (size_t)len);
      o += (size_t)len;
      // The loop's ++p passes the sequence's last byte.
      p += len - 1;
    } else {
      // One bad byte is consumed, so checking resumes at the next.
      memcpy(out + o, "\\ufffd", 6);
      o += 6;
    }
  }
  out[o] = '\0';
}

std::string json_escape(std::string_view text) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() + 2);
  for (const char ch : text) {
    const unsigned char c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          // 0x1f gives digits 1 and f.
          out += kHex[c >> 4];
          out += kHex[c & 15];
        } else {
          out += ch;
        }
    }
  }
  return out;
}
