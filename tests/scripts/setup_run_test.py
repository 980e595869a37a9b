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
KEEP_WARNINGS = os.path.join(os.path.dirname(SETUP), "..", "cmake", "compile_keeping_warnings.sh")
BUILD = None

# cmake: each call is logged (its folder, then its arguments, tab-separated);
# --build <dir> --target <names...> links each named target's file from the
# real build into <dir>, and refuses a name the real build has no file for;
# a configure (-B <dir>) makes the folder. With STUB_NINJA set, a configure
# writes a ninja file that compiles $STUB_SRC with $STUB_CC into obj/x.o and
# links the program prog from it with $STUB_CC, each through the project's
# launcher, and --build runs the real ninja on it.
CMAKE = r'''#!/bin/bash
{ printf '%s' "$PWD"; printf '\t%s' "$@"; printf '\n'; } >>"$STUB_LOG"
args=("$@")
folder=""
targets=()
for ((i = 0; i < ${#args[@]}; i++)); do
  case "${args[i]}" in
    -B)
      mkdir -p "${args[i + 1]}"
      if [ -n "${STUB_NINJA:-}" ]; then
        printf '%s\n' 'rule cc' \
          "  command = sh $PWD/cmake/compile_keeping_warnings.sh $STUB_CC -o \$out -c \$in" 'rule link' \
          "  command = sh $PWD/cmake/compile_keeping_warnings.sh $STUB_CC -o \$out \$in" \
          "build obj/x.o: cc $STUB_SRC" 'build prog: link obj/x.o' 'build all: phony prog' 'default all' \
          >"${args[i + 1]}/build.ninja"
      fi
      ;;
    --build) folder=${args[i + 1]} ;;
    --target) targets=("${args[@]:i + 1}") ;;
  esac
done
[ -n "$folder" ] || exit 0
mkdir -p "$folder"
if [ -n "${STUB_NINJA:-}" ]; then exec ninja -C "$folder"; fi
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
        os.makedirs(os.path.join(self.root, "cmake"))
        shutil.copy(KEEP_WARNINGS, os.path.join(self.root, "cmake"))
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

    def test_the_test_mode_stops_at_a_warning_again_on_a_tree_already_built(self):
        # A real ninja over one object and the program linked from it. Rows:
        # what warns, the compiler that makes both, the source as it warns and
        # mended, the warning, and the file that keeps it. The stand-in
        # compiler warns of an unused variable in the source (and links an
        # empty file); the real one's linker warns of a call of tmpnam.
        self.stub("cc", '#!/bin/sh\nout=; prev=\nfor a; do [ "$prev" = -o ] && out=$a; prev=$a; done\n'
                        'for a; do case $a in *.cpp) ! grep -q "int k;" "$a" ||\n'
                        '  echo "$a:1:14: warning: unused variable \'k\' [-Wunused-variable]" >&2 ;; esac; done\n'
                        ': >"$out"\n')
        # The tests and the sanitizer builds (started through chrt) are only
        # logged.
        for name in ("ctest", "xvfb-run", "chrt"):
            self.stub(name, '#!/bin/sh\necho %s >>"$STUB_LOG"\n' % name)
        rows = (
            ("compile", os.path.join(self.bin, "cc"), "x.cpp", "int main() { int k; }\n", "int main() { return 0; }\n",
             "unused variable 'k'", "obj/x.o"),
            ("link", shutil.which("cc"), "x.c",
             "#include <stdio.h>\nint main(void) { char name[L_tmpnam]; return tmpnam(name) == 0; }\n",
             "int main(void) { return 0; }\n", "the use of `tmpnam' is dangerous", "prog"),
        )
        build = os.path.join(self.root, "build-setup")
        for what, cc, name, warns, mended, said, kept in rows:
            with self.subTest(what):
                self.assertTrue(cc, "no C compiler")
                shutil.rmtree(build, ignore_errors=True)
                src = os.path.join(self.tmp.name, name)
                with open(src, "w", encoding="utf-8") as f:
                    f.write(warns)
                env = dict(os.environ, PATH=self.bin + os.pathsep + os.environ["PATH"], STUB_LOG=self.log,
                           STUB_REAL_BUILD=BUILD, HOME=self.tmp.name, STUB_NINJA="1", STUB_CC=cc, STUB_SRC=src)
                for run in ("the build that makes it", "the next, with nothing to make"):
                    r, calls = self.run_test_mode(env)
                    self.assertEqual(r.returncode, 1, run + "\n" + r.stdout + r.stderr)
                    self.assertIn(said, r.stderr, run)
                    self.assertIn("CI takes none", r.stderr, run)
                    self.assertNotIn("ctest", calls, run)
                self.assertIn("no work to do", r.stdout)
                kept_files = [os.path.relpath(os.path.join(d, f), build) for d, _, files in os.walk(build)
                              for f in files if f.endswith(".warnings")]
                self.assertEqual(kept_files, [kept + ".warnings"])
                # Mended: the program is made again without a warning and the
                # tests run; the old file of an object the build no longer
                # makes is no warning of this build.
                with open(src, "w", encoding="utf-8") as f:
                    f.write(mended)
                os.utime(src, (os.path.getmtime(src) + 10,) * 2)
                with open(os.path.join(build, "obj", "gone.cpp.o.warnings"), "w", encoding="utf-8") as f:
                    f.write("gone.cpp:1:1: warning: a source since removed\n")
                r, calls = self.run_test_mode(env)
                self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
                self.assertIn("ctest", calls)
                self.assertFalse(os.path.exists(os.path.join(build, kept + ".warnings")))

    def run_test_mode(self, env):
        """scripts/setup.sh test, and the calls of the stand-ins it made."""
        with open(self.log, "w", encoding="utf-8"):
            pass
        r = subprocess.run(["bash", os.path.join(self.root, "scripts", "setup.sh"), "test"],
                           cwd=self.tmp.name, env=env, capture_output=True, text=True, timeout=60)
        with open(self.log, encoding="utf-8") as f:
            return r, f.read()

    def test_every_compile_and_link_of_the_build_keeps_its_warnings_also_from_the_compiler_cache(self):
        r = subprocess.run(["ninja", "-C", BUILD, "-t", "commands", "all"], capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stderr)
        compiles = [c for c in r.stdout.splitlines() if " -c " in c]
        self.assertTrue(compiles, "no compile in " + BUILD)
        self.assertEqual([c for c in compiles if "compile_keeping_warnings.sh" not in c], [])
        # Every program's link rule (CMake's <LANG>_EXECUTABLE_LINKER__<target>,
        # and those of shared libraries and modules), and never through the
        # compiler cache: a link's warning is the linker's, each time.
        with open(os.path.join(BUILD, "CMakeFiles", "rules.ninja"), encoding="utf-8") as f:
            rules = f.read().split("\nrule ")
        links = {}
        for rule in rules:
            name, _, body = rule.partition("\n")
            if "_EXECUTABLE_LINKER__" in name or "_SHARED_LIBRARY_LINKER__" in name or "_MODULE_LIBRARY_LINKER__" in name:
                links[name] = next((line for line in body.splitlines() if line.strip().startswith("command = ")), "")
        # CMake names a program's link rule after the build type too.
        build_type = ""
        with open(os.path.join(BUILD, "CMakeCache.txt"), encoding="utf-8") as f:
            for line in f:
                if line.startswith("CMAKE_BUILD_TYPE:"):
                    build_type = line.split("=", 1)[1].strip()
        self.assertIn("CXX_EXECUTABLE_LINKER__Brightwick_" + build_type, links)
        self.assertEqual(sorted(n for n, c in links.items() if "compile_keeping_warnings.sh" not in c or "ccache" in c),
                         [])
        # ccache says again on a hit what the compile said: the object keeps
        # its warning when the cache serves it.
        src = os.path.join(self.tmp.name, "w.cpp")
        with open(src, "w", encoding="utf-8") as f:
            f.write("int main() { int k; return 0; }\n")
        env = dict(os.environ, CCACHE_DIR=os.path.join(self.tmp.name, "ccache"))
        env.pop("CCACHE_DISABLE", None)
        obj = os.path.join(self.tmp.name, "w.o")
        for run in ("miss", "hit"):
            if os.path.exists(obj + ".warnings"):
                os.remove(obj + ".warnings")
            r = subprocess.run(["sh", KEEP_WARNINGS, "ccache", "c++", "-Wall", "-o", obj, "-c", src],
                               env=env, capture_output=True, text=True)
            self.assertEqual(r.returncode, 0, r.stderr)
            with open(obj + ".warnings", encoding="utf-8") as f:
                self.assertIn("unused variable", f.read(), run)
        r = subprocess.run(["ccache", "--print-stats"], env=env, capture_output=True, text=True)
        self.assertIn("direct_cache_hit\t1", r.stdout)


if __name__ == "__main__":
    if len(sys.argv) < 3 or sys.argv[1] != "--build":
        sys.exit(__doc__)
    BUILD = os.path.abspath(sys.argv[2])
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:])
