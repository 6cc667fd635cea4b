#pragma once

#include "ui/primeiro_quadro.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QMainWindow>
#include <cstdio>

// The resident memory of this process, in KiB.
inline long rss_kib()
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

// A bare Qt Widgets main window showing one line of text, until its first
// frame is drawn; prints its resident memory.
inline int vazia(int argc, char** argv)
{
    QApplication a(argc, argv);
    QMainWindow w;
    w.setMinimumSize(720, 500);
    w.setCentralWidget(new QLabel(QStringLiteral("Velmora"), &w));
    w.show();
    sair_no_primeiro_quadro(&w);
    const int r = QApplication::exec();
    std::printf("rss_kib %ld\n", rss_kib());
    return r;
}
