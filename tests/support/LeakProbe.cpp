// Leaks one block from a function of its own and exits; under AddressSanitizer
// the leak report must name that function despite the suppressions the tests
// run with.

#include <cstddef>
#include <cstring>

extern "C" __attribute__((noinline)) char* velmoraLeakProbe() {
    char* block = new char[64];
    std::memset(block, 'x', 64);
    return block;
}

// Kept out of reach of the optimiser and of the leak check's root scan.
volatile std::size_t g_sink;

int main() {
    char* block = velmoraLeakProbe();
    g_sink = static_cast<std::size_t>(block[0]);
    block = nullptr;
    return 0;
}
