#pragma once
// Cloud sign-in and file access. Until they are built, only the in-memory token store exists.
#include <mutex>

struct CloudTokenStore {
    std::mutex mutex;
};
