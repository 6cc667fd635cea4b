#include "apoio/base_teste.h"
#include "apoio/substitutos.h"
#include "ui/instancia.h"

#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <QtTest>
#include <future>
#include <optional>
#include <thread>

namespace {

// The pid a lock file names (its first line).
qint64 dono(const QString& trinco)
{
    QFile f(trinco);
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    return f.readLine().trimmed().toLongLong();
}

// This host's name as a lock names it (on Windows, COMPUTERNAME); empty
// when no lock could be read.
QString maquina_do_trinco()
{
    QTemporaryDir outro;
    InstanciaUnica i(outro.path(), teste::definicoes().maquina);
    QFile f(outro.filePath(QStringLiteral("velmora.lock")));
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(f.readAll().split('\n').value(2));
}

} // namespace

class TesteInstancia : public QObject
{
    Q_OBJECT

private slots:
    void segunda_chama_a_primeira();
    void segunda_durante_o_arranque();
    void dois_processos();
    void trinco_de_outra_maquina_data();
    void trinco_de_outra_maquina();
    void trinco_lido_durante_a_tomada();
};

// Two calls in one process: the second finds the lock taken and brings the
// first's window out of the taskbar; another base folder is a first again.
void TesteInstancia::segunda_chama_a_primeira()
{
    QTemporaryDir a;
    QTemporaryDir b;
    InstanciaUnica primeira(a.path(), teste::definicoes().maquina);
    QVERIFY(primeira.primeira());
    QVERIFY(QFileInfo::exists(a.filePath(QStringLiteral("velmora.lock"))));
    QWidget janela;
    janela.showMinimized();
    primeira.mostrar_ao_chamar(&janela);
    QSignalSpy chamadas(&primeira, &InstanciaUnica::chamada);

    InstanciaUnica segunda(a.path(), teste::definicoes().maquina);
    QVERIFY(!segunda.primeira());
    QVERIFY(segunda.chamar_a_primeira());
    QTRY_COMPARE(chamadas.size(), 1);
    QVERIFY(!(janela.windowState() & Qt::WindowMinimized));
    QVERIFY(janela.isVisible());

    InstanciaUnica outra(b.path(), teste::definicoes().maquina);
    QVERIFY(outra.primeira());
}

// A second start while the first holds the lock but still makes its window
// and does not answer yet: it waits for the answer rather than telling the
// operator that Velmora is open elsewhere.
void TesteInstancia::segunda_durante_o_arranque()
{
    QTemporaryDir a;
    // The first on a thread of its own, as in its own process: it starts to
    // listen while the second waits.
    QThread fio;
    fio.start();
    auto* primeira = new InstanciaUnica(a.path(), teste::definicoes().maquina, InstanciaUnica::Adiada{});
    primeira->tomar();
    primeira->moveToThread(&fio);
    const auto fim = qScopeGuard([&] {
        QMetaObject::invokeMethod(
            primeira, [primeira] { delete primeira; }, Qt::BlockingQueuedConnection);
        fio.quit();
        fio.wait();
    });
    QVERIFY(primeira->primeira());
    QTimer::singleShot(200, primeira, [primeira] { primeira->ouvir(); });

    // Reached once it listens; that the call brings the window forward is
    // the test above.
    InstanciaUnica segunda(a.path(), teste::definicoes().maquina);
    QVERIFY(!segunda.primeira());
    QVERIFY(segunda.chamar_a_primeira());
}

// The real program, twice on one base folder: the second ends at once and
// touches neither the store, nor the file, nor the service; after the first
// is killed its lock is taken over.
void TesteInstancia::dois_processos()
{
    BaseTeste base;
    base.escrever_ini(QStringLiteral("203.0.113.7"), QString(), BaseTeste::central_recusada());
    Substitutos sub(base);
    sub.definir_estado(QStringLiteral("STOPPED"));
    QProcessEnvironment amb = QProcessEnvironment::systemEnvironment();
    amb.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    const QString toml = base.ficheiro(QStringLiteral("VelmoraCT.toml"));
    const QString trinco = base.ficheiro(QStringLiteral("velmora.lock"));

    QProcess primeiro;
    primeiro.setProcessEnvironment(amb);
    primeiro.start(QStringLiteral(VELMORA_EXE));
    QVERIFY(primeiro.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(toml) && dono(trinco) == primeiro.processId(), 30000);
    QTRY_COMPARE_WITH_TIMEOUT(sub.comandos().size(), 2, 30000); // the service page's two sc queries
    const QByteArray ficheiro = base.ler(QStringLiteral("VelmoraCT.toml"));
    const QByteArray loja = base.ler(QStringLiteral("Velmora.db"));
    const QDateTime escrito = QFileInfo(toml).lastModified();
    sub.limpar_comandos();

    QProcess segundo;
    segundo.setProcessEnvironment(amb);
    segundo.start(QStringLiteral(VELMORA_EXE));
    // A box would keep it open: it reached the first and ended.
    QVERIFY(segundo.waitForFinished(30000));
    QCOMPARE(segundo.exitStatus(), QProcess::NormalExit);
    QCOMPARE(segundo.exitCode(), 0);
    QCOMPARE(primeiro.state(), QProcess::Running);
    QCOMPARE(base.ler(QStringLiteral("VelmoraCT.toml")), ficheiro);
    QCOMPARE(QFileInfo(toml).lastModified(), escrito);
    QCOMPARE(base.ler(QStringLiteral("Velmora.db")), loja);
    QCOMPARE(sub.comandos(), QList<QStringList>());

    primeiro.kill();
    QVERIFY(primeiro.waitForFinished());
    QVERIFY(QFileInfo::exists(trinco)); // left behind by the crash
    QProcess terceiro;
    terceiro.setProcessEnvironment(amb);
    terceiro.start(QStringLiteral(VELMORA_EXE));
    QVERIFY(terceiro.waitForStarted());
    QTRY_COMPARE_WITH_TIMEOUT(dono(trinco), terceiro.processId(), 30000);
    QTRY_COMPARE_WITH_TIMEOUT(sub.comandos().size(), 2, 30000);
    QCOMPARE(terceiro.state(), QProcess::Running);
    terceiro.kill();
    terceiro.waitForFinished();
    // Taken over in this process too, which then leaves nothing behind.
    {
        InstanciaUnica limpa(base.dir(), teste::definicoes().maquina);
        QVERIFY(limpa.primeira());
    }
    QVERIFY(!QFileInfo::exists(trinco));
}

void TesteInstancia::trinco_de_outra_maquina_data()
{
    QTest::addColumn<QString>("maquina"); // the lock's host name; empty: this one
    QTest::addColumn<QByteArray>("id");   // the lock's host id line, if any
    QTest::addColumn<bool>("a_correr");   // a Velmora answers on the local socket
    QTest::addColumn<bool>("vivo");       // the lock names another process that runs; else this one
    QTest::addColumn<bool>("tomado");
    QTest::newRow("outro nome, sem id de maquina") << "maquina-antiga" << QByteArray() << false << false << true;
    QTest::newRow("outro nome e outro id")
        << "maquina-antiga" << QByteArray("0123456789abcdef") << false << false << true;
    QTest::newRow("outro nome, um Velmora responde") << "maquina-antiga" << QByteArray() << true << false << false;
    // Qt's own rule: this host and a process that runs.
    QTest::newRow("este nome, processo vivo") << QString() << QByteArray() << false << true << false;
    // Its pid came round again after a restart: nobody else can hold it.
    QTest::newRow("este nome, o pid deste processo") << QString() << QByteArray() << false << false << true;
}

// The machine was renamed while Velmora held its lock: the lock names a
// process of another host, which Qt never takes for stale, and the program
// never started again.
void TesteInstancia::trinco_de_outra_maquina()
{
    QFETCH(QString, maquina);
    QFETCH(QByteArray, id);
    QFETCH(bool, a_correr);
    QFETCH(bool, vivo);
    QFETCH(bool, tomado);

    QTemporaryDir dir;
    const QString trinco = dir.filePath(QStringLiteral("velmora.lock"));
    const QString esta = maquina_do_trinco();
    QVERIFY(!esta.isEmpty());
    std::optional<InstanciaUnica> primeira;
    if (a_correr) {
#ifdef Q_OS_WIN
        QSKIP("Windows keeps a held lock from being replaced.");
#endif
        primeira.emplace(dir.path(), teste::definicoes().maquina);
        QVERIFY(primeira->primeira());
        // Replaced under it, so that only the socket tells that it runs.
        QVERIFY(QFile::remove(trinco));
    }
    // A process of this host that runs, under its own name; or this one.
    qint64 pid = QCoreApplication::applicationPid();
    QString programa = QCoreApplication::applicationName();
    QProcess outro;
    std::optional<BaseTeste> base;
    std::optional<Substitutos> sub;
    const auto fim = qScopeGuard([&] {
        outro.kill();
        outro.waitForFinished();
    });
    if (vivo) {
#ifdef Q_OS_WIN
        // A held call of the native sc stand-in waits.
        base.emplace();
        sub.emplace(*base);
        sub->reter(QStringLiteral("sc"), QStringLiteral("query"), true);
        outro.start(QStringLiteral("sc"), {QStringLiteral("query"), QStringLiteral("x")});
        programa = QStringLiteral("sc");
#else
        outro.start(QStringLiteral("sleep"), {QStringLiteral("30")});
        programa = QStringLiteral("sleep");
#endif
        QVERIFY(outro.waitForStarted());
        pid = outro.processId();
    }
    QByteArray conteudo = QByteArray::number(pid) + '\n' + programa.toUtf8() + '\n' +
                          (maquina.isEmpty() ? esta : maquina).toUtf8() + '\n';
    if (!id.isEmpty())
        conteudo += id + '\n';
    {
        QFile f(trinco);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(f.write(conteudo), conteudo.size());
    }

    InstanciaUnica segunda(dir.path(), teste::definicoes().maquina);
    QCOMPARE(segunda.primeira(), tomado);
    QFile f(trinco);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QList<QByteArray> linhas = f.readAll().split('\n');
    if (tomado)
        QCOMPARE(QString::fromUtf8(linhas.value(2)), esta);
    else
        QCOMPARE(linhas.mid(0, 3), conteudo.split('\n').mid(0, 3));
}

// A lock left by a process that is gone, read by someone else (a virus
// scanner, say) just as the next start takes it over: on Windows the reader
// keeps the file from being removed for a moment, and that start must not
// end as if a Velmora ran.
void TesteInstancia::trinco_lido_durante_a_tomada()
{
    QTemporaryDir dir;
    QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
    const QString trinco = dir.filePath(QStringLiteral("velmora.lock"));
    // A pid that runs no more: a process that has ended.
    QProcess acabado;
    acabado.start(QCoreApplication::applicationFilePath(), {QStringLiteral("-functions")});
    QVERIFY(acabado.waitForStarted());
    const qint64 pid = acabado.processId();
    QVERIFY(acabado.waitForFinished());
    const QString esta = maquina_do_trinco();
    QVERIFY(!esta.isEmpty());
    {
        QFile f(trinco);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray::number(pid) + "\nVelmora\n" + esta.toUtf8() + '\n');
    }
    // Held open for a moment, as a reader that opens it without sharing its
    // removal does.
    std::promise<void> aberto;
    std::jthread leitor([&] {
        QFile f(trinco);
        const bool ok = f.open(QIODevice::ReadOnly);
        aberto.set_value();
        if (ok)
            QThread::msleep(150);
    });
    aberto.get_future().wait();

    InstanciaUnica seguinte(dir.path(), teste::definicoes().maquina);
    QVERIFY(seguinte.primeira());
    QCOMPARE(dono(trinco), QCoreApplication::applicationPid());
}

QTEST_MAIN(TesteInstancia)
#include "test_instancia.moc"
