vdiag_fuzzer(fuzz_gui_gif SOURCES ${CMAKE_CURRENT_LIST_DIR}/gui_gif_fuzz.cpp
  LIBS guictl CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/gui_gif)
