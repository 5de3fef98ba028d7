// The owner of the test programs' precompiled header (cmake/Testing.cmake): it has no test.
