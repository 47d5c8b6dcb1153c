target_sources(tvsim PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/sim_interface.cc
  ${CMAKE_CURRENT_LIST_DIR}/euler_interface.cc
  ${CMAKE_CURRENT_LIST_DIR}/random_model_interface.cc
)
