#include "tuneis/operacoes.h"

#include "base/categorias.h"
#include "base/erros.h"
#include "base/trabalho.h"
#include "db_online/db_online.h"
#include "tuneis/config_frpc.h"

#include <QHash>
#include <functional>
#include <optional>

namespace tuneis {

namespace {

using db_local::Tunel;

Relatorio recusado(Recusa recusa, const QString& mensagem)
{
    Relatorio r;
    r.recusa = recusa;
    r.mensagem = mensagem;
    return r;
}

// What the registry cannot hold is refused before anything is written. A
// company or address stored before today's limits stays as it is while an
// edit leaves it unchanged.
std::optional<Relatorio> fora_dos_limites(const Tunel& t, const std::optional<Tunel>& antigo)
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
std::optional<Relatorio> recusa_previa(const Contexto& ctx, const Tunel& novo, const std::optional<Tunel>& antigo)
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
    explicit Desfazer(Relatorio& r) : r_(r) {}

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
    Relatorio& r_;
    QList<std::function<QString()>> passos_;
};

// Rewrites the file from the store; on failure, everything is put back.
void escrever_ficheiro(const Contexto& ctx, Relatorio& r, Desfazer* desfazer)
{
    try {
        const EscritaToml e = gerar_toml(ctx);
        r.escrito = true;
        r.bloqueado = e.bloqueado;
        r.omitidos = e.omitidos;
    } catch (...) {
        r.erro_ficheiro = std::current_exception();
        if (desfazer)
            desfazer->agora();
    }
}

using db_local::Pendente;
using db_online::Desfecho;

// What the registry must hold for t; antigo is the tunnel it replaces.
Pendente escrita_central(const Tunel& t, const std::optional<Tunel>& antigo = std::nullopt)
{
    Pendente p;
    p.porta = t.porta;
    p.nome = t.nome;
    p.categoria = t.categoria;
    p.ip_local = t.ip_local;
    p.porta_local = t.porta_local;
    if (antigo && antigo->porta != t.porta)
        p.porta_antiga = antigo->porta;
    else if (antigo && antigo->nome != t.nome)
        p.nome_antigo = antigo->nome;
    return p;
}

Pendente remocao(const Tunel& t, int porta)
{
    Pendente p;
    p.accao = Pendente::Accao::Remover;
    p.porta = porta;
    p.nome = t.nome;
    return p;
}

db_online::Escrita enviar(const Contexto& ctx, const Pendente& p)
{
    if (p.accao == Pendente::Accao::Remover)
        return ctx.central().remover_tunel(p.porta);
    const db_online::TunelCentral c{p.categoria, p.nome, p.porta, p.ip_local, p.porta_local};
    if (p.nome_antigo || p.porta_antiga)
        return ctx.central().substituir_tunel({p.porta_antiga, p.nome_antigo}, c);
    return ctx.central().registar_tunel(c);
}

// The entry is written down first and cleared once the registry confirms;
// otherwise it stays, to be replayed. Throws what the store throws.
db_online::Escrita pedir(const Contexto& ctx, const Pendente& p)
{
    ctx.loja().guardar_pendente(p);
    const db_online::Escrita e = enviar(ctx, p);
    if (e.desfecho == Desfecho::Feito)
        ctx.loja().limpar_pendente(p.porta);
    return e;
}

const QString SERA_ACERTADA = QStringLiteral("A BD central será acertada logo que responda.");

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

void acertar(const Contexto& ctx, Relatorio& r)
{
    try {
        std::optional<bool> bloqueado;
        for (const Pendente& p : ctx.loja().listar_pendentes()) {
            // A blocked machine registers nothing, not even what it owed; removals go on.
            if (p.accao == Pendente::Accao::Registar) {
                if (!bloqueado)
                    bloqueado = ctx.central().verificar_bloqueio() == db_online::Resposta::Sim;
                if (*bloqueado)
                    continue;
            }
            const db_online::Escrita e = enviar(ctx, p);
            switch (e.desfecho) {
            case Desfecho::Feito:
                ctx.loja().limpar_pendente(p.porta);
                r.acertados << (p.accao == Pendente::Accao::Remover
                                    ? QStringLiteral("%1 (porta %2): removido").arg(p.nome, QString::number(p.porta))
                                    : QStringLiteral("%1 (porta %2): registado").arg(p.nome, QString::number(p.porta)));
                break;
            case Desfecho::Recusado:
                // Told once; tried again at every contact until the name and port are free.
                if (p.conflito != e.mensagem) {
                    ctx.loja().marcar_conflito(p.porta, e.mensagem);
                    r.nao_registados << nao_registado(p, e.mensagem);
                }
                break;
            case Desfecho::Bloqueado: break; // until the administrator lifts the block
            case Desfecho::Falhou:
            case Desfecho::Desconhecido: return; // no answer: the next contact tries again
            }
        }
    } catch (...) {
        // The store cannot be read or written: the operation itself tells.
    }
}

// Why a central row cannot become a local tunnel, or empty text.
QString motivo_rejeicao(const db_online::TunelCentral& c, const Tunel& t)
{
    if (t.nome.trimmed().isEmpty())
        return QStringLiteral("sem nome");
    if (!base::porta_valida(c.porta))
        return QStringLiteral("porta remota %1 inválida").arg(c.porta);
    if (!base::porta_valida(t.porta_local))
        return QStringLiteral("porta do dispositivo %1 inválida").arg(t.porta_local);
    if (t.ip_local.isEmpty())
        return QStringLiteral("sem endereço do dispositivo");
    return QString();
}

// The local tunnel a central row of this machine stands for.
Tunel importado(const db_online::TunelCentral& c)
{
    Tunel t;
    t.nome = c.nome;
    t.porta = c.porta;
    t.tipo = QStringLiteral("tcp");
    t.categoria = c.tipo;
    t.empresa = base::empresa_do_nome(c.nome, c.tipo);
    t.ip_local = c.ip_local.trimmed().isEmpty() ? QStringLiteral("127.0.0.1") : c.ip_local.trimmed();
    t.porta_local = c.porta_local == 0 ? base::porta_por_omissao(c.tipo) : c.porta_local;
    return t;
}

// One central row applied to the store: a port adopted, a tunnel imported
// or a row rejected. Throws what the store throws.
void aplicar(const Contexto& ctx, Relatorio& r, const db_online::TunelCentral& c, const QHash<QString, Tunel>& locais)
{
    const auto local = locais.constFind(c.nome);
    if (local != locais.constEnd()) {
        if (local->porta == c.porta)
            return;
        if (!base::porta_valida(c.porta)) {
            r.rejeitados << QStringLiteral("%1: porta remota %2 inválida").arg(c.nome, QString::number(c.porta));
            return;
        }
        if (ctx.loja().porta_existe(c.porta)) {
            r.rejeitados << QStringLiteral("%1: a porta remota %2 é de outro túnel desta máquina")
                                .arg(c.nome, QString::number(c.porta));
            return;
        }
        ctx.loja().atualizar_porta(c.nome, c.porta);
        r.atualizados
            // Non-breaking spaces: a message box never parts a port from its arrow.
            << QStringLiteral("%1: %2\u00a0→\u00a0%3")
                   .arg(c.nome, QString::number(local->porta), QString::number(c.porta));
        return;
    }
    const Tunel t = importado(c);
    const QString motivo = motivo_rejeicao(c, t);
    if (!motivo.isEmpty()) {
        r.rejeitados << QStringLiteral("%1: %2").arg(c.nome.isEmpty() ? QStringLiteral("(sem nome)") : c.nome, motivo);
        return;
    }
    // A local unique conflict is told for the row, and the others go on.
    if (ctx.loja().nome_existe(c.nome)) {
        r.rejeitados << QStringLiteral("%1: já existe um túnel desta máquina com este nome").arg(c.nome);
        return;
    }
    if (ctx.loja().porta_existe(c.porta)) {
        r.rejeitados << QStringLiteral("%1: a porta remota %2 é de outro túnel desta máquina")
                            .arg(c.nome, QString::number(c.porta));
        return;
    }
    ctx.loja().adicionar_tunel(t);
    r.importados << c.nome;
}

} // namespace

Proposta propor_adicao(const Contexto& ctx)
{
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

// A refusal after the follow-up of earlier writes: both are told.
// The operator cancelled while it waited: only the follow-up of earlier
// changes was done.
Relatorio cancelada(Relatorio r)
{
    r.cancelada = true;
    return r;
}

Relatorio com_acerto(Relatorio recusa, const Relatorio& acerto)
{
    recusa.acertados = acerto.acertados;
    recusa.nao_registados = acerto.nao_registados;
    return recusa;
}

// The central write of an add or an edit, after the local change (whose
// undo is in desfazer). Answers the refusal that ends the operation, if any.
std::optional<Relatorio> registar_central(const Contexto& ctx, Relatorio& r, Desfazer& desfazer, const Pendente& p,
                                          const Tunel& t, std::function<Pendente()> volta)
{
    db_online::Escrita e;
    try {
        e = pedir(ctx, p);
    } catch (...) {
        r.erro = std::current_exception();
        desfazer.agora();
        return std::nullopt;
    }
    const auto desfazer_tudo = [&] {
        try {
            ctx.loja().limpar_pendente(p.porta);
        } catch (...) {
            r.por_desfazer << base::descrever_atual();
        }
        desfazer.agora();
    };
    switch (e.desfecho) {
    case Desfecho::Feito: break;
    case Desfecho::Desconhecido: r.por_confirmar << por_confirmar(t, e); break;
    case Desfecho::Recusado: desfazer_tudo(); return com_acerto(recusado(Recusa::Duplicado, e.mensagem), r);
    case Desfecho::Bloqueado: desfazer_tudo(); return com_acerto(recusado(Recusa::Bloqueado, e.mensagem), r);
    case Desfecho::Falhou:
        r.falhas_centrais << e.mensagem;
        desfazer_tudo();
        return std::nullopt;
    }
    // The file failing later puts the registry back too, followed up like any write.
    desfazer.central([&ctx, volta] { return pedir(ctx, volta()); });
    return std::nullopt;
}

} // namespace

Relatorio adicionar(const Contexto& ctx, const Tunel& novo)
{
    Relatorio r;
    acertar(ctx, r);
    if (auto recusa = recusa_previa(ctx, novo, std::nullopt))
        return com_acerto(*recusa, r);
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
    if (auto fim = registar_central(ctx, r, desfazer, escrita_central(novo), novo,
                                    [novo] { return remocao(novo, novo.porta); }))
        return *fim;
    if (!r.falhas_centrais.isEmpty() || r.erro)
        return r;
    escrever_ficheiro(ctx, r, &desfazer);
    return r;
}

Relatorio editar(const Contexto& ctx, const Tunel& antigo, const Tunel& novo)
{
    Relatorio r;
    acertar(ctx, r);
    if (auto recusa = recusa_previa(ctx, novo, antigo))
        return com_acerto(*recusa, r);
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
    if (auto fim = registar_central(ctx, r, desfazer, escrita_central(novo, antigo), novo,
                                    [antigo, novo] { return escrita_central(antigo, novo); }))
        return *fim;
    if (!r.falhas_centrais.isEmpty() || r.erro)
        return r;
    escrever_ficheiro(ctx, r, &desfazer);
    return r;
}

Relatorio remover(const Contexto& ctx, const Tunel& tunel)
{
    Relatorio r;
    acertar(ctx, r);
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
        db_online::Escrita e;
        try {
            e = pedir(ctx, remocao(guardado, *porta));
        } catch (...) {
            r.erro = std::current_exception();
            desfazer.agora();
            return r;
        }
        // The tunnel is gone from this machine either way; a central row left
        // behind is told and, unless blocked, removed at the next contact.
        switch (e.desfecho) {
        case Desfecho::Feito: break;
        case Desfecho::Bloqueado: r.bloqueadas << e.mensagem; break;
        case Desfecho::Desconhecido: r.por_confirmar << por_confirmar(guardado, e); break;
        case Desfecho::Recusado:
        case Desfecho::Falhou: r.falhas_centrais << e.mensagem; break;
        }
        desfazer.central([&ctx, guardado] { return pedir(ctx, escrita_central(guardado)); });
    }
    escrever_ficheiro(ctx, r, &desfazer);
    return r;
}

namespace {

// A central row that a pending change of ours is about to replace or remove.
bool em_acerto(const db_online::TunelCentral& c, const QList<Pendente>& pendentes)
{
    for (const Pendente& p : pendentes) {
        if (p.porta == c.porta || p.porta_antiga == c.porta || p.nome == c.nome || p.nome_antigo == c.nome)
            return true;
    }
    return false;
}

} // namespace

Relatorio sincronizar(const Contexto& ctx, const QList<Tunel>& locais)
{
    if (ctx.central().verificar_bloqueio() == db_online::Resposta::Sim)
        return recusado(Recusa::Bloqueado, TEXTO_BLOQUEIO);
    Relatorio acerto;
    acertar(ctx, acerto);
    const db_online::Sincronizacao s = ctx.central().sincronizar_portas();
    if (s.resposta == db_online::Resposta::SemResposta)
        return com_acerto(recusado(Recusa::SemLigacao, s.mensagem), acerto);

    QHash<QString, Tunel> por_nome;
    for (const Tunel& t : locais)
        por_nome.insert(t.nome, t);

    Relatorio r = com_acerto(Relatorio(), acerto);
    QList<Pendente> pendentes;
    try {
        pendentes = ctx.loja().listar_pendentes();
    } catch (...) {
        // An unreadable store stops at the first row below, and is told there.
    }
    // Tunnels the registry refused are told again here, where the operator looks.
    for (const Pendente& p : pendentes) {
        const QString linha = nao_registado(p, p.conflito);
        if (!p.conflito.isEmpty() && !r.nao_registados.contains(linha))
            r.nao_registados << linha;
    }
    for (const db_online::TunelCentral& c : s.linhas) {
        if (em_acerto(c, pendentes)) {
            ++r.em_acerto;
            continue;
        }
        try {
            aplicar(ctx, r, c, por_nome);
        } catch (...) {
            // Each store call commits by itself: what came before stays.
            r.erro = std::current_exception();
            r.parou_em = c.nome;
            break;
        }
    }
    if (r.mudou())
        escrever_ficheiro(ctx, r, nullptr);
    return r;
}

Relatorio acertar_pendentes(const Contexto& ctx)
{
    Relatorio r;
    acertar(ctx, r);
    return r;
}

base::Guarda& guarda()
{
    static base::Guarda g;
    return g;
}

} // namespace tuneis
