#include "apoio/linhas_frpc.h"
#include "tuneis/leitor_registo.h"
#include "tuneis/registo_frpc.h"
#include "tuneis/vigia_registo.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#ifndef Q_OS_WIN
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace tuneis::registo;
using namespace linhas_frpc;

Q_DECLARE_METATYPE(Nivel)
Q_DECLARE_METATYPE(Evento)

namespace {

// One session as frpc writes it, for the tests that only need lines.
QStringList sessao(int desde, int n)
{
    QStringList r;
    for (int i = 0; i < n; ++i)
        r << l55(desde + i, 'I', QStringLiteral("linha %1").arg(desde + i), false);
    return r;
}

void escrever(const QString& caminho, const QByteArray& b, QIODevice::OpenMode modo = QIODevice::Truncate)
{
    QFile f(caminho);
    if (!f.open(QIODevice::WriteOnly | modo))
        qFatal("cannot write %s", qPrintable(caminho));
    f.write(b);
}

QStringList textos(const QList<LinhaLida>& linhas)
{
    QStringList r;
    for (const LinhaLida& l : linhas)
        r << l.texto;
    return r;
}

#ifndef Q_OS_WIN
// Opens the FIFOs for writing once the deadline has passed, and again every
// 100 ms: a reader blocked on one then goes on, so that a fault fails the
// test instead of hanging it.
class Resgate
{
public:
    Resgate(QStringList fifos, int prazo_ms) : fifos_(std::move(fifos))
    {
        fio_ = std::thread([this, prazo_ms] {
            std::unique_lock<std::mutex> l(m_);
            if (cv_.wait_for(l, std::chrono::milliseconds(prazo_ms), [this] { return fim_; }))
                return;
            while (!fim_) {
                for (const QString& f : fifos_) {
                    const int fd = ::open(QFile::encodeName(f).constData(), O_WRONLY | O_NONBLOCK);
                    if (fd >= 0) {
                        usado_ = true;
                        ::close(fd);
                    }
                }
                cv_.wait_for(l, std::chrono::milliseconds(100), [this] { return fim_; });
            }
        });
    }
    ~Resgate()
    {
        {
            std::lock_guard<std::mutex> l(m_);
            fim_ = true;
        }
        cv_.notify_all();
        fio_.join();
    }
    bool usado() const { return usado_; }

private:
    QStringList fifos_;
    std::mutex m_;
    std::condition_variable cv_;
    bool fim_ = false;
    std::atomic<bool> usado_ = false;
    std::thread fio_;
};
#endif

} // namespace

class TesteRegistoFrpc : public QObject
{
    Q_OBJECT

private slots:
    void interpretar_data();
    void interpretar();
    void partir_data();
    void partir();
    void nomes_de_tuneis_data();
    void nomes_de_tuneis();
    void limpar_data();
    void limpar();
    void estados_data();
    void estados();

    void fim_dos_dois_registos();
    void recua_ao_rodado_mais_recente();
    void segue_o_que_cresce();
    void sobrevive_ao_ficheiro_data();
    void sobrevive_ao_ficheiro();
    void sem_registo_ate_aparecer();
    void ficheiro_fechado_entre_leituras();
    void rodado_e_removido_durante_a_leitura();
    void ficheiro_enorme_lido_pelo_fim();
    void estado_alem_da_vista_data();
    void estado_alem_da_vista();
    void fechar_sem_esperar_pela_procura();
    void registo_que_nao_e_ficheiro_data();
    void registo_que_nao_e_ficheiro();
};

void TesteRegistoFrpc::interpretar_data()
{
    QTest::addColumn<QString>("linha");
    QTest::addColumn<Nivel>("nivel");
    QTest::addColumn<Evento>("evento");
    QTest::addColumn<QString>("tunel");
    QTest::addColumn<QString>("motivo");
    QTest::addColumn<QString>("hora");

    const QString h55 = QStringLiteral("2026-07-24 09:00:00.160");
    const QString h52 = QStringLiteral("2026-07-24 09:00:00.000");
    const QString recusou = QStringLiteral("dial tcp 203.0.113.10:7000: connectex: No connection could be made "
                                           "because the target machine actively refused it.");

    QTest::newRow("arranque") << l55(0, 'I', "start frpc service for config file [" + TOML + "]") << Nivel::Info
                              << Evento::Arranque << ""
                              << "" << h55;
    QTest::newRow("arranque 0.68") << l55(0, 'I',
                                          "start frpc service for config file [" + TOML +
                                              "] with aggregated configuration")
                                   << Nivel::Info << Evento::Arranque << ""
                                   << "" << h55;
    QTest::newRow("arranque 0.52") << l52(0, 'I', "start frpc service for config file [" + TOML + "]") << Nivel::Info
                                   << Evento::Arranque << ""
                                   << "" << h52;
    QTest::newRow("a ligar, com cores") << l55(0, 'I', "try to connect to server...") << Nivel::Info << Evento::ALigar
                                        << ""
                                        << "" << h55;
    QTest::newRow("a ligar, sem cores") << l55(0, 'I', "try to connect to server...", false) << Nivel::Info
                                        << Evento::ALigar << ""
                                        << "" << h55;
    QTest::newRow("a religar 0.52") << l52(0, 'I', "[" + ID_EXECUCAO + "] try to reconnect to server...") << Nivel::Info
                                    << Evento::ALigar << ""
                                    << "" << h52;
    QTest::newRow("servidor recusou a ligacao") << l55(0, 'W', "connect to server error: " + recusou) << Nivel::Aviso
                                                << Evento::ErroServidor << "" << recusou << h55;
    QTest::newRow("servidor sem resposta")
        << l55(0, 'W', "connect to server error: dial tcp 203.0.113.10:7000: i/o timeout", false) << Nivel::Aviso
        << Evento::ErroServidor << ""
        << "dial tcp 203.0.113.10:7000: i/o timeout" << h55;
    QTest::newRow("login falhou 0.52") << l52(0, 'W', "login to server failed: " + recusou) << Nivel::Aviso
                                       << Evento::ErroServidor << "" << recusou << h52;
    QTest::newRow("token errado")
        << l55(0, 'W', "connect to server error: token in login doesn't match token from configuration") << Nivel::Aviso
        << Evento::ErroServidor << ""
        << "token in login doesn't match token from configuration" << h55;
    QTest::newRow("credenciais no erro")
        << l55(0, 'W', "connect to server error: proxyconnect tcp: dial http://bob:s3cr3t@10.0.0.1:3128")
        << Nivel::Aviso << Evento::ErroServidor << ""
        << "proxyconnect tcp: dial http://***:***@10.0.0.1:3128" << h55;
    QTest::newRow("ligado") << l55(0, 'I',
                                   "[" + ID_EXECUCAO + "] login to server success, get run id [" + ID_EXECUCAO + "]")
                            << Nivel::Info << Evento::Ligado << ""
                            << "" << h55;
    QTest::newRow("ligado 0.52") << l52(0, 'I',
                                        "[" + ID_EXECUCAO + "] login to server success, get run id [" + ID_EXECUCAO +
                                            "]")
                                 << Nivel::Info << Evento::Ligado << ""
                                 << "" << h52;
    QTest::newRow("tuneis pedidos") << l55(0, 'I', "[" + ID_EXECUCAO + "] proxy added: [ACME_CM ACME_RT]")
                                    << Nivel::Info << Evento::Nenhum << ""
                                    << "" << h55;
    QTest::newRow("ativo") << l55(0, 'I', do_tunel("ACME_CM", "start proxy success")) << Nivel::Info << Evento::Ativo
                           << "ACME_CM"
                           << "" << h55;
    QTest::newRow("ativo 0.52") << l52(0, 'I', do_tunel("ACME_CM", "start proxy success")) << Nivel::Info
                                << Evento::Ativo << "ACME_CM"
                                << "" << h52;
    QTest::newRow("ativo, fim de linha CRLF")
        << l55(0, 'I', do_tunel("ACME_CM", "start proxy success")) + "\r" << Nivel::Info << Evento::Ativo << "ACME_CM"
        << "" << h55;
    QTest::newRow("nome com parenteses rectos")
        << l55(0, 'I', do_tunel("ACME[2]_CM", "start proxy success")) << Nivel::Info << Evento::Ativo << "ACME[2]_CM"
        << "" << h55;
    QTest::newRow("nome com pontos, espacos e parenteses")
        << l52(0, 'W', do_tunel("Quinta Nova [2].lda_HKV_10", "start error: port already used")) << Nivel::Aviso
        << Evento::Recusado << "Quinta Nova [2].lda_HKV_10"
        << "port already used" << h52;
    QTest::newRow("nome com pontos") << l55(0, 'I', do_tunel("A.C.M.E_HKV_10", "start proxy success")) << Nivel::Info
                                     << Evento::Ativo << "A.C.M.E_HKV_10"
                                     << "" << h55;
    QTest::newRow("recusado, nome existe")
        << l55(0, 'W', do_tunel("ACME_RT", "start error: proxy [ACME_RT] already exists")) << Nivel::Aviso
        << Evento::Recusado << "ACME_RT"
        << "proxy [ACME_RT] already exists" << h55;
    QTest::newRow("dispositivo sem resposta")
        << l55(0, 'E',
               do_tunel("ACME_CM", "connect to local service [192.168.1.10:8000] error: dial tcp 192.168.1.10:8000: "
                                   "connectex: No connection could be made because the target machine actively "
                                   "refused it."))
        << Nivel::Erro << Evento::SemDispositivo << "ACME_CM"
        << "dial tcp 192.168.1.10:8000: connectex: No connection could be made because the target machine actively "
           "refused it."
        << h55;
    QTest::newRow("parado") << l55(0, 'I', "frpc service for config file [" + TOML + "] stopped") << Nivel::Info
                            << Evento::Parado << ""
                            << "" << h55;
    QTest::newRow("desistiu apos o primeiro login")
        << "login to the server failed: dial tcp 203.0.113.10:7000: i/o timeout. With loginFailExit enabled, no "
           "additional retries will be attempted"
        << Nivel::Erro << Evento::ErroServidor << ""
        << "dial tcp 203.0.113.10:7000: i/o timeout"
        << "";
    QTest::newRow("panico") << "panic: runtime error: invalid memory address or nil pointer dereference" << Nivel::Erro
                            << Evento::Nenhum << ""
                            << ""
                            << "";
    QTest::newRow("depuracao") << l55(0, 'D', "[" + ID_EXECUCAO + "] [ACME_CM] join connections") << Nivel::Detalhe
                               << Evento::Nenhum << ""
                               << "" << h55;
    QTest::newRow("vazia") << "" << Nivel::Nenhum << Evento::Nenhum << ""
                           << ""
                           << "";
    QTest::newRow("so o fim da cor") << "\x1b[0m" << Nivel::Nenhum << Evento::Nenhum << ""
                                     << ""
                                     << "";
    QTest::newRow("sucesso sem tunel") << l55(0, 'I', "[" + ID_EXECUCAO + "] start proxy success") << Nivel::Info
                                       << Evento::Nenhum << ""
                                       << "" << h55;
    QTest::newRow("ligacao local sem erro")
        << l55(0, 'I', do_tunel("ACME_CM", "connect to local service [x]")) << Nivel::Info << Evento::Nenhum << ""
        << "" << h55;
    QTest::newRow("nivel desconhecido")
        << "2026-07-24 09:00:00.160 [X] [client/service.go:331] [ACME_CM] start proxy success" << Nivel::Erro
        << Evento::Nenhum << ""
        << ""
        << "";
    QTest::newRow("hora incompleta") << "2026-07-24 09:00 [I] [client/service.go:331] [ACME_CM] start proxy success"
                                     << Nivel::Erro << Evento::Nenhum << ""
                                     << ""
                                     << "";
}

void TesteRegistoFrpc::interpretar()
{
    QFETCH(QString, linha);
    QFETCH(Nivel, nivel);
    QFETCH(Evento, evento);
    QFETCH(QString, tunel);
    QFETCH(QString, motivo);
    QFETCH(QString, hora);

    const Linha l = tuneis::registo::interpretar(linha);
    QCOMPARE(l.nivel, nivel);
    QCOMPARE(l.evento, evento);
    QCOMPARE(l.tunel, tunel);
    QCOMPARE(l.motivo, motivo);
    QCOMPARE(l.hora, hora);
}

void TesteRegistoFrpc::partir_data()
{
    QTest::addColumn<QString>("linha");
    QTest::addColumn<QString>("hora");
    QTest::addColumn<Nivel>("nivel");
    QTest::addColumn<QString>("fonte");
    QTest::addColumn<QString>("execucao");
    QTest::addColumn<QString>("tunel");
    QTest::addColumn<QString>("mensagem");

    const QString fonte55 = QStringLiteral("client/service.go:331");
    QTest::newRow("arranque") << l55(0, 'I', "start frpc service for config file [" + TOML + "]") << "09:00:00"
                              << Nivel::Info << fonte55 << ""
                              << ""
                              << "start frpc service for config file [" + TOML + "]";
    QTest::newRow("login") << login(2) << "09:00:02" << Nivel::Info << fonte55 << ID_EXECUCAO << ""
                           << "login to server success, get run id [" + ID_EXECUCAO + "]";
    QTest::newRow("túneis pedidos") << l55(3, 'I', "[" + ID_EXECUCAO + "] proxy added: [ACME_CM ACME_RT]") << "09:00:03"
                                    << Nivel::Info << fonte55 << ID_EXECUCAO << ""
                                    << "proxy added: [ACME_CM ACME_RT]";
    QTest::newRow("túnel ativo") << l55(4, 'I', do_tunel("ACME_CM", "start proxy success")) << "09:00:04" << Nivel::Info
                                 << fonte55 << ID_EXECUCAO << "ACME_CM"
                                 << "start proxy success";
    QTest::newRow("túnel recusado") << l55(5, 'W', do_tunel("ACME_RT", "start error: port already used")) << "09:00:05"
                                    << Nivel::Aviso << fonte55 << ID_EXECUCAO << "ACME_RT"
                                    << "start error: port already used";
    QTest::newRow("dispositivo sem resposta")
        << l55(65, 'E',
               do_tunel("ACME_HKV_64", "connect to local service [192.168.1.64:80] error: dial tcp "
                                       "192.168.1.64:80: i/o timeout"))
        << "09:01:05" << Nivel::Erro << fonte55 << ID_EXECUCAO << "ACME_HKV_64"
        << "connect to local service [192.168.1.64:80] error: dial tcp 192.168.1.64:80: i/o timeout";
    QTest::newRow("nome com espaços") << l55(4, 'I',
                                             do_tunel("Oficina Auto Reparadora do Minho_CM", "start proxy success"))
                                      << "09:00:04" << Nivel::Info << fonte55 << ID_EXECUCAO
                                      << "Oficina Auto Reparadora do Minho_CM"
                                      << "start proxy success";
    QTest::newRow("nome com espaços, outra mensagem")
        << l55(4, 'D', do_tunel("Oficina Auto_CM", "join connections closed")) << "09:00:04" << Nivel::Detalhe
        << fonte55 << ID_EXECUCAO << "Oficina Auto_CM"
        << "join connections closed";
    QTest::newRow("nome com parênteses rectos")
        << l55(5, 'W', do_tunel("Loja [Porto] Lda_CM", "start error: proxy [Loja [Porto] Lda_CM] already exists"))
        << "09:00:05" << Nivel::Aviso << fonte55 << ID_EXECUCAO << "Loja [Porto] Lda_CM"
        << "start error: proxy [Loja [Porto] Lda_CM] already exists";
    QTest::newRow("0.52, sem cores") << l52(7, 'I', do_tunel("ACME_CM", "start proxy success")) << "09:00:07"
                                     << Nivel::Info << "service.go:299" << ID_EXECUCAO << "ACME_CM"
                                     << "start proxy success";
    QTest::newRow("antes do login") << l55(1, 'I', "try to connect to server...") << "09:00:01" << Nivel::Info
                                    << fonte55 << ""
                                    << ""
                                    << "try to connect to server...";
    QTest::newRow("credenciais mascaradas")
        << l55(8, 'W', "connect to server error: dial tcp: proxy http://ana:s3gredo@10.0.0.5:3128 refused")
        << "09:00:08" << Nivel::Aviso << fonte55 << ""
        << ""
        << "connect to server error: dial tcp: proxy http://***:***@10.0.0.5:3128 refused";
    QTest::newRow("linha simples de frpc a sair")
        << "login to the server failed: i/o timeout. With loginFailExit enabled, no additional retries will be "
           "attempted"
        << "" << Nivel::Erro << ""
        << ""
        << ""
        << "login to the server failed: i/o timeout. With loginFailExit enabled, no additional retries will be "
           "attempted";
}

// What the log page shows of a line, and what it keeps aside.
void TesteRegistoFrpc::partir()
{
    QFETCH(QString, linha);
    QFETCH(QString, hora);
    QFETCH(Nivel, nivel);
    QFETCH(QString, fonte);
    QFETCH(QString, execucao);
    QFETCH(QString, tunel);
    QFETCH(QString, mensagem);

    const Partes p = tuneis::registo::partir(linha);
    QCOMPARE(p.hora, hora);
    QCOMPARE(p.nivel, nivel);
    QCOMPARE(p.fonte, fonte);
    QCOMPARE(p.execucao, execucao);
    QCOMPARE(p.tunel, tunel);
    QCOMPARE(p.mensagem, mensagem);
}

void TesteRegistoFrpc::nomes_de_tuneis_data()
{
    QTest::addColumn<QString>("nome");
    QTest::newRow("sublinhados") << "ACME_HKV_9";
    QTest::newRow("espaços") << "Oficina Auto Reparadora do Minho_CM";
    QTest::newRow("acentos") << "Clínica Dentária São João_HKV_12";
    QTest::newRow("parênteses rectos") << "Loja [Porto] Lda_CM";
    QTest::newRow("parêntese no início") << "[Norte] Sul_RT";
    QTest::newRow("aspas e pontuação") << "Café \"O Zé\", Lda. & Filhos_CM";
}

// Every line of a tunnel's own names it whole, whatever the name holds, for
// "Ver registo" and the log page's tunnel field, and its state follows; a
// line with no word of frpc's that marks where the name ends (the first
// here) takes it from the tunnel's other lines.
void TesteRegistoFrpc::nomes_de_tuneis()
{
    QFETCH(QString, nome);
    QTemporaryDir dir;
    QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
    const QStringList mensagens = {"get a user connection [127.0.0.1:50122]", "start proxy success",
                                   "start error: port already used",
                                   "connect to local service [10.0.0.2:80] error: dial tcp 10.0.0.2:80: i/o timeout"};
    QStringList linhas = {arranque(0), login(1)};
    const char niveis[] = {'D', 'I', 'W', 'E'};
    for (int i = 0; i < mensagens.size(); ++i)
        linhas << l55(2 + i, niveis[i], do_tunel(nome, mensagens[i]));
    linhas << l55(9, 'I', do_tunel("ACME_RT", "start proxy success"));
    escrever(dir.filePath(QStringLiteral("frpc_out.log")), bytes(linhas));

    LeitorRegisto leitor(dir.path());
    const Lote lote = leitor.ler();
    QCOMPARE(lote.linhas.size(), linhas.size());
    QCOMPARE(lote.linhas[0].tunel, QString());
    QCOMPARE(lote.linhas[1].tunel, QString());
    for (int i = 0; i < mensagens.size(); ++i) {
        const LinhaLida& l = lote.linhas[2 + i];
        QCOMPARE(l.tunel, nome);
        const Partes p = tuneis::registo::partir(l.texto, l.tunel);
        QCOMPARE(p.tunel, nome);
        QCOMPARE(p.execucao, ID_EXECUCAO);
        QCOMPARE(p.mensagem, mensagens[i]);
    }
    QCOMPARE(lote.linhas.last().tunel, QStringLiteral("ACME_RT"));

    // Lines added later know the name from the first read.
    escrever(dir.filePath(QStringLiteral("frpc_out.log")),
             bytes({l55(10, 'D', do_tunel(nome, "join connections closed"))}), QIODevice::Append);
    const Lote mais = leitor.ler();
    QCOMPARE(mais.linhas.size(), 1);
    QCOMPARE(mais.linhas[0].tunel, nome);

    QVERIFY(leitor.procurar_estado());
    QCOMPARE(leitor.estados().tunel(nome, true).tipo, EstadoTunel::Tipo::SemResposta);
    QCOMPARE(leitor.estados().tunel(QStringLiteral("ACME_RT"), true).tipo, EstadoTunel::Tipo::Ativo);
}

void TesteRegistoFrpc::limpar_data()
{
    QTest::addColumn<QString>("bruta");
    QTest::addColumn<QString>("mostrada");

    QTest::newRow("cores de info e de fim") << "\x1b[0m\x1b[1;34m2026-07-24 09:00:00.160 [I] x"
                                            << "2026-07-24 09:00:00.160 [I] x";
    QTest::newRow("aviso, erro, depuracao") << "\x1b[1;33ma\x1b[1;31mb\x1b[1;36mc\x1b[0m"
                                            << "abc";
    QTest::newRow("cor de 256 e escape de dois caracteres") << "\x1b[38;5;196mvermelho\x1b(B fim\x1b"
                                                            << "vermelho fim";
    QTest::newRow("CR e tabulacao") << "\tat main.go:12\r"
                                    << "\tat main.go:12";
    QTest::newRow("utilizador e senha num URL") << "dial http://bob:s3cr3t@10.0.0.1:3128: refused"
                                                << "dial http://***:***@10.0.0.1:3128: refused";
    QTest::newRow("utilizador e senha sem esquema") << "proxy bob:pa:ss%40x@proxy.local:8080"
                                                    << "proxy ***:***@proxy.local:8080";
    QTest::newRow("so utilizador") << "mail bob@example.org"
                                   << "mail bob@example.org";
    QTest::newRow("horas e ficheiro antes de uma arroba") << "2026-07-24 09:00:00.160 [I] [client/service.go:331] a@b"
                                                          << "2026-07-24 09:00:00.160 [I] [client/service.go:331] a@b";
    QTest::newRow("IPv6 sem credenciais") << "dial tcp [2001:db8::1]:7000: i/o timeout"
                                          << "dial tcp [2001:db8::1]:7000: i/o timeout";
    QTest::newRow("duas credenciais, IPv6 depois da arroba") << "a http://u:p@[::1]:3128 e socks5://x:y@h:1080"
                                                             << "a http://***:***@[::1]:3128 e socks5://***:***@h:1080";
    QTest::newRow("a senha acaba na primeira arroba") << "http://bob:s3:cr@t@x"
                                                      << "http://***:***@t@x";
    QTest::newRow("parenteses rectos no utilizador") << "[user]:pw@host"
                                                     << "[user]:pw@host";
    QTest::newRow("utilizador ou senha vazios") << ":p@h e u:@h"
                                                << ":p@h e u:@h";
    QTest::newRow("espaco entre utilizador e senha") << "a b:c d@e"
                                                     << "a b:c d@e";
    QTest::newRow("utilizador nao ASCII") << "é:ñ@h"
                                          << "***:***@h";
}

void TesteRegistoFrpc::limpar()
{
    QFETCH(QString, bruta);
    QFETCH(QString, mostrada);
    QCOMPARE(mascarar(sem_cores(bruta)), mostrada);
}

void TesteRegistoFrpc::estados_data()
{
    QTest::addColumn<QStringList>("linhas");
    QTest::addColumn<bool>("servico_corre");
    QTest::addColumn<QString>("cm");
    QTest::addColumn<QString>("rt");
    QTest::addColumn<QString>("ligacao");

    const QString inicio = l55(0, 'I', "start frpc service for config file [" + TOML + "]");
    const QString tentar = l55(1, 'I', "try to connect to server...");
    const QString login =
        l55(2, 'I', "[" + ID_EXECUCAO + "] login to server success, get run id [" + ID_EXECUCAO + "]");
    const QString pedidos = l55(2, 'I', "[" + ID_EXECUCAO + "] proxy added: [ACME_CM ACME_RT]");
    const QString cm_ok = l55(3, 'I', do_tunel("ACME_CM", "start proxy success"));
    const QString rt_ok = l55(3, 'I', do_tunel("ACME_RT", "start proxy success"));
    auto rt_erro = [](const QString& e) { return l55(4, 'W', do_tunel("ACME_RT", "start error: " + e)); };
    const QString timeout = l55(11, 'W', "connect to server error: dial tcp 203.0.113.10:7000: i/o timeout");
    const QString ligado = QStringLiteral("Ligado ao servidor de túneis");
    const QString a_ligar = QStringLiteral("A ligar…");
    const QStringList sessao_ok = {inicio, tentar, login, pedidos, cm_ok};
    const bool corre = true;

    QTest::newRow("antes de qualquer linha") << QStringList() << corre << a_ligar << a_ligar << "";
    // While frpc reaches the server, and again after the link was lost.
    const QString a_ligar_servidor = QStringLiteral("A ligar ao servidor de túneis…");
    QTest::newRow("a ligar") << QStringList{inicio, tentar} << corre << a_ligar << a_ligar << a_ligar_servidor;
    QTest::newRow("ativo") << sessao_ok << corre << "Activo" << a_ligar << ligado;
    QTest::newRow("ativo 0.52")
        << QStringList{l52(0, 'I', "start frpc service for config file [" + TOML + "]"),
                       l52(1, 'I', "[" + ID_EXECUCAO + "] login to server success, get run id [" + ID_EXECUCAO + "]"),
                       l52(2, 'I', do_tunel("ACME_RT", "start proxy success"))}
        << corre << a_ligar << "Activo" << ligado;
    QTest::newRow("porta usada") << sessao_ok + QStringList{rt_erro("port already used")} << corre << "Activo"
                                 << "Recusado: porta já usada noutro cliente" << ligado;
    QTest::newRow("porta nao permitida") << sessao_ok + QStringList{rt_erro("port not allowed")} << corre << "Activo"
                                         << "Recusado: porta não permitida" << ligado;
    QTest::newRow("nome existe") << sessao_ok + QStringList{rt_erro("proxy [ACME_RT] already exists")} << corre
                                 << "Activo"
                                 << "Recusado: nome já existe no servidor" << ligado;
    QTest::newRow("outro motivo, nas palavras do servidor")
        << sessao_ok + QStringList{rt_erro("exceed the max_ports_per_client")} << corre << "Activo"
        << "Recusado: exceed the max_ports_per_client" << ligado;
    QTest::newRow("recusado e depois aceite")
        << sessao_ok + QStringList{rt_erro("port unavailable"), rt_ok} << corre << "Activo"
        << "Activo" << ligado;
    QTest::newRow("dispositivo sem resposta")
        << sessao_ok + QStringList{l55(9, 'E',
                                       do_tunel("ACME_CM", "connect to local service [192.168.1.10:8000] error: dial "
                                                           "tcp 192.168.1.10:8000: i/o timeout"))}
        << corre << "Sem resposta do dispositivo" << a_ligar << ligado;
    QTest::newRow("ligacao perdida") << sessao_ok + QStringList{l55(
                                                        20, 'I', "[" + ID_EXECUCAO + "] try to connect to server...")}
                                     << corre << a_ligar << a_ligar << a_ligar_servidor;
    QTest::newRow("ligacao perdida e refeita")
        << sessao_ok + QStringList{l55(20, 'I', "[" + ID_EXECUCAO + "] try to connect to server..."), timeout, tentar,
                                   login, rt_ok}
        << corre << a_ligar << "Activo" << ligado;
    QTest::newRow("token recusado")
        << QStringList{inicio, tentar,
                       l55(2, 'W', "connect to server error: token in login doesn't match token from configuration")}
        << corre << a_ligar << a_ligar << "Token recusado pelo servidor de túneis";
    QTest::newRow("servidor inacessivel, nova tentativa em curso")
        << QStringList{inicio, tentar, timeout, tentar} << corre << a_ligar << a_ligar
        << "Servidor de túneis inacessível: dial tcp 203.0.113.10:7000: i/o timeout";
    QTest::newRow("desistiu e o wrapper ainda nao o voltou a correr")
        << QStringList{inicio, tentar,
                       "login to the server failed: dial tcp 203.0.113.10:7000: i/o timeout. With loginFailExit "
                       "enabled, no additional retries will be attempted"}
        << corre << a_ligar << a_ligar << "Servidor de túneis inacessível: dial tcp 203.0.113.10:7000: i/o timeout";
    QTest::newRow("servico parado") << sessao_ok << false << "Desligado"
                                    << "Desligado"
                                    << "";
    QTest::newRow("frpc parou") << sessao_ok +
                                       QStringList{l55(30, 'I', "frpc service for config file [" + TOML + "] stopped")}
                                << corre << "Desligado"
                                << "Desligado"
                                << "";
    QTest::newRow("novo arranque esquece o anterior")
        << sessao_ok + QStringList{rt_erro("port already used"),
                                   l55(30, 'I', "frpc service for config file [" + TOML + "] stopped"), inicio, tentar}
        << corre << a_ligar << a_ligar << a_ligar_servidor;
}

// Each row twice: folded line by line, and found again by the reader that
// searches back from the end of a log, with unrelated lines before it.
void TesteRegistoFrpc::estados()
{
    QFETCH(QStringList, linhas);
    QFETCH(bool, servico_corre);
    QFETCH(QString, cm);
    QFETCH(QString, rt);
    QFETCH(QString, ligacao);

    Estados e;
    for (const QString& l : linhas)
        e.aplicar(tuneis::registo::interpretar(l));
    QCOMPARE(texto(e.tunel(QStringLiteral("ACME_CM"), servico_corre)), cm);
    QCOMPARE(texto(e.tunel(QStringLiteral("ACME_RT"), servico_corre)), rt);
    QCOMPARE(texto(e.ligacao(servico_corre)), ligacao);

    QTemporaryDir dir;
    QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
    const QStringList antes = {
        l55(0, 'I', "start frpc service for config file [" + TOML + "]"),
        l55(0, 'I', "[" + ID_EXECUCAO + "] login to server success, get run id [" + ID_EXECUCAO + "]"),
        l55(0, 'I', do_tunel("ACME_RT", "start proxy success")),
        l55(0, 'W',
            "connect to server error: token in login doesn't match token from "
            "configuration")};
    escrever(dir.filePath(QStringLiteral("frpc_out.log")), bytes(antes + linhas));
    LeitorRegisto leitor(dir.path());
    leitor.ler();
    leitor.procurar_estado();
    QCOMPARE(texto(leitor.estados().tunel(QStringLiteral("ACME_CM"), servico_corre)), cm);
    QCOMPARE(texto(leitor.estados().tunel(QStringLiteral("ACME_RT"), servico_corre)), rt);
    // With no line of its own, the row inherits what came before it.
    if (!linhas.isEmpty())
        QCOMPARE(texto(leitor.estados().ligacao(servico_corre)), ligacao);
}

void TesteRegistoFrpc::fim_dos_dois_registos()
{
    QTemporaryDir dir;
    QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
    // Output log: one line a second from 09:00:00; the error log: a panic
    // at 09:25:00 between two timed lines, written apart from the first.
    const QStringList out = sessao(0, 3000);
    escrever(dir.filePath(QStringLiteral("frpc_out.log")), bytes(out));
    const QStringList err = {l55(1499, 'E', "antes do panico", false), "panic: boom",
                             "\tgoroutine 1 [running]:", l55(2999, 'E', "depois do panico", false)};
    escrever(dir.filePath(QStringLiteral("frpc_err.log")), bytes(err));

    LeitorRegisto leitor(dir.path());
    const Lote lote = leitor.ler();
    QVERIFY(lote.inicial);
    QVERIFY(lote.ha_registo);
    QCOMPARE(lote.linhas.size(), 2000);
    // The last 2000 of both together, oldest first; equal times keep the
    // output log first.
    QStringList esperado = out.mid(1004, 496);
    esperado << err[0] << "panic: boom"
             << "\tgoroutine 1 [running]:";
    esperado << out.mid(1500, 1500);
    esperado << err[3];
    QCOMPARE(textos(lote.linhas), esperado);
    QCOMPARE(lote.linhas.at(497).nivel, Nivel::Erro);
    QCOMPARE(lote.linhas.last().nivel, Nivel::Erro);
    QCOMPARE(lote.linhas.first().nivel, Nivel::Info);

    // Nothing new: nothing more.
    QCOMPARE(leitor.ler().linhas.size(), 0);
}

void TesteRegistoFrpc::recua_ao_rodado_mais_recente()
{
    QTemporaryDir dir;
    QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
    escrever(dir.filePath(QStringLiteral("frpc_out-20260723T090000.000.log")), bytes(sessao(0, 3000)));
    escrever(dir.filePath(QStringLiteral("frpc_out-20260724T083000.000.log")), bytes(sessao(3000, 3000)));
    escrever(dir.filePath(QStringLiteral("frpc_out.log")), bytes(sessao(6000, 300)));

    LeitorRegisto leitor(dir.path());
    const Lote lote = leitor.ler();
    QCOMPARE(textos(lote.linhas), sessao(4300, 1700) + sessao(6000, 300));

    // The current file alone once it holds enough.
    QTemporaryDir dir2;
    QVERIFY2(dir2.isValid(), qPrintable(dir2.errorString()));
    escrever(dir2.filePath(QStringLiteral("frpc_out-20260724T083000.000.log")), bytes(sessao(0, 100)));
    escrever(dir2.filePath(QStringLiteral("frpc_out.log")), bytes(sessao(100, 2500)));
    LeitorRegisto leitor2(dir2.path());
    QCOMPARE(textos(leitor2.ler().linhas), sessao(600, 2000));
}

void TesteRegistoFrpc::segue_o_que_cresce()
{
    QTemporaryDir dir;
    QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
    const QString out = dir.filePath(QStringLiteral("frpc_out.log"));
    escrever(out, bytes(sessao(0, 5)));
    LeitorRegisto leitor(dir.path());
    QCOMPARE(leitor.ler().linhas.size(), 5);

    // A line still being written waits for its line break.
    const QByteArray meia = l55(5, 'W', "metade").toUtf8();
    escrever(out, bytes(sessao(5, 2)) + meia.left(20), QIODevice::Append);
    Lote lote = leitor.ler();
    QVERIFY(!lote.inicial);
    QCOMPARE(textos(lote.linhas), sessao(5, 2));
    escrever(out, meia.mid(20) + "\n", QIODevice::Append);
    lote = leitor.ler();
    QCOMPARE(textos(lote.linhas), QStringList{sem_cores(QString::fromUtf8(meia))});
    QCOMPARE(lote.linhas.first().nivel, Nivel::Aviso);

    // The states follow what is added.
    escrever(out,
             bytes({l55(7, 'I', "[" + ID_EXECUCAO + "] login to server success, get run id [" + ID_EXECUCAO + "]"),
                    l55(8, 'I', do_tunel("ACME_CM", "start proxy success"))}),
             QIODevice::Append);
    leitor.ler();
    QCOMPARE(leitor.estados().tunel(QStringLiteral("ACME_CM"), true).tipo, EstadoTunel::Tipo::Ativo);

    // More at once than the view holds: the last lines only.
    escrever(out, bytes(sessao(100, 2500)), QIODevice::Append);
    QCOMPARE(textos(leitor.ler().linhas), sessao(600, 2000));
}

void TesteRegistoFrpc::sobrevive_ao_ficheiro_data()
{
    QTest::addColumn<QString>("caso");
    QTest::addColumn<QStringList>("esperado");

    // Before each case: 10 lines read, then 3 more written and not read.
    const QStringList por_ler = sessao(10, 3);
    const QStringList nova = sessao(100, 4);
    QTest::newRow("rodado") << "rodado" << por_ler + nova;
    QTest::newRow("rodado, o novo ainda por criar") << "rodado sem novo" << por_ler;
    QTest::newRow("truncado e escrito de novo") << "truncado" << nova;
    QTest::newRow("substituido por um maior") << "substituido" << sessao(100, 40);
    QTest::newRow("apagado") << "apagado" << QStringList();
    QTest::newRow("apagado e criado de novo") << "recriado" << nova;
}

void TesteRegistoFrpc::sobrevive_ao_ficheiro()
{
    QFETCH(QString, caso);
    QFETCH(QStringList, esperado);

    QTemporaryDir dir;
    QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
    const QString out = dir.filePath(QStringLiteral("frpc_out.log"));
    const QString rodado = dir.filePath(QStringLiteral("frpc_out-20260724T090010.500.log"));
    escrever(out, bytes(sessao(0, 10)));
    LeitorRegisto leitor(dir.path());
    QCOMPARE(leitor.ler().linhas.size(), 10);
    escrever(out, bytes(sessao(10, 3)), QIODevice::Append);

    if (caso.startsWith(QLatin1String("rodado"))) {
        QVERIFY(QFile::rename(out, rodado));
        if (caso == QLatin1String("rodado"))
            escrever(out, bytes(sessao(100, 4)));
    } else if (caso == QLatin1String("truncado")) {
        escrever(out, bytes(sessao(100, 4)));
    } else if (caso == QLatin1String("substituido")) {
        escrever(out, bytes(sessao(100, 40)));
    } else {
        QVERIFY(QFile::remove(out));
        if (caso == QLatin1String("recriado"))
            escrever(out, bytes(sessao(100, 4)));
    }
    Lote lote = leitor.ler();
    QCOMPARE(textos(lote.linhas), esperado);
    QVERIFY(lote.ha_registo || caso == QLatin1String("apagado"));

    // And it goes on from there.
    if (!QFile::exists(out))
        escrever(out, QByteArray());
    escrever(out, bytes(sessao(200, 2)), QIODevice::Append);
    lote = leitor.ler();
    QCOMPARE(textos(lote.linhas), sessao(200, 2));
}

void TesteRegistoFrpc::sem_registo_ate_aparecer()
{
    QTemporaryDir base;
    QVERIFY2(base.isValid(), qPrintable(base.errorString()));
    const QString logs = QDir(base.path()).filePath(QStringLiteral("logs"));
    LeitorRegisto leitor(logs);
    Lote lote = leitor.ler();
    QVERIFY(lote.inicial);
    QVERIFY(!lote.ha_registo);
    QVERIFY(lote.linhas.isEmpty());
    QVERIFY(!leitor.procurar_estado());

    QVERIFY(QDir().mkpath(logs));
    escrever(QDir(logs).filePath(QStringLiteral("frpc_err.log")), bytes({"panic: x"}));
    lote = leitor.ler();
    QVERIFY(lote.ha_registo);
    QCOMPARE(textos(lote.linhas), QStringList{"panic: x"});
}

void TesteRegistoFrpc::ficheiro_fechado_entre_leituras()
{
#ifndef Q_OS_LINUX
    QSKIP("reads the open files of the process from /proc");
#else
    QTemporaryDir dir;
    QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
    const QString out = dir.filePath(QStringLiteral("frpc_out.log"));
    escrever(out, bytes(sessao(0, 10)));
    escrever(dir.filePath(QStringLiteral("frpc_out-20260724T090010.500.log")), bytes(sessao(0, 10)));
    LeitorRegisto leitor(dir.path());
    leitor.ler();
    leitor.procurar_estado();
    escrever(out, bytes(sessao(10, 1)), QIODevice::Append);
    leitor.ler();
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString& fd : fds.entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System)) {
        const QString alvo = QFile::symLinkTarget(fds.filePath(fd));
        QVERIFY2(!alvo.startsWith(dir.path()), qPrintable(alvo));
    }
#endif
}

// The service wrapper renames the log away and removes old ones whenever it
// likes: a read in progress never stands in its way (on Windows a file open
// without shared delete cannot be renamed or removed).
void TesteRegistoFrpc::rodado_e_removido_durante_a_leitura()
{
    QTemporaryDir dir;
    QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
    const QString out = dir.filePath(QStringLiteral("frpc_out.log"));
    const QByteArray conteudo = bytes(sessao(0, 2000));
    escrever(out, conteudo);
    std::atomic<int> leituras{0};
    std::jthread leitura([&](std::stop_token fim) {
        while (!fim.stop_requested()) {
            LeitorRegisto(dir.path()).ler();
            ++leituras;
        }
    });
    for (int i = 0; i < 200 || leituras < 50; ++i) {
        // A name of its own each time: a removed file keeps its name while a
        // reader still holds it.
        const QString rodado =
            dir.filePath(QStringLiteral("frpc_out-20260724T09%1.500.log").arg(i, 4, 10, QLatin1Char('0')));
        QVERIFY2(QFile::rename(out, rodado), qPrintable(QStringLiteral("rename %1").arg(i)));
        QVERIFY2(QFile::remove(rodado), qPrintable(QStringLiteral("remove %1").arg(i)));
        escrever(out, conteudo);
    }
}

// A log of a terabyte without rotation: the end is read, not the file.
void TesteRegistoFrpc::ficheiro_enorme_lido_pelo_fim()
{
    QTemporaryDir dir;
    QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
    const QString out = dir.filePath(QStringLiteral("frpc_out.log"));
    {
        QFile f(out);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QVERIFY(f.resize(qint64(1) << 40)); // sparse: the hole reads as zeros
        QVERIFY(f.seek(f.size()));
        f.write("\n" + bytes(sessao(0, 3000)));
    }
    QElapsedTimer t;
    t.start();
    LeitorRegisto leitor(dir.path());
    const Lote lote = leitor.ler();
    leitor.procurar_estado();
    // Reading 1 TiB, even of a hole, takes minutes.
    QVERIFY2(t.elapsed() < 10000, qPrintable(QString::number(t.elapsed())));
    QCOMPARE(textos(lote.linhas), sessao(1000, 2000));
}

void TesteRegistoFrpc::estado_alem_da_vista_data()
{
    QTest::addColumn<bool>("rodar");
    QTest::newRow("no ficheiro atual") << false;
    QTest::newRow("num ficheiro rodado") << true;
}

// A tunnel refused every 30 s fills the view long after the other one came
// up: the search goes back to the start, into rotated files if need be.
void TesteRegistoFrpc::estado_alem_da_vista()
{
    QFETCH(bool, rodar);
    QTemporaryDir dir;
    QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
    QStringList linhas = {
        l55(0, 'I', "start frpc service for config file [" + TOML + "]"), l55(1, 'I', "try to connect to server..."),
        l55(2, 'I', "[" + ID_EXECUCAO + "] login to server success, get run id [" + ID_EXECUCAO + "]"),
        l55(3, 'I', do_tunel("ACME_CM", "start proxy success"))};
    QStringList recusas;
    for (int i = 0; i < 5000; ++i)
        recusas << l55(30 * i, 'W', do_tunel("ACME_RT", "start error: port already used"));
    if (rodar) {
        escrever(dir.filePath(QStringLiteral("frpc_out-20260724T100000.000.log")), bytes(linhas + recusas));
        escrever(dir.filePath(QStringLiteral("frpc_out.log")), bytes(recusas));
    } else {
        escrever(dir.filePath(QStringLiteral("frpc_out.log")), bytes(linhas + recusas));
    }
    LeitorRegisto leitor(dir.path());
    QVERIFY(!textos(leitor.ler().linhas).contains(linhas[3]));
    QVERIFY(leitor.procurar_estado());
    QCOMPARE(texto(leitor.estados().tunel(QStringLiteral("ACME_CM"), true)), QStringLiteral("Activo"));
    QCOMPARE(texto(leitor.estados().tunel(QStringLiteral("ACME_RT"), true)),
             QStringLiteral("Recusado: porta já usada noutro cliente"));
    QCOMPARE(texto(leitor.estados().ligacao(true)), QStringLiteral("Ligado ao servidor de túneis"));
}

// The window closes while the reader still searches a long log for the
// states: it stops rather than read on to the end of its reach.
void TesteRegistoFrpc::fechar_sem_esperar_pela_procura()
{
    QTemporaryDir dir;
    QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
    {
        QFile f(dir.filePath(QStringLiteral("frpc_out.log")));
        QVERIFY(f.open(QIODevice::WriteOnly));
        QByteArray bloco;
        for (int i = 0; bloco.size() < (1 << 20); ++i)
            bloco += (l55(i, 'W', do_tunel("ACME_RT", "start error: port already used")) + '\n').toUtf8();
        while (f.size() < LeitorRegisto::ORCAMENTO_ESTADO + (8 << 20))
            f.write(bloco);
    }
    // The whole search, here and now: closing must take a small part of it,
    // whatever the machine's load.
    QElapsedTimer t;
    qint64 inteira = 0;
    {
        LeitorRegisto leitor(dir.path());
        leitor.ler();
        t.start();
        leitor.procurar_estado();
        inteira = t.elapsed();
    }
    {
        tuneis::registo::VigiaRegisto vigia(dir.path());
        QTRY_VERIFY(vigia.lido());
        t.start();
    }
    QVERIFY2(t.elapsed() < inteira / 3, qPrintable(QStringLiteral("%1 of %2 ms").arg(t.elapsed()).arg(inteira)));
}

void TesteRegistoFrpc::registo_que_nao_e_ficheiro_data()
{
    QTest::addColumn<QString>("nome");     // what is not a regular file
    QTest::addColumn<QString>("tipo");     // "fifo" or "dispositivo"
    QTest::addColumn<QString>("ficheiro"); // a regular log beside it, or none
    QTest::addColumn<bool>("ha_registo");
    QTest::newRow("registo de saida FIFO") << "frpc_out.log"
                                           << "fifo"
                                           << "frpc_err.log" << true;
    QTest::newRow("registo de erros FIFO") << "frpc_err.log"
                                           << "fifo"
                                           << "frpc_out.log" << true;
    QTest::newRow("rodado FIFO") << "frpc_out-20260724T083000.000.log"
                                 << "fifo"
                                 << "frpc_out.log" << true;
    QTest::newRow("dispositivo") << "frpc_out.log"
                                 << "dispositivo" << QString() << false;
}

// A FIFO or a device in place of a log is never opened: open() on a FIFO
// waits for a writer, and closing the window waited for the reader.
void TesteRegistoFrpc::registo_que_nao_e_ficheiro()
{
#ifdef Q_OS_WIN
    QSKIP("FIFOs and devices in a folder are for Unix.");
#else
    QFETCH(QString, nome);
    QFETCH(QString, tipo);
    QFETCH(QString, ficheiro);
    QFETCH(bool, ha_registo);

    QTemporaryDir dir;
    QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
    const QString caminho = dir.filePath(nome);
    if (tipo == QLatin1String("fifo"))
        QCOMPARE(::mkfifo(QFile::encodeName(caminho).constData(), 0600), 0);
    else
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), caminho));
    const QStringList linhas = sessao(0, 5);
    if (!ficheiro.isEmpty())
        escrever(dir.filePath(ficheiro), bytes(linhas));

    Resgate resgate({caminho}, 5000);
    {
        LeitorRegisto leitor(dir.path());
        const Lote lote = leitor.ler();
        QCOMPARE(lote.ha_registo, ha_registo);
        QCOMPARE(textos(lote.linhas), ficheiro.isEmpty() ? QStringList() : linhas);
        leitor.procurar_estado();
        QCOMPARE(leitor.ler().linhas.size(), 0);
    }
    // The window's reader, and its closing.
    {
        tuneis::registo::VigiaRegisto vigia(dir.path());
        QTRY_VERIFY_WITH_TIMEOUT(vigia.lido(), 10000);
        vigia.ler_agora();
    }
    QVERIFY2(!resgate.usado(), "a reader waited on the FIFO");
#endif
}

QTEST_GUILESS_MAIN(TesteRegistoFrpc)
#include "test_registo_frpc.moc"
