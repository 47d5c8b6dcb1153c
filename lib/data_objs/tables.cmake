target_sources(tvsim PRIVATE ${CMAKE_CURRENT_LIST_DIR}/data_obj_set_tables.cc)
