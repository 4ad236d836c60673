#!/usr/bin/env bash
# Every manual page in man/ rendered by groff with all warnings on, as a
# terminal shows it; any warning fails. groff cannot see one fault that
# renders badly: prose left on the line of a font-alternation macro
# (.BR, .BI, .IB, .IR, .RB, .RI), whose words are then run together
# (".BR \-d ); then one" shows "-d);thenone"). A line of such a macro with two
# plain words side by side among three or more arguments fails too.
set -euo pipefail
cd "$(dirname "$0")/.."

command -v groff >/dev/null || { echo "man_lint: groff is missing (apt-get install groff-base)" >&2; exit 1; }

status=0
pages=(man/*.1)
[ -e "${pages[0]}" ] || { echo "man_lint: no manual page in man/" >&2; exit 1; }
for page in "${pages[@]}"; do
  warnings=$(groff -man -ww -z -Tutf8 "$page" 2>&1) || warnings+=" (groff failed)"
  if [ -n "$warnings" ]; then
    printf '%s\n' "$warnings" >&2
    status=1
  fi
  if ! awk -v page="$page" '
    function plain(word) { return word ~ /^[A-Za-z][A-Za-z]+[,.;:]?$/ }
    /^\.(BR|BI|IB|IR|RB|RI)[ \t]/ {
      # The arguments, a double-quoted one taken whole.
      n = 0; rest = substr($0, 4)
      while (rest != "") {
        sub(/^[ \t]+/, "", rest)
        if (rest == "") break
        if (substr(rest, 1, 1) == "\"") {
          end = index(substr(rest, 2), "\"")
          if (end == 0) end = length(rest)
          arg[++n] = substr(rest, 2, end - 1); rest = substr(rest, end + 2)
        } else {
          match(rest, /^[^ \t]+/)
          arg[++n] = substr(rest, 1, RLENGTH); rest = substr(rest, RLENGTH + 1)
        }
      }
      for (k = 2; n >= 3 && k <= n; ++k)
        if (plain(arg[k - 1]) && plain(arg[k])) {
          printf "%s:%d: words run together by %s: %s\n", page, NR, substr($0, 1, 3), $0 > "/dev/stderr"
          bad = 1
          break
        }
    }
    END { exit bad }' "$page"; then
    status=1
  fi
done
[ "$status" = 0 ] && echo "man_lint: ${#pages[@]} pages, no warning"
exit "$status"
