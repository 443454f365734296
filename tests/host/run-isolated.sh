#!/bin/sh
# Runs a test program in a process group of its own and ends whatever it leaves behind: the web
# view's helper processes outlive a host that unloads the plug-in, and would keep CTest waiting
# on their output.
#
# The program gets a home folder of its own, so that neither the plug-in nor its web view writes
# into the user's folders. The settings file there switches the automatic update check off: an
# editor of the real module never asks the maker's site from a test. Proxy settings are dropped
# so that requests to 127.0.0.1 stay on this machine.
home=$(mktemp -d)
mkdir -p "$home/.config/TarnwellForge/Velmora"
printf '{\r\n  "checkForUpdates": false,\r\n  "lastUpdateCheck": "",\r\n  "latestSeen": ""\r\n}' \
    > "$home/.config/TarnwellForge/Velmora/Settings.json"
export HOME="$home"
unset XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME http_proxy HTTP_PROXY https_proxy HTTPS_PROXY all_proxy ALL_PROXY

setsid "$@" &
pid=$!
wait "$pid"
status=$?
kill -TERM -- "-$pid" 2>/dev/null
rm -rf "$home"
exit "$status"
