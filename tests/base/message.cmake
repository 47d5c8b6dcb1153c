tvsim_add_test(message_test ${CMAKE_CURRENT_LIST_DIR}/message_test.cc)
