# shellcheck shell=bash
# Sourced by start and stop: which processes the peers are and how to tell that one is running.

# In start order; stop goes backwards. Each name is also the program's process name.
peer_names=(nginx ceph-mon ceph-osd radosgw)

# Succeeds while the pid recorded in STATE/pids/NAME.pid is a live process of that program, so a
# pid that the system has since handed to another program is never taken for (or stopped as) a peer.
peer_running() {
  local state=$1 name=$2 pid stat
  pid=$(cat "$state/pids/$name.pid" 2>/dev/null) || return 1
  [[ $pid =~ ^[0-9]+$ ]] || return 1
  stat=$(cat "/proc/$pid/stat" 2>/dev/null) || return 1
  [[ $stat == "$pid ($name) "[!Z]* ]]
}

peers_all_running() {
  local name
  for name in "${peer_names[@]}"; do peer_running "$1" "$name" || return 1; done
}
