#!/usr/bin/env python3
"""The floor check on small trees planted in a temporary folder."""

import os
import subprocess
import sys
import tempfile
import unittest

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "check_floors.py")

FLOORS = """# bottom to top
common
low
high other
"""


class CheckFloorsTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.root = self.tmp.name
        self.write("cmake/floors.txt", FLOORS)
        self.write("common/base.h", "#pragma once\n")
        self.write("low/low.h", '#pragma once\n#include "common/base.h"\n')
        self.write("low/low.cpp", '#include "low/low.h"\n#include <vector>\n')
        self.write("high/high.cpp", '#include "low/low.h"\n#include "other/other.h"\n')
        self.write("other/other.h", '#pragma once\n#include "common/base.h"\n')

    def tearDown(self):
        self.tmp.cleanup()

    def write(self, rel, text):
        path = os.path.join(self.root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)

    def run_check(self):
        return subprocess.run([sys.executable, CHECK, "--root", self.root], capture_output=True, text=True,
                              timeout=60)

    def test_tree_that_keeps_its_floors_passes(self):
        r = self.run_check()
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stderr, "")

    def test_upward_include_fails_naming_file_and_line(self):
        self.write("low/low.cpp", '#include "low/low.h"\n\n#include "high/high.h"\n')
        self.write("high/high.h", "#pragma once\n")
        r = self.run_check()
        self.assertEqual(r.returncode, 1)
        self.assertIn('low/low.cpp:3: includes "high/high.h" of high/ (floor 2), above low/ (floor 1)', r.stderr)

    def test_upward_include_relative_to_the_file_fails(self):
        self.write("common/base.cpp", '#include "../low/low.h"\n')
        r = self.run_check()
        self.assertEqual(r.returncode, 1)
        self.assertIn('common/base.cpp:1: includes "../low/low.h" of low/', r.stderr)

    def test_circle_on_one_floor_fails_naming_each_step(self):
        self.write("other/other.cpp", '#include "common/base.h"\n#include "high/high.h"\n')
        self.write("high/high.h", "#pragma once\n")
        r = self.run_check()
        self.assertEqual(r.returncode, 1)
        self.assertIn("circle between folders: high/ -> other/ (high/high.cpp:2), "
                      "other/ -> high/ (other/other.cpp:2)", r.stderr)

    def test_pending_include_is_let_through_and_a_stale_one_noted(self):
        self.write("low/low.cpp", '#include "high/high.h"\n')
        self.write("high/high.h", "#pragma once\n")
        self.write("cmake/floors_pending.txt", "# let through\nlow/low.cpp high/high.h\nlow/gone.cpp high/x.h\n")
        r = self.run_check()
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn('"low/gone.cpp high/x.h" matches no include any more', r.stdout)

    def test_header_of_a_folder_off_the_floors_is_not_counted(self):
        self.write("low/low.cpp", '#include "tests/support/x.h"\n#include "unknown.h"\n')
        r = self.run_check()
        self.assertEqual(r.returncode, 0, r.stderr)

    def test_missing_floors_file_is_an_error(self):
        os.remove(os.path.join(self.root, "cmake", "floors.txt"))
        r = self.run_check()
        self.assertEqual(r.returncode, 2)
        self.assertIn("floors.txt", r.stderr)


if __name__ == "__main__":
    unittest.main()
