#!/usr/bin/env bash
# Throwaway central MariaDB for tests and the development run.
# It runs as its own process, with its data under a folder of its own,
# listening on loopback only; no system-wide database service is touched.
#
#   central_db.sh start DIR [PORT]     start a server (writes DIR/central.env)
#   central_db.sh create DIR DB USER PASS
#                                      a database with the central tables and
#                                      a program account limited to them
#   central_db.sh sql DIR [DB]         run SQL from standard input as administrator
#   central_db.sh stop DIR             stop the server and remove DIR
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/.." && pwd)

die() { echo "central_db: $*" >&2; exit 1; }

free_port() {
    python3 - <<'PY'
import socket
s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()
PY
}

admin() {
    local dir=$1; shift
    mariadb --no-defaults --protocol=socket --socket="$dir/mysqld.sock" -uroot "$@"
}

cmd=${1:-}; shift || true
case "$cmd" in
start)
    dir=${1:?DIR}; port=${2:-$(free_port)}
    mkdir -p "$dir"; dir=$(cd "$dir" && pwd)
    [ -e "$dir/mysqld.pid" ] && die "a server already runs in $dir"
    command -v mariadbd >/dev/null || PATH=$PATH:/usr/sbin
    command -v mariadbd >/dev/null || die "mariadbd not found (apt-get install mariadb-server)"
    user_opt=()
    # As root, mariadbd runs only when told to: a throwaway server in a
    # folder that its own account might not even be able to reach.
    [ "$(id -u)" = 0 ] && user_opt=(--user=root)
    mariadb-install-db --no-defaults "${user_opt[@]}" --datadir="$dir/data" \
        --auth-root-authentication-method=normal --skip-test-db >"$dir/install.log" 2>&1 \
        || { cat "$dir/install.log" >&2; die "mariadb-install-db failed"; }
    setsid mariadbd --no-defaults "${user_opt[@]}" --datadir="$dir/data" \
        --socket="$dir/mysqld.sock" --pid-file="$dir/mysqld.pid" \
        --bind-address=127.0.0.1 --port="$port" --skip-name-resolve \
        --innodb-buffer-pool-size=32M --innodb-log-file-size=16M \
        --log-error="$dir/error.log" </dev/null >/dev/null 2>&1 &
    for _ in $(seq 1 300); do
        admin "$dir" -e 'SELECT 1' >/dev/null 2>&1 && break
        sleep 0.1
    done
    admin "$dir" -e 'SELECT 1' >/dev/null 2>&1 || { cat "$dir/error.log" >&2; die "server did not start"; }
    admin "$dir" <<SQL
CREATE USER IF NOT EXISTS 'velmora_admin'@'127.0.0.1' IDENTIFIED BY 'admin-local';
GRANT ALL PRIVILEGES ON *.* TO 'velmora_admin'@'127.0.0.1' WITH GRANT OPTION;
SQL
    cat >"$dir/central.env" <<ENV
VELMORA_TEST_DB_HOST=127.0.0.1
VELMORA_TEST_DB_PORT=$port
VELMORA_TEST_DB_ADMIN_USER=velmora_admin
VELMORA_TEST_DB_ADMIN_PASS=admin-local
VELMORA_TEST_DB_SQL=$root/sql
ENV
    echo "$port"
    ;;
create)
    dir=${1:?DIR}; db=${2:?DB}; user=${3:?USER}; pass=${4:?PASS}
    { echo "CREATE DATABASE IF NOT EXISTS \`$db\` CHARACTER SET utf8mb4 COLLATE utf8mb4_bin;"
      echo "USE \`$db\`;"
      cat "$root/sql/central.sql"
      sed -e "s/@DB@/$db/g" -e "s/@USER@/$user/g" -e "s/@PASS@/$pass/g" "$root/sql/conta_programa.sql"
    } | admin "$dir"
    ;;
sql)
    dir=${1:?DIR}; db=${2:-}
    admin "$dir" ${db:+"$db"}
    ;;
stop)
    dir=${1:?DIR}
    if [ -f "$dir/mysqld.pid" ]; then
        pid=$(cat "$dir/mysqld.pid")
        kill "$pid" 2>/dev/null || true
        for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
        kill -9 "$pid" 2>/dev/null || true
    fi
    rm -rf "$dir"
    ;;
*)
    sed -n '2,13p' "$0" >&2; exit 2 ;;
esac
