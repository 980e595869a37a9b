// Text in the order it is drawn, as GNU FriBidi (through python's ctypes)
// puts it: outside truth for the launcher's right-to-left text. Each line
// takes its direction from its first strong character, or that of
// `direction_of` where one is given (left to right when there is none);
// brackets in right-to-left runs are mirrored; Arabic letters
// take their joined presentation forms, lam and alef one ligature (FriBidi
// leaves U+FEFF where the alef was, which draws nothing and is dropped
// here). Marks are reordered with their run, as the text is drawn glyph by
// glyph from the left. Bytes that are not UTF-8 are U+FFFD, one for each
// longest start of a character, as python decodes them.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/test_support.h"

inline std::string fribidi_visual(const std::string& text, const std::string& direction_of = "") {
  static const char* kScript = R"(
import ctypes, os, sys
from ctypes import POINTER, byref, c_int, c_int8, c_uint8, c_uint32
f = ctypes.CDLL('libfribidi.so.0')
f.fribidi_get_par_embedding_levels_ex.restype = c_int8
f.fribidi_reorder_line.restype = c_int8
PAR_ON = 0x40
MIRRORING, ARAB_PRES, ARAB_LIGA = 0x1, 0x100, 0x200
f.fribidi_get_par_direction.restype = c_uint32
def decoded(arg):
    return os.fsencode(arg).decode('utf-8', 'replace')
given = PAR_ON
if len(sys.argv) > 2:
    of = decoded(sys.argv[2])
    of_types = (c_uint32 * (len(of) + 1))()
    f.fribidi_get_bidi_types((c_uint32 * (len(of) + 1))(*[ord(c) for c in of]), len(of), of_types)
    given = f.fribidi_get_par_direction(of_types, len(of))
lines = []
for line in decoded(sys.argv[1]).split('\n'):
    n = len(line)
    text = (c_uint32 * (n + 1))(*[ord(c) for c in line])
    types = (c_uint32 * (n + 1))()
    brackets = (c_uint32 * (n + 1))()
    levels = (c_int8 * (n + 1))()
    joining = (c_uint8 * (n + 1))()
    base = c_uint32(given)
    if n:
        f.fribidi_get_bidi_types(text, n, types)
        f.fribidi_get_bracket_types(text, n, types, brackets)
        if f.fribidi_get_par_embedding_levels_ex(types, brackets, n, byref(base), levels) == 0:
            sys.exit('fribidi failed on ' + ascii(line))
        f.fribidi_get_joining_types(text, n, joining)
        f.fribidi_join_arabic(types, n, levels, joining)
        flags = MIRRORING | ARAB_PRES | ARAB_LIGA
        f.fribidi_shape(c_uint32(flags), levels, n, joining, text)
        if f.fribidi_reorder_line(c_uint32(flags), types, n, 0, base, levels, text, None) == 0:
            sys.exit('fribidi failed on ' + ascii(line))
    lines.append(''.join(chr(c) for c in text[:n] if c != 0xFEFF))
sys.stdout.buffer.write('\n'.join(lines).encode('utf-8'))
)";
  std::vector<std::string> argv = {"python3", "-c", kScript, text};
  if (!direction_of.empty()) argv.push_back(direction_of);
  const ardenfall_test::ChildResult r = ardenfall_test::run_child(argv);
  EXPECT_EQ(r.exit_code, 0) << "python3 with libfribidi.so.0: " << r.err;
  return r.out;
}
