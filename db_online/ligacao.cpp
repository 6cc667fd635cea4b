#include "db_online/ligacao.h"

#include "base/definicoes.h"
#include "base/trabalho.h"
#include "db_online/db_online.h"
#include "db_online/palavras.h"

#include <QDateTime>
#include <QFile>
#include <QLibrary>
#include <QMetaType>
#include <QMutex>
#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#ifdef Q_OS_WIN
#include <winsock2.h>
#else
#include <poll.h>
#endif

#include <errmsg.h>
#include <mysql.h>

namespace db_online::detalhe {

namespace {

// Connector/C, loaded with the first link rather than with the program: it
// and its TLS libraries would add about a tenth to the window's start.
// Never unloaded, as an operation given up at its deadline may still be in it.
#define VELMORA_CONECTOR(X)                                                                                            \
    X(mysql_server_init)                                                                                               \
    X(mysql_init)                                                                                                      \
    X(mysql_optionsv)                                                                                                  \
    X(mysql_real_connect)                                                                                              \
    X(mysql_get_socket)                                                                                                \
    X(mysql_errno)                                                                                                     \
    X(mysql_error)                                                                                                     \
    X(mysql_close)                                                                                                     \
    X(mysql_stmt_init)                                                                                                 \
    X(mysql_stmt_errno)                                                                                                \
    X(mysql_stmt_error)                                                                                                \
    X(mysql_stmt_prepare)                                                                                              \
    X(mysql_stmt_param_count)                                                                                          \
    X(mysql_stmt_bind_param)                                                                                           \
    X(mysql_stmt_execute)                                                                                              \
    X(mysql_stmt_result_metadata)                                                                                      \
    X(mysql_num_fields)                                                                                                \
    X(mysql_fetch_fields)                                                                                              \
    X(mysql_free_result)                                                                                               \
    X(mysql_stmt_bind_result)                                                                                          \
    X(mysql_stmt_fetch)                                                                                                \
    X(mysql_stmt_fetch_column)                                                                                         \
    X(mysql_stmt_close)                                                                                                \
    X(mysql_real_query)                                                                                                \
    X(mysql_commit)                                                                                                    \
    X(mysql_get_ssl_cipher)                                                                                            \
    X(mysql_stmt_attr_set)                                                                                             \
    X(mysql_stmt_free_result)                                                                                          \
    X(mysql_stmt_affected_rows)                                                                                        \
    X(mysql_stmt_more_results)                                                                                         \
    X(mysql_stmt_next_result)                                                                                          \
    X(mariadb_stmt_execute_direct)                                                                                     \
    X(mariadb_connection)                                                                                              \
    X(mysql_get_server_version)

namespace conector {
// Gives each listed function a pointer of the same name, typed from the header's declaration
// without linking to it. The pointers are null until carregar_conector fills them, so
// biblioteca_pronta() must have returned true before one is called.
#define VELMORA_DECLARAR(f) decltype(&::f) f = nullptr;
VELMORA_CONECTOR(VELMORA_DECLARAR)
#undef VELMORA_DECLARAR
} // namespace conector

bool carregar_conector()
{
#ifdef Q_OS_WIN
    static QLibrary* const biblioteca = new QLibrary(QStringLiteral("libmariadb"));
#else
    static QLibrary* const biblioteca = new QLibrary(QStringLiteral("mariadb"), 3);
#endif
    if (!biblioteca->load())
        return false;
    bool todas = true;
// #f turns the name into the text that is looked up. The && stops at the first name not found, and
// a library lacking even one is refused as a whole, so no call meets a null pointer later.
#define VELMORA_RESOLVER(f)                                                                                            \
    todas = todas && (conector::f = reinterpret_cast<decltype(conector::f)>(biblioteca->resolve(#f)));
    VELMORA_CONECTOR(VELMORA_RESOLVER)
#undef VELMORA_RESOLVER
    return todas;
}

std::atomic<int> n_abandonadas{0};

// Null on a thread that marcar_thread did not mark: its waits then end by their time-outs alone,
// and its commits skip the phase check.
thread_local Estado* estado_da_thread = nullptr;

// Every operation that has a link or is opening one, for the program's end.
struct EmCurso
{
    std::mutex m;
    std::set<Estado*> todos;
};
EmCurso& em_curso()
{
    static EmCurso e;
    return e;
}

using Relogio = std::chrono::steady_clock;

// The end of the connect attempt under way, where several hosts share one
// deadline; and whether the last wait ran out of time.
thread_local std::optional<Relogio::time_point> limite_tentativa;
thread_local bool esgotou = false;

// Every wait of a link for its socket comes here instead of the client's own
// poll: the time-out still holds, and a given-up operation ends at once.
// The socket of this thread's link, known to its operation while open.
void guardar_socket(std::optional<unsigned long long> s)
{
    if (!estado_da_thread)
        return;
    // cortar() reads the socket under the same mutex, so it cannot be withdrawn or replaced
    // halfway through a cut.
    const std::lock_guard<std::mutex> g(estado_da_thread->m);
    estado_da_thread->socket = s;
}

int esperar(my_socket s, my_bool leitura, int prazo_ms)
{
    guardar_socket((unsigned long long)s);
    auto fim = Relogio::now() + std::chrono::milliseconds(prazo_ms > 0 ? prazo_ms : 24 * 3600 * 1000);
    if (limite_tentativa && *limite_tentativa < fim)
        fim = *limite_tentativa;
    for (;;) {
        if (abandonada())
            return 0;
        // Rounded up: a wait never ends before its time-out.
        const auto falta = std::chrono::ceil<std::chrono::milliseconds>(fim - Relogio::now()).count();
        if (falta <= 0) {
            esgotou = true;
            return 0;
        }
        const int fatia = int(std::min<long long>(falta, 50));
#ifdef Q_OS_WIN
        WSAPOLLFD p{};
        p.fd = SOCKET(s);
        p.events = leitura ? POLLRDNORM : POLLWRNORM;
        const int r = WSAPoll(&p, 1, fatia);
        // A refused connect: the client would take it for made and read.
        if (r > 0 && !leitura && (p.revents & (POLLERR | POLLHUP)))
            return -1;
        if (r != 0)
            return r;
#else
        pollfd p{};
        p.fd = s;
        p.events = short(leitura ? POLLIN : POLLOUT);
        const int r = poll(&p, 1, fatia);
        if (r > 0 || (r < 0 && errno != EINTR))
            return r;
#endif
    }
}

// The static makes concurrent first callers wait for one attempt, and its result holds for the
// whole process: after a failure the library is not tried again. The && keeps mysql_server_init
// from being called through a null pointer.
bool biblioteca_pronta()
{
    // Once per process, before any thread makes a handle of its own.
    static const bool pronta = carregar_conector() && conector::mysql_server_init(0, nullptr, nullptr) == 0;
    return pronta;
}

// These types are all fetched as a 64-bit integer, whatever their width. Types in neither this
// list nor data_hora(), such as DECIMAL or TIME, arrive as text.
bool inteiro(enum_field_types t)
{
    switch (t) {
    case MYSQL_TYPE_TINY:
    case MYSQL_TYPE_SHORT:
    case MYSQL_TYPE_INT24:
    case MYSQL_TYPE_LONG:
    case MYSQL_TYPE_LONGLONG:
    case MYSQL_TYPE_YEAR: return true;
    default: return false;
    }
}

bool data_hora(enum_field_types t)
{
    return t == MYSQL_TYPE_TIMESTAMP || t == MYSQL_TYPE_DATETIME || t == MYSQL_TYPE_DATE;
}

QVariant de_data_hora(const MYSQL_TIME& t)
{
    const QDate d(int(t.year), int(t.month), int(t.day));
    // second_part counts microseconds and QTime takes milliseconds: 123456 becomes 123. A zero
    // date from the server gives an invalid QDateTime.
    const QTime h(int(t.hour), int(t.minute), int(t.second), int(t.second_part / 1000));
    return QDateTime(d, h);
}

// A statement handle closed with its scope.
struct Instrucao
{
    MYSQL_STMT* s;
    ~Instrucao()
    {
        if (s)
            conector::mysql_stmt_close(s);
    }
};

} // namespace

// Has to be called before the first value(), which answers null while the position is negative. At
// the end it returns false and stays on the last row.
bool Resultado::next()
{
    if (atual_ + 1 >= linhas_.size())
        return false;
    ++atual_;
    return true;
}

QVariant Resultado::value(int coluna) const
{
    if (atual_ < 0 || atual_ >= linhas_.size() || coluna < 0 || coluna >= linhas_[atual_].size())
        return QVariant();
    return linhas_[atual_][coluna];
}

// An unknown name gives index -1, which the other overload answers with a null value.
QVariant Resultado::value(const QString& coluna) const { return value(int(colunas_.indexOf(coluna))); }

bool cliente_pronto() { return biblioteca_pronta(); }

Ligacao::Ligacao(const base::DefinicoesCentral& c, Memoria* memoria) : definicoes_(c), memoria_(memoria)
{
    ligar();
    aprender_ligacao();
}

void Ligacao::aprender_ligacao()
{
    // Given up: it learned nothing of the server.
    if (!memoria_ || abandonada())
        return;
    using Tipo = EstadoCentral::Tipo;
    if (aberta_) {
        aprender(*memoria_, Tipo::Responde);
        return;
    }
    // Nothing was asked (settings, client), or the TLS checks told it already.
    if (codigo_ == 0 || codigo_ == CR_SSL_CONNECTION_ERROR)
        return;
    if (codigo_ >= CR_MIN_ERROR) {
        aprender(*memoria_, Tipo::SemResposta, QStringLiteral("sem ligação"), erro_);
        return;
    }
    // The server's own answer: no gate opens on it.
    QString motivo;
    switch (codigo_) {
    case 1045: motivo = QStringLiteral("a conta"); break;
    case 1049: motivo = QStringLiteral("a base de dados"); break;
    case 1047: motivo = QStringLiteral("nó do cluster não pronto"); break;
    case 1040: motivo = QStringLiteral("ligações a mais"); break;
    default: motivo = QStringLiteral("erro %1").arg(codigo_);
    }
    aprender(*memoria_, Tipo::Recusa, motivo, erro_);
}

namespace {

// Where nothing was sent that the server could have applied: the next host
// may be asked instead.
bool seguinte(unsigned int codigo)
{
    switch (codigo) {
    case CR_CONNECTION_ERROR:
    case CR_CONN_HOST_ERROR:
    case CR_UNKNOWN_HOST:
    case CR_SERVER_LOST:
    case CR_SERVER_LOST_EXTENDED:
    case CR_SERVER_GONE_ERROR:
    case 1047: // ER_UNKNOWN_COM_ERROR: a cluster node not ready yet
        return true;
    default: return false;
    }
}

// A host's own memory: the silence of one host never mutes the others.
Memoria& memoria_do_host(const base::DefinicoesCentral& c, const Destino& d)
{
    base::DefinicoesCentral so = c;
    so.host = d.host.contains(QLatin1Char(':')) ? QLatin1Char('[') + d.host + QLatin1Char(']') : d.host;
    so.porta = d.porta;
    return memoria_de(so);
}

QString nome(const Destino& d)
{
    const QString host = d.host.contains(QLatin1Char(':')) ? QLatin1Char('[') + d.host + QLatin1Char(']') : d.host;
    return host + QLatin1Char(':') + QString::number(d.porta);
}

void esperar_por(Memoria* m)
{
    if (!estado_da_thread)
        return;
    const std::lock_guard<std::mutex> g(estado_da_thread->m);
    estado_da_thread->em_espera = m;
}

constexpr unsigned int SEM_VARIAVEL = 1193; // ER_UNKNOWN_SYSTEM_VARIABLE

// The hosts that answered that they have no wsrep_sync_wait, for the whole
// process: their links are opened without it.
std::mutex& guarda_sem_causais()
{
    static std::mutex m;
    return m;
}

std::set<QString>& sem_causais()
{
    static std::set<QString>* const s = new std::set<QString>;
    return *s;
}

bool sem_leituras_causais(const Destino& d)
{
    const std::lock_guard<std::mutex> g(guarda_sem_causais());
    return sem_causais().count(nome(d)) > 0;
}

void marcar_sem_leituras_causais(const Destino& d)
{
    const std::lock_guard<std::mutex> g(guarda_sem_causais());
    sem_causais().insert(nome(d));
}

} // namespace

std::optional<QList<Destino>> destinos(const base::DefinicoesCentral& c, QString* erro)
{
    QList<Destino> r;
    for (const QString& parte : c.host.split(QLatin1Char(','))) {
        const QString e = parte.trimmed();
        if (e.isEmpty())
            continue;
        Destino d{e, c.porta};
        QString porta;
        if (e.startsWith(QLatin1Char('['))) {
            // [IPv6] or [IPv6]:port
            const qsizetype fecho = e.indexOf(QLatin1Char(']'));
            const QString resto = fecho < 0 ? QString() : e.mid(fecho + 1);
            if (fecho < 0 || (!resto.isEmpty() && !resto.startsWith(QLatin1Char(':')))) {
                *erro = QStringLiteral("[central] host: \"%1\" não se lê como [endereço]:porta.").arg(e);
                return std::nullopt;
            }
            d.host = e.mid(1, fecho - 1).trimmed();
            if (!resto.isEmpty())
                porta = resto.mid(1);
        } else if (e.count(QLatin1Char(':')) == 1) {
            d.host = e.section(QLatin1Char(':'), 0, 0).trimmed();
            porta = e.section(QLatin1Char(':'), 1);
        } // more than one ":" and no brackets: an IPv6 address alone
        if (d.host.isEmpty()) {
            *erro = QStringLiteral("[central] host: falta o nome do servidor em \"%1\".").arg(e);
            return std::nullopt;
        }
        if (!porta.isNull()) {
            bool ok = false;
            d.porta = porta.trimmed().toInt(&ok);
            if (!ok || d.porta < 1 || d.porta > 65535) {
                *erro = QStringLiteral("[central] host: a porta de \"%1\" não é um número de 1 a 65535.").arg(e);
                return std::nullopt;
            }
        }
        r << d;
    }
    return r;
}

void Ligacao::ligar()
{
    direta_ = false;
    const base::DefinicoesCentral& c = definicoes_;
    QString invalido;
    const std::optional<QList<Destino>> lista = destinos(c, &invalido);
    if (!lista) {
        erro_ = invalido;
        return;
    }
    if (lista->isEmpty()) {
        // An empty host would make the client try a local socket instead.
        erro_ = QStringLiteral("Servidor central não configurado (velmora.ini, [central] host).");
        return;
    }
    if (!biblioteca_pronta()) {
        erro_ = QStringLiteral("O cliente MySQL não pôde ser iniciado.");
        return;
    }
    const qsizetype n = lista->size();
    const auto fim = estado_da_thread && estado_da_thread->fim != Relogio::time_point{}
                         ? estado_da_thread->fim
                         : Relogio::now() + tempos().prazo;
    QStringList falhas;
    for (qsizetype i = 0; i < n; ++i) {
        const Destino& d = (*lista)[i];
        do_host_ = n > 1 ? &memoria_do_host(c, d) : nullptr;
        if (do_host_ && em_silencio(*do_host_)) {
            falhas << nome(d) + QStringLiteral(": não respondeu há pouco; não foi perguntado de novo.");
            continue;
        }
        // What is left of the deadline, shared by the hosts still to try, so
        // that the last one is asked before the operation is given up.
        const auto falta =
            std::chrono::duration_cast<std::chrono::milliseconds>(fim - Relogio::now()) - FOLGA_TEMPO_LIMITE;
        // One host is asked as before: the operation's own deadline bounds it.
        if (n > 1 && falta <= std::chrono::milliseconds(0))
            break;
        const auto quota = std::min<std::chrono::milliseconds>(tempos().limite, falta / (n - i));
        esperar_por(do_host_);
        // One host keeps the client's own time-outs.
        bool ok = ligar_a(d, n > 1 ? std::optional(quota) : std::nullopt);
        if (ok && n > 1)
            ok = pronto();
        limite_tentativa.reset();
        if (ok) {
            // An earlier host's failure is not this link's.
            erro_.clear();
            codigo_ = 0;
            estragada_ = false;
            return;
        }
        if (n == 1)
            return;
        // An answer (the same from every host) or a refusal of the TLS
        // checks ends the search, in its own words.
        if (!seguinte(codigo_))
            return;
        falhas << nome(d) + QStringLiteral(": ") + erro_;
        if (esgotou)
            marcar_silencio(*do_host_);
        fechar();
    }
    esperar_por(nullptr);
    if (falhas.size() > 1)
        erro_ = QStringLiteral("Nenhum dos servidores centrais respondeu:\n") + falhas.join(QLatin1Char('\n'));
    else if (erro_.isEmpty())
        erro_ = texto_prazo();
}

bool Ligacao::ligar_a(const Destino& d, std::optional<std::chrono::milliseconds> quota)
{
    const base::DefinicoesCentral& c = definicoes_;
    destino_ = d;
    codigo_ = 0;
    if (!(m_ = conector::mysql_init(nullptr))) {
        erro_ = QStringLiteral("O cliente MySQL não pôde ser iniciado.");
        return false;
    }
    const Tempos tempo = tempos();
    const unsigned int t = unsigned(tempo.limite.count());
    conector::mysql_optionsv(m_, MYSQL_OPT_CONNECT_TIMEOUT, &t);
    conector::mysql_optionsv(m_, MYSQL_OPT_READ_TIMEOUT, &t);
    conector::mysql_optionsv(m_, MYSQL_OPT_WRITE_TIMEOUT, &t);
    conector::mysql_optionsv(m_, MARIADB_OPT_IO_WAIT, esperar);
    conector::mysql_optionsv(m_, MYSQL_SET_CHARSET_NAME, "utf8mb4");
    if (!segura(c))
        return false;
    // The server's side of the same bounds: a lock held by another machine,
    // or a client gone quiet mid-statement, ends within seconds there too.
    // Galera's causal reads go in the same round trip, where the server has
    // them: a row committed through another node is seen.
    const bool causais = !sem_leituras_causais(d);
    const QByteArray sessao = QStringLiteral("SET SESSION innodb_lock_wait_timeout=%1, wait_timeout=%2, "
                                             "net_read_timeout=%1, net_write_timeout=%1%3")
                                  .arg(t)
                                  .arg(2 * t)
                                  .arg(causais ? QStringLiteral(", wsrep_sync_wait=1") : QString())
                                  .toUtf8();
    conector::mysql_optionsv(m_, MYSQL_INIT_COMMAND, sessao.constData());
    const QByteArray host = d.host.toUtf8();
    const QByteArray utilizador = c.utilizador.toUtf8();
    const QByteArray senha = c.palavra_passe.toUtf8();
    const QByteArray base_dados = c.base_dados.toUtf8();
    comecar_passo();
    if (quota)
        limite_tentativa = passo_ + *quota;
    aberta_ = conector::mysql_real_connect(m_, host.constData(), utilizador.constData(), senha.constData(),
                                           base_dados.isEmpty() ? nullptr : base_dados.constData(), unsigned(d.porta),
                                           nullptr, 0) != nullptr;
    if (aberta_) {
        // MariaDB from 10.2 runs a statement sent with its preparation.
        direta_ = conector::mariadb_connection(m_) && conector::mysql_get_server_version(m_) >= 100200;
        guardar_socket((unsigned long long)conector::mysql_get_socket(m_));
        if (!c.ca.isEmpty() || !c.impressao_digital.isEmpty())
            anotar(QString());
        return true;
    }
    guardar_socket(std::nullopt); // the client closed it already
    if (causais && conector::mysql_errno(m_) == SEM_VARIAVEL) {
        // A server without the cluster's variable (MySQL, a build without
        // it): learned once for this host, and the link opened without it.
        marcar_sem_leituras_causais(d);
        conector::mysql_close(m_);
        m_ = nullptr;
        return ligar_a(d, quota ? std::optional(std::max(std::chrono::milliseconds(0),
                                                         *quota - std::chrono::duration_cast<std::chrono::milliseconds>(
                                                                      Relogio::now() - passo_)))
                                : std::nullopt);
    }
    if (conector::mysql_errno(m_) == CR_SSL_CONNECTION_ERROR) {
        estragada_ = true;
        codigo_ = CR_SSL_CONNECTION_ERROR;
        return recusar(motivo_tls(QString::fromUtf8(conector::mysql_error(m_)), d.host));
    }
    return falhou();
}

bool Ligacao::pronto()
{
    // A server built with the cluster's library but running alone reports
    // wsrep_ready OFF too: only a loaded provider makes it a node.
    Resultado q;
    if (!executar_uma(q,
                      QStringLiteral("SHOW GLOBAL STATUS WHERE Variable_name IN ('wsrep_ready', "
                                     "'wsrep_provider_name')"),
                      {})) {
        if (seguinte(codigo_))
            return false;
        // Another answer: a live server, which this question cannot judge.
        codigo_ = 0;
        erro_.clear();
        return true;
    }
    QString pronto, fornecedor;
    while (q.next())
        (q.value(0).toString() == QLatin1String("wsrep_ready") ? pronto : fornecedor) = q.value(1).toString();
    if (fornecedor.isEmpty() || pronto.compare(QLatin1String("ON"), Qt::CaseInsensitive) == 0)
        return true;
    codigo_ = 1047;
    erro_ = palavras(Falha{codigo_, QString(), destino_.host, destino_.porta, 0, false});
    return false;
}

// Returns false, with the reason in erro_, when the TLS settings cannot be used, and the
// constructor then does not connect. With both a CA and a fingerprint configured, both are handed
// to the client.
bool Ligacao::segura(const base::DefinicoesCentral& c)
{
    const bool com_ca = !c.ca.isEmpty();
    const bool com_impressao = !c.impressao_digital.isEmpty();
    if (!com_ca && !com_impressao)
        return true; // as before, while an administrator turns TLS on
    const my_bool sim = 1;
    if (com_ca) {
        // Told, never a plain link instead.
        QFile f(c.ca);
        // Reading one byte also catches a file that opens but is empty.
        if (!f.open(QIODevice::ReadOnly) || f.read(1).isEmpty())
            return recusar(QStringLiteral("não foi possível ler o ficheiro da autoridade %1.").arg(c.ca));
        ca_ = QFile::encodeName(c.ca);
        conector::mysql_optionsv(m_, MYSQL_OPT_SSL_CA, ca_.constData());
        conector::mysql_optionsv(m_, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &sim);
    }
    if (com_impressao) {
        impressao_ = c.impressao_digital.toLatin1().toUpper();
        // Separators are dropped so that "ab:cd" and "AB CD" are the same: a SHA-1 written with
        // colons has 59 characters, of which 40 remain.
        impressao_.replace(':', QByteArray()).replace(' ', QByteArray());
        // Checked by hand: a QRegularExpression keeps a JIT stack per thread,
        // and this runs on threads Qt did not start.
        const bool hex = impressao_.size() == 40 && std::all_of(impressao_.cbegin(), impressao_.cend(), [](char x) {
                             return (x >= '0' && x <= '9') || (x >= 'A' && x <= 'F');
                         });
        if (!hex)
            return recusar(QStringLiteral("a impressão digital configurada não é um SHA-1 em hexadecimal."));
        conector::mysql_optionsv(m_, MARIADB_OPT_TLS_PEER_FP, impressao_.constData());
    }
    // Makes the connection fail if the server offers no TLS, where the client could otherwise go
    // on in plain text.
    conector::mysql_optionsv(m_, MYSQL_OPT_SSL_ENFORCE, &sim);
    conector::mysql_optionsv(m_, MARIADB_OPT_TLS_VERSION, "TLSv1.2,TLSv1.3");
    return true;
}

void Ligacao::anotar(const QString& recusa)
{
    if (memoria_)
        anotar_recusa(*memoria_, recusa);
}

bool Ligacao::recusar(const QString& motivo)
{
    erro_ = QStringLiteral("Ligação segura à BD central recusada: ") + motivo;
    anotar(erro_);
    if (memoria_)
        aprender(*memoria_, EstadoCentral::Tipo::Recusa, QStringLiteral("ligação segura recusada"), erro_);
    return false;
}

Ligacao::~Ligacao() { fechar(); }

void Ligacao::fechar()
{
    for (const auto& i : instrucoes_)
        conector::mysql_stmt_close(i.second);
    instrucoes_.clear();
    // Without a commit the server rolls back what this link began.
    if (m_) {
        guardar_socket(std::nullopt);
        conector::mysql_close(m_);
        m_ = nullptr;
    }
    aberta_ = false;
}

std::optional<unsigned long long> Ligacao::socket() const
{
    if (!aberta_)
        return std::nullopt;
    return (unsigned long long)conector::mysql_get_socket(m_);
}

bool Ligacao::viva() const
{
    const std::optional<unsigned long long> s = socket();
    if (!s)
        return false;
        // A kept link has nothing to read: anything there is the server's end
        // (its close, or the error it sends before closing).
#ifdef Q_OS_WIN
    WSAPOLLFD p{};
    p.fd = SOCKET(*s);
    p.events = POLLRDNORM;
    return WSAPoll(&p, 1, 0) == 0;
#else
    pollfd p{};
    p.fd = int(*s);
    p.events = POLLIN;
    return poll(&p, 1, 0) == 0;
#endif
}

namespace {

// The server dropped the link (killed, restarted, or it timed out).
bool perdida(unsigned int codigo)
{
    switch (codigo) {
    case CR_SERVER_GONE_ERROR:
    case CR_SERVER_LOST:
    case CR_SERVER_LOST_EXTENDED:
    case 1053: // ER_SERVER_SHUTDOWN
    case 1927: // ER_CONNECTION_KILLED
    case 4031: // ER_CLIENT_INTERACTION_TIMEOUT
        return true;
    default: return false;
    }
}

// Statements that change nothing when they run: sent again on a new link
// they cannot apply anything twice.
bool so_le(const QString& sql)
{
    return sql.startsWith(QLatin1String("SELECT ")) && !sql.contains(QLatin1String("FOR UPDATE"));
}

} // namespace

bool Ligacao::religar(bool sem_efeito)
{
    // A given-up operation opens no new link: on Windows the handshake's
    // read would wait out its whole time-out.
    if (!reutilizada_ || respondeu_ || em_transacao_ || !perdida(codigo_) || !sem_efeito || abandonada())
        return false;
    fechar();
    reutilizada_ = false;
    estragada_ = false;
    codigo_ = 0;
    erro_.clear();
    ligar();
    aprender_ligacao();
    return aberta_;
}

bool ligacao_em_falta(unsigned int codigo)
{
    // 0: the program's own (no host, no client); the client's numbers; the
    // server's are below 2000 and from 3000 up.
    return codigo == 0 || (codigo >= 2000 && codigo < 3000) || (codigo >= 5000 && codigo < 6000);
}

void Ligacao::comecar_passo()
{
    passo_ = Relogio::now();
    esgotou = false;
}

void Ligacao::anotar_falha(unsigned int codigo, const QString& texto)
{
    estragada_ = true;
    codigo_ = codigo;
    const auto esperou = Relogio::now() - passo_;
    // A socket time-out may end a little before its nominal length; on
    // Windows reads do not go through esperar().
    const bool tempo = esgotou || esperou >= tempos().limite - FOLGA_TEMPO_LIMITE;
    const int segundos = int(
        std::max<long long>(1, (std::chrono::duration_cast<std::chrono::milliseconds>(esperou).count() + 500) / 1000));
    erro_ = palavras(Falha{codigo, texto.trimmed(), destino_.host, destino_.porta, segundos, tempo});
    if (erro_.isEmpty())
        erro_ = QStringLiteral("Erro desconhecido do cliente MySQL.");
    esgotou = tempo;
    // With several hosts, a host that went quiet mid-statement is silent
    // for the others' sake; the whole operation is not.
    if (tempo && aberta_ && do_host_ && seguinte(codigo))
        marcar_silencio(*do_host_);
}

bool Ligacao::falhou()
{
    anotar_falha(conector::mysql_errno(m_), QString::fromUtf8(conector::mysql_error(m_)));
    return false;
}

bool Ligacao::executar(Resultado& q, const QString& sql, const QVariantList& valores)
{
    if (executar_uma(q, sql, valores) || (religar(so_le(sql)) && executar_uma(q, sql, valores))) {
        respondeu_ = true;
        return true;
    }
    return false;
}

bool Ligacao::executar_uma(Resultado& q, const QString& sql, const QVariantList& valores)
{
    q = Resultado();
    if (!aberta_)
        return false;
    comecar_passo();
    const QByteArray texto = sql.toUtf8();
    // Prepared once per link: the next time only its execution goes out.
    MYSQL_STMT* feita = nullptr;
    for (const auto& [t, s] : instrucoes_) {
        if (t == texto)
            feita = s;
    }
    // A new one is closed with this scope unless it is kept below.
    Instrucao nova{feita ? nullptr : conector::mysql_stmt_init(m_)};
    struct
    {
        MYSQL_STMT* s;
    } st{feita ? feita : nova.s};
    if (!st.s)
        return falhou();
    const auto falha_instrucao = [&] {
        unsigned int codigo = conector::mysql_stmt_errno(st.s);
        QString motivo = QString::fromUtf8(conector::mysql_stmt_error(st.s)).trimmed();
        // Some failures of the link are told by the link, not the statement.
        if (motivo.isEmpty() && conector::mysql_errno(m_) != 0) {
            codigo = conector::mysql_errno(m_);
            motivo = QString::fromUtf8(conector::mysql_error(m_));
        }
        anotar_falha(codigo, motivo);
        return false;
    };
    // Every value by its type; a null text is bound as an empty one, never NULL.
    const size_t n = size_t(valores.size());
    std::vector<MYSQL_BIND> par(n);
    std::vector<QByteArray> textos(n);
    std::vector<long long> numeros(n);
    std::vector<unsigned long> comprimentos(n);
    for (size_t i = 0; i < n; ++i) {
        const QVariant& v = valores[qsizetype(i)];
        MYSQL_BIND& b = par[i];
        b = MYSQL_BIND{};
        switch (v.typeId()) {
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::Bool:
            numeros[i] = v.toLongLong();
            b.buffer_type = MYSQL_TYPE_LONGLONG;
            b.buffer = &numeros[i];
            break;
        default:
            if (v.isNull() && v.typeId() != QMetaType::QString) {
                b.buffer_type = MYSQL_TYPE_NULL;
                break;
            }
            textos[i] = v.toString().toUtf8();
            comprimentos[i] = static_cast<unsigned long>(textos[i].size());
            b.buffer_type = MYSQL_TYPE_STRING;
            b.buffer = textos[i].data();
            b.buffer_length = comprimentos[i];
            b.length = &comprimentos[i];
        }
    }
    if (nova.s && direta_) {
        // Prepared and run in one round trip: the values are bound first.
        unsigned int contagem = unsigned(n);
        if (conector::mysql_stmt_attr_set(st.s, STMT_ATTR_PREBIND_PARAMS, &contagem) ||
            (n > 0 && conector::mysql_stmt_bind_param(st.s, par.data())))
            return falha_instrucao();
        if (conector::mariadb_stmt_execute_direct(st.s, texto.constData(), size_t(texto.size())))
            return falha_instrucao();
    } else {
        if (nova.s && conector::mysql_stmt_prepare(st.s, texto.constData(), texto.size()))
            return falha_instrucao();
        if (n != conector::mysql_stmt_param_count(st.s)) {
            estragada_ = true;
            erro_ = QStringLiteral("Número de valores errado para a instrução.");
            return false;
        }
        if (n > 0 && conector::mysql_stmt_bind_param(st.s, par.data()))
            return falha_instrucao();
        if (conector::mysql_stmt_execute(st.s))
            return falha_instrucao();
    }
    if (nova.s && instrucoes_.size() < MAX_INSTRUCOES)
        instrucoes_.emplace_back(texto, std::exchange(nova.s, nullptr));

    MYSQL_RES* meta = conector::mysql_stmt_result_metadata(st.s);
    if (!meta) {
        q.afetadas_ = conector::mysql_stmt_affected_rows(st.s);
        return conector::mysql_stmt_errno(st.s) == 0 || falha_instrucao();
    }
    // A procedure's OUT values come as rows, then its own status: read to
    // the end, so that the link is ready for the next statement.
    const auto ate_ao_fim = [&] {
        while (conector::mysql_stmt_more_results(st.s)) {
            conector::mysql_stmt_free_result(st.s);
            if (conector::mysql_stmt_next_result(st.s) > 0)
                return falha_instrucao();
        }
        return true;
    };
    const unsigned int ncol = conector::mysql_num_fields(meta);
    const MYSQL_FIELD* campos = conector::mysql_fetch_fields(meta);
    std::vector<MYSQL_BIND> col(ncol);
    std::vector<long long> inteiros(ncol);
    std::vector<MYSQL_TIME> datas(ncol);
    std::vector<unsigned long> tamanhos(ncol);
    std::vector<my_bool> nulos(ncol);
    for (unsigned int i = 0; i < ncol; ++i) {
        q.colunas_ << QString::fromUtf8(campos[i].name);
        MYSQL_BIND& b = col[i];
        b = MYSQL_BIND{};
        b.length = &tamanhos[i];
        b.is_null = &nulos[i];
        if (inteiro(campos[i].type)) {
            b.buffer_type = MYSQL_TYPE_LONGLONG;
            b.buffer = &inteiros[i];
        } else if (data_hora(campos[i].type)) {
            b.buffer_type = campos[i].type;
            b.buffer = &datas[i];
        } else {
            // Texts are fetched once their length is known.
            b.buffer_type = MYSQL_TYPE_STRING;
        }
    }
    conector::mysql_free_result(meta);
    if (conector::mysql_stmt_bind_result(st.s, col.data()))
        return falha_instrucao();
    for (;;) {
        const int r = conector::mysql_stmt_fetch(st.s);
        if (r == MYSQL_NO_DATA)
            break;
        if (r == 1)
            return falha_instrucao();
        QVariantList linha;
        for (unsigned int i = 0; i < ncol; ++i) {
            if (nulos[i]) {
                linha << QVariant();
            } else if (col[i].buffer_type == MYSQL_TYPE_LONGLONG) {
                linha << QVariant(inteiros[i]);
            } else if (col[i].buffer_type != MYSQL_TYPE_STRING) {
                linha << de_data_hora(datas[i]);
            } else {
                QByteArray bytes(qsizetype(tamanhos[i]), Qt::Uninitialized);
                MYSQL_BIND b{};
                b.buffer_type = MYSQL_TYPE_STRING;
                b.buffer = bytes.data();
                b.buffer_length = tamanhos[i];
                if (tamanhos[i] > 0 && conector::mysql_stmt_fetch_column(st.s, &b, i, 0))
                    return falha_instrucao();
                linha << QString::fromUtf8(bytes);
            }
        }
        q.linhas_ << linha;
    }
    conector::mysql_stmt_free_result(st.s);
    return ate_ao_fim();
}

bool Ligacao::iniciar_transacao()
{
    if (!aberta_)
        return false;
    const auto iniciar = [this] {
        comecar_passo();
        return conector::mysql_real_query(m_, "START TRANSACTION", 17) == 0 || falhou();
    };
    // Nothing is applied before a transaction begins: a kept link found
    // dropped here is replaced.
    if (!iniciar()) {
        if (!religar(true) || !iniciar())
            return false;
    }
    respondeu_ = true;
    em_transacao_ = true;
    codigo_ = 0; // an earlier failure is not this transaction's
    return true;
}

bool Ligacao::conflito() const
{
    constexpr unsigned int IMPASSE = 1213;   // ER_LOCK_DEADLOCK, and Galera's failed certification
    constexpr unsigned int DUPLICADA = 1062; // ER_DUP_ENTRY
    return codigo_ == IMPASSE || codigo_ == DUPLICADA;
}

bool Ligacao::confirmar()
{
    if (!aberta_)
        return false;
    // Given up at the deadline: the caller has been told nothing was kept.
    // Once the commit is on its way the caller waits for its answer instead.
    if (estado_da_thread) {
        int fase = A_CORRER;
        if (!estado_da_thread->fase.compare_exchange_strong(fase, A_CONFIRMAR) && fase != A_CONFIRMAR) {
            erro_ = QStringLiteral("A operação foi abandonada por falta de resposta.");
            return false;
        }
    }
    comecar_passo();
    if (conector::mysql_commit(m_))
        return falhou();
    em_transacao_ = false;
    return true;
}

QString Ligacao::cifra() const
{
    const char* c = aberta_ ? conector::mysql_get_ssl_cipher(m_) : nullptr;
    return c ? QString::fromLatin1(c) : QString();
}

int abandonadas() { return n_abandonadas.load(); }

namespace {
// Noted by com_prazo() just before it answers for a server that gave none.
// Plain values: with mingw's emulated TLS one with a destructor is
// destroyed after its storage is freed.
thread_local bool sem_resposta_notada = false;
thread_local long long sem_resposta_esperou_ms = -1; // -1: not asked
thread_local qint64 silencio_desde_ms = 0;           // since the epoch; 0: unknown
} // namespace

void notar_sem_resposta(std::optional<std::chrono::milliseconds> esperou, const QDateTime& silencio_desde)
{
    sem_resposta_notada = true;
    sem_resposta_esperou_ms = esperou ? esperou->count() : -1;
    silencio_desde_ms = silencio_desde.isValid() ? silencio_desde.toMSecsSinceEpoch() : 0;
}

QString texto_prazo()
{
    const bool notada = std::exchange(sem_resposta_notada, false);
    if (notada && sem_resposta_esperou_ms < 0) {
        const QString desde =
            silencio_desde_ms > 0
                ? QStringLiteral(" às %1").arg(
                      QDateTime::fromMSecsSinceEpoch(silencio_desde_ms).toString(QStringLiteral("HH:mm:ss")))
                : QString();
        return QStringLiteral("O servidor central não respondeu%1; até voltar a responder não é perguntado de novo.")
            .arg(desde);
    }
    // Whole seconds it did wait: true however long past them it went.
    const auto esperou = notada ? std::chrono::milliseconds(sem_resposta_esperou_ms)
                                : std::chrono::duration_cast<std::chrono::milliseconds>(tempos().prazo);
    return QStringLiteral("O servidor central não respondeu em %1 s.")
        .arg(std::chrono::duration_cast<std::chrono::seconds>(esperou).count());
}

bool abandonada() { return estado_da_thread && estado_da_thread->fase.load() == ABANDONADA; }

bool desistida() { return base::cancelada_na_thread(); }

void marcar_thread(Estado* estado)
{
    {
        EmCurso& e = em_curso();
        const std::lock_guard<std::mutex> g(e.m);
        if (estado)
            e.todos.insert(estado);
        else
            e.todos.erase(estado_da_thread);
    }
    estado_da_thread = estado;
}

void cortar(Estado& estado)
{
#ifdef Q_OS_WIN
    // There the client reads with a blocking call, not through esperar().
    const std::lock_guard<std::mutex> g(estado.m);
    // shutdown() ends the blocked read but leaves the socket open, as closing it belongs to the
    // thread that owns the link.
    if (estado.socket)
        shutdown(SOCKET(*estado.socket), SD_BOTH);
#else
    (void)estado; // every wait already ends in esperar()
#endif
}

void contar_abandonada(int delta) { n_abandonadas += delta; }

} // namespace db_online::detalhe

namespace db_online {

void abandonar_esperas()
{
    using namespace detalhe;
    // Later questions first, so that none starts a wait after this.
    parar_sondas();
    {
        EmCurso& e = em_curso();
        const std::lock_guard<std::mutex> g(e.m);
        for (Estado* estado : e.todos) {
            // A commit on its way keeps its course: its answer decides.
            int fase = A_CORRER;
            if (estado->fase.compare_exchange_strong(fase, ABANDONADA))
                cortar(*estado);
        }
    }
}

} // namespace db_online

namespace db_online::detalhe {
namespace {

// Each host's memory, with several hosts; none with one.
QList<Memoria*> memorias_dos_hosts(const Central& c)
{
    QString erro;
    const std::optional<QList<Destino>> lista = destinos(c.definicoes(), &erro);
    QList<Memoria*> r;
    if (lista && lista->size() > 1) {
        for (const Destino& d : *lista)
            r << &memoria_do_host(c.definicoes(), d);
    }
    return r;
}

} // namespace

bool em_silencio(const Central& c)
{
    const QList<Memoria*> hosts = memorias_dos_hosts(c);
    if (hosts.isEmpty())
        return em_silencio(c.memoria());
    return std::all_of(hosts.cbegin(), hosts.cend(), [](Memoria* m) { return em_silencio(*m); });
}

void marcar_silencio(const Central& c, Estado& e, bool prazo)
{
    if (memorias_dos_hosts(c).isEmpty()) {
        marcar_silencio(c.memoria());
        return;
    }
    if (!prazo)
        return;
    Memoria* m = nullptr;
    {
        const std::lock_guard<std::mutex> g(e.m);
        m = e.em_espera;
    }
    if (m)
        marcar_silencio(*m);
}

void esquecer_silencio(const Central& c)
{
    esquecer_silencio(c.memoria());
    for (Memoria* m : memorias_dos_hosts(c))
        esquecer_silencio(*m);
}

namespace {

thread_local EstadoAccao* accao_da_thread = nullptr;

} // namespace

namespace {

// Outside an operation (never in the program) a link of this thread's own.
// Not a thread_local: with mingw's emulated TLS one with a destructor is
// destroyed after its storage is freed, at every thread's exit.
std::mutex& guarda_sem_operacao()
{
    static std::mutex m;
    return m;
}

std::map<std::thread::id, std::unique_ptr<Ligacao>>& sem_operacao()
{
    static std::map<std::thread::id, std::unique_ptr<Ligacao>> m;
    return m;
}

// The operation's link closed, and with it what the server kept of its
// transaction.
void largar_ligacao()
{
    if (estado_da_thread) {
        estado_da_thread->ligacao.reset();
        return;
    }
    const std::lock_guard<std::mutex> g(guarda_sem_operacao());
    sem_operacao().erase(std::this_thread::get_id());
}

// Another attempt fits in what is left of the operation's deadline.
bool ha_tempo()
{
    if (!estado_da_thread || estado_da_thread->fim == std::chrono::steady_clock::time_point{})
        return true;
    return std::chrono::steady_clock::now() + RESERVA_TENTATIVA < estado_da_thread->fim;
}

} // namespace

Ligacao& ligacao(const Central& c)
{
    std::unique_lock<std::mutex> g(guarda_sem_operacao(), std::defer_lock);
    if (!estado_da_thread)
        g.lock();
    std::unique_ptr<Ligacao>& l =
        estado_da_thread ? estado_da_thread->ligacao : sem_operacao()[std::this_thread::get_id()];
    if (!l || !l->aberta())
        l = std::make_unique<Ligacao>(c);
    return *l;
}

Escrita transacao(const Central& c, const QString& inicio, const std::function<Escrita(Ligacao&)>& corpo, int feitas)
{
    for (int tentativa = feitas + 1;; ++tentativa) {
        Ligacao& l = ligacao(c);
        // Without a commit the link closes and nothing is kept.
        if (!l.aberta() || !l.iniciar_transacao())
            return {false, inicio + l.erro(), Desfecho::Falhou};
        Escrita e = corpo(l);
        if (e.ok) {
            if (l.confirmar())
                return e;
            // COMMIT went out: whether it landed is unknown when its answer
            // is lost. A conflict there is an answer: it was rolled back.
            e = {false, inicio + l.erro(), l.conflito() ? Desfecho::Falhou : Desfecho::Desconhecido};
        }
        if (!l.conflito() || tentativa >= TENTATIVAS || abandonada() || !ha_tempo())
            return e;
        largar_ligacao();
    }
}

Escrita escrita_directa(const Central& c, const QString& inicio, const QString& sql, const QVariantList& valores,
                        const Escrita& feita, const std::function<Escrita(Ligacao&)>& corpo)
{
    Ligacao& l = ligacao(c);
    if (!l.aberta())
        return {false, inicio + l.erro(), Desfecho::Falhou};
    // Given up at the deadline: the caller has been told nothing was kept.
    bool propria = false;
    if (estado_da_thread) {
        int fase = A_CORRER;
        propria = estado_da_thread->fase.compare_exchange_strong(fase, A_CONFIRMAR);
        if (!propria && fase != A_CONFIRMAR)
            return {false, inicio + QStringLiteral("A operação foi abandonada por falta de resposta."),
                    Desfecho::Desconhecido};
    }
    Resultado q;
    const bool ok = l.executar(q, sql, valores);
    if (ok && q.afetadas() > 0)
        return feita;
    // The server's refusal applied nothing; a lost answer may have.
    if (!ok && !l.conflito())
        return {false, inicio + l.erro(), ligacao_em_falta(l.codigo()) ? Desfecho::Desconhecido : Desfecho::Falhou};
    // Nothing changed: what follows may be given up again, unless the
    // caller is already waiting past its deadline for this answer, or the
    // program ended meanwhile (it gives up only what is not confirming).
    if (propria) {
        int fase = A_CONFIRMAR;
        if (!estado_da_thread->fase.compare_exchange_strong(fase, A_CORRER) || a_terminar() ||
            (estado_da_thread->fim != std::chrono::steady_clock::time_point{} &&
             std::chrono::steady_clock::now() >= estado_da_thread->fim))
            return {false, inicio + texto_prazo(), Desfecho::Desconhecido};
    }
    if (ok)
        return transacao(c, inicio, corpo);
    // Lost to another transaction: one attempt of the bounded ones.
    if (TENTATIVAS <= 1 || abandonada() || !ha_tempo())
        return {false, inicio + l.erro(), Desfecho::Falhou};
    largar_ligacao();
    return transacao(c, inicio, corpo, 1);
}

EstadoAccao* accao_de(Memoria& memoria)
{
    for (EstadoAccao* a = accao_da_thread; a; a = a->anterior) {
        if (a->memoria == &memoria)
            return a;
    }
    return nullptr;
}

std::unique_ptr<Ligacao> tomar_ligacao(EstadoAccao* accao, Memoria& memoria)
{
    if (accao && accao->ligacao)
        return std::move(accao->ligacao);
    return tomar_guardada(memoria);
}

void devolver_ligacao(EstadoAccao* accao, Memoria& memoria, std::unique_ptr<Ligacao> l)
{
    if (!l || !l->saudavel())
        return; // closed here
    if (accao)
        accao->ligacao = std::move(l);
    else
        guardar_ligacao(memoria, std::move(l));
}

QString com_tabela(const char* sql)
{
    // A placeholder can stand for a value but not for a table, so the name is put into the text:
    // `{T}` becomes `velmora`.
    return QString::fromUtf8(sql).replace(QStringLiteral("{T}"), QLatin1String(TABELA));
}

} // namespace db_online::detalhe

namespace db_online {

namespace {

std::mutex guarda_tempos;
Tempos tempos_atuais;

} // namespace

Tempos tempos()
{
    const std::lock_guard<std::mutex> g(guarda_tempos);
    return tempos_atuais;
}

void definir_tempos(const Tempos& t)
{
    const std::lock_guard<std::mutex> g(guarda_tempos);
    tempos_atuais = t;
}

Accao::Accao(const Central& c) : e_(std::make_unique<detalhe::EstadoAccao>())
{
    detalhe::Memoria& m = c.memoria();
    if (detalhe::accao_de(m))
        return;
    e_->memoria = &m;
    e_->fim = std::chrono::steady_clock::now() + tempos().prazo;
    base::marcar_fim_da_accao(e_->fim);
    e_->anterior = detalhe::accao_da_thread;
    detalhe::accao_da_thread = e_.get();
}

Accao::~Accao()
{
    if (!e_->memoria)
        return;
    // Scopes end in reverse order: this is the innermost.
    detalhe::accao_da_thread = e_->anterior;
    if (e_->ligacao && e_->ligacao->saudavel())
        detalhe::guardar_ligacao(*e_->memoria, std::move(e_->ligacao));
}

} // namespace db_online
