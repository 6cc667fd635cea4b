#include "tuneis/registo_frpc.h"

#include <QList>

namespace tuneis::registo {

namespace {

const QChar ESC(0x1b);

// ASCII digits only; QChar::isDigit would also take digits of other scripts.
bool digito(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }

// Indexes s without a bounds check, so the caller must know that de + n fits. ler_hora tests the
// size before each use.
bool digitos(QStringView s, qsizetype de, qsizetype n)
{
    for (qsizetype i = de; i < de + n; ++i) {
        if (!digito(s[i]))
            return false;
    }
    return true;
}

// Lower case only, and true for an empty view, so callers settle the length of 16 themselves.
bool hexadecimal(QStringView s)
{
    for (QChar c : s) {
        if (!digito(c) && !(c >= QLatin1Char('a') && c <= QLatin1Char('f')))
            return false;
    }
    return true;
}

// "2026-07-24 09:00:00.160 " (0.55 and later) or "2026/07/24 09:00:00 "
// (0.52 to 0.54): the length taken, 0 when the line starts otherwise.
qsizetype ler_hora(QStringView l, QString& hora)
{
    // 20 is the 19 characters of date and time plus the space that must follow. The size test
    // comes first because the digit tests after it index freely.
    if (l.size() < 20 || !digitos(l, 0, 4) || !digitos(l, 5, 2) || !digitos(l, 8, 2) || !digitos(l, 11, 2) ||
        !digitos(l, 14, 2) || !digitos(l, 17, 2))
        return 0;
    // The separator found after the year must come again after the month, so a mix such as
    // "2026-07/24" is refused.
    const QChar sep = l[4];
    if ((sep != QLatin1Char('-') && sep != QLatin1Char('/')) || l[7] != sep || l[10] != QLatin1Char(' ') ||
        l[13] != QLatin1Char(':') || l[16] != QLatin1Char(':'))
        return 0;
    qsizetype i = 19;
    // Lines without milliseconds get "000", so hora has the same 23-character shape for both
    // formats and partir can cut it at fixed offsets.
    QStringView ms = u"000";
    if (l.size() >= 24 && l[19] == QLatin1Char('.') && digitos(l, 20, 3)) {
        ms = l.mid(20, 3);
        i = 23;
    }
    // A fraction that is not three digits fails here: with ".16 " i stays at 19, where a dot
    // stands instead of the space.
    if (i >= l.size() || l[i] != QLatin1Char(' '))
        return 0;
    hora.reserve(23);
    // Appends rather than assigns, so hora must come in empty. Dashes replace the slashes of the
    // older format.
    hora.append(l.left(4)).append(QLatin1Char('-')).append(l.mid(5, 2)).append(QLatin1Char('-'));
    hora.append(l.mid(8, 2)).append(QLatin1Char(' ')).append(l.mid(11, 8)).append(QLatin1Char('.')).append(ms);
    // Counts the space too: 24 with milliseconds, 20 without.
    return i + 1;
}

Nivel nivel_de(QChar c)
{
    switch (c.unicode()) {
    case 'T':
    case 'D': return Nivel::Detalhe;
    case 'I': return Nivel::Info;
    case 'W': return Nivel::Aviso;
    case 'E': return Nivel::Erro;
    default: return Nivel::Nenhum;
    }
}

// The name between the opening bracket and the message that follows it;
// a name may itself hold brackets.
bool tunel_antes(QStringView m, QStringView marca, QString& nome, qsizetype& fim)
{
    // i < 2 covers both a missing marker (-1) and an empty name (1). In "[ssh] start error: x" the
    // marker is at 4, so the name is the 3 characters from 1, and fim is 4 + 15 = 19, where "x"
    // starts.
    const qsizetype i = m.indexOf(marca, 1);
    if (i < 2)
        return false;
    nome = m.mid(1, i - 1).toString();
    fim = i + marca.size();
    return true;
}

// The message after the prefix and the run id.
void ler_mensagem(QStringView m, Linha& r)
{
    // The run id group is a bracket, 16 hex digits, a bracket and a space: 19 characters. It has
    // to go first, or its bracket would hide the message's prefix from the tests below.
    if (m.size() >= 19 && m[0] == QLatin1Char('[') && m[17] == QLatin1Char(']') && m[18] == QLatin1Char(' ') &&
        hexadecimal(m.mid(1, 16)))
        m = m.mid(19);

    // Both kinds of connection failure give the same event; aplicar later tells a refused token
    // from the rest by the text of motivo.
    auto erro_apos = [&](QStringView prefixo) {
        r.evento = Evento::ErroServidor;
        r.motivo = mascarar(m.mid(prefixo.size()).trimmed().toString());
    };
    if (m.startsWith(u"start frpc service for config file [")) {
        r.evento = Evento::Arranque;
    } else if (m.startsWith(u"frpc service for config file [") && m.endsWith(u"] stopped")) {
        r.evento = Evento::Parado;
    } else if (m.startsWith(u"try to connect to server") || m.startsWith(u"try to reconnect to server")) {
        r.evento = Evento::ALigar;
    } else if (m.startsWith(u"connect to server error: ")) {
        erro_apos(u"connect to server error: ");
    } else if (m.startsWith(u"login to server failed: ")) {
        erro_apos(u"login to server failed: ");
    } else if (m.startsWith(u"login to server success")) {
        r.evento = Evento::Ligado;
    } else if (m.startsWith(QLatin1Char('['))) {
        qsizetype fim = 0;
        if (m.endsWith(u"] start proxy success") && tunel_antes(m, u"] start proxy success", r.tunel, fim)) {
            r.evento = Evento::Ativo;
        } else if (tunel_antes(m, u"] start error: ", r.tunel, fim)) {
            r.evento = Evento::Recusado;
            r.motivo = mascarar(m.mid(fim).trimmed().toString());
        } else if (tunel_antes(m, u"] connect to local service [", r.tunel, fim)) {
            // Searched from fim, past the tunnel name and the opening of the address, so the
            // reason starts after the address's closing bracket. The 9 below is the length of "]
            // error: ".
            const qsizetype e = m.indexOf(u"] error: ", fim);
            if (e >= 0) {
                r.evento = Evento::SemDispositivo;
                r.motivo = mascarar(m.mid(e + 9).trimmed().toString());
            } else {
                // tunel_antes has already filled in the name; without an event the line must not
                // carry one.
                r.tunel.clear();
            }
        } else {
            r.tunel.clear();
        }
    }
}

} // namespace

QString sem_cores(QStringView linha)
{
    // Written through the buffer: this runs for every line of a long log.
    QString r(linha.size(), Qt::Uninitialized);
    // Reading and writing go in step: the output never outgrows the input, so fim cannot pass the
    // end of the buffer, and truncate drops the unwritten tail.
    QChar* fim = r.data();
    const QChar* c = linha.data();
    const QChar* const ate = c + linha.size();
    while (c < ate) {
        const char16_t u = c->unicode();
        if (u == 0x1b) {
            ++c;
            if (c < ate && *c == QLatin1Char('[')) {
                // CSI: parameters and intermediates, then one final byte.
                ++c;
                while (c < ate && !(c->unicode() >= 0x40 && c->unicode() <= 0x7e))
                    ++c;
            } else {
                // Other escapes: intermediates, then one final byte.
                while (c < ate && c->unicode() >= 0x20 && c->unicode() <= 0x2f)
                    ++c;
            }
            // Skips the final byte, the "m" of a colour code. The line may end in the middle of an
            // escape, hence the test.
            if (c < ate)
                ++c;
            continue;
        }
        // Drops the remaining control characters, CR among them, but keeps tabs and everything
        // above 0x7f.
        if ((u >= 0x20 && u != 0x7f) || u == u'\t')
            *fim++ = *c;
        ++c;
    }
    r.truncate(fim - r.constData());
    return r;
}

namespace {

// ASCII white space, as a regular expression's \s reads it.
bool espaco(QChar c)
{
    const char16_t u = c.unicode();
    return u == u' ' || (u >= 0x09 && u <= 0x0d);
}

// A password may hold colons and brackets, a user name may not: that is the only difference
// between the two sets.
bool fim_de_senha(QChar c) { return espaco(c) || c == u'/' || c == u'@'; }

bool fim_de_utilizador(QChar c) { return fim_de_senha(c) || c == u':' || c == u'[' || c == u']'; }

} // namespace

// By hand, not with QRegularExpression: this runs on the reader's threads,
// and with mingw a thread that ends after a regular expression's match can
// crash freeing Qt's per-thread JIT stack.
QString mascarar(const QString& texto)
{
    // Without an @ no user:password@ can match, so the common line skips the work below.
    if (!texto.contains(QLatin1Char('@')))
        return texto;
    const qsizetype n = texto.size();
    // Where the run of password characters from each position ends.
    QList<qsizetype> fim_senha(n + 1, n);
    // Filled from the end, each entry taken from its right neighbour; the extra entry n stands for
    // the end of the text. One pass here spares a rescan for every colon.
    for (qsizetype i = n - 1; i >= 0; --i)
        fim_senha[i] = fim_de_senha(texto[i]) ? i : fim_senha[i + 1];
    QString r;
    r.reserve(n);
    qsizetype copiado = 0;
    qsizetype i = 0;
    while (i < n) {
        qsizetype j = i;
        while (j < n && !fim_de_utilizador(texto[j]))
            ++j;
        if (j > i && j + 1 < n && texto[j] == u':') {
            const qsizetype k = fim_senha[j + 1];
            if (k > j + 1 && k < n && texto[k] == u'@') {
                r += QStringView(texto).mid(copiado, i - copiado);
                r += u"***:***@";
                // copiado is the first character not yet in r; it moves only past a masked pair,
                // so untouched text is copied in whole stretches.
                i = copiado = k + 1;
                continue;
            }
        }
        // A later start inside the same user run ends the same way.
        i = j > i ? j : i + 1;
    }
    r += QStringView(texto).mid(copiado);
    return r;
}

namespace {

// What interpretar and partir both read first: the line without colours or
// CR, the time and the level. limpa holds the cleaned text the view points
// into; nivel is Nenhum (and hora empty) when the line has no such head.
struct Cabeca
{
    QStringView linha;
    Nivel nivel = Nivel::Nenhum;
    // An offset into the cleaned linha above, not into the raw line: with milliseconds it is 24 +
    // 4 = 28.
    qsizetype resto = 0; // where what follows "[L] " starts
};

Cabeca ler_cabeca(QStringView linha, QString& limpa, QString& hora)
{
    // Copies only when there is something to strip; otherwise the view stays on the caller's text.
    if (linha.contains(ESC) || linha.contains(QLatin1Char('\r')))
        limpa = sem_cores(linha);
    // isNull, not isEmpty: a line made only of escapes cleans to an empty string that is not null,
    // and must not fall back to the raw text.
    Cabeca c{limpa.isNull() ? linha : QStringView(limpa)};
    const QStringView l = c.linha;
    const qsizetype n = ler_hora(l, hora);
    if (n == 0 || n + 4 > l.size() || l[n] != QLatin1Char('[') || l[n + 2] != QLatin1Char(']') ||
        l[n + 3] != QLatin1Char(' ') || nivel_de(l[n + 1]) == Nivel::Nenhum) {
        // ler_hora may have read a valid time before the level failed, and callers count on no
        // time without a level.
        hora.clear();
        return c;
    }
    c.nivel = nivel_de(l[n + 1]);
    c.resto = n + 4;
    return c;
}

} // namespace

Linha interpretar(QStringView linha)
{
    QString limpa;
    Linha r;
    const Cabeca c = ler_cabeca(linha, limpa, r.hora);
    const QStringView l = c.linha;
    if (c.nivel == Nivel::Nenhum) {
        // Plain lines: frpc's last words before it exits, or a Go panic.
        const QStringView m = l.trimmed();
        if (m.isEmpty())
            return r;
        r.nivel = Nivel::Erro;
        const QStringView falhou = u"login to the server failed: ";
        if (m.startsWith(falhou)) {
            QStringView erro = m.mid(falhou.size());
            const qsizetype fim = erro.indexOf(u". With loginFailExit");
            // The reason ends where frpc starts to explain its loginFailExit setting; when that
            // part is absent the whole rest is the reason.
            if (fim >= 0)
                erro = erro.left(fim);
            r.evento = Evento::ErroServidor;
            r.motivo = mascarar(erro.trimmed().toString());
        }
        return r;
    }
    r.nivel = c.nivel;

    // The source file part: [client/service.go:331] or [service.go:299].
    QStringView resto = l.mid(c.resto);
    if (resto.startsWith(QLatin1Char('['))) {
        // A first group with a space inside is no source file and is left for ler_mensagem.
        const qsizetype fecho = resto.indexOf(u"] ");
        if (fecho > 0 && !resto.left(fecho).contains(QLatin1Char(' ')))
            resto = resto.mid(fecho + 2);
    }
    ler_mensagem(resto.trimmed(), r);
    return r;
}

namespace {

// The context groups before a tunnel's name, "[value] " each: the source
// file and the run id. What follows them.
QStringView contexto(QStringView resto, Partes* p)
{
    auto grupo = [&resto](auto aceitar) -> QString {
        if (!resto.startsWith(QLatin1Char('[')))
            return QString();
        const qsizetype fecho = resto.indexOf(u"] ");
        if (fecho < 2 || resto.left(fecho).contains(QLatin1Char(' ')) || !aceitar(resto.mid(1, fecho - 1)))
            return QString();
        const QString valor = resto.mid(1, fecho - 1).toString();
        resto = resto.mid(fecho + 2);
        return valor;
    };
    QString fonte = grupo([](QStringView v) { return v.contains(QLatin1Char(':')); });
    QString execucao = grupo([](QStringView v) { return v.size() == 16 && hexadecimal(v); });
    if (p) {
        p->fonte = std::move(fonte);
        p->execucao = std::move(execucao);
    }
    return resto;
}

// The length of the name in "[NAME] message" at the start of m, 0 when m
// holds no tunnel group. A name may hold "] " itself: a known one first,
// the longest, then the tunnel's own messages, then the first "] ".
qsizetype nome_no_grupo(QStringView m, QStringView conhecido, const QSet<QString>& conhecidos)
{
    if (!m.startsWith(QLatin1Char('[')))
        return 0;
    auto comeca = [m](QStringView n) {
        return !n.isEmpty() && m.size() > n.size() + 2 && m.mid(1, n.size()) == n &&
               m.mid(1 + n.size()).startsWith(u"] ");
    };
    if (comeca(conhecido))
        return conhecido.size();
    qsizetype melhor = 0;
    for (const QString& n : conhecidos) {
        if (n.size() > melhor && comeca(n))
            melhor = n.size();
    }
    if (melhor > 0)
        return melhor;
    for (QStringView marca : {QStringView(u"] start proxy success"), QStringView(u"] start error: "),
                              QStringView(u"] connect to local service [")}) {
        const qsizetype i = m.indexOf(marca, 1);
        if (i >= 2)
            return i - 1;
    }
    const qsizetype fecho = m.indexOf(u"] ");
    return fecho >= 2 ? fecho - 1 : 0;
}

} // namespace

Partes partir(QStringView linha, QStringView tunel)
{
    QString limpa;
    QString hora;
    const Cabeca c = ler_cabeca(linha, limpa, hora);
    Partes p;
    if (c.nivel == Nivel::Nenhum) {
        p.mensagem = c.linha.trimmed().toString();
        p.nivel = p.mensagem.isEmpty() ? Nivel::Nenhum : Nivel::Erro;
        return p;
    }
    p.hora = hora.mid(11, 8);
    p.nivel = c.nivel;
    QStringView resto = contexto(c.linha.mid(c.resto), &p);
    // A tunnel's own line; "proxy added: [A B]" and the like are messages.
    if (const qsizetype n = nome_no_grupo(resto, tunel, {}); n > 0) {
        p.tunel = resto.mid(1, n).toString();
        resto = resto.mid(n + 3);
    }
    p.mensagem = mascarar(resto.trimmed().toString());
    return p;
}

QString tunel_de(QStringView linha, const QSet<QString>& conhecidos)
{
    QString limpa;
    QString hora;
    const Cabeca c = ler_cabeca(linha, limpa, hora);
    if (c.nivel == Nivel::Nenhum)
        return QString();
    const QStringView resto = contexto(c.linha.mid(c.resto), nullptr);
    return resto.mid(1, nome_no_grupo(resto, {}, conhecidos)).toString();
}

QString motivo_recusa(const QString& erro)
{
    // Looks for a fragment, since the server's wording may surround it; an unknown reason is shown
    // as it came.
    if (erro.contains(QLatin1String("port already used")))
        return QStringLiteral("porta já usada noutro cliente");
    if (erro.contains(QLatin1String("port not allowed")))
        return QStringLiteral("porta não permitida");
    if (erro.contains(QLatin1String("already exists")))
        return QStringLiteral("nome já existe no servidor");
    return erro;
}

QString texto(const EstadoTunel& e)
{
    switch (e.tipo) {
    case EstadoTunel::Tipo::Ativo: return QStringLiteral("Activo");
    case EstadoTunel::Tipo::Recusado: return QStringLiteral("Recusado: ") + e.motivo;
    case EstadoTunel::Tipo::SemResposta: return QStringLiteral("Sem resposta do dispositivo");
    case EstadoTunel::Tipo::Desligado: return QStringLiteral("Desligado");
    case EstadoTunel::Tipo::ALigar: break;
    }
    return QStringLiteral("A ligar…");
}

QString texto(const EstadoLigacao& e)
{
    switch (e.tipo) {
    case EstadoLigacao::Tipo::ALigar: return QStringLiteral("A ligar ao servidor de túneis…");
    case EstadoLigacao::Tipo::Ligado: return QStringLiteral("Ligado ao servidor de túneis");
    case EstadoLigacao::Tipo::TokenRecusado: return QStringLiteral("Token recusado pelo servidor de túneis");
    case EstadoLigacao::Tipo::Inacessivel: return QStringLiteral("Servidor de túneis inacessível: ") + e.erro;
    case EstadoLigacao::Tipo::Desconhecida: break;
    }
    return QString();
}

// Returns whether the state changed, so a repeated line gives false.
bool Estados::aplicar(const Linha& linha)
{
    auto marcar = [this](const QString& nome, EstadoTunel novo) {
        const auto i = tuneis_.constFind(nome);
        if (i != tuneis_.constEnd() && *i == novo)
            return false;
        tuneis_.insert(nome, novo);
        return true;
    };
    auto ligar = [this](EstadoLigacao nova) {
        // Leaving the stopped state counts as a change even when the link is the same, because
        // ligacao() hides the link while parado_ is set.
        const bool mudou = parado_ || !(ligacao_ == nova);
        parado_ = false;
        ligacao_ = nova;
        return mudou;
    };
    switch (linha.evento) {
    case Evento::Nenhum: break;
    case Evento::Arranque: {
        const bool mudou = !(*this == Estados());
        *this = Estados();
        return mudou;
    }
    case Evento::ALigar: {
        // The link was lost or is being tried again: no tunnel is up. A
        // failure already known stays shown while frpc tries again.
        const bool havia = !tuneis_.isEmpty();
        tuneis_.clear();
        const bool falhou =
            ligacao_.tipo == EstadoLigacao::Tipo::TokenRecusado || ligacao_.tipo == EstadoLigacao::Tipo::Inacessivel;
        // ligar stands left of the || on purpose: with havia first, a true value would skip the
        // call and leave the link state stale.
        return ligar(falhou ? ligacao_ : EstadoLigacao{EstadoLigacao::Tipo::ALigar, QString()}) || havia;
    }
    case Evento::ErroServidor: {
        const bool havia = !tuneis_.isEmpty();
        tuneis_.clear();
        if (linha.motivo.contains(QLatin1String("token in login doesn't match")))
            return ligar({EstadoLigacao::Tipo::TokenRecusado, QString()}) || havia;
        return ligar({EstadoLigacao::Tipo::Inacessivel, linha.motivo}) || havia;
    }
    // Tunnels are not marked here; each waits for its own line.
    case Evento::Ligado: return ligar({EstadoLigacao::Tipo::Ligado, QString()});
    case Evento::Ativo: return marcar(linha.tunel, {EstadoTunel::Tipo::Ativo, QString()});
    case Evento::Recusado: return marcar(linha.tunel, {EstadoTunel::Tipo::Recusado, motivo_recusa(linha.motivo)});
    case Evento::SemDispositivo: return marcar(linha.tunel, {EstadoTunel::Tipo::SemResposta, QString()});
    case Evento::Parado: {
        Estados parado;
        parado.parado_ = true;
        const bool mudou = !(*this == parado);
        *this = parado;
        return mudou;
    }
    }
    return false;
}

EstadoTunel Estados::tunel(const QString& nome, bool servico_corre) const
{
    if (parado_ || !servico_corre)
        return {EstadoTunel::Tipo::Desligado, QString()};
    // A tunnel the log has not mentioned since the last clearing gets the default EstadoTunel.
    return tuneis_.value(nome);
}

EstadoLigacao Estados::ligacao(bool servico_corre) const
{
    // The stored link is only hidden, not cleared, and shows again once servico_corre is true and
    // parado_ is unset.
    if (parado_ || !servico_corre)
        return EstadoLigacao();
    return ligacao_;
}

} // namespace tuneis::registo
