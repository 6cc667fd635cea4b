#!/usr/bin/env bash
# Throwaway central MariaDB for tests and the development run.
# It runs as its own process, with its data under a folder of its own,
# listening on loopback only; no system-wide database service is touched.
#
#   central_db.sh start DIR [PORT]     start a server (writes DIR/central.env)
#   central_db.sh start-tls DIR [PORT] the same with TLS required: a private
#                                      authority, a certificate for 127.0.0.1
#                                      (and an expired one, for the tests' own
#                                      server), an unrelated authority, and a database
#                                      velmora_tls whose account needs TLS
#                                      (writes DIR/tls.env)
#   central_db.sh create DIR DB USER PASS [HOST]
#                                      a database with the central tables and
#                                      the shared program account, with every
#                                      least-privilege step of sql/ applied
#                                      (HOST: where it logs in from, '%')
#   central_db.sh maquina DIR DB USER PASS FINGERPRINT [HOST]
#                                      one machine's own account, bound to its
#                                      fingerprint (sql/maquina.sql)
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

# A private authority, the server's certificate signed by it, and an
# authority that signed nothing of this server.
make_certs() {
    local t=$1
    mkdir -p "$t"
    (
        cd "$t"
        openssl req -x509 -newkey rsa:2048 -nodes -keyout ca-key.pem -out ca.pem -days 3650 \
            -subj "/CN=Velmora teste CA" 2>/dev/null
        openssl req -newkey rsa:2048 -nodes -keyout servidor-key.pem -out servidor.csr \
            -subj "/CN=127.0.0.1" 2>/dev/null
        printf 'subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n' >servidor.ext
        openssl x509 -req -in servidor.csr -CA ca.pem -CAkey ca-key.pem -CAcreateserial \
            -out servidor.pem -days 3650 -extfile servidor.ext 2>/dev/null
        openssl req -x509 -newkey rsa:2048 -nodes -keyout ca-outra-key.pem -out ca-outra.pem -days 3650 \
            -subj "/CN=Outra CA" 2>/dev/null
        # The same name and authority, expired a day ago (its end before its start).
        openssl req -newkey rsa:2048 -nodes -keyout expirado-key.pem -out expirado.csr \
            -subj "/CN=127.0.0.1" 2>/dev/null
        openssl x509 -req -in expirado.csr -CA ca.pem -CAkey ca-key.pem -CAcreateserial \
            -out expirado.pem -days -1 -extfile servidor.ext 2>/dev/null
    )
}

# A file of sql/ with its @...@ marks replaced.
com_valores() {
    sed -e "s/@DB@/$2/g" -e "s/@USER@/$3/g" -e "s/@PASS@/$4/g" -e "s/@HOST@/$5/g" \
        -e "s/@FINGERPRINT@/${6:-}/g" "$1"
}

cmd=${1:-}; shift || true
tls_opts=()
if [ "$cmd" = start-tls ]; then
    cmd=start; tls=1
fi
case "$cmd" in
start)
    dir=${1:?DIR}; port=${2:-$(free_port)}
    mkdir -p "$dir"; dir=$(cd "$dir" && pwd)
    if [ -n "${tls:-}" ]; then
        command -v openssl >/dev/null || die "openssl not found (apt-get install openssl)"
        make_certs "$dir/tls"
        tls_opts=(--ssl-ca="$dir/tls/ca.pem" --ssl-cert="$dir/tls/servidor.pem"
            --ssl-key="$dir/tls/servidor-key.pem" --require-secure-transport=ON)
    fi
    [ -e "$dir/mysqld.pid" ] && die "a server already runs in $dir"
    command -v mariadbd >/dev/null || PATH=$PATH:/usr/sbin
    command -v mariadbd >/dev/null || die "mariadbd not found (apt-get install mariadb-server)"
    user_opt=()
    # As root, mariadbd runs only when told to: a throwaway server in a
    # folder that its own account might not even be able to reach.
    [ "$(id -u)" = 0 ] && user_opt=(--user=root)
    # Temporary tables of its own: servers of other runs beside it in /tmp
    # may pick the same file names.
    mkdir -p "$dir/tmp"
    user_opt+=(--tmpdir="$dir/tmp")
    mariadb-install-db --no-defaults "${user_opt[@]}" --datadir="$dir/data" \
        --auth-root-authentication-method=normal --skip-test-db >"$dir/install.log" 2>&1 \
        || { cat "$dir/install.log" >&2; die "mariadb-install-db failed"; }
    setsid mariadbd --no-defaults "${user_opt[@]}" --datadir="$dir/data" \
        --socket="$dir/mysqld.sock" --pid-file="$dir/mysqld.pid" \
        --bind-address=127.0.0.1 --port="$port" --skip-name-resolve \
        --innodb-buffer-pool-size=32M --innodb-log-file-size=16M "${tls_opts[@]}" \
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
    if [ -n "${tls:-}" ]; then
        "$0" create "$dir" velmora_tls velmora_tls tls-local
        admin "$dir" <<SQL
ALTER USER 'velmora_tls'@'%' REQUIRE SSL;
SQL
        fp=$(openssl x509 -in "$dir/tls/servidor.pem" -noout -fingerprint -sha1 | sed 's/.*=//')
        cat >"$dir/tls.env" <<ENV
VELMORA_TEST_TLS_PORT=$port
VELMORA_TEST_TLS_CA=$dir/tls/ca.pem
VELMORA_TEST_TLS_CA_OUTRA=$dir/tls/ca-outra.pem
VELMORA_TEST_TLS_FP=$fp
VELMORA_TEST_TLS_FP_OUTRA=$(openssl x509 -in "$dir/tls/ca-outra.pem" -noout -fingerprint -sha1 | sed 's/.*=//')
VELMORA_TEST_TLS_EXPIRADO=$dir/tls/expirado.pem
VELMORA_TEST_TLS_EXPIRADO_CHAVE=$dir/tls/expirado-key.pem
ENV
    fi
    echo "$port"
    ;;
create)
    dir=${1:?DIR}; db=${2:?DB}; user=${3:?USER}; pass=${4:?PASS}; host=${5:-%}
    # In the order docs/administradores.md gives an administrator.
    { echo "CREATE DATABASE IF NOT EXISTS \`$db\` CHARACTER SET utf8mb4 COLLATE utf8mb4_bin;"
      echo "USE \`$db\`;"
      cat "$root/sql/central.sql"
      for f in conta_programa menor_privilegio revogar_senha; do
          com_valores "$root/sql/$f.sql" "$db" "$user" "$pass" "$host"
      done
    } | admin "$dir"
    ;;
maquina)
    dir=${1:?DIR}; db=${2:?DB}; user=${3:?USER}; pass=${4:?PASS}; fp=${5:?FINGERPRINT}; host=${6:-%}
    { echo "USE \`$db\`;"
      com_valores "$root/sql/maquina.sql" "$db" "$user" "$pass" "$host" "$fp"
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
    sed -n '2,21p' "$0" >&2; exit 2 ;;
esac
