#pragma once

#include <functional>

class QWidget;

// The moment a top-level window has first been shown on screen and painted.
namespace FirstExpose {

// Runs done() once, right after the first expose of window has been handled
// (the window is mapped and its first frame painted and flushed). Call after
// window->show().
void whenExposed(QWidget* window, std::function<void()> done);

// When the environment variable LMCERT_FIRST_EXPOSE_STAMP is set, writes the
// line "first-expose <wall> <cpu>" to stderr once the window's first frame
// is on screen: the wall clock in nanoseconds since the epoch and the CPU
// time the process has used so far (all threads) in nanoseconds. The
// start-up benchmark reads it. Without the variable nothing is installed.
void stampIfAsked(QWidget* window);

} // namespace FirstExpose
