#include "db_online/ligacao.h"

#include "base/definicoes.h"
#include "db_online/db_online.h"

#include <QDateTime>
#include <QFile>
#include <QLibrary>
#include <QMetaType>
#include <QMutex>
#include <algorithm>
#include <cerrno>
#include <mutex>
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
    X(mysql_get_ssl_cipher)

namespace conector {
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
#define VELMORA_RESOLVER(f)                                                                                            \
    todas = todas && (conector::f = reinterpret_cast<decltype(conector::f)>(biblioteca->resolve(#f)));
    VELMORA_CONECTOR(VELMORA_RESOLVER)
#undef VELMORA_RESOLVER
    return todas;
}

std::atomic<int> n_abandonadas{0};

thread_local Estado* estado_da_thread = nullptr;

// Every wait of a link for its socket comes here instead of the client's own
// poll: the time-out still holds, and a given-up operation ends at once.
// The socket of this thread's link, known to its operation while open.
void guardar_socket(std::optional<unsigned long long> s)
{
    if (!estado_da_thread)
        return;
    const std::lock_guard<std::mutex> g(estado_da_thread->m);
    estado_da_thread->socket = s;
}

int esperar(my_socket s, my_bool leitura, int prazo_ms)
{
    guardar_socket((unsigned long long)s);
    using relogio = std::chrono::steady_clock;
    const auto fim = relogio::now() + std::chrono::milliseconds(prazo_ms > 0 ? prazo_ms : 24 * 3600 * 1000);
    for (;;) {
        if (abandonada())
            return 0;
        // Rounded up: a wait never ends before its time-out.
        const auto falta = std::chrono::ceil<std::chrono::milliseconds>(fim - relogio::now()).count();
        if (falta <= 0)
            return 0;
        const int fatia = int(std::min<long long>(falta, 50));
#ifdef Q_OS_WIN
        WSAPOLLFD p{};
        p.fd = SOCKET(s);
        p.events = leitura ? POLLRDNORM : POLLWRNORM;
        const int r = WSAPoll(&p, 1, fatia);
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

bool biblioteca_pronta()
{
    // Once per process, before any thread makes a handle of its own.
    static const bool pronta = carregar_conector() && conector::mysql_server_init(0, nullptr, nullptr) == 0;
    return pronta;
}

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

// The client's words for a refused TLS link, as the operator reads them.
QString motivo_tls(const QString& erro, const QString& host)
{
    if (erro.contains(QLatin1String("does not support")))
        return QStringLiteral("o servidor não oferece ligação segura.");
    if (erro.contains(QLatin1String("Fingerprint")))
        return QStringLiteral("a impressão digital do certificado não confere.");
    if (erro.contains(QLatin1String("Validation of SSL server certificate")))
        return QStringLiteral("o certificado não é de %1.").arg(host);
    if (erro.contains(QLatin1String("self-signed")) || erro.contains(QLatin1String("local issuer")) ||
        erro.contains(QLatin1String("verify failed")))
        return QStringLiteral("o certificado não foi emitido pela autoridade configurada.");
    return erro;
}

} // namespace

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

QVariant Resultado::value(const QString& coluna) const { return value(int(colunas_.indexOf(coluna))); }

bool cliente_pronto() { return biblioteca_pronta(); }

Ligacao::Ligacao(const base::DefinicoesCentral& c, Memoria* memoria) : memoria_(memoria)
{
    if (c.host.isEmpty()) {
        // An empty host would make the client try a local socket instead.
        erro_ = QStringLiteral("Servidor central não configurado (velmora.ini, [central] host).");
        return;
    }
    if (!biblioteca_pronta() || !(m_ = conector::mysql_init(nullptr))) {
        erro_ = QStringLiteral("O cliente MySQL não pôde ser iniciado.");
        return;
    }
    const unsigned int t = TEMPO_LIMITE;
    conector::mysql_optionsv(m_, MYSQL_OPT_CONNECT_TIMEOUT, &t);
    conector::mysql_optionsv(m_, MYSQL_OPT_READ_TIMEOUT, &t);
    conector::mysql_optionsv(m_, MYSQL_OPT_WRITE_TIMEOUT, &t);
    conector::mysql_optionsv(m_, MARIADB_OPT_IO_WAIT, esperar);
    conector::mysql_optionsv(m_, MYSQL_SET_CHARSET_NAME, "utf8mb4");
    if (!segura(c))
        return;
    // The server's side of the same bounds: a lock held by another machine,
    // or a client gone quiet mid-statement, ends within seconds there too.
    const QByteArray sessao = QStringLiteral("SET SESSION innodb_lock_wait_timeout=%1, wait_timeout=%2, "
                                             "net_read_timeout=%1, net_write_timeout=%1")
                                  .arg(TEMPO_LIMITE)
                                  .arg(2 * TEMPO_LIMITE)
                                  .toUtf8();
    conector::mysql_optionsv(m_, MYSQL_INIT_COMMAND, sessao.constData());
    const QByteArray host = c.host.toUtf8();
    const QByteArray utilizador = c.utilizador.toUtf8();
    const QByteArray senha = c.palavra_passe.toUtf8();
    const QByteArray base_dados = c.base_dados.toUtf8();
    aberta_ = conector::mysql_real_connect(m_, host.constData(), utilizador.constData(), senha.constData(),
                                           base_dados.isEmpty() ? nullptr : base_dados.constData(), unsigned(c.porta),
                                           nullptr, 0) != nullptr;
    if (aberta_) {
        guardar_socket((unsigned long long)conector::mysql_get_socket(m_));
        if (!c.ca.isEmpty() || !c.impressao_digital.isEmpty())
            anotar(QString());
    } else {
        guardar_socket(std::nullopt); // the client closed it already
        falhou();
        if (conector::mysql_errno(m_) == CR_SSL_CONNECTION_ERROR)
            recusar(motivo_tls(erro_, c.host));
    }
}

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
        if (!f.open(QIODevice::ReadOnly) || f.read(1).isEmpty())
            return recusar(QStringLiteral("não foi possível ler o ficheiro da autoridade %1.").arg(c.ca));
        ca_ = QFile::encodeName(c.ca);
        conector::mysql_optionsv(m_, MYSQL_OPT_SSL_CA, ca_.constData());
        conector::mysql_optionsv(m_, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &sim);
    }
    if (com_impressao) {
        impressao_ = c.impressao_digital.toLatin1().toUpper();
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
    return false;
}

Ligacao::~Ligacao()
{
    // Without a commit the server rolls back what this link began.
    if (m_) {
        guardar_socket(std::nullopt);
        conector::mysql_close(m_);
    }
}

bool Ligacao::falhou()
{
    codigo_ = conector::mysql_errno(m_);
    erro_ = QString::fromUtf8(conector::mysql_error(m_)).trimmed();
    if (erro_.isEmpty())
        erro_ = QStringLiteral("Erro desconhecido do cliente MySQL.");
    return false;
}

bool Ligacao::executar(Resultado& q, const QString& sql, const QVariantList& valores)
{
    q = Resultado();
    codigo_ = 0;
    if (!aberta_)
        return false;
    Instrucao st{conector::mysql_stmt_init(m_)};
    if (!st.s)
        return falhou();
    const auto falha_instrucao = [&] {
        codigo_ = conector::mysql_stmt_errno(st.s);
        erro_ = QString::fromUtf8(conector::mysql_stmt_error(st.s)).trimmed();
        // Some failures of the link are told by the link, not the statement.
        if (erro_.isEmpty()) {
            const unsigned int da_instrucao = codigo_;
            falhou();
            if (codigo_ == 0)
                codigo_ = da_instrucao;
        }
        return false;
    };
    const QByteArray texto = sql.toUtf8();
    if (conector::mysql_stmt_prepare(st.s, texto.constData(), texto.size()))
        return falha_instrucao();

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
    if (n != conector::mysql_stmt_param_count(st.s)) {
        erro_ = QStringLiteral("Número de valores errado para a instrução.");
        return false;
    }
    if (n > 0 && conector::mysql_stmt_bind_param(st.s, par.data()))
        return falha_instrucao();
    if (conector::mysql_stmt_execute(st.s))
        return falha_instrucao();

    MYSQL_RES* meta = conector::mysql_stmt_result_metadata(st.s);
    if (!meta)
        return conector::mysql_stmt_errno(st.s) == 0 || falha_instrucao();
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
    return true;
}

bool Ligacao::iniciar_transacao()
{
    codigo_ = 0;
    if (!aberta_)
        return false;
    if (conector::mysql_real_query(m_, "START TRANSACTION", 17))
        return falhou();
    return true;
}

bool Ligacao::confirmar()
{
    codigo_ = 0;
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
    if (conector::mysql_commit(m_))
        return falhou();
    return true;
}

bool Ligacao::ver_ultimas()
{
    if (!aberta_)
        return false;
    if (ultimas_)
        return true;
    // Galera's causal reads: a row committed through another node is seen.
    constexpr char sql[] = "SET SESSION wsrep_sync_wait=1";
    constexpr unsigned int SEM_VARIAVEL = 1193; // ER_UNKNOWN_SYSTEM_VARIABLE
    if (conector::mysql_real_query(m_, sql, sizeof sql - 1) && conector::mysql_errno(m_) != SEM_VARIAVEL)
        return falhou();
    ultimas_ = true;
    return true;
}

bool Ligacao::conflito() const
{
    constexpr unsigned int IMPASSE = 1213;   // ER_LOCK_DEADLOCK, and Galera's failed certification
    constexpr unsigned int DUPLICADA = 1062; // ER_DUP_ENTRY
    return codigo_ == IMPASSE || codigo_ == DUPLICADA;
}

QString Ligacao::cifra() const
{
    const char* c = aberta_ ? conector::mysql_get_ssl_cipher(m_) : nullptr;
    return c ? QString::fromLatin1(c) : QString();
}

int abandonadas() { return n_abandonadas.load(); }

QString texto_prazo()
{
    return QStringLiteral("O servidor central não respondeu em %1 s.")
        .arg(std::chrono::duration_cast<std::chrono::seconds>(PRAZO).count());
}

bool abandonada() { return estado_da_thread && estado_da_thread->fase.load() == ABANDONADA; }

void marcar_thread(Estado* estado) { estado_da_thread = estado; }

void cortar(Estado& estado)
{
#ifdef Q_OS_WIN
    // There the client reads with a blocking call, not through esperar().
    const std::lock_guard<std::mutex> g(estado.m);
    if (estado.socket)
        shutdown(SOCKET(*estado.socket), SD_BOTH);
#else
    (void)estado; // every wait already ends in esperar()
#endif
}

void contar_abandonada(int delta) { n_abandonadas += delta; }

QString com_tabela(const char* sql)
{
    return QString::fromUtf8(sql).replace(QStringLiteral("{T}"), QLatin1String(TABELA));
}

} // namespace db_online::detalhe
