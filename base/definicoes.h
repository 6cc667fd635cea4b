#pragma once

#include "base/versao.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <variant>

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
inline constexpr int PORTA_CENTRAL = 3306;

struct DefinicoesCentral
{
    QString host;
    int porta = PORTA_CENTRAL;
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

struct Definicoes
{
    // The platform's base folder; in a development build VELMORA_DIR_BASE
    // replaces it when set.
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
    // This machine's name as QLockFile writes it in a lock.
    QString maquina;
    // Where the window's per-user state goes instead of the user's own
    // settings: in a development build with VELMORA_DIR_BASE set, a file of
    // that folder, so that tests running side by side (under Wine: one
    // registry) never share it. Empty otherwise: the user's own settings.
    QString preferencias;
    QString servidor_tuneis; // SERVIDOR_TUNEIS
    QString token_por_omissao;
    QString servidor_por_omissao;
    DefinicoesCentral central;
};

// Reads the base folder and velmora.ini, the only reader of the environment.
// The start-up reads them once and hands each module what it needs.
Definicoes ler_definicoes();

// One key of velmora.ini: the only place its name, its kind and its default
// are given.
struct Chave
{
    enum class Tipo
    {
        Texto,   // verbatim
        Porta,   // 1 to 65535; anything else is the default
        Caminho, // relative to the base folder; absolute, native separators once read
    };
    const char* nome; // "section/key"
    Tipo tipo;
    QString por_omissao; // as if written in the file
    // The member of Definicoes that holds its value.
    std::variant<QString*, int*> (*campo)(Definicoes&);
};

// Every key the program reads.
const QList<Chave>& chaves();

} // namespace base
