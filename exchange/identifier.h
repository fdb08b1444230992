// The request identifier: eight decimal digits drawn from the local time of
// day, which name the request file, stand in the request document and are
// compared as a number with each reply's.
#pragma once

#include <cstdint>
#include <random>
#include <string>

#include "platform/env.h"

namespace velmo {

// The generator's seed for a time of day.
uint32_t identifier_seed(int hour, int minute, int second, int millisecond);

// Request identifiers drawn from one seed: eight digits, 1..99999998. The
// first is the identifier of the time of day; each further one comes from the
// generator's next output, for a call whose identifier is already taken.
class IdentifierDraw {
public:
    explicit IdentifierDraw(uint32_t seed);
    explicit IdentifierDraw(const LocalTime& t);
    std::string next();

private:
    std::mt19937 generator_;
};

// How many identifiers a call draws at the most before it gives up on
// placing its request (answering the folder message). Only a folder in which
// names are taken on purpose gets near it.
inline constexpr int kIdentifierDraws = 16;

// The request identifier drawn at a time of day (the first of its draw).
std::string identifier_at(int hour, int minute, int second, int millisecond);
// Draws a request identifier from the current local time.
std::string GERANUMIDENTIFICADOR();

}  // namespace velmo
