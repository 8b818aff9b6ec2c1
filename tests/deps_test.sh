#!/usr/bin/env bash
# tools/deps.sh as a user who cannot install: it names the missing packages
# and the command to run as root, and fails, instead of dying on a missing
# sudo. Run as root, which can become such a user; skipped otherwise.
# Usage: deps_test.sh SOURCE_DIR
set -uo pipefail
source_dir=$1
if [ "$(id -u)" -ne 0 ] || ! command -v setpriv >/dev/null; then
    echo "skip: needs root and setpriv to run as another user"
    exit 77
fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
chmod 755 "$scratch"
# A PATH without sudo, whatever this machine has.
mkdir "$scratch/bin"
for tool in bash dpkg-query grep id env cat mktemp rm; do
    ln -s "$(command -v "$tool")" "$scratch/bin/$tool"
done
# A copy the other user can read wherever the tree is.
cp "$source_dir/tools/deps.sh" "$scratch/deps.sh"
chmod 755 "$scratch/deps.sh"
said=$(cd "$scratch" && setpriv --reuid=nobody --regid=nogroup --clear-groups env PATH="$scratch/bin" \
    bash "$scratch/deps.sh" terravox-no-such-package 2>&1)
status=$?
failures=0
[ "$status" -eq 1 ] || { echo "FAIL status $status, expected 1"; failures=1; }
grep -q "installing them needs root: terravox-no-such-package" <<<"$said" || { echo "FAIL said: $said"; failures=1; }
grep -q "apt-get install --no-install-recommends terravox-no-such-package" <<<"$said" ||
    { echo "FAIL no command to run: $said"; failures=1; }
[ "$failures" -eq 0 ] && echo "ok   deps.sh without root names the packages and the command"
exit "$failures"
