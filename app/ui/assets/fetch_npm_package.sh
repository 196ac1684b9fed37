#!/usr/bin/env bash
# Fetches one pinned npm package with the npm client, checks its sha512 against the
# pinned integrity value and copies chosen files out of it.
#   fetch_npm_package.sh NAME@VERSION sha512-BASE64 CACHE_DIR DEST_DIR MEMBER=NAME...
# The tarball is kept in CACHE_DIR, so a second run needs no network. Nothing from the
# package is run. Exits non-zero, leaving DEST_DIR untouched, on any failure.
set -euo pipefail

spec="$1" integrity="$2" cache="$3" dest="$4"
shift 4
expected="$(printf '%s' "${integrity#sha512-}" | base64 -d | od -An -v -tx1 | tr -d ' \n')"

matches() {
  [ -f "$1" ] && [ "$(sha512sum "$1" | cut -d' ' -f1)" = "$expected" ]
}

mkdir -p "$cache"
tarball="$cache/$(echo "$spec" | tr '@/' '_-').tgz"
if ! matches "$tarball"; then
  work="$(mktemp -d "$cache/pack.XXXXXX")"
  trap 'rm -rf "$work"' EXIT
  timeout 300 npm pack "$spec" --ignore-scripts --silent --fetch-timeout=30000 --fetch-retries=1 --pack-destination "$work" >/dev/null
  packed=("$work"/*.tgz)
  if ! matches "${packed[0]}"; then
    echo "fetch_npm_package: $spec does not match its pinned sha512" >&2
    exit 1
  fi
  mv "${packed[0]}" "$tarball"
fi

staging="$(mktemp -d "$cache/extract.XXXXXX")"
trap 'rm -rf "$staging" ${work:+"$work"}' EXIT
members=()
for pair in "$@"; do
  members+=("${pair%%=*}")
done
tar -xzf "$tarball" -C "$staging" --no-same-owner --no-same-permissions "${members[@]}"
mkdir -p "$dest"
for pair in "$@"; do
  install -m 0644 "$staging/${pair%%=*}" "$dest/${pair#*=}"
done
