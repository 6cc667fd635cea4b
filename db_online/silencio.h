#pragma once

#include "base/definicoes.h"
#include "db_online/db_online.h"

#include <QString>
#include <chrono>
#include <functional>
#include <memory>

// After a central question got no answer, the next ones get "no answer" at
// once for a while, instead of each waiting its own deadline; a probe in
// the background ends that as soon as the server answers again.
namespace db_online::detalhe {

class Ligacao;

// What the process knows of one server, as its link settings name it: one
// for every Central of the same settings, so that another server's silence
// never mutes this one. Lives until the process ends.
struct Memoria;
Memoria& memoria_de(const base::DefinicoesCentral& c);

// True while the server counts as silent: the question is not asked.
bool em_silencio(Memoria& m);
// A question got no answer (deadline passed, or the client gave up after
// its own time-out): starts the silence and the probe.
void marcar_silencio(Memoria& m);
// Asked afresh, or the probe got an answer.
void esquecer_silencio(Memoria& m);

// The kept link of this server, when there is one fit for use: taken, so
// that no other thread can have it meanwhile.
std::unique_ptr<Ligacao> tomar_guardada(Memoria& m);
// A healthy link at the end of its action, kept for the next one; closed
// once idle for tempos().repouso.
void guardar_ligacao(Memoria& m, std::unique_ptr<Ligacao> l);

// Why the server's last link was refused by its TLS checks; empty when it
// was not.
void anotar_recusa(Memoria& m, const QString& texto);
QString ultima_recusa(Memoria& m);

// What a link or the probe learned of the server; the observers are told
// when it changes what estado_de() says.
void aprender(Memoria& m, EstadoCentral::Tipo tipo, const QString& motivo = QString(),
              const QString& detalhe = QString());
EstadoCentral estado_de(Memoria& m);
int observar(Memoria& m, std::function<void()> f);
void deixar_de_observar(Memoria& m, int id);

// After abandonar_esperas(): every question counts as unanswered.
bool a_terminar();
// Stops every probe (its link given up at once) and waits for it.
void parar_sondas();

} // namespace db_online::detalhe
