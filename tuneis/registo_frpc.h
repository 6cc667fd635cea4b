#pragma once

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringView>

// What frpc's log says, line by line, and the state of the link and of each
// tunnel that follows from it. No files and no widgets here.
namespace tuneis::registo {

enum class Nivel
{
    Nenhum,  // an empty line
    Detalhe, // [T] and [D]
    Info,
    Aviso,
    Erro, // [E], and the plain lines frpc prints when it gives up
};

// What a line tells about the link or a tunnel.
enum class Evento
{
    Nenhum,
    Arranque,       // start frpc service for config file [...]
    ALigar,         // try to connect to server...: every tunnel is down
    ErroServidor,   // the login failed; motivo holds frpc's words
    Ligado,         // login to server success
    Ativo,          // [NAME] start proxy success
    Recusado,       // [NAME] start error: ...
    SemDispositivo, // [NAME] connect to local service [...] error: ...
    Parado,         // frpc service for config file [...] stopped
};

struct Linha
{
    Nivel nivel = Nivel::Nenhum;
    Evento evento = Evento::Nenhum;
    QString hora; // "yyyy-MM-dd HH:mm:ss.zzz", empty for plain lines
    QString tunel;
    QString motivo; // masked
};

// Without colour codes and other control characters (tabs stay).
QString sem_cores(QStringView linha);
// Anything shaped like user:password@ becomes ***:***@: a proxy address in
// a dial error can carry credentials.
QString mascarar(const QString& texto);
// What a line of frpc's log says; colour codes may still be in it.
Linha interpretar(QStringView linha);

// A line cut into what the log page shows and what it keeps aside.
struct Partes
{
    QString hora; // "HH:mm:ss", empty for plain lines
    Nivel nivel = Nivel::Nenhum;
    QString fonte;    // "client/service.go:331"
    QString execucao; // the run id
    QString tunel;
    QString mensagem; // the rest, or the whole plain line
};
// tunel: the line's tunnel when known (tunel_de), since a name may itself
// hold "] "; otherwise what the tunnel's own messages or the first "] "
// tell.
Partes partir(QStringView linha, QStringView tunel = {});

// The tunnel a line of a tunnel's own names, empty for other lines: the
// longest of conhecidos (names seen before) its tunnel group starts with,
// else what its message tells. Names may hold spaces, brackets and any
// other character.
QString tunel_de(QStringView linha, const QSet<QString>& conhecidos);

// The server's reason for refusing a tunnel, in the operator's words when known.
QString motivo_recusa(const QString& erro);

struct EstadoTunel
{
    enum class Tipo
    {
        ALigar,
        Ativo,
        Recusado,
        SemResposta,
        Desligado,
    };
    Tipo tipo = Tipo::ALigar;
    QString motivo; // Recusado only, already in the operator's words
    bool operator==(const EstadoTunel&) const = default;
};

// "Activo", "Recusado: <motivo>", "Sem resposta do dispositivo", "Desligado", "A ligar…".
QString texto(const EstadoTunel& e);

struct EstadoLigacao
{
    enum class Tipo
    {
        Desconhecida,
        ALigar, // trying to reach the server, or again after the link was lost
        Ligado,
        TokenRecusado,
        Inacessivel,
    };
    Tipo tipo = Tipo::Desconhecida;
    QString erro; // Inacessivel only
    bool operator==(const EstadoLigacao&) const = default;
};

// The link to the tunnel server in one line; empty while unknown.
QString texto(const EstadoLigacao& e);

// The states since the service's last start, folded line by line.
class Estados
{
public:
    // True when the line changed something.
    bool aplicar(const Linha& linha);

    // What is shown: the log's word, unless the service is known not to run
    // (servico_corre false).
    EstadoTunel tunel(const QString& nome, bool servico_corre) const;
    EstadoLigacao ligacao(bool servico_corre) const;

    bool operator==(const Estados&) const = default;

private:
    QHash<QString, EstadoTunel> tuneis_;
    EstadoLigacao ligacao_;
    bool parado_ = false;
};

} // namespace tuneis::registo
