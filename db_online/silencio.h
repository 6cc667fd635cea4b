#pragma once

#include <chrono>

// After a central question got no answer, the next ones get "no answer" at
// once for a while, instead of each waiting its own deadline; a probe in
// the background ends that as soon as the server answers again.
namespace db_online::detalhe {

inline constexpr std::chrono::seconds SILENCIO{30};

// True while the server counts as silent: the question is not asked.
bool em_silencio();
// A question got no answer (deadline passed, or the client gave up after
// its own time-out): starts the silence and the probe.
void marcar_silencio();
// New link settings, or the probe got an answer.
void esquecer_silencio();

} // namespace db_online::detalhe
