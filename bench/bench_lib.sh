# Shared by the benchmark scripts: wall-clock timing of one command and the
# median of several. Source it; the caller sets WORK (a scratch folder).

now_ns() { date +%s%N; }

# run_once NAME CMD...: runs CMD with a fresh $WORK/out folder and prints its
# wall time in nanoseconds; stops the script when CMD fails.
run_once() {
    local name=$1 t0 t1
    shift
    rm -rf "$WORK/out" && mkdir -p "$WORK/out"
    t0=$(now_ns)
    if ! "$@" >/dev/null 2>"$WORK/err.txt"; then
        echo "$name failed:" >&2
        cat "$WORK/err.txt" >&2
        exit 1
    fi
    t1=$(now_ns)
    echo $((t1 - t0))
}

# "median min" in seconds of the numbers (nanoseconds) on standard input.
median_min() {
    sort -n | awk '{ a[NR] = $1 } END { printf "%.3f %.3f\n", a[int((NR + 1) / 2)] / 1e9, a[1] / 1e9 }'
}
