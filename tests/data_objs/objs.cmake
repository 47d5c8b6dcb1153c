tvsim_add_test(data_obj_test ${CMAKE_CURRENT_LIST_DIR}/data_obj_test.cc)
# The test replaces operator new for the whole program, to count allocations.
set_target_properties(data_obj_test PROPERTIES TVSIM_OWN_PROGRAM ON)
tvsim_add_test(data_obj_set_test ${CMAKE_CURRENT_LIST_DIR}/data_obj_set_test.cc)
