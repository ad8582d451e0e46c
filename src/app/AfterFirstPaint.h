#pragma once

#include <functional>

class QWidget;

namespace orvanel {

// How long the start-up's work that waits for the window's first paint waits for a window that
// is never painted.
constexpr int kAfterFirstPaintLimitMs = 2000;

// Runs run once the widget has been painted for the first time, after that paint and whatever
// the event loop had queued with it; or after limitMs when it is not painted by then (a window
// started hidden in the tray). Work that the first picture does not need waits for it here
// instead of sharing the processor with it. If the widget goes first, run never runs.
void RunAfterFirstPaint(QWidget& widget, int limitMs, std::function<void()> run);

}  // namespace orvanel
