#!/usr/bin/env bash
# A throwaway three-node MariaDB Galera cluster on loopback, for tests and
# the benchmark: each node its own process and folder (DIR/n1, n2, n3),
# state transfer by rsync, fixed ports below the ephemeral range (other
# programs' connections take those), every process stopped by its pid.
#
#   central_galera.sh start DIR [BASE]  start the cluster; node N listens for
#                                       SQL on BASE+10*(N-1)+6 (BASE 14300:
#                                       14306, 14316, 14326); writes
#                                       DIR/central.env as central_db.sh does,
#                                       with every node's port
#   central_galera.sh create DIR DB USER PASS
#                                       the central database and its account,
#                                       from the same sql/ files as
#                                       central_db.sh create
#   central_galera.sh sql DIR [DB]      SQL from standard input, on node 1
#   central_galera.sh kill DIR NODE     kill -9 a node
#   central_galera.sh restart DIR NODE  a killed node back, by IST when the
#                                       others still hold what it missed
#   central_galera.sh freeze DIR NODE   SIGSTOP: it accepts TCP, answers nothing
#   central_galera.sh thaw DIR [NODE]   SIGCONT (every node without NODE)
#   central_galera.sh wait DIR          until every running node is synced
#   central_galera.sh stop DIR          stop every node and remove DIR
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/.." && pwd)
NODES=3

die() { echo "central_galera: $*" >&2; exit 1; }

command -v mariadbd >/dev/null || PATH=$PATH:/usr/sbin
provider=${VELMORA_GALERA_PROVIDER:-/usr/lib/galera/libgalera_smm.so}

sql_port() { echo $(($1 + 10 * ($2 - 1) + 6)); }
gcomm_port() { echo $(($1 + 10 * ($2 - 1) + 7)); }
ist_port() { echo $(($1 + 10 * ($2 - 1) + 8)); }
sst_port() { echo $(($1 + 10 * ($2 - 1) + 9)); }

node_admin() {
    local dir=$1 n=$2; shift 2
    mariadb --no-defaults --protocol=socket --socket="$dir/n$n/mysqld.sock" -uroot "$@"
}

pid_of() { cat "$1/n$2/mysqld.pid" 2>/dev/null || true; }

alive() {
    local pid
    pid=$(pid_of "$1" "$2")
    [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null
}

# Galera's group timeouts below the client's 5 s read time-out: a node gone
# silent is dropped from the group before an operation on a surviving node
# gives up on its answer. A causal read waits no longer than that either.
provider_options() {
    local base=$1 n=$2
    echo "base_port=$(gcomm_port "$base" "$n");gmcast.listen_addr=tcp://127.0.0.1:$(gcomm_port "$base" "$n")"\
";ist.recv_addr=127.0.0.1:$(ist_port "$base" "$n");gcache.size=64M"\
";evs.inactive_check_period=PT0.5S;evs.keepalive_period=PT0.5S;evs.suspect_timeout=PT1.5S"\
";evs.inactive_timeout=PT3S;evs.install_timeout=PT3S;repl.causal_read_timeout=PT3S"\
";pc.wait_prim_timeout=PT10S"
}

# Every option of node n, in the array opts.
node_opts() {
    local dir=$1 base=$2 n=$3 d="$1/n$3" addr=""
    for i in $(seq 1 $NODES); do
        addr+="${addr:+,}127.0.0.1:$(gcomm_port "$base" "$i")"
    done
    opts=(--no-defaults)
    # As root, mariadbd runs only when told to.
    [ "$(id -u)" = 0 ] && opts+=(--user=root)
    opts+=(--datadir="$d/data" --tmpdir="$d/tmp"
        --socket="$d/mysqld.sock" --pid-file="$d/mysqld.pid"
        --bind-address=127.0.0.1 --port="$(sql_port "$base" "$n")" --skip-name-resolve
        --innodb-buffer-pool-size=32M --innodb-log-file-size=16M
        --binlog-format=ROW --innodb-autoinc-lock-mode=2 --default-storage-engine=InnoDB
        --wsrep-on=ON --wsrep-provider="$provider" --wsrep-cluster-name=velmora_teste
        --wsrep-cluster-address="gcomm://$addr" --wsrep-node-name="n$n"
        --wsrep-node-address="127.0.0.1:$(gcomm_port "$base" "$n")"
        --wsrep-node-incoming-address="127.0.0.1:$(sql_port "$base" "$n")"
        --wsrep-sst-method=rsync --wsrep-sst-receive-address="127.0.0.1:$(sst_port "$base" "$n")"
        --wsrep-provider-options="$(provider_options "$base" "$n")")
}

# mariadbd for node n in the background; extra options follow.
run_node() {
    local dir=$1 base=$2 n=$3; shift 3
    node_opts "$dir" "$base" "$n"
    setsid mariadbd "${opts[@]}" --log-error="$dir/n$n/error.log" "$@" </dev/null >/dev/null 2>&1 &
}

# Until node n answers and is synced with the group, or its time is out.
wait_synced() {
    local dir=$1 n=$2 tries=${3:-600} state
    for _ in $(seq 1 "$tries"); do
        state=$(node_admin "$dir" "$n" -N -e "SELECT VARIABLE_VALUE FROM information_schema.GLOBAL_STATUS
            WHERE VARIABLE_NAME='WSREP_LOCAL_STATE_COMMENT'" 2>/dev/null || true)
        [ "$state" = Synced ] && return 0
        # Gone, once it had written its pid.
        [ -e "$dir/n$n/mysqld.pid" ] && ! alive "$dir" "$n" && break
        sleep 0.1
    done
    tail -30 "$dir/n$n/error.log" >&2
    die "node $n did not sync"
}

# An empty folder for a joiner: as root, rsync's receiver runs as nobody.
joiner_folder() {
    local d=$1
    mkdir -p "$d/data" "$d/tmp"
    [ "$(id -u)" = 0 ] && chown -R nobody "$d/data" "$d/tmp"
    return 0
}

base_of() { sed -n 's/^VELMORA_GALERA_BASE=//p' "$1/central.env"; }

cmd=${1:-}; shift || true
case "$cmd" in
start)
    dir=${1:?DIR}; base=${2:-14300}
    command -v mariadbd >/dev/null || die "mariadbd not found (apt-get install mariadb-server)"
    [ -e "$provider" ] || die "no Galera provider at $provider (apt-get install galera-4)"
    command -v rsync >/dev/null || die "rsync not found (apt-get install rsync)"
    mkdir -p "$dir"; dir=$(cd "$dir" && pwd)
    [ -e "$dir/n1/mysqld.pid" ] && die "a cluster already runs in $dir"
    for n in $(seq 1 $NODES); do
        for p in "$(sql_port "$base" "$n")" "$(gcomm_port "$base" "$n")" "$(ist_port "$base" "$n")" "$(sst_port "$base" "$n")"; do
            ! (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null || die "port $p is taken (another BASE?)"
        done
    done
    # Node 1 starts the group with the system tables; the others copy it.
    mkdir -p "$dir/n1/tmp"
    user_opt=()
    [ "$(id -u)" = 0 ] && user_opt=(--user=root)
    mariadb-install-db --no-defaults "${user_opt[@]}" --datadir="$dir/n1/data" \
        --auth-root-authentication-method=normal --skip-test-db >"$dir/n1/install.log" 2>&1 \
        || { cat "$dir/n1/install.log" >&2; die "mariadb-install-db failed"; }
    run_node "$dir" "$base" 1 --wsrep-new-cluster
    wait_synced "$dir" 1
    node_admin "$dir" 1 <<SQL
CREATE USER IF NOT EXISTS 'velmora_admin'@'127.0.0.1' IDENTIFIED BY 'admin-local';
GRANT ALL PRIVILEGES ON *.* TO 'velmora_admin'@'127.0.0.1' WITH GRANT OPTION;
SQL
    # One joiner at a time: a donor serves one transfer.
    for n in $(seq 2 $NODES); do
        joiner_folder "$dir/n$n"
        run_node "$dir" "$base" "$n"
        wait_synced "$dir" "$n"
    done
    # central_db.sh create and sql on node 1.
    ln -sf "$dir/n1/mysqld.sock" "$dir/mysqld.sock"
    ports=""
    for n in $(seq 1 $NODES); do ports+="${ports:+ }$(sql_port "$base" "$n")"; done
    cat >"$dir/central.env" <<ENV
VELMORA_TEST_DB_HOST=127.0.0.1
VELMORA_TEST_DB_PORT=$(sql_port "$base" 1)
VELMORA_TEST_DB_ADMIN_USER=velmora_admin
VELMORA_TEST_DB_ADMIN_PASS=admin-local
VELMORA_TEST_DB_SQL=$root/sql
VELMORA_TEST_DB_PORTAS="$ports"
VELMORA_TEST_GALERA=$dir
VELMORA_GALERA_BASE=$base
ENV
    echo "$ports"
    ;;
create | sql)
    dir=${1:?DIR}
    exec "$here/central_db.sh" "$cmd" "$@"
    ;;
kill)
    dir=${1:?DIR}; n=${2:?NODE}
    pid=$(pid_of "$dir" "$n")
    [ -n "$pid" ] || die "node $n has no pid"
    kill -9 "$pid" 2>/dev/null || true
    for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
    rm -f "$dir/n$n/mysqld.pid"
    ;;
restart)
    dir=${1:?DIR}; n=${2:?NODE}; base=$(base_of "$dir")
    alive "$dir" "$n" && die "node $n still runs"
    d="$dir/n$n"
    # Where its data stopped, so that the group sends only what it missed.
    node_opts "$dir" "$base" "$n"
    mariadbd "${opts[@]}" --wsrep-recover --log-error="$d/recover.log" </dev/null >/dev/null 2>&1 || true
    pos=$(sed -n 's/.*WSREP: Recovered position: *//p' "$d/recover.log" 2>/dev/null | tail -1 || true)
    rm -f "$d/recover.log"
    [ "$(id -u)" = 0 ] && chown -R nobody "$d/data" "$d/tmp"
    start_pos=()
    [ -n "$pos" ] && start_pos=(--wsrep-start-position="$pos")
    run_node "$dir" "$base" "$n" "${start_pos[@]}"
    wait_synced "$dir" "$n"
    ;;
freeze)
    dir=${1:?DIR}; n=${2:?NODE}
    pid=$(pid_of "$dir" "$n")
    [ -n "$pid" ] || die "node $n has no pid"
    kill -STOP "$pid"
    touch "$dir/n$n/frozen"
    ;;
thaw)
    dir=${1:?DIR}; which=${2:-}
    for n in $(seq 1 $NODES); do
        [ -z "$which" ] || [ "$which" = "$n" ] || continue
        pid=$(pid_of "$dir" "$n")
        [ -n "$pid" ] && kill -CONT "$pid" 2>/dev/null || true
        rm -f "$dir/n$n/frozen"
    done
    ;;
wait)
    dir=${1:?DIR}
    for n in $(seq 1 $NODES); do
        alive "$dir" "$n" && wait_synced "$dir" "$n"
    done
    ;;
stop)
    dir=${1:?DIR}
    pids=()
    for n in $(seq 1 $NODES); do
        pid=$(pid_of "$dir" "$n")
        [ -n "$pid" ] || continue
        kill -CONT "$pid" 2>/dev/null || true
        kill "$pid" 2>/dev/null || true
        pids+=("$pid")
    done
    for pid in "${pids[@]}"; do
        for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
        kill -9 "$pid" 2>/dev/null || true
    done
    rm -rf "$dir"
    ;;
*)
    sed -n '2,25p' "$0" >&2; exit 2 ;;
esac
