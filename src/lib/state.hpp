#pragma once
// The shell's managed state, passed to the commands that need it (never read from the JSON).
#include "intake/beam/beam.hpp"
#include "intake/cloud/token_store.hpp"

namespace lib {

struct ManagedState {
    CloudTokenStore store;
    BeamServerState state;
};

}  // namespace lib
