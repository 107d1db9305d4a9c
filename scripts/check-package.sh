#!/usr/bin/env bash
# Checks a Debian package made by scripts/package.sh: the files it holds, its
# dependencies, lintian, the desktop entry, the AppStream metadata and the
# manual pages; then installs it with dpkg -i, runs the installed programs
# and removes it again with dpkg -r.
# Usage: scripts/check-package.sh PATH/quennet_VERSION_ARCH.deb
set -uo pipefail
cd "$(dirname "$0")/.."

deb=$1
passed=0 failed=0
pass() { passed=$((passed + 1)); echo "ok: $1"; }
fail() { failed=$((failed + 1)); echo "FAIL: $1"; }
check() {  # description, then the command
  local what=$1
  shift
  if "$@"; then pass "$what"; else fail "$what"; fi
}

sudo=""
if [ "$(id -u)" != 0 ]; then sudo="sudo"; fi
# dpkg, waiting while another installation holds its lock (up to 5 minutes).
run_dpkg() {
  local output rc
  for _ in $(seq 150); do
    output=$($sudo dpkg "$@" 2>&1) && rc=0 || rc=$?
    if [ "$rc" = 0 ] || ! grep -q "lock" <<<"$output"; then break; fi
    sleep 2
  done
  echo "$output"
  return "$rc"
}
work=$(mktemp -d)
installed_by_us=0
cleanup() {
  if [ "$installed_by_us" = 1 ]; then run_dpkg -r quennet >/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

version=$(dpkg-deb -f "$deb" Version)
arch=$(dpkg-deb -f "$deb" Architecture)
echo "== $deb: quennet $version ($arch)"
check "the file is named quennet_${version}_${arch}.deb" test "$(basename "$deb")" = "quennet_${version}_${arch}.deb"

# The files: the programs, and everything of res/ that belongs to an installation.
expected=(
  usr/bin/quennet usr/bin/quennet-cli usr/bin/quennet-share-server
  usr/share/applications/quennet.desktop
  usr/share/icons/hicolor/scalable/apps/quennet.svg
  usr/share/man/man1/quennet.1.gz usr/share/man/man1/quennet-cli.1.gz usr/share/man/man1/quennet-share-server.1.gz
  usr/share/bash-completion/completions/quennet-cli
  usr/share/zsh/vendor-completions/_quennet-cli
  usr/share/fish/vendor_completions.d/quennet-cli.fish
  usr/share/metainfo/org.example.quennet.metainfo.xml
  usr/share/doc/quennet/copyright usr/share/doc/quennet/changelog.gz
)
for icon in res/icons/quennet-*.png; do
  size=${icon#res/icons/quennet-}
  size=${size%.png}
  expected+=("usr/share/icons/hicolor/${size}x${size}/apps/quennet.png")
done
for language in res/lang/*/Language.xml; do expected+=("usr/share/quennet/${language#res/}"); done
dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./||' >"$work/contents"
missing=()
for file in "${expected[@]}"; do grep -qxF "$file" "$work/contents" || missing+=("$file"); done
check "dpkg-deb -c lists all ${#expected[@]} files${missing:+ (missing: ${missing[*]})}" test ${#missing[@]} -eq 0

depends=$(dpkg-deb -f "$deb" Depends)
echo "   Depends: $depends"
check "Depends computed from the binaries (libc6, libcurl, Qt Widgets)" \
  bash -c '[[ $1 == *libc6* && $1 == *libcurl* && $1 == *libqt6widgets6* ]]' _ "$depends"
check "Qt's own translations are a dependency" bash -c '[[ $1 == *qt6-translations-l10n* ]]' _ "$depends"
check "a CJK font is recommended" bash -c '[[ $1 == *fonts-noto-cjk* ]]' _ "$(dpkg-deb -f "$deb" Recommends)"

# lintian: no error and no warning; its informational tags are shown.
lintian --fail-on error,warning --display-level ">=info" "$deb" 2>&1 | grep -v 'running with root privileges' \
  | tee "$work/lintian"
check "lintian reports no error and no warning" test "${PIPESTATUS[0]}" -eq 0

dpkg-deb -x "$deb" "$work/root"
check "desktop-file-validate passes" desktop-file-validate "$work/root/usr/share/applications/quennet.desktop"
check "appstreamcli validate --no-net passes" \
  appstreamcli validate --no-net "$work/root/usr/share/metainfo/org.example.quennet.metainfo.xml"
check "appstreamcli validate-tree --no-net passes (the metadata with its desktop entry and icons)" \
  appstreamcli validate-tree --no-net "$work/root"
for page in "$work"/root/usr/share/man/man1/*.1.gz; do
  # As lintian reads them: every warning of man and groff counts.
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null)
  check "man page $(basename "$page") renders without warnings${warnings:+: $warnings}" test -z "$warnings"
done

# Installed on this machine: the programs answer, man finds the page, bash,
# zsh and fish find their completions; then dpkg -r takes everything away again.
if dpkg-query -W -f='${Status}' quennet 2>/dev/null | grep -q "install ok installed"; then
  fail "quennet is already installed here: dpkg -i and -r are not tried, so as not to remove it"
elif ! run_dpkg -i "$deb"; then
  installed_by_us=1
  fail "dpkg -i $deb"
else
  installed_by_us=1
  pass "dpkg -i $deb"
  check "quennet --version" test "$(/usr/bin/quennet --version 2>&1)" = "quennet $version"
  check "quennet-cli --version" test "$(/usr/bin/quennet-cli --version 2>&1)" = "quennet-cli $version"
  if /usr/bin/quennet-share-server --help 2>&1 | grep -q -- --version; then
    check "quennet-share-server --version" \
      bash -c '[[ $(/usr/bin/quennet-share-server --version 2>&1) == *"$1"* ]]' _ "$version"
  else
    echo "   (quennet-share-server --help lists no --version yet: not checked)"
  fi
  check "man -w quennet-cli finds the installed page" \
    test "$(man -w quennet-cli 2>&1)" = /usr/share/man/man1/quennet-cli.1.gz
  check "man -w quennet and quennet-share-server" man -w quennet quennet-share-server
  check "the installed bash completion completes quennet-cli's commands" bash -c '
    source /usr/share/bash-completion/completions/quennet-cli
    COMP_WORDS=(quennet-cli g) COMP_CWORD=1
    _quennet_cli
    [ "${COMPREPLY[*]}" = get ]'
  # The shells' own startup finds them where Debian puts the completions of packages.
  if command -v zsh >/dev/null; then
    check "zsh's compinit takes the installed completion for quennet-cli" zsh -fc '
      autoload -Uz compinit && compinit -u -D && [[ ${_comps[quennet-cli]} == _quennet-cli ]]'
  else
    fail "zsh is not installed (scripts/install-deps.sh installs it): its completion is not tried"
  fi
  if command -v fish >/dev/null; then
    check "fish completes quennet-cli's commands from the installed file" bash -c '
      [ "$(HOME=$1 fish -c "complete -C \"quennet-cli g\"" | cut -f1)" = get ]' _ "$work"
  else
    fail "fish is not installed (scripts/install-deps.sh installs it): its completion is not tried"
  fi
  if run_dpkg -r quennet; then
    installed_by_us=0
    pass "dpkg -r quennet"
    left=()
    for file in "${expected[@]}"; do [ -e "/$file" ] && left+=("/$file"); done
    check "dpkg -r leaves none of the files${left:+ (left: ${left[*]})}" test ${#left[@]} -eq 0
    check "dpkg no longer knows quennet as installed" \
      bash -c '! dpkg-query -W -f="\${Status}" quennet 2>/dev/null | grep -q "install ok installed"'
  else
    fail "dpkg -r quennet"
  fi
fi

echo "package: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
