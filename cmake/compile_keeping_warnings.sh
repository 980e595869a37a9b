#!/bin/sh
# The compiler launcher's first step: runs the compile it is given and keeps
# what the compiler said beside the object, as <object>.warnings, while that
# holds a warning; a compile without one removes the file. The object's
# warnings so outlive the build that compiled it: CI's warning check reads
# them on every run, also when ninja finds the object up to date (and when
# ccache serves it from the cache: a hit says again what the compile said).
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
