tvsim_add_test(framing_test ${CMAKE_CURRENT_LIST_DIR}/framing_test.cc)
