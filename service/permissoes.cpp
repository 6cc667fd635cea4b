/*
 * Locks down the folder a LocalSystem service runs from and then looks for any account, other than
 * administrators, that could still alter it. verificar_pasta drives this: it applies the fixed
 * DACL first, then reads the owner and entries of the folder, its contents and its parent folders,
 * and stops at the first one that fails. The raw entries are filtered by escritores_alheios, whose
 * SIDs administrador then narrows to accounts without administrator rights. A result that cannot
 * be read counts as a refusal, and the strings returned are the operator's messages, empty for
 * success. The development build can put a reader of its own before the system's.
 */
#include "service/permissoes.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <utility>

#ifdef Q_OS_WIN
#include "base/win32.h"
// After windows.h.
#include <aclapi.h>
#include <lm.h>
#include <sddl.h>
#endif

namespace servico::permissoes {

namespace {

constexpr quint32 SO_HERANCA = 0x08; // INHERIT_ONLY_ACE: not for the object itself

// Compared as exact SID text, so the match does not depend on the language Windows gives the
// account names in.
const QStringList DE_CONFIANCA = {
    QStringLiteral("S-1-5-18"),                                                       // SYSTEM
    QStringLiteral("S-1-5-32-544"),                                                   // Administrators
    QStringLiteral("S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464"), // TrustedInstaller
};

#ifdef VELMORA_DESENVOLVIMENTO
// Shared by the whole process: ler asks it first while it is set, and verificar_pasta then runs
// its checks off Windows too.
Leitor leitor_substituto = nullptr;
#endif

#ifdef Q_OS_WIN
QString erro_sistema(DWORD codigo)
{
    wchar_t* texto = nullptr;
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                   codigo, 0, reinterpret_cast<wchar_t*>(&texto), 0, nullptr);
    // The system's text ends in a line break, hence trimmed. When FormatMessageW has no text for
    // the code, texto stays null and the number is shown instead; LocalFree accepts the null.
    QString r = texto ? QString::fromWCharArray(texto).trimmed() : QStringLiteral("erro %1").arg(codigo);
    LocalFree(texto);
    return r;
}

// A failed read of one entry gives nullopt for the whole list, which makes verificar_pasta refuse
// rather than judge by the entries read so far.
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

// The substitute's nullopt means "not mine" and falls through to the system. Off Windows there is
// nothing to fall through to, so the path counts as unreadable.
std::optional<Seguranca> ler(const QString& caminho)
{
#ifdef VELMORA_DESENVOLVIMENTO
    if (leitor_substituto)
        if (auto r = leitor_substituto(caminho))
            return r;
#endif
#ifdef Q_OS_WIN
    return seguranca_de(caminho);
#else
    Q_UNUSED(caminho);
    return std::nullopt;
#endif
}

#ifdef Q_OS_WIN
PSID sid_de(const QString& texto)
{
    PSID sid = nullptr;
    if (!ConvertStringSidToSidW(reinterpret_cast<const wchar_t*>(texto.utf16()), &sid))
        return nullptr;
    return sid;
}

// "DOMAIN\name" of a SID; empty when unknown. utilizador: set when it
// names a user, not a group.
QString conta_de(const QString& texto, bool* utilizador = nullptr)
{
    PSID sid = sid_de(texto);
    if (!sid)
        return QString();
    wchar_t nome[256];
    wchar_t dominio[256];
    DWORD n = 256;
    DWORD d = 256;
    SID_NAME_USE uso;
    QString r;
    // A name too long for the 256-character buffers makes the lookup fail: the result is empty and
    // *utilizador keeps the caller's value, so callers set it to false first.
    if (LookupAccountSidW(nullptr, sid, nome, &n, dominio, &d, &uso)) {
        // After success d is the domain's length without its terminator. It is 0 for an account
        // with no domain, whose name then stands alone, with no leading backslash.
        r = d > 0 ? QString::fromWCharArray(dominio) + QLatin1Char('\\') + QString::fromWCharArray(nome)
                  : QString::fromWCharArray(nome);
        if (utilizador)
            *utilizador = uso == SidTypeUser;
    }
    LocalFree(sid);
    return r;
}
#endif

// For messages only. An account that cannot be named, such as a deleted one, is shown by its SID,
// so the operator still has something to search for.
QString nome_conta(const QString& sid)
{
    if (sid == QLatin1String("S-1-5-32-545"))
        return QStringLiteral("Utilizadores");
    if (sid == QLatin1String("S-1-5-11"))
        return QStringLiteral("Utilizadores autenticados");
    if (sid == QLatin1String("S-1-1-0"))
        return QStringLiteral("Todos");
#ifdef Q_OS_WIN
    if (const QString conta = conta_de(sid); !conta.isEmpty())
        return conta;
#endif
    return sid;
}

// A user in the Administrators group, directly or through a domain group:
// such an account may change the folder anyway.
bool administrador(const QString& sid)
{
    if (DE_CONFIANCA.contains(sid))
        return true;
#ifdef Q_OS_WIN
    // Only a user's groups are asked for: Users or Everyone is no
    // administrator, whatever their members.
    bool utilizador = false;
    const QString conta = conta_de(sid, &utilizador);
    // The group's name is looked up by SID because Windows translates it. Only the part after the
    // backslash is kept, since NetUserGetLocalGroups lists local groups without a domain.
    const QString grupo = conta_de(QStringLiteral("S-1-5-32-544")).section(QLatin1Char('\\'), -1);
    if (conta.isEmpty() || !utilizador || grupo.isEmpty())
        return false;
    LOCALGROUP_USERS_INFO_0* grupos = nullptr;
    DWORD lidos = 0;
    DWORD total = 0;
    // Any failure here, such as a domain that cannot be reached, answers false: the account is
    // then treated as a stranger and the installation is refused.
    if (NetUserGetLocalGroups(nullptr, reinterpret_cast<const wchar_t*>(conta.utf16()), 0, LG_INCLUDE_INDIRECT,
                              reinterpret_cast<LPBYTE*>(&grupos), MAX_PREFERRED_LENGTH, &lidos, &total) != NERR_Success)
        return false;
    bool r = false;
    for (DWORD i = 0; i < lidos; ++i)
        r = r || QString::fromWCharArray(grupos[i].lgrui0_name).compare(grupo, Qt::CaseInsensitive) == 0;
    NetApiBufferFree(grupos);
    return r;
#else
    return false;
#endif
}

// Everything directly in the base folder: the service's programs, the
// DLLs they would load from their own folder, the logs folder.
QStringList conteudo(const QString& pasta)
{
    QStringList r;
    const QDir d(pasta);
    // Without QDir::Hidden a hidden DLL would go unchecked. Sorting by name makes the first object
    // refused the same on each run.
    for (const QString& nome :
         d.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name))
        r << d.filePath(nome);
    return r;
}

// The folders above, up to the drive's root.
QStringList acima(const QString& pasta)
{
    QStringList r;
    QDir d(QFileInfo(pasta).absoluteFilePath());
    // cdUp answers false at the root, which ends the loop: C:/Apps/Velmora gives C:/Apps, then
    // C:/. The folder itself is not in the list.
    while (d.cdUp())
        r << d.absolutePath();
    return r;
}

} // namespace

// Deny entries are skipped, not subtracted, so an account both denied and allowed is still listed.
// The result errs on the strict side. Each SID appears once, in the order of the entries.
QStringList escritores_alheios(const QList<Entrada>& entradas, quint32 direitos)
{
    QStringList r;
    for (const Entrada& e : entradas) {
        // With flags 0x0b the 0x08 bit is set and the entry is skipped; with 0x03 it counts. A
        // mask of 0x1200a9 shares no bit with ESCRITA and passes, while 0x1301bf shares 0x10006
        // and its account is listed.
        if (!e.permite || (e.flags & SO_HERANCA) || !(e.mascara & direitos) || DE_CONFIANCA.contains(e.sid))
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
    // Stays nullopt when the string has no DACL part, as in "O:BA"; an empty list would instead
    // mean a DACL without entries.
    std::optional<QList<Entrada>> r;
    if (GetSecurityDescriptorDacl(sd, &presente, &dacl, &por_omissao) && presente)
        r = ler_dacl(dacl);
    LocalFree(sd);
    return r;
}

// dono and dacl point into sd, so both must be turned into copies before LocalFree(sd). Owner and
// entries come together or not at all.
std::optional<Seguranca> seguranca_de(const QString& caminho)
{
    PSID dono = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    const QString nativo = QDir::toNativeSeparators(caminho);
    if (GetNamedSecurityInfoW(reinterpret_cast<const wchar_t*>(nativo.utf16()), SE_FILE_OBJECT,
                              OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &dono, nullptr, &dacl, nullptr,
                              &sd) != ERROR_SUCCESS)
        return std::nullopt;
    std::optional<Seguranca> r;
    wchar_t* sid = nullptr;
    if (dono && ConvertSidToStringSidW(dono, &sid)) {
        if (std::optional<QList<Entrada>> e = ler_dacl(dacl))
            r = Seguranca{QString::fromWCharArray(sid), *e};
        LocalFree(sid);
    }
    LocalFree(sd);
    return r;
}

// Existing entries of the folder's DACL are replaced, not merged, and Windows passes the
// inheritable ones on to what the folder already holds. The owner is left as it was, which is why
// verificar_pasta checks it separately.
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
        // The protected flag stops entries of the parent folder from being inherited again. dacl
        // lies inside sd, so sd is freed only after this call.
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
// Passing the returned reader back restores the earlier state; nullptr returns to the system's own
// reading.
Leitor substituir_leitor(Leitor leitor) { return std::exchange(leitor_substituto, leitor); }
#endif

// The order matters: protecting comes first so that the checks read the DACLs that result from it.
// A later refusal does not undo the protection, so the operator can correct the object named and
// run it again.
QString verificar_pasta(const QString& pasta, const QStringList& programas)
{
#ifdef Q_OS_WIN
    const QString protecao = proteger_pasta(pasta);
    if (!protecao.isEmpty())
        return QStringLiteral("Não foi possível proteger a pasta %1 (%2). O serviço não foi instalado.")
            .arg(QDir::toNativeSeparators(pasta), protecao);
#endif
    bool ler_algo = false;
#ifdef Q_OS_WIN
    ler_algo = true;
#endif
#ifdef VELMORA_DESENVOLVIMENTO
    ler_algo = ler_algo || leitor_substituto;
#endif
    if (!ler_algo)
        return QString();
    // Pairs each path with the rights that matter on it. The base folder comes first, then the
    // programs and contents, then the parents.
    QList<std::pair<QString, quint32>> objetos{{pasta, ESCRITA}};
    for (const QString& f : programas + conteudo(pasta)) {
        // The programs normally lie in the base folder and so appear in conteudo as well. Paths
        // are compared as text; one spelled differently is merely checked twice.
        if (std::find_if(objetos.cbegin(), objetos.cend(), [&f](const auto& o) { return o.first == f; }) ==
            objetos.cend())
            objetos.append({f, ESCRITA});
    }
    // Parents get the narrower mask: a right to add folders, 0x4, is in ESCRITA but not in TROCA,
    // so it does not cause a refusal on C:\.
    for (const QString& f : acima(pasta))
        objetos.append({f, TROCA});
    for (const auto& [f, direitos] : objetos) {
        const std::optional<Seguranca> s = ler(f);
        if (!s)
            return QStringLiteral("Não foi possível ler as permissões de %1. O serviço não foi instalado.")
                .arg(QDir::toNativeSeparators(f));
        // Only the entries from acima carry TROCA, so the mask also tells which message fits.
        const bool acima_da_base = direitos == TROCA;
        // The owner is checked before the entries because clean entries prove little when the
        // owner can rewrite them.
        if (!administrador(s->dono))
            return QStringLiteral("%1 pertence a %2, que lhe pode mudar as permissões, e o serviço corre como "
                                  "LocalSystem. Dê-o aos Administradores (Propriedades, Segurança, Avançadas, "
                                  "Proprietário). O serviço não foi instalado.")
                .arg(QDir::toNativeSeparators(f), nome_conta(s->dono));
        QStringList contas;
        // escritores_alheios drops only the fixed SIDs; a personal account in the Administrators
        // group is let through here.
        for (const QString& sid : escritores_alheios(s->entradas, direitos)) {
            if (!administrador(sid))
                contas << nome_conta(sid);
        }
        if (contas.isEmpty())
            continue;
        if (acima_da_base)
            return QStringLiteral("A pasta %1 pode ser mudada de nome ou substituída por %2, e com ela a pasta "
                                  "base, de onde o serviço corre como LocalSystem. Dê-lhe as permissões da pasta "
                                  "base (só SYSTEM e Administradores a podem alterar). O serviço não foi instalado.")
                .arg(QDir::toNativeSeparators(f), contas.join(QStringLiteral(", ")));
        return QStringLiteral("%1 pode ser alterado por %2, e o serviço corre como LocalSystem. "
                              "Dê-lhe as permissões da pasta base (só SYSTEM e Administradores o podem "
                              "alterar). O serviço não foi instalado.")
            .arg(QDir::toNativeSeparators(f), contas.join(QStringLiteral(", ")));
    }
    return QString();
}

} // namespace servico::permissoes
