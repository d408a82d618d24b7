// What the generated-input tests share: a seeded generator, so that a seed
// gives the same inputs on every build and machine, and the environment
// variable through which the emulated 32-bit stage runs only the first of
// them.
#pragma once

#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace korvrobust {

// splitmix64.
class Rng {
public:
    explicit Rng(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    std::size_t below(std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(next() % n); }
    bool percent(unsigned p) { return below(100) < p; }
    int range(int lo, int hi) { return lo + static_cast<int>(below(static_cast<std::size_t>(hi - lo + 1))); }
    template <class T>
    const T& pick(const std::vector<T>& v) { return v[below(v.size())]; }
    const char* pick(const std::vector<const char*>& v) { return v[below(v.size())]; }

private:
    std::uint64_t state_;
};

// All `all` inputs, or the first N when the variable `name` holds a number N
// between 1 and `all`: the same seed then gives the same sample.
inline int InputsToRun(const char* name, int all) {
    char value[16] = {};
    const DWORD n = ::GetEnvironmentVariableA(name, value, sizeof value);
    if (n == 0 || n >= sizeof value) return all;
    const int count = std::atoi(value);
    return count > 0 && count < all ? count : all;
}

}  // namespace korvrobust
