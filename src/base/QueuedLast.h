#pragma once

#include <functional>

class QObject;

namespace orvanel {

// Runs run once on owner's thread when its event loop reaches it: posted with a low priority, so
// behind everything already queued with a normal one (a window's first paint among them). If
// owner goes first, run never runs.
void RunQueuedLast(QObject* owner, std::function<void()> run);

}  // namespace orvanel
