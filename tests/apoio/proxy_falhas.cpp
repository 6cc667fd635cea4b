#include "apoio/proxy_falhas.h"

#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace {

using Falha = ProxyFalhas::Falha;

bool escrita(const QByteArray& pacote)
{
    const QByteArray t = pacote.toUpper();
    return t.contains("INSERT ") || t.contains("UPDATE ") || t.contains("DELETE ");
}

// One client link and its link to the server.
class Par : public QObject
{
public:
    Par(ProxyFalhas* proxy, QTcpSocket* cliente, const QString& host, int porta)
        : proxy_(proxy), cliente_(cliente), servidor_(new QTcpSocket(this))
    {
        cliente_->setParent(this);
        // Without it Nagle and delayed ACKs add tens of milliseconds per round trip.
        cliente_->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        connect(servidor_, &QTcpSocket::connected, this,
                [this] { servidor_->setSocketOption(QAbstractSocket::LowDelayOption, 1); });
        silencio_ = proxy_->falha() == Falha::Silencio;
        connect(cliente_, &QTcpSocket::readyRead, this, [this] { do_cliente(); });
        connect(servidor_, &QTcpSocket::readyRead, this, [this] { do_servidor(); });
        connect(cliente_, &QTcpSocket::disconnected, this, [this] { fechar(); });
        connect(servidor_, &QTcpSocket::disconnected, this, [this] { fechar(); });
        if (!silencio_)
            servidor_->connectToHost(host, quint16(porta));
        proxy_->contar_aberta(1);
    }

    void fechar()
    {
        // Gone client: only the server, closing the link, ends the pair.
        if (orfao_ && servidor_->state() == QAbstractSocket::ConnectedState)
            return;
        if (fechado_)
            return;
        fechado_ = true;
        proxy_->contar_aberta(-1);
        cliente_->abort();
        servidor_->abort();
        deleteLater();
    }

private:
    void do_cliente()
    {
        const QByteArray dados = cliente_->readAll();
        // What decides a write: its COMMIT, or a write sent outside a
        // transaction (its own commit), seen by its text.
        const QByteArray texto = dados.toUpper();
        const bool confirma = texto.contains("COMMIT") || (escrita(dados) && !em_transacao_);
        if (texto.contains("START TRANSACTION"))
            em_transacao_ = true;
        else if (texto.contains("COMMIT") || texto.contains("ROLLBACK"))
            em_transacao_ = false;
        if (silencio_ || proxy_->falha() == Falha::Silencio) {
            silencio_ = true;
            return;
        }
        const QByteArray marca = proxy_->marca_retencao();
        if (!marca.isEmpty() && dados.contains(marca)) {
            proxy_->marcar_retido();
            retida_ = dados;
            esperar_libertacao();
            return;
        }
        if (proxy_->falha() == Falha::Derrubar && proxy_->decidir(Falha::Derrubar)) {
            fechar();
            return;
        }
        if (proxy_->falha() == Falha::CortarEscrita && escrita(dados) && proxy_->decidir(Falha::CortarEscrita)) {
            servidor_->write(dados.left(dados.size() / 2));
            servidor_->flush();
            fechar();
            return;
        }
        if (proxy_->falha() == Falha::PerderCommit && confirma && proxy_->decidir(Falha::PerderCommit))
            perder_resposta_ = true;
        if (proxy_->falha() == Falha::Desaparecer && confirma && proxy_->decidir(Falha::Desaparecer)) {
            // The transaction stays open on the server until its own time-outs end it.
            orfao_ = true;
            cliente_->abort();
            return;
        }
        if (proxy_->falha() == Falha::SemLeiturasCausais && dados.contains("wsrep_sync_wait")) {
            responder_erro(dados, 1193, "HY000", "Unknown system variable 'wsrep_sync_wait'");
            return;
        }
        if (confirma && (proxy_->falha() == Falha::ConflitosNoCommit || proxy_->decidir(Falha::ConflitoNoCommit))) {
            // Rolled back when the link closes, as the cluster did at once.
            responder_erro(dados, 1213, "40001", "Deadlock found when trying to get lock; try restarting transaction");
            return;
        }
        if (proxy_->falha() == Falha::AtrasarCommit && confirma) {
            atraso_ = proxy_->atraso();
            proxy_->decidir(Falha::AtrasarCommit);
        }
        servidor_->write(dados);
    }

    // An ERR packet in answer to each of the client's commands in pedido (a
    // statement prepared and run at once is two).
    void responder_erro(const QByteArray& pedido, quint16 codigo, const char* estado, const char* texto)
    {
        QByteArray corpo;
        corpo.append(char(0xff)).append(char(codigo & 0xff)).append(char(codigo >> 8));
        corpo.append('#').append(estado).append(texto);
        qsizetype i = 0;
        do {
            QByteArray pacote;
            pacote.append(char(corpo.size() & 0xff)).append(char((corpo.size() >> 8) & 0xff)).append(char(0));
            pacote.append(char(pedido.size() > i + 3 ? pedido[i + 3] + 1 : 1));
            cliente_->write(pacote + corpo);
            if (pedido.size() < i + 4)
                break;
            i += 4 + (quint8(pedido[i]) | quint8(pedido[i + 1]) << 8 | quint8(pedido[i + 2]) << 16);
        } while (i + 4 <= pedido.size());
    }

    void esperar_libertacao()
    {
        if (!proxy_->pode_libertar()) {
            QTimer::singleShot(5, this, [this] { esperar_libertacao(); });
            return;
        }
        servidor_->write(retida_);
        retida_.clear();
    }

    void do_servidor()
    {
        const QByteArray dados = servidor_->readAll();
        if (orfao_)
            return;
        if (perder_resposta_) {
            // The server has the COMMIT; the client never hears of it.
            fechar();
            return;
        }
        // Atrasar never goes through decidir(), so it delays answers until another fault is set.
        const int atraso = proxy_->falha() == Falha::Atrasar ? proxy_->atraso() : atraso_;
        if (atraso <= 0) {
            cliente_->write(dados);
            return;
        }
        QPointer<QTcpSocket> c = cliente_;
        // The pair is the timer's context: if it is deleted first, the pending answer is dropped
        // with it.
        QTimer::singleShot(atraso, this, [c, dados] {
            if (c)
                c->write(dados);
        });
    }

    ProxyFalhas* proxy_;
    QTcpSocket* cliente_;
    QTcpSocket* servidor_;
    QByteArray retida_;
    int atraso_ = 0; // for the answers after a held-back COMMIT
    bool silencio_ = false;
    bool perder_resposta_ = false;
    bool orfao_ = false;
    bool fechado_ = false;
    bool em_transacao_ = false; // the client began a transaction on this link
};

} // namespace

struct ProxyFalhas::Interno : QObject
{
    // Parented so that moveToThread() carries it along with its owner.
    QTcpServer servidor{this};
};

ProxyFalhas::ProxyFalhas(const QString& host, int porta)
{
    fio_.fazer([&, host, porta] {
        interno_ = new Interno;
        interno_->servidor.listen(QHostAddress::LocalHost);
        QObject::connect(&interno_->servidor, &QTcpServer::newConnection, interno_, [this, host, porta] {
            while (QTcpSocket* c = interno_->servidor.nextPendingConnection()) {
                if (falha() == Falha::Recusar && decidir(Falha::Recusar)) {
                    c->abort();
                    c->deleteLater();
                    continue;
                }
                ++ligacoes_;
                (new Par(this, c, host, porta))->setParent(interno_);
            }
        });
        porta_ = interno_->servidor.serverPort();
    });
}

ProxyFalhas::~ProxyFalhas()
{
    libertar_ = true;
    fio_.fazer([this] { delete interno_; });
}

void ProxyFalhas::cortar()
{
    fio_.fazer([this] {
        for (QObject* o : interno_->children()) {
            if (Par* p = dynamic_cast<Par*>(o))
                p->fechar();
        }
    });
}

void ProxyFalhas::falhar(Falha f, int saltar, int atraso_ms)
{
    saltar_ = saltar;
    golpes_ = 0;
    atraso_ms_ = atraso_ms;
    // Stored last: decidir() tests it first, so a strike sees the new skip count and delay.
    falha_ = f;
}

bool ProxyFalhas::decidir(Falha tipo)
{
    if (falha_.load() != tipo)
        return false;
    // With saltar 2 the old values are 2, 1 and 0: two events pass and the third strikes.
    if (saltar_.fetch_sub(1) > 0)
        return false;
    // One strike, then the links pass again.
    falha_ = Falha::Nenhuma;
    ++golpes_;
    return true;
}

void ProxyFalhas::reter(const QByteArray& marca)
{
    const std::lock_guard<std::mutex> g(guarda_);
    marca_ = marca;
    retido_ = false;
    libertar_ = false;
}

QByteArray ProxyFalhas::marca_retencao()
{
    const std::lock_guard<std::mutex> g(guarda_);
    // A deep copy: Qt's own reference count, built without ThreadSanitizer,
    // would hide from it that the proxy's copy and reter() never overlap.
    return retido_ ? QByteArray() : QByteArray(marca_.constData(), marca_.size());
}

void ProxyFalhas::libertar() { libertar_ = true; }
