#include "tuneis/operacoes.h"

#include "base/categorias.h"
#include "base/erros.h"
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
std::optional<Relatorio> recusa_previa(const Tunel& novo, const std::optional<Tunel>& antigo)
{
    if (db_online::verificar_bloqueio() == db_online::Resposta::Sim)
        return recusado(Recusa::Bloqueado, TEXTO_BLOQUEIO);
    if (auto r = fora_dos_limites(novo, antigo))
        return r;
    const db_online::Verificacao v =
        antigo
            ? db_online::verificar_disponibilidade(novo.nome, novo.porta, novo.categoria, antigo->nome, antigo->porta)
            : db_online::verificar_disponibilidade(novo.nome, novo.porta, novo.categoria);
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
                return base::descrever_actual();
            }
        });
    }

    void central(std::function<db_online::Escrita()> passo)
    {
        passos_.append([passo = std::move(passo)] {
            const db_online::Escrita e = passo();
            return e.ok ? QString() : e.mensagem;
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
void escrever_ficheiro(Relatorio& r, Desfazer* desfazer)
{
    try {
        const EscritaToml e = gerar_toml();
        r.escrito = true;
        r.bloqueado = e.bloqueado;
        r.omitidos = e.omitidos;
    } catch (...) {
        r.erro_ficheiro = std::current_exception();
        if (desfazer)
            desfazer->agora();
    }
}

db_online::Escrita registar(const Tunel& t, std::optional<int> porta_antiga = std::nullopt)
{
    const db_online::TunelCentral c{t.categoria, t.nome, t.porta, t.ip_local, t.porta_local};
    if (porta_antiga)
        return db_online::substituir_tunel(*porta_antiga, c);
    return db_online::registar_tunel(c);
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
void aplicar(Relatorio& r, const db_online::TunelCentral& c, const QHash<QString, Tunel>& locais)
{
    const auto local = locais.constFind(c.nome);
    if (local != locais.constEnd()) {
        if (local->porta == c.porta)
            return;
        if (!base::porta_valida(c.porta)) {
            r.rejeitados << QStringLiteral("%1: porta remota %2 inválida").arg(c.nome, QString::number(c.porta));
            return;
        }
        db_local::atualizar_porta(c.nome, c.porta);
        r.actualizados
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
    db_local::adicionar_tunel(t);
    r.importados << c.nome;
}

} // namespace

Proposta propor_adicao()
{
    Proposta p;
    p.bloqueado = db_online::verificar_bloqueio() == db_online::Resposta::Sim;
    if (p.bloqueado)
        return p;
    // Past a port used locally the registry is asked again, so that the next
    // one is not one another machine holds.
    int porta = db_online::proxima_porta_livre();
    while (db_local::porta_existe(porta) && porta < db_online::PORTA_MAX)
        porta = db_online::proxima_porta_livre(porta + 1);
    p.porta = porta;
    return p;
}

Relatorio adicionar(const Tunel& novo)
{
    if (auto recusa = recusa_previa(novo, std::nullopt))
        return *recusa;
    Relatorio r;
    Desfazer desfazer(r);
    // A local failure stops here, before anything is registered centrally.
    try {
        db_local::adicionar_tunel(novo);
    } catch (...) {
        r.erro = std::current_exception();
        return r;
    }
    desfazer.local([novo] { db_local::remover_tunel(novo.nome); });

    const db_online::Escrita e = registar(novo);
    if (!e.ok) {
        r.falhas_centrais << e.mensagem;
        desfazer.agora();
        return r;
    }
    desfazer.central([novo] { return db_online::remover_tunel(novo.porta); });
    escrever_ficheiro(r, &desfazer);
    return r;
}

Relatorio editar(const Tunel& antigo, const Tunel& novo)
{
    if (auto recusa = recusa_previa(novo, antigo))
        return *recusa;
    Relatorio r;
    Desfazer desfazer(r);
    // Local update first: while it can still fail, the central row keeps the
    // port for this machine.
    try {
        if (!db_local::atualizar_tunel(antigo.nome, novo))
            return recusado(Recusa::NaoExiste, QStringLiteral("O túnel já não existe; a lista foi recarregada."));
    } catch (...) {
        r.erro = std::current_exception();
        return r;
    }
    desfazer.local([antigo, novo] { db_local::atualizar_tunel(novo.nome, antigo); });

    const bool chave_mudou = novo.nome != antigo.nome || novo.porta != antigo.porta;
    const db_online::Escrita e = registar(novo, chave_mudou ? std::optional<int>(antigo.porta) : std::nullopt);
    if (!e.ok) {
        r.falhas_centrais << e.mensagem;
        desfazer.agora();
        return r;
    }
    desfazer.central([antigo, novo] { return registar(antigo, novo.porta); });
    escrever_ficheiro(r, &desfazer);
    return r;
}

Relatorio remover(const Tunel& tunel)
{
    Relatorio r;
    Desfazer desfazer(r);
    std::optional<int> porta;
    try {
        porta = db_local::remover_tunel(tunel.nome);
    } catch (...) {
        r.erro = std::current_exception();
        return r;
    }
    if (porta) {
        Tunel guardado = tunel;
        guardado.porta = *porta;
        desfazer.local([guardado] { db_local::adicionar_tunel(guardado); });
        const db_online::Escrita e = db_online::remover_tunel(*porta);
        // The tunnel is gone from this machine either way: a central row left
        // behind keeps the port for it, and is told.
        if (e.ok)
            desfazer.central([guardado] { return registar(guardado); });
        else
            r.falhas_centrais << e.mensagem;
    }
    escrever_ficheiro(r, &desfazer);
    return r;
}

Relatorio sincronizar(const QList<Tunel>& locais)
{
    if (db_online::verificar_bloqueio() == db_online::Resposta::Sim)
        return recusado(Recusa::Bloqueado, TEXTO_BLOQUEIO);
    const db_online::Sincronizacao s = db_online::sincronizar_portas();
    if (s.resposta == db_online::Resposta::SemResposta)
        return recusado(Recusa::SemLigacao, s.mensagem);

    QHash<QString, Tunel> por_nome;
    for (const Tunel& t : locais)
        por_nome.insert(t.nome, t);

    Relatorio r;
    for (const db_online::TunelCentral& c : s.linhas) {
        try {
            aplicar(r, c, por_nome);
        } catch (...) {
            // Each store call commits by itself: what came before stays.
            r.erro = std::current_exception();
            r.parou_em = c.nome;
            break;
        }
    }
    if (r.mudou())
        escrever_ficheiro(r, nullptr);
    return r;
}

base::Guarda& guarda()
{
    static base::Guarda g;
    return g;
}

} // namespace tuneis
