tvsim_add_test(unit_manager_test ${CMAKE_CURRENT_LIST_DIR}/unit_manager_test.cc)
