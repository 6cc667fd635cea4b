#include "base/autoridades.h"

#include <QByteArray>
#include <optional>

namespace base {

namespace {

constexpr const char* VARIAVEIS[] = {"SSL_CERT_FILE", "SSL_CERT_DIR"};

// Set once before any thread starts, read afterwards only.
bool mudadas = false;
std::optional<QByteArray> originais[2];

} // namespace

void sem_autoridades_do_sistema()
{
#ifndef Q_OS_WIN
    if (mudadas)
        return;
    for (int i = 0; i < 2; ++i) {
        if (qEnvironmentVariableIsSet(VARIAVEIS[i]))
            originais[i] = qgetenv(VARIAVEIS[i]);
        // Empty, and no one can add a certificate to it (nor a file under it).
        qputenv(VARIAVEIS[i], QByteArrayLiteral("/dev/null"));
    }
    mudadas = true;
#endif
}

QProcessEnvironment ambiente_dos_programas()
{
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    if (!mudadas)
        return e;
    for (int i = 0; i < 2; ++i) {
        const QString nome = QString::fromLatin1(VARIAVEIS[i]);
        if (originais[i])
            e.insert(nome, QString::fromLocal8Bit(*originais[i]));
        else
            e.remove(nome);
    }
    return e;
}

} // namespace base
