// What every binding store of the other systems shares: reading a binding
// file as config.ini is read (a regular file of at most 4 MiB, whole lines),
// publishing it through the atomic writer, and the checks that keep a file
// the store could not read from being rewritten.
#pragma once

#include <string>
#include <vector>

namespace binds_file {

enum class State { Missing, Read, Unreadable };

// The file's lines (a line ends at LF or a lone CR; a CR before LF is
// dropped). Unreadable (something that is not a regular file, larger than
// 4 MiB, no permission) is said on standard error with the path and `tag`.
State read_lines(const char* path, std::vector<std::string>* lines, const char* tag);
// The same, the bytes as they are.
State read_text(const char* path, std::string* text, const char* tag);
// True when the file may be rewritten: it is missing or can be read. A file
// that cannot be read is left alone (and said on standard error).
bool writable(const char* path, const char* tag);
// Publishes the text whole through <path>.tmp and a rename.
bool publish(const char* path, const std::string& text);

// Control characters (line breaks above all) become spaces, so a device's
// or a player's text cannot add lines to a file.
std::string one_line(const char* text);
void one_line_in_place(char* text);

// A whole decimal number (an optional sign, digits, nothing else) inside
// lo..hi; false for anything else, text past int included.
bool parse_int(const std::string& text, long lo, long hi, int* out);
// The leading decimal digits of text as a number, as C's atoi would read
// them, but false when there are none or the number does not fit lo..hi.
bool parse_leading_int(const char* text, long lo, long hi, int* out);

std::string lower(std::string s);
// Blanks of the C library's space class off both ends (or one end).
std::string trim(const std::string& s);
std::string rtrim(const std::string& s, const char* chars = " \t\r\n\f\v");
std::string ltrim(const std::string& s, const char* chars = " \t\r\n\f\v");

}  // namespace binds_file
