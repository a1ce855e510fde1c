// A small shared module that the tests open from memory, as the launcher opens its window.
extern "C" __attribute__((visibility("default"))) int vel_sample_answer() {
    return 42;
}
