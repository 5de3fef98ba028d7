// The owner of a precompiled header of the test programs (cmake/Testing.cmake): it has no
// test.
