#include "netplay/net_names.h"

#include <unicase.h>
#include <unictype.h>
#include <uniname.h>
#include <uninorm.h>
#include <unistr.h>
#include <unicode/uspoof.h>
#include <unicode/uversion.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "netplay/net_proto.h"

namespace vnet {

namespace {

// Shows nothing on its own: blanks, separators, controls, format and
// default-ignorable code points (zero-width spaces and joiners, the Hangul
// fillers, variation selectors), and the Braille blank, which draws an
// empty cell.
bool invisible(ucs4_t c) {
  return uc_is_property_white_space(c) || uc_is_property_default_ignorable_code_point(c) ||
         uc_is_general_category_withtable(c, UC_CATEGORY_MASK_Z | UC_CATEGORY_MASK_Cc | UC_CATEGORY_MASK_Cf |
                                                 UC_CATEGORY_MASK_Cs | UC_CATEGORY_MASK_Cn) ||
         c == 0x2800;
}

bool blank(ucs4_t c) { return uc_is_property_white_space(c) || uc_is_general_category_withtable(c, UC_CATEGORY_MASK_Z); }

bool well_formed(const std::string& text) {
  return u8_check(reinterpret_cast<const uint8_t*>(text.data()), text.size()) == nullptr;
}

// Calls f(code point, byte offset, byte length) for each code point.
template <class F>
void each(const std::string& text, F f) {
  const uint8_t* s = reinterpret_cast<const uint8_t*>(text.data());
  size_t at = 0;
  while (at < text.size()) {
    ucs4_t c = 0;
    int len = u8_mbtouc(&c, s + at, text.size() - at);
    if (len <= 0) return;
    f(c, at, size_t(len));
    at += size_t(len);
  }
}

std::string casefolded(const std::string& text, uninorm_t nf) {
  size_t n = 0;
  uint8_t* folded = u8_casefold(reinterpret_cast<const uint8_t*>(text.data()), text.size(), nullptr, nf, nullptr, &n);
  if (!folded) return {};
  std::string out(reinterpret_cast<char*>(folded), n);
  std::free(folded);
  return out;
}

// ICU's spoof checker, made once: its checks and skeletons only read it.
// It checks the mix of scripts and marks hidden by their letter ("i" and a
// dot above). Null when ICU cannot make one (its data missing).
const USpoofChecker* spoof_checker() {
  static USpoofChecker* const checker = [] {
    UErrorCode status = U_ZERO_ERROR;
    USpoofChecker* c = uspoof_open(&status);
    uspoof_setChecks(c, USPOOF_RESTRICTION_LEVEL | USPOOF_HIDDEN_OVERLAY, &status);
    uspoof_setRestrictionLevel(c, USPOOF_MODERATELY_RESTRICTIVE);
    if (U_FAILURE(status)) {
      uspoof_close(c);
      return static_cast<USpoofChecker*>(nullptr);
    }
    return c;
  }();
  return checker;
}

bool hides_its_dot(const std::string& letter_and_marks) {
  const USpoofChecker* checker = spoof_checker();
  if (!checker) return false;
  UErrorCode status = U_ZERO_ERROR;
  const int32_t found =
      uspoof_check2UTF8(checker, letter_and_marks.data(), int32_t(letter_and_marks.size()), nullptr, &status);
  return U_SUCCESS(status) && (found & USPOOF_HIDDEN_OVERLAY) != 0;
}

// The confusable skeleton of `text` as ICU makes it (case kept), "" when
// it cannot.
std::string skeleton(const std::string& text) {
  const USpoofChecker* checker = spoof_checker();
  if (!checker) return {};
  // A skeleton is a few times its text at most; ICU says how much it needs.
  std::vector<char> out(text.size() * 4 + 16);
  for (int round = 0; round < 2; ++round) {
    UErrorCode status = U_ZERO_ERROR;
    const int32_t n = uspoof_getSkeletonUTF8(checker, 0, text.data(), int32_t(text.size()), out.data(),
                                             int32_t(out.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && round == 0) {
      out.resize(size_t(n) + 1);
      continue;
    }
    if (U_FAILURE(status)) return {};
    return std::string(out.data(), size_t(n));
  }
  return {};
}

// Marks no reader sees are dropped: a dot above that its letter's own dot
// or top hides (ICU's hidden overlay: "i" and U+0307), and a non-spacing
// mark its letter already carries (two diaereses drawn as one). The text
// is decomposed, as a skeleton is. Past a letter's first few marks (no
// script stacks more) the rest stay as they are, so the work stays linear.
std::string without_unseen_marks(const std::string& text) {
  constexpr size_t kMarksWeighed = 8;
  std::string out, letter;  // letter: the last base and the marks it kept
  std::vector<ucs4_t> marks;
  each(text, [&](ucs4_t c, size_t at, size_t len) {
    const std::string one = text.substr(at, len);
    if (!uc_is_general_category(c, UC_NON_SPACING_MARK)) {
      letter = one;
      marks.clear();
    } else if (marks.size() < kMarksWeighed) {
      if (std::find(marks.begin(), marks.end(), c) != marks.end()) return;
      if (c == 0x307 && !letter.empty() && hides_its_dot(letter + one)) return;
      marks.push_back(c);
      letter += one;
    }
    out += one;
  });
  return out;
}

// As written, a stroke without a dot that the skeleton reads as "i" (the
// Cyrillic palochka ӏ, dotless ı, Greek ι) shows as the "l" it is drawn
// like: "Аӏісе" in Cyrillic reads "Alice". A letter with a dot of its own
// (Soft_Dotted) stays "i".
std::string strokes_as_l(const std::string& text) {
  size_t n = 0;
  uint8_t* nfd = u8_normalize(UNINORM_NFD, reinterpret_cast<const uint8_t*>(text.data()), text.size(), nullptr, &n);
  if (!nfd) return text;
  const std::string decomposed(reinterpret_cast<char*>(nfd), n);
  std::free(nfd);
  std::string out;
  each(decomposed, [&](ucs4_t c, size_t at, size_t len) {
    const std::string one = decomposed.substr(at, len);
    out += c >= 0x80 && !uc_is_property_soft_dotted(c) && skeleton(one) == "i" ? std::string("l") : one;
  });
  return out;
}

}  // namespace

std::string trim_name(const std::string& text) {
  if (!well_formed(text)) return text;
  size_t first = std::string::npos, end = 0;
  each(text, [&](ucs4_t c, size_t at, size_t len) {
    if (invisible(c)) return;
    if (first == std::string::npos) first = at;
    end = at + len;
  });
  if (first == std::string::npos) return {};
  // Combining marks and joiners right after the last visible character
  // belong to it (an emoji's variation selector, a ZWJ sequence's tail).
  std::string tail = text.substr(end);
  size_t keep = 0;
  each(tail, [&](ucs4_t c, size_t at, size_t len) {
    if (keep == at && !blank(c) && (uc_is_property_default_ignorable_code_point(c)) && c != 0x200b && c != 0xfeff &&
        c != 0x2060)
      keep = at + len;
  });
  return text.substr(first, end - first + keep);
}

bool has_visible_character(const std::string& text) {
  if (!well_formed(text)) return false;
  bool seen = false;
  each(text, [&](ucs4_t c, size_t, size_t) { seen = seen || !invisible(c); });
  return seen;
}

bool has_bidi_control(const std::string& text) {
  bool seen = false;
  each(text, [&](ucs4_t c, size_t, size_t) {
    seen = seen || c == 0x200e || c == 0x200f || c == 0x061c || (c >= 0x202a && c <= 0x202e) ||
           (c >= 0x2066 && c <= 0x2069);
  });
  return seen;
}

namespace {

// NFKC, case folded when `fold`, invisible code points dropped, each run of
// blanks one space, trimmed.
std::string compared_form(const std::string& text, bool fold) {
  if (!well_formed(text) || !has_visible_character(text)) return {};
  const uint8_t* s = reinterpret_cast<const uint8_t*>(text.data());
  size_t n1 = 0;
  uint8_t* nfkc = u8_normalize(UNINORM_NFKC, s, text.size(), nullptr, &n1);
  if (!nfkc) return {};
  std::string both;
  if (fold) {
    size_t n2 = 0;
    uint8_t* folded = u8_casefold(nfkc, n1, nullptr, UNINORM_NFKC, nullptr, &n2);
    std::free(nfkc);
    if (!folded) return {};
    both.assign(reinterpret_cast<char*>(folded), n2);
    std::free(folded);
  } else {
    both.assign(reinterpret_cast<char*>(nfkc), n1);
    std::free(nfkc);
  }
  std::string key;
  bool space = false;
  each(both, [&](ucs4_t c, size_t at, size_t len) {
    if (blank(c)) {
      space = !key.empty();
      return;
    }
    if (invisible(c)) return;
    if (space) key += ' ';
    space = false;
    key.append(both, at, len);
  });
  return key;
}

}  // namespace

std::string name_key(const std::string& text) { return compared_form(text, true); }

std::string look_key(const std::string& text) { return look_of_key(name_key(text)); }

std::string cased_look_key(const std::string& text) {
  const std::string written = compared_form(text, false);
  return look_of_key(written.empty() ? written : strokes_as_l(written));
}

NameLooks name_looks(const std::string& text) { return {look_key(text), cased_look_key(text)}; }

std::string look_of_key(const std::string& key) {
  if (key.empty() || !spoof_checker()) return key;
  const std::string k = skeleton(key);
  if (k.empty()) return key;
  // Skeletons keep case ("Ꮋ" becomes "H"): folded again, names differing
  // only in it stay one.
  return without_unseen_marks(casefolded(k, UNINORM_NFD));
}

std::string look_form() {
  return std::string("skeletons of the folded name and the name as written (dotless strokes as l), unseen marks "
                     "dropped, ICU ") +
         U_ICU_VERSION + " (Unicode " +
         U_UNICODE_VERSION + ")" + (spoof_checker() ? "" : ", unusable");
}

bool mixes_scripts(const std::string& text) {
  const USpoofChecker* checker = spoof_checker();
  if (!checker || !well_formed(text)) return false;
  UErrorCode status = U_ZERO_ERROR;
  const int32_t found = uspoof_check2UTF8(checker, text.data(), int32_t(text.size()), nullptr, &status);
  return U_SUCCESS(status) && (found & USPOOF_RESTRICTION_LEVEL) != 0;
}

namespace {

// "U+200F RIGHT-TO-LEFT MARK"; a control character, which has no name,
// as "the control character U+0009".
std::string character_words(ucs4_t c) {
  char code[16], name[UNINAME_MAX];
  std::snprintf(code, sizeof code, "U+%04X", unsigned(c));
  if (uc_is_general_category(c, UC_CONTROL)) return std::string("the control character ") + code;
  if (!unicode_character_name(c, name)) return code;
  return std::string(code) + " " + name;
}

// Why a name that usable_name refused was refused, in words short enough
// for the launcher's message line: the character to remove where one is
// the cause.
std::string refusal_of(const std::string& raw) {
  static const std::string plain = "Names are 1 to 32 bytes of text without control characters.";
  if (raw.empty() || raw.size() > kMaxName || !well_formed(raw)) return plain;
  std::string why;
  each(raw, [&](ucs4_t c, size_t at, size_t len) {
    const std::string one = raw.substr(at, len);
    if (why.empty() && c != ' ' && (has_bidi_control(one) || !valid_display_text(one, kMaxName)))
      why = "The name holds " + character_words(c) + ". Please remove it.";
  });
  if (!why.empty()) return why;
  // Nothing in it shows: the first of what it holds names the kind.
  ucs4_t first = 0;
  u8_mbtouc(&first, reinterpret_cast<const uint8_t*>(raw.data()), raw.size());
  return "The name shows nothing: " + character_words(first) + " is invisible. Please pick another one.";
}

}  // namespace

std::string usable_name(const std::string& raw, std::string* why) {
  std::string kept;
  if (valid_display_text(raw, kMaxName) && !has_bidi_control(raw)) kept = trim_name(raw);
  if (!kept.empty() && name_key(kept).empty()) kept.clear();
  if (why) *why = kept.empty() ? refusal_of(raw) : std::string();
  return kept;
}

}  // namespace vnet
