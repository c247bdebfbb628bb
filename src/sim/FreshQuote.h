#pragma once

// How long a quote says where the market is. One notion for everything that
// asks: the simulator trades only at a quote this fresh, and the pane's
// print filter takes only a quote this fresh as a witness for or against a
// print. Ages are feed time (the quote's own stamp against the feed's clock),
// not this machine's.
//
// Ten seconds: a live futures book updates many times a second, and a feed
// that sends only changes re-sends an unchanged quote well within it. A quote
// older than that is a market that may have gone: trades went on while the
// quote channel stopped, or the relay replayed an old one.

namespace velmora::FreshQuote {

inline constexpr double kWindowMs = 10'000;

inline bool fresh(double ageMs) {
    return ageMs <= kWindowMs;
}

}  // namespace velmora::FreshQuote
