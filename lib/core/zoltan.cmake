target_sources(tvsim PRIVATE ${CMAKE_CURRENT_LIST_DIR}/zoltan_funcs.cc)
