target_sources(tvsim PRIVATE ${CMAKE_CURRENT_LIST_DIR}/sbml_director.cc)
