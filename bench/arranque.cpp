// Start-up measurement: "velmora" runs the program's own start until its
// window is shown; "vazia" shows a bare Qt Widgets main window. Each prints
// the resident memory once shown, in KiB.
#include "ui/aplicacao.h"

#include <QApplication>
#include <QFile>
#include <QMainWindow>
#include <QTimer>
#include <cstdio>
#include <cstring>

namespace {

long rss_kib()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& l : f.readAll().split('\n')) {
        if (l.startsWith("VmRSS:"))
            return l.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], "vazia") == 0) {
        QApplication a(argc, argv);
        QMainWindow w;
        w.setMinimumSize(720, 500);
        w.show();
        QTimer::singleShot(0, &a, &QCoreApplication::quit);
        const int r = QApplication::exec();
        std::printf("rss_kib %ld\n", rss_kib());
        return r;
    }
    const bool pronta = argc > 1 && std::strcmp(argv[1], "pronta") == 0;
    const int r = correr_aplicacao(argc, argv, pronta ? Saida::QuandoPronta : Saida::AoMostrar);
    std::printf("rss_kib %ld\n", rss_kib());
    return r;
}
