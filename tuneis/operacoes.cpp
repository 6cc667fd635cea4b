#include "tuneis/operacoes.h"

#include "base/categorias.h"
#include "base/erros.h"
#include "base/trabalho.h"
#include "db_online/db_online.h"
#include "tuneis/config_frpc.h"
#include "tuneis/regras.h"

#include <QHash>
#include <QSet>
#include <algorithm>
#include <functional>
#include <optional>

namespace tuneis {

namespace {

using db_local::Tunel;

template <class R = RelatorioAlteracao> R recusado(Recusa recusa, const QString& mensagem)
{
    R r;
    r.recusa = recusa;
    r.mensagem = mensagem;
    return r;
}

// What the registry cannot hold is refused before anything is written. A
// company or address stored before today's limits stays as it is while an
// edit leaves it unchanged.
std::optional<RelatorioAlteracao> fora_dos_limites(const Tunel& t, const std::optional<Tunel>& antigo)
{
    if (t.nome.size() > base::NOME_MAX)
        return recusado(Recusa::Invalido,
                        QStringLiteral("O nome do túnel tem %1 caracteres; a BD central aceita até %2.")
                            .arg(QString::number(t.nome.size()), QString::number(base::NOME_MAX)));
    if (t.empresa.size() > base::EMPRESA_MAX && !(antigo && antigo->empresa == t.empresa))
        return recusado(Recusa::Invalido,
                        QStringLiteral("O nome da empresa tem %1 caracteres; o máximo é %2.")
                            .arg(QString::number(t.empresa.size()), QString::number(base::EMPRESA_MAX)));
    if (t.ip_local.size() > base::ENDERECO_MAX && !(antigo && antigo->ip_local == t.ip_local))
        return recusado(Recusa::Invalido,
                        QStringLiteral("O endereço do dispositivo tem %1 caracteres; o máximo é %2.")
                            .arg(QString::number(t.ip_local.size()), QString::number(base::ENDERECO_MAX)));
    if (!base::porta_valida(t.porta) || !base::porta_valida(t.porta_local))
        return recusado(Recusa::Invalido, QStringLiteral("Porta inválida: %1 (dispositivo %2).")
                                              .arg(QString::number(t.porta), QString::number(t.porta_local)));
    return std::nullopt;
}

// The block, the limits of the registry and the central availability, in
// that order; nullopt when the change may go on.
std::optional<RelatorioAlteracao> recusa_previa(const Contexto& ctx, const Tunel& novo,
                                                const std::optional<Tunel>& antigo)
{
    if (ctx.central().verificar_bloqueio() == db_online::Resposta::Sim)
        return recusado(Recusa::Bloqueado, TEXTO_BLOQUEIO);
    if (auto r = fora_dos_limites(novo, antigo))
        return r;
    const db_online::Verificacao v =
        antigo ? ctx.central().verificar_disponibilidade(novo.nome, novo.porta, novo.categoria, antigo->nome,
                                                         antigo->porta)
               : ctx.central().verificar_disponibilidade(novo.nome, novo.porta, novo.categoria);
    switch (v.resposta) {
    case db_online::Resposta::Sim: return std::nullopt;
    case db_online::Resposta::Nao: return recusado(v.limite ? Recusa::Limite : Recusa::Duplicado, v.mensagem);
    case db_online::Resposta::SemResposta: break;
    }
    return recusado(Recusa::SemLigacao, v.mensagem);
}

// The steps that put back what an operation changed, run in reverse order
// when a later step fails. Each answers empty text or its failure.
class Desfazer
{
public:
    explicit Desfazer(RelatorioAlteracao& r) : r_(r) {}

    void local(std::function<void()> passo)
    {
        passos_.append([passo = std::move(passo)] {
            try {
                passo();
                return QString();
            } catch (...) {
                return base::descrever_atual();
            }
        });
    }

    void central(std::function<db_online::Escrita()> passo)
    {
        passos_.append([passo = std::move(passo)] {
            try {
                const db_online::Escrita e = passo();
                return e.ok ? QString() : e.mensagem;
            } catch (...) {
                return base::descrever_atual();
            }
        });
    }

    void agora()
    {
        while (!passos_.isEmpty()) {
            const QString falha = passos_.takeLast()();
            if (!falha.isEmpty())
                r_.por_desfazer << falha;
        }
        r_.desfeito = r_.por_desfazer.isEmpty();
    }

private:
    RelatorioAlteracao& r_;
    QList<std::function<QString()>> passos_;
};

// Rewrites the file from the store; on failure, everything is put back.
void escrever_ficheiro(const Contexto& ctx, RelatorioComum& r, Desfazer* desfazer,
                       std::optional<bool> bloqueado = std::nullopt, const std::optional<QString>& token = std::nullopt)
{
    try {
        const EscritaToml e = gerar_toml(ctx, bloqueado, token);
        r.escrito = true;
        r.bloqueado = e.bloqueado;
        r.omitidos = e.omitidos;
    } catch (...) {
        r.erro_ficheiro = std::current_exception();
        if (desfazer)
            desfazer->agora();
    }
}

using db_local::Chave;
using db_local::Pendente;
using db_online::Desfecho;

Chave chave(const Tunel& t) { return {t.nome, t.porta}; }
Chave chave(const Pendente& p) { return {p.nome, p.porta}; }

void acrescentar(QList<Chave>& chaves, const Chave& c)
{
    if (!chaves.contains(c))
        chaves.append(c);
}

Pendente registo(const Tunel& t)
{
    Pendente p;
    p.porta = t.porta;
    p.nome = t.nome;
    p.categoria = t.categoria;
    p.ip_local = t.ip_local;
    p.porta_local = t.porta_local;
    return p;
}

// What the registry must become for a tunnel that goes from de (nullopt:
// a new one) to para (nullopt: removed), merged into what was pending for
// it: every row the registry may hold for it, confirmed or not, stays to be
// replaced or removed.
Pendente juntar(const std::optional<Pendente>& ja, const std::optional<Tunel>& de, const std::optional<Tunel>& para)
{
    QList<Chave> anteriores;
    std::optional<Chave> ultima;
    if (ja) {
        anteriores = ja->anteriores;
        ultima = chave(*ja); // its write may have landed
    }
    if (de) {
        if (ultima)
            acrescentar(anteriores, chave(*de));
        else
            ultima = chave(*de);
    }
    Pendente p;
    if (para) {
        p = registo(*para);
        if (ultima)
            acrescentar(anteriores, *ultima);
        anteriores.removeAll(chave(*para));
    } else {
        p.accao = Pendente::Accao::Remover;
        if (ultima) {
            p.nome = ultima->nome;
            p.porta = ultima->porta;
            anteriores.removeAll(*ultima);
        }
    }
    p.id = ja ? ja->id : 0;
    p.anteriores = anteriores;
    return p;
}

// What puts a step from de to para back: what was pending before it, or
// the registry as it was confirmed, with the row the step wrote to go.
Pendente reposicao(const std::optional<Pendente>& antes, const std::optional<Tunel>& de,
                   const std::optional<Tunel>& para, qint64 id)
{
    Pendente p;
    if (antes)
        p = *antes;
    else if (de)
        p = registo(*de);
    else {
        p.accao = Pendente::Accao::Remover;
        p.nome = para->nome;
        p.porta = para->porta;
    }
    if (para && chave(p) != chave(*para))
        acrescentar(p.anteriores, chave(*para));
    p.id = id;
    return p;
}

std::optional<QString> nome_ou_qualquer(const Chave& c)
{
    return c.nome.isEmpty() ? std::nullopt : std::optional<QString>(c.nome);
}

db_online::Escrita remover_linha(const Contexto& ctx, const Chave& c)
{
    return ctx.central().remover_tunel(c.porta, nome_ou_qualquer(c));
}

// vivas: the store's tunnels, whose rows no other entry removes (a tunnel
// added again under a name and port that a removal still pending names).
db_online::Escrita enviar(const Contexto& ctx, Pendente p, const QList<Chave>& vivas = {})
{
    p.anteriores.removeIf([&](const Chave& a) { return vivas.contains(a); });
    if (p.accao == Pendente::Accao::Remover) {
        db_online::Escrita e{true, QStringLiteral("Removido da BD central."), Desfecho::Feito};
        if (!vivas.contains(chave(p)))
            e = remover_linha(ctx, chave(p));
        for (qsizetype i = 0; i < p.anteriores.size() && e.desfecho == Desfecho::Feito; ++i)
            e = remover_linha(ctx, p.anteriores[i]);
        return e;
    }
    const db_online::TunelCentral c{p.categoria, p.nome, p.porta, p.ip_local, p.porta_local};
    if (p.anteriores.isEmpty())
        return ctx.central().registar_tunel(c);
    // One row replaced in one transaction; with more, a write whose answer
    // was lost came between, and the rows that may be left go first.
    if (p.anteriores.size() == 1) {
        const Chave& a = p.anteriores.first();
        if (a.porta != p.porta)
            return ctx.central().substituir_tunel({a.porta, nome_ou_qualquer(a)}, c);
        return ctx.central().substituir_tunel({std::nullopt, a.nome}, c);
    }
    for (const Chave& a : p.anteriores) {
        const db_online::Escrita e = remover_linha(ctx, a);
        if (e.desfecho != Desfecho::Feito)
            return e;
    }
    return ctx.central().registar_tunel(c);
}

struct Pedido
{
    db_online::Escrita escrita;
    qint64 id = 0; // the tunnel's entry
};

// The entry is written down first and cleared once the registry confirms;
// otherwise it stays, to be replayed. Throws what the store throws.
Pedido pedir(const Contexto& ctx, Pendente p)
{
    p.id = ctx.loja().guardar_pendente(p);
    const db_online::Escrita e = enviar(ctx, p);
    if (e.desfecho == Desfecho::Feito)
        ctx.loja().limpar_pendente(p.id);
    return {e, p.id};
}

// The registry put back as reposicao() says. Back to a registration the
// registry refused before and refuses again (in one transaction with the
// removal of the step's own row): that row goes now, and what was pending
// stays exactly as it was.
db_online::Escrita voltar(const Contexto& ctx, const Pendente& volta, const std::optional<Pendente>& antes)
{
    db_online::Escrita e = pedir(ctx, volta).escrita;
    if (e.desfecho != Desfecho::Recusado || !antes || antes->conflito.isEmpty())
        return e;
    for (const Chave& a : volta.anteriores) {
        if (antes->anteriores.contains(a))
            continue;
        const db_online::Escrita r = remover_linha(ctx, a);
        if (r.desfecho != Desfecho::Feito)
            return r;
    }
    ctx.loja().guardar_pendente(*antes);
    return {true, e.mensagem, Desfecho::Feito};
}

// A refused or failed step leaves exactly what was pending before it.
void repor(const Contexto& ctx, const std::optional<Pendente>& antes, qint64 id)
{
    if (antes)
        ctx.loja().guardar_pendente(*antes);
    else
        ctx.loja().limpar_pendente(id);
}

QString por_confirmar(const Tunel& t, const db_online::Escrita& e)
{
    return QStringLiteral("A BD central não confirmou a alteração de '%1' (porta %2).\n%3")
        .arg(t.nome, QString::number(t.porta), e.mensagem);
}

QString nao_registado(const Pendente& p, const QString& motivo)
{
    return QStringLiteral("O túnel '%1' (porta %2) não está registado na BD central: %3")
        .arg(p.nome, QString::number(p.porta), motivo);
}

// Throws what the store throws; what the registry confirmed until then is in r.
void acertar(const Contexto& ctx, RelatorioAcerto& r)
{
    std::optional<bool> bloqueado;
    const QList<Pendente> pendentes = ctx.loja().listar_pendentes();
    QList<Chave> vivas;
    if (!pendentes.isEmpty()) {
        for (const Tunel& t : ctx.loja().listar_tuneis())
            vivas << chave(t);
    }
    for (const Pendente& p : pendentes) {
        // A blocked machine registers nothing, not even what it owed; removals go on.
        if (p.accao == Pendente::Accao::Registar) {
            if (!bloqueado)
                bloqueado = ctx.central().verificar_bloqueio() == db_online::Resposta::Sim;
            if (*bloqueado)
                continue;
        }
        const db_online::Escrita e = enviar(ctx, p, vivas);
        switch (e.desfecho) {
        case Desfecho::Feito:
            ctx.loja().limpar_pendente(p.id);
            r.acertados << (p.accao == Pendente::Accao::Remover
                                ? QStringLiteral("%1 (porta %2): removido").arg(p.nome, QString::number(p.porta))
                                : QStringLiteral("%1 (porta %2): registado").arg(p.nome, QString::number(p.porta)));
            break;
        case Desfecho::Recusado:
            // Told once; tried again at every contact until the name and port are free.
            if (p.conflito != e.mensagem) {
                ctx.loja().marcar_conflito(p.id, e.mensagem);
                r.nao_registados << nao_registado(p, e.mensagem);
            }
            break;
        case Desfecho::Bloqueado: break; // until the administrator lifts the block
        case Desfecho::Falhou:
        case Desfecho::Desconhecido: return; // no answer: the next contact tries again
        }
    }
}

// The follow-up that comes first in every change.
void acertar_antes(const Contexto& ctx, RelatorioAcerto& r)
{
    try {
        acertar(ctx, r);
    } catch (...) {
        // Not told here: a store failing now fails the change's own first
        // step too, which tells, and a passing fault leaves what is pending
        // for the next contact.
    }
}

// The local tunnel a central row of this machine stands for; no company
// when its name does not follow the rule.
Tunel importado(const db_online::TunelCentral& c)
{
    Tunel t;
    t.nome = c.nome;
    t.porta = c.porta;
    t.tipo = QStringLiteral("tcp");
    t.categoria = c.tipo;
    t.ip_local = c.ip_local.trimmed().isEmpty() ? QStringLiteral("127.0.0.1") : c.ip_local.trimmed();
    t.porta_local = c.porta_local == 0 ? base::porta_por_omissao(c.tipo) : c.porta_local;
    t.empresa = base::empresa_do_nome(t.nome, t.categoria, t.ip_local).value_or(QString());
    return t;
}

QString fora_da_gama(int porta)
{
    return QStringLiteral("A porta remota %1 está fora da gama %2–%3.")
        .arg(QString::number(porta), QString::number(db_online::PORTA_MIN), QString::number(db_online::PORTA_MAX));
}

QString porta_de_outro(int porta)
{
    return QStringLiteral("A porta remota %1 é de outro túnel desta máquina.").arg(porta);
}

const QString NOME_LOCAL = QStringLiteral("Já existe um túnel desta máquina com este nome.");

// Why a central row is not one this machine could have registered, or empty
// text: the checks of the row alone.
QString motivo_rejeicao(const db_online::TunelCentral& c, const Tunel& t)
{
    if (c.nome.trimmed().isEmpty())
        return QStringLiteral("Sem nome.");
    if (base::tem_controlo(c.nome) || base::tem_controlo(c.tipo) || base::tem_controlo(c.ip_local))
        return QStringLiteral("Contém caracteres de controlo.");
    if (!base::categoria_conhecida(c.tipo))
        return c.tipo.isEmpty() ? QStringLiteral("Sem categoria.")
                                : QStringLiteral("A categoria '%1' não existe.").arg(c.tipo);
    if (c.porta < db_online::PORTA_MIN || c.porta > db_online::PORTA_MAX)
        return fora_da_gama(c.porta);
    if (t.empresa.isEmpty())
        return QStringLiteral("O nome não segue a regra '%1'.")
            .arg(base::nome_tunel(QStringLiteral("empresa"), t.categoria, t.ip_local));
    if (const auto i = impedimento_tunel(t))
        return i->texto;
    return QString();
}

// A name from outside, shown on one line of the operator's list.
QString visivel(const QString& nome)
{
    if (nome.isEmpty())
        return QStringLiteral("(sem nome)");
    QString r = nome;
    for (QChar& c : r) {
        if (c.category() == QChar::Other_Control)
            c = QChar::ReplacementCharacter;
    }
    return r;
}

void rejeitar(RelatorioSincronizacao& r, const QString& nome, const QString& motivo)
{
    r.rejeitados << QStringLiteral("%1: %2").arg(visivel(nome), motivo);
}

QString limite_atingido(const QString& tipo)
{
    const int n = base::limite_por_tipo(tipo);
    return n == 1 ? QStringLiteral("Esta máquina já tem o seu túnel %1, o limite da categoria.").arg(tipo)
                  : QStringLiteral("Esta máquina já tem %1 túneis %2, o limite da categoria.")
                        .arg(QString::number(n), tipo);
}

} // namespace

Proposta propor_adicao(const Contexto& ctx)
{
    const db_online::Accao accao(ctx.central());
    Proposta p;
    p.bloqueado = ctx.central().verificar_bloqueio() == db_online::Resposta::Sim;
    if (p.bloqueado)
        return p;
    QList<int> locais;
    for (const Tunel& t : ctx.loja().listar_tuneis())
        locais << t.porta;
    p.porta = ctx.central().proxima_porta_livre(db_online::PORTA_MIN, db_online::PORTA_MAX, locais);
    return p;
}

namespace {

// The operator cancelled while it waited: only the follow-up of earlier
// changes was done.
template <class R> R cancelada(R r)
{
    r.cancelada = true;
    return r;
}

// A refusal after the follow-up of earlier writes: both are told.
template <class R> R com_acerto(R recusa, const RelatorioAcerto& acerto)
{
    static_cast<RelatorioAcerto&>(recusa) = acerto;
    return recusa;
}

// The central write of an add or an edit from de to para, after the local
// change (whose undo is in desfazer). Answers the refusal that ends the
// operation, if any.
std::optional<RelatorioAlteracao> registar_central(const Contexto& ctx, RelatorioAlteracao& r, Desfazer& desfazer,
                                                   const std::optional<Tunel>& de, const Tunel& para)
{
    std::optional<Pendente> antes;
    Pedido pd;
    try {
        if (de)
            antes = ctx.loja().pendente_de(de->nome);
        pd = pedir(ctx, juntar(antes, de, para));
    } catch (...) {
        r.erro = std::current_exception();
        desfazer.agora();
        return std::nullopt;
    }
    const db_online::Escrita& e = pd.escrita;
    const auto desfazer_tudo = [&] {
        try {
            repor(ctx, antes, pd.id);
        } catch (...) {
            r.por_desfazer << base::descrever_atual();
        }
        desfazer.agora();
    };
    switch (e.desfecho) {
    case Desfecho::Feito: break;
    case Desfecho::Desconhecido: r.por_confirmar << por_confirmar(para, e); break;
    case Desfecho::Recusado: desfazer_tudo(); return com_acerto(recusado(Recusa::Duplicado, e.mensagem), r);
    case Desfecho::Bloqueado: desfazer_tudo(); return com_acerto(recusado(Recusa::Bloqueado, e.mensagem), r);
    case Desfecho::Falhou:
        r.falhas_centrais << e.mensagem;
        desfazer_tudo();
        return std::nullopt;
    }
    // The file failing later puts the registry back too, followed up like any write.
    desfazer.central([&ctx, antes, volta = reposicao(antes, de, para, pd.id)] { return voltar(ctx, volta, antes); });
    return std::nullopt;
}

} // namespace

RelatorioAlteracao adicionar(const Contexto& ctx, const Tunel& novo)
{
    const db_online::Accao accao(ctx.central());
    RelatorioAlteracao r;
    acertar_antes(ctx, r);
    if (auto recusa = recusa_previa(ctx, novo, std::nullopt))
        // Cancelled meanwhile, its questions went unasked: that is no refusal.
        return base::cancelada_na_thread() ? cancelada(r) : com_acerto(*recusa, r);
    if (!base::sem_retorno())
        return cancelada(r);
    Desfazer desfazer(r);
    // A local failure stops here, before anything is registered centrally.
    try {
        ctx.loja().adicionar_tunel(novo);
    } catch (...) {
        r.erro = std::current_exception();
        return r;
    }
    desfazer.local([&ctx, novo] { ctx.loja().remover_tunel(novo.nome); });
    if (auto fim = registar_central(ctx, r, desfazer, std::nullopt, novo))
        return *fim;
    if (!r.falhas_centrais.isEmpty() || r.erro)
        return r;
    escrever_ficheiro(ctx, r, &desfazer);
    return r;
}

RelatorioAlteracao editar(const Contexto& ctx, const Tunel& antigo, const Tunel& novo)
{
    const db_online::Accao accao(ctx.central());
    RelatorioAlteracao r;
    acertar_antes(ctx, r);
    if (auto recusa = recusa_previa(ctx, novo, antigo))
        // Cancelled meanwhile, its questions went unasked: that is no refusal.
        return base::cancelada_na_thread() ? cancelada(r) : com_acerto(*recusa, r);
    if (!base::sem_retorno())
        return cancelada(r);
    Desfazer desfazer(r);
    // Local update first: while it can still fail, the central row keeps the
    // port for this machine.
    try {
        if (!ctx.loja().atualizar_tunel(antigo.nome, novo))
            return com_acerto(
                recusado(Recusa::NaoExiste, QStringLiteral("O túnel já não existe; a lista foi recarregada.")), r);
    } catch (...) {
        r.erro = std::current_exception();
        return r;
    }
    desfazer.local([&ctx, antigo, novo] { ctx.loja().atualizar_tunel(novo.nome, antigo); });
    if (auto fim = registar_central(ctx, r, desfazer, antigo, novo))
        return *fim;
    if (!r.falhas_centrais.isEmpty() || r.erro)
        return r;
    escrever_ficheiro(ctx, r, &desfazer);
    return r;
}

RelatorioAlteracao remover(const Contexto& ctx, const Tunel& tunel)
{
    const db_online::Accao accao(ctx.central());
    RelatorioAlteracao r;
    acertar_antes(ctx, r);
    if (!base::sem_retorno())
        return cancelada(r);
    Desfazer desfazer(r);
    std::optional<int> porta;
    try {
        porta = ctx.loja().remover_tunel(tunel.nome);
    } catch (...) {
        r.erro = std::current_exception();
        return r;
    }
    if (porta) {
        Tunel guardado = tunel;
        guardado.porta = *porta;
        desfazer.local([&ctx, guardado] { ctx.loja().adicionar_tunel(guardado); });
        std::optional<Pendente> antes;
        Pedido pd;
        try {
            antes = ctx.loja().pendente_de(guardado.nome);
            pd = pedir(ctx, juntar(antes, guardado, std::nullopt));
        } catch (...) {
            r.erro = std::current_exception();
            desfazer.agora();
            return r;
        }
        // The tunnel is gone from this machine either way; a central row left
        // behind is told and, unless blocked, removed at the next contact.
        const db_online::Escrita& e = pd.escrita;
        switch (e.desfecho) {
        case Desfecho::Feito: break;
        case Desfecho::Bloqueado: r.bloqueadas << e.mensagem; break;
        case Desfecho::Desconhecido: r.por_confirmar << por_confirmar(guardado, e); break;
        case Desfecho::Recusado:
        case Desfecho::Falhou: r.falhas_centrais << e.mensagem; break;
        }
        desfazer.central([&ctx, antes, volta = reposicao(antes, guardado, std::nullopt, pd.id)] {
            return voltar(ctx, volta, antes);
        });
    }
    escrever_ficheiro(ctx, r, &desfazer);
    return r;
}

namespace {

// A central row that a pending change of ours is about to replace or remove.
bool em_acerto(const db_online::TunelCentral& c, const QList<Pendente>& pendentes)
{
    for (const Pendente& p : pendentes) {
        if (p.porta == c.porta || p.nome == c.nome)
            return true;
        for (const db_local::Chave& a : p.anteriores) {
            if (a.porta == c.porta || (!a.nome.isEmpty() && a.nome == c.nome))
                return true;
        }
    }
    return false;
}

} // namespace

ExameSincronizacao examinar_sincronizacao(const Contexto& ctx, const QList<Tunel>& locais)
{
    const db_online::Accao accao(ctx.central());
    ExameSincronizacao e;
    const db_online::Resposta bloqueio = ctx.central().verificar_bloqueio();
    if (bloqueio == db_online::Resposta::Sim) {
        e.relatorio = recusado<RelatorioSincronizacao>(Recusa::Bloqueado, TEXTO_BLOQUEIO);
        return e;
    }
    if (bloqueio == db_online::Resposta::Nao)
        e.bloqueado = false;
    RelatorioAcerto acerto;
    acertar_antes(ctx, acerto);
    const db_online::Sincronizacao s = ctx.central().sincronizar_portas();
    if (s.resposta == db_online::Resposta::SemResposta) {
        e.relatorio = com_acerto(recusado<RelatorioSincronizacao>(Recusa::SemLigacao, s.mensagem), acerto);
        return e;
    }
    RelatorioSincronizacao& r = e.relatorio = com_acerto(RelatorioSincronizacao(), acerto);

    QList<Tunel> loja;
    QList<Pendente> pendentes;
    try {
        loja = ctx.loja().listar_tuneis();
        pendentes = ctx.loja().listar_pendentes();
    } catch (...) {
        r.erro = std::current_exception();
        return e;
    }
    // Tunnels the registry refused are told again here, where the operator looks.
    for (const Pendente& p : pendentes) {
        const QString linha = nao_registado(p, p.conflito);
        if (!p.conflito.isEmpty() && !r.nao_registados.contains(linha))
            r.nao_registados << linha;
    }

    QHash<QString, Tunel> por_nome;
    for (const Tunel& t : locais)
        por_nome.insert(t.nome, t);
    // The store as it stands, with the ports adopted below.
    QHash<QString, int> porta_de;
    QHash<QString, int> por_categoria;
    for (const Tunel& t : loja) {
        porta_de.insert(t.nome, t.porta);
        ++por_categoria[t.categoria];
    }

    QList<Tunel> candidatos;
    for (const db_online::TunelCentral& c : s.linhas) {
        if (em_acerto(c, pendentes)) {
            ++r.em_acerto;
            continue;
        }
        const auto local = por_nome.constFind(c.nome);
        if (local != por_nome.constEnd()) {
            if (local->porta == c.porta)
                continue;
            if (c.porta < db_online::PORTA_MIN || c.porta > db_online::PORTA_MAX) {
                rejeitar(r, c.nome, fora_da_gama(c.porta));
                continue;
            }
            e.portas << db_local::Adocao{c.nome, c.porta};
            if (porta_de.contains(c.nome))
                porta_de.insert(c.nome, c.porta);
            continue;
        }
        const Tunel t = importado(c);
        if (const QString motivo = motivo_rejeicao(c, t); !motivo.isEmpty())
            rejeitar(r, c.nome, motivo);
        else if (porta_de.contains(c.nome))
            rejeitar(r, c.nome, NOME_LOCAL);
        else
            candidatos << t;
    }

    // One company per machine: the store's, or with none yet, that of the
    // tunnel that would become its first.
    QString empresa = empresa_fixa(loja);
    const bool da_loja = !empresa.isEmpty();
    if (!da_loja && !candidatos.isEmpty())
        empresa = std::min_element(candidatos.cbegin(), candidatos.cend(), [](const Tunel& a, const Tunel& b) {
                      return a.porta < b.porta;
                  })->empresa;
    QSet<int> portas;
    for (const int p : std::as_const(porta_de))
        portas.insert(p);
    for (const Tunel& t : std::as_const(candidatos)) {
        if (t.empresa != empresa)
            rejeitar(r, t.nome,
                     (da_loja ? QStringLiteral("É da empresa '%1'; os túneis desta máquina são da empresa '%2'.")
                              : QStringLiteral("É da empresa '%1'; o primeiro túnel a importar é da empresa '%2'."))
                         .arg(t.empresa, empresa));
        else if (por_categoria.value(t.categoria) >= base::limite_por_tipo(t.categoria))
            rejeitar(r, t.nome, limite_atingido(t.categoria));
        else if (portas.contains(t.porta))
            rejeitar(r, t.nome, porta_de_outro(t.porta));
        else {
            ++por_categoria[t.categoria];
            portas.insert(t.porta);
            e.por_importar << t;
        }
    }
    std::sort(e.por_importar.begin(), e.por_importar.end(),
              [](const Tunel& a, const Tunel& b) { return a.porta < b.porta; });
    // Asked on this action's link: the file is written after the operator's
    // choice, by when the link may be gone. No answer asks again then.
    if (!e.portas.isEmpty() || !e.por_importar.isEmpty()) {
        const QString token = ctx.central().obter_auth_servidor();
        if (!token.isEmpty())
            e.token = token;
    }
    return e;
}

RelatorioSincronizacao concluir_sincronizacao(const Contexto& ctx, const ExameSincronizacao& e,
                                              const QList<Tunel>& escolhidos)
{
    // What the file still asks, on the link the check left if it is still kept.
    const db_online::Accao accao(ctx.central());
    RelatorioSincronizacao r = e.relatorio;
    if (r.recusa != Recusa::Nenhuma || r.erro)
        return r;
    QList<Pendente> pendentes;
    try {
        pendentes = ctx.loja().listar_pendentes();
    } catch (...) {
        r.erro = std::current_exception();
        return r;
    }
    // Only what was offered, and nothing a change of ours began to touch meanwhile.
    const auto livre = [&](const QString& nome, int porta) {
        if (!em_acerto(db_online::TunelCentral{QString(), nome, porta}, pendentes))
            return true;
        ++r.em_acerto;
        return false;
    };
    QList<db_local::Adocao> portas;
    for (const db_local::Adocao& a : e.portas) {
        if (livre(a.nome, a.porta))
            portas << a;
    }
    QList<Tunel> novos;
    for (const Tunel& t : e.por_importar) {
        if (escolhidos.contains(t) && livre(t.nome, t.porta))
            novos << t;
    }
    if ((!portas.isEmpty() || !novos.isEmpty()) && !base::sem_retorno())
        return cancelada(r);
    db_local::Sincronizada feito;
    try {
        feito = ctx.loja().sincronizar(portas, novos);
    } catch (...) {
        r.erro = std::current_exception();
        return r;
    }
    for (qsizetype i = 0; i < portas.size(); ++i) {
        const db_local::Adocao& a = portas[i];
        switch (feito.portas.value(i)) {
        case db_local::Choque::Nenhum:
            r.atualizados
                // Non-breaking spaces: a message box never parts a port from its arrow.
                << QStringLiteral("%1: %2\u00a0→\u00a0%3")
                       .arg(a.nome, QString::number(feito.antigas.value(i)), QString::number(a.porta));
            break;
        case db_local::Choque::Porta: rejeitar(r, a.nome, porta_de_outro(a.porta)); break;
        case db_local::Choque::Desaparecido:
        case db_local::Choque::Nome: rejeitar(r, a.nome, QStringLiteral("O túnel já não existe nesta máquina.")); break;
        }
    }
    for (qsizetype i = 0; i < novos.size(); ++i) {
        switch (feito.novos.value(i)) {
        case db_local::Choque::Nenhum: r.importados << novos[i].nome; break;
        case db_local::Choque::Porta: rejeitar(r, novos[i].nome, porta_de_outro(novos[i].porta)); break;
        case db_local::Choque::Nome:
        case db_local::Choque::Desaparecido: rejeitar(r, novos[i].nome, NOME_LOCAL); break;
        }
    }
    if (r.mudou())
        escrever_ficheiro(ctx, r, nullptr, e.bloqueado, e.token);
    return r;
}

RelatorioSincronizacao sincronizar(const Contexto& ctx, const QList<Tunel>& locais, const Escolha& escolher)
{
    const db_online::Accao accao(ctx.central());
    const ExameSincronizacao e = examinar_sincronizacao(ctx, locais);
    if (e.relatorio.recusa != Recusa::Nenhuma || e.relatorio.erro)
        return e.relatorio;
    return concluir_sincronizacao(ctx, e, e.por_importar.isEmpty() ? QList<Tunel>() : escolher(e.por_importar));
}

RelatorioAcerto acertar_pendentes(const Contexto& ctx)
{
    const db_online::Accao accao(ctx.central());
    RelatorioAcerto r;
    acertar(ctx, r);
    return r;
}

base::Guarda& guarda()
{
    static base::Guarda g;
    return g;
}

} // namespace tuneis
