#!/bin/sh
# The compiler and linker launcher's first step: runs the compile or link it
# is given and keeps what the tools said beside the file it makes (the
# argument after -o), as <object>.warnings or <program>.warnings, while that
# holds a warning; a run without one removes the file. The warnings so
# outlive the build that made the file: CI's warning check reads them on
# every run, also when ninja finds the file up to date (and when ccache
# serves an object from the cache: a hit says again what the compile said).
obj=
prev=
for arg; do
  [ "$prev" = -o ] && obj=$arg
  prev=$arg
done
[ -n "$obj" ] || exec "$@"
said=$obj.warnings.new
"$@" 2>"$said"
status=$?
if [ -s "$said" ]; then
  cat "$said" >&2
  if grep -q ': warning: ' "$said"; then
    mv -f "$said" "$obj.warnings"
    exit $status
  fi
fi
rm -f "$said" "$obj.warnings"
exit $status
