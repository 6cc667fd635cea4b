#include "ui/linha_central.h"

#include "base/trabalho.h"
#include "db_online/silencio.h"
#include "ui/dialogos.h"

#include <QDateTime>
#include <QFileInfo>

namespace {

using Tipo = db_online::EstadoCentral::Tipo;

QString hora(const QDateTime& t) { return t.toString(QStringLiteral("HH:mm:ss")); }

QString alteracoes(int n)
{
    return n == 1 ? QStringLiteral("1 alteração por enviar") : QStringLiteral("%1 alterações por enviar").arg(n);
}

} // namespace

LinhaCentral::LinhaCentral(const tuneis::Contexto& contexto, QWidget* pai, bool contar_ja)
    : QPushButton(pai), contexto_(contexto)
{
    setObjectName(QStringLiteral("linha_central"));
    setFlat(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    // Told on the thread that learned it; shown on this one.
    observador_ = contexto_.central().observar(
        [this] { QMetaObject::invokeMethod(this, &LinhaCentral::mostrar, Qt::QueuedConnection); });
    connect(this, &QPushButton::clicked, this,
            [this] { dialogos::informacao(this, QStringLiteral("BD central"), explicacao()); });
    // Changes wait or go with the operations: counted when they end.
    connect(&base::Trabalhos::todos(), &base::Trabalhos::terminaram, this, &LinhaCentral::contar);
    mostrar();
    if (contar_ja)
        contar();
}

LinhaCentral::~LinhaCentral() { contexto_.central().deixar_de_observar(observador_); }

void LinhaCentral::contar()
{
    if (a_contar_) {
        contar_de_novo_ = true;
        return;
    }
    a_contar_ = true;
    // Never the one to create the store: before the start-up has, nothing waits.
    base::continuar(base::correr([loja = contexto_.loja()] {
                        return QFileInfo::exists(loja.caminho()) ? int(loja.listar_pendentes().size()) : 0;
                    }),
                    this, [this](QFuture<int> f) {
                        a_contar_ = false;
                        try {
                            por_enviar_ = f.result();
                        } catch (...) {
                            por_enviar_.reset(); // the store tells its own fault elsewhere
                        }
                        mostrar();
                        if (std::exchange(contar_de_novo_, false))
                            contar();
                    });
}

void LinhaCentral::mostrar()
{
    const db_online::EstadoCentral e = contexto_.central().estado();
    QString texto;
    QString cor = QStringLiteral("#64748b");
    if (contexto_.central().definicoes().host.isEmpty()) {
        texto = QStringLiteral("BD central: não configurada");
    } else {
        switch (e.tipo) {
        case Tipo::Desconhecido: texto = QStringLiteral("BD central: ainda não perguntada"); break;
        case Tipo::Responde:
            texto = QStringLiteral("BD central: responde");
            cor = QStringLiteral("#16a34a");
            break;
        case Tipo::SemResposta:
            texto = QStringLiteral("BD central: não responde");
            cor = QStringLiteral("#d97706");
            break;
        case Tipo::Recusa:
            texto = QStringLiteral("BD central: recusa — ") + e.motivo;
            cor = QStringLiteral("#dc2626");
            break;
        }
    }
    if (por_enviar_ && *por_enviar_ > 0)
        texto += QStringLiteral(" · ") + alteracoes(*por_enviar_);
    setText(QStringLiteral("● ") + texto);
    setToolTip(texto + QStringLiteral("\nClique para saber o que o Velmora vai fazer."));
    setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; text-align: left; padding: 2px 8px; "
                                 "font-size: 12px; background: transparent; }")
                      .arg(cor));
}

QString LinhaCentral::explicacao() const
{
    const db_online::EstadoCentral e = contexto_.central().estado();
    QStringList partes;
    if (contexto_.central().definicoes().host.isEmpty()) {
        partes << QStringLiteral("Não há BD central configurada (velmora.ini, [central] host): os túneis ficam só "
                                 "nesta máquina e a senha não é pedida à BD central.");
    } else {
        switch (e.tipo) {
        case Tipo::Desconhecido:
            partes << QStringLiteral("O Velmora ainda não falou com a BD central. Pergunta-lhe no arranque e em "
                                     "cada operação que precise dela; esta linha diz logo o que souber.");
            break;
        case Tipo::Responde:
            partes << QStringLiteral("A BD central respondeu às %1. Cada alteração de túneis é registada nela "
                                     "no momento em que a faz.")
                          .arg(hora(e.desde));
            break;
        case Tipo::SemResposta: {
            QString t = QStringLiteral("A BD central não responde desde as %1 (%2).").arg(hora(e.desde), e.motivo);
            if (!e.detalhe.isEmpty())
                t += QStringLiteral("\n\n") + e.detalhe;
            if (e.silencio_ate.isValid() && e.silencio_ate > QDateTime::currentDateTime())
                t += QStringLiteral("\n\nAté às %1 o Velmora não espera por ela: pergunta-lhe de segundo a "
                                    "segundo em segundo plano, e esta linha muda logo que ela responda. Depois "
                                    "disso volta a perguntar-lhe na próxima operação que precise dela.")
                         .arg(hora(e.silencio_ate));
            else
                t += QStringLiteral("\n\nO Velmora volta a perguntar-lhe na próxima operação que precise dela.");
            t += QStringLiteral("\n\nEntretanto não é possível adicionar nem editar túneis, e a senha das "
                                "operações não é verificada.");
            partes << t;
            break;
        }
        case Tipo::Recusa:
            partes << QStringLiteral("A BD central recusou às %1 (%2).").arg(hora(e.desde), e.motivo);
            if (!e.detalhe.isEmpty())
                partes << e.detalhe;
            partes << QStringLiteral("O Velmora não insiste sozinho: tenta de novo na próxima operação que precise "
                                     "dela. Se a recusa se mantiver, peça ao administrador que a corrija.");
            break;
        }
    }
    if (por_enviar_ && *por_enviar_ > 0)
        partes << QStringLiteral("%1: são enviadas à BD central no início da próxima alteração ou "
                                 "sincronização de túneis, e no próximo arranque do Velmora, logo que ela "
                                 "responda.")
                      .arg(alteracoes(*por_enviar_).replace(QStringLiteral(" por enviar"), QString()));
    return partes.join(QStringLiteral("\n\n"));
}
