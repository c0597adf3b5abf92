#!/usr/bin/env bash
# Checks what a built plug-in .so asks of the machine and offers to the host:
#   - needed libraries: the C library (with its loader), the math library, the system's
#     unwinder (libgcc_s.so.1, which every glibc system has) and one GL dispatch library the
#     host already has (libOpenGL.so.0 or libGL.so.1), nothing else;
#   - exported symbols: exactly plugMain and SetLogCallback;
#   - no GLEW or GLX symbol left for the dynamic linker to bind (the loader is private);
#   - no glibc symbol version newer than the floor: the oldest glibc that loads it, as the README
#     and packaging/INSTALL-linux.txt state it (2.34: RHEL 9, Debian 12, Ubuntu 22.04). dlopen
#     and pthread_once moved into the C library in 2.34; the unwinder is the shared libgcc_s,
#     since the static one finds its frames through 2.35's _dl_find_object.
#   tests/loader/check-linkage.sh PLUGIN.so [FLOOR]
set -euo pipefail
so="$1"
[ -f "$so" ] || { echo "no such file: $so" >&2; exit 1; }
fail=0

needed=$(readelf -d "$so" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort)
gl=0
for lib in $needed; do
  case "$lib" in
    libc.so.6 | libm.so.6 | ld-linux-x86-64.so.2 | libgcc_s.so.1) ;;
    libOpenGL.so.0 | libGL.so.1) gl=$((gl + 1)) ;;
    *) echo "needed library not allowed: $lib" >&2; fail=1 ;;
  esac
done
[ "$gl" -eq 1 ] || { echo "expected one GL dispatch library among needed, found $gl" >&2; fail=1; }

exported=$(nm -D --defined-only "$so" | awk '{print $NF}' | sort | tr '\n' ' ')
[ "$exported" = "SetLogCallback plugMain " ] || { echo "exported symbols: $exported" >&2; fail=1; }

unbound=$(nm -D --undefined-only "$so" | awk '{print $NF}' | grep -Ei '^(_*glew|glx|egl)' || true)
[ -z "$unbound" ] || { echo "loader symbols left to the dynamic linker: $unbound" >&2; fail=1; }

# Every glibc symbol version the .so asks for, newest last; each must be at or below the floor.
floor="${2:-2.34}"
newest=""
if [ -n "$floor" ]; then
  versions=$(objdump -T "$so" | grep -o 'GLIBC_[0-9][0-9.]*' | sed 's/GLIBC_//' | sort -u -V)
  newest=$(echo "$versions" | tail -n 1)
  for v in $versions; do
    if [ "$(printf '%s\n%s\n' "$v" "$floor" | sort -V | tail -n 1)" != "$floor" ]; then
      symbols=$(objdump -T "$so" | grep "(GLIBC_$v)" | awk '{print $NF}' | tr '\n' ' ')
      echo "needs glibc $v, above the floor $floor: $symbols" >&2
      fail=1
    fi
  done
fi

[ "$fail" -eq 0 ] && echo "$so: needed [$(echo $needed)], exports [$exported]${newest:+, glibc $newest at most (floor $floor)}"
exit "$fail"
