// Player and lobby names as the server compares them. Two names that a
// person cannot tell apart must compare equal: full-width and other
// compatibility forms, case outside ASCII, no-break and other blanks,
// zero-width and other invisible code points, and letters of one script
// that look like another's (Cyrillic "а" and Latin "a").
#pragma once

#include <string>

namespace vnet {

// The name as kept and shown: leading and trailing blanks and invisible
// code points cut. The text must be well-formed UTF-8 (else it is returned
// as it is).
std::string trim_name(const std::string& text);

// True when the text shows at least one character: something other than
// blanks, separators, control, format and default-ignorable code points.
bool has_visible_character(const std::string& text);

// True when the text holds a bidirectional control (embeddings, overrides,
// isolates, the marks): "\u202Enimda" shows as "admin" spelt backwards.
bool has_bidi_control(const std::string& text);

// The form names are compared in: NFKC, case folded, invisible code points
// dropped, each run of blanks one space, trimmed. "" when the text is not
// well-formed UTF-8 or shows nothing.
std::string name_key(const std::string& text);

// The form look-alike names are compared in: name_key's form taken to its
// confusable skeleton (Unicode's security mechanisms, as ICU's spoof
// checker computes it) and case folded again, so "Аlice" (Cyrillic А),
// "Alıce" and "alice" share one. Marks no reader sees are dropped after:
// a dot above that its letter hides ("i" and U+0307, as ICU's hidden
// overlay check finds it) and a mark repeated on one letter. "" when
// name_key is "".
std::string look_key(const std::string& text);
// The same from a name_key already made.
std::string look_of_key(const std::string& key);
// The name as written taken to its skeleton the same way: NFKC, invisible
// code points and blanks as name_key has them, but case kept until the
// skeleton is made, so a capital I reads as the l it looks like ("AIice"
// has the look of "Alice", which folding first would make "aiice"). A
// stroke without a dot that the skeleton reads as "i" (Cyrillic ӏ, ı, ι)
// reads as "l" here too: "Аӏісе", all Cyrillic, has the look of "Alice".
std::string cased_look_key(const std::string& text);

// Both forms of a name. Two names look alike when either form of one is
// that form of the other.
struct NameLooks {
  std::string folded, cased;
  bool alike(const NameLooks& o) const {
    return (!folded.empty() && folded == o.folded) || (!cased.empty() && cased == o.cased);
  }
  // Alike, in a form other than one `own` (a name's present look) has
  // already: a name may change into one that looks as it looked.
  bool alike_beyond(const NameLooks& o, const NameLooks& own) const {
    return (!folded.empty() && folded == o.folded && folded != own.folded) ||
           (!cased.empty() && cased == o.cased && cased != own.cased);
  }
};
NameLooks name_looks(const std::string& text);

// What look keys are made with (ICU's version and its Unicode data): keys
// kept under another form are made again.
std::string look_form();

// True when the text mixes scripts a reader can mistake for one another:
// past ICU's moderately restrictive level (Latin with one other script
// but Cyrillic, Greek or Cherokee; Han with kana or Hangul). Digits,
// punctuation and emoji belong to every script.
bool mixes_scripts(const std::string& text);

// The name as kept when `raw` may be a player's name at all: 1 to 32 bytes
// of text without control characters or bidirectional controls, showing
// something. "" when it may not, and *why (when given) the sentence that
// says what to change: the character to remove, by code point and name
// ("U+200F RIGHT-TO-LEFT MARK"), where one is the cause. Deny lists and
// names in use are the caller's to check.
std::string usable_name(const std::string& raw, std::string* why = nullptr);

}  // namespace vnet
