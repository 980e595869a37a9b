#!/usr/bin/env python3
"""`scripts/setup.sh run`, the README's command for players, run whole from a
copy of the script with cmake and dpkg-query stood in for: the cmake stand-in
"builds" a target by linking the file that target made in the real build
folder, so what the run mode asks to build is what lands in build-setup/, and
the Brightwick it starts is that one.

usage: setup_run_test.py --build <the build folder with Brightwick and
vantra-net-server built>"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

SETUP = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "setup.sh")
BUILD = None

# cmake: each call is logged (its folder, then its arguments, tab-separated);
# --build <dir> --target <names...> links each named target's file from the
# real build into <dir>, and refuses a name the real build has no file for;
# a configure (-B <dir>) makes the folder.
CMAKE = r'''#!/bin/bash
{ printf '%s' "$PWD"; printf '\t%s' "$@"; printf '\n'; } >>"$STUB_LOG"
args=("$@")
folder=""
targets=()
for ((i = 0; i < ${#args[@]}; i++)); do
  case "${args[i]}" in
    -B) mkdir -p "${args[i + 1]}" ;;
    --build) folder=${args[i + 1]} ;;
    --target) targets=("${args[@]:i + 1}") ;;
  esac
done
[ -n "$folder" ] || exit 0
mkdir -p "$folder"
if [ -n "${STUB_WARN:-}" ]; then echo "../game/x.cpp:1:2: warning: $STUB_WARN [-Wsomething]"; exit 0; fi
for t in "${targets[@]}"; do
  case "$t" in -*) break ;; esac
  made=$STUB_REAL_BUILD/$t
  if [ ! -f "$made" ]; then
    echo "cmake stand-in: the real build has no file for target '$t' ($made)" >&2
    exit 1
  fi
  ln -s "$made" "$folder/$t"
done
'''


class SetupRunTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.root = os.path.join(self.tmp.name, "tree")
        os.makedirs(os.path.join(self.root, "scripts"))
        shutil.copy(SETUP, os.path.join(self.root, "scripts", "setup.sh"))
        self.bin = os.path.join(self.tmp.name, "bin")
        os.makedirs(self.bin)
        self.stub("cmake", CMAKE)
        # Every package asked for is there: nothing is installed.
        self.stub("dpkg-query",
                  '#!/bin/sh\nfor a; do case $a in -*) ;; *) echo "$a install ok installed" ;; esac; done\n')
        self.log = os.path.join(self.tmp.name, "cmake.log")

    def tearDown(self):
        self.tmp.cleanup()

    def stub(self, name, text):
        path = os.path.join(self.bin, name)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        os.chmod(path, 0o755)

    def test_run_builds_the_lobby_server_beside_brightwick_and_starts_that_brightwick(self):
        self.assertTrue(os.path.isfile(os.path.join(BUILD, "Brightwick")), "no Brightwick in " + BUILD)
        env = dict(os.environ, PATH=self.bin + os.pathsep + os.environ["PATH"], STUB_LOG=self.log,
                   STUB_REAL_BUILD=BUILD, HOME=self.tmp.name, ZOVOROROVU_NO_MESSAGE_BOX="1",
                   SDL_VIDEODRIVER="dummy")
        for name in ("DISPLAY", "WAYLAND_DISPLAY"):
            env.pop(name, None)
        r = subprocess.run(["bash", os.path.join(self.root, "scripts", "setup.sh"), "run", "--help"],
                           cwd=self.tmp.name, env=env, capture_output=True, text=True, timeout=60)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        built = os.path.join(self.root, "build-setup")
        for name in ("Brightwick", "vantra-net-server"):
            path = os.path.join(built, name)
            self.assertTrue(os.path.isfile(path), "run left no build-setup/%s:\n%s" % (name, r.stderr))
            self.assertTrue(os.access(path, os.X_OK), path)
        # The Brightwick it started answered --help.
        self.assertIn("usage: ", r.stdout + r.stderr)
        with open(self.log, encoding="utf-8") as f:
            calls = [line.rstrip("\n").split("\t") for line in f]
        self.assertTrue(all(os.path.realpath(c[0]) == os.path.realpath(self.root) for c in calls), calls)
        configure = [c[1:] for c in calls if "-B" in c]
        self.assertEqual(len(configure), 1, calls)
        # A player's build is not stopped by a warning another compiler gives.
        self.assertIn("-DARDENFALL_WERROR=OFF", configure[0])

    def test_the_test_mode_stops_at_a_warning_in_the_build_before_any_test(self):
        self.stub("ctest", '#!/bin/sh\necho ctest >>"$STUB_LOG"\n')
        self.stub("xvfb-run", '#!/bin/sh\necho xvfb-run >>"$STUB_LOG"\n')
        env = dict(os.environ, PATH=self.bin + os.pathsep + os.environ["PATH"], STUB_LOG=self.log,
                   STUB_REAL_BUILD=BUILD, HOME=self.tmp.name, STUB_WARN="unused variable 'k'")
        r = subprocess.run(["bash", os.path.join(self.root, "scripts", "setup.sh"), "test"],
                           cwd=self.tmp.name, env=env, capture_output=True, text=True, timeout=60)
        self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
        self.assertIn("unused variable 'k'", r.stderr)
        self.assertIn("CI takes none", r.stderr)
        with open(self.log, encoding="utf-8") as f:
            calls = f.read()
        self.assertNotIn("ctest", calls)
        self.assertNotIn("xvfb-run", calls)
        # The build configured with the flags run uses, so rebuilt games share its objects.
        self.assertIn("-DARDENFALL_WERROR=OFF", calls)


if __name__ == "__main__":
    if len(sys.argv) < 3 or sys.argv[1] != "--build":
        sys.exit(__doc__)
    BUILD = os.path.abspath(sys.argv[2])
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:])
