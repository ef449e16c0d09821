#pragma once

#include <chrono>
#include <thread>

namespace dravo::testing {

/// How long a test waits for an event before it gives up. Generous on purpose: a loaded machine
/// makes a wait longer, and never makes a test fail.
inline constexpr std::chrono::milliseconds patience = std::chrono::seconds(60);

/// Polls `done` every few milliseconds until it holds or `limit` has passed, and answers
/// whether it held. For a test that waits for an event that nothing tells it of; where the
/// code under test can say when it is done, wait for that instead.
template <class Done>
bool eventually(Done&& done, std::chrono::milliseconds limit = patience)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end)
            return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

} // namespace dravo::testing
