#pragma once

// How long a pane under test lets a ping of its relay client wait for the
// answer. The stand-in relay answers on a thread of this process, which a
// sanitizer build on a crowded machine keeps busy for seconds at a time (a
// snapshot, a frame, the market's publishing); at the product's 3 s the
// client would drop a connection nothing was wrong with, and the test would
// wait on a reconnection it did not ask for. Tests of the ping itself keep
// the product's grace.

namespace velmora::test {

inline constexpr double kRelayPongGraceUnderTest = 60;

}  // namespace velmora::test
