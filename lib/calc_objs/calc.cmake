target_sources(tvsim PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/calc_type.cc
  ${CMAKE_CURRENT_LIST_DIR}/calc_obj.cc
  ${CMAKE_CURRENT_LIST_DIR}/calc_obj_factory.cc
  ${CMAKE_CURRENT_LIST_DIR}/calc_obj_evaluator.cc
  ${CMAKE_CURRENT_LIST_DIR}/variates.cc)
