target_sources(tvsim PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/annotation.cc
  ${CMAKE_CURRENT_LIST_DIR}/annotator.cc
  ${CMAKE_CURRENT_LIST_DIR}/calc_obj_clone.cc
)
