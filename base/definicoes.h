#pragma once

#include "base/versao.h"

#include <QString>
#include <QStringList>

// Fixed values of the program and the installation settings read from
// velmora.ini in the base folder. Nothing of an installation is built in.
// Values are taken verbatim: everything after the first "=", trimmed; ";"
// and "#" start a comment only at the start of a line or after a section
// header.
namespace base {

inline constexpr auto APP_VERSION = VELMORA_VERSAO;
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
    // TLS: the server's certificate authority (PEM file, absolute once read)
    // and the SHA-1 fingerprint of its certificate; either one, or both,
    // makes every link TLS with no fallback to plain.
    QString ca;
    QString impressao_digital;
};

// The base folder and what the program keeps in it, with native separators.
struct Pastas
{
    QString base; // absolute, no trailing separator
    QString ficheiro(const QString& nome) const;
    QString frpc_exe() const;
    QString frpc_toml() const;
    QString nssm_exe() const;
    QString logs() const;
    QString velmora_db() const;
};

// The platform's base folder; in a development build VELMORA_DIR_BASE
// replaces it when set.
Pastas pastas();

struct Definicoes
{
    Pastas pastas;
    QString dir_base; // pastas.base
    QString ficheiro; // path of velmora.ini
    // Why velmora.ini could not be read (missing, unreadable, not UTF-8);
    // empty when it was. The values are then all defaults.
    QString falha_ficheiro;
    // Lines of velmora.ini the program does not know, as "[section] line".
    QStringList chaves_desconhecidas;
    // Keys given more than once, as "[section] key (linhas 3 e 9)"; the
    // last value counts.
    QStringList chaves_repetidas;
    QString servidor_tuneis; // SERVIDOR_TUNEIS
    QString token_por_omissao;
    QString servidor_por_omissao;
    DefinicoesCentral central;
};

// Reads the base folder and velmora.ini. The start-up reads them once and
// hands each module what it needs.
Definicoes ler_definicoes();

} // namespace base
