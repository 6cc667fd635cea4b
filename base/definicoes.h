#pragma once

#include <QString>
#include <QStringList>

// Fixed values of the program and the installation settings read from
// velmora.ini in the base folder. Nothing of an installation is built in.
// Values are taken verbatim: everything after the first "=", trimmed; ";"
// and "#" start a comment only at the start of a line.
namespace base {

inline constexpr auto APP_VERSION = "7.012";
inline constexpr auto NOME_SERVICO = "Halvane";
inline constexpr int PORTA_SERVIDOR_TUNEIS = 7000;
inline constexpr auto FICHEIRO_DEFINICOES = "velmora.ini";

struct DefinicoesCentral
{
    QString host;
    int porta = 3306;
    QString utilizador;
    QString palavra_passe; // never logged, printed or shown
    QString base_dados;
};

struct Definicoes
{
    QString dir_base; // absolute, native separators, no trailing separator
    QString ficheiro; // path of velmora.ini
    // Why velmora.ini could not be read (missing, unreadable, not UTF-8);
    // empty when it was. The values are then all defaults.
    QString falha_ficheiro;
    // Lines of velmora.ini the program does not know, as "[section] line".
    QStringList chaves_desconhecidas;
    QString servidor_tuneis; // SERVIDOR_TUNEIS
    QString token_por_omissao;
    QString servidor_por_omissao;
    DefinicoesCentral central;
};

// Reads VELMORA_DIR_BASE and velmora.ini again. Called at start and by tests
// between cases; never while a worker thread runs.
void carregar_definicoes();
const Definicoes& definicoes();

// Base folder: VELMORA_DIR_BASE when set, else the platform default.
QString DIR_BASE();
QString FRPC_EXE();
QString FRPC_TOML();
QString NSSM_EXE();
QString DIR_LOGS();
QString SERVIDOR_TUNEIS();
QString TOKEN_POR_OMISSAO();

// A file or folder inside the base folder, with native separators.
QString no_dir_base(const QString& nome);

} // namespace base
