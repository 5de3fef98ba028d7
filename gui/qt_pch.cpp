// The owner of the precompiled Qt headers (gui/CMakeLists.txt): nothing of its own.
