// One libFuzzer program per entry point; VELMORA_FUZZ_ENTRY names it.

#include "FuzzEntries.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return velmora::fuzz::VELMORA_FUZZ_ENTRY(data, size);
}
