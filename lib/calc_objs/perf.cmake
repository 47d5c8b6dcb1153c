target_sources(tvsim PRIVATE ${CMAKE_CURRENT_LIST_DIR}/decoded_code.cc
                             ${CMAKE_CURRENT_LIST_DIR}/code_program.cc)
