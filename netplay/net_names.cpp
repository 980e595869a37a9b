#include "netplay/net_names.h"

#include <unicase.h>
#include <unictype.h>
#include <uninorm.h>
#include <unistr.h>
#include <unicode/uspoof.h>
#include <unicode/uversion.h>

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
// Null when ICU cannot make one (its data missing).
const USpoofChecker* spoof_checker() {
  static USpoofChecker* const checker = [] {
    UErrorCode status = U_ZERO_ERROR;
    USpoofChecker* c = uspoof_open(&status);
    uspoof_setChecks(c, USPOOF_RESTRICTION_LEVEL, &status);
    uspoof_setRestrictionLevel(c, USPOOF_MODERATELY_RESTRICTIVE);
    if (U_FAILURE(status)) {
      uspoof_close(c);
      return static_cast<USpoofChecker*>(nullptr);
    }
    return c;
  }();
  return checker;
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

std::string cased_look_key(const std::string& text) { return look_of_key(compared_form(text, false)); }

NameLooks name_looks(const std::string& text) { return {look_key(text), cased_look_key(text)}; }

std::string look_of_key(const std::string& key) {
  const USpoofChecker* checker = spoof_checker();
  if (key.empty() || !checker) return key;
  // A skeleton is a few times its text at most; ICU says how much it needs.
  std::vector<char> skeleton(key.size() * 4 + 16);
  for (int round = 0; round < 2; ++round) {
    UErrorCode status = U_ZERO_ERROR;
    const int32_t n =
        uspoof_getSkeletonUTF8(checker, 0, key.data(), int32_t(key.size()), skeleton.data(), int32_t(skeleton.size()),
                               &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && round == 0) {
      skeleton.resize(size_t(n) + 1);
      continue;
    }
    if (U_FAILURE(status)) return key;
    // Skeletons keep case ("Ꮋ" becomes "H"): folded again, names differing
    // only in it stay one.
    return casefolded(std::string(skeleton.data(), size_t(n)), UNINORM_NFD);
  }
  return key;
}

std::string look_form() {
  return std::string("skeletons of the folded name and the name as written, ICU ") + U_ICU_VERSION + " (Unicode " +
         U_UNICODE_VERSION + ")" + (spoof_checker() ? "" : ", unusable");
}

bool mixes_scripts(const std::string& text) {
  const USpoofChecker* checker = spoof_checker();
  if (!checker || !well_formed(text)) return false;
  UErrorCode status = U_ZERO_ERROR;
  const int32_t found = uspoof_check2UTF8(checker, text.data(), int32_t(text.size()), nullptr, &status);
  return U_SUCCESS(status) && (found & USPOOF_RESTRICTION_LEVEL) != 0;
}

std::string usable_name(const std::string& raw) {
  if (!valid_display_text(raw, kMaxName) || has_bidi_control(raw)) return {};
  std::string kept = trim_name(raw);
  if (kept.empty() || name_key(kept).empty()) return {};
  return kept;
}

}  // namespace vnet
