/*
 * Turns a time of day into eight-digit request identifiers, and reserves identifiers across
 * threads and processes through byte locks in one lock file. The time's fields seed a Mersenne
 * Twister, and each draw maps one output into 1..99999998. IdentifierLocks opens its file at the
 * first take. If that open fails, or byte locks are refused, every identifier counts as free.
 */
#include "exchange/identifier.h"

#include <cstdio>

namespace velmo {

uint32_t identifier_seed(int hour, int minute, int second, int millisecond) {
    // At 10:30:15.250 this gives 99990 + 2999970 + 15 + 249999750 = 253099725; the latest possible
    // time sums to 1005128978, so the seed never wraps.
    return static_cast<uint32_t>(hour) * 9999u + static_cast<uint32_t>(minute) * 99999u +
           static_cast<uint32_t>(second) + static_cast<uint32_t>(millisecond) * 999999u;
}

IdentifierDraw::IdentifierDraw(uint32_t seed) : generator_(seed) {}

IdentifierDraw::IdentifierDraw(const LocalTime& t)
    : IdentifierDraw(identifier_seed(t.hour, t.minute, t.second, t.millisecond)) {}

std::string IdentifierDraw::next() {
    uint64_t u = generator_();
    // Multiply-shift in 64 bits scales the 32-bit output to 0..99999997, and +1 lifts it to
    // 1..99999998: an output of 2^31 gives 50000000.
    uint32_t value = static_cast<uint32_t>((u * 99999998u) >> 32) + 1;
    char buf[16];
    std::snprintf(buf, sizeof buf, "%08u", static_cast<unsigned>(value));
    return buf;
}

std::string identifier_at(int hour, int minute, int second, int millisecond) {
    return IdentifierDraw(identifier_seed(hour, minute, second, millisecond)).next();
}

std::string GERANUMIDENTIFICADOR() { return IdentifierDraw(env().local_now()).next(); }

IdentifierLocks::~IdentifierLocks() {
    if (fd_ >= 0) env().close_lock_file(fd_);
}

bool IdentifierLocks::take(uint32_t identifier) {
    if (!tried_) {
        tried_ = true;
        fd_ = env().open_lock_file(path_);
    }
    if (fd_ < 0) return true;
    switch (env().lock_byte(fd_, identifier)) {
        case Status::ok:
            return true;
        case Status::busy:
            return false;
        default:
            // No byte locks here: nothing can be reserved, for this
            // identifier or any other.
            env().close_lock_file(fd_);
            // With fd_ at -1 and tried_ already set, later takes return true and give_back does
            // nothing.
            fd_ = -1;
            return true;
    }
}

void IdentifierLocks::give_back(uint32_t identifier) {
    if (fd_ >= 0) env().unlock_byte(fd_, identifier);
}

}  // namespace velmo
