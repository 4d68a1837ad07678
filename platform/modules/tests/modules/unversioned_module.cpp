// A test module built without a version record (and without DllMain).
extern "C" __attribute__((visibility("default"))) int KvNoVersion() { return 7; }
