// Binding files as python reads them: configparser (strict=False, keys'
// case kept, no interpolation) for files with sections, plain lines for the
// others. Outside truth for the launcher's binding stores.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "tests/support/test_support.h"

// "section|key=value" a line, in file order; "ERROR ..." when python cannot
// read the file.
inline std::string py_ini(const std::string& path) {
  ardenfall_test::ChildResult r = ardenfall_test::run_child(
      {"python3", "-c",
       "import configparser,sys\n"
       "c=configparser.ConfigParser(strict=False,interpolation=None)\n"
       "c.optionxform=str\n"
       "try:\n"
       "  c.read(sys.argv[1],encoding='utf-8')\n"
       "except Exception as e:\n"
       "  print('ERROR',type(e).__name__); sys.exit(0)\n"
       "for s in c.sections():\n"
       "  for k in c[s]: print(s+'|'+k+'='+c[s][k])\n",
       path});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return r.out;
}

// One python read of a file, asked for many values: get() gives the value
// python reads for [section] key, or "<missing>".
class PyIni {
 public:
  explicit PyIni(const std::string& path) : dump_(py_ini(path)) {}
  std::string get(const std::string& section, const std::string& key) const {
    const std::string head = section + "|" + key + "=";
    size_t at = 0;
    while ((at = dump_.find(head, at)) != std::string::npos) {
      if (at == 0 || dump_[at - 1] == '\n') {
        const size_t from = at + head.size();
        return dump_.substr(from, dump_.find('\n', from) - from);
      }
      ++at;
    }
    return "<missing>";
  }
  const std::string& dump() const { return dump_; }

 private:
  std::string dump_;
};

// The file's lines as python splits them (str.splitlines), joined by '\n'.
inline std::string py_lines(const std::string& path) {
  ardenfall_test::ChildResult r = ardenfall_test::run_child(
      {"python3", "-c",
       "import sys\n"
       "print('\\n'.join(open(sys.argv[1],encoding='utf-8').read().splitlines()))\n",
       path});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return r.out;
}
