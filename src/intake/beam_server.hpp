#pragma once
// The Beam LAN receiver. Until the receiver is built, only its managed state exists.
#include <mutex>

struct BeamServerState {
    std::mutex mutex;
    bool running = false;
};
