#!/bin/sh
# Runs a test program in a process group of its own and ends whatever it leaves behind: the web
# view's helper processes outlive a host that unloads the plug-in, and would keep CTest waiting
# on their output.
setsid "$@" &
pid=$!
wait "$pid"
status=$?
kill -TERM -- "-$pid" 2>/dev/null
exit "$status"
