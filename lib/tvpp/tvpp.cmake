target_sources(tvsim PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/md.cc
  ${CMAKE_CURRENT_LIST_DIR}/md_forest.cc
  ${CMAKE_CURRENT_LIST_DIR}/pq.cc
  ${CMAKE_CURRENT_LIST_DIR}/pq_network.cc
  ${CMAKE_CURRENT_LIST_DIR}/preprocessor.cc
  ${CMAKE_CURRENT_LIST_DIR}/preprocessor_data_objs.cc
  ${CMAKE_CURRENT_LIST_DIR}/preprocessor_network.cc
)
