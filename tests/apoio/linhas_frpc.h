#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

// Lines of frpc's log as the releases write them, for the tests.
namespace linhas_frpc {

inline const QString ID_EXECUCAO = QStringLiteral("4b1c9e0f2a7d6e38");
inline const QString TOML = QStringLiteral("C:\\QuorbitERP\\Quorbit_velmora\\VelmoraCT.toml");

// 0.55 and later, as written to a file: the level's colour first, and the
// reset of the line before it at its start. `segundo` counts from 09:00.
inline QString l55(int segundo, char nivel, const QString& msg, bool cores = true)
{
    const QString hora = QDateTime(QDate(2026, 7, 24), QTime(9, 0))
                             .addMSecs(qint64(segundo) * 1000 + 160)
                             .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    const QString linha = QStringLiteral("%1 [%2] [client/service.go:331] %3").arg(hora, QChar::fromLatin1(nivel), msg);
    if (!cores)
        return linha;
    const char* cor = nivel == 'W' ? "1;33" : nivel == 'E' ? "1;31" : nivel == 'D' ? "1;36" : "1;34";
    return QStringLiteral("\x1b[0m\x1b[%1m").arg(QLatin1String(cor)) + linha;
}

// 0.52 to 0.54: no milliseconds, the file's base name only, no colours.
inline QString l52(int segundo, char nivel, const QString& msg)
{
    const QString hora =
        QDateTime(QDate(2026, 7, 24), QTime(9, 0)).addSecs(segundo).toString(QStringLiteral("yyyy/MM/dd HH:mm:ss"));
    return QStringLiteral("%1 [%2] [service.go:299] %3").arg(hora, QChar::fromLatin1(nivel), msg);
}

// A tunnel's own message, after the run id and its name.
inline QString do_tunel(const QString& nome, const QString& msg)
{
    return QStringLiteral("[%1] [%2] %3").arg(ID_EXECUCAO, nome, msg);
}

inline QString arranque(int s = 0) { return l55(s, 'I', "start frpc service for config file [" + TOML + "]"); }
inline QString login(int s = 2)
{
    return l55(s, 'I', "[" + ID_EXECUCAO + "] login to server success, get run id [" + ID_EXECUCAO + "]");
}

inline QByteArray bytes(const QStringList& linhas)
{
    QByteArray b;
    for (const QString& l : linhas)
        b += l.toUtf8() + '\n';
    return b;
}

} // namespace linhas_frpc
