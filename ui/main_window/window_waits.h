#pragma once
// Waits of the window's thread. They keep the window responsive by running its
// event loop, and sleep in it between looks (never a spin): a short wake-up
// timer bounds how late a condition set by another thread is seen.

#include <chrono>
#include <functional>

#include "engine/wait.h"

// The engine's WaitMs on the window's thread runs the window's events.
class QtEventPump final : public engine::EventPump {
 public:
  void PumpUntil(engine::Clock::time_point deadline) override;
};

// Processes the window's events, at least once, until done() holds.
void ProcessEventsUntil(const std::function<bool()>& done);

// The same, but for at most `limit`; returns whether done() holds at the end.
bool ProcessEventsWithin(const std::function<bool()>& done, std::chrono::milliseconds limit);
