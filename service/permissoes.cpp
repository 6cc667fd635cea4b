/*
 * Applies a fixed access list to the base folder, then reads back the lists of that folder and of
 * the given programs to find accounts that may still alter them. verificar_pasta drives this:
 * proteger_pasta sets the list, ler fetches each path's entries, escritores_alheios picks out the
 * SIDs and nome_conta words them for the operator. An empty string means no objection, and the
 * first problem met ends the run with its message. The substitute reader of development builds is
 * the only state kept between calls.
 */
#include "service/permissoes.h"

#include <QDir>
#include <utility>

#ifdef Q_OS_WIN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// After windows.h.
#include <aclapi.h>
#include <sddl.h>
#endif

namespace servico::permissoes {

namespace {

// FILE_WRITE_DATA/ADD_FILE, FILE_APPEND_DATA/ADD_SUBDIRECTORY,
// FILE_DELETE_CHILD, DELETE, WRITE_DAC, WRITE_OWNER, GENERIC_ALL,
// GENERIC_WRITE.
constexpr quint32 ESCRITA = 0x2 | 0x4 | 0x40 | 0x10000 | 0x40000 | 0x80000 | 0x10000000 | 0x40000000;
// Flags 0x0B (both inherit bits plus this one) are passed over, while 0x03 also applies to the
// object and is judged.
constexpr quint32 SO_HERANCA = 0x08; // INHERIT_ONLY_ACE: not for the object itself

const QStringList DE_CONFIANCA = {
    QStringLiteral("S-1-5-18"),                                                       // SYSTEM
    QStringLiteral("S-1-5-32-544"),                                                   // Administrators
    QStringLiteral("S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464"), // TrustedInstaller
};

#ifdef VELMORA_DESENVOLVIMENTO
Leitor leitor_substituto = nullptr;
#endif

#ifdef Q_OS_WIN
QString erro_sistema(DWORD codigo)
{
    wchar_t* texto = nullptr;
    // The system allocates the buffer, so the address of texto goes in place of a buffer and
    // LocalFree releases it. Inserts are ignored because no arguments are given for them. On
    // failure texto stays null and the number is shown, such as "erro 5".
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                   codigo, 0, reinterpret_cast<wchar_t*>(&texto), 0, nullptr);
    QString r = texto ? QString::fromWCharArray(texto).trimmed() : QStringLiteral("erro %1").arg(codigo);
    LocalFree(texto);
    return r;
}

std::optional<QList<Entrada>> ler_dacl(PACL dacl)
{
    QList<Entrada> r;
    if (!dacl)
        return r; // no DACL: everyone may do everything
    ACL_SIZE_INFORMATION info{};
    if (!GetAclInformation(dacl, &info, sizeof info, AclSizeInformation))
        return std::nullopt;
    for (DWORD i = 0; i < info.AceCount; ++i) {
        void* ace = nullptr;
        if (!GetAce(dacl, i, &ace))
            return std::nullopt;
        const auto* cabecalho = static_cast<const ACE_HEADER*>(ace);
        if (cabecalho->AceType != ACCESS_ALLOWED_ACE_TYPE && cabecalho->AceType != ACCESS_DENIED_ACE_TYPE)
            continue;
        // Both types share this layout.
        auto* permitida = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        // SidStart is the first word of a SID stored inside the entry, so its address is the
        // SID's. Windows allocates the string, which is copied before LocalFree.
        wchar_t* sid = nullptr;
        if (!ConvertSidToStringSidW(reinterpret_cast<PSID>(&permitida->SidStart), &sid))
            return std::nullopt;
        r.append({cabecalho->AceType == ACCESS_ALLOWED_ACE_TYPE, cabecalho->AceFlags, permitida->Mask,
                  QString::fromWCharArray(sid)});
        LocalFree(sid);
    }
    return r;
}

// A self-relative descriptor from an SDDL string, freed with LocalFree.
PSECURITY_DESCRIPTOR descritor(const QString& sddl)
{
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(reinterpret_cast<const wchar_t*>(sddl.utf16()),
                                                              SDDL_REVISION_1, &sd, nullptr))
        return nullptr;
    return sd;
}
#endif

QString nome_conta(const QString& sid)
{
    if (sid == QLatin1String("S-1-5-32-545"))
        return QStringLiteral("Utilizadores");
    if (sid == QLatin1String("S-1-5-11"))
        return QStringLiteral("Utilizadores autenticados");
    if (sid == QLatin1String("S-1-1-0"))
        return QStringLiteral("Todos");
    return sid;
}

std::optional<QList<Entrada>> ler(const QString& caminho)
{
#ifdef VELMORA_DESENVOLVIMENTO
    // A nullopt from the substitute falls through to the system's reader. Off Windows the result
    // is then nullopt, which verificar_pasta turns into a refusal.
    if (leitor_substituto)
        if (auto r = leitor_substituto(caminho))
            return r;
#endif
#ifdef Q_OS_WIN
    return entradas_de(caminho);
#else
    Q_UNUSED(caminho);
    return std::nullopt;
#endif
}

} // namespace

QStringList escritores_alheios(const QList<Entrada>& entradas)
{
    QStringList r;
    for (const Entrada& e : entradas) {
        // The mask 0x1200a9 shares no bit with ESCRITA and is passed over; 0x1200ab has 0x2 and is
        // reported. Deny entries are not set against allow ones, so an account with both is still
        // listed.
        if (!e.permite || (e.flags & SO_HERANCA) || !(e.mascara & ESCRITA) || DE_CONFIANCA.contains(e.sid))
            continue;
        if (!r.contains(e.sid))
            r << e.sid;
    }
    return r;
}

#ifdef Q_OS_WIN
std::optional<QList<Entrada>> entradas(const QString& sddl)
{
    PSECURITY_DESCRIPTOR sd = descritor(sddl);
    if (!sd)
        return std::nullopt;
    BOOL presente = FALSE, por_omissao = FALSE;
    PACL dacl = nullptr;
    std::optional<QList<Entrada>> r;
    // r stays nullopt when the string has no D: part, which keeps that case apart from a DACL
    // without entries.
    if (GetSecurityDescriptorDacl(sd, &presente, &dacl, &por_omissao) && presente)
        r = ler_dacl(dacl);
    // dacl points into sd, so sd must outlive the reading.
    LocalFree(sd);
    return r;
}

std::optional<QList<Entrada>> entradas_de(const QString& caminho)
{
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    const QString nativo = QDir::toNativeSeparators(caminho);
    if (GetNamedSecurityInfoW(reinterpret_cast<const wchar_t*>(nativo.utf16()), SE_FILE_OBJECT,
                              DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr, &sd) != ERROR_SUCCESS)
        return std::nullopt;
    std::optional<QList<Entrada>> r = ler_dacl(dacl);
    LocalFree(sd);
    return r;
}

QString proteger_pasta(const QString& pasta)
{
    PSECURITY_DESCRIPTOR sd = descritor(QString::fromLatin1(SDDL_PASTA_BASE));
    if (!sd)
        return erro_sistema(GetLastError());
    BOOL presente = FALSE, por_omissao = FALSE;
    PACL dacl = nullptr;
    QString r;
    if (!GetSecurityDescriptorDacl(sd, &presente, &dacl, &por_omissao)) {
        r = erro_sistema(GetLastError());
    } else {
        QString nativo = QDir::toNativeSeparators(pasta);
        // The call returns its error code instead of leaving it to GetLastError. The protected
        // flag stops entries coming down from the parent folder; owner, group and SACL are null
        // because only the DACL is set.
        const DWORD e = SetNamedSecurityInfoW(reinterpret_cast<wchar_t*>(nativo.data()), SE_FILE_OBJECT,
                                              DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                              nullptr, dacl, nullptr);
        if (e != ERROR_SUCCESS)
            r = erro_sistema(e);
    }
    LocalFree(sd);
    return r;
}
#endif

#ifdef VELMORA_DESENVOLVIMENTO
Leitor substituir_leitor(Leitor leitor) { return std::exchange(leitor_substituto, leitor); }
#endif

QString verificar_pasta(const QString& pasta, const QStringList& programas)
{
#ifdef Q_OS_WIN
    // Protection comes first, so that the reading below sees the list as it now stands.
    const QString protecao = proteger_pasta(pasta);
    if (!protecao.isEmpty())
        return QStringLiteral("Não foi possível proteger a pasta %1 (%2). O serviço não foi instalado.")
            .arg(QDir::toNativeSeparators(pasta), protecao);
#endif
    // Stays false off Windows unless a substitute reader is set; the answer is then empty and
    // nothing is read.
    bool ler_algo = false;
#ifdef Q_OS_WIN
    ler_algo = true;
#endif
#ifdef VELMORA_DESENVOLVIMENTO
    ler_algo = ler_algo || leitor_substituto;
#endif
    if (!ler_algo)
        return QString();
    for (const QString& f : QStringList{pasta} + programas) {
        const std::optional<QList<Entrada>> e = ler(f);
        if (!e)
            return QStringLiteral("Não foi possível ler as permissões de %1. O serviço não foi instalado.")
                .arg(QDir::toNativeSeparators(f));
        QStringList contas;
        for (const QString& sid : escritores_alheios(*e))
            contas << nome_conta(sid);
        if (!contas.isEmpty())
            return QStringLiteral("%1 pode ser alterado por %2, e o serviço corre como LocalSystem. "
                                  "Dê-lhe as permissões da pasta base (só SYSTEM e Administradores o podem "
                                  "alterar). O serviço não foi instalado.")
                .arg(QDir::toNativeSeparators(f), contas.join(QStringLiteral(", ")));
    }
    return QString();
}

} // namespace servico::permissoes
