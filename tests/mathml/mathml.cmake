tvsim_add_test(mathml_element_test ${CMAKE_CURRENT_LIST_DIR}/element_test.cc)
tvsim_add_test(mathml_statement_test ${CMAKE_CURRENT_LIST_DIR}/statement_test.cc)
