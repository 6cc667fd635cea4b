#include "tuneis/config_frpc.h"

#include "base/categorias.h"
#include "base/definicoes.h"
#include "base/erros.h"
#include "base/motivo.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStringDecoder>
#include <utility>

namespace tuneis {

namespace {

constexpr auto FIM = "\r\n";

QString escape_u(char16_t c)
{
    return QStringLiteral("\\u") + QString::number(c, 16).toUpper().rightJustified(4, QLatin1Char('0'));
}

} // namespace

QString texto_toml(const QString& valor)
{
    QString r;
    r.reserve(valor.size() + 2);
    r += QLatin1Char('"');
    bool chaveta = false; // the last character written is a bare "{"
    for (const QChar c : valor) {
        const char16_t u = c.unicode();
        // The flag is cleared for each character, so only directly adjacent braces count. In "{{{"
        // the first stays bare, the second is escaped and leaves the flag false, and the third is
        // bare again: no two bare braces ever touch.
        const bool era_chaveta = std::exchange(chaveta, false);
        switch (u) {
        case u'"': r += QStringLiteral("\\\""); break;
        case u'\\': r += QStringLiteral("\\\\"); break;
        case u'\b': r += QStringLiteral("\\b"); break;
        case u'\t': r += QStringLiteral("\\t"); break;
        case u'\n': r += QStringLiteral("\\n"); break;
        case u'\f': r += QStringLiteral("\\f"); break;
        case u'\r': r += QStringLiteral("\\r"); break;
        // frpc's template step reads "{{" as an action: only a second "{"
        // in a row is escaped. Every "<" is: that step is Go's html/template,
        // which rewrites a "<" in the text (&lt;) or refuses the file.
        case u'{':
            if (era_chaveta) {
                r += escape_u(u);
            } else {
                r += c;
                chaveta = true;
            }
            break;
        case u'<': r += escape_u(u); break;
        default:
            // TOML forbids these control characters raw in a basic string; the ones with a short
            // escape were handled above.
            if (u < 0x20 || u == 0x7F)
                r += escape_u(u);
            else
                r += c;
        }
    }
    r += QLatin1Char('"');
    return r;
}

// The server keys must come before the first [[proxies]], since TOML gives every key after such a
// header to that table. With an empty token the key is left out, and with no tunnels only the
// server part remains.
QByteArray montar_toml(const QString& servidor, const QString& token, const QList<db_local::Tunel>& tuneis)
{
    QStringList linhas;
    linhas << QStringLiteral("serverAddr = ") + texto_toml(servidor)
           << QStringLiteral("serverPort = %1").arg(base::PORTA_SERVIDOR_TUNEIS);
    if (!token.isEmpty())
        linhas << QStringLiteral("auth.token = ") + texto_toml(token);
    // The empty entry becomes a blank line before the first tunnel, or the final line break when
    // there is none.
    linhas << QString();
    for (const db_local::Tunel& t : tuneis) {
        linhas << QStringLiteral("[[proxies]]") << QStringLiteral("name = ") + texto_toml(t.nome)
               << QStringLiteral("type = ") + texto_toml(t.tipo)
               << QStringLiteral("localIP = ") + texto_toml(t.ip_local)
               << QStringLiteral("localPort = %1").arg(t.porta_local) << QStringLiteral("remotePort = %1").arg(t.porta)
               << QString();
    }
    return linhas.join(QLatin1String(FIM)).toUtf8();
}

namespace {

// Undoes the escapes of a basic string's body; false when one is malformed.
bool desfazer_escapes(QStringView corpo, QString& saida)
{
    // After a false return this holds the text decoded so far, so the caller must discard it.
    saida.clear();
    for (qsizetype i = 0; i < corpo.size(); ++i) {
        const QChar c = corpo[i];
        if (c != QLatin1Char('\\')) {
            saida += c;
            continue;
        }
        if (++i >= corpo.size())
            return false;
        switch (corpo[i].unicode()) {
        case u'"': saida += QLatin1Char('"'); break;
        case u'\\': saida += QLatin1Char('\\'); break;
        case u'b': saida += QLatin1Char('\b'); break;
        case u't': saida += QLatin1Char('\t'); break;
        case u'n': saida += QLatin1Char('\n'); break;
        case u'f': saida += QLatin1Char('\f'); break;
        case u'r': saida += QLatin1Char('\r'); break;
        case u'e': saida += QChar(0x1B); break;
        case u'u':
        case u'U': {
            const int n = corpo[i] == QLatin1Char('u') ? 4 : 8;
            if (i + n >= corpo.size())
                return false;
            bool ok = false;
            const uint cp = corpo.mid(i + 1, n).toUInt(&ok, 16);
            // Surrogate halves are not characters on their own, and Unicode ends at 0x10FFFF.
            if (!ok || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
                return false;
            const char32_t c32 = cp;
            saida += QString::fromUcs4(&c32, 1);
            // Stops on the last digit; the loop's own ++i steps past it.
            i += n;
            break;
        }
        default: return false;
        }
    }
    return true;
}

} // namespace

// "a\"b" in quotes gives a"b. With doubled quotes, ""abc"", the bare inner quotes rule out the
// exact reading and the fallback strips them all, giving abc.
QString ler_valor_token(const QString& valor)
{
    const QString v = valor.trimmed();
    // A well-formed basic string is read exactly, so that a token holding a
    // quote survives; anything else loses its surrounding quotes.
    if (v.size() >= 2 && v.startsWith(QLatin1Char('"')) && v.endsWith(QLatin1Char('"'))) {
        QString r;
        const QStringView corpo = QStringView(v).mid(1, v.size() - 2);
        bool fechada = true;
        for (qsizetype i = 0; i < corpo.size(); ++i) {
            // Skips the escaped character, so that \" does not count as a closing quote.
            if (corpo[i] == QLatin1Char('\\'))
                ++i;
            else if (corpo[i] == QLatin1Char('"'))
                fechada = false;
        }
        if (fechada && desfazer_escapes(corpo, r))
            return r;
    }
    qsizetype ini = 0;
    qsizetype fim = v.size();
    while (ini < fim && v[ini] == QLatin1Char('"'))
        ++ini;
    while (fim > ini && v[fim - 1] == QLatin1Char('"'))
        --fim;
    const QStringView corpo = QStringView(v).mid(ini, fim - ini);
    QString r;
    if (desfazer_escapes(corpo, r))
        return r;
    // With a malformed escape the text is kept as it stands: "a\qb" gives a\qb.
    return corpo.toString();
}

// An empty result covers a link, an unreadable file and a missing token alike; gerar_toml then
// falls back to the default token.
QString token_atual(const base::Pastas& pastas)
{
    QFile f(pastas.frpc_toml());
    if (!base::motivo_ligacao(f.fileName()).isEmpty() || !f.open(QIODevice::ReadOnly))
        return QString();
    QStringDecoder utf8(QStringDecoder::Utf8);
    // Decoding happens on conversion to QString, so hasError() has to be asked after this line.
    const QString texto = utf8(f.readAll());
    if (utf8.hasError())
        return QString(); // not UTF-8: no token can be trusted from it
    for (const QString& linha : texto.split(QLatin1Char('\n'))) {
        // Also drops the "\r" that splitting on "\n" leaves behind.
        const QString l = linha.trimmed();
        if (!l.startsWith(QLatin1String("auth.token")))
            continue;
        const qsizetype igual = l.indexOf(QLatin1Char('='));
        if (igual < 0)
            return QString();
        return ler_valor_token(l.mid(igual + 1));
    }
    return QString();
}

// Keeps the order of the list; a tunnel needs both ports valid, or its name and ports go to
// omitidos for the operator.
QList<db_local::Tunel> tuneis_validos(const QList<db_local::Tunel>& tuneis, QStringList& omitidos)
{
    QList<db_local::Tunel> r;
    for (const db_local::Tunel& t : tuneis) {
        if (base::porta_valida(t.porta) && base::porta_valida(t.porta_local))
            r.append(t);
        else
            omitidos << QStringLiteral("%1 (porta %2, porta local %3)")
                            .arg(t.nome, QString::number(t.porta), QString::number(t.porta_local));
    }
    return r;
}

EscritaToml gerar_toml(const Contexto& c, std::optional<bool> bloqueio, const std::optional<QString>& token_central)
{
    const base::Definicoes& d = c.definicoes();
    const QString ficheiro = d.pastas.frpc_toml();
    // Without a tunnel server every tunnel would die at the next restart.
    if (d.servidor_tuneis.isEmpty())
        throw base::ErroFicheiro(ficheiro,
                                 QStringLiteral("Não há servidor de túneis definido ([tuneis] servidor em %1); "
                                                "o ficheiro não foi reescrito.")
                                     .arg(d.ficheiro));
    const bool bloqueado = bloqueio ? *bloqueio : c.central().verificar_bloqueio() == db_online::Resposta::Sim;

    QString token = token_central ? *token_central : c.central().obter_auth_servidor();
    if (token.isEmpty())
        token = token_atual(d.pastas);
    if (token.isEmpty())
        token = d.token_por_omissao;

    EscritaToml r;
    r.bloqueado = bloqueado;
    const QList<db_local::Tunel> tuneis =
        bloqueado ? QList<db_local::Tunel>() : tuneis_validos(c.loja().listar_tuneis(), r.omitidos);
    const QByteArray conteudo = montar_toml(d.servidor_tuneis, token, tuneis);

    if (!QDir().mkpath(QDir::fromNativeSeparators(d.pastas.base)))
        throw base::ErroFicheiro(ficheiro, QStringLiteral("Não foi possível criar a pasta %1.").arg(d.pastas.base));
    // QSaveFile would write the file a link names.
    const QString ligacao = base::motivo_ligacao(ficheiro);
    if (!ligacao.isEmpty())
        throw base::ErroFicheiro(ficheiro, ligacao);
    // Replaced whole or not at all: frpc must never find half a file.
    QSaveFile f(ficheiro);
    if (!f.open(QIODevice::WriteOnly))
        throw base::ErroFicheiro(ficheiro, base::motivo_escrita(ficheiro, f.errorString()));
    if (f.write(conteudo) != conteudo.size()) {
        const QString erro = f.errorString();
        f.cancelWriting();
        throw base::ErroFicheiro(ficheiro, base::motivo_escrita(ficheiro, erro));
    }
    if (!f.commit())
        throw base::ErroFicheiro(ficheiro, base::motivo_escrita(ficheiro, f.errorString()));
    return r;
}

} // namespace tuneis
