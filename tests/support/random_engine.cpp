/*
 * Explicitly instantiates the standard library's Mersenne Twister engine, so its member functions
 * are compiled into this object; the assertion stops the build if the parameters listed here do
 * not name the same type as std::mt19937.
 */
#include "tests/support/random_engine.h"

#include <type_traits>

template class std::mersenne_twister_engine<std::uint_fast32_t, 32, 624, 397, 31, 0x9908b0dfUL, 11, 0xffffffffUL, 7,
                                            0x9d2c5680UL, 15, 0xefc60000UL, 18, 1812433253UL>;

static_assert(std::is_same_v<std::mt19937,
                             std::mersenne_twister_engine<std::uint_fast32_t, 32, 624, 397, 31, 0x9908b0dfUL, 11,
                                                          0xffffffffUL, 7, 0x9d2c5680UL, 15, 0xefc60000UL, 18,
                                                          1812433253UL>>,
              "the engine instantiated here is std::mt19937");
