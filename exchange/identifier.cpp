#include "exchange/identifier.h"

#include <cstdio>

namespace velmo {

uint32_t identifier_seed(int hour, int minute, int second, int millisecond) {
    return static_cast<uint32_t>(hour) * 9999u + static_cast<uint32_t>(minute) * 99999u +
           static_cast<uint32_t>(second) + static_cast<uint32_t>(millisecond) * 999999u;
}

IdentifierDraw::IdentifierDraw(uint32_t seed) : generator_(seed) {}

IdentifierDraw::IdentifierDraw(const LocalTime& t)
    : IdentifierDraw(identifier_seed(t.hour, t.minute, t.second, t.millisecond)) {}

std::string IdentifierDraw::next() {
    uint64_t u = generator_();
    uint32_t value = static_cast<uint32_t>((u * 99999998u) >> 32) + 1;
    char buf[16];
    std::snprintf(buf, sizeof buf, "%08u", static_cast<unsigned>(value));
    return buf;
}

std::string identifier_at(int hour, int minute, int second, int millisecond) {
    return IdentifierDraw(identifier_seed(hour, minute, second, millisecond)).next();
}

std::string GERANUMIDENTIFICADOR() { return IdentifierDraw(env().local_now()).next(); }

}  // namespace velmo
