#!/usr/bin/env bash
# Installs the Debian packages Quennet needs (Debian 12):
#   install-deps.sh          what building and running need, and everything the
#                            tests, the sanitizer and fuzzing builds and the
#                            package checks need (scripts/test.sh, CI)
#   install-deps.sh --run    what building and running need, no more (scripts/run.sh)
#   --list                   prints the packages of that set, one a line, and
#                            installs nothing
set -euo pipefail

mode=tests list=0
for arg in "$@"; do
  case "$arg" in
    --run) mode=run ;;
    --list) list=1 ;;
    *) echo "usage: $0 [--run] [--list]" >&2; exit 2 ;;
  esac
done

# Building and running: the compiler and build tools, libcurl, Qt, the
# manual pages (scdoc), a font for the window and Qt's own translations.
run_packages=(
  cmake ninja-build g++ pkg-config
  libcurl4-openssl-dev ca-certificates libcpp-httplib-dev
  # libcrypto and zlib: the digests that check what a transfer wrote
  libssl-dev zlib1g-dev
  qt6-base-dev qt6-base-dev-tools qt6-svg-dev libgl-dev
  scdoc fonts-dejavu-core qt6-translations-l10n
  # sd-bus: the idle inhibitor both programs hold while they download
  libsystemd-dev
)

# The tests, on top of the set above (one line, with a comment, per need).
packages=(
  clang libclang-rt-14-dev python3
  libgtest-dev
  curl
  xvfb xauth x11-apps xdotool imagemagick
  # the terminal the live table of quennet-cli is tested in
  tmux
  # the shells whose completions of quennet-cli are tested (bash's is there already)
  zsh fish
  # a German locale for the window's test under a decimal comma
  locales
  # a window manager for the folder browser test
  openbox
  # xprop: the window captions test reads the titles from the X server
  x11-utils
  # Chinese glyphs for the zh_CN language file
  fonts-wqy-microhei
  libxml2-dev
  # XML files for comparing the engine with libxml2
  docbook-xml shared-mime-info fontconfig-config
  # Real servers the listing tests run on 127.0.0.1 (tests/support/WebServers.h):
  # apache2-bin holds /usr/sbin/apache2 and its modules (dav, autoindex, auth)
  # without Debian's site and service; apache2-utils holds htpasswd; nginx holds
  # the binary with dav, autoindex and ssl built in, the dav-ext module adds PROPFIND.
  apache2-bin apache2-utils media-types nginx libnginx-mod-http-dav-ext openssl
  # More servers people share folders with: lighttpd (mod_dirlisting, and
  # mod_webdav from its own package), caddy (file_server browse), rclone
  # (serve http, serve webdav), webfs and mini-httpd (index pages of their own).
  lighttpd lighttpd-mod-webdav caddy rclone webfs mini-httpd
  # FTP servers of the FTP folder tests (tests/support/FtpServers.h): proftpd (MLSD;
  # mod_tls from proftpd-mod-crypto) and pyftpdlib (pyOpenSSL for its TLS); vsftpd
  # and pure-ftpd are unpacked below, since each of the three packages conflicts
  # with the others (ftp-server). libwrap0 and libsodium23 are what those two need.
  proftpd-core proftpd-mod-crypto python3-pyftpdlib python3-openssl libwrap0 libsodium23
  # WebDAV servers that answer their own way (tests/listing/DavServersTest.cpp):
  # chezdav (phodav) decodes its hrefs twice; Tomcat's WebdavServlet cuts
  # Depth: infinity at its maxDepth (tomcat10 brings a Java runtime with it).
  chezdav tomcat10
  # A second set that writes its links and answers its own way: micro-httpd
  # (run from an inetd of the tests' own), weborf (index pages and WebDAV) and yaws.
  micro-httpd weborf yaws
  # node runs the npm servers (tests/support/npm/, installed into the build by
  # tests/support/npm/install.sh); the machine's own node and npm will do.
  nodejs
  # destinations on FUSE file systems that refuse renameat2's no-replace and hard
  # links: a FAT image (dosfstools) through fusefat, a folder through rclone
  # mount; fuse brings fusermount
  dosfstools fusefat fuse
  # buses of the tests' own (dbus-daemon) and what watches them (dbus-monitor,
  # in dbus-bin); dunst, a real notification service, on the tests' X server
  dbus-daemon dbus-bin dunst
  # xdg-open and xdg-mime: a dav:// or davs:// link opened through the desktop entry
  xdg-utils
  # FAT and exFAT images as destinations (tests/download/WindowsDrivesTest.cpp): made by
  # dosfstools and exfatprogs, mounted by the kernel's driver through a loop device, or where
  # it has none by fusefat and exfat-fuse (not ntfs-3g: it needs fuse3, which removes fuse)
  exfatprogs exfat-fuse
  # a TLS server of the tests' own that speaks HTTP/2 and resets its streams
  # (tests/support/h2_reset.py)
  python3-h2
  # plackup's default server, which serves one connection at a time
  # (tests/support/one_at_a_time.pl)
  libplack-perl
  # the Debian package: CPack's dependency list, its checks
  dpkg-dev file man-db lintian desktop-file-utils appstream
)
command -v npm >/dev/null || packages+=(npm)
if [ "${QUENNET_BENCH_DEPS:-0}" = 1 ]; then
  packages+=(libbenchmark-dev libpugixml-dev libtinyxml2-dev libxml2-dev valgrind rclone time iptables libnetfilter-queue-dev wget2 curl)
  # the FTP benchmark's peer (bench/run_ftp.sh)
  packages+=(lftp)
fi
if [ "$mode" = run ]; then packages=("${run_packages[@]}"); else packages=("${run_packages[@]}" "${packages[@]}"); fi
if [ "$list" = 1 ]; then
  printf '%s\n' "${packages[@]}" | awk '!seen[$0]++'
  exit 0
fi

# vsftpd and pure-ftpd, which Debian will not install beside proftpd (each
# Conflicts: ftp-server): their packages unpacked into /opt/quennet-ftp, where
# tests/support/FtpServers.cpp looks for them. Nothing of them runs as a service.
unpack_ftp_servers() {
  local tmp p
  [ -x /opt/quennet-ftp/usr/sbin/vsftpd ] && [ -x /opt/quennet-ftp/usr/sbin/pure-ftpd ] && return 0
  tmp=$(mktemp -d)
  (cd "$tmp" && apt-get download vsftpd pure-ftpd >/dev/null)
  $sudo mkdir -p /opt/quennet-ftp
  for p in "$tmp"/*.deb; do $sudo dpkg-deb -x "$p" /opt/quennet-ftp; done
  rm -rf "$tmp"
}

# The window tests run once under de_DE.UTF-8 (and the screenshots under zh_CN.UTF-8).
ensure_locales() {
  local want=() l
  for l in de_DE zh_CN; do
    locale -a 2>/dev/null | grep -qi "^$l\.utf-\?8$" || want+=("$l")
  done
  [ ${#want[@]} -eq 0 ] && return 0
  for l in "${want[@]}"; do
    $sudo sed -i "s/^# *$l.UTF-8 UTF-8/$l.UTF-8 UTF-8/" /etc/locale.gen
  done
  $sudo locale-gen >/dev/null
}

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
sudo=""
if [ "$(id -u)" != 0 ]; then sudo="sudo"; fi
if [ ${#missing[@]} -eq 0 ]; then
  [ "$mode" = run ] || { ensure_locales; unpack_ftp_servers; }
  exit 0
fi

echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
# Packages such as nginx start their service on port 80 when installed; where
# that cannot work (a container, port 80 taken) the install would fail. A
# policy-rc.d that answers 101 tells invoke-rc.d not to start anything. The
# tests run their own server processes and never use these services.
policy=/usr/sbin/policy-rc.d
if [ ! -e "$policy" ]; then
  printf '#!/bin/sh\nexit 101\n' | $sudo tee "$policy" >/dev/null
  $sudo chmod 755 "$policy"
  trap '$sudo rm -f "$policy"' EXIT
fi
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
[ "$mode" = run ] || { ensure_locales; unpack_ftp_servers; }
