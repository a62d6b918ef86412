#!/usr/bin/env bash
# Installs ENiGMA½ from its source tarball into a cache directory and prints
# the directory. The install is kept between runs, keyed by the hashes of the
# tarballs and of this script, so a second run only prints the path.
#
#   install_enigma.sh SOURCE_DIR CACHE_DIR
#
# SOURCE_DIR holds enigma-bbs-*.tar.gz and node-buffers-*.tgz. Needs node with
# its headers in /usr/include/node, npm, g++ and make (scripts/setup).
set -euo pipefail

src=${1:?usage: install_enigma.sh SOURCE_DIR CACHE_DIR}
cache=${2:?usage: install_enigma.sh SOURCE_DIR CACHE_DIR}
enigma_tgz=$(ls "$src"/enigma-bbs-*.tar.gz | head -n 1)
buffers_tgz=$(ls "$src"/node-buffers-*.tgz | head -n 1)
key=$(cat "$enigma_tgz" "$buffers_tgz" "$0" | sha256sum | cut -c1-16)
dest="$cache/enigma-$key"

if [ -f "$dest/.installed" ]; then
  echo "$dest"
  exit 0
fi

mkdir -p "$cache"
work=$(mktemp -d "$cache/enigma-$key.XXXXXX")
trap 'rm -rf "$work"' EXIT
tar -xzf "$enigma_tgz" -C "$work" --strip-components=1
mkdir -p "$work/vendor"
cp "$buffers_tgz" "$work/vendor/buffers.tgz"
cd "$work"
# The registry lacks telnet-socket 0.2.6 and fatfs-volume-driver 0.0.5; the
# buffers module that telnet-socket names by a git URL comes from the
# tarball; sharp 0.33 takes libvips from registry packages instead of
# downloading it; the prepare script installs its developers' git hooks.
node -e '
const fs = require("fs");
const p = JSON.parse(fs.readFileSync("package.json"));
p.dependencies["telnet-socket"] = "0.2.4";
p.dependencies["fatfs-volume-driver"] = "0.0.4";
delete p.scripts.prepare;
p.overrides = { buffers: "file:./vendor/buffers.tgz", sharp: "0.33.5" };
fs.writeFileSync("package.json", JSON.stringify(p, null, 4) + "\n");'
# The native modules build against the system's Node headers.
if ! npm_config_nodedir=/usr npm install --omit=dev --no-audit --no-fund \
  >npm-install.log 2>&1; then
  tail -n 40 npm-install.log >&2
  exit 1
fi
node -e 'require("better-sqlite3"); require("node-pty"); require("telnet-socket")'
touch .installed
trap - EXIT
if ! mv -T "$work" "$dest" 2>/dev/null; then
  # Another run finished the same install first.
  rm -rf "$work"
fi
echo "$dest"
