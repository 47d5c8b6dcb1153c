target_sources(tvsim PRIVATE ${CMAKE_CURRENT_LIST_DIR}/sbml_director.cc
                             ${CMAKE_CURRENT_LIST_DIR}/equation_form.cc)
