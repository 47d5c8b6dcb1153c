tvsim_add_bench(data_obj_bench ${CMAKE_CURRENT_LIST_DIR}/data_obj_bench.cc)
