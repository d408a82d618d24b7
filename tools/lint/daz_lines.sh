#!/usr/bin/env bash
# The loader's debugger lines are spelled in one place, src/log/daz_lines.h,
# which korvhost reads them back with: a "DAZ: " text written anywhere else in
# src/ would be a line no reader knows. Comments are not code and are skipped.
#   daz_lines.sh <source dir>
# Exit codes: 0 every line comes from the table, 1 a text outside it, 2 bad arguments.
set -uo pipefail
src="${1:-}"
table="src/log/daz_lines.h"
[[ -f "$src/$table" ]] || { echo "usage: daz_lines.sh <source dir holding $table>"; exit 2; }
command -v perl >/dev/null || { echo "FAIL: perl is not installed"; exit 2; }

found="$(cd "$src" && find src -name '*.cpp' -o -name '*.h' | sort | grep -vx "$table" | perl -ne '
  chomp; my $f = $_;
  open(my $fh, "<", $f) or die "$f: $!";
  local $/; my $t = <$fh>; close $fh;
  $t =~ s{/\*.*?\*/}{ }gs;
  $t =~ s{//[^\n]*}{}g;
  my $n = 0;
  for my $line (split /\n/, $t, -1) {
    ++$n;
    print "$f:$n: $line\n" if $line =~ /L?"DAZ:/;
  }')"
if [[ -n "$found" ]]; then
  echo "$found"
  echo "FAIL: debugger line texts outside $table: write them there and use the constant"
  exit 1
fi
echo "daz lines: every DAZ: text of src/ is in $table"
