# The load of a TVML piecewise of many clauses, run by the program of the
# other guarded loads.
target_sources(sbml_load_bench PRIVATE ${CMAKE_CURRENT_LIST_DIR}/tvml_piecewise_bench.cc
               ${PROJECT_SOURCE_DIR}/tests/fixtures/test_model.cc)
