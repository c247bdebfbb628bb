#pragma once

// The random numbers of the stand-in market. Everything the market draws comes
// from generators seeded by mixing the run's seed with a stable name, so a
// stream never depends on which other streams exist or how often they ran:
// the same seed gives the same market whatever a client subscribes to.

#include <QString>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace velmora {

class SimRandom {
public:
    explicit SimRandom(std::uint64_t seed = 0) { reseed(seed); }

    void reseed(std::uint64_t seed) {
        std::uint64_t x = seed;
        for (auto& s : state_) s = splitMix(x);
        hasSpare_ = false;
    }

    // xoshiro256**: fast, well distributed and identical on every platform,
    // unlike the standard library's distributions.
    std::uint64_t next() {
        const std::uint64_t result = rotl(state_[1] * 5, 7) * 9;
        const std::uint64_t t = state_[1] << 17;
        state_[2] ^= state_[0];
        state_[3] ^= state_[1];
        state_[1] ^= state_[2];
        state_[0] ^= state_[3];
        state_[2] ^= t;
        state_[3] = rotl(state_[3], 45);
        return result;
    }

    // Uniform in the open interval (0, 1).
    double uniform() { return (static_cast<double>(next() >> 11) + 0.5) * 0x1.0p-53; }

    double normal() {
        if (hasSpare_) {
            hasSpare_ = false;
            return spare_;
        }
        const double u = uniform();
        const double v = uniform();
        const double r = std::sqrt(-2.0 * std::log(u));
        spare_ = r * std::sin(2.0 * M_PI * v);
        hasSpare_ = true;
        return r * std::cos(2.0 * M_PI * v);
    }

    double exponential(double rate) { return -std::log(uniform()) / rate; }

    int poisson(double mean) {
        if (mean <= 0) return 0;
        if (mean > 30)
            return std::max(0, static_cast<int>(std::lround(mean + std::sqrt(mean) * normal())));
        const double limit = std::exp(-mean);
        int k = 0;
        for (double p = uniform(); p > limit; p *= uniform()) ++k;
        return k;
    }

    static std::uint64_t splitMix(std::uint64_t& x) {
        std::uint64_t z = (x += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }

    static std::uint64_t mix(std::uint64_t a, std::uint64_t b) {
        std::uint64_t x = a ^ (b * 0x9E3779B97F4A7C15ULL);
        return splitMix(x);
    }

    // FNV-1a over the UTF-16 code units: stable across runs and platforms.
    static std::uint64_t hash(const QString& text) {
        std::uint64_t h = 1469598103934665603ULL;
        for (const QChar c : text) {
            h ^= c.unicode();
            h *= 1099511628211ULL;
        }
        return h;
    }

    // A seed for the stream called name within the run's seed.
    static std::uint64_t streamSeed(std::uint64_t seed, const QString& name) {
        return mix(seed, hash(name));
    }

    // A uniform value in (0, 1) fixed by its arguments alone: for quantities
    // (open interest of one strike) that must not depend on drawing order.
    static double hashUniform(std::uint64_t a, std::uint64_t b, std::uint64_t c) {
        const std::uint64_t h = mix(mix(a, b), c);
        return (static_cast<double>(h >> 11) + 0.5) * 0x1.0p-53;
    }

    static double hashNormal(std::uint64_t a, std::uint64_t b, std::uint64_t c) {
        const double u = hashUniform(a, b, c);
        const double v = hashUniform(a, b, c ^ 0x5bd1e995ULL);
        return std::sqrt(-2.0 * std::log(u)) * std::cos(2.0 * M_PI * v);
    }

private:
    static std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

    std::uint64_t state_[4] = {};
    double spare_ = 0;
    bool hasSpare_ = false;
};

}  // namespace velmora
