tvsim_add_test(cas_sbml_director_test ${CMAKE_CURRENT_LIST_DIR}/sbml_director_test.cc)
