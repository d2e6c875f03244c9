#!/usr/bin/env bash
# The command-line tool against programs that do the same job, as whole
# processes: export of a table with a memo file (CSV and SQL) and without
# memos against pgdbf, and CSV import against sqlite3's .import. Builds the
# tool in Release (in build-bench-cli, or $BUILD), makes the tables in a
# scratch directory ($TMPDIR, removed at exit) for each N of $NS, times each
# command $REPS times, the two sides taking turns, and prints Markdown on
# standard output: a table per N of median, min and max (seconds) and the
# ratio of medians, then the targets at the largest N. Every run writes its
# full output to a file, which is checked; a run that fails stops the script
# (exit 1). Needs Debian's pgdbf and sqlite3 (.ci/run installs both).
#
#   bench/cli/run.sh                       # NS="200000 1000000" REPS=5
#   NS=200000 REPS=3 bench/cli/run.sh
set -euo pipefail
export LC_ALL=C  # "1.5", not "1,5", in $EPOCHREALTIME and the numbers printed
cd "$(dirname "$0")/../.."

fail() { echo "run.sh: $*" >&2; exit 1; }

build=${BUILD:-build-bench-cli}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >&2
cmake --build "$build" --target tabulo_tool >&2
tabulo=$PWD/$build/tools/tabulo/tabulo
[ -x "$tabulo" ] || fail "the tool was not built (see the cmake messages)"
for peer in pgdbf sqlite3; do
  command -v "$peer" >/dev/null || fail "$peer is missing: apt-get install $peer"
done

read -r -a ns <<< "${NS:-200000 1000000}"
reps=${REPS:-5}
if [ "${#ns[@]}" -eq 0 ] || [ "$reps" -le 0 ]; then
  fail "NS and REPS must name at least one size and one repetition"
fi
commit=$(git rev-parse --short HEAD 2>/dev/null || echo '?')
# The tool is built from the working tree, which may differ from the commit.
git diff --quiet HEAD -- src tools include CMakeLists.txt 2>/dev/null || commit+=" (with uncommitted changes)"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"

# rows_with_memo.csv and rows.csv (the same rows without NOTE): names fit
# C20, amounts N10.2, notes of 31 to 40 bytes.
make_csv() {
  awk -v n="$1" 'BEGIN {
    print "ID,NAME,AMOUNT,BORN,ACTIVE,NOTE" > "rows_with_memo.csv"
    print "ID,NAME,AMOUNT,BORN,ACTIVE" > "rows.csv"
    for (i = 1; i <= n; i++) {
      row = sprintf("K%07d,Name %d list,%.2f,%04d-%02d-%02d,%s", i, i * 7919 % 1000003,
                    (i * 37 % 100000) / 100.0 - 300, 1940 + i % 60, 1 + i % 12, 1 + i % 28, (i % 3 ? "T" : "F"))
      print row ",Memo for record " i ": a short note" > "rows_with_memo.csv"
      print row > "rows.csv"
    }
  }'
}

fields="ID:C8 NAME:C20 AMOUNT:N10.2 BORN:D ACTIVE:L"
make_tables() {
  rm -f ./*.DBF ./*.DBT
  # shellcheck disable=SC2086
  if ! { "$tabulo" create T $fields NOTE:M && "$tabulo" import T rows_with_memo.csv &&
         "$tabulo" create P $fields && "$tabulo" import P rows.csv; } >/dev/null; then
    fail "making the N = $n tables failed"
  fi
}

# The commands timed, each writing to standard output (sent to a file) or to
# the table or database it makes; prep_* run before each timed run, untimed.
t_csv()        { "$tabulo" export --csv T; }
t_sql()        { "$tabulo" export --sql T; }
t_csv_fields() { "$tabulo" export --csv --fields ID,NAME,AMOUNT,BORN,ACTIVE T; }
t_import()     { "$tabulo" import U rows.csv; }
t_import_new() { "$tabulo" import --create U rows.csv; }
p_pgdbf_memo() { pgdbf -m T.DBT T.DBF; }
p_pgdbf()      { pgdbf P.DBF; }
p_sqlite()     { sqlite3 fresh.db ".import --csv rows.csv t"; }
prep_none()    { :; }
# shellcheck disable=SC2086
prep_u()       { rm -f U.DBF && "$tabulo" create U $fields >/dev/null; }
prep_u_gone()  { rm -f U.DBF; }
prep_db()      { rm -f fresh.db; }

# Checks of what a run left: its output holds a line a row and at least 30
# bytes a row; a table or database holds the N rows.
check_out() {
  local lines bytes
  lines=$(wc -l < "$1.out") bytes=$(wc -c < "$1.out")
  if [ "$lines" -le "$n" ] || [ "$bytes" -lt $((30 * n)) ]; then
    fail "$1 wrote $lines lines, $bytes bytes for $n rows; it said: $(head -c 300 "$1.err")"
  fi
}
check_u() {
  "$tabulo" info --json U | grep -q "\"records\":$n," || fail "$1 left U.DBF without its $n records"
}
check_db() {
  [ "$(sqlite3 fresh.db 'SELECT count(*) FROM t')" = "$n" ] || fail "$1 left fresh.db without its $n rows"
}

# timed_run NAME PREP CHECK: runs PREP, then the command NAME timed with its
# output in NAME.out, then CHECK; prints the microseconds it took.
timed_run() {
  local name=$1 start end
  "$2" || fail "preparing $name failed"
  start=${EPOCHREALTIME/./}
  "$name" > "$name.out" 2> "$name.err" || fail "$name exited $?; it said: $(head -c 300 "$name.err")"
  end=${EPOCHREALTIME/./}
  "$3" "$name"
  echo $((end - start))
}

# "median min max" in seconds of microsecond counts, one a line.
summary() {
  sort -n | awk '{ t[NR] = $1 / 1e6 }
    END { m = NR % 2 ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2
          printf "%.6f %.6f %.6f\n", m, t[1], t[NR] }'
}

# job LABEL TOOL TOOL_PREP TOOL_CHECK PEER_LABEL PEER PEER_PREP PEER_CHECK:
# REPS runs of each side, taking turns; one row of the table, and the ratio
# kept in ratio["N LABEL"].
declare -A ratio
job() {
  local i tool_times='' peer_times='' a b
  for ((i = 0; i < reps; i++)); do
    tool_times+="$(timed_run "$2" "$3" "$4")"$'\n'
    peer_times+="$(timed_run "$6" "$7" "$8")"$'\n'
  done
  read -r -a a <<< "$(printf '%s' "$tool_times" | summary)"
  read -r -a b <<< "$(printf '%s' "$peer_times" | summary)"
  ratio["$n $1"]=$(awk -v x="${a[0]}" -v y="${b[0]}" 'BEGIN { printf "%.2f", x / y }')
  printf '| %s | %.3f | %.3f | %.3f | %s | %.3f | %.3f | %.3f | %s |\n' \
    "$1" "${a[@]}" "$5" "${b[@]}" "${ratio["$n $1"]}"
}

echo "# bench/cli: the tabulo tool against pgdbf and sqlite3, whole processes"
echo
echo "Run of $(date -u '+%Y-%m-%d %H:%M UTC') at commit $commit, \`nproc\` $(nproc), repetitions: $reps;" \
     "\`lscpu | head\`:"
echo
echo '```'
lscpu | head
echo '```'
echo
echo "Table T: ID C8, NAME C20, AMOUNT N10.2, BORN D, ACTIVE L, NOTE M (a note of 31 to 40 bytes"
echo "in T.DBT for every record); table P: the same without NOTE. Each command writes its whole"
echo "output to a file. The rows compare:"
echo
echo "- export --csv, --sql: \`tabulo export --csv T\`, \`tabulo export --sql T\` against \`pgdbf -m T.DBT T.DBF\`"
echo "  (a PostgreSQL script with COPY), both with the memos;"
echo "- export --csv --fields, no memos: \`tabulo export --csv --fields ID,NAME,AMOUNT,BORN,ACTIVE T\`"
echo "  (the table with memos, its memo field left out) against \`pgdbf P.DBF\` (the table without one:"
echo "  pgdbf cannot choose fields);"
echo "- import: \`tabulo import U rows.csv\` into a table just made by \`tabulo create\` (untimed), and"
echo "  \`tabulo import --create U rows.csv\`, against \`sqlite3 fresh.db \".import --csv rows.csv t\"\`"
echo "  into a new database."
largest=${ns[0]}
for n in "${ns[@]}"; do
  [ "$n" -gt "$largest" ] && largest=$n
done
for n in "${ns[@]}"; do
  echo "run.sh: N = $n: making the CSV files and the tables" >&2
  make_csv "$n"
  make_tables
  echo "run.sh: N = $n: timing" >&2
  echo
  echo "N = $n rows (seconds):"
  echo
  echo "| job | tabulo median | min | max | peer | peer median | min | max | ratio (tabulo ÷ peer) |"
  echo "|---|--:|--:|--:|---|--:|--:|--:|--:|"
  job "export --csv, with memos" t_csv prep_none check_out "pgdbf -m" p_pgdbf_memo prep_none check_out
  job "export --sql, with memos" t_sql prep_none check_out "pgdbf -m" p_pgdbf_memo prep_none check_out
  job "export --csv --fields, no memos" t_csv_fields prep_none check_out \
      "pgdbf, table without memos" p_pgdbf prep_none check_out
  job "import into a new table" t_import prep_u check_u "sqlite3 .import" p_sqlite prep_db check_db
  job "import --create" t_import_new prep_u_gone check_u "sqlite3 .import" p_sqlite prep_db check_db
done

# target LABEL BOUND TEXT: met when the ratio of LABEL at the largest N is at most BOUND.
target() {
  local r=${ratio["$largest $1"]} verdict
  verdict=$(awk -v r="$r" -v b="$2" 'BEGIN { print (r <= b ? "met" : "not met") }')
  echo "- $3 (ratio $r, target ≤ $2): $verdict"
}
echo
echo "Targets at N = $largest, as ratios of medians:"
echo
target "export --csv, with memos" 1.2 "export --csv within 1.2× of pgdbf -m"
target "export --sql, with memos" 1.5 "export --sql within 1.5× of pgdbf -m"
target "import into a new table" 1.0 "import no slower than sqlite3 .import"
