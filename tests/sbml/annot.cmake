tvsim_add_test(sbml_ast_test ${CMAKE_CURRENT_LIST_DIR}/ast_test.cc)
target_link_libraries(sbml_ast_test PRIVATE PkgConfig::SBML)
