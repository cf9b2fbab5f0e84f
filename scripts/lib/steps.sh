# Sourced by the scripts: a line per step with the time it took, and long
# commands that show their own progress without flooding the screen.
# The sourcing script sets `prog` (the name its lines start with).

say() { echo "$prog: $*"; }

# step NAME COMMAND...: runs COMMAND, then prints "prog: NAME (N s)", or
# "prog: NAME failed after N s" and returns its status.
step() {
  local name=$1 t0=$SECONDS rc=0
  shift
  "$@" || rc=$?
  if [ $rc -eq 0 ]; then
    say "$name ($((SECONDS - t0)) s)"
  else
    say "$name failed after $((SECONDS - t0)) s" >&2
  fi
  return $rc
}

# progress_filter PATTERN: reads a command's output; lines matching the
# extended regular expression PATTERN are progress. On a terminal each one
# replaces the last on a single line; elsewhere (a log, CI) they are printed
# as they come. Other lines are printed unchanged.
progress_filter() {
  local pattern=$1 line cols=80
  if [ -t 1 ]; then
    cols=$(tput cols 2>/dev/null || echo 80)
    while IFS= read -r line; do
      if [[ $line =~ $pattern ]]; then
        printf '\r\033[K%s' "${line:0:$((cols - 1))}"
      else
        printf '\r\033[K%s\n' "$line"
      fi
    done
    printf '\r\033[K'
  else
    cat
  fi
}

# build DIR [cmake --build arguments...]: the build's own progress lines
# ("[ 42%] Building CXX object ...") as above, every warning and error;
# nothing when everything is up to date.
build() {
  local dir=$1
  shift
  cmake --build "$dir" -j"$(nproc)" "$@" 2>&1 |
    { grep --line-buffered -Ev '^\[ *[0-9]+%\] Built target |^g?make(\[[0-9]+\])?: (Entering|Leaving)' || true; } |
    progress_filter '^\[ *[0-9]+%\] '
}
