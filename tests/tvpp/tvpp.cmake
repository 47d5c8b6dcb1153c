tvsim_add_test(tvpp_forest_test
  ${CMAKE_CURRENT_LIST_DIR}/md_forest_test.cc
  ${CMAKE_CURRENT_LIST_DIR}/pq_network_test.cc)
tvsim_add_test(tvpp_preprocessor_test
  ${CMAKE_CURRENT_LIST_DIR}/port_graph_test.cc
  ${CMAKE_CURRENT_LIST_DIR}/preprocessor_test.cc)
tvsim_add_test(tvpp_data_objs_test ${CMAKE_CURRENT_LIST_DIR}/create_data_objs_test.cc)
