#!/usr/bin/env bash
# The one way the tests run Windows programs.
#
#   windows-run.sh setup              make the prefix, probe what runs here
#   windows-run.sh can-run ARCH       status 0 when ARCH programs run here;
#                                     otherwise prints why and exits 1
#   windows-run.sh run ARCH PROG [ARG...]
#                                     runs PROG (ARCH: x86, x64) in the
#                                     current directory; its exit status
#
# WINEPREFIX must name the private prefix inside the build tree: the tests
# never touch ~/.wine, and tests running side by side share one prefix and
# one wineserver.
#
# x64 programs go through the 64-bit loader directly, since /usr/bin/wine
# always picks the 32-bit loader once it is installed, and that loader cannot
# start on a kernel without 32-bit support. x86 programs go through the
# 32-bit loader, only where a probe ran a trivial x86 program; the probe's
# answer is kept in the prefix, so it is made once per build tree.
set -u

loader64=/usr/lib/wine/wine64
loader32=/usr/lib/wine/wine
here=$(cd "$(dirname "$0")" && pwd)

die() { echo "windows-run.sh: $*" >&2; exit 2; }

[ -n "${WINEPREFIX:-}" ] || die "WINEPREFIX is not set (the tests use a prefix in the build tree)"
case "$WINEPREFIX" in /*) ;; *) die "WINEPREFIX must be an absolute path: $WINEPREFIX" ;; esac
export WINEPREFIX WINEDEBUG=-all
answers="$WINEPREFIX/vortane-host"  # one line per architecture: "ARCH yes" or "ARCH no REASON"

# Builds a trivial program for ARCH that exits with 42 and runs it.
probe() {
  local arch=$1 triple machine dir status
  case "$arch" in
    x86) triple=i686-pc-windows-msvc machine=x86 ;;
    x64) triple=x86_64-pc-windows-msvc machine=x64 ;;
    *) echo "no $arch programs run on this host (wine runs only x86 and x64)"; return 1 ;;
  esac
  command -v clang >/dev/null && command -v lld-link >/dev/null ||
    { echo "clang or lld-link is missing, so no probe could be built"; return 1; }
  dir=$(mktemp -d) || return 1
  echo 'int entry(void) { return 42; }' >"$dir/probe.c"
  clang -target "$triple" -c "$dir/probe.c" -o "$dir/probe.obj" &&
    lld-link /nologo /entry:entry /nodefaultlib /subsystem:console "/machine:$machine" \
      "/out:$dir/probe.exe" "$dir/probe.obj" >/dev/null ||
    { rm -rf "$dir"; echo "the $arch probe program did not build"; return 1; }
  (cd "$dir" && run_program "$arch" probe.exe) >/dev/null 2>&1
  status=$?
  rm -rf "$dir"
  if [ "$status" -ne 42 ]; then
    if [ "$arch" = x86 ]; then
      echo "this host cannot run 32-bit programs (wine's 32-bit loader gave status $status)"
    else
      echo "wine's 64-bit loader does not run x64 programs here (status $status)"
    fi
    return 1
  fi
}

run_program() {
  local arch=$1
  shift
  case "$arch" in
    x64) WINELOADER=$loader64 exec "$loader64" "$@" ;;
    x86) WINELOADER=$loader32 exec "$loader32" "$@" ;;
    *) die "unknown architecture: $arch" ;;
  esac
}

have_wine() {
  [ -x "$loader64" ] || { echo "wine is not installed ($loader64 is missing; Debian package wine64)"; return 1; }
  [ "$1" != x86 ] || [ -e "$loader32" ] ||
    { echo "32-bit wine is not installed ($loader32 is missing; Debian package wine32:i386)"; return 1; }
}

make_prefix() {
  [ -f "$WINEPREFIX/system.reg" ] && return 0
  mkdir -p "$WINEPREFIX" || die "cannot make $WINEPREFIX"
  WINELOADER=$loader64 "$loader64" wineboot --init >/dev/null 2>&1
  # The registry reaches the disk when the server ends.
  /usr/lib/wine/wineserver64 -w >/dev/null 2>&1
  [ -f "$WINEPREFIX/system.reg" ] || die "wineboot did not make the prefix $WINEPREFIX"
}

# The recorded answer for ARCH, probing (and recording) when there is none.
# Whether the 32-bit loader starts at all is asked every time: it is cheap,
# and an answer kept from another kind of host must not outlive it.
answer() {
  local arch=$1 line why
  if [ "$arch" = x86 ] && [ -e "$loader32" ] && ! "$loader32" --version >/dev/null 2>&1; then
    echo "no this host cannot run 32-bit programs (wine's 32-bit loader does not start)"
    return
  fi
  line=$(grep "^$arch " "$answers" 2>/dev/null | tail -n 1)
  if [ -z "$line" ]; then
    if why=$(have_wine "$arch") && make_prefix && why=$(probe "$arch"); then
      line="$arch yes"
    else
      line="$arch no $why"
    fi
    echo "$line" >>"$answers"
  fi
  echo "${line#"$arch" }"
}

cmd=${1:-}
shift || true
case "$cmd" in
  setup)
    rm -f "$answers"
    for arch in x64 x86; do
      a=$(answer "$arch")
      case "$a" in
        yes) echo "$arch programs run here" ;;
        *) echo "$arch programs do not run here: ${a#no }" ;;
      esac
    done
    # x64 must run wherever wine is installed; a host that cannot is broken.
    case "$(answer x64)" in yes | "no wine is not installed"*) exit 0 ;; *) exit 1 ;; esac
    ;;
  can-run)
    [ $# -eq 1 ] || die "usage: windows-run.sh can-run ARCH"
    a=$(answer "$1")
    [ "$a" = yes ] && exit 0
    echo "${a#no }"
    exit 1
    ;;
  run)
    [ $# -ge 2 ] || die "usage: windows-run.sh run ARCH PROGRAM [ARG...]"
    a=$(answer "$1")
    [ "$a" = yes ] || die "cannot run $1 programs: ${a#no }"
    run_program "$@"
    ;;
  *) die "usage: windows-run.sh setup | can-run ARCH | run ARCH PROGRAM [ARG...]" ;;
esac
