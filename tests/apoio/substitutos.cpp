#include "substitutos.h"

#include "base/definicoes.h"
#include "base_teste.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#ifdef Q_OS_WIN
#include "base/win32.h"
#endif

namespace {

#ifdef Q_OS_WIN
// Built by tests/substitutos/CMakeLists.txt: sc.exe, net.exe, nssm.exe, VelmoraCT.exe.
QString origem(const QString& nome)
{
    const QString exe = QStringLiteral(".exe");
    // Callers pass both forms: "sc" becomes "sc.exe", while "nssm.exe" is left as it is.
    return QStringLiteral(VELMORA_SUBSTITUTOS_DIR "/") + nome + (nome.endsWith(exe) ? QString() : exe);
}
#else
QString origem(const QString& nome) { return QStringLiteral(VELMORA_TESTS_DIR "/substitutos/") + nome; }
#endif

void copiar(const QString& nome, const QString& destino)
{
    // QFile::copy refuses to overwrite, so an earlier copy has to go first.
    QFile::remove(destino);
    if (!QFile::copy(origem(nome), destino))
        qFatal("cannot copy stand-in %s", qPrintable(nome));
    QFile::setPermissions(destino, QFile::permissions(destino) | QFileDevice::ExeOwner | QFileDevice::ReadOwner);
}

#ifdef Q_OS_WIN
QByteArray conteudo(const QString& caminho)
{
    QFile f(caminho);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// sc.exe and net.exe where Windows keeps them. scripts/windows/test.sh puts
// them there before the tests run in parallel; this is for a lone run, and
// tests that meet here each put a copy aside and move it in.
void no_sistema(const QString& nome)
{
    wchar_t dir[MAX_PATH];
    const UINT n = GetSystemDirectoryW(dir, MAX_PATH);
    // Zero means failure; a value of MAX_PATH or more is the size the buffer would have needed,
    // and dir then holds no usable path.
    if (n == 0 || n >= MAX_PATH)
        qFatal("no system folder");
    const QString destino = QString::fromWCharArray(dir, int(n)) + QLatin1Char('\\') + nome + QStringLiteral(".exe");
    const QByteArray novo = conteudo(origem(nome));
    if (conteudo(destino) == novo)
        return;
    // The process id keeps parallel tests from writing to the same side file; the move then puts a
    // complete program in place, never a half-written one.
    const QString aparte = destino + QStringLiteral(".%1").arg(GetCurrentProcessId());
    QFile::remove(aparte);
    if (!QFile::copy(origem(nome), aparte))
        qFatal("cannot copy stand-in %s", qPrintable(nome));
    const std::wstring de = aparte.toStdWString();
    const std::wstring para = destino.toStdWString();
    // The move can fail while another process has the destination open. It is tried up to 100
    // times, 20 ms apart, about two seconds in all, and stops early once another test has put the
    // same bytes there.
    for (int i = 0; i < 100 && conteudo(destino) != novo; ++i) {
        if (MoveFileExW(de.c_str(), para.c_str(), MOVEFILE_REPLACE_EXISTING))
            return;
        Sleep(20);
    }
    QFile::remove(aparte);
    if (conteudo(destino) != novo)
        qFatal("cannot put stand-in %s into the system folder", qPrintable(nome));
}
#endif

// Replaces the whole content. The file is closed on return, so a command started afterwards reads
// all of it.
void escrever(const QString& caminho, const QByteArray& bytes)
{
    QFile f(caminho);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write %s", qPrintable(caminho));
    f.write(bytes);
}

// Names a setting's file: "demora_", "sc", "query" give demora_sc_query; with sub empty,
// demora_sc, which stands for the whole program.
QString chave(const QString& prefixo, const QString& programa, const QString& sub)
{
    return sub.isEmpty() ? prefixo + programa : prefixo + programa + QLatin1Char('_') + sub;
}

} // namespace

// Keeps a reference to base, which must outlive this object.
Substitutos::Substitutos(const BaseTeste& base) : base_(base)
{
    const QDir d(dir_.path());
    d.mkpath(QStringLiteral("bin"));
    d.mkpath(QStringLiteral("estado"));
#ifdef Q_OS_WIN
    no_sistema(QStringLiteral("sc"));
    no_sistema(QStringLiteral("net"));
#else
    copiar(QStringLiteral("sc"), d.filePath(QStringLiteral("bin/sc")));
    copiar(QStringLiteral("net"), d.filePath(QStringLiteral("bin/net")));
#endif

    path_anterior_ = qgetenv("PATH");
    qputenv("PATH", QDir::toNativeSeparators(d.filePath(QStringLiteral("bin"))).toLocal8Bit() +
                        QDir::listSeparator().toLatin1() + path_anterior_);
    // qgetenv gives an empty array for an unset variable as well as for an empty one; the flag
    // lets the destructor tell them apart.
    havia_estado_ = qEnvironmentVariableIsSet("VELMORA_SUBSTITUTOS_ESTADO");
    estado_anterior_ = qgetenv("VELMORA_SUBSTITUTOS_ESTADO");
    qputenv("VELMORA_SUBSTITUTOS_ESTADO", pasta_estado().toLocal8Bit());
}

// Runs before dir_ is destroyed, so the environment stops naming the folder before it is deleted.
Substitutos::~Substitutos()
{
    qputenv("PATH", path_anterior_);
    if (havia_estado_)
        qputenv("VELMORA_SUBSTITUTOS_ESTADO", estado_anterior_);
    else
        qunsetenv("VELMORA_SUBSTITUTOS_ESTADO");
}

void Substitutos::instalar_nssm() const
{
    copiar(QStringLiteral("nssm.exe"), base_.ficheiro(QStringLiteral("nssm.exe")));
}

void Substitutos::instalar_frpc() const
{
    copiar(QStringLiteral("VelmoraCT.exe"), base_.ficheiro(QStringLiteral("VelmoraCT.exe")));
}

QString Substitutos::pasta_estado() const { return QDir(dir_.path()).filePath(QStringLiteral("estado")); }

QString Substitutos::ficheiro(const QString& nome) const { return QDir(pasta_estado()).filePath(nome); }

void Substitutos::definir_estado(const QString& estado) const
{
    if (estado.isEmpty())
        QFile::remove(ficheiro(QStringLiteral("estado")));
    else
        escrever(ficheiro(QStringLiteral("estado")), estado.toUtf8() + '\n');
}

// Trimming drops the newline definir_estado adds: "RUNNING\n" comes back as "RUNNING".
QString Substitutos::estado() const
{
    QFile f(ficheiro(QStringLiteral("estado")));
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(f.readAll()).trimmed();
}

// Unlike estado(), returns the text untrimmed, so spaces and line ends in a value can be compared.
QString Substitutos::parametro(const QString& nome) const
{
    QFile f(ficheiro(QStringLiteral("param_") + nome));
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(f.readAll());
}

// The file is empty: its presence alone is the setting.
void Substitutos::definir_estrangeiro(bool sim) const
{
    if (sim)
        escrever(ficheiro(QStringLiteral("estrangeiro")), QByteArray());
    else
        QFile::remove(ficheiro(QStringLiteral("estrangeiro")));
}

void Substitutos::definir_demora(const QString& programa, const QString& sub, double segundos) const
{
    const QString f = ficheiro(chave(QStringLiteral("demora_"), programa, sub));
    if (segundos <= 0)
        QFile::remove(f);
    else
        escrever(f, QByteArray::number(segundos) + '\n');
}

void Substitutos::reter(const QString& programa, const QString& sub, bool sim) const
{
    const QString f = ficheiro(chave(QStringLiteral("espera_"), programa, sub));
    if (sim)
        escrever(f, QByteArray());
    else
        QFile::remove(f);
}

// An empty texto still writes the file, and no method here removes it: the setting lasts until
// overwritten.
void Substitutos::definir_saida(const QString& programa, const QString& sub, const QByteArray& texto) const
{
    escrever(ficheiro(chave(QStringLiteral("saida_"), programa, sub)), texto);
}

void Substitutos::definir_verificacao(const QByteArray& saida, int codigo) const
{
    escrever(ficheiro(QStringLiteral("saida_frpc_verify")), saida);
    escrever(ficheiro(QStringLiteral("codigo_frpc_verify")), QByteArray::number(codigo) + '\n');
}

// The caller owns the process, and destroying the QProcess kills it if still running. The lines
// and the interval are written before the start, so the program finds them from its first moment.
std::unique_ptr<QProcess> Substitutos::correr_frpc(const QStringList& linhas, double intervalo,
                                                   const QString& destino) const
{
    escrever(ficheiro(QStringLiteral("registo_frpc")), linhas.join(QLatin1Char('\n')).toUtf8() + '\n');
    if (intervalo > 0)
        escrever(ficheiro(QStringLiteral("intervalo_frpc")), QByteArray::number(intervalo) + '\n');
    else
        QFile::remove(ficheiro(QStringLiteral("intervalo_frpc")));
    // Redirecting output creates the file but not its folder.
    QDir().mkpath(QFileInfo(destino).absolutePath());
    auto p = std::make_unique<QProcess>();
    p->setStandardOutputFile(destino, QIODevice::Append);
    p->start(base_.ficheiro(QStringLiteral("VelmoraCT.exe")),
             {QStringLiteral("-c"), teste::definicoes().pastas.frpc_toml()});
    if (!p->waitForStarted(5000))
        qFatal("cannot start the frpc stand-in");
    return p;
}

// One call per line, fields split by tabs and percent-decoded only after the split, so an encoded
// tab (%09) stays inside its argument. "sc\tquery\tA%20B" gives sc, query, "A B". An empty
// argument between two tabs is kept.
QList<QStringList> Substitutos::comandos() const
{
    QList<QStringList> r;
    QFile f(ficheiro(QStringLiteral("comandos.log")));
    if (!f.open(QIODevice::ReadOnly))
        return r;
    for (const QByteArray& linha : f.readAll().split('\n')) {
        if (linha.isEmpty())
            continue;
        QStringList args;
        for (const QByteArray& campo : linha.split('\t'))
            args << QString::fromUtf8(QByteArray::fromPercentEncoding(campo));
        r << args;
    }
    return r;
}

// Both records go together, so comandos() and linhas() start again from the same point.
void Substitutos::limpar_comandos() const
{
    QFile::remove(ficheiro(QStringLiteral("comandos.log")));
    QFile::remove(ficheiro(QStringLiteral("linhas.log")));
}

QList<Substitutos::Linha> Substitutos::linhas() const
{
    QList<Linha> r;
    QFile f(ficheiro(QStringLiteral("linhas.log")));
    if (!f.open(QIODevice::ReadOnly))
        return r;
    for (const QByteArray& linha : f.readAll().split('\n')) {
        const QList<QByteArray> campos = linha.split('\t');
        // Also drops the empty piece after the last newline, which splits into a single field.
        if (campos.size() != 3)
            continue;
        r << Linha{campos[0].toLongLong(), QString::fromUtf8(QByteArray::fromPercentEncoding(campos[1])),
                   QString::fromUtf8(QByteArray::fromPercentEncoding(campos[2]))};
    }
    return r;
}
