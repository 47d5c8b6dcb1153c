# Loading large SBML chains beside the same chains in TVML.
tvsim_add_bench(sbml_load_bench ${CMAKE_CURRENT_LIST_DIR}/sbml_load_bench.cc)
target_include_directories(sbml_load_bench PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(sbml_load_bench PRIVATE PkgConfig::SBML)
