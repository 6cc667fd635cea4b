#!/usr/bin/env bash
# The development run's frpc: while the stand-in service runs, writes to
# logs/frpc_out.log what a real frpc 0.55+ writes there (colour codes
# included): the start, the login, every tunnel of VelmoraCT.toml started,
# except the second, which the server refuses, and the last, whose device
# does not answer. Ends with frpc's "stopped" line once the service stops.
# Usage: frpc_dev.sh VelmoraCT.toml frpc_out.log state-file
set -euo pipefail
toml=$1
log=$2
estado=$3
run=4b1c9e0f2a7d6e38

linha() { # level message
    local cor
    case $1 in W) cor='1;33' ;; E) cor='1;31' ;; *) cor='1;34' ;; esac
    printf '\033[0m\033[%sm%s [%s] [client/service.go:331] %s\n' "$cor" "$(date '+%Y-%m-%d %H:%M:%S.%3N')" "$1" "$2" >>"$log"
}

# A TOML basic string's body as the text it stands for (the program writes
# \" \\ \t \uXXXX and the like).
texto() {
    local v=${1//\\\"/\"}
    printf '%b' "$v"
}

nomes=() ips=() portas=()
if [ -f "$toml" ]; then
    while IFS= read -r l || [ -n "$l" ]; do
        # The program writes the file with CRLF line ends.
        l=${l%$'\r'}
        case $l in
        'name = "'*) nomes+=("$(texto "$(sed 's/^name = "\(.*\)"$/\1/' <<<"$l")")") ;;
        'localIP = "'*) ips+=("$(sed 's/^localIP = "\(.*\)"$/\1/' <<<"$l")") ;;
        'localPort = '*) portas+=("${l#localPort = }") ;;
        esac
    done <"$toml"
fi

mkdir -p "$(dirname "$log")"
linha I "start frpc service for config file [$toml]"
sleep 0.3
linha I "try to connect to server..."
sleep 0.5
linha I "[$run] login to server success, get run id [$run]"
linha I "[$run] proxy added: [${nomes[*]:-}]"
n=${#nomes[@]}
for i in "${!nomes[@]}"; do
    sleep 0.1
    if [ "$n" -gt 2 ] && [ "$i" -eq 1 ]; then
        linha W "[$run] [${nomes[$i]}] start error: port already used"
    else
        linha I "[$run] [${nomes[$i]}] start proxy success"
    fi
done

# Until the service stops: the refusal again every 30 s, as frpc retries,
# and the silent device whenever someone tries to reach it.
segundos=0
# The development run gone (its watcher ended): stop as well.
while [ "$(cat "$estado" 2>/dev/null)" = RUNNING ] && kill -0 "$PPID" 2>/dev/null; do
    sleep 1
    segundos=$((segundos + 1))
    if [ "$n" -gt 2 ] && [ $((segundos % 30)) -eq 0 ]; then
        linha W "[$run] [${nomes[1]}] start error: port already used"
    fi
    if [ "$n" -gt 0 ] && [ $((segundos % 20)) -eq 5 ]; then
        u=$((n - 1))
        alvo="${ips[$u]:-127.0.0.1}:${portas[$u]:-80}"
        linha E "[$run] [${nomes[$u]}] connect to local service [$alvo] error: dial tcp $alvo: i/o timeout"
    fi
done
linha I "frpc service for config file [$toml] stopped"
