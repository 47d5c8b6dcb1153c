# Loading large SBML chains beside the same chains in TVML.
tvsim_add_bench(sbml_load_bench ${CMAKE_CURRENT_LIST_DIR}/sbml_load_bench.cc)
target_include_directories(sbml_load_bench PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(sbml_load_bench PRIVATE PkgConfig::SBML)
# Runge-Kutta steps of an SBML reaction chain built with libSBML.
tvsim_add_bench(sbml_chain_bench ${CMAKE_CURRENT_LIST_DIR}/sbml_chain_bench.cc
                ${PROJECT_SOURCE_DIR}/tests/fixtures/test_model.cc)
target_include_directories(sbml_chain_bench PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(sbml_chain_bench PRIVATE PkgConfig::SBML)
