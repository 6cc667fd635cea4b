#pragma once

#include <QProcessEnvironment>

namespace base {

// MariaDB Connector/C with OpenSSL reads the system's whole authority store
// on every TLS link that has no [central] ca, although with a fingerprint
// alone it checks no chain: about 20 ms of processor time a link. The
// program trusts no system authority, so OpenSSL's default store is pointed
// at nothing (SSL_CERT_FILE, SSL_CERT_DIR) for this process. Called once,
// before any thread starts; nothing on Windows, where Schannel loads none.
void sem_autoridades_do_sistema();

// The environment for the programs this one runs: the store as it was.
QProcessEnvironment ambiente_dos_programas();

} // namespace base
