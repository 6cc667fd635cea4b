#pragma once

#include "base/definicoes.h"
#include "db_local/db_local.h"
#include "db_online/db_online.h"
#include "service/servico.h"
#include "tuneis/contexto.h"

#include <QString>
#include <QTemporaryDir>
#include <optional>

struct CentralTeste;

// What two loaded cores under Wine may add to a bound the program keeps (a
// deadline, a time-out): checks of such a bound allow it on top.
inline constexpr int FOLGA_MS = 3000;

// The central bounds shortened for a test that only waits on them, restored
// when it goes; a few tests keep the program's own to prove them.
class TemposCurtos
{
public:
    TemposCurtos() : TemposCurtos(std::chrono::seconds(1)) {}
    // limite: the link's time-out, and the deadline one second more.
    explicit TemposCurtos(std::chrono::seconds limite) : antes_(db_online::tempos())
    {
        db_online::Tempos t;
        t.limite = limite;
        t.prazo = limite + std::chrono::seconds(1);
        t.silencio = std::chrono::milliseconds(3000);
        t.intervalo_sonda = std::chrono::milliseconds(100);
        t.repouso = std::chrono::milliseconds(800);
        db_online::definir_tempos(t);
    }
    ~TemposCurtos() { db_online::definir_tempos(antes_); }
    TemposCurtos(const TemposCurtos&) = delete;
    TemposCurtos& operator=(const TemposCurtos&) = delete;

private:
    db_online::Tempos antes_;
};

// A base folder of the test's own (VELMORA_DIR_BASE) with its velmora.ini.
class BaseTeste
{
public:
    struct Central
    {
        QString host;
        int porta = 0;
        QString utilizador;
        QString palavra_passe;
        QString base_dados;
    };

    // nome: how the folder's name begins, e.g. with blanks and accents.
    explicit BaseTeste(const QString& nome = QString());
    ~BaseTeste();
    BaseTeste(const BaseTeste&) = delete;
    BaseTeste& operator=(const BaseTeste&) = delete;

    // Reads the settings as the start-up does; what teste:: builds comes
    // from them.
    static base::Definicoes recarregar();

    // The base folder and a path inside it, with native separators, as the
    // program names them.
    QString dir() const;
    QString ficheiro(const QString& nome) const;

    // Writes velmora.ini and reloads the settings.
    void escrever_ini(const QString& servidor_tuneis = QStringLiteral("203.0.113.7"),
                      const QString& token_por_omissao = QString(),
                      const std::optional<Central>& central = std::nullopt);
    // The central settings of a throwaway database, of a port that refuses
    // links, or of a server that accepts and never answers.
    static Central central_de(const CentralTeste& c);
    static Central central_recusada();
    static Central central_muda(int porta);

    QByteArray ler(const QString& nome) const;
    void escrever(const QString& nome, const QByteArray& bytes) const;

private:
    QTemporaryDir dir_;
    QByteArray anterior_;
    bool havia_anterior_ = false;
};

// What the program builds from the settings BaseTeste last read.
namespace teste {
const base::Definicoes& definicoes();
db_local::Loja loja();
db_online::Central central();
servico::Servico servico();
tuneis::Contexto contexto();
} // namespace teste
