#include "base/definicoes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QStandardPaths>
#include <QStringDecoder>

namespace base {

namespace {

QString dir_base_por_omissao()
{
#ifdef Q_OS_WIN
    return QStringLiteral("C:\\QuorbitERP\\Quorbit_velmora");
#else
    // Without an application object yet, so the folder is named here.
    const QString dados = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return QDir(dados).filePath(QStringLiteral("Quorbit/Velmora"));
#endif
}

// The keys the program reads, as "section/key".
const QStringList CHAVES = {
    QStringLiteral("tuneis/servidor"),
    QStringLiteral("tuneis/token_por_omissao"),
    QStringLiteral("local/servidor_por_omissao"),
    QStringLiteral("central/host"),
    QStringLiteral("central/porta"),
    QStringLiteral("central/utilizador"),
    QStringLiteral("central/palavra_passe"),
    QStringLiteral("central/base_dados"),
    QStringLiteral("central/ca"),
    QStringLiteral("central/impressao_digital"),
};

struct Ini
{
    QString falha; // empty when the file was read
    QHash<QString, QString> valores;
    QStringList desconhecidas;
    QStringList repetidas;
};

// UTF-16 without a BOM: Latin text has a zero in every other byte.
bool parece_utf16(const QByteArray& bytes)
{
    if (bytes.size() < 2 || bytes.size() % 2 != 0)
        return false;
    qsizetype pares = 0;
    qsizetype impares = 0;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\0')
            ++(i % 2 == 0 ? pares : impares);
    }
    const qsizetype metade = bytes.size() / 2;
    return 2 * pares >= metade || 2 * impares >= metade;
}

// "3 e 9", "3, 9 e 12".
QString enumerar(const QList<int>& numeros)
{
    QStringList t;
    for (int n : numeros)
        t << QString::number(n);
    const QString ultimo = t.takeLast();
    return t.join(QStringLiteral(", ")) + QStringLiteral(" e ") + ultimo;
}

// The file as written: a password may hold "\", "@", quotes, ";" or "#",
// and QSettings would change or cut any of them without a word.
Ini ler_ini(const QString& caminho)
{
    Ini r;
    const QFileInfo info(caminho);
    if (!info.exists()) {
        r.falha = QStringLiteral("O ficheiro não existe.");
        return r;
    }
    if (info.isDir()) {
        r.falha = QStringLiteral("É uma pasta, não um ficheiro.");
        return r;
    }
    QFile f(caminho);
    if (!f.open(QIODevice::ReadOnly)) {
        r.falha = QStringLiteral("Não foi possível ler o ficheiro (%1).").arg(f.errorString());
        return r;
    }
    QByteArray bytes = f.readAll();
    if (f.error() != QFileDevice::NoError) {
        r.falha = QStringLiteral("Não foi possível ler o ficheiro (%1).").arg(f.errorString());
        return r;
    }
    if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF") || parece_utf16(bytes)) {
        r.falha = QStringLiteral("Está gravado em UTF-16 (\"Unicode\"); grave-o em UTF-8.");
        return r;
    }
    if (const qsizetype nulo = bytes.indexOf('\0'); nulo >= 0) {
        r.falha = QStringLiteral("Tem um carácter nulo (byte 0) na linha %1; apague-o e grave o ficheiro de novo.")
                      .arg(bytes.left(nulo).count('\n') + 1);
        return r;
    }
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString texto = utf8(bytes);
    if (utf8.hasError()) {
        r.falha = QStringLiteral("Não está gravado em UTF-8; grave-o em UTF-8.");
        return r;
    }

    QString seccao;
    int numero = 0;
    QStringList ordem;
    QHash<QString, QList<int>> linhas;
    for (QString linha : texto.split(QLatin1Char('\n'))) {
        ++numero;
        linha = linha.trimmed();
        if (linha.isEmpty() || linha.startsWith(QLatin1Char(';')) || linha.startsWith(QLatin1Char('#')))
            continue;
        // A header may be followed by a comment: "[central] ; note".
        if (linha.startsWith(QLatin1Char('['))) {
            const qsizetype fecho = linha.indexOf(QLatin1Char(']'));
            const QString resto = fecho < 0 ? QString() : linha.mid(fecho + 1).trimmed();
            if (fecho > 0 &&
                (resto.isEmpty() || resto.startsWith(QLatin1Char(';')) || resto.startsWith(QLatin1Char('#')))) {
                seccao = linha.mid(1, fecho - 1).trimmed();
                continue;
            }
        }
        const qsizetype igual = linha.indexOf(QLatin1Char('='));
        // Only the key is told: a misspelt password key must not show its value.
        const QString nome = igual < 0 ? QStringLiteral("linha %1 sem \"=\"").arg(numero) : linha.left(igual).trimmed();
        const QString chave = seccao.isEmpty() ? nome : seccao + QLatin1Char('/') + nome;
        if (igual < 0 || !CHAVES.contains(chave)) {
            const QString texto_chave = seccao.isEmpty() ? nome : QStringLiteral("[%1] %2").arg(seccao, nome);
            if (!r.desconhecidas.contains(texto_chave))
                r.desconhecidas << texto_chave;
            continue;
        }
        // The last one counts, and the operator is told.
        r.valores.insert(chave, linha.mid(igual + 1).trimmed());
        if (!linhas.contains(chave))
            ordem << chave;
        linhas[chave] << numero;
    }
    for (const QString& chave : std::as_const(ordem)) {
        const QList<int>& n = linhas[chave];
        if (n.size() > 1)
            r.repetidas << QStringLiteral("[%1] %2 (linhas %3)")
                               .arg(chave.section(QLatin1Char('/'), 0, 0), chave.section(QLatin1Char('/'), 1),
                                    enumerar(n));
    }
    return r;
}

QString pasta_da_base()
{
    QString base;
#ifdef VELMORA_DESENVOLVIMENTO
    base = qEnvironmentVariable("VELMORA_DIR_BASE");
#endif
    if (base.isEmpty())
        base = dir_base_por_omissao();
    return QDir::toNativeSeparators(QDir::cleanPath(QDir(base).absolutePath()));
}

} // namespace

QString Pastas::ficheiro(const QString& nome) const
{
    return QDir::toNativeSeparators(QDir(QDir::fromNativeSeparators(base)).filePath(nome));
}

QString Pastas::frpc_exe() const { return ficheiro(QStringLiteral("VelmoraCT.exe")); }
QString Pastas::frpc_toml() const { return ficheiro(QStringLiteral("VelmoraCT.toml")); }
QString Pastas::nssm_exe() const { return ficheiro(QStringLiteral("nssm.exe")); }
QString Pastas::logs() const { return ficheiro(QStringLiteral("logs")); }
QString Pastas::velmora_db() const { return ficheiro(QStringLiteral("Velmora.db")); }

Pastas pastas() { return Pastas{pasta_da_base()}; }

Definicoes ler_definicoes()
{
    Definicoes d;
    d.pastas = pastas();
    d.dir_base = d.pastas.base;
    d.ficheiro = d.pastas.ficheiro(QString::fromLatin1(FICHEIRO_DEFINICOES));

    const Ini ini = ler_ini(d.ficheiro);
    d.falha_ficheiro = ini.falha;
    d.chaves_desconhecidas = ini.desconhecidas;
    d.chaves_repetidas = ini.repetidas;
    if (!ini.falha.isEmpty())
        return d;
    const auto v = [&ini](const char* chave) { return ini.valores.value(QLatin1String(chave)); };
    d.servidor_tuneis = v("tuneis/servidor");
    d.token_por_omissao = v("tuneis/token_por_omissao");
    d.servidor_por_omissao = v("local/servidor_por_omissao");
    d.central.host = v("central/host");
    bool ok = false;
    const int porta = v("central/porta").toInt(&ok);
    if (ok && porta > 0 && porta < 65536)
        d.central.porta = porta;
    d.central.utilizador = v("central/utilizador");
    d.central.palavra_passe = v("central/palavra_passe");
    d.central.base_dados = v("central/base_dados");
    // Relative to the base folder, as every other file of the installation.
    const QString ca = v("central/ca");
    d.central.ca =
        ca.isEmpty()
            ? QString()
            : QDir::toNativeSeparators(
                  QDir(QDir::fromNativeSeparators(d.pastas.base)).absoluteFilePath(QDir::fromNativeSeparators(ca)));
    d.central.impressao_digital = v("central/impressao_digital");
    return d;
}

} // namespace base
