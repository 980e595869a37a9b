// Message boxes. Each box is shown by a process of its own: the program
// started again with the box-only entry (message_box_main), so that the box
// shares no X connection, lock or thread with the program, and closing it
// leaves the program as it was. A box never waits for a click where nobody
// can answer: without a display, with ZOVOROROVU_NO_MESSAGE_BOX set (tests
// set it), or after a stop (host_stop.h), the text is logged on standard
// error instead; a stop while one is open ends it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// True when a message box would be logged instead of shown.
bool message_boxes_suppressed();
// Shows a box (flags SDL_MESSAGEBOX_ERROR/WARNING/INFORMATION) and waits
// until it is closed, or logs "[msgbox] <title>: <text>" when it cannot be
// shown.
void show_message_box(uint32_t sdl_flags, const char* title, const char* text);

// The box-only entry, called first by a program's main (the desktop entry
// calls it). Started as a box's process (argv[1] is kMessageBoxArgument and
// the box's request comes on standard input), it shows that box and returns
// the process's exit status: 0 once it was closed, 3 when it could not be
// shown, 2 for anything else. Otherwise it returns -1, and this process's
// boxes are shown by processes of this program from then on; a program that
// never calls it only logs its boxes.
int message_box_main(int argc, char** argv);
constexpr const char* kMessageBoxArgument = "--message-box";
// Whether message_box_main returned -1 in this process.
bool message_box_entry_ready();
// The request a box's process reads: the flags, the title and the text,
// each cut to what a box can show (a whole character at most is lost at the
// cut, and "…" says it was cut).
std::string message_box_request(uint32_t sdl_flags, const char* title, const char* text);
constexpr size_t kMessageBoxTitleBytes = 256;
constexpr size_t kMessageBoxTextBytes = 16384;

// The width of one character as a box draws it: `bytes` bytes of UTF-8 (a
// whole sequence; a byte that is not UTF-8 comes as U+FFFD).
using MessageBoxMeasure = double (*)(const char* character, size_t bytes, void* user);
// `text` as a box shows it: bytes that are not well-formed UTF-8 become
// U+FFFD (one for each longest start of a character, as decoders replace
// them), and so does every control character but a line break or a tab; a
// tab becomes a blank; and each line is broken so that it is at most `width`
// wide as `measure` sums its characters: at blanks (a run of blanks never
// makes a line wider, and is dropped where the line breaks), else after a
// '/' of a long path, else between two characters. Its own line breaks stay.
// Linear in the text's length.
std::string message_box_wrap(const char* text, double width, MessageBoxMeasure measure, void* user);

// Characters a line of SDL's own box holds at most (the box a process falls
// back to when it cannot draw one of ours). That box never wraps: one long
// line made it wider than the screen, with its button off it. At this width
// a line of its font's widest glyphs takes about 1,100 pixels of a
// 1280-pixel screen.
constexpr int kMessageBoxColumns = 64;
// message_box_wrap with every character one column wide, to that width.
std::string message_box_text(const char* text);
