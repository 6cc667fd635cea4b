/*
 * Finds the base folder, parses velmora.ini with its own reader and fills a Definicoes by walking
 * the table in chaves(). The folders are set first, because guardar resolves path values against
 * them; ler_ini then returns raw texts by "section/key" and guardar converts each by its kind. The
 * same table decides which keys ler_ini accepts, so a new setting needs an entry there and a
 * member to hold it. A file that cannot be read does not throw: the reason travels as text in the
 * result and the values are defaults.
 */
#include "base/definicoes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QSysInfo>
#include <algorithm>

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

// Result of ler_ini. When falha is set the other members are empty, because each failing return
// comes before the line loop.
struct Ini
{
    QString falha; // empty when the file was read
    QHash<QString, QString> valores;
    QStringList desconhecidas;
    QStringList repetidas;
};

// The comparison is case-sensitive and covers the whole "section/key", so "[Central] host" does
// not match "central/host".
bool conhecida(const QString& chave)
{
    const QList<Chave>& todas = chaves();
    return std::any_of(todas.begin(), todas.end(), [&](const Chave& c) { return chave == QLatin1String(c.nome); });
}

// UTF-16 without a BOM: Latin text has a zero in every other byte.
bool parece_utf16(const QByteArray& bytes)
{
    // An empty file must leave here: with no bytes the test at the end would be 0 >= 0 and call it
    // UTF-16.
    if (bytes.size() < 2 || bytes.size() % 2 != 0)
        return false;
    // Zeros are counted apart by even and odd offset, to catch both byte orders. "host" in
    // little-endian UTF-16 is 8 bytes with 4 zeros at odd offsets: metade is 4 and 2 * 4 >= 4
    // holds. Half the units on one side are enough, so some characters may lie outside Latin.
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
    // takeLast needs a non-empty list; ler_ini calls this only with two or more numbers.
    const QString ultimo = t.takeLast();
    return t.join(QStringLiteral(", ")) + QStringLiteral(" e ") + ultimo;
}

// The file as written: a password may hold "\", "@", quotes, ";" or "#",
// and QSettings would change or cut any of them without a word.
Ini ler_ini(const QString& caminho)
{
    Ini r;
    // A missing file and a folder are told apart before opening, so that each gets its own message
    // instead of the system's error.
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
    // readAll returns whatever it got before an error, so without this test a partly read file
    // would pass for a complete one.
    if (f.error() != QFileDevice::NoError) {
        r.falha = QStringLiteral("Não foi possível ler o ficheiro (%1).").arg(f.errorString());
        return r;
    }
    // Must come before the search for a null byte: UTF-16 text is full of zeros and would be
    // reported as having a stray one.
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
    // Stateless makes a sequence cut off at the end of the file an error instead of input still to
    // be completed. The decoding happens when the result is assigned to texto, so hasError has to
    // be asked afterwards.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString texto = utf8(bytes);
    if (utf8.hasError()) {
        r.falha = QStringLiteral("Não está gravado em UTF-8; grave-o em UTF-8.");
        return r;
    }

    QString seccao;
    int numero = 0;
    // QHash has no order, so ordem keeps the keys by first appearance for the report of repeated
    // ones; linhas holds the line numbers of each.
    QStringList ordem;
    QHash<QString, QList<int>> linhas;
    for (QString linha : texto.split(QLatin1Char('\n'))) {
        ++numero;
        // Also removes the "\r" that Windows line ends leave after the split at "\n".
        linha = linha.trimmed();
        if (linha.isEmpty() || linha.startsWith(QLatin1Char(';')) || linha.startsWith(QLatin1Char('#')))
            continue;
        // A header may be followed by a comment: "[central] ; note".
        if (linha.startsWith(QLatin1Char('['))) {
            // A "[" line without "]", or with other text after it, is not a header: it goes on to
            // the key handling below and the previous section stays in force.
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
        // Before any header the key stands alone, so it is known only when written in full, as
        // "central/host".
        const QString chave = seccao.isEmpty() ? nome : seccao + QLatin1Char('/') + nome;
        if (igual < 0 || !conhecida(chave)) {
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
        // Keys in ordem have passed conhecida and hold exactly one "/", so the two section calls
        // give the section and the key.
        if (n.size() > 1)
            r.repetidas << QStringLiteral("[%1] %2 (linhas %3)")
                               .arg(chave.section(QLatin1Char('/'), 0, 0), chave.section(QLatin1Char('/'), 1),
                                    enumerar(n));
    }
    return r;
}

using Campo = std::variant<QString*, int*>;

// One value as its key's kind reads it.
void guardar(Definicoes& d, const Chave& c, const QString& texto)
{
    // The kind must agree with the pointer the table returns: QString* for Texto and Caminho, int*
    // for Porta. Otherwise std::get throws std::bad_variant_access.
    const Campo campo = c.campo(d);
    switch (c.tipo) {
    case Chave::Tipo::Texto: *std::get<QString*>(campo) = texto; break;
    case Chave::Tipo::Porta: {
        // toInt clears ok for an empty text, for "3306x" and for a number too large for int;
        // "70000" parses but fails the range. In each case the key's default is used.
        bool ok = false;
        const int porta = texto.toInt(&ok);
        *std::get<int*>(campo) = ok && porta > 0 && porta < 65536 ? porta : c.por_omissao.toInt();
        break;
    }
    // An empty text stays empty, because absoluteFilePath would turn it into the base folder and
    // the setting would look filled in. "ca.pem" becomes that file in the base folder; a path
    // already absolute keeps its place.
    case Chave::Tipo::Caminho:
        // Relative to the base folder, as every other file of the installation.
        *std::get<QString*>(campo) =
            texto.isEmpty() ? QString()
                            : QDir::toNativeSeparators(QDir(QDir::fromNativeSeparators(d.pastas.base))
                                                           .absoluteFilePath(QDir::fromNativeSeparators(texto)));
        break;
    }
}

QString pasta_da_base()
{
    QString base;
#ifdef VELMORA_DESENVOLVIMENTO
    base = qEnvironmentVariable("VELMORA_DIR_BASE");
#endif
    if (base.isEmpty())
        base = dir_base_por_omissao();
    // A relative folder is resolved against the working directory here, once, so a later change of
    // directory does not move it. cleanPath drops the trailing separator, as Pastas::base
    // requires.
    return QDir::toNativeSeparators(QDir::cleanPath(QDir(base).absolutePath()));
}

} // namespace

QString Pastas::ficheiro(const QString& nome) const
{
    // QDir works with "/", so the base is converted on the way in and the result on the way out.
    // An absolute nome is returned without the base in front.
    return QDir::toNativeSeparators(QDir(QDir::fromNativeSeparators(base)).filePath(nome));
}

QString Pastas::frpc_exe() const { return ficheiro(QStringLiteral("VelmoraCT.exe")); }
QString Pastas::frpc_toml() const { return ficheiro(QStringLiteral("VelmoraCT.toml")); }
QString Pastas::nssm_exe() const { return ficheiro(QStringLiteral("nssm.exe")); }
QString Pastas::logs() const { return ficheiro(QStringLiteral("logs")); }
QString Pastas::velmora_db() const { return ficheiro(QStringLiteral("Velmora.db")); }

const QList<Chave>& chaves()
{
    using T = Chave::Tipo;
    // Built on the first call and shared afterwards. Each lambda captures nothing, so it converts
    // to the plain function pointer in Chave; the address it returns points into the Definicoes
    // passed in and is valid only while that object lives.
    static const QList<Chave> todas = {
        {"tuneis/servidor", T::Texto, {}, [](Definicoes& d) -> Campo { return &d.servidor_tuneis; }},
        {"tuneis/token_por_omissao", T::Texto, {}, [](Definicoes& d) -> Campo { return &d.token_por_omissao; }},
        {"local/servidor_por_omissao", T::Texto, {}, [](Definicoes& d) -> Campo { return &d.servidor_por_omissao; }},
        {"central/host", T::Texto, {}, [](Definicoes& d) -> Campo { return &d.central.host; }},
        {"central/porta", T::Porta, QString::number(PORTA_CENTRAL),
         [](Definicoes& d) -> Campo { return &d.central.porta; }},
        {"central/utilizador", T::Texto, {}, [](Definicoes& d) -> Campo { return &d.central.utilizador; }},
        {"central/palavra_passe", T::Texto, {}, [](Definicoes& d) -> Campo { return &d.central.palavra_passe; }},
        {"central/base_dados", T::Texto, {}, [](Definicoes& d) -> Campo { return &d.central.base_dados; }},
        {"central/ca", T::Caminho, {}, [](Definicoes& d) -> Campo { return &d.central.ca; }},
        {"central/impressao_digital",
         T::Texto,
         {},
         [](Definicoes& d) -> Campo { return &d.central.impressao_digital; }},
    };
    return todas;
}

Definicoes ler_definicoes()
{
    Definicoes d;
    d.pastas = Pastas{pasta_da_base()};
    d.dir_base = d.pastas.base;
    d.ficheiro = d.pastas.ficheiro(QString::fromLatin1(FICHEIRO_DEFINICOES));
#ifdef VELMORA_DESENVOLVIMENTO
    if (!qEnvironmentVariable("VELMORA_DIR_BASE").isEmpty())
        d.preferencias = d.pastas.ficheiro(QStringLiteral("preferencias.ini"));
#endif
#ifdef Q_OS_WIN
    d.maquina = qEnvironmentVariable("COMPUTERNAME");
#else
    d.maquina = QSysInfo::machineHostName();
#endif

    // An unreadable file holds no values: every key has its default.
    const Ini ini = ler_ini(d.ficheiro);
    d.falha_ficheiro = ini.falha;
    d.chaves_desconhecidas = ini.desconhecidas;
    d.chaves_repetidas = ini.repetidas;
    // The loop runs over the table, not the file, so a missing key gets its default through the
    // same conversion: the central port's default is text and passes through toInt too. A key
    // written with nothing after "=" counts as present, and a text setting is then empty.
    for (const Chave& c : chaves())
        guardar(d, c, ini.valores.value(QLatin1String(c.nome), c.por_omissao));
    return d;
}

} // namespace base
