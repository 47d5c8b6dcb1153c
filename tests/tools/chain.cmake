# The benchmarks' reaction chain in SBML and in TVML, run through the simulator program.
tvsim_add_test(chain_languages_test ${CMAKE_CURRENT_LIST_DIR}/chain_languages_test.cc)
target_include_directories(chain_languages_test PRIVATE ${PROJECT_SOURCE_DIR}/bench)
target_link_libraries(chain_languages_test PRIVATE PkgConfig::SBML)
add_dependencies(chain_languages_test tvsim_simulator)
