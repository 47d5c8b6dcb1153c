target_sources(tvsim PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/data_obj.cc
  ${CMAKE_CURRENT_LIST_DIR}/data_obj_set.cc
)
