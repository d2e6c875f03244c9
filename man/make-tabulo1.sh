#!/usr/bin/env bash
# make-tabulo1.sh TOOL TEMPLATE EXAMPLES VERSION OUT
# Writes the manual page tabulo(1): the template with @VERSION@ filled in and
# @COMMANDS@ replaced by one section per command, made from the tool's own
# --help texts (so that the page and the tool stay in step), each followed by
# the command's examples from EXAMPLES (blocks headed "@@ command").
set -euo pipefail
tool=$1 template=$2 examples=$3 version=$4 out=$5

# The commands, in the order `tabulo --help` lists them.
commands=$("$tool" --help | awk '/^Subcommands:/ { on = 1; next } on && /^  [a-z]/ { print $1 } on && /^$/ { exit }')
[ -n "$commands" ] || { echo "make-tabulo1.sh: $tool --help lists no commands" >&2; exit 1; }

# One command's --help as roff. Entries are "  SPEC  description", a long
# SPEC putting its description on the next lines; -h,--help is left out
# (every command has it).
help_to_roff() {
  awk '
    function esc(s) { gsub(/\\/, "\\e", s); gsub(/-/, "\\-", s); return s }
    function lead(s) { return s ~ /^[.\047]/ ? "\\&" s : s }  # a leading . or \047 is no request
    function opt(s,   out, n, i, w, parts) {
      n = split(s, parts, " ")
      for (i = 1; i <= n; ++i) {
        w = esc(parts[i])
        if (w ~ /^\\-/) w = "\\fB" w "\\fR"
        else if (i == 1) w = "\\fB" w "\\fR"
        else w = "\\fI" w "\\fR"
        out = out (i > 1 ? " " : "") w
      }
      return out
    }
    function flush() {
      if (spec == "") return
      if (spec !~ /^-h,--help/) {
        note = ""
        if (spec ~ / Excludes: /) {
          rest = spec; sub(/.* Excludes: /, "", rest); sub(/ Excludes: .*/, "", spec)
          gsub(/ /, ", ", rest); note = " (not with " rest ")"
        }
        gsub(/ TEXT/, "", spec); gsub(/ REQUIRED/, "", spec)
        line = lead(esc(desc note))
        print ".TP"; print opt(spec); print line
      }
      spec = ""; desc = ""
    }
    NR == 1 || state == "about" && !/^Usage:/ {
      state = "about"; about = about (about == "" ? "" : " ") $0; next
    }
    /^Usage: / {
      printf ".SS \"%s\"\n", esc(substr($0, 8))
      print lead(esc(about))
      state = "body"; next
    }
    /^(Positionals|Options):$/ { flush(); next }
    /^  [^ ]/ {
      flush()
      s = substr($0, 3)
      if (match(s, /  +/)) { spec = substr(s, 1, RSTART - 1); desc = substr(s, RSTART + RLENGTH) }
      else spec = s
      next
    }
    /^   +[^ ]/ && spec != "" { d = $0; sub(/^ +/, "", d); desc = desc (desc == "" ? "" : " ") d; next }
    /^$/ { flush(); next }
    END { flush() }
  '
}

# The examples of one command, as a literal block.
examples_of() {
  awk -v want="$1" '
    /^@@ / { on = ($2 == want); next }
    on { gsub(/\\/, "\\e"); gsub(/-/, "\\-"); lines[++n] = ($0 ~ /^[.\047]/ ? "\\&" : "") $0 }
    END {
      if (n == 0) exit 1
      while (n > 0 && lines[n] == "") --n
      print ".PP"; print "Example:"; print ".RS 4"; print ".nf"
      for (i = 1; i <= n; ++i) print lines[i]
      print ".fi"; print ".RE"
    }
  ' "$examples"
}

sections=$(mktemp)
trap 'rm -f "$sections"' EXIT
for c in $commands; do
  "$tool" "$c" --help | help_to_roff >>"$sections"
  examples_of "$c" >>"$sections" || echo "make-tabulo1.sh: no example for $c in $examples" >&2
done

awk -v version="$version" -v sections="$sections" '
  /^@COMMANDS@$/ { while ((getline line < sections) > 0) print line; next }
  { gsub(/@VERSION@/, version); print }
' "$template" >"$out.tmp"
mv "$out.tmp" "$out"
