tvsim_add_test(sbml_ode_model_test ${CMAKE_CURRENT_LIST_DIR}/ode_model_test.cc)
target_link_libraries(sbml_ode_model_test PRIVATE PkgConfig::SBML)
tvsim_add_test(sbml_ode_model_file_test ${CMAKE_CURRENT_LIST_DIR}/ode_model_file_test.cc)
target_link_libraries(sbml_ode_model_file_test PRIVATE PkgConfig::SBML)
