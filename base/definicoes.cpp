#include "base/definicoes.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

namespace base {

namespace {

QString dir_base_por_omissao()
{
#ifdef Q_OS_WIN
    return QStringLiteral("C:\\QuorbitERP\\Quorbit_velmora");
#else
    // Without an application object yet, so the folder is named here.
    const QString dados = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return QDir(dados).filePath(QStringLiteral("Quorbit/Velmora"));
#endif
}

// QSettings splits an unquoted value at commas; the settings are plain texts.
QString texto(const QSettings& ini, const char* chave)
{
    const QVariant v = ini.value(QLatin1String(chave));
    if (v.typeId() == QMetaType::QStringList)
        return v.toStringList().join(QLatin1Char(','));
    return v.toString();
}

Definicoes ler()
{
    Definicoes d;
    QString base = qEnvironmentVariable("VELMORA_DIR_BASE");
    if (base.isEmpty())
        base = dir_base_por_omissao();
    base = QDir::cleanPath(QDir(base).absolutePath());
    d.dir_base = QDir::toNativeSeparators(base);
    d.ficheiro = QDir::toNativeSeparators(QDir(base).filePath(QString::fromLatin1(FICHEIRO_DEFINICOES)));
    d.ficheiro_lido = QFileInfo(d.ficheiro).isFile();
    if (!d.ficheiro_lido)
        return d;

    QSettings ini(d.ficheiro, QSettings::IniFormat);
    d.servidor_tuneis = texto(ini, "tuneis/servidor").trimmed();
    d.token_por_omissao = texto(ini, "tuneis/token_por_omissao").trimmed();
    d.servidor_por_omissao = texto(ini, "local/servidor_por_omissao").trimmed();
    d.central.host = texto(ini, "central/host").trimmed();
    bool ok = false;
    const int porta = ini.value("central/porta").toInt(&ok);
    if (ok && porta > 0 && porta < 65536)
        d.central.porta = porta;
    d.central.utilizador = texto(ini, "central/utilizador");
    d.central.palavra_passe = texto(ini, "central/palavra_passe");
    d.central.base_dados = texto(ini, "central/base_dados").trimmed();
    return d;
}

Definicoes& atuais()
{
    static Definicoes d = ler();
    return d;
}

} // namespace

void carregar_definicoes() { atuais() = ler(); }

const Definicoes& definicoes() { return atuais(); }

QString no_dir_base(const QString& nome)
{
    return QDir::toNativeSeparators(QDir(QDir::fromNativeSeparators(atuais().dir_base)).filePath(nome));
}

QString DIR_BASE() { return atuais().dir_base; }
QString FRPC_EXE() { return no_dir_base(QStringLiteral("VelmoraCT.exe")); }
QString FRPC_TOML() { return no_dir_base(QStringLiteral("VelmoraCT.toml")); }
QString NSSM_EXE() { return no_dir_base(QStringLiteral("nssm.exe")); }
QString DIR_LOGS() { return no_dir_base(QStringLiteral("logs")); }
QString SERVIDOR_TUNEIS() { return atuais().servidor_tuneis; }
QString TOKEN_POR_OMISSAO() { return atuais().token_por_omissao; }

} // namespace base
