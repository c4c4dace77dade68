// A second library that the test module binds lazily.
extern "C" int OtherAnswer() { return 17; }
