#!/usr/bin/env bash
# Checks the software centres' description of the program (dist/metainfo) with appstreamcli, and
# that it agrees with the files it names: the desktop entry it launches, the file type it opens
# (dist/mime), the program it provides and the project's version as its latest release.
#
#   appstream_check.sh <source dir> <project version>
#
# Exits 77 (skipped) where appstreamcli is not installed (package appstream).
set -uo pipefail

src=${1:?source dir} version=${2:?project version}
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
command -v appstreamcli >/dev/null 2>&1 || { echo "SKIP: appstreamcli not installed (appstream)"; exit 77; }

shopt -s nullglob
files=("$src"/dist/metainfo/*.metainfo.xml)
[ ${#files[@]} -eq 1 ] || { echo "FAIL: not one metainfo file in dist/metainfo: ${files[*]}" >&2; exit 1; }
metainfo=${files[0]}
# --no-net: the machine has no network; the addresses are checked for their form only. Pedantic,
# and any remark fails: a hint for the software centres (I:, P:) is taken as seriously as an error.
out=$(appstreamcli validate --no-net --pedantic --no-color "$metainfo" 2>&1)
status=$?
echo "$out"
if [ "$status" -ne 0 ] || printf '%s\n' "$out" | grep -q '^[EWIP]: '; then
  fail "appstreamcli validate --pedantic has remarks"
fi

# value <xpath>: the text at that place of the metainfo, with surrounding blanks trimmed.
value() { xmllint --xpath "string($1)" "$metainfo" 2>/dev/null | sed 's/^[[:space:]]*//; s/[[:space:]]*$//'; }
if ! command -v xmllint >/dev/null 2>&1; then
  echo "SKIP: xmllint not installed (libxml2-utils): the metainfo's links to other files are not checked"
else
  id=$(value '/component/id')
  [ "$(basename "$metainfo")" = "$id.metainfo.xml" ] || fail "$metainfo is not named after its id $id"
  desktop_id=$(value '/component/launchable[@type="desktop-id"]')
  desktop="$src/dist/applications/$desktop_id"
  [ -f "$desktop" ] || fail "the launchable $desktop_id is not in dist/applications"
  entry() { sed -n "/^\[Desktop Entry\]/,/^\[/s/^$1=//p" "$desktop"; }
  [ "$(value '/component/name')" = "$(entry Name)" ] || fail "the name differs from the desktop entry's"
  [ "$(value '/component/icon[@type="stock"]')" = "$(entry Icon)" ] || fail "the icon differs from the desktop entry's"
  exec_line=$(entry Exec)
  [ "$(value '/component/provides/binary')" = "${exec_line%% *}" ] ||
    fail "provides/binary is not the desktop entry's program ${exec_line%% *}"
  mediatype=$(value '/component/provides/mediatype')
  mime_type=$(xmllint --xpath 'string(//*[local-name()="mime-type"]/@type)' "$src/dist/mime/zemlo.xml" 2>/dev/null)
  [ -n "$mediatype" ] && [ "$mediatype" = "$mime_type" ] ||
    fail "provides/mediatype '$mediatype' is not the type of dist/mime/zemlo.xml '$mime_type'"
  case ";$(entry MimeType)" in *";$mediatype;"*) ;; *) fail "the desktop entry's MimeType lacks $mediatype" ;; esac
  latest=$(value '/component/releases/release[1]/@version')
  [ "$latest" = "$version" ] || fail "the latest release is $latest, the project's version $version"
  # The release's date is the Debian changelog's.
  changelog_date=$(sed -n 's/^ -- .*>  //p' "$src/dist/deb/changelog" | head -1)
  release_date=$(value '/component/releases/release[1]/@date')
  [ "$(date -u -d "$changelog_date" +%F)" = "$release_date" ] ||
    fail "the release's date $release_date is not the changelog's ($changelog_date)"
fi

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "appstream_check: all checks passed"
