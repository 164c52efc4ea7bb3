// The tests' pseudo-random generator, std::mt19937, compiled once with optimisation in the test
// support library and called from there by every test program that is built with the tests'
// precompiled header (the clang builds; tests/CMakeLists.txt). The sanitizer build compiles the test
// sources without optimisation, where each number costs several unoptimised calls (its state refill
// alone is a loop over 624 words): seconds of processor time in the tests that draw their inputs by the
// million (random frames, arena fills). The numbers are the same: it is the same engine, instantiated
// in one place.
#pragma once

#include <cstdint>
#include <random>

extern template class std::mersenne_twister_engine<std::uint_fast32_t, 32, 624, 397, 31, 0x9908b0dfUL, 11,
                                                   0xffffffffUL, 7, 0x9d2c5680UL, 15, 0xefc60000UL, 18,
                                                   1812433253UL>;
