#!/usr/bin/env bash
# Checks what a built plug-in .so asks of the machine and offers to the host:
#   - needed libraries: the C library (with its loader), the math library and one GL dispatch
#     library the host already has (libOpenGL.so.0 or libGL.so.1), nothing else;
#   - exported symbols: exactly plugMain and SetLogCallback;
#   - no GLEW or GLX symbol left for the dynamic linker to bind (the loader is private).
#   tests/loader/check-linkage.sh PLUGIN.so
set -euo pipefail
so="$1"
[ -f "$so" ] || { echo "no such file: $so" >&2; exit 1; }
fail=0

needed=$(readelf -d "$so" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort)
gl=0
for lib in $needed; do
  case "$lib" in
    libc.so.6 | libm.so.6 | ld-linux-x86-64.so.2) ;;
    libOpenGL.so.0 | libGL.so.1) gl=$((gl + 1)) ;;
    *) echo "needed library not allowed: $lib" >&2; fail=1 ;;
  esac
done
[ "$gl" -eq 1 ] || { echo "expected one GL dispatch library among needed, found $gl" >&2; fail=1; }

exported=$(nm -D --defined-only "$so" | awk '{print $NF}' | sort | tr '\n' ' ')
[ "$exported" = "SetLogCallback plugMain " ] || { echo "exported symbols: $exported" >&2; fail=1; }

unbound=$(nm -D --undefined-only "$so" | awk '{print $NF}' | grep -Ei '^(_*glew|glx|egl)' || true)
[ -z "$unbound" ] || { echo "loader symbols left to the dynamic linker: $unbound" >&2; fail=1; }

[ "$fail" -eq 0 ] && echo "$so: needed [$(echo $needed)], exports [$exported]"
exit "$fail"
