#include "apoio/campos_proxy.h"
#include "base/categorias.h"
#include "db_local/db_local.h"
#include "ui/dialogo_proxy.h"
#include "ui/dialogos.h"
#include "ui/estilo.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QtTest>

using db_local::Tunel;

namespace {

Tunel tunel(const QString& categoria, const QString& ip, int porta_local, int porta = 27050)
{
    return Tunel{
        QStringLiteral("guardado"), porta, QStringLiteral("tcp"), categoria, QStringLiteral("ACME"), ip, porta_local};
}

void clicar_ok(DialogoProxy& d) { d.botoes()->button(QDialogButtonBox::Ok)->click(); }

} // namespace

class TesteDialogoProxy : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        dialogos::guiao::ativar();
        dialogos::guiao::limpar();
    }

    void derivar_data();
    void derivar();
    void novo_tunel();
    void empresa_fixa();
    void validar_data();
    void validar();
    void editar_mostra_o_guardado_data();
    void editar_mostra_o_guardado();
    void hkv_para_cm();
    void limites_centrais();
    void guardado_mais_longo_data();
    void guardado_mais_longo();
    void largura_para_o_valor();
    void empresa_do_nome_data();
    void empresa_do_nome();
};

void TesteDialogoProxy::derivar_data()
{
    QTest::addColumn<QString>("categoria");
    QTest::addColumn<QString>("empresa");
    QTest::addColumn<QString>("ip");
    QTest::addColumn<QString>("nome");
    QTest::addColumn<int>("porta_local");
    QTest::addColumn<bool>("visivel");

    const QString ip = QStringLiteral("192.168.1.10");
    QTest::newRow("CM") << "CM"
                        << "ACME" << ip << "ACME_CM" << 8000 << false;
    QTest::newRow("CM_Web") << "CM_Web"
                            << "ACME" << ip << "ACME_CM_Web" << 7007 << false;
    QTest::newRow("RT") << "RT"
                        << "ACME" << ip << "ACME_RT" << 8001 << false;
    QTest::newRow("RT_Web") << "RT_Web"
                            << "ACME" << ip << "ACME_RT_Web" << 9007 << false;
    QTest::newRow("HKV com endereco") << "HKV"
                                      << "ACME" << ip << "ACME_HKV_10" << 80 << true;
    QTest::newRow("HKV sem endereco") << "HKV"
                                      << "ACME"
                                      << ""
                                      << "ACME_HKV" << 80 << true;
    QTest::newRow("HKV endereco acaba em ponto") << "HKV"
                                                 << "ACME"
                                                 << "192.168.1."
                                                 << "ACME_HKV" << 80 << true;
    QTest::newRow("HKV endereco sem ponto") << "HKV"
                                            << "ACME"
                                            << "camara"
                                            << "ACME_HKV_camara" << 80 << true;
    QTest::newRow("HKV endereco com espacos") << "HKV"
                                              << "ACME"
                                              << " 10.0.0.5 "
                                              << "ACME_HKV_5" << 80 << true;
    QTest::newRow("empresa com espacos") << "RT"
                                         << "  ACME  " << ip << "ACME_RT" << 8001 << false;
    QTest::newRow("sem empresa") << "HKV"
                                 << "   " << ip << "" << 80 << true;
}

// What the operator sees and what tunel() hands back, as the fields are filled.
void TesteDialogoProxy::derivar()
{
    QFETCH(QString, categoria);
    QFETCH(QString, empresa);
    QFETCH(QString, ip);
    QFETCH(QString, nome);
    QFETCH(int, porta_local);
    QFETCH(bool, visivel);

    DialogoProxy d(std::nullopt, 27033);
    campo::empresa(&d)->setText(empresa);
    campo::tipo(&d)->setCurrentText(categoria);
    campo::ip(&d)->setText(ip);

    QCOMPARE(campo::nome(&d)->text(), nome);
    QCOMPARE(campo::porta_local(&d)->value(), porta_local);
    QCOMPARE(campo::porta_local_visivel(&d), visivel);

    const Tunel esperado{nome, 27033, QStringLiteral("tcp"), categoria, empresa.trimmed(), ip.trimmed(), porta_local};
    QVERIFY(d.tunel() == esperado);
}

void TesteDialogoProxy::novo_tunel()
{
    DialogoProxy d;
    QCOMPARE(d.windowTitle(), QStringLiteral("Adicionar túnel"));
    QStringList botoes;
    for (QAbstractButton* b : d.botoes()->buttons())
        botoes << b->text();
    botoes.sort();
    QCOMPARE(botoes, (QStringList{"Cancelar", "OK"}));
    QCOMPARE(campo::tipo(&d)->currentText(), QStringLiteral("CM"));
    QStringList categorias;
    for (int i = 0; i < campo::tipo(&d)->count(); ++i)
        categorias << campo::tipo(&d)->itemText(i);
    QCOMPARE(categorias, (QStringList{"CM", "CM_Web", "RT", "RT_Web", "HKV"}));
    QCOMPARE(campo::porta_remota(&d)->text(), QStringLiteral("27000"));
    QCOMPARE(d.tunel().porta, 27000);
    QVERIFY(!campo::empresa(&d)->isReadOnly());
    QVERIFY(campo::empresa(&d)->styleSheet() != campo::nome(&d)->styleSheet());
    QCOMPARE(campo::empresa(&d)->text(), QString());
    QCOMPARE(campo::empresa(&d)->placeholderText(), QStringLiteral("ex: ClienteABC"));
    QCOMPARE(campo::ip(&d)->placeholderText(), QStringLiteral("ex: 192.168.1.10"));
    QVERIFY(campo::nome(&d)->isReadOnly());
    QVERIFY(!campo::porta_local_visivel(&d));
    QCOMPARE(campo::porta_local(&d)->minimum(), 1);
    QCOMPARE(campo::porta_local(&d)->maximum(), 65535);
}

void TesteDialogoProxy::empresa_fixa()
{
    DialogoProxy d(std::nullopt, 27040, nullptr, QStringLiteral("ACME"));
    QCOMPARE(campo::empresa(&d)->text(), QStringLiteral("ACME"));
    QVERIFY(campo::empresa(&d)->isReadOnly());
    // Shown as the other field the operator cannot type in.
    QCOMPARE(campo::empresa(&d)->styleSheet(), campo::nome(&d)->styleSheet());
    QCOMPARE(campo::nome(&d)->text(), QStringLiteral("ACME_CM"));
    QCOMPARE(campo::porta_remota(&d)->text(), QStringLiteral("27040"));
}

void TesteDialogoProxy::validar_data()
{
    QTest::addColumn<QString>("empresa");
    QTest::addColumn<QString>("ip");
    QTest::addColumn<QString>("aviso"); // empty: accepted

    QTest::newRow("sem empresa") << ""
                                 << "10.0.0.1"
                                 << "O nome da empresa é obrigatório.";
    QTest::newRow("empresa so espacos") << "   "
                                        << "10.0.0.1"
                                        << "O nome da empresa é obrigatório.";
    QTest::newRow("sem nada: a empresa primeiro") << ""
                                                  << ""
                                                  << "O nome da empresa é obrigatório.";
    QTest::newRow("sem endereco") << "ACME"
                                  << ""
                                  << "O IP do dispositivo é obrigatório.";
    QTest::newRow("endereco so espacos") << "ACME"
                                         << "  "
                                         << "O IP do dispositivo é obrigatório.";
    QTest::newRow("endereco qualquer") << "ACME"
                                       << "nao e um ip"
                                       << "";
    QTest::newRow("completo") << "A&B {x}"
                              << "10.0.0.1"
                              << "";
    // Pasted: the registry holds no control character, nor does a synchronisation import one.
    QTest::newRow("empresa com tabulação") << "AC\tME"
                                           << "10.0.0.1"
                                           << "O nome da empresa contém caracteres de controlo.";
    QTest::newRow("endereco com fim de linha") << "ACME"
                                               << "10.0.0.1\n10.0.0.2"
                                               << "O endereço do dispositivo contém caracteres de controlo.";
}

void TesteDialogoProxy::validar()
{
    QFETCH(QString, empresa);
    QFETCH(QString, ip);
    QFETCH(QString, aviso);

    DialogoProxy d;
    d.show();
    campo::empresa(&d)->setText(empresa);
    campo::ip(&d)->setText(ip);
    const Tunel antes = d.tunel();
    clicar_ok(d);

    const QList<dialogos::Visto> vistos = dialogos::guiao::vistos();
    if (aviso.isEmpty()) {
        QVERIFY(vistos.isEmpty());
        QCOMPARE(d.result(), int(QDialog::Accepted));
        QVERIFY(!d.isVisible());
        return;
    }
    QCOMPARE(vistos.size(), 1);
    QCOMPARE(vistos[0].tipo, dialogos::Tipo::Aviso);
    QCOMPARE(vistos[0].titulo, QStringLiteral("Erro"));
    QCOMPARE(vistos[0].texto, aviso);
    QVERIFY(d.isVisible());
    QCOMPARE(d.result(), int(QDialog::Rejected));
    QCOMPARE(campo::empresa(&d)->text(), empresa);
    QCOMPARE(campo::ip(&d)->text(), ip);
    QVERIFY(d.tunel() == antes);
}

void TesteDialogoProxy::editar_mostra_o_guardado_data()
{
    QTest::addColumn<Tunel>("proxy");
    QTest::addColumn<QString>("categoria");
    QTest::addColumn<QString>("nome");
    QTest::addColumn<bool>("visivel");

    // The stored device port survives the category default applied on the way.
    QTest::newRow("HKV") << tunel("HKV", "10.0.0.7", 554) << "HKV"
                         << "ACME_HKV_7" << true;
    QTest::newRow("RT com porta propria") << tunel("RT", "10.0.0.8", 9999) << "RT"
                                          << "ACME_RT" << false;
    QTest::newRow("sem categoria") << tunel("", "10.0.0.9", 8000) << "CM"
                                   << "ACME_CM" << false;
    QTest::newRow("categoria desconhecida") << tunel("XYZ", "10.0.0.9", 81) << "CM"
                                            << "ACME_CM" << false;
}

void TesteDialogoProxy::editar_mostra_o_guardado()
{
    QFETCH(Tunel, proxy);
    QFETCH(QString, categoria);
    QFETCH(QString, nome);
    QFETCH(bool, visivel);

    DialogoProxy d(proxy, 27001, nullptr, proxy.empresa);
    QCOMPARE(d.windowTitle(), QStringLiteral("Editar túnel"));
    QCOMPARE(campo::empresa(&d)->text(), proxy.empresa);
    QVERIFY(campo::empresa(&d)->isReadOnly());
    QCOMPARE(campo::tipo(&d)->currentText(), categoria);
    QCOMPARE(campo::ip(&d)->text(), proxy.ip_local);
    QCOMPARE(campo::porta_local(&d)->value(), proxy.porta_local);
    QCOMPARE(campo::porta_local_visivel(&d), visivel);
    QCOMPARE(campo::porta_remota(&d)->text(), QString::number(proxy.porta));
    QCOMPARE(campo::nome(&d)->text(), nome);
    QCOMPARE(d.tunel().porta_local, proxy.porta_local);
    QCOMPARE(d.tunel().porta, proxy.porta);
    // What it stored stays acceptable: a device port no new tunnel of the category gets included.
    d.show();
    clicar_ok(d);
    QCOMPARE(dialogos::guiao::vistos().size(), 0);
    QCOMPARE(d.result(), int(QDialog::Accepted));
}

void TesteDialogoProxy::hkv_para_cm()
{
    DialogoProxy d(tunel("HKV", "192.168.1.23", 554), 27001, nullptr, QStringLiteral("ACME"));
    QCOMPARE(campo::nome(&d)->text(), QStringLiteral("ACME_HKV_23"));
    QVERIFY(campo::porta_local_visivel(&d));

    campo::tipo(&d)->setCurrentText(QStringLiteral("CM"));
    QCOMPARE(campo::porta_local(&d)->value(), 8000);
    QVERIFY(!campo::porta_local_visivel(&d));
    QCOMPARE(campo::nome(&d)->text(), QStringLiteral("ACME_CM"));
    QCOMPARE(d.tunel().porta_local, 8000);

    // And back: the default of HKV, not the port it had before.
    campo::tipo(&d)->setCurrentText(QStringLiteral("HKV"));
    QCOMPARE(campo::porta_local(&d)->value(), 80);
    QCOMPARE(campo::nome(&d)->text(), QStringLiteral("ACME_HKV_23"));
}

// The company and the address are kept short enough that the longest name
// derived from them fits the central column, and the dialog says so.
void TesteDialogoProxy::limites_centrais()
{
    DialogoProxy d;
    QTest::keyClicks(campo::empresa(&d), QString(base::EMPRESA_MAX + 10, QLatin1Char('E')));
    QTest::keyClicks(campo::ip(&d), QString(base::ENDERECO_MAX + 10, QLatin1Char('1')));
    campo::tipo(&d)->setCurrentText(QStringLiteral("HKV"));
    QCOMPARE(campo::empresa(&d)->text().size(), base::EMPRESA_MAX);
    QCOMPARE(campo::ip(&d)->text().size(), base::ENDERECO_MAX);
    QCOMPARE(d.tunel().nome.size(), base::NOME_MAX);
    QCOMPARE(d.nota_limites()->text(), QStringLiteral("Empresa: até 122 caracteres. IP do dispositivo: até 64."));
}

void TesteDialogoProxy::guardado_mais_longo_data()
{
    QTest::addColumn<QString>("ip");    // typed over the stored one; null: left as shown
    QTest::addColumn<QString>("aviso"); // empty: accepted

    QTest::newRow("sem mudar") << QString() << "";
    QTest::newRow("mais curto") << "10.0.0.9"
                                << "";
    QTest::newRow("outro longo demais")
        << QString(base::ENDERECO_MAX + 3, QLatin1Char('2'))
        << QStringLiteral("O endereço do dispositivo tem %1 caracteres; o máximo é 64.").arg(base::ENDERECO_MAX + 3);
}

// Values stored before today's limits are shown whole and kept while the
// operator leaves them alone; a new value must keep to the limit, named.
void TesteDialogoProxy::guardado_mais_longo()
{
    QFETCH(QString, ip);
    QFETCH(QString, aviso);

    Tunel t = tunel("HKV", QString(base::ENDERECO_MAX + 6, QLatin1Char('1')), 554);
    t.empresa = QString(base::EMPRESA_MAX + 9, QLatin1Char('E'));
    DialogoProxy d(t, 27001, nullptr, t.empresa);
    d.show();
    QCOMPARE(campo::empresa(&d)->text(), t.empresa);
    QCOMPARE(campo::ip(&d)->text(), t.ip_local);
    if (!ip.isNull())
        campo::ip(&d)->setText(ip);
    clicar_ok(d);

    const QList<dialogos::Visto> vistos = dialogos::guiao::vistos();
    if (aviso.isEmpty()) {
        QVERIFY(vistos.isEmpty());
        QCOMPARE(d.result(), int(QDialog::Accepted));
        QCOMPARE(d.tunel().empresa, t.empresa);
        QCOMPARE(d.tunel().ip_local, ip.isNull() ? t.ip_local : ip);
        return;
    }
    QCOMPARE(vistos.size(), 1);
    QCOMPARE(vistos[0].titulo, QStringLiteral("Erro"));
    QCOMPARE(vistos[0].texto, aviso);
    QVERIFY(d.isVisible());
    QCOMPARE(campo::ip(&d)->text(), ip);
}

// The longest company the dialog takes fits its field, or the dialog is as
// wide as the screen allows; every field shows the start of its value.
void TesteDialogoProxy::largura_para_o_valor()
{
    QWidget janela;
    janela.setStyleSheet(CSS);
    janela.show();
    Tunel t = tunel("HKV", QStringLiteral("192.168.100.254"), 80);
    t.empresa = QStringLiteral("FarmaciaCentralFamalicao") + QString(base::EMPRESA_MAX - 24, QLatin1Char('w'));
    DialogoProxy d(t, 27001, &janela, t.empresa);
    d.show();
    QVERIFY(QTest::qWaitForWindowExposed(&d));
    QLineEdit* e = campo::empresa(&d);
    const int ecra = d.screen()->availableGeometry().width() * 9 / 10;
    const bool cabe = e->contentsRect().width() >= e->fontMetrics().horizontalAdvance(t.empresa);
    QVERIFY2(cabe || d.width() >= ecra, qPrintable(QStringLiteral("%1 of %2").arg(d.width()).arg(ecra)));
    QVERIFY(d.width() <= qMax(ecra, d.minimumWidth()));
    for (QLineEdit* campo : {campo::empresa(&d), campo::ip(&d), campo::nome(&d)})
        QCOMPARE(campo->cursorPosition(), 0);

    // A short tunnel keeps a modest dialog.
    DialogoProxy curto(tunel("CM", QStringLiteral("10.0.0.1"), 8000), 27001, &janela, QStringLiteral("ACME"));
    QVERIFY(curto.width() < 700);
}

void TesteDialogoProxy::empresa_do_nome_data()
{
    QTest::addColumn<QString>("nome");
    QTest::addColumn<QString>("categoria");
    QTest::addColumn<QString>("ip");
    QTest::addColumn<QString>("empresa"); // empty: no company gives that name

    QTest::newRow("CM") << "ACME_CM"
                        << "CM"
                        << "10.0.0.1"
                        << "ACME";
    QTest::newRow("RT_Web") << "ACME_RT_Web"
                            << "RT_Web"
                            << "10.0.0.1"
                            << "ACME";
    QTest::newRow("HKV com endereco") << "ACME_HKV_10"
                                      << "HKV"
                                      << "192.168.1.10"
                                      << "ACME";
    QTest::newRow("HKV de outro endereco") << "ACME_HKV_10"
                                           << "HKV"
                                           << "192.168.1.11"
                                           << "";
    QTest::newRow("HKV sem parte do endereco") << "ACME_HKV"
                                               << "HKV"
                                               << "10.0.0."
                                               << "ACME";
    QTest::newRow("empresa com _HKV_") << "A_HKV_B_HKV_10"
                                       << "HKV"
                                       << "10.0.0.10"
                                       << "A_HKV_B";
    QTest::newRow("outra categoria") << "ACME_RT"
                                     << "CM"
                                     << "10.0.0.1"
                                     << "";
    QTest::newRow("só a categoria") << "_CM"
                                    << "CM"
                                    << "10.0.0.1"
                                    << "";
}

// Synchronisation's reverse of the name rule, and the round trip with it.
void TesteDialogoProxy::empresa_do_nome()
{
    QFETCH(QString, nome);
    QFETCH(QString, categoria);
    QFETCH(QString, ip);
    QFETCH(QString, empresa);
    QCOMPARE(base::empresa_do_nome(nome, categoria, ip).value_or(QString()), empresa);

    for (const auto& [tipo, porta] : base::TIPOS) {
        for (const QString& i : {QStringLiteral("10.0.0.4"), QStringLiteral("10.0.0."), QString()})
            QCOMPARE(base::empresa_do_nome(base::nome_tunel(QStringLiteral("Cliente ABC"), tipo, i), tipo, i),
                     QStringLiteral("Cliente ABC"));
    }
    QCOMPARE(base::porta_por_omissao(QStringLiteral("XYZ")), 80);
    QCOMPARE(base::porta_por_omissao(QString()), 80);
    QCOMPARE(base::LIMITE_POR_TIPO.value(QStringLiteral("HKV")), 5);
    QCOMPARE(base::LIMITE_POR_TIPO.value(QStringLiteral("CM_Web")), 1);
}

QTEST_MAIN(TesteDialogoProxy)
#include "test_dialogo_proxy.moc"
