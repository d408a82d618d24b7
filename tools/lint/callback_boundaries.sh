#!/usr/bin/env bash
# Every function that Windows or another module calls into is a boundary no
# exception may cross: the 32-bit build unwinds with DWARF tables, and the
# system frames between the loader's frames have none, so an exception there
# ends the game. This names each boundary of the sources and checks that it is
# declared noexcept and that its whole body is one try block with a catch (...)
# (or a single return of a constant, which runs no code that could throw).
#   callback_boundaries.sh <source dir>
# Boundaries: DllMain; the exports of src/KorvantisLoader.def; every function
# of src/ defined with a Windows calling convention (CALLBACK, WINAPI,
# APIENTRY, NTAPI) or passed to a Windows function that calls it back.
# Exit codes: 0 all boundaries sound, 1 a boundary is not, 2 bad arguments.
set -uo pipefail
src="${1:-}"
[[ -d "$src/src" && -f "$src/src/KorvantisLoader.def" ]] || {
  echo "usage: callback_boundaries.sh <source dir holding src/ and src/KorvantisLoader.def>"; exit 2; }
command -v perl >/dev/null || { echo "FAIL: perl is not installed"; exit 2; }

exports="$(sed -n '/^EXPORTS/,$p' "$src/src/KorvantisLoader.def" | awk 'NR > 1 && NF { print $1 }')"

find "$src/src" -name '*.cpp' -o -name '*.h' | sort | EXPORTS="$exports" perl -e '
use strict; use warnings;
my @files = map { chomp; $_ } <STDIN>;
my %text;
for my $f (@files) {
  open(my $fh, "<", $f) or die "$f: $!";
  local $/; my $t = <$fh>; close $fh;
  $t =~ s{/\*.*?\*/}{ }gs;        # comments never hold code
  $t =~ s{//[^\n]*}{}g;
  $t =~ s{"(?:\\.|[^"\\])*"}{""}g;  # nor do string literals
  $text{$f} = $t;
}
# Windows functions that call a function of ours back.
my $takers = join("|", qw(EnumWindows EnumChildWindows EnumThreadWindows EnumDesktopWindows EnumDisplayMonitors
  EnumResourceNamesA EnumResourceNamesW EnumResourceTypesA EnumResourceTypesW EnumSystemLocalesA EnumSystemLocalesW
  EnumFontFamiliesExA EnumFontFamiliesExW CreateThread _beginthreadex QueueUserWorkItem QueueUserAPC
  RegisterWaitForSingleObject CreateTimerQueueTimer SetWindowsHookExA SetWindowsHookExW SetTimer
  AddVectoredExceptionHandler AddVectoredContinueHandler SetUnhandledExceptionFilter SetConsoleCtrlHandler
  CreateFiber InitOnceExecuteOnce FlsAlloc TrySubmitThreadpoolCallback CreateThreadpoolWork CreateThreadpoolTimer
  CreateThreadpoolWait SendMessageCallbackA SendMessageCallbackW atexit));

my %boundary;   # name -> why
$boundary{DllMain} = "entry point";
for my $e (split /\s+/, $ENV{EXPORTS}) { $boundary{$e} = "export" if length $e; }
for my $f (@files) {
  my $t = $text{$f};
  while ($t =~ /\b(CALLBACK|WINAPI|APIENTRY|NTAPI)\s+([A-Za-z_]\w*)\s*\(/g) {
    my ($conv, $name) = ($1, $2);
    $boundary{$name} //= "defined $conv";
  }
  while ($t =~ /\b($takers)\s*\(([^;]*)\)\s*;/g) {
    my ($taker, $args) = ($1, $2);
    for my $id ($args =~ /\b([A-Za-z_]\w*)\b/g) {
      next if $id =~ /^(?:nullptr|NULL|TRUE|FALSE|reinterpret_cast|static_cast|LPARAM|WPARAM|c_str)$/;
      $boundary{$id} //= "passed to $taker" if grep { $text{$_} =~ /\b\Q$id\E\s*\([^;{}]*\)\s*(?:noexcept\s*)?\{/ } @files;
    }
  }
}

my $bad = 0;
for my $name (sort keys %boundary) {
  my @defs;
  for my $f (@files) {
    my $t = $text{$f};
    while ($t =~ /\b\Q$name\E\s*\(((?:[^()]|\([^()]*\))*)\)\s*((?:noexcept\s*)?)\{/g) {
      my $after = substr($t, pos($t));
      push @defs, [$f, $2, $after];
    }
  }
  if (!@defs) { print "FAIL $name ($boundary{$name}): no definition found in src/\n"; $bad = 1; next; }
  for my $d (@defs) {
    my ($f, $noexcept, $body) = @$d;
    my @why;
    push @why, "not declared noexcept" unless $noexcept =~ /noexcept/;
    if ($body =~ /^\s*return\s+[A-Za-z0-9_]+\s*;\s*\}/) {
      # Nothing that could throw: no try needed.
    } elsif ($body =~ /^\s*try\s*\{/) {
      # The try block must be the whole body: its catch (...) closes it.
      my $depth = 1; my $i = index($body, "{") + 1;
      while ($depth > 0 && $i < length $body) {
        my $c = substr($body, $i++, 1);
        $depth++ if $c eq "{"; $depth-- if $c eq "}";
      }
      my $rest = substr($body, $i);
      push @why, "its try block has no catch (...)" unless $rest =~ /^(?:\s*catch\s*\([^)]*\)\s*\{(?:[^{}]|\{[^{}]*\})*\})*?\s*catch\s*\(\s*\.\.\.\s*\)/;
    } else {
      push @why, "its body is not one try block";
    }
    (my $rel = $f) =~ s{.*/(src/)}{$1};
    if (@why) { print "FAIL $name ($boundary{$name}, $rel): ", join("; ", @why), "\n"; $bad = 1; }
    else { print "ok   $name ($boundary{$name}, $rel)\n"; }
  }
}
if ($bad) {
  print "FAIL: make each boundary above noexcept, with its whole body in try { ... } catch (...) { return <failure value>; }\n";
  exit 1;
}
print "callback boundaries: ", scalar(keys %boundary), " checked, all noexcept with a catch (...) or nothing that could throw\n";
exit 0;
'
