#pragma once
// How much memory the process can still take.

#include <cstdint>
#include <optional>

namespace txtenc::platform {

// Bytes the process can still allocate and use without an allocation failing or the
// kernel killing it: the least of the system's available memory (MemAvailable), the
// room left under the process's memory control group limit, and the room left
// under its address-space limit. The largest value when none of them is known.
std::uint64_t AvailableMemory();

// Whether `bytes` more fit in AvailableMemory(). Probing costs about twenty system
// calls, so a request that is small beside the room the last probe found (under a
// 64th of it, and that probe less than a second old) is answered from that probe;
// any other request probes afresh. Safe to call from any thread.
bool HasRoomFor(std::uint64_t bytes);

// Test seam: AvailableMemory() returns `bytes` while set; nullopt restores it.
void SetAvailableMemoryForTesting(std::optional<std::uint64_t> bytes);

}  // namespace txtenc::platform
