# Sourced by the scripts that start the program with its output in "$home/out" and "$home/err".

# Ends the test with a message and what the program printed.
fail() {
    echo "FAIL: $*"
    echo "--- standard output"
    cat "$home/out"
    echo "--- standard error"
    cat "$home/err"
    exit 1
}

# Waits up to 10 s for the program to print the line "$1".
wait_for_line() {
    for _ in $(seq 1 100); do
        grep -qx "$1" "$home/out" && return 0
        sleep 0.1
    done
    return 1
}
