// A library that allocates, for the allocation count to show that it sees
// what a loaded library allocates, directly or through the C library.
#include <cstring>

extern "C" __attribute__((visibility("default"))) void* probe_allocate() {
    return new int(7);
}

extern "C" __attribute__((visibility("default"))) void probe_release(void* block) {
    delete static_cast<int*>(block);
}

extern "C" __attribute__((visibility("default"))) char* probe_duplicate(const char* text) {
    return strdup(text);
}
