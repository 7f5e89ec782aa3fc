#pragma once
// A pause that a stop request cuts short the moment it is made.

#include <chrono>
#include <stop_token>

namespace txtenc {

// Waits `length`, or until a stop is requested through `stop`, whichever comes first.
// Returns true when the wait ended because of the stop (or it was requested already).
bool WaitUnlessStopped(std::stop_token stop, std::chrono::nanoseconds length);

}  // namespace txtenc
