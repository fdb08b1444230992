// The platform table in use, apart from any one implementation of it.
#include "platform/env.h"

namespace velmo {

Env& env() {
    // Made at the first call: the load-time start-up may call before the
    // globals of this file would have been initialised.
    static Env in_use = posix_env();
    return in_use;
}

}  // namespace velmo
