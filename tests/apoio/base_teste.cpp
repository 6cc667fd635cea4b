#include "base_teste.h"

#include "base/definicoes.h"
#include "central_teste.h"
#include "service/permissoes.h"
#include "service/servico.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QTextStream>

namespace {

// Filled on first use and then overwritten in place by recarregar(): a reference got from
// teste::definicoes() stays valid and shows the new values after a reload.
base::Definicoes& atuais()
{
    static base::Definicoes d = base::ler_definicoes();
    return d;
}

} // namespace

namespace teste {

const base::Definicoes& definicoes() { return atuais(); }

db_local::Loja loja() { return {atuais().pastas.velmora_db(), atuais().servidor_por_omissao}; }

db_online::Central central() { return db_online::Central(atuais().central); }

servico::Servico servico() { return servico::Servico(atuais().pastas); }

tuneis::Contexto contexto() { return tuneis::Contexto(atuais()); }

} // namespace teste

base::Definicoes BaseTeste::recarregar()
{
    const base::Definicoes d = base::ler_definicoes();
    atuais() = d;
    // Another server, or the same one set again: asked afresh.
    db_online::Central(d.central).esquecer_silencio();
    return d;
}

namespace {

#ifdef Q_OS_WIN
// What Windows reads back once the program has protected the folder.
std::optional<servico::permissoes::Seguranca> dacl_protegida(const QString&)
{
    return servico::permissoes::Seguranca{
        QStringLiteral("S-1-5-32-544"),
        {{true, 0x3, 0x1f01ff, QStringLiteral("S-1-5-18")}, {true, 0x3, 0x1f01ff, QStringLiteral("S-1-5-32-544")}}};
}
#endif

QString modelo(const QString& nome)
{
    // QTemporaryDir replaces the six X with random characters, so a test program named abc gets a
    // folder such as abc-k3XbQ9 and two runs do not share one.
    const QString inicio = nome.isEmpty() ? QCoreApplication::applicationName() : nome;
    return QDir(QDir::tempPath()).filePath(inicio + QStringLiteral("-XXXXXX"));
}

} // namespace

BaseTeste::BaseTeste(const QString& nome) : dir_(modelo(nome))
{
    if (!dir_.isValid())
        qFatal("cannot make a base folder");
    // qgetenv() gives an empty array both for an unset variable and for an empty one; the flag
    // lets the destructor tell them apart.
    havia_anterior_ = qEnvironmentVariableIsSet("VELMORA_DIR_BASE");
    anterior_ = qgetenv("VELMORA_DIR_BASE");
    // Local 8-bit: on Windows qputenv takes the ANSI code page, and UTF-8
    // bytes would come back garbled from qEnvironmentVariable().
    qputenv("VELMORA_DIR_BASE", dir_.path().toLocal8Bit());
    recarregar();
#ifdef Q_OS_WIN
    // Wine keeps no DACL and answers one of its own, which lets its user
    // change every file.
    static const bool protegida = servico::permissoes::substituir_leitor(dacl_protegida) || true;
    Q_UNUSED(protegida);
#endif
}

// dir_ removes the folder only after this body has run, when the settings no longer come from it.
BaseTeste::~BaseTeste()
{
    if (havia_anterior_)
        qputenv("VELMORA_DIR_BASE", anterior_);
    else
        qunsetenv("VELMORA_DIR_BASE");
    recarregar();
}

QString BaseTeste::dir() const { return QDir::toNativeSeparators(dir_.path()); }

QString BaseTeste::ficheiro(const QString& nome) const
{
    return QDir::toNativeSeparators(QDir(dir_.path()).filePath(nome));
}

void BaseTeste::escrever_ini(const QString& servidor_tuneis, const QString& token_por_omissao,
                             const std::optional<Central>& central)
{
    QFile f(ficheiro(QStringLiteral("velmora.ini")));
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write velmora.ini");
    QTextStream s(&f);
    // Values as written: the program reads everything after the "=".
    s << "[tuneis]\nservidor=" << servidor_tuneis << "\ntoken_por_omissao=" << token_por_omissao
      << "\n\n[local]\nservidor_por_omissao=192.0.2.1\n";
    if (central) {
        s << "\n[central]\nhost=" << central->host << "\nporta=" << central->porta
          << "\nutilizador=" << central->utilizador << "\npalavra_passe=" << central->palavra_passe
          << "\nbase_dados=" << central->base_dados << "\n";
    }
    // The stream holds text back in a buffer, so it is flushed and the file closed before the
    // reload reads it.
    s.flush();
    f.close();
    recarregar();
}

BaseTeste::Central BaseTeste::central_de(const CentralTeste& c)
{
    return {c.host(), c.porta(), c.utilizador(), c.palavra_passe(), c.base_dados()};
}

BaseTeste::Central BaseTeste::central_recusada()
{
    // A port that was just free: nothing listens there.
    QTcpServer s;
    // Without a port number listen() lets the system choose a free one. It has to be read before
    // close(), after which serverPort() gives 0.
    s.listen(QHostAddress::LocalHost);
    const int porta = s.serverPort();
    s.close();
    return {QStringLiteral("127.0.0.1"), porta, QStringLiteral("u"), QStringLiteral("p"), QStringLiteral("d")};
}

BaseTeste::Central BaseTeste::central_muda(int porta)
{
    return {QStringLiteral("127.0.0.1"), porta, QStringLiteral("u"), QStringLiteral("p"), QStringLiteral("d")};
}

// A file that cannot be opened and an empty one give the same result.
QByteArray BaseTeste::ler(const QString& nome) const
{
    QFile f(ficheiro(nome));
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.readAll();
}

void BaseTeste::escrever(const QString& nome, const QByteArray& bytes) const
{
    QFile f(ficheiro(nome));
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write test file");
    f.write(bytes);
}
