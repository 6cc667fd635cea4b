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

// The accounts, other than SYSTEM, Administrators and TrustedInstaller,
// that an allow entry lets change the object itself: write, append,
// delete, change its permissions or owner.
QStringList escritores_alheios(const QList<Entrada>& entradas);

#ifdef Q_OS_WIN
// An SDDL string's DACL as Windows reads it; nullopt when it refuses it.
std::optional<QList<Entrada>> entradas(const QString& sddl);
// The DACL of a file or folder; nullopt when it cannot be read.
std::optional<QList<Entrada>> entradas_de(const QString& caminho);
// Gives the folder SDDL_PASTA_BASE; the system's words when it could not.
QString proteger_pasta(const QString& pasta);
#endif

#ifdef VELMORA_DESENVOLVIMENTO
// For the tests, where Wine keeps no DACL: the entries of a path in place
// of the system's (nullopt: the system's). Answers the one it replaces.
using Leitor = std::optional<QList<Entrada>> (*)(const QString& caminho);
Leitor substituir_leitor(Leitor leitor);
#endif

// Before the service is installed: the base folder protected, and the
// operator's words when it, nssm.exe or VelmoraCT.exe may still be changed
// by someone else; empty when all is well. Does nothing off Windows.
QString verificar_pasta(const QString& pasta, const QStringList& programas);

} // namespace servico::permissoes
