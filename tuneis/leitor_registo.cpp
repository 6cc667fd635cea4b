#include "tuneis/leitor_registo.h"

#include "base/ficheiros.h"
#include "base/motivo.h"

#include <QByteArrayMatcher>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <algorithm>
#ifdef Q_OS_WIN
#include "base/win32.h"

#include <fcntl.h>
#include <io.h>
#endif

namespace tuneis::registo {

namespace {

constexpr qint64 BLOCO = 256 * 1024;
constexpr qint64 ASSINATURA = 256;
// A line longer than this is kept by its end: a file without line breaks
// must not be read whole.
constexpr qint64 MAX_LINHA = 64 * 1024;
// How far back the view reads in one file, and the most read forward at once.
constexpr qint64 ORCAMENTO_VISTA = qint64(8) << 20;

// A file's lines read backwards from `fim`, block by block, reading no
// more than `limite` bytes. Each block is split forwards (memchr), and its
// lines are handed out from the last.
class Inverso
{
public:
    Inverso(QFile& f, qint64 fim, qint64 limite) : f_(f), inicio_(fim), limite_(limite) {}

    // The line before the last one handed out, without its line break;
    // false at the start of the file or at the limit.
    bool anterior(QByteArray& linha)
    {
        for (;;) {
            // quebras_: the line breaks in buf_, the last one ending the
            // line wanted; buf_ holds [inicio_, inicio_ + size).
            if (quebras_.size() >= 2) {
                const qsizetype fim = quebras_.takeLast();
                const qsizetype ini = quebras_.last() + 1;
                linha = buf_.mid(ini, fim - ini);
                buf_.truncate(ini);
                return true;
            }
            if (inicio_ == 0) {
                if (quebras_.isEmpty())
                    return false;
                linha = buf_.left(quebras_.first());
                buf_.clear();
                quebras_.clear();
                return true;
            }
            if (quebras_.size() == 1 && buf_.size() > MAX_LINHA + 1) {
                // Too long: only its end is kept, the rest read past.
                cauda_ = buf_.mid(buf_.size() - 1 - MAX_LINHA, MAX_LINHA);
                cortada_ = true;
                buf_.clear();
                quebras_.clear();
            }
            const qint64 n = qMin(BLOCO, inicio_);
            if (lidos_ + n > limite_)
                return false;
            inicio_ -= n;
            QByteArray bloco;
            if (f_.seek(inicio_))
                bloco = f_.read(n);
            if (bloco.size() != n) {
                // Shortened under us: what was read stands.
                inicio_ = 0;
                buf_.clear();
                quebras_.clear();
                return false;
            }
            lidos_ += n;
            QList<qsizetype> novas;
            for (qsizetype i = bloco.indexOf('\n'); i >= 0; i = bloco.indexOf('\n', i + 1))
                novas.append(i);
            if (cortada_) {
                if (novas.isEmpty() && inicio_ > 0)
                    continue;
                cortada_ = false;
                linha = cauda_;
                buf_ = bloco.left(novas.isEmpty() ? 0 : novas.last() + 1);
                quebras_ = novas;
                return true;
            }
            for (qsizetype& q : quebras_)
                q += bloco.size();
            quebras_ = novas + quebras_;
            buf_.prepend(bloco);
        }
    }

    qint64 lidos() const { return lidos_; }

private:
    QFile& f_;
    qint64 inicio_;
    qint64 limite_;
    QByteArray buf_;
    QList<qsizetype> quebras_;
    QByteArray cauda_;
    bool cortada_ = false;
    qint64 lidos_ = 0;
};

// Just after the file's last line break before `tamanho`; `de` when none
// lies within reach.
qint64 fim_das_linhas(QFile& f, qint64 de, qint64 tamanho)
{
    qint64 fim = tamanho;
    while (fim > de && tamanho - fim < ORCAMENTO_VISTA) {
        const qint64 n = qMin(qMin(BLOCO, fim - de), ORCAMENTO_VISTA - (tamanho - fim));
        if (n <= 0 || !f.seek(fim - n))
            break;
        const QByteArray bloco = f.read(n);
        if (bloco.size() != n)
            break;
        const qsizetype i = bloco.lastIndexOf('\n');
        if (i >= 0)
            return fim - n + i + 1;
        fim -= n;
    }
    return de;
}

// Up to `max` lines before `fim`, oldest first.
QList<QByteArray> ultimas(QFile& f, qint64 fim, int max)
{
    QList<QByteArray> r;
    Inverso inv(f, fim, ORCAMENTO_VISTA);
    QByteArray l;
    while (r.size() < max && inv.anterior(l))
        r.append(l);
    std::reverse(r.begin(), r.end());
    return r;
}

// Only a regular file is opened: a FIFO or a device in place of a log
// would block this thread in open() or read(), and closing the window waits
// for it; a link would show whatever file it names.
bool abrir(QFile& f)
{
    if (!QFileInfo(f.fileName()).isFile() || !base::motivo_ligacao(f.fileName()).isEmpty())
        return false;
#ifdef Q_OS_WIN
    // QFile shares no delete: while a read runs, the service wrapper could
    // neither rotate (rename) nor remove the log.
    const HANDLE h = CreateFileW(reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(f.fileName()).utf16()),
                                 GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDONLY | _O_BINARY);
    if (fd == -1) {
        CloseHandle(h);
        return false;
    }
    if (!f.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        _close(fd);
        return false;
    }
#else
    if (!f.open(QIODevice::ReadOnly))
        return false;
#endif
    return !f.isSequential();
}

QString hora_de(const QFileInfo& info)
{
    return info.lastModified().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
}

} // namespace

// A line as read, with the time it is ordered by.
struct LinhaOrdenada
{
    LinhaLida lida;
    Linha info;
    QString chave;
};

LeitorRegisto::LeitorRegisto(const QString& dir_logs, int max_linhas) : dir_(dir_logs), max_linhas_(max_linhas)
{
    out_.nome = QStringLiteral("frpc_out");
    err_.nome = QStringLiteral("frpc_err");
}

QString LeitorRegisto::caminho(const Seguido& s) const { return QDir(dir_).filePath(s.nome + QStringLiteral(".log")); }

QStringList LeitorRegisto::rodados(const Seguido& s) const
{
    // The wrapper's timestamp sorts as text: the greatest name is the newest.
    QStringList nomes;
    for (const QFileInfo& f : base::ficheiros_entre(QDir(dir_), s.nome + QLatin1Char('-'), QStringLiteral(".log"),
                                                    QDir::Files | QDir::NoSymLinks, QDir::Name | QDir::Reversed))
        nomes << f.filePath();
    return nomes;
}

namespace {

QList<LinhaOrdenada> descodificar(const QList<QByteArray>& linhas, QString& ultima, const QString& reserva,
                                  QSet<QString>& tuneis)
{
    QList<LinhaOrdenada> r;
    r.reserve(linhas.size());
    QStringList limpas;
    limpas.reserve(linhas.size());
    for (const QByteArray& b : linhas) {
        limpas << sem_cores(QString::fromUtf8(b));
        LinhaOrdenada x;
        x.info = interpretar(limpas.last());
        x.lida = {mascarar(limpas.last()), x.info.nivel, x.info.tunel};
        // What a tunnel's state lines name is a whole name: it tells where
        // the same name ends in its other lines, before them or after.
        if (!x.info.tunel.isEmpty())
            tuneis.insert(x.info.tunel);
        r.append(std::move(x));
    }
    for (qsizetype i = 0; i < r.size(); ++i) {
        if (r[i].lida.tunel.isEmpty())
            r[i].lida.tunel = tunel_de(limpas[i], tuneis);
    }
    // Plain lines take the time of the line before them; those before the
    // first timed line, the first time that follows, or the file's own.
    QString chave = ultima;
    if (chave.isEmpty()) {
        const auto t =
            std::find_if(r.cbegin(), r.cend(), [](const LinhaOrdenada& x) { return !x.info.hora.isEmpty(); });
        chave = t != r.cend() ? t->info.hora : reserva;
    }
    for (LinhaOrdenada& x : r) {
        if (!x.info.hora.isEmpty())
            chave = x.info.hora;
        x.chave = chave;
    }
    ultima = chave;
    return r;
}

// Both logs in one list by time; for equal times the output log first.
QList<LinhaOrdenada> juntar(QList<LinhaOrdenada> a, QList<LinhaOrdenada> b)
{
    if (b.isEmpty())
        return a;
    if (a.isEmpty())
        return b;
    QList<LinhaOrdenada> r;
    r.reserve(a.size() + b.size());
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < a.size() || j < b.size()) {
        if (j >= b.size() || (i < a.size() && a[i].chave <= b[j].chave))
            r.append(std::move(a[i++]));
        else
            r.append(std::move(b[j++]));
    }
    return r;
}

} // namespace

QList<LinhaOrdenada> LeitorRegisto::inicio(Seguido& s)
{
    QList<QByteArray> linhas;
    QString reserva;
    {
        QFile f(caminho(s));
        if (abrir(f)) {
            s.existe = true;
            s.assinatura = f.read(ASSINATURA);
            s.lido = fim_das_linhas(f, 0, f.size());
            linhas = ultimas(f, s.lido, max_linhas_);
            reserva = hora_de(QFileInfo(f));
        }
    }
    if (linhas.size() < max_linhas_) {
        const QStringList r = rodados(s);
        QFile f(r.value(0));
        if (!r.isEmpty() && abrir(f)) {
            linhas = ultimas(f, fim_das_linhas(f, 0, f.size()), max_linhas_ - int(linhas.size())) + linhas;
            if (reserva.isEmpty())
                reserva = hora_de(QFileInfo(f));
        }
    }
    return descodificar(linhas, s.ultima_hora, reserva, tuneis_);
}

QList<LinhaOrdenada> LeitorRegisto::novas(Seguido& s)
{
    QList<QByteArray> linhas;
    // The whole lines of [de, tamanho) of an open file; only the end when
    // there is more than one read should take.
    auto ler_de = [this, &linhas](QFile& f, qint64& de, qint64 tamanho) {
        const qint64 fim = fim_das_linhas(f, de, tamanho);
        if (fim <= de)
            return;
        if (fim - de > ORCAMENTO_VISTA) {
            linhas += ultimas(f, fim, max_linhas_);
        } else if (f.seek(de)) {
            QByteArray bloco = f.read(fim - de);
            bloco.chop(1);
            for (QByteArray& l : bloco.split('\n'))
                linhas.append(l.size() > MAX_LINHA ? l.right(MAX_LINHA) : l);
        }
        de = fim;
    };
    // What the file held past the last read when it was renamed away.
    auto resto_do_rodado = [&] {
        if (s.assinatura.isEmpty() && s.lido == 0)
            return;
        for (const QString& r : rodados(s).mid(0, 3)) {
            QFile f(r);
            if (abrir(f) && f.read(s.assinatura.size()) == s.assinatura && f.size() >= s.lido) {
                ler_de(f, s.lido, f.size());
                break;
            }
        }
    };

    QFile f(caminho(s));
    if (!abrir(f)) {
        if (s.existe)
            resto_do_rodado();
        s = Seguido{s.nome, QByteArray(), 0, false, s.ultima_hora};
    } else {
        const qint64 tamanho = f.size();
        const QByteArray cabeca = f.read(qMin(ASSINATURA, tamanho));
        if (s.existe && (tamanho < s.lido || !cabeca.startsWith(s.assinatura))) {
            // Rotated, truncated or replaced: the rest of the old one, then
            // the new one from its start.
            resto_do_rodado();
            s.lido = 0;
            s.assinatura.clear();
        }
        if (cabeca.size() > s.assinatura.size())
            s.assinatura = cabeca;
        s.existe = true;
        ler_de(f, s.lido, tamanho);
    }
    return descodificar(linhas, s.ultima_hora, hora_de(QFileInfo(caminho(s))), tuneis_);
}

Lote LeitorRegisto::ler()
{
    Lote r;
    QList<LinhaOrdenada> todas;
    if (!iniciado_) {
        iniciado_ = true;
        r.inicial = true;
        todas = juntar(inicio(out_), inicio(err_));
    } else {
        todas = juntar(novas(out_), novas(err_));
        for (const LinhaOrdenada& b : std::as_const(todas))
            estados_.aplicar(b.info);
    }
    if (todas.size() > max_linhas_)
        todas.remove(0, todas.size() - max_linhas_);
    r.linhas.reserve(todas.size());
    for (LinhaOrdenada& b : todas)
        r.linhas.append(std::move(b.lida));
    r.ha_registo = out_.existe || err_.existe || !rodados(out_).isEmpty() || !rodados(err_).isEmpty();
    return r;
}

namespace {

// Whether a line may tell a state at all, before it is decoded: every such
// message holds one of these.
bool pode_dizer(const QByteArray& linha)
{
    static const QByteArrayMatcher marcas[] = {
        QByteArrayMatcher("server"),
        QByteArrayMatcher("start proxy success"),
        QByteArrayMatcher("start error: "),
        QByteArrayMatcher("connect to local service ["),
        QByteArrayMatcher("frpc service for config file"),
    };
    for (const QByteArrayMatcher& m : marcas) {
        if (m.indexIn(linha) >= 0)
            return true;
    }
    return false;
}

} // namespace

bool LeitorRegisto::procurar_estado()
{
    // Backwards, to the last point from which the states are known whole:
    // a start or a stop, a failed login, or a new attempt to connect with
    // the outcome of the attempt before it (the link stays as it was).
    // Only what the fold needs is kept: a tunnel's latest line, and none
    // from before the last attempt to connect.
    QList<Linha> eventos;
    QSet<QString> decididos;
    bool a_ligar = false;
    bool resultado = false;
    bool fim = false;
    qint64 gasto = 0;
    auto percorrer = [&](QFile& f, qint64 ate) {
        Inverso inv(f, ate, ORCAMENTO_ESTADO - gasto);
        QByteArray b;
        while (!fim && !cancelado_ && inv.anterior(b)) {
            if (!pode_dizer(b))
                continue;
            Linha l = interpretar(QString::fromUtf8(b));
            switch (l.evento) {
            case Evento::Nenhum: continue;
            case Evento::Arranque:
            case Evento::Parado:
            case Evento::ErroServidor: fim = true; break;
            case Evento::Ligado:
                fim = a_ligar;
                resultado = true;
                break;
            case Evento::ALigar:
                fim = resultado;
                a_ligar = true;
                break;
            case Evento::Ativo:
            case Evento::Recusado:
            case Evento::SemDispositivo:
                if (a_ligar || decididos.contains(l.tunel))
                    continue;
                decididos.insert(l.tunel);
                break;
            }
            eventos.append(std::move(l));
        }
        gasto += inv.lidos();
    };
    {
        QFile f(caminho(out_));
        if (out_.existe && abrir(f))
            percorrer(f, qMin(out_.lido, f.size()));
    }
    for (const QString& r : rodados(out_)) {
        if (fim || gasto >= ORCAMENTO_ESTADO)
            break;
        QFile f(r);
        if (abrir(f))
            percorrer(f, fim_das_linhas(f, 0, f.size()));
    }
    Estados novo;
    for (auto i = eventos.crbegin(); i != eventos.crend(); ++i)
        novo.aplicar(*i);
    const bool mudou = !(novo == estados_);
    estados_ = novo;
    return mudou;
}

} // namespace tuneis::registo
