tvsim_add_test(tvml_definition_test ${CMAKE_CURRENT_LIST_DIR}/definition_test.cc)
tvsim_add_test(tvml_implementation_test ${CMAKE_CURRENT_LIST_DIR}/implementation_test.cc)
