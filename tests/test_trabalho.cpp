// The runner of slow work: steps on the pool, their continuations on the
// GUI thread, the count of what runs.
#include "base/trabalho.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QThread>
#include <QtTest>
#include <algorithm>
#include <atomic>
#include <future>
#include <memory>
#include <stdexcept>

class TesteTrabalho : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void passos_e_continuacoes();
    void excepcao_de_um_passo();
    void contexto_que_ja_foi();
    void ficha_largada_noutro_fio();
};

void TesteTrabalho::initTestCase()
{
#if defined(__SANITIZE_THREAD__)
    // Every hand-over here goes through Qt's thread pool and futures, whose
    // locks live in a Qt not built with ThreadSanitizer: it would report
    // each one.
    QSKIP("the runner's hand-overs are inside Qt, which is not built with ThreadSanitizer");
#endif
}

// Many steps at once: each value reaches its own continuation, on the GUI
// thread, whatever the order the pool ends them in.
void TesteTrabalho::passos_e_continuacoes()
{
    constexpr int N = 32;
    std::atomic<bool> no_gui{false};
    QList<int> vistos;
    bool fora_do_gui = false;
    for (int i = 0; i < N; ++i) {
        base::continuar(base::correr([i, &no_gui] {
                            if (QThread::currentThread() == qApp->thread())
                                no_gui = true;
                            QThread::msleep(1);
                            return i * i;
                        }),
                        this, [&vistos, &fora_do_gui](QFuture<int> r) {
                            fora_do_gui = fora_do_gui || QThread::currentThread() != qApp->thread();
                            vistos << r.result();
                        });
    }
    QTRY_COMPARE(vistos.size(), N);
    std::sort(vistos.begin(), vistos.end());
    for (int i = 0; i < N; ++i)
        QCOMPARE(vistos[i], i * i);
    QVERIFY(!no_gui);
    QVERIFY(!fora_do_gui);
}

// What a step throws is rethrown where its continuation asks for the value.
void TesteTrabalho::excepcao_de_um_passo()
{
    QString visto;
    base::continuar(base::correr([]() -> int { throw std::runtime_error("o disco encheu"); }), this,
                    [&visto](QFuture<int> r) {
                        try {
                            r.result();
                            visto = QStringLiteral("sem excepção");
                        } catch (const std::runtime_error& e) {
                            visto = QString::fromUtf8(e.what());
                        }
                    });
    QTRY_COMPARE(visto, QStringLiteral("o disco encheu"));
}

// A page gone before its step ends gets no continuation: it would touch
// what no longer is.
void TesteTrabalho::contexto_que_ja_foi()
{
    auto contexto = std::make_unique<QObject>();
    std::promise<void> largar;
    std::shared_future<void> largado = largar.get_future().share();
    bool chamada = false;
    bool outra = false;
    base::continuar(base::correr([largado] { largado.wait(); }), contexto.get(),
                    [&chamada](QFuture<void>) { chamada = true; });
    // A second one on a context that stays, to know when both have passed.
    base::continuar(base::correr([largado] { largado.wait(); }), this, [&outra](QFuture<void>) { outra = true; });
    contexto.reset();
    largar.set_value();
    QTRY_VERIFY(outra);
    base::esperar_passos();
    QCoreApplication::processEvents();
    QVERIFY(!chamada);
}

// A job's token let go on a pool thread (at exit) is counted on the GUI
// thread, and the last one tells that nothing runs any more.
void TesteTrabalho::ficha_largada_noutro_fio()
{
    base::Trabalhos& t = base::Trabalhos::todos();
    QSignalSpy terminaram(&t, &base::Trabalhos::terminaram);
    const int antes = t.ativos();
    QCOMPARE(antes, 0);
    auto ficha = std::make_shared<base::Trabalhos::Ficha>(t.abrir());
    auto outra = t.abrir();
    QCOMPARE(t.ativos(), 2);
    base::correr([ficha] { ficha->reset(); });
    ficha.reset();
    base::esperar_passos();
    QTRY_COMPARE(t.ativos(), 1);
    QCOMPARE(terminaram.count(), 0);
    outra.reset();
    QCOMPARE(t.ativos(), 0);
    QCOMPARE(terminaram.count(), 1);
}

QTEST_GUILESS_MAIN(TesteTrabalho)
#include "test_trabalho.moc"
