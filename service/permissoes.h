#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

// Who may change the base folder. The service runs nssm.exe and
// VelmoraCT.exe from it as LocalSystem: anyone who may write there may run
// a program of their own as LocalSystem, or read velmora.ini's password.
namespace servico::permissoes {

// The base folder's DACL, protected from C:\'s: SYSTEM and Administrators
// full control over it and all it holds; Users may only list it. What is
// made in it (velmora.ini, VelmoraCT.toml, Velmora.db, logs\) inherits
// only the first two, also when a file is replaced by a new one.
inline constexpr auto SDDL_PASTA_BASE = "D:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;;0x1200a9;;;BU)";
// Added by the installer to each of the program's own files and folders:
// Users may read and run them.
inline constexpr auto SDDL_PROGRAMA = "D:AI(A;OICI;0x1200a9;;;BU)";

// One entry of a DACL.
struct Entrada
{
    bool permite = true; // an allow entry; else a deny one
    quint32 flags = 0;   // ACE flags (inheritance)
    quint32 mascara = 0; // access mask
    QString sid;         // "S-1-5-18"
};

// What changes a file or folder of the base folder: write, append, delete,
// change its permissions or owner.
inline constexpr quint32 ESCRITA = 0x2 | 0x4 | 0x40 | 0x10000 | 0x40000 | 0x80000 | 0x10000000 | 0x40000000;
// What lets someone rename or replace a folder above it, or a folder in
// it: delete it, delete what it holds, change its permissions or owner.
// Adding a folder beside it (C:\ lets every user) swaps nothing.
inline constexpr quint32 TROCA = 0x40 | 0x10000 | 0x40000 | 0x80000 | 0x10000000;

// The accounts, other than SYSTEM, Administrators and TrustedInstaller,
// that an allow entry lets do any of direitos to the object itself.
QStringList escritores_alheios(const QList<Entrada>& entradas, quint32 direitos = ESCRITA);

// Who owns an object and its DACL: an owner may always rewrite the DACL.
struct Seguranca
{
    QString dono; // a SID
    QList<Entrada> entradas;
};

#ifdef Q_OS_WIN
// An SDDL string's DACL as Windows reads it; nullopt when it refuses it.
std::optional<QList<Entrada>> entradas(const QString& sddl);
// The owner and DACL of a file or folder; nullopt when they cannot be read.
std::optional<Seguranca> seguranca_de(const QString& caminho);
// Gives the folder SDDL_PASTA_BASE; the system's words when it could not.
QString proteger_pasta(const QString& pasta);
#endif

#ifdef VELMORA_DESENVOLVIMENTO
// For the tests, where Wine keeps no DACL: the owner and entries of a path
// in place of the system's (nullopt: the system's). Answers the one it
// replaces.
using Leitor = std::optional<Seguranca> (*)(const QString& caminho);
Leitor substituir_leitor(Leitor leitor);
#endif

// Before the service is installed: the base folder protected, and the
// operator's words when someone other than an administrator may still
// change it or anything in it (nssm.exe, VelmoraCT.exe, a DLL they load),
// or rename or replace a folder above it, by its entries or as its owner;
// empty when all is well. Does nothing off Windows.
QString verificar_pasta(const QString& pasta, const QStringList& programas);

} // namespace servico::permissoes
