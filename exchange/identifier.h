// The request identifier: eight decimal digits drawn from the local time of
// day, which name the request file, stand in the request document and are
// compared as a number with each reply's.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <utility>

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
// placing its request (answering the busy reply). Each further draw is owed
// to a live call holding the identifier, a request standing under it or a
// reply carrying it, all of one millisecond of the day: only a folder filled
// on purpose, or locks taken on purpose, get near it.
inline constexpr int kIdentifierDraws = 4096;

// The lock file beside the requests, after the input folder (joined as a
// request's name is). It ends in no ".xml": no Integrador takes it for a
// request.
inline constexpr std::string_view kIdentifierLockFile = "/.velmo_integrador.lock";

// The identifiers that live calls wait on, one call each, across the
// threads of a process and across processes on the same folders: a call
// reserves its identifier by locking the byte at the identifier's value in
// the lock file, through an open of its own. The kernel drops the lock
// when the call closes the file or its process ends, killed or not, so a
// reservation never outlives its call and nothing grows per call.
//
// Where the lock file cannot be had (the folder is missing or not writable,
// something else stands at its name, the file system takes no byte locks)
// nothing is reserved and every identifier is this call's to try: the
// request file, created new, still goes to one call only.
class IdentifierLocks {
public:
    explicit IdentifierLocks(std::string path) : path_(std::move(path)) {}
    ~IdentifierLocks();
    IdentifierLocks(const IdentifierLocks&) = delete;
    IdentifierLocks& operator=(const IdentifierLocks&) = delete;

    // Reserves `identifier` for this call; false when another live call
    // holds it. The lock file is opened at the first call.
    bool take(uint32_t identifier);
    // Gives back an identifier this call took and will not use.
    void give_back(uint32_t identifier);

private:
    std::string path_;
    int fd_ = -1;
    bool tried_ = false;
};

// The request identifier drawn at a time of day (the first of its draw).
std::string identifier_at(int hour, int minute, int second, int millisecond);
// Draws a request identifier from the current local time.
std::string GERANUMIDENTIFICADOR();

}  // namespace velmo
