#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

// Every random run takes its seed from QUILLMERE_TEST_SEED (decimal or 0x...)
// or a fixed default, and prints it so that a failure can be replayed.
inline uint64_t reliabilitySeed()
{
    static const uint64_t seed = [] {
        uint64_t value = 20240611;
        if (const char* text = std::getenv("QUILLMERE_TEST_SEED"); text != nullptr && *text != '\0')
            value = std::strtoull(text, nullptr, 0);
        std::printf("QUILLMERE_TEST_SEED=%llu\n", static_cast<unsigned long long>(value));
        std::fflush(stdout);
        return value;
    }();
    return seed;
}

// A per-test stream derived from the run's seed.
inline uint64_t reliabilitySeed(const std::string& salt)
{
    uint64_t h = reliabilitySeed() ^ 0x9E3779B97F4A7C15ull;
    for (const char c : salt)
        h = (h ^ static_cast<unsigned char>(c)) * 0x100000001B3ull;
    return h;
}
