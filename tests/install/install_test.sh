#!/usr/bin/env bash
# Installs the build into a temporary prefix, as `cmake --install` does for a
# user, and runs the installed programs through their links in bin/: they must
# find their language file and tarnwick.INI in lib/tarnwick/ through the real
# path of the executable, whichever link started them and whatever the
# current folder is.
#
#   install_test.sh BUILD_DIR MAKE_NB0
set -uo pipefail

build=$(cd "$1" && pwd)
make_nb0=$2

tmp=$(mktemp -d "${TMPDIR:-/tmp}/tarnwick-install-XXXXXX")
trap 'rm -rf "$tmp"' EXIT
prefix=$tmp/prefix
work=$tmp/work
mkdir -p "$work" "$tmp/home" "$tmp/runtime" "$tmp/tmp"
chmod 700 "$tmp/runtime"

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
expect_contains() {  # what, text, needle
  if [[ "$2" != *"$3"* ]]; then
    fail "$1: expected to contain \"$3\", got:"$'\n'"$2"
  fi
}

# A user of their own: settings, lock and temporary files in the test's
# folder, English language, nothing inherited from the caller's locale.
# Only the sanitizer options go through, so that a sanitizer build's
# programs still report the way the sanitizer pass expects.
sanitizer_env=()
for name in ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS TSAN_OPTIONS; do
  if [[ -n "${!name:-}" ]]; then sanitizer_env+=("$name=${!name}"); fi
done
run() {
  env -i PATH=/usr/bin:/bin HOME="$tmp/home" XDG_CONFIG_HOME="$tmp/home/.config" \
    XDG_RUNTIME_DIR="$tmp/runtime" TMPDIR="$tmp/tmp" LANG=en_US.UTF-8 \
    QT_QPA_PLATFORM=offscreen "${sanitizer_env[@]}" "$@"
}

# --- the installation ---------------------------------------------------------
if ! cmake --install "$build" --prefix "$prefix" >"$tmp/install.log" 2>&1; then
  cat "$tmp/install.log" >&2
  echo "FAIL: cmake --install (is everything built? scripts/build builds it all)" >&2
  exit 1
fi

programs=(tarnwick-cli vestibule panelsim)
for gui in tarnwick ravolin; do
  [ -e "$build/bin/$gui" ] && programs+=("$gui")
done
for p in "${programs[@]}"; do
  link=$prefix/bin/$p
  if [ ! -L "$link" ]; then
    fail "bin/$p is not a link"
    continue
  fi
  target=$(readlink "$link")
  [[ "$target" == /* ]] && fail "bin/$p points to an absolute path ($target); the tree would not move"
  [ "$(readlink -f "$link")" = "$(readlink -f "$prefix/lib/tarnwick/$p")" ] ||
    fail "bin/$p does not lead to lib/tarnwick/$p"
  [ -x "$prefix/lib/tarnwick/$p" ] || fail "lib/tarnwick/$p is not an executable"
done
[ -f "$prefix/lib/tarnwick/TarnwickRes409.DLL" ] || fail "lib/tarnwick/TarnwickRes409.DLL is missing"
for page in tarnwick-cli vestibule; do
  [ -f "$prefix/share/man/man1/$page.1.gz" ] || fail "manual page $page(1) is missing"
done
[ -f "$prefix/lib/udev/rules.d/70-tarnwick-serial.rules" ] || fail "the udev rule is missing"
grep -q 'ENV{ID_MM_DEVICE_IGNORE}="1"' "$prefix/lib/udev/rules.d/70-tarnwick-serial.rules" ||
  fail "the udev rule does not keep ModemManager away"
# The menu entries: file, command, name. The service entry starts the
# extended command set (Upload, Import CE, Export CE).
entries=()
[[ " ${programs[*]} " == *" tarnwick "* ]] &&
  entries+=("tarnwick|tarnwick|Tarnwick" "tarnwick-service|tarnwick -IMPEX|Tarnwick (Service)")
[[ " ${programs[*]} " == *" ravolin "* ]] && entries+=("ravolin|ravolin|Ravolin")
for entry in "${entries[@]}"; do
  IFS='|' read -r file exec name <<<"$entry"
  desktop=$prefix/share/applications/$file.desktop
  if [ ! -f "$desktop" ]; then
    fail "$file.desktop is missing"
    continue
  fi
  grep -qxF "Exec=$exec" "$desktop" || fail "$file.desktop does not start \"$exec\""
  grep -qxF "Name=$name" "$desktop" || fail "$file.desktop is not named \"$name\""
  icon=${exec%% *}
  grep -qx "Icon=$icon" "$desktop" || fail "$file.desktop names another icon"
  for size in scalable/apps/$icon.svg 48x48/apps/$icon.png 256x256/apps/$icon.png; do
    [ -f "$prefix/share/icons/hicolor/$size" ] || fail "icon $size is missing"
  done
  if command -v desktop-file-validate >/dev/null; then
    out=$(desktop-file-validate "$desktop" 2>&1) || fail "$file.desktop: $out"
  else
    fail "desktop-file-validate is missing (scripts/bootstrap installs it)"
  fi
done
[[ " ${programs[*]} " == *" tarnwick "* ]] &&
  { [ -f "$prefix/share/man/man1/tarnwick.1.gz" ] || fail "manual page tarnwick(1) is missing"; }

# --- tarnwick.INI: the site's configuration under etc/, read through a link --
ini=$prefix/etc/tarnwick/tarnwick.INI
{ [ -f "$ini" ] && [ ! -L "$ini" ]; } || fail "etc/tarnwick/tarnwick.INI is not a plain file"
ini_link=$prefix/lib/tarnwick/tarnwick.INI
if [ ! -L "$ini_link" ]; then
  fail "lib/tarnwick/tarnwick.INI is not a link"
else
  [[ "$(readlink "$ini_link")" == /* ]] && fail "lib/tarnwick/tarnwick.INI is absolute under a prefix"
  [ "$(readlink -f "$ini_link")" = "$(readlink -f "$ini")" ] ||
    fail "lib/tarnwick/tarnwick.INI does not lead to etc/tarnwick/tarnwick.INI"
fi
# A file the site changed stays as it is when the installation is repeated;
# the shipped one lands beside it.
shipped_ini=$(cat "$ini")
echo "; changed on this system" >>"$ini"
cmake --install "$build" --prefix "$prefix" >"$tmp/reinstall.log" 2>&1 || fail "the second cmake --install failed"
[ "$(tail -n 1 "$ini")" = "; changed on this system" ] || fail "a repeated installation replaced the changed tarnwick.INI"
[ "$(cat "$ini.new" 2>/dev/null)" = "$shipped_ini" ] || fail "the shipped tarnwick.INI is not beside it as tarnwick.INI.new"
[ -L "$ini_link" ] || fail "lib/tarnwick/tarnwick.INI is no link after the second installation"
# Older installations kept the file itself in lib/tarnwick/: a changed copy
# there moves to etc/ instead of being replaced by the link.
rm -f "$ini" "$ini.new" "$ini_link"
{ echo "$shipped_ini"; echo "; changed in lib/tarnwick"; } >"$ini_link"
cmake --install "$build" --prefix "$prefix" >"$tmp/reinstall.log" 2>&1 || fail "the third cmake --install failed"
[ -L "$ini_link" ] || fail "the old lib/tarnwick/tarnwick.INI was not replaced by the link"
[ "$(tail -n 1 "$ini" 2>/dev/null)" = "; changed in lib/tarnwick" ] ||
  fail "the changed tarnwick.INI of lib/tarnwick/ did not move to etc/tarnwick/"

# --- the console program through its link ------------------------------------
cli=$prefix/bin/tarnwick-cli
out=$(cd "$work" && run "$cli" --version 2>&1)
[ $? -eq 0 ] || fail "tarnwick-cli --version failed: $out"
expect_contains "tarnwick-cli --version" "$out" "tarnwick-cli V 6.0"

# The English file, found beside the real program; German is built in. Once
# through the link in bin/, once through a link to that link somewhere else.
mkdir -p "$tmp/elsewhere"
ln -s "$cli" "$tmp/elsewhere/tw"
for starter in "$cli" "$tmp/elsewhere/tw"; do
  out=$(cd "$work" && run "$starter" --text 10054 2>&1)
  [ "$out" = "Compressing the CE image ..." ] || fail "$starter --text 10054 (English) gave: $out"
done
out=$(cd "$work" && run env LANG=de_DE.UTF-8 "$cli" --text 10054 2>&1)
[ "$out" = "Komprimiere das CE-Image ..." ] || fail "--text 10054 (German) gave: $out"

# An import from the installed program, in English.
"$make_nb0" "$work/x.NB0" --size 100000 --compressed >/dev/null || fail "make_nb0 failed"
out=$(cd "$work" && run "$cli" -IMPEX -IMPORT x.NB0 2>"$tmp/import.err")
status=$?
[ $status -eq 0 ] || fail "import exited $status: $out $(cat "$tmp/import.err")"
expect_contains "import log" "$out" "Importing x.NB0...Ok"
expect_contains "import log" "$out" "Saving  "
expect_contains "import progress" "$(cat "$tmp/import.err")" "Compressing the CE image ..."
[ -s "$work/x.img" ] || fail "the import saved no x.img"
[ -z "$(ls -A "$tmp/tmp")" ] || fail "the import left temporary files: $(ls "$tmp/tmp")"

# tarnwick.INI through the link: the transfer into a file takes its variant
# from it; with the shipped tables a type-0x40 document has a variant, so the
# command either writes x.exp (one variant) or lists the keys (several).
out=$(cd "$work" && run "$cli" --quiet -IMPEX -TOFILE x.img 2>&1)
status=$?
if [ $status -eq 0 ]; then
  [ -s "$work/x.exp" ] || fail "the transfer into a file wrote no x.exp"
elif [ $status -eq 2 ]; then
  expect_contains "variant list" "$out" "KV"
else
  fail "the transfer into a file found no variant in tarnwick.INI (exit $status): $out"
fi

# --- the other programs through their links ----------------------------------
out=$(run "$prefix/bin/panelsim" --help 2>&1)
[ $? -eq 0 ] || fail "panelsim --help failed"
expect_contains "panelsim --help" "$out" "Usage: panelsim"

# Vestibule reads setup.ini of the current folder; a setup that is not there
# is reported through the exit status alone.
mkdir -p "$work/setup"
printf '[StartUp]\nBegin=./not-there.sh\n' >"$work/setup/setup.ini"
(cd "$work/setup" && run "$prefix/bin/vestibule" /s >"$tmp/vestibule.out" 2>&1)
status=$?
[ $status -eq 1 ] || fail "vestibule with a missing setup exited $status, expected 1"
[ -s "$tmp/vestibule.out" ] && fail "vestibule printed: $(cat "$tmp/vestibule.out")"

# The desktop program runs a batch import and ends.
if [[ " ${programs[*]} " == *" tarnwick "* ]]; then
  cp "$work/x.NB0" "$work/y.NB0"
  out=$(cd "$work" && run "$prefix/bin/tarnwick" -IMPEX -IMPORT y.NB0 2>&1)
  status=$?
  [ $status -eq 0 ] || fail "tarnwick batch import exited $status: $out"
  [ -s "$work/y.img" ] || fail "the desktop program's batch import saved no y.img"
fi

# --- the manual page says what --help says ------------------------------------
if command -v groff >/dev/null; then
  for page in "$prefix"/share/man/man1/*.1.gz; do
    warnings=$(zcat "$page" | groff -man -Tutf8 -ww -z 2>&1)
    [ -z "$warnings" ] || fail "$(basename "$page"): $warnings"
  done
  manual=$(zcat "$prefix/share/man/man1/tarnwick-cli.1.gz" | groff -man -Tascii -P-cbou 2>/dev/null |
           tr -s ' \n' '  ')
  help=$(run "$cli" --help)
  # Every keyword and option --help names, and back: every one the manual
  # page's KEYWORDS and OPTIONS sections name.
  help_words=$(grep -oE '(^|[ (])--?[A-Za-z0-9][A-Za-z0-9-]*' <<<"$help" | tr -d ' (' | sort -u)
  for word in $help_words; do
    [[ "$manual" == *"$word"* ]] || fail "tarnwick-cli --help names $word, the manual page does not"
  done
  section=$(zcat "$prefix/share/man/man1/tarnwick-cli.1.gz" | groff -man -Tascii -P-cbou 2>/dev/null |
            sed -n '/^KEYWORDS/,/^EXIT STATUS/p')
  man_words=$(grep -oE '^ {7}(-[A-Za-z0-9]+|--[a-z][a-z-]*)' <<<"$section" | tr -d ' ' | sort -u)
  for word in $man_words; do
    grep -qE -- "(^|[ (])$word([^A-Za-z0-9-]|$)" <<<"$help" ||
      fail "the manual page names $word, tarnwick-cli --help does not"
  done
else
  echo "note: groff is missing; the manual pages were not checked" >&2
fi

# --- bash completion of tarnwick-cli ------------------------------------------
completion=$prefix/share/bash-completion/completions/tarnwick-cli
# The words the completion offers for the line, one a line, as bash would ask
# in the folder work/ with the installed programs on the path.
complete_line() {
  (cd "$work" && run env PATH="$prefix/bin:/usr/bin:/bin" bash --norc --noprofile -c '
    source "$1" || exit 1
    COMP_LINE=$2 COMP_POINT=${#2}
    "$(complete -p tarnwick-cli | sed -E "s/.*-F ([^ ]+).*/\1/")" tarnwick-cli
    printf "%s\n" "${COMPREPLY[@]}"' _ "$completion" "$1")
}
if [ ! -f "$completion" ]; then
  fail "share/bash-completion/completions/tarnwick-cli is missing"
else
  # line typed | a word offered | a word not offered (keywords in any case,
  # after - or /; "=" values as bash splits them; files after the command).
  while IFS='|' read -r line offered absent; do
    words=$(complete_line "$line" 2>&1)
    grep -qxF -- "$offered" <<<"$words" || fail "completion of \"$line\" offers no $offered: $words"
    [ -n "$absent" ] && grep -qxF -- "$absent" <<<"$words" && fail "completion of \"$line\" offers $absent"
  done <<'CASES'
tarnwick-cli -DOW|-DOWNLOAD|-UPLOAD
tarnwick-cli -dow|-download|-DOWNLOAD
tarnwick-cli /Ide|/IDENTIFY|
tarnwick-cli -IMPEX -ver|-verify|
tarnwick-cli --qu|--quiet|
tarnwick-cli --js|--json|
tarnwick-cli -COM|-COM3=|
tarnwick-cli -IMPEX -TOFILE -VARIANT=kv4|KV40-2|KV10-1
tarnwick-cli -IMPEX -IMPORT |x.NB0|x.img
tarnwick-cli -INFO |x.img|x.NB0
CASES
  # Every keyword and option --help names is offered.
  offered_all=$(complete_line "tarnwick-cli -"; complete_line "tarnwick-cli --")
  for word in $(run "$cli" --help | grep -oE '(^|[ (])--?[A-Z0-9][A-Z0-9]*|(^|[ (])--[a-z][a-z-]*' | tr -d ' (' | sort -u); do
    grep -q -- "^$word" <<<"$offered_all" || fail "tarnwick-cli --help names $word, the completion does not offer it"
  done
fi

# --- the Debian package --------------------------------------------------------
# Made from this build as scripts/package makes it, then checked by lintian:
# an error there fails the installation test.
deb_dir=$tmp/deb
if ! (cd "$tmp" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$deb_dir") >"$tmp/cpack.log" 2>&1; then
  fail "cpack made no package: $(tail -n 5 "$tmp/cpack.log")"
else
  deb=$(ls "$deb_dir"/tarnwick_*.deb)
  dpkg-deb -e "$deb" "$tmp/control"
  grep -qx /etc/tarnwick/tarnwick.INI "$tmp/control/conffiles" 2>/dev/null ||
    fail "DEBIAN/conffiles does not list /etc/tarnwick/tarnwick.INI"
  contents=$(dpkg-deb -c "$deb" | awk '{ $1 = $2 = $3 = $4 = $5 = ""; sub(/^ +/, ""); print }')
  for path in ./etc/tarnwick/tarnwick.INI \
              "./usr/lib/tarnwick/tarnwick.INI -> /etc/tarnwick/tarnwick.INI" \
              ./usr/share/bash-completion/completions/tarnwick-cli \
              ./usr/share/doc/tarnwick/copyright ./usr/share/doc/tarnwick/changelog.Debian.gz \
              ./usr/share/doc/tarnwick/guide-en.md ./usr/share/doc/tarnwick/anleitung-de.md \
              ./usr/share/doc/tarnwick/pictures/en/download-end.png \
              ./usr/share/doc/tarnwick/pictures/de/download-end.png; do
    grep -qxF -- "$path" <<<"$contents" || fail "the package lacks $path"
  done
  [ -n "${entries[*]}" ] && for entry in "${entries[@]}"; do
    grep -qxF "./usr/share/applications/${entry%%|*}.desktop" <<<"$contents" ||
      fail "the package lacks ${entry%%|*}.desktop"
  done
  version=$(dpkg-deb -f "$deb" Version)
  dpkg-deb --fsys-tarfile "$deb" | tar -xOf - ./usr/share/doc/tarnwick/changelog.Debian.gz | zcat |
    head -n 1 | grep -qF "($version)" || fail "the changelog's latest entry is not version $version"
  if command -v lintian >/dev/null; then
    errors=$(lintian "$deb" 2>&1 | grep '^E:')
    [ -z "$errors" ] || fail "lintian: $errors"
  else
    fail "lintian is missing (scripts/bootstrap installs it)"
  fi
fi

if [ $failures -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "installation under $prefix: all checks passed"
